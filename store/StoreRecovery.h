#pragma once

#include "FileOps.h"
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
// A move whose copy was verified and on disk is finished: the source's entries
// that the destination holds alike go, anything else stays there. Any earlier
// move, whose source is still whole, is rolled back: the destination's entries
// that have a counterpart at the source go. A copy that took its place is
// finished (its .idx is copied); one that did not leaves nothing behind.
class StoreRecovery {
public:
    struct Outcome {
        bool found = false;    // a journal was there
        bool finished = false; // the change was finished (else it was rolled back)
        StoreJournal::Entry entry;
        std::vector<FileOps::LeftEntry> left; // what stayed at the source of a finished move
        std::string problem;                  // why it could not be settled ("" when it was)
    };

    static Outcome Recover(const std::filesystem::path& root);
};
