#include "StoreRecovery.h"

#include "IdxFile.h"
#include "PlatformPaths.h"
#include "StagingName.h"
#include "StoreContent.h"
#include "StoreLock.h"
#include "StoreRelocation.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The path as the entry it names: its folder with every link resolved, its
// own name as it is (a link is the entry itself). Empty when the folder
// cannot be resolved.
fs::path RealEntryPath(const fs::path& path) {
    const fs::path entry = FileOps::EntryPath(path);
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(entry.parent_path(), error);
    return error ? fs::path() : folder / entry.filename();
}

fs::path RealPath(const fs::path& path) {
    std::error_code error;
    const fs::path real = fs::weakly_canonical(FileOps::EntryPath(path), error);
    return error ? fs::path() : real;
}

// Whether the entry `path` really lies below `folder`: judged on real paths,
// so a path through a link in the folder to a place outside is outside.
bool IsInside(const fs::path& path, const fs::path& folder) {
    const fs::path real = RealEntryPath(path);
    const fs::path realFolder = RealPath(folder);
    if (real.empty() || realFolder.empty())
        return false;
    const fs::path relative = real.lexically_relative(realFolder);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

bool IsSame(const fs::path& a, const fs::path& b) {
    const fs::path realA = RealPath(a);
    return !realA.empty() && realA == RealPath(b);
}

// The root of the store at or above the folder, links resolved; "" when none.
fs::path StoreHolding(const fs::path& folder) {
    const fs::path real = RealPath(folder);
    if (real.empty())
        return {};
    const QString root = StoreLock::FindStoreRoot(PlatformPaths::FromFs(real));
    return root.isEmpty() ? fs::path() : PlatformPaths::ToFs(root);
}

// The root of the store that really holds the entry; "" when none.
fs::path StoreOf(const fs::path& path) {
    const fs::path real = RealEntryPath(path);
    return real.empty() ? fs::path() : StoreHolding(real.parent_path());
}

// Removes the staging copies in `folder` that `ours` names, of processes that are gone.
void SweepStagingWhere(const fs::path& folder, const std::function<bool(const std::string&)>& ours) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> staging;
    while (const dirent* entry = ::readdir(dir))
        if (StagingName::Parse(entry->d_name) && ours(entry->d_name))
            staging.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : staging)
        StagingName::RemoveLeftover(folder, name);
}

// Removes the staging copies of processes that are gone from the folder, but
// only where a store holds it: outside any store nothing proves them ours.
void SweepStaging(const fs::path& folder) {
    if (!StoreHolding(folder).empty())
        SweepStagingWhere(folder, [](const std::string&) { return true; });
}

// Whether a staging copy of a relocation is its own: it holds the journal of
// this very relocation, or was cut off before that (the journal, which sorts
// first, is copied first), so that it holds nothing else.
bool RelocationsOwnStaging(const fs::path& staging, const StoreJournal::Entry& entry) {
    if (StoreRelocation::NotedIn(staging, entry))
        return true;
    std::error_code error;
    for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() != StoreJournal::kFileName)
            return false;
    }
    const std::optional<StoreJournal::Found> found = StoreJournal::Read(staging);
    return !error && (!found || !found->entry);
}

// A relocation's new place lies outside any store: only a staging copy of the
// new place's name that is this relocation's own goes.
void SweepRelocationStaging(const StoreJournal::Entry& entry) {
    const fs::path folder = entry.to.parent_path();
    const std::string prefix = "." + entry.to.filename().string().substr(0, 64) + ".";
    SweepStagingWhere(folder, [&](const std::string& name) {
        return name.starts_with(prefix) && RelocationsOwnStaging(folder / name, entry);
    });
}

class Recovery {
public:
    Recovery(StoreRecovery::Outcome& outcome, FolderTransfer::Runner runner)
        : m_outcome(outcome), m_entry(outcome.entry), m_runner(std::move(runner)) {}

    // Removes what a cut-off copy left beside the destination, and puts back
    // what a removal killed while it held the change's entry or its side file
    // left beside either place.
    void sweep() {
        SweepStaging(m_entry.to.parent_path());
        settleHeld(m_entry.from.parent_path());
        if (FileOps::EntryPath(m_entry.to.parent_path()) != FileOps::EntryPath(m_entry.from.parent_path()))
            settleHeld(m_entry.to.parent_path());
    }

    void settle() {
        if (m_entry.what == StoreJournal::What::Move)
            settleMove();
        else
            settleCopy();
        if (!m_outcome.finished)
            return;
        settleSideFile();
        if (m_entry.what == StoreJournal::What::Move && !m_outcome.left.empty())
            for (const FileOps::Result& failure : FolderTransfer::KeepSideFilesTrue(
                     m_entry.from, m_entry.to, FolderTransfer::StayedSideFile::Kept))
                check(failure);
    }

private:
    // The folder is whole at its destination: its source goes or has gone.
    bool placed() const { return m_entry.step >= StoreJournal::Step::RemovingSource; }

