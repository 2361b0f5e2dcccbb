#include "StoreRelocation.h"

#include "StoreLock.h"

#include <cerrno>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Step = StoreJournal::Step;

FileOps::Result Run(const StoreRelocation::Runner& runner, const FolderTransfer::Operation& operation) {
    if (runner)
        return runner(operation);
    FileOps ops;
    return operation(ops);
}

FileOps::Result JournalFailure(const fs::path& root, int error, FileOps::Step step = FileOps::Step::Write,
                               const char* fileName = StoreJournal::kFileName) {
    FileOps::Result result;
    result.error = error;
    result.step = step;
    result.path = root / fileName;
    return result;
}

// Removes the journal (or removal file) in `root`: ok, or the failure with
// the file's path and the errno.
FileOps::Result RemoveJournal(const fs::path& root, const char* fileName = StoreJournal::kFileName) {
    FileOps::Result result;
    result.ok = true;
    if (const int error = StoreJournal::Remove(root, fileName); error != 0)
        result = JournalFailure(root, error, FileOps::Step::Remove, fileName);
    return result;
}

// The result, or the failure of a later step when the result is ok: the first failure is told.
FileOps::Result WithLaterFailure(const FileOps::Result& result, const FileOps::Result& later) {
    return result.ok && !later.ok ? later : result;
}

// Whether the journal in `root` notes this relocation, at least at `step`.
bool Notes(const fs::path& root, const StoreJournal::Entry& entry, Step step) {
    const std::optional<StoreJournal::Found> found = StoreJournal::Read(root);
    if (!found || !found->entry)
        return false;
    const StoreJournal::Entry& noted = *found->entry;
    return noted.what == entry.what && noted.from == entry.from && noted.to == entry.to && noted.step >= step;
}

// The copy's entries that are twins of the old store's go, and with them the
// copy's journal, last: only a folder that holds it is this relocation's copy.
FileOps::Result RemoveCopy(const StoreJournal::Entry& entry, const StoreRelocation::Runner& runner) {
    FileOps::Result result;
    result.ok = true;
    if (!Notes(entry.to, entry, Step::Folder))
        return result;
    const fs::path journal = entry.to / StoreJournal::kFileName;
    result = Run(runner, [&](FileOps& ops) {
        return ops.removeTwins(entry.to, entry.from,
                               [&journal](const fs::path& path) { return path == journal; });
    });
    if (result.ok) {
        if (const FileOps::Result removed = RemoveJournal(entry.to); !removed.ok)
            return removed;
        ::rmdir(entry.to.c_str()); // only when it is empty
    }
    return result;
}

// Removes an old store's place once it holds nothing but its lock file (or
// nothing): the lock file, then the folder. Anything else there keeps it, a
// store of its own. ok when nothing failed.
FileOps::Result RemoveEmptiedStore(const fs::path& place, const StoreRelocation::Runner& runner) {
    FileOps::Result result;
    result.ok = true;
    const fs::path lock = place / StoreLock::kLockFileName;
    std::error_code error;
    for (fs::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
        if (it->path() != lock)
            return result;
    }
    if (error)
        return result; // gone already, or unreadable: nothing is known to be ours
    std::error_code statusError;
    if (fs::is_regular_file(fs::symlink_status(lock, statusError))) {
        result = Run(runner, [&](FileOps& ops) { return ops.remove(lock); });
        if (!result.ok)
            return result;
    } else if (FileOps::EntryExists(lock)) {
        return result; // no lock file of ours
    }
    ::rmdir(place.c_str());
    return result;
}

} // namespace

FolderTransfer::Outcome StoreRelocation::Begin(const StoreJournal::Entry& entry, const fs::path& oldRoot,
                                               const Runner& runner) {
    FolderTransfer::Outcome outcome;
    StoreJournal journal(oldRoot);
    StoreJournal::Entry noted = entry;
    noted.step = Step::Folder;
    if (const int error = journal.begin(noted); error != 0) {
        outcome.failures.push_back(JournalFailure(oldRoot, error));
        return outcome;
    }
    outcome = FolderTransfer({}, runner).copy(entry.from, entry.to);
    if (!outcome.done)
        return outcome;
    // The copy took the old store's journal along; it becomes the copy's own and says the copy is whole.
    StoreJournal copied(entry.to);
    noted.step = Step::Placed;
    if (const int error = copied.replace(noted); error != 0) {
        outcome.done = false;
        outcome.placed.clear();
        outcome.failures.push_back(JournalFailure(entry.to, error));
        if (const FileOps::Result removed = RemoveCopy(entry, runner); !removed.ok)
            outcome.failures.push_back(removed);
        return outcome;
    }
    copied.keep();
    journal.keep();
    return outcome;
}

