#pragma once

#include "FileOps.h"
#include "FolderTransfer.h"
#include "StoreJournal.h"

#include <filesystem>
#include <string>
#include <vector>

// Opens a store after a crash: finishes or rolls back the change its journal
// names (see StoreJournal), with the folder's .idx following the folder, and
// removes the staging copies that the cut-off change left. Runs with the store
// lock held, before the folder tree is shown, before a folder command and
// before the store component's folder calls; with no journal it costs one look.
//
// Settling removes only what the change provably made: an entry that has a
// byte-identical twin at the change's other place, and the staging copies of
// processes that are gone. What a removal killed while it held an entry left
// hidden is put back first (see FileOps::settleHeld). Anything else stays and is reported: another
// program may have written a folder or message of the same name meanwhile.
//
// A move whose folder was placed (the journal says so, or the source is gone)
// is finished: the source's entries that the destination holds alike go. Any
// other move, whose source is whole, is rolled back: the destination's entries
// that are twins of the source's go. A copy that was placed, or whose
// destination is a twin of its source, is finished; another destination is no
// copy of ours and stays untouched. The .idx follows only a finished change,
// and never onto an index that is already there; what a finished move left at
// its source stays indexed there (see FolderTransfer::KeepSideFilesTrue).
//
// A relocation's journal (see StoreRelocation) is settled only by the
// program's start, which then makes the settings name the store's place;
// other openings leave it in place. The states are the table's in
// StoreJournal.h.
//
// A journal acts only inside the stores it proves, judged on real paths with
// every link resolved: a folder change's source lies inside this store, its
// destination inside a store (else nothing is done there); a relocation's
// journal lies in its old or its new store, and the other place is touched
// only while it holds the journal of this very relocation. Staging copies are
// swept only inside a store (a relocation's own, beside its new place, when
// it holds that journal). A journal whose two places are one folder, or one
// inside the other, or that names folders outside the stores it proves, is
// refused: it stays in place, is reported, and nothing is touched.
class StoreRecovery {
public:
    struct Outcome {
        bool found = false;    // a journal was there
        bool finished = false; // the change was finished (else it was rolled back)
        StoreJournal::Entry entry;
        // What stayed although it is not this change's to keep: at the source of
        // a finished move, at the destination of a rolled-back one.
        std::vector<FileOps::LeftEntry> left;
        // Why it could not be settled, a line each ("" when it was); a journal
        // that could not be removed is told here too.
        std::string problem;
        // A relocation's journal that only the program's start settles: it stays.
        bool leftForStart = false;
        // The start found a relocation whose copy is whole at the old place:
        // once the settings name the copy, the start opens it next, which
        // completes the relocation (the old store's journal stays until then).
        bool opensNewStore = false;
        // The journal cannot be trusted (see problem): it stays in place and nothing was touched.
        bool refused = false;
    };

    // settlesRelocation: the caller is the program's start (see above).
    // runner: runs the file operations that settle a folder change (see
    // FolderTransfer::Runner).
    static Outcome Recover(const std::filesystem::path& root, bool settlesRelocation = false,
                           const FolderTransfer::Runner& runner = {});
};