    // A held entry whose name was taken meanwhile goes only as a twin of its
    // counterpart at the change's other place (the entry, or its side file);
    // what takes another name stays and is told.
    void settleHeld(const fs::path& folder) {
        const fs::path from = FileOps::EntryPath(m_entry.from);
        const fs::path to = FileOps::EntryPath(m_entry.to);
        const std::pair<fs::path, fs::path> counterparts[] = {
            {from, to},
            {to, from},
            {IdxFile::SideFile(from), IdxFile::SideFile(to)},
            {IdxFile::SideFile(to), IdxFile::SideFile(from)},
        };
        const auto twinOf = [&counterparts](const fs::path& entry) {
            for (const auto& [place, counterpart] : counterparts)
                if (entry == place)
                    return counterpart;
            return fs::path();
        };
        const std::vector<FileOps::LeftEntry> left = FileOps().settleHeld(folder, twinOf);
        m_outcome.left.insert(m_outcome.left.end(), left.begin(), left.end());
    }

    void settleMove() {
        if (!FileOps::EntryExists(m_entry.to))
            return; // nothing was placed: the source is as it was
        if (!FileOps::EntryExists(m_entry.from)) {
            m_outcome.finished = true; // the folder went over in one rename
            return;
        }
        if (placed()) {
            // What is left at the source is what the folder's new place holds alike, or new.
            m_outcome.finished = true;
            keepLeft(run([&](FileOps& ops) { return ops.removeTwins(m_entry.from, m_entry.to); }));
            return;
        }
        // The source is whole: of the destination only twins of its entries can be this move's copy.
        keepLeft(run([&](FileOps& ops) { return ops.removeTwins(m_entry.to, m_entry.from); }));
    }

    void settleCopy() {
        if (!FileOps::EntryExists(m_entry.to))
            return;
        m_outcome.finished = placed() || FileOps().alike(m_entry.from, m_entry.to);
        if (!m_outcome.finished)
            m_outcome.problem =
                m_entry.to.string() + ": is no copy of " + m_entry.from.string() + " and stays as it is";
    }

    // The .idx follows the folder to its new place. An index there already stays:
    // the source's goes only when it is its twin, else both stay and it is told.
    void settleSideFile() {
        const fs::path source = IdxFile::SideFile(m_entry.from);
        const fs::path target = IdxFile::SideFile(m_entry.to);
        if (!FileOps::EntryExists(source))
            return;
        const bool copy = m_entry.what == StoreJournal::What::Copy;
        if (!FileOps::EntryExists(target)) {
            check(run(
                [&](FileOps& ops) { return copy ? ops.copy(source, target) : ops.move(source, target); }));
            return;
        }
        if (copy)
            return; // the copy has an index already
        const FileOps::Result removed = run([&](FileOps& ops) { return ops.removeTwins(source, target); });
        if (check(removed) && !removed.leftAtSource.empty() && m_outcome.problem.empty())
            m_outcome.problem = source.string() + ": differs from " + target.string() + " and stays";
    }

    void keepLeft(const FileOps::Result& removed) {
        if (check(removed))
            m_outcome.left.insert(m_outcome.left.end(), removed.leftAtSource.begin(),
                                  removed.leftAtSource.end());
    }

    bool check(const FileOps::Result& result) {
        if (!result.ok && m_outcome.problem.empty())
            m_outcome.problem = result.message();
        return result.ok;
    }

    FileOps::Result run(const FolderTransfer::Operation& operation) const {
        return FolderTransfer::Run(m_runner, operation);
    }

    StoreRecovery::Outcome& m_outcome;
    const StoreJournal::Entry& m_entry;
    FolderTransfer::Runner m_runner;
};

// Whether the store keeps the name for itself: its lock file, journals and held
// entries (".brimvault…"), and copies still being built under staging names.
bool IsStoreOwnName(const fs::path& name) {
    return name.string().starts_with(".brimvault") || StagingName::Parse(name.string());
}

// Whether the path, below the store that holds it (only its own name when none
// does), passes through or names an entry the store keeps for itself.
bool NamesStoreOwnEntry(const fs::path& path) {
    const fs::path store = StoreOf(path);
    const fs::path below = store.empty() ? path.filename() : RealEntryPath(path).lexically_relative(store);
    return std::any_of(below.begin(), below.end(), IsStoreOwnName);
}

// 1 for a folder, 0 for another entry, -1 when there is none (by its real path, a link as a link).
int Kind(const fs::path& path) {
    struct stat info {};
    if (::lstat(RealEntryPath(path).c_str(), &info) != 0)
        return -1;
    return S_ISDIR(info.st_mode) ? 1 : 0;
}

// Why the places of a folder change cannot be its own ("" when they can): the
// store's own entries are never a place, nor is a side file (which follows its
// folder), and a place that exists is of the other place's kind.
std::string PlaceRefusal(const StoreJournal::Entry& entry) {
    if (NamesStoreOwnEntry(entry.from) || NamesStoreOwnEntry(entry.to))
        return "it names a lock, journal, held or staging entry of a store as a place of the change";
    const int from = Kind(entry.from);
    const int to = Kind(entry.to);
    if (from >= 0 && to >= 0 && from != to)
        return "it names a folder and an entry that is no folder as the two places of the change";
    const bool folder = from == 1 || (from < 0 && to == 1);
    if (!folder && (StoreContent::IsSideFileName(entry.from.filename().string()) ||
                    StoreContent::IsSideFileName(entry.to.filename().string())))
        return "it names a side file as the entry it changes";
    return "";
}

