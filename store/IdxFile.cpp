#include "IdxFile.h"

#include "AppendWhole.h"
#include "AtomicFile.h"
#include "CharHelper.h"
#include "FileOps.h"
#include "MimeDecoder.h"
#include "PlaceholderText.h"
#include "PlatformPaths.h"
#include "TextFileRead.h"
#include "TextFileWrite.h"
#include "UiTextTable.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QChar kSeparatorChar(IdxFile::kFieldSeparator);
const QByteArray kByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

// A side file that its owner may not write gets the permission back first, as
// a side file must always take more records. A link is left as it is.
void MakeOwnerWritable(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !(info.st_mode & S_IWUSR))
        ::chmod(file.c_str(), (info.st_mode & 07777) | S_IWUSR);
}

// Fields of a whole record.
constexpr int kRecordFields = 7;

// The name field of one record line (byte-order marks before it left out);
// nothing for a line that is no record, or one with fewer fields than a
// record has (cut short by a crash in the middle of its append).
std::optional<QString> RecordName(QByteArrayView record) {
    static const QByteArray separator = QString(kSeparatorChar).toUtf8();
    while (record.startsWith(kByteOrderMark))
        record = record.sliced(kByteOrderMark.size());
    // The ends of the fields before the last one.
    qsizetype ends[kRecordFields - 1];
    for (qsizetype field = 0, from = 0; field < kRecordFields - 1; ++field) {
        ends[field] = record.indexOf(separator, from);
        if (ends[field] < 0)
            return std::nullopt;
        from = ends[field] + separator.size();
    }
    const qsizetype nameStart = ends[1] + separator.size();
    return QString::fromUtf8(record.sliced(nameStart, ends[2] - nameStart));
}

// The record lines of the side file's bytes: a last line without its line
// end was cut short and is no record.
QList<QByteArray> WholeLines(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();
    return lines;
}

// Appends the bytes on a line of their own (see AppendOnFreshLine) to the
// folder's side file: 0, or the errno of the failure.
int AppendToSideFile(const QString& folder, const QByteArray& bytes, bool sync) {
    const std::filesystem::path file = IdxFile::SideFile(PlatformPaths::ToFs(folder));
    MakeOwnerWritable(file);
    bool created = false;
    const int fd = OpenForLineAppend(file.c_str(), created);
    if (fd < 0)
        return errno;
    int error = AppendOnFreshLine(fd, std::string_view(bytes.constData(), std::size_t(bytes.size())), sync);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // A new side file's name must be as durable as the record in it.
    if (created && error == 0)
        error = AtomicFile::SyncFolder(file.parent_path());
    return error;
}

// The lines of a message before its first empty one, as they stand, joined by
// CR LF: its header part, read no further than the header.
QString RawHeaderPart(const QString& path) {
    CTextFileRead reader(path);
    QStringList lines;
    QString line;
    while (reader.ReadTextLine(line) && !line.isEmpty())
        lines.append(line);
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace

std::filesystem::path IdxFile::SideFile(const std::filesystem::path& folder) {
    // A folder given with a final "/" still gets its side file beside it, not
    // a file named ".idx" inside it.
    return std::filesystem::path(FileOps::EntryPath(folder).native() + ".idx");
}

QString IdxFile::SideFilePath(const QString& folder) {
    return PlatformPaths::FromFs(SideFile(PlatformPaths::ToFs(folder)));
}

QString IdxFile::CutText(const QString& text, int limit) {
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    if (end > 0 && text[end - 1].isHighSurrogate() && text[end].isLowSurrogate())
        --end;
    return text.left(end);
}

QString IdxFile::CleanField(const QString& field) {
    QString clean = field;
    clean.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : clean) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c == kSeparatorChar)
            c = QLatin1Char(' ');
    }
    return clean;
}

QString IdxFile::SizeText(std::int64_t size) {
    // The division is made in single precision, as readers of older side files expect.
    return QString::asprintf("%5.2f KB", double(float(size) / 1000.0f));
}

QString IdxFile::MakeIdxLine(const QString& fileName, const QString& fromSummary, const QString& toSummary,
                             const QString& attachFlag, const QString& date, std::int64_t size) {
    const QStringList fields{QStringLiteral("0"),     CleanField(attachFlag), CleanField(fileName),
                             CleanField(fromSummary), CleanField(toSummary),  CleanField(date),
                             SizeText(size)};
    return fields.join(kSeparatorChar) + QLatin1Char('\n');
}

bool IdxFile::MakeIdxFile(const QString& folder, const QString& line, bool sync) {
    return AppendRecord(folder, line, sync) == 0;
}

int IdxFile::AppendRecord(const QString& folder, const QString& line, bool sync) {
    // Every record starts with its own byte-order mark, as every older writer's opening wrote one.
    return AppendToSideFile(folder, kByteOrderMark + line.toUtf8(), sync);
}

