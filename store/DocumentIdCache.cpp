#include "DocumentIdCache.h"

#include "AtomicFile.h"
#include "OwnedFd.h"
#include "PlatformPaths.h"
#include "StoreContent.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

const QByteArray kFirstLine = QByteArrayLiteral("brimvault document ids 3");
const QByteArray kFolderTag = QByteArrayLiteral("folder ");
const QByteArray kStateTag = QByteArrayLiteral("state ");
// A message changed this shortly before the scan started is read again by the
// next scan: a change in the same clock tick could leave its times alike.
std::atomic<std::int64_t> g_settlingNs{2'000'000'000};
// How much older than the moment the cache last saw the folder whole the
// folder's time must be for the folder to be taken as unchanged without a
// listing: a change made in the same clock tick as that moment could have left
// the folder's time as it was.
constexpr std::int64_t kFolderSettlingNs = 2'000'000'000;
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
    if (!inode || !size || !modified || !changed || !entryName || !documentId ||
        !DocumentIdCache::IsMessageFileName(*entryName))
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

// The bytes as toPercentEncoding writes them.
QByteArray Encoded(QByteArrayView text) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const char c : text) {
        if (IsUnreserved(c)) {
            bytes += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            const char escape[] = {'%', kHex[byte >> 4], kHex[byte & 15]};
            bytes.append(escape, 3);
        }
    }
    return bytes;
}

void AppendText(QByteArray& bytes, QByteArrayView text, char end) {
    bytes += Encoded(text);
    bytes += end;
}

void AppendEntry(QByteArray& bytes, const QByteArray& name, const DocumentIdCache::Entry& entry) {
    AppendNumber(bytes, entry.key.inode, ' ');
    AppendNumber(bytes, entry.key.size, ' ');
    AppendNumber(bytes, entry.key.modifiedNs, ' ');
    AppendNumber(bytes, entry.key.changedNs, ' ');
    AppendText(bytes, name, ' ');
    AppendText(bytes, entry.documentId, '\n');
}

// The line that ends the lines describing a state. It names the offset at
// which it starts, so a cache cut short or added to by two writers at once is
// no cache, and the offset at which the first such line starts, where the
// entries sorted by id end; and when the folder was last seen whole in that
// state.
struct StateLine {
    qint64 sortedEnd = 0;
    DocumentIdCache::State state;
    std::int64_t notedNs = 0;
};

void AppendState(QByteArray& bytes, qint64 offset, const StateLine& line) {
    bytes += kStateTag;
    AppendNumber(bytes, offset, ' ');
    AppendNumber(bytes, line.sortedEnd, ' ');
    AppendNumber(bytes, line.state.listing, ' ');
    AppendNumber(bytes, line.state.modifiedNs, ' ');
    AppendNumber(bytes, line.notedNs, '\n');
}

std::optional<StateLine> ParseState(QByteArrayView line, qint64 offset) {
    if (!line.startsWith(kStateTag))
        return std::nullopt;
    const QList<QByteArray> fields = line.sliced(kStateTag.size()).toByteArray().split(' ');
    if (fields.size() != 5 || ParseNumber<qint64>(fields[0]) != offset)
        return std::nullopt;
    const auto sortedEnd = ParseNumber<qint64>(fields[1]);
    const auto listing = ParseNumber<std::uint64_t>(fields[2]);
    const auto modified = ParseNumber<std::int64_t>(fields[3]);
    const auto noted = ParseNumber<std::int64_t>(fields[4]);
    if (!sortedEnd || *sortedEnd > offset || !listing || !modified || !noted)
        return std::nullopt;
    return StateLine{*sortedEnd, {*listing, *modified}, *noted};
}

QByteArray FolderLines(std::uint64_t device, std::uint64_t inode) {
    QByteArray bytes = kFirstLine + '\n' + kFolderTag;
    AppendNumber(bytes, device, ' ');
    AppendNumber(bytes, inode, '\n');
    return bytes;
}

// The state a cache file of the folder describes, found by its first two and
// its last line alone: what lies between is read only where it is asked for.
std::optional<StateLine> DescribedState(QByteArrayView bytes, const QByteArray& folderLines) {
    if (!bytes.startsWith(folderLines) || !bytes.endsWith('\n'))
        return std::nullopt;
    const qsizetype last = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    std::optional<StateLine> line = ParseState(bytes.sliced(last).chopped(1), last);
    if (line && line->sortedEnd < folderLines.size())
        return std::nullopt;
    return line;
}

