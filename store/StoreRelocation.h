#pragma once

#include "FolderTransfer.h"
#include "StoreJournal.h"

#include <filesystem>
#include <optional>

// Moves or copies a whole store to another place, after which the settings
// name the new place: a change that a crash at any step leaves either not
// begun or finished, never as two stores that both hold the mail. Its states
// are the relocation rows of the table in StoreJournal.h.
//
// Begin notes the relocation in the old store's journal, copies the store and,
// once the copy is whole, notes it in the copy's own journal. The caller then
// saves the settings and calls Complete; a move's old store then goes with
// RemoveOldStore, at once or at a later start, while other changes of the new
// store run beside it. A start that finds the old store's journal makes the
// settings name the copy when it was whole, else removes the copy (see
// StoreRecovery).
class StoreRelocation {
public:
    using Runner = FolderTransfer::Runner;

    // entry: what (RelocateMove or RelocateCopy), from (the old store's
    // folder), to (the new place, which must be free) and the two settings;
    // oldRoot: the root whose journal notes it (the folder itself, or a link
    // to it). The caller holds the old store's lock. A failure leaves neither
    // journal nor copy.
    static FolderTransfer::Outcome Begin(const StoreJournal::Entry& entry,
                                         const std::filesystem::path& oldRoot, const Runner& runner = {});
    // Once the settings name the new place, under the new store's lock: a
    // copy's relocation is over (both journals go); a move's notes the old
    // store's removal in the new store, whose journal then goes. 0 or the
    // errno of the failed note (the journal then stays for the next start).
    static int Complete(const StoreJournal::Entry& entry);
    // The removal of an old store that the store rooted at `newRoot` notes,
    // if any.
    static std::optional<StoreJournal::Entry> PendingRemoval(const std::filesystem::path& newRoot);
    // Removes the old store as far as the new one holds it alike, its journal
    // and lock file last, under the locks of both stores; its control files
    // are never compared as mail. The note goes only once the old place is
    // gone, so that a removal cut off before that (a place that holds only
    // its lock file) goes on at the next start. A cancel keeps the
    // removal noted, for the next start. Otherwise the relocation is over: what
    // could not go stays (the result's leftAtSource, or its failure) and the
    // note goes, so that it never fails again at every start. A journal of the
    // relocation (the old store's, or the note) that cannot be removed fails
    // the result with its path and errno, and the removal stays noted: the
    // relocation is not over, and the next start goes on.
    static FileOps::Result RemoveOldStore(const StoreJournal::Entry& entry,
                                          const std::filesystem::path& newRoot, const Runner& runner = {});
    // When the settings could not be saved: both journals go and the old
    // store stays in use as it was; a move's copy goes, a copy stays. A
    // journal that cannot be removed fails the result with its path and errno.
    static FileOps::Result Abandon(const StoreJournal::Entry& entry, const std::filesystem::path& oldRoot,
                                   const Runner& runner = {});
    // A start found the old store's journal: the relocation is finished when
    // the copy was whole (its journal says so), else the copy's twins of the
    // old store's entries go, and with them whatever is left of the copy;
    // true when it was finished.
    static bool Settle(const StoreJournal::Entry& entry, FileOps::Result& result);
    // Whether the folder `place` (an old store, a copy or a staging copy)
    // holds the journal that notes this very relocation: only then is it one
    // of the relocation's own places, which settling may change.
    static bool NotedIn(const std::filesystem::path& place, const StoreJournal::Entry& entry);
};
