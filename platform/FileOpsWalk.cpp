#include "FileOpsWalk.h"

#include "OwnedFd.h"
#include "StagingName.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bytes copied between two looks at the cancel flag.
constexpr size_t kCopyPiece = 1 << 20;
// Free names tried for an entry put back after its own name was taken.
constexpr int kFreeNameTries = 1000;

constexpr std::string_view kHoldingPrefix = ".brimvault-held.";

// The private folder an entry is held in, under its own name, while its removal
// checks it: ".brimvault-held.<pid>-<n>". It is no staging name, so no sweep
// takes it for debris; the process id tells a removal at work from what a
// killed one left (see FileOps::settleHeld).
std::string HoldingName() {
    static std::atomic<unsigned> counter{0};
    return std::string(kHoldingPrefix) + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
}

// Whether the name is a holding folder's of a process that no longer runs.
bool HeldByEndedProcess(const std::string& name) {
    if (!name.starts_with(kHoldingPrefix))
        return false;
    const std::string rest = name.substr(kHoldingPrefix.size());
    const size_t dash = rest.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 9 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == std::string::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1)))
        return false;
    const pid_t owner = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
    return owner > 0 && StagingName::ProcessEnded(owner);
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

} // namespace

bool FileOps::Walk::count(int parent, const fs::path& name, const fs::path& shown) {
    struct stat info {};
    if (!statEntry(parent, name, shown, info))
        return false;
    ++progress.filesTotal;
    if (S_ISREG(info.st_mode))
        progress.bytesTotal += static_cast<std::uint64_t>(info.st_size);
    if (!S_ISDIR(info.st_mode))
        return true;
    OwnedFd folder(openChildFolder(parent, name));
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
    // One buffer for every file of the walk: a copy of many small files does not allocate it anew for each.
    buffer.resize(kCopyPiece);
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
    // Not synced here: the whole copy is synced once when it is complete (see FileOps::copyInto).
    return true;
}

