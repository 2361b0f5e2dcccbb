#pragma once
// Appends bytes to the end of a file all or nothing. Plain C++ (no Qt), header only, so that code without Qt
// can use it.
//
// The append holds an exclusive flock on the file from noting its size to the end of a roll-back, so two
// appenders (two processes, or the dialog and the component) never interleave: one appender's roll-back can
// never cut away a record that the other has already reported written. When any write (or the sync, when
// asked for) fails, the file is cut back to the size noted first, so a full disk never leaves part of a
// record that the next record would run into; a file that is already shorter than that (shortened by a writer
// that does not lock) is left alone, as cutting "back" would extend it with NUL bytes.

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace append_whole_detail {

// A file system without flock keeps today's unlocked append rather than refusing every record.
inline bool LockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Cuts the file back to size, never making it longer than it is now.
inline void RollBack(int fd, off_t size) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_size <= size)
        return;
    while (::ftruncate(fd, size) != 0 && errno == EINTR) {
    }
}

// Writes every byte; 0, or the errno of the failure.
inline int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Whether a file of the size ends inside a line (its last byte is not a line feed): 0 and the answer, or the
// errno of the failed read.
inline int EndsInsideLine(int fd, off_t size, bool& inside) {
    inside = false;
    if (size == 0)
        return 0;
    char last = '\n';
    ssize_t n = 0;
    while ((n = ::pread(fd, &last, 1, size - 1)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return errno;
    inside = n == 1 && last != '\n';
    return 0;
}

inline int Append(int fd, std::string_view bytes, bool sync, bool freshLine) {
    const bool locked = LockExclusive(fd);
    struct stat info {};
    int error = ::fstat(fd, &info) == 0 ? 0 : errno;
    const bool noted = error == 0;
    bool inside = false;
    if (error == 0 && freshLine)
        error = EndsInsideLine(fd, info.st_size, inside);
    if (error == 0 && inside)
        error = WriteAll(fd, "\n");
    if (error == 0)
        error = WriteAll(fd, bytes);
    if (error == 0 && sync && ::fsync(fd) != 0)
        error = errno;
    if (error != 0 && noted)
        RollBack(fd, info.st_size);
    if (locked)
        ::flock(fd, LOCK_UN);
    return error;
}

inline int Open(const char* path, bool& created, mode_t mode, int access) {
    const int flags = access | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    created = false;
    for (;;) {
        const int fd = ::open(path, flags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int made = ::open(path, flags | O_CREAT | O_EXCL, mode);
        if (made >= 0 || errno != EEXIST) {
            created = made >= 0;
            return made;
        }
    }
}
} // namespace append_whole_detail

// 0 when every byte is in the file (and synced when sync is set), else the errno of the failure.
inline int AppendWhole(int fd, std::string_view bytes, bool sync) {
    return append_whole_detail::Append(fd, bytes, sync, false);
}

// As AppendWhole, but the bytes start a line of their own: when the file does not end with a line feed (a
// line cut short by a crash in the middle of an earlier append), a line feed goes first, so that the new
// line is never glued to the cut one. The file's end is read under the same lock as the append, so the fd
// must be open for reading too (OpenForLineAppend).
inline int AppendOnFreshLine(int fd, std::string_view bytes, bool sync) {
    return append_whole_detail::Append(fd, bytes, sync, true);
}

// Opens a file for appending (write-only, close-on-exec, never through a symbolic link), creating it when
// missing; created tells whether this call made it, as a new file's folder must then be synced for its name
// to last. -1 with errno set on failure.
inline int OpenForAppend(const char* path, bool& created, mode_t mode = 0644) {
    return append_whole_detail::Open(path, created, mode, O_WRONLY);
}

// As OpenForAppend, but open for reading too, as AppendOnFreshLine needs.
inline int OpenForLineAppend(const char* path, bool& created, mode_t mode = 0644) {
    return append_whole_detail::Open(path, created, mode, O_RDWR);
}
