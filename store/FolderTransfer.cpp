/*
 * Moves or copies a store folder together with its side file, optionally recorded in a journal so
 * that a crash partway can be settled later. transfer first refuses a destination or destination
 * side file that already exists, then begins the journal. transferSteps moves the entry, notes it
 * placed, transfers the side file, and on a move syncs the parent folders, putting the entry back
 * if a step fails. Afterwards, a move that left entries behind gets its source side files
 * rewritten to the messages that stayed. The journal is finished, or kept when the new names were
 * not synced. Every file operation goes through Run.
 */
#include "FolderTransfer.h"

#include "IdxFile.h"
#include "PlatformPaths.h"
#include "StoreJournal.h"

#include <QDir>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Builds a failing result for checks made here without running FileOps: the step, the path
// concerned and an errno-style code.
FileOps::Result Failure(FileOps::Step step, const fs::path& path, int error) {
    FileOps::Result result;
    result.error = error;
    result.step = step;
    result.path = path;
    return result;
}

// The names a side file's records give the folder's messages: each file name
// without ".eml", also as older writers wrote it (see IdxFile::CleanField).
QSet<QString> MessageNames(const fs::path& folder) {
    // A record may name a message in either form, so both the raw name and its cleaned form are
    // inserted: "a.eml" gives "a" and IdxFile::CleanField("a"). Hidden files count; directories
    // named "*.eml" do not.
    QSet<QString> names;
    const QString suffix = QStringLiteral(".eml");
    for (const QString& file : QDir(PlatformPaths::FromFs(folder))
                                   .entryList({QStringLiteral("*.eml")}, QDir::Files | QDir::Hidden)) {
        const QString name = file.chopped(suffix.size());
        names.insert(name);
        names.insert(IdxFile::CleanField(name));
    }
    return names;
}

} // namespace

FolderTransfer::FolderTransfer(fs::path journalRoot, Runner runner)
    : m_journalRoot(std::move(journalRoot)), m_runner(std::move(runner)) {}

FolderTransfer::Outcome FolderTransfer::move(const fs::path& from, const fs::path& to) const {
    return transfer(from, to, true);
}

FolderTransfer::Outcome FolderTransfer::copy(const fs::path& from, const fs::path& to) const {
    return transfer(from, to, false);
}

