/*
 * Keeps the one-entry journal of a store change in a file of the store's root, so a crash can
 * later be settled. begin refuses when a journal already exists, note rewrites the entry with its
 * next step, and finish or the destructor removes it. Each entry is written whole with AtomicFile,
 * as NUL-ended fields, and Read gives back an entry only when Parse accepts every field.
 */
#include "StoreJournal.h"

#include "AtomicFile.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

const char* const StoreJournal::kFileName = ".brimvault.journal";
const char* const StoreJournal::kRemovalFileName = ".brimvault.oldstore";

namespace {

// The first field names the format; the fields are separated by NUL, which no
// path can hold.
constexpr std::string_view kMagic = "brimvault-journal 1";
// The order must follow StoreJournal::What, since Format indexes this array by the value and Parse
// turns the found index back into it.
constexpr std::array<std::string_view, 4> kWhatNames = {"move", "copy", "relocate-move", "relocate-copy"};
// In the order of StoreJournal::Step.
constexpr std::array<std::string_view, 4> kStepNames = {"folder", "removing-source", "placed",
                                                        "removing-old-store"};

// An unknown name gives nothing, which makes Parse reject the entry.
template <size_t N>
std::optional<size_t> IndexOf(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == name)
            return i;
    return std::nullopt;
}

// The fields ended by a separator; bytes after the last one are left out.
std::vector<std::string_view> SplitFields(std::string_view bytes) {
    // For "a\0b\0c" this gives {"a", "b"}: the unended "c" is dropped, and Parse also rejects such
    // bytes by their last byte.
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t end = bytes.find('\0'); end != std::string_view::npos; end = bytes.find('\0', start)) {
        fields.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

} // namespace

StoreJournal::StoreJournal(fs::path root, const char* fileName)
    : m_root(std::move(root)), m_fileName(fileName) {}

// A journal this object wrote and never finished is removed here; the error of that removal is not
// reported.
StoreJournal::~StoreJournal() {
    if (m_written)
        Remove(m_root, m_fileName);
}

// Any entry at the path, of whatever type, counts as busy, so a journal left by a cut-off change
// is never overwritten.
int StoreJournal::begin(const Entry& entry) {
    struct stat info {};
    if (::lstat((m_root / m_fileName).c_str(), &info) == 0)
        return EBUSY;
    return replace(entry);
}

int StoreJournal::replace(const Entry& entry) {
    const int error = AtomicFile::WriteWhole(m_root / m_fileName, Format(entry));
    // m_written is set only on success, so after a failed begin, note answers EINVAL.
    if (error == 0)
        m_written = entry;
    return error;
}

int StoreJournal::note(Step step) {
    if (!m_written)
        return EINVAL;
    Entry next = *m_written;
    next.step = step;
    return replace(next);
}

int StoreJournal::finish() {
    if (!m_written)
        return 0;
    // Reset before removing, so a failed removal is not tried again by the destructor.
    m_written.reset();
    return Remove(m_root, m_fileName);
}

std::optional<StoreJournal::Found> StoreJournal::Read(const fs::path& root, const char* fileName) {
    const fs::path path = root / fileName;
    struct stat info {};
    // Only a missing file means no journal; any other lstat failure leaves info zeroed, so S_ISREG
    // fails and the journal counts as unreadable.
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!S_ISREG(info.st_mode) || !file)
        return Found{std::nullopt, path.string() + ": the journal cannot be read"};
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::optional<Entry> entry = Parse(bytes);
    return Found{entry, entry ? std::string() : path.string() + ": the journal is damaged"};
}

int StoreJournal::Remove(const fs::path& root, const char* fileName) {
    // A journal already gone is not an error; the folder is synced so the removal itself survives
    // a crash.
    if (::unlink((root / fileName).c_str()) != 0 && errno != ENOENT)
        return errno;
    return AtomicFile::SyncFolder(root);
}

std::string StoreJournal::Format(const Entry& entry) {
    // The fields are magic, what, from, to and step, then for a relocation its root and folder
    // settings; paths go in as their native bytes.
    std::vector<std::string_view> fields{kMagic, kWhatNames[size_t(entry.what)],
                                         std::string_view(entry.from.native()),
                                         std::string_view(entry.to.native()), kStepNames[size_t(entry.step)]};
    if (entry.relocation()) {
        fields.push_back(entry.rootSetting);
        fields.push_back(entry.folderSetting);
    }
    std::string bytes;
    for (std::string_view field : fields) {
        bytes += field;
        bytes += '\0';
    }
    return bytes;
}

std::optional<StoreJournal::Entry> StoreJournal::Parse(std::string_view bytes) {
    const std::vector<std::string_view> fields = SplitFields(bytes);
    // The size check guarantees bytes is not empty before back(); a missing last NUL marks a write
    // that stopped partway.
    if (fields.size() < 5 || fields[0] != kMagic || bytes.back() != '\0')
        return std::nullopt;
    const std::optional<size_t> what = IndexOf(kWhatNames, fields[1]);
    const std::optional<size_t> step = IndexOf(kStepNames, fields[4]);
    const fs::path from(fields[2]);
    const fs::path to(fields[3]);
    // Both paths must be absolute, so a damaged field cannot point the recovery relative to the
    // working folder.
    if (!what || !step || !from.is_absolute() || !to.is_absolute())
        return std::nullopt;
    Entry entry{What(*what), from, to, Step(*step)};
    // A relocation carries its two settings; nothing else carries more.
    if (fields.size() != (entry.relocation() ? 7u : 5u))
        return std::nullopt;
    // For example "relocate-copy" needs exactly seven fields, while "move" with seven fields was
    // rejected above.
    if (entry.relocation()) {
        entry.rootSetting = fields[5];
        entry.folderSetting = fields[6];
    }
    return entry;
}
