#pragma once

#include "FileOps.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

// The walk of one FileOps operation over a tree, entry by entry through open
// folders (never through a link): counting, copying, comparing and removing.
// Internal to FileOps.

// The progress so far and the first failure.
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
    // The pieces of copied files pass through here.
    std::vector<char> buffer = {};

    // Where the counterpart of an entry that a removal of twins finds is: the entry below `from` has its
    // twin at the same place below `to` (a cut-off move's other place, or a moved source's copy).
    struct Twins {
        std::filesystem::path from;
        std::filesystem::path to;
        // Empty for an entry that is not `from` and lies not below it.
        std::filesystem::path of(const std::filesystem::path& shown) const {
            const std::filesystem::path below = shown.lexically_relative(from);
            if (below.empty() || *below.begin() == "..")
                return {};
            return below == "." ? to : to / below;
        }
    };
    Twins twins = {};

    bool fail(int error, Step step, const std::filesystem::path& path) {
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
    bool allowed(Step step, const std::filesystem::path& path) {
        if (const int error = ops.fault(step, path)) {
            errno = error;
            return fail(error, step, path);
        }
        return true;
    }
    // Reads the status of the entry `name` of `parent` (a link as a link) once the fault hook lets it;
    // a failure fails the walk.
    bool statEntry(int parent, const std::filesystem::path& name, const std::filesystem::path& shown,
                   struct stat& info) {
        if (!allowed(Step::Read, shown))
            return false;
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errno, Step::Read, shown);
        return true;
    }
    bool stopRequested(const std::filesystem::path& path) {
        if (finishing || !ops.cancelled())
            return false;
        fail(ECANCELED, Step::Read, path);
        return true;
    }
    void entryStarted(const std::filesystem::path& path) {
        progress.current = path;
        if (!finishing)
            ops.report(progress);
    }
    void entryDone() {
        ++progress.filesDone;
        if (!finishing)
            ops.report(progress);
    }
    void noteCopied(const std::filesystem::path& shown, const struct stat& info) {
        if (copied)
            (*copied)[shown] = identityOf(info);
    }

    // Counts the entries and the bytes below (and with) the entry `name` of `parent`.
    bool count(int parent, const std::filesystem::path& name, const std::filesystem::path& shown);
    // Copies the entry `name` of `from` as `toName` into `to`, links as links.
    bool copyEntry(int from, const std::filesystem::path& name, int to, const std::filesystem::path& toName,
                   const std::filesystem::path& shownFrom, const std::filesystem::path& shownTo);
    bool copyFileData(int source, int target, const std::filesystem::path& shownTo);
    // Compares the entry `name` of `a` with `otherName` of `b` (types, names, bytes, link texts).
    bool sameEntry(int a, const std::filesystem::path& name, int b, const std::filesystem::path& otherName,
                   const std::filesystem::path& shown);
    // Removes the entry; answers whether it is gone (false when spared or on failure).
    bool removeEntry(int parent, const std::filesystem::path& name, const std::filesystem::path& shown,
                     const std::function<bool(const std::filesystem::path&)>& spare);
    // Whether an entry found (its shown path and its status) may go.
    using Removable = std::function<bool(const std::filesystem::path& shown, const struct stat& info)>;
    // Removes the entry as far as `removable` lets it; whatever else is found,
    // or cannot be removed, stays (with the folders above it) and is added to `left`.
    bool removeWhere(int parent, const std::filesystem::path& name, const std::filesystem::path& shown,
                     std::vector<LeftEntry>& left, const Removable& removable);
    // Removes the entry (no folder) only when it is still the one whose status `checked` is and a twin of
    // its counterpart (see twins): it is moved into a private holding folder first, under its own name, and
    // compared there (device, inode, type, size, modification time, then its bytes). Another entry found
    // there, or one that cannot go, is put back and added to `left`.
    bool removeChecked(int parent, const std::filesystem::path& name, const std::filesystem::path& shown,
                       const struct stat& checked, std::vector<LeftEntry>& left);
    // Whether the entry `name` of `folder` (shown as `shown`) holds what the entry `twin` holds.
    bool isTwin(int folder, const std::filesystem::path& name, const std::filesystem::path& twin,
                const std::filesystem::path& shown) const;
    // Gives the entry `name` held in the holding folder `holding` (named `holdingName` in `parent`) its
    // name back in `parent`, or a free "<stem>(<n>)<extension>" when that was taken, and removes the
    // holding folder once it is empty; the shown path where the entry is now.
    static std::filesystem::path putBack(int holding, int parent, const std::string& holdingName,
                                         const std::filesystem::path& name,
                                         const std::filesystem::path& shown);
    // Settles the holding folders that removals of processes that are gone left in the open folder
    // (see FileOps::settleHeld); the entries that stayed under another name, or held.
    std::vector<LeftEntry> settleHeld(int folder, const std::filesystem::path& shown,
                                      const TwinOf& twinOf) const;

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