bool FolderTransfer::HasSideFile(const fs::path& folder) {
    struct stat info {};
    return ::lstat(IdxFile::SideFile(folder).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::optional<fs::path> FolderTransfer::PathAfterMove(const fs::path& path, const fs::path& from,
                                                      const fs::path& to) {
    // Example: path /s/a/b, from /s/a, to /t/x gives relative "b" and so /t/x/b; path equal to
    // from gives "." and so /t/x. A path outside from starts with "..", and unrelated paths give
    // an empty result; both yield nothing.
    const fs::path relative = FileOps::EntryPath(path).lexically_relative(FileOps::EntryPath(from));
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return relative == "." ? FileOps::EntryPath(to) : FileOps::EntryPath(to) / relative;
}

FileOps::Result FolderTransfer::Run(const Runner& runner, const Operation& operation) {
    // A set runner is handed the whole operation to execute; without one, a fresh FileOps runs it
    // here.
    if (runner)
        return runner(operation);
    FileOps ops;
    return operation(ops);
}

FileOps::Result FolderTransfer::run(const Operation& operation) const {
    return Run(m_runner, operation);
}

FolderTransfer::Outcome FolderTransfer::transfer(const fs::path& fromPath, const fs::path& toPath,
                                                 bool move) const {
    const fs::path from = FileOps::EntryPath(fromPath);
    const fs::path to = FileOps::EntryPath(toPath);
    const bool journaled = !m_journalRoot.empty();
    Outcome outcome;
    // Checked under the caller's lock before anything is noted, so that the
    // journal never names a destination that someone else made.
    for (const fs::path& taken : {to, IdxFile::SideFile(to)}) {
        if (FileOps::EntryExists(taken)) {
            outcome.failures.push_back(Failure(FileOps::Step::Rename, taken, EEXIST));
            return outcome;
        }
    }
    // Removed when this returns, before the caller tells anything.
    StoreJournal journal(m_journalRoot);
    if (journaled) {
        const StoreJournal::What what = move ? StoreJournal::What::Move : StoreJournal::What::Copy;
        if (const int error = journal.begin({what, from, to, StoreJournal::Step::Folder}); error != 0) {
            outcome.failures.push_back(
                Failure(FileOps::Step::Write, m_journalRoot / StoreJournal::kFileName, error));
            return outcome;
        }
    }
    transferSteps(from, to, move, journaled ? &journal : nullptr, outcome);
    // Entries left at the source split the messages between the two trees, so each source folder's
    // records are rewritten to the messages it still holds; Trimmed makes folders that kept a side
    // file be rewritten too.
    if (move && !outcome.leftAtSource.empty())
        for (const FileOps::Result& failure :
             KeepSideFilesTrue(from, outcome.placed, StayedSideFile::Trimmed))
            outcome.failures.push_back(failure);
    // The hook gets the placed path even when later failures were recorded, but not when undo
    // cleared it.
    if (move && !outcome.placed.empty() && m_afterMove)
        m_afterMove(outcome.placed);
    if (!journaled)
        return outcome;
    if (outcome.unsynced) {
        // The new names may not survive a crash: the journal stays, and the
        // store's next opening settles the change from what is on disk then.
        journal.keep();
    } else if (const int error = journal.finish(); error != 0) {
        outcome.failures.push_back(
            Failure(FileOps::Step::Remove, m_journalRoot / StoreJournal::kFileName, error));
    }
    return outcome;
}

void FolderTransfer::transferSteps(const fs::path& from, const fs::path& to, bool move, StoreJournal* journal,
                                   Outcome& outcome) const {
    const bool journaled = journal != nullptr;
    const bool sideFile = HasSideFile(from);
    const FileOps::Result entry = run([&](FileOps& ops) {
        // The journal notes RemovingSource before FileOps removes a moved source, so a crash from
        // then on knows the source may be partly gone.
        if (journaled)
            ops.setBeforeSourceRemoval(
                [journal] { return journal->note(StoreJournal::Step::RemovingSource); });
        return move ? ops.move(from, to) : ops.copy(from, to);
    });
    if (!entry.ok) {
        outcome.failures.push_back(entry);
        return;
    }
    // The path FileOps reports as the target, rather than `to`, is used for the side file and for
    // undo.
    outcome.placed = entry.target;
    outcome.leftAtSource = entry.leftAtSource;
    // From here on a crash finishes the change: the folder is the one this change placed.
    if (journaled) {
        if (const int error = journal->note(StoreJournal::Step::Placed); error != 0) {
            // Not noted, a crash would take the change for one that never placed its folder.
            outcome.failures.push_back(
                Failure(FileOps::Step::Write, m_journalRoot / StoreJournal::kFileName, error));
            undo(from, move, outcome);
            return;
        }
    }
    // The side file follows only after Placed is noted, so a crash before this finds the folder
    // placed and finishes the change.
    if (sideFile) {
        const fs::path oldSide = IdxFile::SideFile(from);
        const fs::path newSide = IdxFile::SideFile(outcome.placed);
        const FileOps::Result side =
            run([&](FileOps& ops) { return move ? ops.move(oldSide, newSide) : ops.copy(oldSide, newSide); });
        if (!side.ok) {
            outcome.failures.push_back(side);
            // Without its side file the entry goes back: a moved one to its old place, a copy away.
            undo(from, move, outcome);
            return;
        }
    }
    // done is set only once the names are synced; a copy counts as synced at once.
    outcome.done = syncNames(from, move, outcome);
}

void FolderTransfer::undo(const fs::path& from, bool move, Outcome& outcome) const {
    // Copied because a successful undo clears outcome.placed.
    const fs::path placed = outcome.placed;
    const FileOps::Result undone =
        run([&](FileOps& ops) { return move ? ops.move(placed, from) : ops.remove(placed); });
    // With placed cleared, transfer neither fixes side files against it nor passes it to the
    // after-move hook; a failed undo leaves it set.
    if (undone.ok)
        outcome.placed.clear();
    else
        outcome.failures.push_back(undone);
}

bool FolderTransfer::syncNames(const fs::path& from, bool move, Outcome& outcome) const {
    // A copy and its side file are synced under their names by FileOps; a move
    // renamed the folder and its side file out of one folder into another.
    if (!move)
        return true;
    // Both parents are synced so that the new name and the removal of the old one survive a crash:
    // /s/a to /s/b syncs only /s, /s/a to /t/a syncs /t and /s.
    std::vector<fs::path> folders{outcome.placed.parent_path()};
    if (from.parent_path() != folders.front())
        folders.push_back(from.parent_path());
    for (const fs::path& folder : folders) {
        const FileOps::Result synced = run([&](FileOps& ops) { return ops.syncFolder(folder); });
        if (!synced.ok) {
            outcome.failures.push_back(synced);
            // Unsynced keeps the journal file, so the next opening of the store settles the
            // change.
            outcome.unsynced = true;
            return false;
        }
    }
    return true;
}

std::vector<FileOps::Result> FolderTransfer::KeepSideFilesTrue(const fs::path& from, const fs::path& placed,
                                                               StayedSideFile stayed) {
    std::vector<FileOps::Result> failures;
    std::vector<fs::path> folders;
    std::error_code error;
    // symlink_status and the is_symlink check keep a linked folder from being walked; an error
    // ends the walk, leaving out folders not yet reached.
    if (fs::is_directory(fs::symlink_status(from, error)))
        folders.push_back(from);
    for (fs::recursive_directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            folders.push_back(it->path());
    }
    for (const fs::path& folder : folders) {
        const QSet<QString> messages = MessageNames(folder);
        // A folder with its own side file is skipped only when told Kept; one without a side file
        // is skipped only when it holds no message.
        if (HasSideFile(folder) ? stayed == StayedSideFile::Kept : messages.isEmpty())
            continue;
        const std::optional<fs::path> copied =
            placed.empty() ? std::nullopt : PathAfterMove(folder, from, placed);
        // The records come from the folder's own side file, else from the side file of its moved
        // counterpart: /s/a/sub without one, moved to /t/a, reads /t/a/sub's side file.
        const fs::path records = HasSideFile(folder) ? IdxFile::SideFile(folder)
                                 : copied            ? IdxFile::SideFile(*copied)
                                                     : fs::path();
        if (records.empty() || !FileOps::EntryExists(records))
            continue;
        // The records file is read and the folder's own side file is written for the messages
        // listed; a failure is reported against that side file.
        if (const int failed = IdxFile::WriteRecordsOf(PlatformPaths::FromFs(folder),
                                                       PlatformPaths::FromFs(records), messages);
            failed != 0)
            failures.push_back(Failure(FileOps::Step::Write, IdxFile::SideFile(folder), failed));
    }
    return failures;
}
