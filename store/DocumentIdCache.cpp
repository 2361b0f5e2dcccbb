#include "DocumentIdCache.h"

#include "AtomicFile.h"
#include "FileOps.h"
#include "PlatformPaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <type_traits>

namespace {

const QByteArray kFirstLine = QByteArrayLiteral("brimvault document ids 1");
const QByteArray kFolderTag = QByteArrayLiteral("folder");
const QByteArray kEndTag = QByteArrayLiteral("end");
// A message changed this shortly before the scan started is read again by the
// next scan: a change in the same clock tick could leave its times alike.
std::atomic<std::int64_t> g_settlingNs{2'000'000'000};
// A cache file larger than this is not read (it would be made again).
constexpr qint64 kMaxFileSize = 256 * 1024 * 1024;

std::int64_t Nanoseconds(const timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// A number written as QByteArray::number writes it (no sign but a minus, no
// leading zero, no "-0"), and nothing else.
template <typename Number> std::optional<Number> ParseNumber(QByteArrayView text) {
    const bool negative = std::is_signed_v<Number> && text.startsWith('-');
    const QByteArrayView digits = negative ? text.sliced(1) : text;
    if (digits.isEmpty() || (digits[0] == '0' && (digits.size() > 1 || negative)))
        return std::nullopt;
    // Summed below zero for a signed type, so that its lowest value fits too.
    const Number sign = std::is_signed_v<Number> ? Number(-1) : Number(1);
    Number value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9' || __builtin_mul_overflow(value, Number(10), &value) ||
            __builtin_add_overflow(value, Number(sign * Number(c - '0')), &value))
            return std::nullopt;
    }
    if (std::is_signed_v<Number> && !negative && __builtin_mul_overflow(value, sign, &value))
        return std::nullopt;
    return value;
}

bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Percent-encoded bytes as toPercentEncoding writes them (unreserved bytes as
// they are, every other byte as "%" and two upper-case hex digits), and
// nothing else.
std::optional<QByteArray> ParseText(QByteArrayView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (IsUnreserved(text[i])) {
            bytes += text[i];
            continue;
        }
        if (text[i] != '%' || i + 2 >= text.size())
            return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        const char byte = char(high * 16 + low);
        if (high < 0 || low < 0 || IsUnreserved(byte))
            return std::nullopt;
        bytes += byte;
        i += 2;
    }
    return bytes;
}

std::optional<DocumentIdCache::Entry> ParseEntry(QByteArrayView line, QByteArray* name) {
    QByteArrayView fields[6];
    for (QByteArrayView& field : fields) {
        const qsizetype blank = line.indexOf(' ');
        if ((blank < 0) != (&field == &fields[5]))
            return std::nullopt; // five blanks separate six fields
        field = blank < 0 ? line : line.first(blank);
        line = blank < 0 ? QByteArrayView() : line.sliced(blank + 1);
    }
    const auto inode = ParseNumber<std::uint64_t>(fields[0]);
    const auto size = ParseNumber<std::int64_t>(fields[1]);
    const auto modified = ParseNumber<std::int64_t>(fields[2]);
    const auto changed = ParseNumber<std::int64_t>(fields[3]);
    const auto entryName = ParseText(fields[4]);
    const auto documentId = ParseText(fields[5]);
    if (!inode || !size || !modified || !changed || !entryName || !documentId)
        return std::nullopt;
    *name = *entryName;
    return DocumentIdCache::Entry{{*inode, *size, *modified, *changed}, *documentId};
}

template <typename Number> void AppendNumber(QByteArray& bytes, Number number, char end) {
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number);
    bytes.append(digits, written.ptr - digits);
    bytes += end;
}

// The bytes as toPercentEncoding writes them, then `end`.
void AppendText(QByteArray& bytes, QByteArrayView text, char end) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        if (IsUnreserved(c)) {
            bytes += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            const char escape[] = {'%', kHex[byte >> 4], kHex[byte & 15]};
            bytes.append(escape, 3);
        }
    }
    bytes += end;
}

// The folder as the cache names it: absolute, without "." or ".." steps.
QByteArray FolderBytes(const QString& folder) {
    return QByteArray::fromStdString(FileOps::EntryPath(PlatformPaths::ToFs(folder)).native());
}

} // namespace

DocumentIdCache::Key DocumentIdCache::Key::Of(const struct stat& info) {
    return {std::uint64_t(info.st_ino), std::int64_t(info.st_size), Nanoseconds(info.st_mtim),
            Nanoseconds(info.st_ctim)};
}

DocumentIdCache::DocumentIdCache(const QString& folder, const struct stat& folderInfo)
    : m_scanStartNs(NowNs()) {
    m_loaded.folder = FolderBytes(folder);
    m_loaded.device = std::uint64_t(folderInfo.st_dev);
    m_loaded.inode = std::uint64_t(folderInfo.st_ino);
    const QString cacheDir = PlatformPaths::CacheDir();
    if (cacheDir.isEmpty())
        return;
    const QByteArray hash = QCryptographicHash::hash(m_loaded.folder, QCryptographicHash::Sha1).toHex();
    m_file = PlatformPaths::Join(cacheDir, QStringLiteral("document-ids/") + QString::fromLatin1(hash));
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize)
        return;
    std::optional<Content> content = Parse(file.readAll());
    // A cache of another folder that had this path before is no cache of this one.
    if (content && content->folder == m_loaded.folder && content->device == m_loaded.device &&
        content->inode == m_loaded.inode)
        m_loaded.entries = std::move(content->entries);
}

