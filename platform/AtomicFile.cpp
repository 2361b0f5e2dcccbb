#include "AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string randomSuffix() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
    return text;
}

// The hidden temporary name beside the target. Only the start of a long
// target name is kept, so that the temporary name stays within the length a
// file system allows whenever the target's own name does.
std::string temporaryName(const std::string& target) {
    constexpr size_t kKeptLength = 64;
    return "." + target.substr(0, kKeptLength) + "." + randomSuffix() + ".tmp";
}

} // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : m_target(std::move(target)) {}

AtomicFile::~AtomicFile() {
    discard();
}

bool AtomicFile::open() {
    if (m_fd >= 0 || m_target.filename().empty())
        return false;
    const std::filesystem::path folder = m_target.parent_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path candidate = folder / temporaryName(m_target.filename().string());
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            m_fd = fd;
            m_temp = std::move(candidate);
            m_failed = false;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool AtomicFile::write(std::string_view bytes) {
    if (m_fd < 0 || m_failed)
        return false;
    while (!bytes.empty()) {
        ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_failed = true;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool AtomicFile::finish() {
    if (m_fd < 0 || m_failed)
        return false;
    bool ok = ::fsync(m_fd) == 0;
    ok = (::close(m_fd) == 0) && ok;
    m_fd = -1;
    m_failed = !ok;
    return ok;
}

void AtomicFile::keepTargetMode() {
    struct stat info {};
    if (m_fd >= 0 && ::stat(m_target.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        ::fchmod(m_fd, info.st_mode & 0777);
}

bool AtomicFile::commit() {
    keepTargetMode();
    if (!finish() || ::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        discard();
        return false;
    }
    m_temp.clear();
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
    for (int index = 0; index < attempts; ++index) {
        if (::link(m_temp.c_str(), candidate(index).c_str()) == 0) {
            ::unlink(m_temp.c_str());
            m_temp.clear();
            return index;
        }
        if (errno != EEXIST)
            break;
    }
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
