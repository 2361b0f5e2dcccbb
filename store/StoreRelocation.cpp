#include "StoreRelocation.h"

#include "StoreLock.h"

#include <cerrno>
#include <sys/stat.h>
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

FileOps::Result JournalFailure(const fs::path& root, int error) {
    FileOps::Result result;
    result.error = error;
    result.step = FileOps::Step::Write;
    result.path = root / StoreJournal::kFileName;
    return result;
}

bool Exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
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
        StoreJournal::Remove(entry.to);
        ::rmdir(entry.to.c_str()); // only when it is empty
    }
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

FileOps::Result StoreRelocation::Finish(const StoreJournal::Entry& entry, const Runner& runner) {
    FileOps::Result result;
    result.ok = true;
    result.target = entry.to;
    // Only a place that holds this relocation's journal is its old store.
    if (Notes(entry.from, entry, Step::Folder)) {
        if (entry.what == StoreJournal::What::RelocateMove) {
            // The journal and the lock file go last: until then the old place
            // proves itself the old store, and counts as a store.
            const fs::path lock = entry.from / StoreLock::kLockFileName;
            const fs::path journal = entry.from / StoreJournal::kFileName;
            result = Run(runner, [&](FileOps& ops) {
                return ops.removeTwins(entry.from, entry.to,
                                       [&](const fs::path& path) { return path == lock || path == journal; });
            });
            if (!result.ok)
                return result; // cancelled or failed: the next start goes on
            if (result.leftAtSource.empty() && Exists(lock)) {
                const FileOps::Result unlocked = FileOps().remove(lock);
                if (!unlocked.ok)
                    return unlocked;
            }
        }
        StoreJournal::Remove(entry.from);
        if (entry.what == StoreJournal::What::RelocateMove)
            ::rmdir(entry.from.c_str()); // only when it is empty
    }
    StoreJournal::Remove(entry.to);
    return result;
}

FileOps::Result StoreRelocation::Abandon(const StoreJournal::Entry& entry, const fs::path& oldRoot,
                                         const Runner& runner) {
    FileOps::Result result;
    result.ok = true;
    if (entry.what == StoreJournal::What::RelocateMove)
        result = RemoveCopy(entry, runner);
    else if (Notes(entry.to, entry, Step::Folder))
        StoreJournal::Remove(entry.to); // the copy that was asked for stays, as a folder like any other
    StoreJournal::Remove(oldRoot);
    return result;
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