int StoreRelocation::Complete(const StoreJournal::Entry& entry) {
    if (entry.what == StoreJournal::What::RelocateMove) {
        // Noted before the new store's journal goes: a crash in between completes it again.
        StoreJournal::Entry removal = entry;
        removal.step = Step::RemovingOldStore;
        StoreJournal noted(entry.to, StoreJournal::kRemovalFileName);
        if (const int error = noted.replace(removal); error != 0)
            return error;
        noted.keep();
    } else if (FileOps::EntryExists(entry.from) && Notes(entry.from, entry, Step::Folder)) {
        // The old store stays in use as a store of its own.
        if (const int error = StoreJournal::Remove(entry.from); error != 0)
            return error;
    }
    return StoreJournal::Remove(entry.to);
}

std::optional<StoreJournal::Entry> StoreRelocation::PendingRemoval(const fs::path& newRoot) {
    const std::optional<StoreJournal::Found> found =
        StoreJournal::Read(newRoot, StoreJournal::kRemovalFileName);
    // A removal file that came along with a copy of a store notes another store's removal.
    if (!found || !found->entry || found->entry->what != StoreJournal::What::RelocateMove ||
        found->entry->step != Step::RemovingOldStore ||
        FileOps::EntryPath(found->entry->to) != FileOps::EntryPath(newRoot))
        return std::nullopt;
    return found->entry;
}

FileOps::Result StoreRelocation::RemoveOldStore(const StoreJournal::Entry& entry, const fs::path& newRoot,
                                                const Runner& runner) {
    FileOps::Result result;
    result.ok = true;
    result.target = entry.to;
    // The old store's journal proves it is the store this relocation left; it
    // goes before the lock file, which goes last: until the old place is
    // empty it counts as a store.
    const fs::path journal = entry.from / StoreJournal::kFileName;
    const fs::path lock = entry.from / StoreLock::kLockFileName;
    const fs::path note = entry.from / StoreJournal::kRemovalFileName;
    bool whole = true;
    if (FileOps::EntryExists(entry.from) && Notes(entry.from, entry, Step::Folder)) {
        // Control files are no mail: the new store has files of those names of its own.
        result = Run(runner, [&](FileOps& ops) {
            return ops.removeTwins(entry.from, entry.to, [&](const fs::path& path) {
                return path == lock || path == journal || path == note;
            });
        });
        if (result.cancelled)
            return result; // still noted: the next start goes on
        // What stays of the old store stays indexed there by the records of its own messages.
        if (result.ok && !result.leftAtSource.empty())
            for (const FileOps::Result& failure : FolderTransfer::KeepSideFilesTrue(
                     entry.from, entry.to, FolderTransfer::StayedSideFile::Kept))
                result = WithLaterFailure(result, failure);
        // The old store's journal goes before its lock file; when not all could
        // go, what stays is a store of its own, told once by the caller. A
        // journal that stays keeps the removal noted: the next start goes on.
        whole = result.ok && result.leftAtSource.empty();
        if (whole || Notes(entry.from, entry, Step::Folder)) {
            if (const FileOps::Result removed = RemoveJournal(entry.from); !removed.ok)
                return WithLaterFailure(result, removed);
        }
        // A removal note that names no removal of the old place's own came
        // along with a copy of another store; one that does keeps the old place.
        if (whole && !PendingRemoval(entry.from)) {
            if (const FileOps::Result removed = RemoveJournal(entry.from, StoreJournal::kRemovalFileName);
                !removed.ok)
                return removed;
        }
    }
    // The note goes only once the old place is gone: a removal cut off after
    // the old store's journal went leaves a place that holds only its lock
    // file, which the next start removes.
    if (whole) {
        const FileOps::Result rest = RemoveEmptiedStore(entry.from, runner);
        if (rest.cancelled)
            return rest;
        if (!rest.ok)
            result = rest;
    }
    return WithLaterFailure(result, RemoveJournal(newRoot, StoreJournal::kRemovalFileName));
}

FileOps::Result StoreRelocation::Abandon(const StoreJournal::Entry& entry, const fs::path& oldRoot,
                                         const Runner& runner) {
    FileOps::Result result;
    result.ok = true;
    if (entry.what == StoreJournal::What::RelocateMove)
        result = RemoveCopy(entry, runner);
    else if (Notes(entry.to, entry, Step::Folder))
        result = RemoveJournal(entry.to); // the copy that was asked for stays, as a folder like any other
    return WithLaterFailure(result, RemoveJournal(oldRoot));
}

bool StoreRelocation::NotedIn(const fs::path& place, const StoreJournal::Entry& entry) {
    return Notes(place, entry, Step::Folder);
}

bool StoreRelocation::Settle(const StoreJournal::Entry& entry, FileOps::Result& result) {
    if (Notes(entry.to, entry, Step::Placed))
        return true;
    result = RemoveCopy(entry, {});
    return false;
}