// An entry line's id field, as written: the text after its last blank.
QByteArrayView IdField(QByteArrayView line) {
    return line.sliced(line.lastIndexOf(' ') + 1);
}

// Appends the name of the entry line to names when it carries the id.
void AppendHolder(QByteArrayView line, const QByteArray& documentId, QList<QByteArray>& names) {
    QByteArray name;
    const std::optional<DocumentIdCache::Entry> entry = ParseEntry(line, &name);
    if (entry && entry->documentId == documentId)
        names.append(name);
}

// The holders of the id among entry lines sorted by their id field, found by
// halving: a scan of an unchanged folder touches little of the file.
void AppendSortedHolders(QByteArrayView lines, QByteArrayView idField, const QByteArray& documentId,
                         QList<QByteArray>& names) {
    qsizetype low = 0; // the first line whose id field is not below idField lies in [low, high]
    qsizetype high = lines.size();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        const qsizetype start = middle == low ? low : std::max(low, lines.lastIndexOf('\n', middle - 1) + 1);
        const qsizetype end = lines.indexOf('\n', middle);
        if (end < 0 || end >= high)
            break; // not lines as Format writes them
        if (IdField(lines.sliced(start, end - start)) < idField)
            low = end + 1;
        else
            high = start;
    }
    for (qsizetype end = lines.indexOf('\n', low); end >= 0; low = end + 1, end = lines.indexOf('\n', low)) {
        const QByteArrayView line = lines.sliced(low, end - low);
        if (IdField(line) != idField)
            break;
        AppendHolder(line, documentId, names);
    }
}

// The same among entry lines in any order (those Add wrote).
void AppendUnsortedHolders(QByteArrayView lines, QByteArrayView idField, const QByteArray& documentId,
                           QList<QByteArray>& names) {
    for (qsizetype end = lines.indexOf('\n'), start = 0; end >= 0;
         start = end + 1, end = lines.indexOf('\n', start)) {
        const QByteArrayView line = lines.sliced(start, end - start);
        if (IdField(line) == idField)
            AppendHolder(line, documentId, names);
    }
}

// The finishing mix of MurmurHash3: every bit of the input moves every bit of
// the result, so that sums of hashes are spread over all 64 bits.
std::uint64_t Mix(std::uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    return hash ^ (hash >> 33);
}

} // namespace

DocumentIdCache::Key DocumentIdCache::Key::Of(const struct stat& info) {
    return {std::uint64_t(info.st_ino), std::int64_t(info.st_size), Nanoseconds(info.st_mtim),
            Nanoseconds(info.st_ctim)};
}

DocumentIdCache::DocumentIdCache(const struct stat& folderInfo)
    : m_scanStartNs(NowNs()), m_device(std::uint64_t(folderInfo.st_dev)),
      m_inode(std::uint64_t(folderInfo.st_ino)) {
    const QString cacheDir = PlatformPaths::CacheDir();
    if (cacheDir.isEmpty())
        return;
    m_file = PlatformPaths::Join(cacheDir, QStringLiteral("document-ids/%1-%2").arg(m_device).arg(m_inode));
    // Read, never mapped: another program may cut the file short in place while the scan uses it.
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize)
        return;
    m_bytes = file.readAll();
    if (m_bytes.isEmpty() || m_bytes.size() > kMaxFileSize)
        return;
    m_fileSize = m_bytes.size();
    const QByteArray folderLines = FolderLines(m_device, m_inode);
    if (const std::optional<StateLine> line = DescribedState(m_bytes, folderLines)) {
        m_state = line->state;
        m_notedNs = line->notedNs;
        m_sorted = QByteArrayView(m_bytes).sliced(folderLines.size(), line->sortedEnd - folderLines.size());
        m_appended = QByteArrayView(m_bytes).sliced(line->sortedEnd);
        m_sortedEnd = line->sortedEnd;
    }
}

void DocumentIdCache::SetSettlingTime(std::chrono::nanoseconds time) {
    g_settlingNs = time.count();
}

bool DocumentIdCache::Describes(const State& state) const {
    return m_state == state;
}

std::optional<DocumentIdCache::State> DocumentIdCache::Settled(const struct stat& folderInfo) const {
    const std::int64_t modified = Nanoseconds(folderInfo.st_mtim);
    if (!m_state || m_state->modifiedNs != modified || modified >= m_notedNs - kFolderSettlingNs)
        return std::nullopt;
    return m_state;
}

