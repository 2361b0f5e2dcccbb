#pragma once

#include "FileOps.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class StoreJournal;

// Moves or copies one entry of a store (a folder, or a single file) to its new
// full path together with its .idx side file, as one change noted in the
// store's journal (see StoreJournal). The destination and its side file must
// be free: that is checked first, under the caller's lock, and only then is
// the journal written and synced; the entry goes over with FileOps (across
// file systems: a copy, a check of the copy, the journal's "removing source"
// step, then the removal of the source); the journal notes the entry as
// placed; then the side file follows to the side file of the entry's final
// name. A side file never replaces another one: when it cannot follow, the
// entry goes back (a moved one to its old place, a copy away), so that a folder
// never ends up beside an index that is not its own. Entries that a move
// across file systems left at the source stay indexed there by their own
// records (see Outcome::leftAtSource). The new names are on disk before the
// journal goes.
//
// The journal is gone when a call returns, so that what the caller then shows
// the user is never the last thing before a crash with a journal still on
// disk; only when the new names could not be synced does it stay, for the
// store's next opening. A crash during the call leaves the journal to
// StoreRecovery. The caller holds the store's lock and has opened the store
// (see StoreAccess); it picks the destination's name beforehand.
class FolderTransfer {
public:
    using Operation = std::function<FileOps::Result(FileOps& ops)>;
    // Runs one file operation, e.g. under a cancellable progress dialog; by
    // default it runs at once on a fresh FileOps.
    using Runner = std::function<FileOps::Result(const Operation& operation)>;
    // Runs the operation through the runner, or at once on a fresh FileOps when there is none.
    static FileOps::Result Run(const Runner& runner, const Operation& operation);

    struct Outcome {
        bool done = false; // the entry and its side file are at their new place
        // Where the entry is when it is not (or no longer) at its source: the new
        // place of a finished change, or of a moved entry that could go neither
        // on with its side file nor back; empty when the source is where it was.
        std::filesystem::path placed;
        // The failed steps in the order they failed: the journal, the entry, the
        // side file, the undo.
        std::vector<FileOps::Result> failures;
        // What a move across file systems left at its source beside the whole
        // copy (entries that changed after they were copied, or could not go).
        std::vector<FileOps::LeftEntry> leftAtSource;
        // The new names could not be made durable: the journal stays for the
        // store's next opening.
        bool unsynced = false;
    };

    // journalRoot: the root of the store whose journal notes the change; empty
    // for an entry in no store (nothing is noted then).
    explicit FolderTransfer(std::filesystem::path journalRoot, Runner runner = {});

    // Runs when a moved entry is no longer at its source, while the journal
    // still notes the change: a crash during it is settled as a finished move,
    // so settings that name the entry's new place are saved here (and told
    // about once the call has returned).
    void setAfterMove(std::function<void(const std::filesystem::path& placed)> step) {
        m_afterMove = std::move(step);
    }

    Outcome move(const std::filesystem::path& from, const std::filesystem::path& to) const;
    Outcome copy(const std::filesystem::path& from, const std::filesystem::path& to) const;

    // Whether the folder has a side file: an entry of that name that is not a
    // folder (a folder of that name is another folder, never an index).
    static bool HasSideFile(const std::filesystem::path& folder);
    // Where `path` is once the folder `from` went to `to`: below `to` when it is
    // `from` or lies below it, else nothing (the move does not concern it).
    // Paths are compared by whole components after lexical normalisation.
    static std::optional<std::filesystem::path> PathAfterMove(const std::filesystem::path& path,
                                                              const std::filesystem::path& from,
                                                              const std::filesystem::path& to);

    // What becomes of a side file that stayed at the source of a move.
    enum class StayedSideFile {
        Trimmed, // it keeps the records of the messages that stayed only (the copy has its own)
        Kept,    // it stays as it is (an index at the destination may be another program's)
    };
    // After a move that left entries at its source `from` (its entry now at
    // `placed`, or nowhere when empty): what stayed is indexed there by the
    // records of its own messages. A side file that went comes back from its
    // copy with the records of the messages that stayed; one that stayed is
    // trimmed to them or kept. The failed writes, if any.
    static std::vector<FileOps::Result> KeepSideFilesTrue(const std::filesystem::path& from,
                                                          const std::filesystem::path& placed,
                                                          StayedSideFile stayed);

private:
    Outcome transfer(const std::filesystem::path& from, const std::filesystem::path& to, bool move) const;
    void transferSteps(const std::filesystem::path& from, const std::filesystem::path& to, bool move,
                       StoreJournal* journal, Outcome& outcome) const;
    void undo(const std::filesystem::path& from, bool move, Outcome& outcome) const;
    bool syncNames(const std::filesystem::path& from, bool move, Outcome& outcome) const;
    FileOps::Result run(const Operation& operation) const;

    std::filesystem::path m_journalRoot;
    Runner m_runner;
    std::function<void(const std::filesystem::path& placed)> m_afterMove;
};