void DocumentIdCache::SetSettlingTime(std::chrono::nanoseconds time) {
    g_settlingNs = time.count();
}

std::optional<QString> DocumentIdCache::Find(const QByteArray& name, const Key& key) {
    const auto entry = m_loaded.entries.constFind(name);
    if (entry == m_loaded.entries.constEnd() || !(entry->key == key))
        return std::nullopt;
    m_found.append(name);
    return QString::fromUtf8(entry->documentId);
}

void DocumentIdCache::Note(const QByteArray& name, const Key& key, const QString& documentId) {
    if (std::max(key.modifiedNs, key.changedNs) >= m_scanStartNs - g_settlingNs.load())
        return;
    m_noted.insert(name, {key, documentId.toUtf8()});
}

void DocumentIdCache::Save() const {
    // Nothing new, and every entry still names a message as it was.
    if (m_file.isEmpty() || (m_noted.isEmpty() && m_found.size() == m_loaded.entries.size()))
        return;
    if (!PlatformPaths::MakePath(m_file.section(QLatin1Char('/'), 0, -2)))
        return;
    Content content{m_loaded.folder, m_loaded.device, m_loaded.inode, m_noted};
    for (const QByteArray& name : m_found)
        content.entries.insert(name, m_loaded.entries.value(name));
    const QByteArray bytes = Format(content);
    AtomicFile::WriteWhole(PlatformPaths::ToFs(m_file),
                           std::string_view(bytes.constData(), size_t(bytes.size())),
                           AtomicFile::Durability::Unsynced);
}

QByteArray DocumentIdCache::Format(const Content& content) {
    QList<QByteArray> names = content.entries.keys();
    std::sort(names.begin(), names.end());
    QByteArray bytes;
    bytes.reserve(64 + content.folder.size() * 3 + names.size() * 96);
    bytes += kFirstLine + '\n' + kFolderTag + ' ';
    AppendNumber(bytes, content.device, ' ');
    AppendNumber(bytes, content.inode, ' ');
    AppendText(bytes, content.folder, '\n');
    for (const QByteArray& name : names) {
        const Entry& entry = *content.entries.constFind(name);
        AppendNumber(bytes, entry.key.inode, ' ');
        AppendNumber(bytes, entry.key.size, ' ');
        AppendNumber(bytes, entry.key.modifiedNs, ' ');
        AppendNumber(bytes, entry.key.changedNs, ' ');
        AppendText(bytes, name, ' ');
        AppendText(bytes, entry.documentId, '\n');
    }
    bytes += kEndTag + ' ';
    AppendNumber(bytes, names.size(), '\n');
    return bytes;
}

std::optional<DocumentIdCache::Content> DocumentIdCache::Parse(const QByteArray& bytes) {
    // The lines, each with its line end; nothing may follow the last one.
    QByteArrayView rest(bytes);
    const auto nextLine = [&rest]() -> std::optional<QByteArrayView> {
        const qsizetype end = rest.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        const QByteArrayView line = rest.first(end);
        rest = rest.sliced(end + 1);
        return line;
    };
    const std::optional<QByteArrayView> first = nextLine();
    const std::optional<QByteArrayView> folderLine = nextLine();
    if (!first || first->compare(kFirstLine) != 0 || !folderLine)
        return std::nullopt;
    const QList<QByteArray> folder = folderLine->toByteArray().split(' ');
    if (folder.size() != 4 || folder[0] != kFolderTag)
        return std::nullopt;
    Content content;
    const auto device = ParseNumber<std::uint64_t>(folder[1]);
    const auto inode = ParseNumber<std::uint64_t>(folder[2]);
    const auto path = ParseText(folder[3]);
    if (!device || !inode || !path)
        return std::nullopt;
    content.folder = *path;
    content.device = *device;
    content.inode = *inode;
    const QByteArray endPrefix = kEndTag + ' ';
    QByteArray previous;
    for (std::optional<QByteArrayView> line = nextLine(); line; line = nextLine()) {
        if (line->startsWith(endPrefix)) {
            const bool whole = rest.isEmpty() && ParseNumber<qsizetype>(line->sliced(endPrefix.size())) ==
                                                     content.entries.size();
            return whole ? std::optional<Content>(std::move(content)) : std::nullopt;
        }
        QByteArray name;
        const std::optional<Entry> entry = ParseEntry(*line, &name);
        // Names in ascending order, each once, as Format writes them.
        if (!entry || (!content.entries.isEmpty() && !(previous < name)))
            return std::nullopt;
        content.entries.insert(name, *entry);
        previous = std::move(name);
    }
    return std::nullopt; // no end line
}
