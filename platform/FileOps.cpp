/*
 * Implements the public FileOps operations on top of the Walk helpers. Each entry point normalizes
 * its paths with EntryPath, checks them, opens the parent folders as descriptors and hands the
 * tree work to a Walk that counts, copies, compares or removes entries and keeps the first
 * failure. transfer serves rename, move and copy: it tries one no-replace rename and falls back to
 * copyInto only on EXDEV, or goes there directly for a plain copy. copyInto builds the copy under
 * a staging name, syncs the file system, renames the copy into place and syncs the folder. A move
 * across file systems then compares the copy with the source and removes only the source entries
 * whose identity still matches what was copied.
 */
#include "FileOps.h"

#include "FileOpsWalk.h"
#include "OpenFolder.h"
#include "OwnedFd.h"
#include "StagingName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// True when `inner` is `outer` or lies below it, component by component.
bool isSameOrInside(const fs::path& inner, const fs::path& outer) {
    // Walks both paths in step, whole components at a time: /a/b/c against /a/b gives true, while
    // /a/bc against /a/b fails because bc differs from b, even though one string begins with the
    // other.
    auto innerPart = inner.begin();
    for (auto outerPart = outer.begin(); outerPart != outer.end(); ++outerPart, ++innerPart) {
        if (outerPart->empty())
            continue; // a trailing separator
        if (innerPart == inner.end() || *innerPart != *outerPart)
            return false;
    }
    return true;
}

} // namespace

bool FileOps::OneInsideTheOther(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // weakly_canonical resolves links along the existing part of the path, the entry's own name
    // included, unlike checkedDestination, which resolves only the parents.
    const fs::path realA = fs::weakly_canonical(EntryPath(a), error);
    // A path that cannot be resolved counts as overlapping, so removeTwins refuses it with EINVAL
    // instead of going ahead.
    if (error)
        return true;
    const fs::path realB = fs::weakly_canonical(EntryPath(b), error);
    return error || isSameOrInside(realA, realB) || isSameOrInside(realB, realA);
}

std::string FileOps::Result::message() const {
    if (ok)
        return {};
    return path.string() + ": " + std::system_category().message(error);
}

bool FileOps::EntryExists(const fs::path& path) {
    struct stat info {};
    // lstat, not stat, so a dangling link still counts as an existing entry.
    return ::lstat(path.c_str(), &info) == 0;
}

fs::path FileOps::EntryPath(const fs::path& path) {
    std::error_code ignored;
    // For "/a/b/", lexically_normal keeps the trailing separator and leaves an empty filename; the
    // next step cuts it to "/a/b", while the root "/" stays as it is because it equals its root
    // path.
    fs::path result = fs::absolute(path, ignored).lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path())
        result = result.parent_path();
    return result;
}

