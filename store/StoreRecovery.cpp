#include "StoreRecovery.h"

#include "IdxFile.h"
#include "PlatformPaths.h"
#include "StagingName.h"
#include "StoreLock.h"
#include "StoreRelocation.h"

#include <dirent.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

// A journal acts only on folders of stores: inside this store, or inside or
// at the root of another (a relocated store names its old place).
bool InStore(const fs::path& path, const fs::path& root) {
    return IsInside(path, root) || !StoreLock::FindStoreRoot(PlatformPaths::FromFs(path)).isEmpty();
}

// Removes the staging copies of processes that are gone from the folder.
void SweepStaging(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> staging;
    while (const dirent* entry = ::readdir(dir))
        if (StagingName::Parse(entry->d_name))
            staging.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : staging)
        StagingName::RemoveLeftover(folder, name);
}

class Recovery {
public:
    Recovery(StoreRecovery::Outcome& outcome) : m_outcome(outcome), m_entry(outcome.entry) {}

    // Removes what a cut-off copy left beside the destination, which may lie
    // outside any store (a relocation's new place).
    void sweep() { SweepStaging(m_entry.to.parent_path()); }

    void settle() {
        if (m_entry.what == StoreJournal::What::Move)
            settleMove();
        else
            settleCopy();
        if (m_outcome.finished)
            settleSideFile();
    }

private:
    bool placed() const { return m_entry.step >= StoreJournal::Step::Placed; }

    void settleMove() {
        if (!Exists(m_entry.to))
            return; // nothing was placed: the source is as it was
        if (!Exists(m_entry.from)) {
            m_outcome.finished = true; // the folder went over in one rename
            return;
        }
        if (placed()) {
            // What is left at the source is what the folder's new place holds alike, or new.
            m_outcome.finished = true;
            keepLeft(FileOps().removeTwins(m_entry.from, m_entry.to));
            return;
        }
        // The source is whole: of the destination only twins of its entries can be this move's copy.
        keepLeft(FileOps().removeTwins(m_entry.to, m_entry.from));
    }

    void settleCopy() {
        if (!Exists(m_entry.to))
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
        if (!Exists(source))
            return;
        const bool copy = m_entry.what == StoreJournal::What::Copy;
        if (!Exists(target)) {
            check(copy ? FileOps().copy(source, target) : FileOps().move(source, target));
            return;
        }
        if (copy)
            return; // the copy has an index already
        const FileOps::Result removed = FileOps().removeTwins(source, target);
        if (check(removed) && !removed.leftAtSource.empty() && m_outcome.problem.empty())
            m_outcome.problem = source.string() + ": differs from " + target.string() + " and stays";
    }

    void keepLeft(const FileOps::Result& removed) {
        if (check(removed))
            m_outcome.left = removed.leftAtSource;
    }

    bool check(const FileOps::Result& result) {
        if (!result.ok && m_outcome.problem.empty())
            m_outcome.problem = result.message();
        return result.ok;
    }

    StoreRecovery::Outcome& m_outcome;
    const StoreJournal::Entry& m_entry;
};

// At the new place the settings name it: the old store goes. At the old
// place: a whole copy is to be named by the settings and opened next, any
// other goes.
void SettleRelocation(const fs::path& root, StoreRecovery::Outcome& outcome) {
    const StoreJournal::Entry& entry = outcome.entry;
    FileOps::Result result;
    result.ok = true;
    if (FileOps::EntryPath(root) == FileOps::EntryPath(entry.to)) {
        outcome.finished = true;
        result = StoreRelocation::Finish(entry);
    } else {
        SweepStaging(entry.to.parent_path());
        outcome.finished = StoreRelocation::Settle(entry, result);
        outcome.pending = outcome.finished;
    }
    if (!result.ok)
        outcome.problem = result.message();
    else
        outcome.left = result.leftAtSource;
}

} // namespace

StoreRecovery::Outcome StoreRecovery::Recover(const fs::path& root, bool settlesRelocation) {
    Outcome outcome;
    const std::optional<StoreJournal::Found> found = StoreJournal::Read(root);
    if (!found)
        return outcome;
    outcome.found = true;
    if (!found->entry) {
        outcome.problem = found->problem;
    } else if (found->entry->relocation()) {
        outcome.entry = *found->entry;
        outcome.pending = !settlesRelocation;
        if (settlesRelocation)
            SettleRelocation(root, outcome);
        if (outcome.pending)
            return outcome;
    } else {
        outcome.entry = *found->entry;
        const StoreJournal::Entry& entry = outcome.entry;
        const bool toInStore = InStore(entry.to, root);
        if (!InStore(entry.from, root) || (!toInStore && Exists(entry.to))) {
            outcome.problem =
                (root / StoreJournal::kFileName).string() + ": the journal names folders outside the store";
        } else {
            Recovery recovery(outcome);
            recovery.sweep();
            // A destination outside any store was never made: only staging copies can be left of it.
            if (toInStore)
                recovery.settle();
        }
    }
    // Settling removes only what exists twice or is a dead process's staging
    // copy, so what a failed step left is at worst a duplicate: the problem is
    // told once and the journal goes.
    StoreJournal::Remove(root);
    return outcome;
}
