#include "StoreRecovery.h"

#include "PlatformPaths.h"
#include "StagingName.h"
#include "StoreLock.h"

#include <dirent.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

fs::path SideFile(const fs::path& folder) {
    return fs::path(folder.native() + ".idx");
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
        const fs::path& placed = m_entry.what == StoreJournal::What::Move ? settleMove() : settleCopy();
        if (m_outcome.problem.empty() && !placed.empty())
            settleSideFile(placed);
    }

private:
    // Where the folder is once the move is settled ("" when it could not be).
    const fs::path& settleMove() {
        const bool fromThere = Exists(m_entry.from);
        if (!fromThere || !Exists(m_entry.to)) {
            m_outcome.finished = !fromThere && Exists(m_entry.to);
            return m_outcome.finished ? m_entry.to : fromThere ? m_entry.from : kNowhere;
        }
        if (m_entry.step != StoreJournal::Step::Folder) {
            const FileOps::Result removed = FileOps().removeTwins(m_entry.from, m_entry.to);
            m_outcome.left = removed.leftAtSource;
            m_outcome.finished = removed.ok;
            return check(removed) ? m_entry.to : kNowhere;
        }
        // The source is whole: the copy goes, all but what has no counterpart there.
        const FileOps::Result removed = FileOps().remove(m_entry.to, [this](const fs::path& entry) {
            return !Exists(m_entry.from / entry.lexically_relative(m_entry.to));
        });
        return check(removed) ? m_entry.from : kNowhere;
    }

    const fs::path& settleCopy() {
        m_outcome.finished = Exists(m_entry.to);
        return m_outcome.finished ? m_entry.to : kNowhere;
    }

    // The .idx ends beside the folder: the one at the other place follows or, as a leftover copy, goes.
    void settleSideFile(const fs::path& placed) {
        const bool rolledBack = placed == m_entry.from;
        const fs::path at = SideFile(placed);
        const fs::path away = SideFile(rolledBack ? m_entry.to : m_entry.from);
        if (!Exists(away))
            return;
        const bool copy = m_entry.what == StoreJournal::What::Copy;
        if (!Exists(at)) {
            check(copy ? FileOps().copy(away, at) : FileOps().move(away, at));
            return;
        }
        if (rolledBack) {
            // The destination's copy goes when it is alike; one that differs is no index of the folder's.
            const FileOps::Result removed = FileOps().removeTwins(away, at);
            if (check(removed) && !removed.leftAtSource.empty())
                m_outcome.problem = away.string() + ": differs from " + at.string() + " and stays";
            return;
        }
        if (copy)
            return; // the copy has its own index already
        // A finished move: the source's index is the one in force and replaces a copy that differs.
        if (!FileOps().removeTwins(away, at).leftAtSource.empty() && check(FileOps().remove(at)))
            check(FileOps().move(away, at));
    }

    bool check(const FileOps::Result& result) {
        if (!result.ok && m_outcome.problem.empty())
            m_outcome.problem = result.message();
        return result.ok;
    }

    inline static const fs::path kNowhere;
    StoreRecovery::Outcome& m_outcome;
    const StoreJournal::Entry& m_entry;
};

} // namespace

StoreRecovery::Outcome StoreRecovery::Recover(const fs::path& root) {
    Outcome outcome;
    const std::optional<StoreJournal::Found> found = StoreJournal::Read(root);
    if (!found)
        return outcome;
    outcome.found = true;
    if (!found->entry) {
        outcome.problem = found->problem;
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
    // Settling removes only what exists twice, so what a failed step left is at
    // worst a duplicate: the problem is told once and the journal goes.
    StoreJournal::Remove(root);
    return outcome;
}
