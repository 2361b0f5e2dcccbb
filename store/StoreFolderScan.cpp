#include "StoreFolderScan.h"

#include "IdxFile.h"
#include "MimeDecoder.h"
#include "OpenFolder.h"
#include "OwnedFd.h"
#include "PlatformPaths.h"
#include "StoreContent.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace {

const QString kEml = QStringLiteral(".eml");

// The n of a name "<base>(<n>)" as the writer makes it (n in plain decimal
// digits, no sign, blank or leading zero), or -1 when the name has no such suffix.
int NameSuffix(const QString& name, QString* base) {
    if (!name.endsWith(QLatin1Char(')')))
        return -1;
    const qsizetype open = name.lastIndexOf(QLatin1Char('('));
    const QString digits = open >= 0 ? name.mid(open + 1, name.size() - open - 2) : QString();
    bool number = false;
    const int n = digits.toInt(&number);
    if (!number || n < 0 || QString::number(n) != digits)
        return -1;
    *base = name.left(open);
    return n;
}

// Calls visit(name, status) for each stored message of the open folder (a
// regular file "*.eml"; links are not followed): false when the folder could
// not be read to its end.
template <typename Visit> bool ForEachMessage(int folder, Visit visit) {
    const int listing = ::dup(folder);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (StoreContent::IsMessageName(entry->d_name) &&
            ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            visit(QByteArray(entry->d_name), info);
        errno = 0;
    }
    const bool whole = errno == 0;
    ::closedir(dir);
    return whole;
}

QString ErrnoText(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

// Document ids are compared in any letter case.
QString IdKey(const QString& documentId) {
    return documentId.trimmed().toUpper();
}

// The header block of a stored message with a line end after its last line,
// where a field that stands last would otherwise not be found.
QString HeaderLines(const QString& path) {
    QString header = IdxFile::NormalizeEmlFile(path);
    if (!header.isEmpty() && !header.endsWith(QStringLiteral("\r\n")))
        header += QStringLiteral("\r\n");
    return header;
}

} // namespace

StoreFolderScan::StoreFolderScan(const QString& folder, DocumentIds ids) {
    const OwnedFd listed(OpenFolder(PlatformPaths::ToFs(folder)));
    struct stat folderInfo {};
    if (listed.get() < 0 || ::fstat(listed.get(), &folderInfo) != 0) {
        m_failure = ErrnoText(errno);
        return;
    }
    std::optional<DocumentIdCache> cache;
    if (ids == DocumentIds::Read)
        cache.emplace(folder, folderInfo);
    QSet<QString> recorded;
    bool recordsRead = false;
    const bool read = ForEachMessage(listed.get(), [&](const QByteArray& file, const struct stat& info) {
        const QString name = QFile::decodeName(file).chopped(kEml.size());
        Taken(name);
        if (cache)
            NoteDocumentId(*cache, folder, file, DocumentIdCache::Key::Of(info));
        if (!recordsRead) {
            recorded = IdxFile::RecordNames(folder);
            recordsRead = true;
        }
        // Records of older writers name the file with the field separator made a blank.
        if (!recorded.contains(name) && !recorded.contains(IdxFile::CleanField(name)))
            Recover(folder, name);
    });
    if (!read) {
        m_failure = ErrnoText(errno);
        return;
    }
    if (cache)
        cache->Save();
    m_listed = true;
}

void StoreFolderScan::NoteDocumentId(DocumentIdCache& cache, const QString& folder, const QByteArray& file,
                                     const DocumentIdCache::Key& key) {
    std::optional<QString> id = cache.Find(file, key);
    if (!id) {
        id = MimeDecoder::DocumentId(HeaderLines(PlatformPaths::Join(folder, QFile::decodeName(file))));
        ++m_messagesRead;
        cache.Note(file, key, *id);
    }
    if (!id->isEmpty())
        m_documentIds.insert(IdKey(*id));
}

int StoreFolderScan::FirstFreeSuffix(const QString& base) {
    if (!m_taken.contains(base))
        return -1;
    // Names are only ever added, so the lowest free suffix only moves up.
    Suffixes& suffixes = m_suffixes[base];
    while (suffixes.taken.contains(suffixes.lowestFree))
        ++suffixes.lowestFree;
    return suffixes.lowestFree;
}

void StoreFolderScan::Taken(const QString& name) {
    m_taken.insert(name);
    QString base;
    if (const int n = NameSuffix(name, &base); n >= 0)
        m_suffixes[base].taken.insert(n);
}

void StoreFolderScan::Stored(const QString& name, const QString& documentId) {
    Taken(name);
    if (!IdKey(documentId).isEmpty())
        m_documentIds.insert(IdKey(documentId));
}

bool StoreFolderScan::HoldsDocument(const QString& documentId) const {
    return !IdKey(documentId).isEmpty() && m_documentIds.contains(IdKey(documentId));
}

QString StoreFolderScan::RecoveredMessage(const QString& documentId) const {
    return m_recovered.value(IdKey(documentId));
}

void StoreFolderScan::Recover(const QString& folder, const QString& name) {
    const QString path = PlatformPaths::Join(folder, name + kEml);
    const QString header = MimeDecoder::ReadHeaderLines(path);
    const QString documentId = MimeDecoder::DocumentId(header);
    if (documentId.isEmpty())
        return; // not a message of this client: its record is not ours to make
    // The values as the page gave them (untrimmed), so the record is the one the run would have written.
    const QString line = IdxFile::MakeIdxLine(
        name,
        IdxFile::MakeRecipientSummary(MimeDecoder::DecodeHeaderValue(header, QStringLiteral("From")), 0),
        IdxFile::MakeRecipientSummary(MimeDecoder::DecodeHeaderValue(header, QStringLiteral("To")), 0),
        MimeDecoder::GetHeaderValue(header, QStringLiteral("V-Ader-Attach")).trimmed(),
        MimeDecoder::GetHeaderValue(header, QStringLiteral("V-Ader-Date")), QFileInfo(path).size());
    if (const int error = IdxFile::AppendRecord(folder, line, true); error != 0) {
        m_report
            << QStringLiteral("%1 has no index record and could not get one: %2").arg(path, ErrnoText(error));
        return;
    }
    m_recovered.insert(IdKey(documentId), name);
    m_report << QStringLiteral("%1 had no index record: given one for document %2").arg(path, documentId);
}
