#pragma once
// Appends bytes to the end of a file all or nothing. Plain C++ (no Qt), header only, so that code without Qt
// can use it.
//
// The file's size is noted first; when any write (or the sync, when asked for) fails, the file is cut back to
// that size, so a full disk never leaves part of a record that the next record would run into. The caller
// keeps other appenders of the same file out meanwhile (they would be cut back too).

#include <cerrno>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// 0 when every byte is in the file (and synced when sync is set), else the errno of the failure.
inline int AppendWhole(int fd, std::string_view bytes, bool sync) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    int error = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (error == 0 && sync && ::fsync(fd) != 0)
        error = errno;
    if (error != 0) {
        while (::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
        }
    }
    return error;
}
