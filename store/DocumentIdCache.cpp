#include "DocumentIdCache.h"

#include "AtomicFile.h"
#include "MessageNameSuffix.h"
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
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

const QByteArray kFirstLine = QByteArrayLiteral("brimvault document ids 4");
const QByteArray kFolderTag = QByteArrayLiteral("folder ");
const QByteArray kStateTag = QByteArrayLiteral("state ");
const QByteArray kGoneTag = QByteArrayLiteral("gone ");
const QByteArray kTakenTag = QByteArrayLiteral("taken ");
// A message changed this shortly before the scan started is read again by the
// next scan: it could still be being written.
std::atomic<std::int64_t> g_settlingNs{2'000'000'000};
// How much older than the moment the cache last saw the folder whole the
// folder's time must be for the folder to be taken as unchanged without a
// listing: a change made in the same clock tick as that moment could have left
// the folder's time as it was (and some file systems keep times in steps of
// two seconds).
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
// they are, every other byte as "%" and two upper-case hex digits), decoded
// into bytes; false for any other text.
bool DecodeText(QByteArrayView text, QByteArray& bytes) {
    bytes.resize(text.size());
    char* out = bytes.data();
    for (qsizetype i = 0; i < text.size();) {
        // Unreserved bytes run on up to the next escape: copied as they are.
        qsizetype run = i;
        while (run < text.size() && IsUnreserved(text[run]))
            ++run;
        std::memcpy(out, text.data() + i, size_t(run - i));
        out += run - i;
        i = run;
        if (i == text.size())
            break;
        if (text[i] != '%' || i + 2 >= text.size())
            return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        const char byte = char(high * 16 + low);
        if (high < 0 || low < 0 || IsUnreserved(byte))
            return false;
        *out++ = byte;
        i += 3;
    }
    bytes.resize(out - bytes.data());
    return true;
}

std::optional<QByteArray> ParseText(QByteArrayView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    return DecodeText(text, bytes) ? std::optional<QByteArray>(std::move(bytes)) : std::nullopt;
}

// The text of a line up to its first blank, and what follows that blank.
std::pair<QByteArrayView, QByteArrayView> FirstField(QByteArrayView line) {
    const qsizetype blank = line.indexOf(' ');
    return blank < 0 ? std::pair{line, QByteArrayView()}
                     : std::pair{line.first(blank), line.sliced(blank + 1)};
}

// An entry line: the message's inode, name and document id, two blanks
// between them, read into inode, name and documentId; false for any other line.
bool ReadEntryLine(QByteArrayView line, std::uint64_t* inode, QByteArray& name, QByteArray& documentId) {
    const auto [inodeField, rest] = FirstField(line);
    const auto [nameField, idField] = FirstField(rest);
    if (idField.contains(' ') || rest.size() == nameField.size())
        return false;
    const std::optional<std::uint64_t> number = ParseNumber<std::uint64_t>(inodeField);
    if (!number || !DecodeText(nameField, name) || !DecodeText(idField, documentId) ||
        !DocumentIdCache::IsMessageFileName(name))
        return false;
    *inode = *number;
    return true;
}

std::optional<DocumentIdCache::Entry> ParseEntry(QByteArrayView line, QByteArray* name) {
    DocumentIdCache::Entry entry;
    return ReadEntryLine(line, &entry.inode, *name, entry.documentId) ? std::optional(entry) : std::nullopt;
}

// A line naming a message gone from the folder; nothing for any other line.
std::optional<QByteArray> ParseGone(QByteArrayView line) {
    if (!line.startsWith(kGoneTag))
        return std::nullopt;
    std::optional<QByteArray> name = ParseText(line.sliced(kGoneTag.size()));
    return name && DocumentIdCache::IsMessageFileName(*name) ? name : std::nullopt;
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
    AppendNumber(bytes, entry.inode, ' ');
    AppendText(bytes, name, ' ');
    AppendText(bytes, entry.documentId, '\n');
}

void AppendGone(QByteArray& bytes, const QByteArray& name) {
    bytes += kGoneTag;
    AppendText(bytes, name, '\n');
}

void AppendTaken(QByteArray& bytes, const DocumentIdCache::TakenNames& taken) {
    bytes += kTakenTag;
    AppendText(bytes, taken.base, ' ');
    AppendNumber(bytes, taken.count, '\n');
}

// A line noting the names of a title taken from the first on; nothing for any other line.
std::optional<DocumentIdCache::TakenNames> ParseTaken(QByteArrayView line) {
    if (!line.startsWith(kTakenTag))
        return std::nullopt;
    const auto [baseField, countField] = FirstField(line.sliced(kTakenTag.size()));
    std::optional<QByteArray> base = ParseText(baseField);
    const std::optional<int> count = ParseNumber<int>(countField);
    if (!base || base->isEmpty() || !count || *count < 0)
        return std::nullopt;
    return DocumentIdCache::TakenNames{std::move(*base), *count};
}

// The line that ends the lines describing a state. It names the offset at
// which it starts, so a cache cut short or added to by two writers at once is
// no cache, and the offset at which the first such line starts, where the
// entries sorted by id end; when the folder was last known whole in that
// state, and how.
struct StateLine {
    qint64 sortedEnd = 0;
    DocumentIdCache::State state;
    std::int64_t notedNs = 0;
    DocumentIdCache::Basis basis = DocumentIdCache::Basis::Seen;
};

void AppendState(QByteArray& bytes, qint64 offset, const StateLine& line) {
    bytes += kStateTag;
    AppendNumber(bytes, offset, ' ');
    AppendNumber(bytes, line.sortedEnd, ' ');
    AppendNumber(bytes, line.state.listing, ' ');
    AppendNumber(bytes, line.state.modifiedNs, ' ');
    AppendNumber(bytes, line.notedNs, ' ');
    AppendNumber(bytes, int(line.basis), '\n');
}

std::optional<StateLine> ParseState(QByteArrayView line, qint64 offset) {
    if (!line.startsWith(kStateTag))
        return std::nullopt;
    const QList<QByteArray> fields = line.sliced(kStateTag.size()).toByteArray().split(' ');
    if (fields.size() != 6 || ParseNumber<qint64>(fields[0]) != offset)
        return std::nullopt;
    const auto sortedEnd = ParseNumber<qint64>(fields[1]);
    const auto listing = ParseNumber<std::uint64_t>(fields[2]);
    const auto modified = ParseNumber<std::int64_t>(fields[3]);
    const auto noted = ParseNumber<std::int64_t>(fields[4]);
    const auto basis = ParseNumber<int>(fields[5]);
    if (!sortedEnd || *sortedEnd > offset || !listing || !modified || !noted || !basis || *basis < 0 ||
        *basis > int(DocumentIdCache::Basis::Unsettled))
        return std::nullopt;
    return StateLine{*sortedEnd, {*listing, *modified}, *noted, DocumentIdCache::Basis(*basis)};
}

// The folder the cache file describes: its device, its inode, and its birth
// mark, which tells a folder made later in the inode of one removed.
QByteArray FolderLines(std::uint64_t device, std::uint64_t inode, std::uint64_t birth) {
    QByteArray bytes = kFirstLine + '\n' + kFolderTag;
    AppendNumber(bytes, device, ' ');
    AppendNumber(bytes, inode, ' ');
    AppendNumber(bytes, birth, '\n');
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

// Calls visit(line) for each line of lines, without its line end, up to a
// visit that returns false (a visit may also return nothing): whether every
// line was visited.
template <typename Visit> bool ForEachLine(QByteArrayView lines, Visit visit) {
    for (qsizetype end = lines.indexOf('\n'), start = 0; end >= 0;
         start = end + 1, end = lines.indexOf('\n', start)) {
        const QByteArrayView line = lines.sliced(start, end - start);
        if constexpr (std::is_same_v<std::invoke_result_t<Visit, QByteArrayView>, bool>) {
            if (!visit(line))
                return false;
        } else {
            visit(line);
        }
    }
    return true;
}

// The same among lines added later, in any order.
void AppendUnsortedHolders(QByteArrayView lines, QByteArrayView idField, const QByteArray& documentId,
                           QList<QByteArray>& names) {
    ForEachLine(lines, [&](QByteArrayView line) {
        if (IdField(line) == idField)
            AppendHolder(line, documentId, names);
    });
}

// The line that starts at `start` of bytes, without its line end.
QByteArrayView LineAt(QByteArrayView bytes, qsizetype start) {
    const QByteArrayView rest = bytes.sliced(start);
    return rest.first(std::max<qsizetype>(rest.indexOf('\n'), 0));
}

// Calls visit(line, inode, name, documentId) for each line of lines, entries
// as Format writes them, sorted by their id field and then by name: false at
// the first line that is no such entry or out of that order.
template <typename Visit> bool ForEachSortedEntry(QByteArrayView lines, Visit visit) {
    QByteArray name;
    QByteArray previousName;
    QByteArray documentId;
    QByteArrayView previousId;
    std::uint64_t inode = 0;
    return ForEachLine(lines, [&](QByteArrayView line) {
        if (!ReadEntryLine(line, &inode, name, documentId))
            return false;
        const QByteArrayView idField = IdField(line);
        if (!previousId.isNull() &&
            !(std::pair(previousId, QByteArrayView(previousName)) < std::pair(idField, QByteArrayView(name))))
            return false;
        visit(line, inode, name, documentId);
        previousId = idField;
        std::swap(previousName, name);
        return true;
    });
}

// The lines of a cache file (bytes) from where its sorted entries end: a
// state line, then blocks of entry, gone and taken lines as Save and Add write
// them, each ended by a state line naming that same end. Calls
// entry(line, inode, name, documentId) and gone(name) for the entry and gone
// lines (a taken line is read by TakenFromFirst): false at the first line that
// is none of these.
template <typename Entry, typename Gone>
bool ForEachLaterLine(QByteArrayView bytes, qsizetype sortedEnd, Entry entry, Gone gone) {
    QByteArray name;
    QByteArray documentId;
    std::uint64_t inode = 0;
    return ForEachLine(bytes.sliced(sortedEnd), [&](QByteArrayView line) {
        const qsizetype start = line.data() - bytes.data();
        if (const std::optional<StateLine> state = ParseState(line, start))
            return state->sortedEnd == sortedEnd;
        if (start == sortedEnd)
            return false; // the sorted entries end at a state line
        if (const std::optional<QByteArray> goneName = ParseGone(line))
            gone(*goneName);
        else if (ReadEntryLine(line, &inode, name, documentId))
            entry(line, inode, name, documentId);
        else
            return ParseTaken(line).has_value();
        return true;
    });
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

DocumentIdCache::DocumentIdCache(int folder, const struct stat& folderInfo)
    : m_scanStartNs(NowNs()), m_device(std::uint64_t(folderInfo.st_dev)),
      m_inode(std::uint64_t(folderInfo.st_ino)), m_birth(BirthMark(folder)) {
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
    const QByteArray folderLines = FolderLines(m_device, m_inode, m_birth);
    if (const std::optional<StateLine> line = DescribedState(m_bytes, folderLines)) {
        m_state = line->state;
        m_notedNs = line->notedNs;
        m_basis = line->basis;
        m_sorted = QByteArrayView(m_bytes).sliced(folderLines.size(), line->sortedEnd - folderLines.size());
        m_appended = QByteArrayView(m_bytes).sliced(line->sortedEnd);
        m_sortedEnd = line->sortedEnd;
    }
}

std::uint64_t DocumentIdCache::BirthMark(int folder) {
    unsigned int generation = 0;
    if (::ioctl(folder, FS_IOC_GETVERSION, &generation) == 0 && generation != 0)
        return generation;
    struct statx born {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_BTIME, &born) != 0 || !(born.stx_mask & STATX_BTIME))
        return 0;
    return std::uint64_t(born.stx_btime.tv_sec) * 1'000'000'000 + born.stx_btime.tv_nsec;
}

void DocumentIdCache::SetSettlingTime(std::chrono::nanoseconds time) {
    g_settlingNs = time.count();
}

bool DocumentIdCache::Describes(const State& state) const {
    return m_state == state && m_basis != Basis::Unsettled;
}

std::optional<DocumentIdCache::State> DocumentIdCache::Settled(const struct stat& folderInfo) const {
    const std::int64_t modified = Nanoseconds(folderInfo.st_mtim);
    if (!m_state || m_state->modifiedNs != modified)
        return std::nullopt;
    const bool trusted =
        m_basis == Basis::Stored || (m_basis == Basis::Seen && modified < m_notedNs - kFolderSettlingNs);
    return trusted ? m_state : std::nullopt;
}

bool DocumentIdCache::SeenSettled(const State& state) const {
    return state.modifiedNs < m_scanStartNs - kFolderSettlingNs;
}

void DocumentIdCache::Confirm(const State& state) {
    if (Describes(state) && m_basis == Basis::Seen && SeenSettled(state) &&
        state.modifiedNs >= m_notedNs - kFolderSettlingNs)
        NoteState(state, Basis::Seen, m_scanStartNs);
}

void DocumentIdCache::NoteState(const State& state, Basis basis, std::int64_t notedNs) {
    QByteArray line;
    AppendState(line, m_fileSize, {m_sortedEnd, state, notedNs, basis});
    if (!AppendLines(line))
        return;
    m_added += line;
    m_state = state;
    m_notedNs = notedNs;
    m_basis = basis;
}

QList<QByteArray> DocumentIdCache::Holders(const QByteArray& documentId) const {
    QList<QByteArray> names;
    if (!m_state)
        return names;
    const QByteArray field = Encoded(documentId);
    AppendSortedHolders(m_sorted, field, documentId, names);
    // Lines added later: a state or gone line is never an entry line.
    AppendUnsortedHolders(m_appended, field, documentId, names);
    AppendUnsortedHolders(m_added, field, documentId, names);
    return names;
}

void DocumentIdCache::ForEachName(QByteArrayView prefix,
                                  const std::function<void(QByteArrayView, bool)>& visit) const {
    if (!m_state)
        return;
    // Each byte is encoded on its own, so a name starts with the prefix when its field starts with the
    // prefix's encoding.
    const QByteArray encodedPrefix = Encoded(prefix);
    QByteArray rest;
    // The sorted entries, each one name: only its name field, after the prefix, is decoded.
    ForEachLine(m_sorted, [&](QByteArrayView line) {
        const QByteArrayView field = FirstField(FirstField(line).second).first;
        if (field.startsWith(encodedPrefix) && DecodeText(field.sliced(encodedPrefix.size()), rest))
            visit(rest, true);
    });
    QByteArray name;
    for (const QByteArrayView lines : {QByteArrayView(m_appended), QByteArrayView(m_added)}) {
        ForEachLine(lines, [&](QByteArrayView line) {
            if (const std::optional<QByteArray> gone = ParseGone(line)) {
                if (gone->startsWith(prefix))
                    visit(QByteArrayView(*gone).sliced(prefix.size()), false);
            } else if (ParseEntry(line, &name) && name.startsWith(prefix)) {
                visit(QByteArrayView(name).sliced(prefix.size()), true);
            }
        });
    }
}

std::optional<int> DocumentIdCache::TakenFromFirst(QByteArrayView base) const {
    if (!m_state)
        return std::nullopt;
    std::optional<int> count;
    for (const QByteArrayView lines : {QByteArrayView(m_appended), QByteArrayView(m_added)}) {
        ForEachLine(lines, [&](QByteArrayView line) {
            if (const std::optional<TakenNames> taken = ParseTaken(line); taken && taken->base == base) {
                count = taken->count;
                return;
            }
            // A name gone since the note ends the names taken from the first on before it.
            const std::optional<QByteArray> gone = count ? ParseGone(line) : std::nullopt;
            if (!gone || !gone->startsWith(base))
                return;
            if (const int n = MessageNameSuffix::AfterBase(QByteArrayView(*gone).sliced(base.size()));
                n == MessageNameSuffix::kPlain)
                count.reset();
            else if (n >= 0)
                count = std::min(*count, n);
        });
    }
    return count;
}

bool DocumentIdCache::Knows(QByteArrayView name, std::uint64_t inode) {
    if (!m_index)
        IndexLines();
    // The inode zero, noted for a message to be read again, is never a message's.
    const auto line = inode == 0 ? m_index->end() : m_index->find(ListingHash(name, inode));
    if (line == m_index->end())
        return false;
    line->found = true;
    return true;
}

void DocumentIdCache::IndexLines() {
    m_index.emplace();
    m_linesWhole = false;
    if (!m_state)
        return;
    const auto offset = [this](QByteArrayView line) { return qsizetype(line.data() - m_bytes.constData()); };
    // The lines after the sorted entries first: the last one of a name holds, an entry or a gone line.
    struct LaterLine {
        qsizetype start = -1; // -1 for a name gone
        std::uint64_t inode = 0;
    };
    QHash<QByteArray, LaterLine> later;
    const bool laterWhole = ForEachLaterLine(
        m_bytes, offset(m_appended),
        [&](QByteArrayView line, std::uint64_t inode, const QByteArray& name, const QByteArray&) {
            later.insert(name, {offset(line), inode});
        },
        [&](const QByteArray& name) { later.insert(name, {}); });
    m_index->reserve(m_sorted.size() / 48 + later.size());
    const bool sortedWhole = ForEachSortedEntry(
        m_sorted, [&](QByteArrayView line, std::uint64_t inode, const QByteArray& name, const QByteArray&) {
            if (!later.contains(name))
                m_index->insert(ListingHash(name, inode), {offset(line)});
        });
    for (auto line = later.cbegin(); line != later.cend(); ++line) {
        if (line->start >= 0)
            m_index->insert(ListingHash(line.key(), line->inode), {line->start});
    }
    m_linesWhole = laterWhole && sortedWhole;
}

QHash<QByteArray, DocumentIdCache::Entry> DocumentIdCache::FoundEntries() const {
    QHash<QByteArray, Entry> entries;
    QByteArray name;
    for (const IndexedLine& line : std::as_const(*m_index)) {
        if (const std::optional<Entry> entry =
                line.found ? ParseEntry(LineAt(m_bytes, line.start), &name) : std::nullopt)
            entries.insert(name, *entry);
    }
    return entries;
}

void DocumentIdCache::Note(const QByteArray& name, const struct stat* read, const QByteArray& documentId) {
    // Its change time, unlike its modification time, no program can set.
    const bool settled =
        read && S_ISREG(read->st_mode) && Nanoseconds(read->st_ctim) < m_scanStartNs - g_settlingNs.load();
    m_noted.insert(name, {settled ? std::uint64_t(read->st_ino) : 0, documentId});
}

void DocumentIdCache::Save(const State& state, bool folderUnsettled) {
    const bool unsettled =
        folderUnsettled ||
        std::any_of(m_noted.cbegin(), m_noted.cend(), [](const Entry& entry) { return entry.inode == 0; });
    const Basis basis = unsettled ? Basis::Unsettled : Basis::Seen;
    if (!m_index)
        IndexLines();
    if (!(m_linesWhole && AppendNoted(state, basis)))
        WriteWhole(state, basis);
    m_noted.clear();
    m_index.reset();
}

bool DocumentIdCache::AppendNoted(const State& state, Basis basis) {
    QByteArray lines;
    for (auto noted = m_noted.cbegin(); noted != m_noted.cend(); ++noted)
        AppendEntry(lines, noted.key(), *noted);
    // The messages the listing did not find, unless read again under their name.
    qsizetype gone = 0;
    QByteArray name;
    for (const IndexedLine& line : std::as_const(*m_index)) {
        if (!line.found && ParseEntry(LineAt(m_bytes, line.start), &name) && !m_noted.contains(name)) {
            AppendGone(lines, name);
            ++gone;
        }
    }
    // The file is written whole again once the entries of messages gone, or the lines added after the
    // sorted ones, make a large part of it.
    if (gone * 8 > m_index->size() || (m_fileSize - m_sortedEnd + lines.size()) * 4 > m_sortedEnd)
        return false;
    AppendState(lines, m_fileSize + lines.size(), {m_sortedEnd, state, m_scanStartNs, basis});
    if (!AppendLines(lines))
        return false;
    m_state = state;
    m_notedNs = m_scanStartNs;
    m_basis = basis;
    return true;
}

void DocumentIdCache::WriteWhole(const State& state, Basis basis) {
    Content content{m_device, m_inode, m_birth, FoundEntries(), state, m_scanStartNs, basis};
    content.entries.insert(m_noted);
    m_state.reset();
    m_sortedEnd = 0;
    const QByteArray bytes = Format(content);
    if (m_file.isEmpty() || !PlatformPaths::MakePath(m_file.section(QLatin1Char('/'), 0, -2)) ||
        AtomicFile::WriteWhole(PlatformPaths::ToFs(m_file),
                               std::string_view(bytes.constData(), size_t(bytes.size())),
                               AtomicFile::Durability::Unsynced) != 0)
        return;
    // The lines loaded stay for Holders (each holder is read before it counts); the cache follows the file
    // from here on.
    m_fileSize = bytes.size();
    m_sortedEnd = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    m_added.clear();
    m_state = state;
    m_notedNs = m_scanStartNs;
    m_basis = basis;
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

bool DocumentIdCache::Add(const QByteArray& name, std::uint64_t inode, const QByteArray& documentId,
                          const State& before, const State& after, Basis basis,
                          const std::optional<TakenNames>& taken) {
    if (m_state != before)
        return false;
    // Messages still to be read again keep the folder unsettled.
    if (m_basis == Basis::Unsettled)
        basis = Basis::Unsettled;
    QByteArray lines;
    AppendEntry(lines, name, {inode, documentId});
    if (taken)
        AppendTaken(lines, *taken);
    const std::int64_t now = NowNs();
    AppendState(lines, m_fileSize + lines.size(), {m_sortedEnd, after, now, basis});
    if (!AppendLines(lines))
        return false;
    m_added += lines;
    m_state = after;
    m_notedNs = now;
    m_basis = basis;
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
    QByteArray bytes = FolderLines(content.device, content.inode, content.birth);
    bytes.reserve(bytes.size() + 64 + qsizetype(order.size()) * 64);
    for (const auto& [field, name] : order)
        AppendEntry(bytes, name, *content.entries.constFind(name));
    AppendState(bytes, bytes.size(), {bytes.size(), content.state, content.notedNs, content.basis});
    return bytes;
}

std::optional<DocumentIdCache::Content> DocumentIdCache::Parse(QByteArrayView bytes) {
    const qsizetype firstEnd = bytes.indexOf('\n');
    const QByteArrayView folderLine = firstEnd < 0 ? QByteArrayView() : LineAt(bytes, firstEnd + 1);
    if (!folderLine.startsWith(kFolderTag))
        return std::nullopt;
    const QList<QByteArray> folder = folderLine.sliced(kFolderTag.size()).toByteArray().split(' ');
    const auto device = folder.size() == 3 ? ParseNumber<std::uint64_t>(folder[0]) : std::nullopt;
    const auto inode = folder.size() == 3 ? ParseNumber<std::uint64_t>(folder[1]) : std::nullopt;
    const auto birth = folder.size() == 3 ? ParseNumber<std::uint64_t>(folder[2]) : std::nullopt;
    if (!device || !inode || !birth)
        return std::nullopt;
    // The first line, the folder line as written, and a state line last, as a scan reads them.
    const QByteArray folderLines = FolderLines(*device, *inode, *birth);
    const std::optional<StateLine> last = DescribedState(bytes, folderLines);
    if (!last)
        return std::nullopt;
    Content content{*device, *inode, *birth, {}, last->state, last->notedNs, last->basis};
    const auto insert = [&content](QByteArrayView, std::uint64_t entryInode, const QByteArray& name,
                                   const QByteArray& documentId) {
        content.entries.insert(name, {entryInode, documentId});
    };
    // A later line of a name holds.
    if (!ForEachSortedEntry(bytes.sliced(folderLines.size(), last->sortedEnd - folderLines.size()), insert) ||
        !ForEachLaterLine(bytes, last->sortedEnd, insert,
                          [&content](const QByteArray& name) { content.entries.remove(name); }))
        return std::nullopt;
    return content;
}