void DocumentIdCache::Confirm(const State& state) {
    if (!Describes(state) || state.modifiedNs >= m_scanStartNs - kFolderSettlingNs ||
        state.modifiedNs < m_notedNs - kFolderSettlingNs)
        return;
    QByteArray line;
    AppendState(line, m_fileSize, {m_sortedEnd, state, m_scanStartNs});
    if (AppendLines(line)) {
        m_added += line;
        m_notedNs = m_scanStartNs;
    }
}

QList<QByteArray> DocumentIdCache::Holders(const QByteArray& documentId) const {
    QList<QByteArray> names;
    if (!m_state)
        return names;
    const QByteArray field = Encoded(documentId);
    AppendSortedHolders(m_sorted, field, documentId, names);
    // Entry and state lines that Add wrote: a state line's last field is never an id as AppendText writes
    // one.
    AppendUnsortedHolders(m_appended, field, documentId, names);
    AppendUnsortedHolders(m_added, field, documentId, names);
    return names;
}

std::optional<QByteArray> DocumentIdCache::Find(const QByteArray& name, const Key& key) {
    if (!m_parsed) {
        std::optional<Content> content = m_state ? Parse(m_bytes) : std::nullopt;
        m_fileParsed = content.has_value();
        m_parsed = content ? std::move(*content) : Content{};
    }
    // A key of zeros, noted for a message to be read again, is never a message's.
    const auto entry = m_parsed->entries.constFind(name);
    if (entry == m_parsed->entries.constEnd() || !(entry->key == key))
        return std::nullopt;
    m_found.append(name);
    return entry->documentId;
}

void DocumentIdCache::Note(const QByteArray& name, const Key& key, const QByteArray& documentId) {
    const bool settled = std::max(key.modifiedNs, key.changedNs) < m_scanStartNs - g_settlingNs.load();
    m_noted.insert(name, {settled ? key : Key{}, documentId});
}

void DocumentIdCache::Save(const State& state) {
    if (!(m_fileParsed && AppendNoted(state)))
        WriteWhole(state);
    m_noted.clear();
    m_found.clear();
    m_parsed.reset();
    m_fileParsed = false;
    m_bytes.clear();
    m_sorted = {};
    m_appended = {};
}

bool DocumentIdCache::AppendNoted(const State& state) {
    QByteArray lines;
    qsizetype known = m_found.size();
    for (auto noted = m_noted.cbegin(); noted != m_noted.cend(); ++noted) {
        const auto entry = m_parsed->entries.constFind(noted.key());
        known += entry != m_parsed->entries.constEnd();
        if (entry == m_parsed->entries.constEnd() || !(*entry == *noted))
            AppendEntry(lines, noted.key(), *noted);
    }
    // The file is written whole again once the entries of messages gone, or the lines added after the
    // sorted ones, make a large part of it.
    const qsizetype gone = m_parsed->entries.size() - known;
    if (gone * 8 > m_parsed->entries.size() || (m_fileSize - m_sortedEnd + lines.size()) * 4 > m_sortedEnd)
        return false;
    AppendState(lines, m_fileSize + lines.size(), {m_sortedEnd, state, m_scanStartNs});
    if (!AppendLines(lines))
        return false;
    m_state = state;
    m_notedNs = m_scanStartNs;
    return true;
}

void DocumentIdCache::WriteWhole(const State& state) {
    Content content{m_device, m_inode, std::move(m_noted), state, m_scanStartNs};
    for (const QByteArray& name : std::as_const(m_found))
        content.entries.insert(name, m_parsed->entries.value(name));
    m_state.reset();
    m_sortedEnd = 0;
    const QByteArray bytes = Format(content);
    if (m_file.isEmpty() || !PlatformPaths::MakePath(m_file.section(QLatin1Char('/'), 0, -2)) ||
        AtomicFile::WriteWhole(PlatformPaths::ToFs(m_file),
                               std::string_view(bytes.constData(), size_t(bytes.size())),
                               AtomicFile::Durability::Unsynced) != 0)
        return;
    // What it holds is asked of m_documentIds in StoreFolderScan; the cache only follows the file from here
    // on.
    m_fileSize = bytes.size();
    m_sortedEnd = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    m_state = state;
    m_notedNs = m_scanStartNs;
}

bool DocumentIdCache::AppendLines(const QByteArray& lines) {
    const OwnedFd file(
        ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != m_fileSize)
        return false;
    if (::write(file.get(), lines.constData(), size_t(lines.size())) != lines.size()) {
        m_state.reset();
        return false;
    }
    m_fileSize += lines.size();
    return true;
}

