#include "FolderTransfer.h"

#include "IdxFile.h"
#include "StoreJournal.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

FileOps::Result Failure(FileOps::Step step, const fs::path& path, int error) {
    FileOps::Result result;
    result.error = error;
    result.step = step;
    result.path = path;
    return result;
}

bool Exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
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
    const fs::path relative = FileOps::EntryPath(path).lexically_relative(FileOps::EntryPath(from));
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return relative == "." ? FileOps::EntryPath(to) : FileOps::EntryPath(to) / relative;
}

FileOps::Result FolderTransfer::Run(const Runner& runner, const Operation& operation) {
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
        if (Exists(taken)) {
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
    if (move && !outcome.placed.empty() && m_afterMove)
        m_afterMove(outcome.placed);
    return outcome;
}

void FolderTransfer::transferSteps(const fs::path& from, const fs::path& to, bool move, StoreJournal* journal,
                                   Outcome& outcome) const {
    const bool journaled = journal != nullptr;
    const bool sideFile = HasSideFile(from);
    const FileOps::Result entry = run([&](FileOps& ops) {
        if (journaled)
            ops.setBeforeSourceRemoval(
                [journal] { return journal->note(StoreJournal::Step::RemovingSource); });
        return move ? ops.move(from, to) : ops.copy(from, to);
    });
    if (!entry.ok) {
        outcome.failures.push_back(entry);
        return;
    }
    outcome.placed = entry.target;
    outcome.leftAtSource = entry.leftAtSource;
    // From here on a crash finishes the change: the folder is the one this change placed.
    if (journaled)
        journal->note(StoreJournal::Step::Placed);
    if (!sideFile) {
        outcome.done = true;
        return;
    }
    const fs::path oldSide = IdxFile::SideFile(from);
    const fs::path newSide = IdxFile::SideFile(outcome.placed);
    const FileOps::Result side =
        run([&](FileOps& ops) { return move ? ops.move(oldSide, newSide) : ops.copy(oldSide, newSide); });
    if (side.ok) {
        outcome.done = true;
        return;
    }
    outcome.failures.push_back(side);
    // Without its side file the entry goes back: a moved one to its old place, a copy away.
    const FileOps::Result undone =
        run([&](FileOps& ops) { return move ? ops.move(outcome.placed, from) : ops.remove(outcome.placed); });
    if (undone.ok)
        outcome.placed.clear();
    else
        outcome.failures.push_back(undone);
}