// Why the journal in `root` cannot be trusted with the change it names ("" when
// it can): its two places must be two folders apart, by real path, and never
// the store's own entries. A folder change acts on an entry inside the store
// that holds the journal; a relocation's journal lies in its old store or in
// its new one.
std::string Refusal(const fs::path& root, const StoreJournal::Entry& entry) {
    if (FileOps::OneInsideTheOther(entry.from, entry.to))
        return "it names one folder, or a folder and one inside it, as both places of the change";
    if (entry.relocation()) {
        if (IsStoreOwnName(entry.from.filename()) || IsStoreOwnName(entry.to.filename()))
            return "it names a lock, journal, held or staging entry of a store as a place of the change";
        return IsSame(root, entry.from) || IsSame(root, entry.to) ? "" : "it names another store";
    }
    return IsInside(entry.from, root) ? PlaceRefusal(entry) : "it names folders outside the store";
}

// At the new place the settings name it: the relocation is completed, but only
// where the old place proves itself the old store of this relocation by its
// own journal (a move's old store is left to the start's removal, see
// StoreRelocation). At the old place: a whole copy is to be named by the
// settings and opened next; a cut-off one goes, but only when it holds this
// relocation's journal.
void SettleRelocation(const fs::path& root, StoreRecovery::Outcome& outcome) {
    const StoreJournal::Entry& entry = outcome.entry;
    FileOps::Result result;
    result.ok = true;
    if (IsSame(root, entry.to)) {
        // An empty old place is what a finish cut off after the old journal went leaves.
        std::error_code error;
        if (FileOps::EntryExists(entry.from) && !StoreRelocation::NotedIn(entry.from, entry) &&
            !fs::is_empty(entry.from, error)) {
            outcome.problem =
                entry.from.string() + ": holds no journal of this relocation and stays as it is";
            return;
        }
        outcome.finished = true;
        if (const int error = StoreRelocation::Complete(entry); error != 0)
            outcome.problem = (root / StoreJournal::kRemovalFileName).string() + ": " + std::strerror(error) +
                              "; the old store stays in " + entry.from.string();
        return;
    } else {
        SweepRelocationStaging(entry);
        if (FileOps::EntryExists(entry.to) && !StoreRelocation::NotedIn(entry.to, entry)) {
            outcome.problem = entry.to.string() + ": is no copy of this store and stays as it is";
            return;
        }
        outcome.finished = StoreRelocation::Settle(entry, result);
        outcome.opensNewStore = outcome.finished;
    }
    if (!result.ok)
        outcome.problem = result.message();
    else
        outcome.left = result.leftAtSource;
}

// Tells the problem after any that was found before.
void AddProblem(StoreRecovery::Outcome& outcome, const std::string& problem) {
    outcome.problem += (outcome.problem.empty() ? "" : "\n") + problem;
}

} // namespace

StoreRecovery::Outcome StoreRecovery::Recover(const fs::path& root, bool settlesRelocation,
                                              const FolderTransfer::Runner& runner) {
    Outcome outcome;
    const std::optional<StoreJournal::Found> found = StoreJournal::Read(root);
    if (!found)
        return outcome;
    outcome.found = true;
    if (found->entry) {
        outcome.entry = *found->entry;
        // A journal that cannot be trusted stays where it is for the user to see; nothing is touched.
        if (const std::string refusal = Refusal(root, outcome.entry); !refusal.empty()) {
            outcome.problem =
                (root / StoreJournal::kFileName).string() + ": " + refusal + "; it stays in place";
            outcome.refused = true;
            return outcome;
        }
    }
    const StoreJournal::Entry& entry = outcome.entry;
    if (!found->entry) {
        outcome.problem = found->problem;
    } else if (entry.relocation()) {
        outcome.leftForStart = !settlesRelocation;
        if (outcome.leftForStart)
            return outcome;
        SettleRelocation(root, outcome);
        if (outcome.opensNewStore)
            return outcome;
    } else if (!StoreOf(entry.to).empty()) {
        Recovery recovery(outcome, runner);
        recovery.sweep();
        recovery.settle();
    } else if (FileOps::EntryExists(entry.to)) {
        // Outside any store nothing is ours to settle: what is there stays, and so does the source.
        outcome.problem = entry.to.string() + ": lies outside the store; it stays as it is, and so does " +
                          entry.from.string();
    }
    // Settling removes only what exists twice or is a dead process's staging
    // copy, so what a failed step left is at worst a duplicate: the problem is
    // told once and the journal goes. A journal that cannot go is told too: the
    // next opening settles the change again.
    if (const int error = StoreJournal::Remove(root); error != 0)
        AddProblem(outcome, (root / StoreJournal::kFileName).string() + ": " + std::strerror(error) +
                                "; the journal stays, and the store's next opening settles the change again");
    return outcome;
}