bool DocumentIdCache::Add(const QByteArray& name, const QByteArray& documentId, const State& before,
                          const State& after) {
    if (!Describes(before))
        return false;
    // Its times are too young to be kept: the next check of every message reads it again. The state is
    // noted now, as young as the folder's time: another program's change within the same clock tick would
    // leave that time, so the next scan lists the folder.
    QByteArray lines;
    AppendEntry(lines, name, {Key{}, documentId});
    const std::int64_t now = NowNs();
    AppendState(lines, m_fileSize + lines.size(), {m_sortedEnd, after, now});
    if (!AppendLines(lines))
        return false;
    m_added += lines;
    m_state = after;
    m_notedNs = now;
    return true;
}

bool DocumentIdCache::IsMessageFileName(QByteArrayView name) {
    return StoreContent::IsMessageName(std::string_view(name.data(), size_t(name.size()))) &&
           !name.contains('/') && !name.contains('\0');
}

std::uint64_t DocumentIdCache::ListingHash(QByteArrayView name, std::uint64_t inode) {
    // Eight bytes at a time, each step mixed: a listing has tens of thousands of names.
    std::uint64_t hash = Mix(inode ^ 0x9e3779b97f4a7c15ULL);
    qsizetype at = 0;
    for (; at + 8 <= name.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data() + at, 8);
        hash = Mix(hash ^ word);
    }
    std::uint64_t tail = std::uint64_t(name.size() - at) << 56;
    std::memcpy(&tail, name.data() + at, size_t(name.size() - at));
    return Mix(hash ^ tail ^ std::uint64_t(name.size()));
}

QByteArray DocumentIdCache::Format(const Content& content) {
    // Sorted by id as the file writes it, then by name: Holders finds an id by halving.
    std::vector<std::pair<QByteArray, QByteArray>> order;
    order.reserve(size_t(content.entries.size()));
    for (auto entry = content.entries.cbegin(); entry != content.entries.cend(); ++entry) {
        order.emplace_back(Encoded(entry->documentId), entry.key());
    }
    std::sort(order.begin(), order.end());
    QByteArray bytes = FolderLines(content.device, content.inode);
    bytes.reserve(bytes.size() + 64 + qsizetype(order.size()) * 96);
    for (const auto& [field, name] : order)
        AppendEntry(bytes, name, *content.entries.constFind(name));
    AppendState(bytes, bytes.size(), {bytes.size(), content.state, content.notedNs});
    return bytes;
}

std::optional<DocumentIdCache::Content> DocumentIdCache::Parse(QByteArrayView bytes) {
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
    if (!first || first->compare(kFirstLine) != 0 || !folderLine || !folderLine->startsWith(kFolderTag))
        return std::nullopt;
    const QList<QByteArray> folder = folderLine->sliced(kFolderTag.size()).toByteArray().split(' ');
    const auto device = folder.size() == 2 ? ParseNumber<std::uint64_t>(folder[0]) : std::nullopt;
    const auto inode = folder.size() == 2 ? ParseNumber<std::uint64_t>(folder[1]) : std::nullopt;
    if (!device || !inode)
        return std::nullopt;
    Content content{*device, *inode, {}, {}};
    // Entries sorted as Format writes them up to the first state line; after
    // it, blocks of entries as Add writes them, each ended by a state line. A
    // later entry of a name holds.
    std::optional<qint64> sortedEnd;
    bool ended = false;
    std::pair<QByteArrayView, QByteArray> previous;
    for (std::optional<QByteArrayView> line = nextLine(); line; line = nextLine()) {
        QByteArray name;
        if (const std::optional<StateLine> state = ParseState(*line, line->data() - bytes.data())) {
            if (!sortedEnd)
                sortedEnd = line->data() - bytes.data();
            if (state->sortedEnd != *sortedEnd)
                return std::nullopt;
            content.state = state->state;
            content.notedNs = state->notedNs;
            ended = true;
        } else if (const std::optional<Entry> entry = ParseEntry(*line, &name)) {
            std::pair<QByteArrayView, QByteArray> order{IdField(*line), name};
            if (!sortedEnd && !content.entries.isEmpty() && !(previous < order))
                return std::nullopt;
            content.entries.insert(name, *entry);
            previous = std::move(order);
            ended = false;
        } else {
            return std::nullopt;
        }
    }
    return ended && rest.isEmpty() ? std::optional<Content>(std::move(content)) : std::nullopt;
}
