#pragma once

#include "FolderTransfer.h"
#include "StoreJournal.h"

#include <filesystem>

// Moves or copies a whole store to another place, after which the settings
// name the new place: a change that a crash at any step leaves either not
// begun or finished, never as two stores that both hold the mail.
//
// Begin notes the relocation in the old store's journal, copies the store and,
// once the copy is whole, notes it in the copy's own journal. The caller then
// saves the settings and calls Finish, which (for a move) removes the old
// store as far as the new place holds it alike, its lock file last, and
// removes both journals. A start that finds the old store's journal finishes
// the relocation when the copy was whole, else removes the copy; one that
// finds the new store's journal finishes it (see StoreRecovery); either way
// the settings follow the journal's.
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
    // Once the settings name the new place. A cancel or a failure keeps the
    // new store's journal, so that the next start finishes the relocation.
    static FileOps::Result Finish(const StoreJournal::Entry& entry, const Runner& runner = {});
    // When the settings could not be saved: both journals go and the old
    // store stays in use as it was; a move's copy goes, a copy stays.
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