int FileOps::fault(Step step, const fs::path& path) const {
    // Zero means no injected failure, so without a hook every step goes on to the system call.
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
FileOps::Result FileOps::checkedDestination(const fs::path& from, const fs::path& to) const {
    Result result;
    struct stat info {};
    std::error_code error;
    // A source with no name of its own, such as the root, cannot be moved or copied as an entry.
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
    // canonical fails when the destination's parent does not exist; the destination's own name
    // need not exist, but it must not be empty.
    const fs::path target = fs::canonical(to.parent_path(), error) / to.filename();
    if (error || to.filename().empty()) {
        result.error = error ? error.value() : EINVAL;
        result.path = to;
        return result;
    }
    // With a source folder /x/dir, the destination /x/dir/sub/copy lies inside it and is refused
    // with EINVAL. A file or link is refused only when the destination is that same path, since
    // nothing can lie inside it.
    if (target == source || (S_ISDIR(info.st_mode) && isSameOrInside(target, source))) {
        result.error = EINVAL;
        result.path = to;
        return result;
    }
    result.ok = true;
    return result;
}

// Renames `from` to `to`, never over an existing entry.
FileOps::Result FileOps::place(const fs::path& from, const fs::path& to) {
    Result result;
    // RENAME_NOREPLACE makes the kernel fail with EEXIST when the destination exists, with no gap
    // between a check and the rename; an injected fault takes the place of the call.
    int error = fault(Step::Rename, to);
    if (!error && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        error = errno;
    if (!error) {
        result.ok = true;
        result.target = to;
        return result;
    }
    result.error = error;
    result.step = Step::Rename;
    result.path = to;
    return result;
}

FileOps::Result FileOps::copyInto(const fs::path& from, const fs::path& to, Progress& progress,
                                  CopiedEntries* copied) {
    Walk walk{*this, progress, {}, false};
    walk.copied = copied;
    OwnedFd sourceParent(OpenFolder(from.parent_path()));
    if (sourceParent.get() < 0) {
        walk.fail(errno, Step::Read, from.parent_path());
        return walk.failure;
    }
    OwnedFd targetParent(OpenFolder(to.parent_path()));
    if (targetParent.get() < 0) {
        walk.fail(errno, Step::Read, to.parent_path());
        return walk.failure;
    }
    // Counting first gives the progress its totals before any byte is copied, and stops on an
    // unreadable entry before anything is created.
    if (!walk.count(sourceParent.get(), from.filename(), from))
        return walk.failure;
    report(walk.progress);

    // Built under a hidden name; it takes its real name only when complete.
    fs::path partName;
    // Only ENOENT counts as a free name. If all 16 names are taken, the last one is used anyway,
    // and the exclusive creation in copyEntry then fails on it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        partName = StagingName::Make(from.filename().string());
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
    // The copy is on disk before it takes its name, so that the name never
    // leads to a copy a crash could still take away; the name is on disk before
    // the copy counts as done. A copy removes nothing, so one sync at its end
    // is enough.
    fs::path leftover = partName;
    if (ok)
        ok = syncOpenFolder(targetParent.get(), to, true, result);
    if (ok) {
        result = place(part, to);
        ok = result.ok;
        if (ok) {
            // From here a failure removes the copy under its final name, since the staging name no
            // longer exists.
            leftover = to.filename();
            ok = syncOpenFolder(targetParent.get(), to, false, result);
        }
    }
    if (!ok) {
        // The copy goes; a failure to remove it does not hide the first failure.
        Walk cleanup{*this, {}, {}, false, true};
        cleanup.removeEntry(targetParent.get(), leftover, to.parent_path() / leftover, {});
    }
    return result;
}

bool FileOps::syncOpenFolder(int folder, const fs::path& shown, bool wholeFileSystem, Result& result) const {
    int error = fault(Step::Sync, shown);
    if (!error && (wholeFileSystem ? ::syncfs(folder) : ::fsync(folder)) != 0)
        error = errno;
    if (!error)
        return true;
    // The result is reset, so no field from an earlier step, such as a success target, survives
    // into the failure.
    result = Result();
    result.error = error;
    result.step = Step::Sync;
    result.path = shown;
    return false;
}

FileOps::Result FileOps::transfer(const fs::path& fromPath, const fs::path& toPath, bool move) {
    // Normalized so that parent_path and filename below split the entry correctly, even when it
    // was given with a trailing separator.
    const fs::path from = EntryPath(fromPath);
    const fs::path to = EntryPath(toPath);
    Result checked = checkedDestination(from, to);
    if (!checked.ok)
        return checked;

    Progress progress;
    progress.current = from;
    if (move) {
        // The cancel flag is checked once before the rename, because a single rename cannot be
        // stopped halfway.
        if (cancelled()) {
            Walk walk{*this, progress, {}, false};
            walk.fail(ECANCELED, Step::Rename, from);
            return walk.failure;
        }
        progress.filesTotal = 1;
        report(progress);
        Result renamed = place(from, to);
        // Only EXDEV falls through to copying. EEXIST or any other rename failure is returned as
        // it is, with nothing copied.
        if (renamed.ok || renamed.error != EXDEV) {
            if (renamed.ok) {
                progress.filesDone = 1;
                report(progress);
            }
            return renamed;
        }
        // Reset because copyInto counts the totals afresh; keeping filesTotal at 1 would add one
        // entry too many.
        progress = {};
    }

    CopiedEntries copiedEntries;
    // copiedEntries is filled only for a move: the identity of each source entry at the moment it
    // was copied.
    Result copied = copyInto(from, to, progress, move ? &copiedEntries : nullptr);
    if (!copied.ok || !move)
        return copied;

    // Across file systems: the copy is on disk under its name (see copyInto) and
    // must match the source before the source goes.
    Walk verify{*this, progress, {}, false};
    OwnedFd sourceParent(OpenFolder(from.parent_path()));
    OwnedFd targetParent(OpenFolder(copied.target.parent_path()));
    if (sourceParent.get() < 0 || targetParent.get() < 0 ||
        !verify.sameEntry(sourceParent.get(), from.filename(), targetParent.get(), copied.target.filename(),
                          from)) {
        // When a parent folder could not be opened, the Walk holds no failure yet, so errno from
        // the open is the reason.
        if (!verify.failed)
            verify.fail(errno, Step::Read, from);
        Walk cleanup{*this, {}, {}, false, true};
        // On every verification failure the copy goes and the source stays untouched.
        if (targetParent.get() >= 0)
            cleanup.removeEntry(targetParent.get(), copied.target.filename(), copied.target, {});
        return verify.failure;
    }

    if (m_beforeSourceRemoval) {
        // A non-zero errno from the hook removes the verified copy and leaves the source whole, so
        // no entry ends up removed from the source without a copy in place.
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
    removal.twins = {from, copied.target};
    // An entry goes only when its path was recorded at copy time and its device, inode, type, size
    // and nanosecond mtime still match. A file appended to after it was copied has a new size, so
    // it stays and is listed with error 0.
    removal.removeWhere(sourceParent.get(), from.filename(), from, copied.leftAtSource,
                        [&copiedEntries](const fs::path& shown, const struct stat& info) {
                            const auto noted = copiedEntries.find(shown);
                            return noted != copiedEntries.end() && noted->second == Walk::identityOf(info);
                        });
    // Entries that stayed at the source do not fail the move; they are returned in leftAtSource
    // beside a successful result.
    return copied;
}

FileOps::Result FileOps::removeTwins(const fs::path& fromPath, const fs::path& toPath,
                                     const std::function<bool(const fs::path&)>& spare) {
    const fs::path from = EntryPath(fromPath);
    const fs::path to = EntryPath(toPath);
    Walk walk{*this, {}, {}, false};
    // Entries of one folder are no twins of each other, whatever names lead to it.
    if (OneInsideTheOther(from, to)) {
        walk.fail(EINVAL, Step::Read, to);
        return walk.failure;
    }
    OwnedFd sourceParent(OpenFolder(from.parent_path()));
    OwnedFd targetParent(OpenFolder(to.parent_path()));
    if (sourceParent.get() < 0 || targetParent.get() < 0) {
        // Names whichever parent folder could not be opened, the source's first.
        walk.fail(errno, Step::Read, sourceParent.get() < 0 ? from.parent_path() : to.parent_path());
        return walk.failure;
    }
    if (!walk.count(sourceParent.get(), from.filename(), from))
        return walk.failure;
    report(walk.progress);
    // The twins must be on disk before the source goes.
    if (const int error = fault(Step::Write, to); error != 0 || ::syncfs(targetParent.get()) != 0) {
        walk.fail(error ? error : errno, Step::Write, to);
        return walk.failure;
    }
    Result result;
    result.ok = true;
    result.target = to;
    walk.twins = {from, to};
    walk.removeWhere(sourceParent.get(), from.filename(), from, result.leftAtSource,
                     [this, &walk, &spare](const fs::path& shown, const struct stat& info) {
                         if (spare && spare(shown))
                             return false;
                         const fs::path twin = walk.twins.of(shown);
                         struct stat twinInfo {};
                         if (S_ISDIR(info.st_mode))
                             return ::lstat(twin.c_str(), &twinInfo) == 0 && S_ISDIR(twinInfo.st_mode);
                         Walk probe{*this, {}, {}, false, true};
                         return probe.sameEntry(AT_FDCWD, shown, AT_FDCWD, twin, shown);
                     });
    // Entries that merely stayed do not fail the call; only a failure recorded on the walk itself
    // does.
    if (walk.failed)
        return walk.failure;
    // removeWhere lists spared entries as left with error 0; they are taken out here, so the list
    // holds only entries that differ or could not go.
    if (spare)
        std::erase_if(result.leftAtSource, [&spare](const LeftEntry& entry) { return spare(entry.path); });
    return result;
}

std::vector<FileOps::LeftEntry> FileOps::settleHeld(const fs::path& folderPath, const TwinOf& twinOf) {
    const fs::path folder = EntryPath(folderPath);
    OwnedFd opened(OpenFolder(folder));
    // A folder that cannot be opened gives an empty list, the same as a folder with nothing to
    // settle.
    if (opened.get() < 0)
        return {};
    Walk walk{*this, {}, {}, false, true};
    return walk.settleHeld(opened.get(), folder, twinOf);
}

FileOps::Result FileOps::syncFolder(const fs::path& folderPath) {
    const fs::path folder = EntryPath(folderPath);
    Result result;
    OwnedFd opened(OpenFolder(folder));
    if (opened.get() < 0) {
        result.error = errno;
        result.path = folder;
        return result;
    }
    if (!syncOpenFolder(opened.get(), folder, false, result))
        return result;
    result.ok = true;
    result.target = folder;
    return result;
}

bool FileOps::alike(const fs::path& a, const fs::path& b) {
    Walk probe{*this, {}, {}, false, true};
    const fs::path first = EntryPath(a);
    // sameEntry stops at the first difference. Its recorded failure is dropped here, leaving only
    // yes or no, and one inode reached under two names counts as not alike.
    return probe.sameEntry(AT_FDCWD, first, AT_FDCWD, EntryPath(b), first);
}

FileOps::Result FileOps::rename(const fs::path& from, const std::string& newName) {
    // The new name must be one path component; the failure names the rejected name itself, not the
    // entry.
    if (newName.empty() || newName == "." || newName == ".." || newName.find('/') != std::string::npos ||
        newName.find('\0') != std::string::npos) {
        Result result;
        result.error = EINVAL;
        result.step = Step::Rename;
        result.path = newName;
        return result;
    }
    const fs::path source = EntryPath(from);
    // A rename is a move within the entry's own folder, so it keeps the same no-replace and link
    // rules.
    return transfer(source, source.parent_path() / newName, true);
}

FileOps::Result FileOps::move(const fs::path& from, const fs::path& to) {
    return transfer(from, to, true);
}

FileOps::Result FileOps::copy(const fs::path& from, const fs::path& to) {
    return transfer(from, to, false);
}

FileOps::Result FileOps::remove(const fs::path& pathIn, const std::function<bool(const fs::path&)>& spare) {
    const fs::path path = EntryPath(pathIn);
    Walk walk{*this, {}, {}, false};
    if (path.filename().empty() || path.filename() == "." || path.filename() == "..") {
        walk.fail(EINVAL, Step::Remove, path);
        return walk.failure;
    }
    OwnedFd parent(OpenFolder(path.parent_path()));
    if (parent.get() < 0) {
        walk.fail(errno, Step::Read, path.parent_path());
        return walk.failure;
    }
    // Counting first fails on an unreadable entry anywhere below before anything is removed, and
    // gives the progress its totals.
    if (!walk.count(parent.get(), path.filename(), path))
        return walk.failure;
    report(walk.progress);
    // The return value is false for spared entries as well, so success is judged only by whether
    // the walk recorded a failure.
    walk.removeEntry(parent.get(), path.filename(), path, spare);
    if (walk.failed)
        return walk.failure;
    Result result;
    result.ok = true;
    result.target = path;
    return result;
}