bool FileOps::Walk::copyEntry(int from, const fs::path& name, int to, const fs::path& toName,
                              const fs::path& shownFrom, const fs::path& shownTo) {
    if (stopRequested(shownFrom))
        return false;
    entryStarted(shownFrom);
    struct stat info {};
    if (!statEntry(from, name, shownFrom, info))
        return false;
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
        OwnedFd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (source.get() < 0)
            return fail(errno, Step::Read, shownFrom);
        if (!allowed(Step::CreateFile, shownTo))
            return false;
        OwnedFd target(
            ::openat(to, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
    OwnedFd sourceFolder(openChildFolder(from, name));
    std::vector<std::string> names;
    if (sourceFolder.get() < 0 || !listNames(sourceFolder.get(), names))
        return fail(errno, Step::Read, shownFrom);
    if (!allowed(Step::MakeDir, shownTo))
        return false;
    if (::mkdirat(to, toName.c_str(), 0700) != 0)
        return fail(errno, Step::MakeDir, shownTo);
    OwnedFd targetFolder(openChildFolder(to, toName));
    if (targetFolder.get() < 0)
        return fail(errno, Step::MakeDir, shownTo);
    for (const std::string& child : names) {
        if (!copyEntry(sourceFolder.get(), child, targetFolder.get(), child, shownFrom / child,
                       shownTo / child))
            return false;
    }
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
    // One file under two names, or one folder reached twice, is no copy of itself.
    if (left.st_dev == right.st_dev && left.st_ino == right.st_ino)
        return fail(EINVAL, Step::Read, shown);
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
        OwnedFd leftFile(::openat(a, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        OwnedFd rightFile(::openat(b, otherName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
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
    OwnedFd leftFolder(openChildFolder(a, name));
    OwnedFd rightFolder(openChildFolder(b, otherName));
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
    if (!statEntry(parent, name, shown, info))
        return false;
    if (spare && spare(shown))
        return false;

    if (S_ISDIR(info.st_mode)) {
        // Emptying a folder needs write access to it; our own folder may lack it.
        if ((info.st_mode & S_IRWXU) != S_IRWXU && info.st_uid == ::geteuid())
            ::fchmodat(parent, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0);
        if (!allowed(Step::Read, shown))
            return false;
        OwnedFd folder(openChildFolder(parent, name));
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
    if (stopRequested(shown))
        return false;
    entryStarted(shown);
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
    if (!S_ISDIR(info.st_mode))
        return removeChecked(parent, name, shown, info, left);
    OwnedFd folder(openChildFolder(parent, name));
    std::vector<std::string> names;
    if (folder.get() < 0 || !listNames(folder.get(), names)) {
        left.push_back({shown, errno});
        return false;
    }
    // What a killed removal left held here is put back first, and then judged like any other entry
    // (a holding folder whose entries could not be put back is listed again, and stays).
    if (std::any_of(names.begin(), names.end(), HeldByEndedProcess)) {
        settleHeld(folder.get(), shown, [this](const fs::path& entry) { return twins.of(entry); });
        names.clear();
        if (!listNames(folder.get(), names)) {
            left.push_back({shown, errno});
            return false;
        }
    }
    bool empty = true;
    for (const std::string& child : names)
        empty = removeWhere(folder.get(), child, shown / child, left, removable) && empty;
    if (!empty)
        return false;
    // Only an empty folder can go, so a folder that another program renamed over this one keeps its entries.
    const int error = ops.fault(Step::Remove, shown);
    if (error == 0 && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) {
        entryDone();
        return true;
    }
    const int reason = error ? error : errno;
    // A folder that something new landed in after its listing keeps it.
    left.push_back({shown, reason == ENOTEMPTY || reason == EEXIST ? 0 : reason});
    return false;
}

bool FileOps::Walk::removeChecked(int parent, const fs::path& name, const fs::path& shown,
                                  const struct stat& checked, std::vector<LeftEntry>& left) {
    if (const int error = ops.fault(Step::Remove, shown)) {
        left.push_back({shown, error});
        return false;
    }
    // Held under its own name in a private folder, the entry can no longer be replaced by another
    // program's rename (what is compared with the check is what goes), and a kill leaves it to be put
    // back (see settleHeld).
    const std::string holding = HoldingName();
    if (::mkdirat(parent, holding.c_str(), 0700) != 0) {
        left.push_back({shown, errno});
        return false;
    }
    OwnedFd folder(openChildFolder(parent, holding));
    if (folder.get() < 0 ||
        ::renameat2(parent, name.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        ::unlinkat(parent, holding.c_str(), AT_REMOVEDIR);
        if (error == ENOENT)
            return true; // gone meanwhile
        left.push_back({shown, error});
        return false;
    }
    struct stat now {};
    int reason = ops.fault(Step::Remove, shown.parent_path() / holding / name);
    if (reason == 0 && ::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = errno;
    } else if (reason == 0 && identityOf(now) == identityOf(checked) &&
               isTwin(folder.get(), name, twins.of(shown), shown)) {
        if (::unlinkat(folder.get(), name.c_str(), 0) == 0) {
            ::unlinkat(parent, holding.c_str(), AT_REMOVEDIR);
            entryDone();
            return true;
        }
        reason = errno;
    }
    // Not the entry that was checked (another program put it there, or rewrote it), or it could not go:
    // back under its own name, or a free one when that was taken meanwhile.
    left.push_back({putBack(folder.get(), parent, holding, name, shown), reason});
    return false;
}

bool FileOps::Walk::isTwin(int folder, const fs::path& name, const fs::path& twin,
                           const fs::path& shown) const {
    // Another program may have rewritten the entry in place since it was checked, keeping its inode, its
    // size and its times: only its bytes tell.
    Walk probe{ops, {}, {}, false, true};
    return !twin.empty() && probe.sameEntry(folder, name, AT_FDCWD, twin, shown);
}

fs::path FileOps::Walk::putBack(int holding, int parent, const std::string& holdingName, const fs::path& name,
                                const fs::path& shown) {
    fs::path where = shown.parent_path() / holdingName / name;
    if (::renameat2(holding, name.c_str(), parent, name.c_str(), RENAME_NOREPLACE) == 0) {
        where = shown;
    } else {
        const std::string stem = name.stem().string();
        const std::string extension = name.extension().string();
        for (int number = 0; number < kFreeNameTries && errno == EEXIST; ++number) {
            const std::string free = stem + "(" + std::to_string(number) + ")" + extension;
            if (::renameat2(holding, name.c_str(), parent, free.c_str(), RENAME_NOREPLACE) == 0) {
                where = shown.parent_path() / free;
                break;
            }
        }
    }
    ::unlinkat(parent, holdingName.c_str(), AT_REMOVEDIR); // only when it is empty
    return where;
}

std::vector<FileOps::LeftEntry> FileOps::Walk::settleHeld(int folder, const fs::path& shown,
                                                          const TwinOf& twinOf) const {
    std::vector<LeftEntry> left;
    std::vector<std::string> names;
    if (!listNames(folder, names))
        return left;
    for (const std::string& holdingName : names) {
        if (!HeldByEndedProcess(holdingName))
            continue;
        OwnedFd holding(openChildFolder(folder, holdingName));
        std::vector<std::string> held;
        if (holding.get() < 0 || !listNames(holding.get(), held))
            continue;
        for (const std::string& name : held) {
            const fs::path entry = shown / name;
            if (::renameat2(holding.get(), name.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
                continue;
            // Its name was taken meanwhile: a twin of what stays goes, anything else takes a free name.
            if (errno == EEXIST && twinOf && isTwin(holding.get(), name, twinOf(entry), entry) &&
                ::unlinkat(holding.get(), name.c_str(), 0) == 0)
                continue;
            left.push_back({putBack(holding.get(), folder, holdingName, name, entry), 0});
        }
        ::unlinkat(folder, holdingName.c_str(), AT_REMOVEDIR); // only when it is empty
    }
    return left;
}
