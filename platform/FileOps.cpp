#include "FileOps.h"

#include "OpenFolder.h"
#include "PlatformPaths.h"

#include <QByteArray>
#include <QDateTime>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Attempts at a free name "name (N)" before giving up with EEXIST.
constexpr int kFreeNameAttempts = 1000;
// Bytes copied between two looks at the cancel flag.
constexpr size_t kCopyPiece = 1 << 20;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes the descriptor and answers whether the close succeeded.
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The path of an entry without a trailing separator, made absolute, so that its
// parent folder and its own name can be told apart.
fs::path entryPath(const fs::path& path) {
    std::error_code ignored;
    fs::path result = fs::absolute(path, ignored).lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path())
        result = result.parent_path();
    return result;
}

int openChildFolder(int parent, const fs::path& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open folder, sorted, without "." and "..".
bool listNames(int folder, std::vector<std::string>& names) {
    const int copy = ::dup(folder);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    errno = error;
    return error == 0;
}

// "name (N)" for folders, "stem (N).ext" for other entries; N = 1 keeps the name.
fs::path numberedName(const fs::path& path, int number, bool folder) {
    if (number <= 1)
        return path;
    const std::string suffix = " (" + std::to_string(number) + ")";
    const fs::path name = path.filename();
    if (folder || !name.has_extension() || !name.has_stem())
        return path.parent_path() / (name.string() + suffix);
    return path.parent_path() / (name.stem().string() + suffix + name.extension().string());
}

// True when `inner` is `outer` or lies below it, component by component.
bool isSameOrInside(const fs::path& inner, const fs::path& outer) {
    auto innerPart = inner.begin();
    for (auto outerPart = outer.begin(); outerPart != outer.end(); ++outerPart, ++innerPart) {
        if (outerPart->empty())
            continue; // a trailing separator
        if (innerPart == inner.end() || *innerPart != *outerPart)
            return false;
    }
    return true;
}

std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

} // namespace

std::string FileOps::Result::message() const {
    if (ok)
        return {};
    return path.string() + ": " + std::system_category().message(error);
}

// The walk of one operation: the progress so far and the first failure.
struct FileOps::Walk {
    const FileOps& ops;
    Progress progress;
    Result failure;
    bool failed = false;
    // Finishing work (removing a moved source, cleaning up a failed copy) reports
    // no progress and is not cancelled.
    bool finishing = false;
    // When set, a copy notes here what each source entry was when it was copied.
    CopiedEntries* copied = nullptr;

    bool fail(int error, Step step, const fs::path& path) {
        if (!failed) {
            failed = true;
            failure.ok = false;
            failure.cancelled = error == ECANCELED;
            failure.error = error;
            failure.step = step;
            failure.path = path;
        }
        return false;
    }
    // Runs the fault hook, then answers whether the step may go on; a fault fails the walk.
    bool allowed(Step step, const fs::path& path) {
        if (const int error = ops.fault(step, path)) {
            errno = error;
            return fail(error, step, path);
        }
        return true;
    }
    bool stopRequested(const fs::path& path) {
        if (finishing || !ops.cancelled())
            return false;
        fail(ECANCELED, Step::Read, path);
        return true;
    }
    void entryStarted(const fs::path& path) {
        progress.current = path;
        if (!finishing)
            ops.report(progress);
    }
    void entryDone() {
        ++progress.filesDone;
        if (!finishing)
            ops.report(progress);
    }
    void noteCopied(const fs::path& shown, const struct stat& info) {
        if (copied)
            (*copied)[shown] = identityOf(info);
    }

    // Counts the entries and the bytes below (and with) the entry `name` of `parent`.
    bool count(int parent, const fs::path& name, const fs::path& shown);
    // Copies the entry `name` of `from` as `toName` into `to`, links as links.
    bool copyEntry(int from, const fs::path& name, int to, const fs::path& toName, const fs::path& shownFrom,
                   const fs::path& shownTo);
    bool copyFileData(int source, int target, const fs::path& shownTo);
    // Compares the entry `name` of `a` with `otherName` of `b` (types, names, bytes, link texts).
    bool sameEntry(int a, const fs::path& name, int b, const fs::path& otherName, const fs::path& shown);
    // Removes the entry; answers whether it is gone (false when spared or on failure).
    bool removeEntry(int parent, const fs::path& name, const fs::path& shown,
                     const std::function<bool(const fs::path&)>& spare);
    // Whether an entry found (its shown path and its status) may go.
    using Removable = std::function<bool(const fs::path& shown, const struct stat& info)>;
    // Removes the entry as far as `removable` lets it; whatever else is found,
    // or cannot be removed, stays (with the folders above it) and is added to `left`.
    bool removeWhere(int parent, const fs::path& name, const fs::path& shown, std::vector<LeftEntry>& left,
                     const Removable& removable);