bool IdxFile::WriteText(const QString& folder, const QString& text, bool replace) {
    if (!replace) {
        // Encoded as the text file writer encodes, after its byte-order mark.
        const std::string bytes =
            CCharHelper::EncodeUtf8(std::u16string_view(QStringView(text).utf16(), std::size_t(text.size())));
        return AppendToSideFile(folder, kByteOrderMark + QByteArray::fromStdString(bytes), true) == 0;
    }
    const std::filesystem::path file = SideFile(PlatformPaths::ToFs(folder));
    MakeOwnerWritable(file);
    CTextFileWrite writer(file, TextEncoding::Utf8, CTextFileWrite::Mode::Replace);
    if (!writer.IsOpen())
        return false;
    writer << text;
    return writer.Close();
}

int IdxFile::SyncSideFile(const QString& folder) {
    const int fd = ::open(SideFile(PlatformPaths::ToFs(folder)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

QSet<QString> IdxFile::RecordNames(const QString& folder) {
    QSet<QString> names;
    QFile file(SideFilePath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return names;
    const QByteArray bytes = file.readAll();
    // Whole lines only: a last line without its line end was cut short and is no record.
    for (qsizetype start = 0, end = bytes.indexOf('\n'); end >= 0;
         start = end + 1, end = bytes.indexOf('\n', start)) {
        if (const std::optional<QString> name = RecordName(QByteArrayView(bytes).sliced(start, end - start)))
            names.insert(*name);
    }
    return names;
}

int IdxFile::WriteRecordsOf(const QString& folder, const QString& records, const QSet<QString>& names) {
    QFile file(records);
    if (!file.open(QIODevice::ReadOnly))
        return QFile::exists(records) ? EIO : ENOENT;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return EIO;
    QByteArray kept;
    for (const QByteArray& record : WholeLines(bytes)) {
        if (const std::optional<QString> name = RecordName(record); name && names.contains(*name))
            kept += record + '\n';
    }
    return AtomicFile::WriteWhole(PlatformPaths::ToFs(SideFilePath(folder)),
                                  std::string_view(kept.constData(), std::size_t(kept.size())));
}

bool IdxFile::HasRecordOf(const QString& folder, const QString& name) {
    QFile file(SideFilePath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Read backwards in pieces; `cut` holds the start of the piece read last,
    // up to its first line break: the end of a record that began earlier.
    constexpr qint64 kPiece = 64 * 1024;
    QByteArray cut;
    bool atEnd = true; // the lines split next hold the file's last one
    for (qint64 end = file.size(); end > 0;) {
        const qint64 start = std::max<qint64>(0, end - kPiece);
        if (!file.seek(start))
            return false;
        const QByteArray piece = file.read(end - start);
        if (piece.size() != end - start)
            return false;
        const QByteArray bytes = piece + cut;
        end = start;
        const qsizetype firstBreak = start == 0 ? -1 : bytes.indexOf('\n');
        if (start != 0 && firstBreak < 0) {
            cut = bytes; // one record longer than the piece
            continue;
        }
        cut = bytes.left(std::max<qsizetype>(firstBreak, 0));
        const QByteArray lines = bytes.mid(firstBreak + 1);
        const QList<QByteArray> records = atEnd ? WholeLines(lines) : lines.split('\n');
        atEnd = false;
        for (auto record = records.rbegin(); record != records.rend(); ++record)
            if (RecordName(*record) == name)
                return true;
    }
    return false;
}

QString IdxFile::MakeRecipientSummary(const QString& addresses, int mode) {
    QString text = addresses;
    text.remove(QLatin1Char('"'));
    QString first;
    int separators = 0;
    for (qsizetype i = 0, start = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char(';') && text[i] != QLatin1Char(','))
            continue;
        if (separators == 0)
            first = text.mid(start, i - start);
        ++separators;
        start = i + 1;
    }
    QString result = text;
    if (mode == 1 && separators > 0) {
        result = first + PlaceholderText::replace(g_uiText.OthersSuffix,
                                                  {{QStringLiteral("<N>"), QString::number(separators)}});
    }
    return CutText(result, kSummaryLimit);
}

bool IdxFile::HasReadCountHeader(const QString& text) {
    // A field name at a line start: the writer's "V-Ader-ReadCount" (an older
    // client's "X-Brimvault-ReadCount" is read under that name) or
    // "V-Ader-Mail-ReadCount".
    static const QRegularExpression field(QStringLiteral("(^|\n)V-Ader-(Mail-)?ReadCount *:"));
    return field.match(text).hasMatch();
}

QString IdxFile::NormalizeEmlFile(const QString& path) {
    const QString header = MimeDecoder::ReadHeaderLines(path);
    return HasReadCountHeader(header) ? header : RawHeaderPart(path);
}
