#include "AtomicFile.h"

#include "OpenFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string randomSuffix() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
    return text;
}

// The length of the longest start of a UTF-8 name within limit bytes that
// does not end inside a character (a cut there would make the name invalid UTF-8).
size_t utf8Prefix(const std::string& name, size_t limit) {
    if (name.size() <= limit)
        return name.size();
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// The hidden temporary name beside the target. Only the start of a long
// target name is kept (cut between two characters), so that the temporary
// name stays within the length a file system allows whenever the target's own
// name does.
std::string temporaryName(const std::string& target) {
    constexpr size_t kKeptLength = 64;
    std::string name = ".";
    name.append(target, 0, utf8Prefix(target, kKeptLength));
    name += '.';
    name += randomSuffix();
    name += ".tmp";
    return name;
}

constexpr std::size_t kSuffixDigits = 16;
constexpr std::string_view kTemporaryEnd = ".tmp";

// Whether an entry of the open folder is a folder itself (a link is not); the
// entry's type when the file system gives it, else the entry's own status.
bool isFolder(int dirFd, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat info {};
    return ::fstatat(dirFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// A temporary file untouched for this long is no longer being written.
constexpr auto kStaleAge = std::chrono::hours(1);

// The folders whose stale temporary files this process has removed: a killed
// run's files are older than the process, so once per folder is enough.
std::mutex g_sweptMutex;
std::set<std::string> g_sweptFolders;

void sweepOnce(const std::filesystem::path& folder) {
    {
        std::lock_guard lock(g_sweptMutex);
        if (!g_sweptFolders.insert(folder.string()).second)
            return;
    }
    AtomicFile::RemoveStaleTemporaries(folder);
}

// The folder of a file; an empty path (a bare file name) is the current folder.
int openFolder(const std::filesystem::path& folder) {
    return OpenFolder(folder.empty() ? std::filesystem::path(".") : folder);
}

} // namespace

// Whether a name has the form of temporaryName: ".", a name, ".", sixteen
// lower-case hex digits, ".tmp".
bool AtomicFile::IsTemporaryName(std::string_view name) {
    const std::size_t tail = 1 + kSuffixDigits + kTemporaryEnd.size();
    if (name.size() < 1 + 1 + tail || name.front() != '.' || !name.ends_with(kTemporaryEnd))
        return false;
    const std::string_view suffix = name.substr(name.size() - tail);
    return suffix.front() == '.' &&
           std::all_of(suffix.begin() + 1, suffix.end() - kTemporaryEnd.size(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void AtomicFile::NoteSwept(const std::filesystem::path& folder) {
    std::lock_guard lock(g_sweptMutex);
    g_sweptFolders.insert(folder.string());
}

int AtomicFile::SyncFolder(const std::filesystem::path& folder) {
    const int fd = openFolder(folder);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int AtomicFile::RemoveStaleTemporaries(const std::filesystem::path& folder,
                                       const std::function<void(std::string_view)>& onFolder) {
    const int dirFd = openFolder(folder);
    if (dirFd < 0)
        return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    const auto now = std::chrono::system_clock::now();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (onFolder && name != "." && name != ".." && isFolder(dirFd, *entry))
            onFolder(name);
        if (!AtomicFile::IsTemporaryName(name))
            continue;
        struct stat info {};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const auto written = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        if (now - written > kStaleAge && ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

AtomicFile::AtomicFile(std::filesystem::path target, Durability durability)
    : m_target(std::move(target)), m_durability(durability), m_writeback(durability == Durability::Synced) {}

AtomicFile::~AtomicFile() {
    discard();
}

bool AtomicFile::failWith(int error) {
    if (m_error == 0)
        m_error = error;
    m_failed = true;
    return false;
}

bool AtomicFile::open() {
    if (m_fd >= 0 || m_target.filename().empty())
        return failWith(EINVAL);
    const std::filesystem::path folder = m_target.parent_path();
    sweepOnce(folder);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path candidate = folder / temporaryName(m_target.filename().string());
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            m_fd = fd;
            m_temp = std::move(candidate);
            m_failed = false;
            m_error = 0;
            m_written = 0;
            m_writebackFrom = 0;
            return true;
        }
        if (errno != EEXIST)
            return failWith(errno);
    }
    return failWith(EEXIST);
}

// Writeback of the written bytes is started every this many bytes.
constexpr off_t kWritebackBytes = 4 * 1024 * 1024;

bool AtomicFile::write(std::string_view bytes) {
    if (m_fd < 0 || m_failed)
        return false;
    while (!bytes.empty()) {
        // A large write goes out in pieces, so that its writeback starts early too.
        const size_t piece = std::min(bytes.size(), static_cast<size_t>(kWritebackBytes));
        ssize_t written = ::write(m_fd, bytes.data(), piece);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return failWith(written < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<size_t>(written));
        m_written += written;
        if (!startWriteback())
            return false;
    }
    return true;
}

// Starts writing back each few MB as soon as they are written, so that the
// final fsync finds little left to wait for. A file system that cannot do this
// only loses the head start; any other failure fails the file.
bool AtomicFile::startWriteback() {
    if (!m_writeback || m_written - m_writebackFrom < kWritebackBytes)
        return true;
    if (::sync_file_range(m_fd, m_writebackFrom, m_written - m_writebackFrom, SYNC_FILE_RANGE_WRITE) == 0) {
        m_writebackFrom = m_written;
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS || errno == ESPIPE || errno == EOPNOTSUPP) {
        m_writeback = false;
        return true;
    }
    return failWith(errno);
}

bool AtomicFile::finish() {
    if (m_fd < 0 || m_failed)
        return failWith(EBADF);
    int error = m_durability == Durability::Unsynced || ::fsync(m_fd) == 0 ? 0 : errno;
    if (::close(m_fd) != 0 && error == 0)
        error = errno;
    m_fd = -1;
    return error == 0 || failWith(error);
}

void AtomicFile::keepTargetMode() {
    struct stat info {};
    if (m_fd >= 0 && ::stat(m_target.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        ::fchmod(m_fd, info.st_mode & 0777);
}

int AtomicFile::WriteWhole(const std::filesystem::path& target, std::string_view bytes,
                           Durability durability) {
    AtomicFile file(target, durability);
    if (file.open() && file.write(bytes) && file.commit())
        return 0;
    return file.error() != 0 ? file.error() : EIO;
}

bool AtomicFile::commit() {
    keepTargetMode();
    bool ok = finish();
    if (ok && ::rename(m_temp.c_str(), m_target.c_str()) != 0)
        ok = failWith(errno);
    if (!ok) {
        discard();
        return false;
    }
    m_temp.clear();
    // The file is in place whatever the folder's sync says, so it fails nothing.
    if (m_durability == Durability::Synced)
        SyncFolder(m_target.parent_path());
    return true;
}

bool AtomicFile::commitNew() {
    return commitNewFirstFree([this](int) { return m_target; }, 1) == 0;
}

int AtomicFile::commitNewFirstFree(const std::function<std::filesystem::path(int)>& candidate, int attempts) {
    if (!finish()) {
        discard();
        return -1;
    }
    // link() fails with EEXIST instead of replacing, on every file system that
    // supports hard links; the temporary name is removed afterwards.
    int error = EEXIST;
    for (int index = 0; index < attempts; ++index) {
        const std::filesystem::path name = candidate(index);
        if (::link(m_temp.c_str(), name.c_str()) == 0) {
            ::unlink(m_temp.c_str());
            m_temp.clear();
            SyncFolder(name.parent_path());
            return index;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    failWith(error);
    discard();
    return -1;
}

void AtomicFile::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}