    static Identity identityOf(const struct stat& info) {
        Identity identity;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.type = info.st_mode & S_IFMT;
        // A folder's own size and time change with its entries; those are judged one by one.
        if (!S_ISDIR(info.st_mode)) {
            identity.size = info.st_size;
            identity.modifiedNs =
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        }
        return identity;
    }
};

bool FileOps::Walk::count(int parent, const fs::path& name, const fs::path& shown) {
    struct stat info {};
    if (!allowed(Step::Read, shown))
        return false;
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno, Step::Read, shown);
    ++progress.filesTotal;
    if (S_ISREG(info.st_mode))
        progress.bytesTotal += static_cast<std::uint64_t>(info.st_size);
    if (!S_ISDIR(info.st_mode))
        return true;
    Fd folder(openChildFolder(parent, name));
    std::vector<std::string> names;
    if (folder.get() < 0 || !listNames(folder.get(), names))
        return fail(errno, Step::Read, shown);
    for (const std::string& child : names) {
        if (!count(folder.get(), child, shown / child))
            return false;
    }
    return true;
}

bool FileOps::Walk::copyFileData(int source, int target, const fs::path& shownTo) {
    std::vector<char> buffer(kCopyPiece);
    for (;;) {
        if (stopRequested(shownTo))
            return false;
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(errno, Step::Read, progress.current);
        if (got == 0)
            break;
        const char* data = buffer.data();
        size_t left = static_cast<size_t>(got);
        while (left > 0) {
            if (!allowed(Step::Write, shownTo))
                return false;
            const ssize_t written = ::write(target, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return fail(written < 0 ? errno : EIO, Step::Write, shownTo);
            data += written;
            left -= static_cast<size_t>(written);
            progress.bytesDone += static_cast<std::uint64_t>(written);
        }
        ops.report(progress);
    }
    // A moved file's source is removed afterwards: its copy must be on disk first.
    if (!allowed(Step::Write, shownTo))
        return false;
    if (::fsync(target) != 0)
        return fail(errno, Step::Write, shownTo);
    return true;
}

bool FileOps::Walk::copyEntry(int from, const fs::path& name, int to, const fs::path& toName,
                              const fs::path& shownFrom, const fs::path& shownTo) {
    if (stopRequested(shownFrom))
        return false;
    entryStarted(shownFrom);
    struct stat info {};
    if (!allowed(Step::Read, shownFrom))
        return false;
    if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno, Step::Read, shownFrom);
    const timespec times[2] = {info.st_atim, info.st_mtim};

    if (S_ISLNK(info.st_mode)) {
        std::vector<char> text(static_cast<size_t>(std::max<off_t>(info.st_size, 255)) + 2);
        if (!allowed(Step::Read, shownFrom))
            return false;
        const ssize_t length = ::readlinkat(from, name.c_str(), text.data(), text.size());
        if (length < 0)
            return fail(errno, Step::Read, shownFrom);
        if (static_cast<size_t>(length) >= text.size())
            return fail(ENAMETOOLONG, Step::Read, shownFrom); // the link changed under us
        text[static_cast<size_t>(length)] = '\0';
        if (!allowed(Step::MakeLink, shownTo))
            return false;
        if (::symlinkat(text.data(), to, toName.c_str()) != 0)
            return fail(errno, Step::MakeLink, shownTo);
        ::utimensat(to, toName.c_str(), times, AT_SYMLINK_NOFOLLOW);
        noteCopied(shownFrom, info);
        entryDone();
        return true;
    }

    if (S_ISREG(info.st_mode)) {
        if (!allowed(Step::Read, shownFrom))
            return false;
        Fd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (source.get() < 0)
            return fail(errno, Step::Read, shownFrom);
        if (!allowed(Step::CreateFile, shownTo))
            return false;
        Fd target(::openat(to, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (target.get() < 0)
            return fail(errno, Step::CreateFile, shownTo);
        if (!copyFileData(source.get(), target.get(), shownTo))
            return false;
        ::fchmod(target.get(), info.st_mode & 07777);
        ::futimens(target.get(), times);
        if (!target.close())
            return fail(errno, Step::Write, shownTo);
        noteCopied(shownFrom, info);
        entryDone();
        return true;
    }

    if (!S_ISDIR(info.st_mode))
        return fail(ENOTSUP, Step::Read, shownFrom); // devices, pipes and sockets are not store entries

    if (!allowed(Step::Read, shownFrom))
        return false;
    Fd sourceFolder(openChildFolder(from, name));
    std::vector<std::string> names;
    if (sourceFolder.get() < 0 || !listNames(sourceFolder.get(), names))
        return fail(errno, Step::Read, shownFrom);
    if (!allowed(Step::MakeDir, shownTo))
        return false;
    if (::mkdirat(to, toName.c_str(), 0700) != 0)
        return fail(errno, Step::MakeDir, shownTo);
    Fd targetFolder(openChildFolder(to, toName));
    if (targetFolder.get() < 0)
        return fail(errno, Step::MakeDir, shownTo);
    for (const std::string& child : names) {
        if (!copyEntry(sourceFolder.get(), child, targetFolder.get(), child, shownFrom / child,
                       shownTo / child))
            return false;
    }
    // The folder's entries are on disk before a moved source can go.
    if (!allowed(Step::Write, shownTo))
        return false;
    if (::fsync(targetFolder.get()) != 0)
        return fail(errno, Step::Write, shownTo);
    ::fchmod(targetFolder.get(), info.st_mode & 07777);
    ::futimens(targetFolder.get(), times);
    noteCopied(shownFrom, info);
    entryDone();
    return true;
}

bool FileOps::Walk::sameEntry(int a, const fs::path& name, int b, const fs::path& otherName,
                              const fs::path& shown) {
    if (stopRequested(shown))
        return false;
    struct stat left {};
    struct stat right {};
    if (!allowed(Step::Read, shown))
        return false;
    if (::fstatat(a, name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(b, otherName.c_str(), &right, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno, Step::Read, shown);
    if ((left.st_mode & S_IFMT) != (right.st_mode & S_IFMT) ||
        (S_ISREG(left.st_mode) && left.st_size != right.st_size))
        return fail(EIO, Step::Read, shown);

    if (S_ISLNK(left.st_mode)) {
        char leftText[4096];
        char rightText[4096];
        const ssize_t leftLength = ::readlinkat(a, name.c_str(), leftText, sizeof leftText);
        const ssize_t rightLength = ::readlinkat(b, otherName.c_str(), rightText, sizeof rightText);
        if (leftLength < 0 || rightLength < 0)
            return fail(errno, Step::Read, shown);
        if (leftLength != rightLength || !std::equal(leftText, leftText + leftLength, rightText))
            return fail(EIO, Step::Read, shown);
        return true;
    }

    if (S_ISREG(left.st_mode)) {
        Fd leftFile(::openat(a, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        Fd rightFile(::openat(b, otherName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (leftFile.get() < 0 || rightFile.get() < 0)
            return fail(errno, Step::Read, shown);
        std::vector<char> leftBuffer(kCopyPiece);
        std::vector<char> rightBuffer(kCopyPiece);
        for (;;) {
            if (stopRequested(shown))
                return false;
            const ssize_t leftGot = ::read(leftFile.get(), leftBuffer.data(), leftBuffer.size());
            if (leftGot < 0)
                return fail(errno, Step::Read, shown);
            // Read the same amount from the copy, which may come in more than one piece.
            ssize_t rightGot = 0;
            while (rightGot < leftGot) {
                const ssize_t got = ::read(rightFile.get(), rightBuffer.data() + rightGot,
                                           static_cast<size_t>(leftGot - rightGot));
                if (got < 0)
                    return fail(errno, Step::Read, shown);
                if (got == 0)
                    break;
                rightGot += got;
            }
            if (rightGot != leftGot ||
                !std::equal(leftBuffer.begin(), leftBuffer.begin() + leftGot, rightBuffer.begin()))
                return fail(EIO, Step::Read, shown);
            if (leftGot == 0)
                return true;
        }
    }

    if (!S_ISDIR(left.st_mode))
        return fail(ENOTSUP, Step::Read, shown);
    Fd leftFolder(openChildFolder(a, name));
    Fd rightFolder(openChildFolder(b, otherName));
    std::vector<std::string> leftNames;
    std::vector<std::string> rightNames;
    if (leftFolder.get() < 0 || rightFolder.get() < 0 || !listNames(leftFolder.get(), leftNames) ||
        !listNames(rightFolder.get(), rightNames))
        return fail(errno, Step::Read, shown);
    if (leftNames != rightNames)
        return fail(EIO, Step::Read, shown);
    for (const std::string& child : leftNames) {
        if (!sameEntry(leftFolder.get(), child, rightFolder.get(), child, shown / child))
            return false;
    }
    return true;
}

bool FileOps::Walk::removeEntry(int parent, const fs::path& name, const fs::path& shown,
                                const std::function<bool(const fs::path&)>& spare) {
    if (stopRequested(shown))
        return false;
    entryStarted(shown);
    struct stat info {};
    if (!allowed(Step::Read, shown))
        return false;
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno, Step::Read, shown);
    if (spare && spare(shown))
        return false;

    if (S_ISDIR(info.st_mode)) {
        // Emptying a folder needs write access to it; our own folder may lack it.
        if ((info.st_mode & S_IRWXU) != S_IRWXU && info.st_uid == ::geteuid())
            ::fchmodat(parent, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0);
        if (!allowed(Step::Read, shown))
            return false;
        Fd folder(openChildFolder(parent, name));
        std::vector<std::string> names;
        if (folder.get() < 0 || !listNames(folder.get(), names))
            return fail(errno, Step::Read, shown);
        bool empty = true;
        for (const std::string& child : names) {
            if (!removeEntry(folder.get(), child, shown / child, spare))
                empty = false;
            if (failed && failure.cancelled)
                return false;
        }
        if (!empty)
            return false; // a spared or failed entry keeps this folder
        if (!allowed(Step::Remove, shown))
            return false;
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
            return fail(errno, Step::Remove, shown);
        entryDone();
        return true;
    }

    if (!allowed(Step::Remove, shown))
        return false;
    if (::unlinkat(parent, name.c_str(), 0) != 0)
        return fail(errno, Step::Remove, shown);
    progress.bytesDone += S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    entryDone();
    return true;
}

bool FileOps::Walk::removeWhere(int parent, const fs::path& name, const fs::path& shown,
                                std::vector<LeftEntry>& left, const Removable& removable) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        left.push_back({shown, errno});
        return false;
    }
    if (!removable(shown, info)) {
        left.push_back({shown, 0}); // new, changed, or not where it should be as well
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        Fd folder(openChildFolder(parent, name));
        std::vector<std::string> names;
        if (folder.get() < 0 || !listNames(folder.get(), names)) {
            left.push_back({shown, errno});
            return false;
        }
        bool empty = true;
        for (const std::string& child : names)
            empty = removeWhere(folder.get(), child, shown / child, left, removable) && empty;
        if (!empty)
            return false;
    }
    const int error = ops.fault(Step::Remove, shown);
    if (error == 0 && ::unlinkat(parent, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) == 0) {
        entryDone();
        return true;
    }
    const int reason = error ? error : errno;
    // A folder that something new landed in after its listing keeps it.
    left.push_back({shown, reason == ENOTEMPTY || reason == EEXIST ? 0 : reason});
    return false;
}

int FileOps::fault(Step step, const fs::path& path) const {
    return m_fault ? m_fault(step, path) : 0;
}

bool FileOps::cancelled() const {
    return m_cancel && m_cancel->load();
}

void FileOps::report(const Progress& progress) const {
    if (m_progress)
        m_progress(progress);
}

// Checks that the source exists and that the destination is neither the source
// nor inside it. Both parents are resolved, the entries' own names are not: a
// link is the entry itself, never the folder it points to.
FileOps::Result FileOps::checkedDestination(const fs::path& from, const fs::path& to,
                                            bool mayDuplicate) const {
    Result result;
    struct stat info {};
    std::error_code error;
    if (from.filename().empty() || from.filename() == "." || from.filename() == "..") {
        result.error = EINVAL;
        result.path = from;
        return result;
    }
    if (const int injected = fault(Step::Read, from)) {
        result.error = injected;
        result.path = from;
        return result;
    }
    if (::lstat(from.c_str(), &info) != 0) {
        result.error = errno;
        result.path = from;
        return result;
    }
    const fs::path source = fs::canonical(from.parent_path(), error) / from.filename();
    if (error) {
        result.error = error.value();
        result.path = from;
        return result;
    }
    const fs::path target = fs::canonical(to.parent_path(), error) / to.filename();
    if (error || to.filename().empty()) {
        result.error = error ? error.value() : EINVAL;
        result.path = to;
        return result;
    }
    // A duplicate is built beside the source under a picked name, never inside it.
    const bool duplicate = mayDuplicate && target == source;
    if (!duplicate && (target == source || (S_ISDIR(info.st_mode) && isSameOrInside(target, source)))) {
        result.error = EINVAL;
        result.path = to;
        return result;
    }
    result.ok = true;
    return result;
}

// Renames `from` to `to`, or with PickFreeName to the first free "to (N)".
FileOps::Result FileOps::placeFirstFree(const fs::path& from, const fs::path& to, Collision collision) {
    Result result;
    struct stat info {};
    const bool folder = ::lstat(from.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    const int attempts = collision == Collision::PickFreeName ? kFreeNameAttempts : 1;
    for (int number = 1; number <= attempts; ++number) {
        const fs::path candidate = numberedName(to, number, folder);
        int error = fault(Step::Rename, candidate);
        if (!error && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) != 0)
            error = errno;
        if (!error) {
            result.ok = true;
            result.target = candidate;
            return result;
        }
        result.error = error;
        result.step = Step::Rename;
        result.path = candidate;
        if (error != EEXIST)
            break;
    }
    return result;
}

FileOps::Result FileOps::copyInto(const fs::path& from, const fs::path& to, Collision collision,
                                  Progress& progress, CopiedEntries* copied) {
    Walk walk{*this, progress, {}, false};
    walk.copied = copied;
    Fd sourceParent(OpenFolder(from.parent_path()));
    if (sourceParent.get() < 0) {
        walk.fail(errno, Step::Read, from.parent_path());
        return walk.failure;
    }
    Fd targetParent(OpenFolder(to.parent_path()));
    if (targetParent.get() < 0) {
        walk.fail(errno, Step::Read, to.parent_path());
        return walk.failure;
    }
    if (!walk.count(sourceParent.get(), from.filename(), from))
        return walk.failure;
    report(walk.progress);

    // Built under a hidden name; it takes its real name only when complete.
    fs::path partName;
    for (int attempt = 0; attempt < 16; ++attempt) {
        partName = "." + from.filename().string().substr(0, 64) + "." + uniqueSuffix() + ".part";
        struct stat info {};
        if (::fstatat(targetParent.get(), partName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            break;
    }
    const fs::path part = to.parent_path() / partName;
    // Failures name the destination, never the hidden name it is built under.
    bool ok = walk.copyEntry(sourceParent.get(), from.filename(), targetParent.get(), partName, from, to);
    progress = walk.progress;
    Result result = walk.failure;
    if (ok) {
        result = placeFirstFree(part, to, collision);
        ok = result.ok;
    }
    if (!ok) {
        // The partial copy goes; a failure to remove it does not hide the first failure.
        Walk cleanup{*this, {}, {}, false, true};
        cleanup.removeEntry(targetParent.get(), partName, part, {});
    }
    return result;
}

FileOps::Result FileOps::transfer(const fs::path& fromPath, const fs::path& toPath, bool move,
                                  Collision collision) {
    const fs::path from = entryPath(fromPath);
    const fs::path to = entryPath(toPath);
    Result checked = checkedDestination(from, to, !move && collision == Collision::PickFreeName);
    if (!checked.ok)
        return checked;

    Progress progress;
    progress.current = from;
    if (move) {
        if (cancelled()) {
            Walk walk{*this, progress, {}, false};
            walk.fail(ECANCELED, Step::Rename, from);
            return walk.failure;
        }
        progress.filesTotal = 1;
        report(progress);
        Result renamed = placeFirstFree(from, to, collision);
        if (renamed.ok || renamed.error != EXDEV) {
            if (renamed.ok) {
                progress.filesDone = 1;
                report(progress);
            }
            return renamed;
        }
        progress = {};
    }

    CopiedEntries copiedEntries;
    Result copied = copyInto(from, to, collision, progress, move ? &copiedEntries : nullptr);
    if (!copied.ok || !move)
        return copied;

    // Across file systems: the copy must match the source before the source goes.
    Walk verify{*this, progress, {}, false};
    Fd sourceParent(OpenFolder(from.parent_path()));
    Fd targetParent(OpenFolder(copied.target.parent_path()));
    if (sourceParent.get() < 0 || targetParent.get() < 0 ||
        !verify.sameEntry(sourceParent.get(), from.filename(), targetParent.get(), copied.target.filename(),
                          from)) {
        if (!verify.failed)
            verify.fail(errno, Step::Read, from);
        Walk cleanup{*this, {}, {}, false, true};
        if (targetParent.get() >= 0)
            cleanup.removeEntry(targetParent.get(), copied.target.filename(), copied.target, {});
        return verify.failure;
    }

    // The copy's place in its folder is on disk too before the source goes.
    if (const int error = fault(Step::Write, copied.target); error != 0 || ::fsync(targetParent.get()) != 0) {
        verify.fail(error ? error : errno, Step::Write, copied.target);
        Walk cleanup{*this, {}, {}, false, true};
        cleanup.removeEntry(targetParent.get(), copied.target.filename(), copied.target, {});
        return verify.failure;
    }

    if (m_beforeSourceRemoval) {
        if (const int error = m_beforeSourceRemoval(); error != 0) {
            verify.fail(error, Step::Write, copied.target);
            Walk cleanup{*this, {}, {}, false, true};
            cleanup.removeEntry(targetParent.get(), copied.target.filename(), copied.target, {});
            return verify.failure;
        }
    }

    // From here the data is safe in its new place. Only what was copied and has
    // not changed since goes; anything else stays at the source and is reported.
    Walk removal{*this, progress, {}, false, true};
    removal.removeWhere(sourceParent.get(), from.filename(), from, copied.leftAtSource,
                        [&copiedEntries](const fs::path& shown, const struct stat& info) {
                            const auto noted = copiedEntries.find(shown);
                            return noted != copiedEntries.end() && noted->second == Walk::identityOf(info);
                        });
    return copied;
}

FileOps::Result FileOps::removeTwins(const fs::path& fromPath, const fs::path& toPath) {
    const fs::path from = entryPath(fromPath);
    const fs::path to = entryPath(toPath);
    Walk walk{*this, {}, {}, false, true};
    Fd sourceParent(OpenFolder(from.parent_path()));
    Fd targetParent(OpenFolder(to.parent_path()));
    if (sourceParent.get() < 0 || targetParent.get() < 0) {
        walk.fail(errno, Step::Read, sourceParent.get() < 0 ? from.parent_path() : to.parent_path());
        return walk.failure;
    }
    // The twins must be on disk before the source goes.
    if (const int error = fault(Step::Write, to); error != 0 || ::syncfs(targetParent.get()) != 0) {
        walk.fail(error ? error : errno, Step::Write, to);
        return walk.failure;
    }
    Result result;
    result.ok = true;
    result.target = to;
    walk.removeWhere(sourceParent.get(), from.filename(), from, result.leftAtSource,
                     [this, &from, &to](const fs::path& shown, const struct stat& info) {
                         const fs::path twin = shown == from ? to : to / shown.lexically_relative(from);
                         struct stat twinInfo {};
                         if (S_ISDIR(info.st_mode))
                             return ::lstat(twin.c_str(), &twinInfo) == 0 && S_ISDIR(twinInfo.st_mode);
                         Walk probe{*this, {}, {}, false, true};
                         return probe.sameEntry(AT_FDCWD, shown, AT_FDCWD, twin, shown);
                     });
    return result;
}

FileOps::Result FileOps::rename(const fs::path& from, const std::string& newName, Collision collision) {
    if (newName.empty() || newName == "." || newName == ".." || newName.find('/') != std::string::npos ||
        newName.find('\0') != std::string::npos) {
        Result result;
        result.error = EINVAL;
        result.step = Step::Rename;
        result.path = newName;
        return result;
    }
    const fs::path source = entryPath(from);
    return transfer(source, source.parent_path() / newName, true, collision);
}

FileOps::Result FileOps::move(const fs::path& from, const fs::path& to, Collision collision) {
    return transfer(from, to, true, collision);
}

FileOps::Result FileOps::copy(const fs::path& from, const fs::path& to, Collision collision) {
    return transfer(from, to, false, collision);
}

FileOps::Result FileOps::remove(const fs::path& pathIn, const std::function<bool(const fs::path&)>& spare) {
    const fs::path path = entryPath(pathIn);
    Walk walk{*this, {}, {}, false};
    if (path.filename().empty() || path.filename() == "." || path.filename() == "..") {
        walk.fail(EINVAL, Step::Remove, path);
        return walk.failure;
    }
    Fd parent(OpenFolder(path.parent_path()));
    if (parent.get() < 0) {
        walk.fail(errno, Step::Read, path.parent_path());
        return walk.failure;
    }
    if (!walk.count(parent.get(), path.filename(), path))
        return walk.failure;
    report(walk.progress);
    walk.removeEntry(parent.get(), path.filename(), path, spare);
    if (walk.failed)
        return walk.failure;
    Result result;
    result.ok = true;
    result.target = path;
    return result;
}

FileOps::Result FileOps::trash(const fs::path& pathIn) {
    const fs::path path = entryPath(pathIn);
    Walk walk{*this, {}, {}, false};
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        walk.fail(errno, Step::Read, path);
        return walk.failure;
    }
    const fs::path trash =
        PlatformPaths::ToFs(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) / "Trash";
    std::error_code error;
    if (trash.is_relative() || (fs::create_directories(trash / "files", error), error) ||
        (fs::create_directories(trash / "info", error), error)) {
        walk.fail(error ? error.value() : ENOENT, Step::MakeDir, trash);
        return walk.failure;
    }
    const QByteArray record =
        "[Trash Info]\nPath=" + QUrl::toPercentEncoding(PlatformPaths::FromFs(path), "/") +
        "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
    // The record is made first and exclusively: it reserves the name in "files" too.
    for (int number = 1; number <= kFreeNameAttempts; ++number) {
        const std::string name =
            path.filename().string() + (number > 1 ? "." + std::to_string(number) : std::string());
        const fs::path infoFile = trash / "info" / (name + ".trashinfo");
        if (const int injected = fault(Step::CreateFile, infoFile)) {
            walk.fail(injected, Step::CreateFile, infoFile);
            return walk.failure;
        }
        Fd recordFile(::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (recordFile.get() < 0) {
            if (errno == EEXIST)
                continue;
            walk.fail(errno, Step::CreateFile, infoFile);
            return walk.failure;
        }
        const bool written =
            ::write(recordFile.get(), record.constData(), static_cast<size_t>(record.size())) ==
            static_cast<ssize_t>(record.size());
        const bool closed = recordFile.close();
        if (!written || !closed) {
            const int reason = errno ? errno : EIO;
            ::unlink(infoFile.c_str());
            walk.fail(reason, Step::Write, infoFile);
            return walk.failure;
        }
        Result moved = move(path, trash / "files" / name);
        if (moved.ok)
            return moved;
        ::unlink(infoFile.c_str());
        if (moved.error != EEXIST)
            return moved;
    }
    walk.fail(EEXIST, Step::Rename, trash / "files" / path.filename());
    return walk.failure;
}

std::optional<fs::path> FileOps::FreePlace(const fs::path& wanted, bool folder,
                                           const std::string& companionSuffix) {
    const auto taken = [](const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    };
    for (int number = 1; number <= kFreeNameAttempts; ++number) {
        const fs::path candidate = numberedName(wanted, number, folder);
        if (!taken(candidate) && (companionSuffix.empty() || !taken(candidate.native() + companionSuffix)))
            return candidate;
    }
    return std::nullopt;
}

bool FileOps::IsStagingName(const std::string& name, pid_t* pid) {
    static const std::string suffix = ".part";
    if (name.size() < 2 + suffix.size() || name.front() != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // ".<name>.<pid>-<counter>.part": digits, a dash, digits before the suffix.
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const size_t dot = stem.rfind('.');
    const size_t dash = stem.rfind('-');
    if (dot == 0 || dot == std::string::npos || dash == std::string::npos || dash < dot + 2 ||
        dash + 1 == stem.size())
        return false;
    const auto digits = [&](size_t from, size_t to) {
        return std::all_of(stem.begin() + static_cast<long>(from), stem.begin() + static_cast<long>(to),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(dot + 1, dash) || !digits(dash + 1, stem.size()) || dash - dot > 10)
        return false;
    if (pid)
        *pid = static_cast<pid_t>(std::stol(stem.substr(dot + 1, dash - dot - 1)));
    return true;
}

bool FileOps::RemoveStagingLeftover(const fs::path& folder, const std::string& name) {
    pid_t owner = 0;
    if (!IsStagingName(name, &owner) || (owner > 0 && (::kill(owner, 0) == 0 || errno != ESRCH)))
        return false;
    FileOps ops;
    return ops.remove(folder / name).ok;
}
