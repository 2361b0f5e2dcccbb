#include "ScopedReadOnlyFolder.h"
#include "StoreJournal.h"
#include "StoreLock.h"
#include "StoreRelocation.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Entry = StoreJournal::Entry;
using What = StoreJournal::What;

void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class StoreRelocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = FreshTestFolder("storerelocation");
        oldRoot = dir / "kim";
        newRoot = dir / "new" / "kim";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A relocation of a store that holds one message, begun: the store is
    // copied to its new place and noted there as whole.
    Entry Begun(What what) {
        fs::remove_all(dir);
        Write(oldRoot / ".brimvault.lock", "");
        Write(oldRoot / "Mail" / "m.eml", "mail message");
        fs::create_directories(newRoot.parent_path());
        const Entry entry{what, oldRoot, newRoot, StoreJournal::Step::Folder, (dir / "new").string(), "."};
        EXPECT_TRUE(StoreRelocation::Begin(entry, oldRoot).done);
        return entry;
    }

    fs::path dir, oldRoot, newRoot;
};

// A journal of the relocation that cannot be removed fails the call with the
// journal's path and errno, and a moved store's removal stays noted: the
// relocation is not over. The same call once the fault is gone (the next
// start, for the removal) ends it with every journal gone.
TEST_F(StoreRelocationTest, JournalThatCannotBeRemovedFailsTheCallWithItsReason) {
    const fs::path oldJournal = oldRoot / StoreJournal::kFileName;
    const fs::path copyJournal = newRoot / StoreJournal::kFileName;
    const fs::path removalNote = newRoot / StoreJournal::kRemovalFileName;
    enum class Call { Abandon, RemoveOldStore };
    const struct {
        const char* name;
        What what;
        Call call;
        fs::path journal; // the one that cannot be removed
        bool readOnly;    // its folder is read-only; else a folder takes its place during the call
        bool messageLeft; // a message arrived at the old place after the copy
    } cases[] = {
        {"abandoned move, the copy's journal", What::RelocateMove, Call::Abandon, copyJournal, false, false},
        {"abandoned copy, the copy's journal", What::RelocateCopy, Call::Abandon, copyJournal, true, false},
        {"abandoned copy, the old store's journal", What::RelocateCopy, Call::Abandon, oldJournal, true,
         false},
        {"old store removed whole, its journal", What::RelocateMove, Call::RemoveOldStore, oldJournal, false,
         false},
        {"old store with a message left, its journal", What::RelocateMove, Call::RemoveOldStore, oldJournal,
         true, true},
        {"old store removed, the removal note", What::RelocateMove, Call::RemoveOldStore, removalNote, true,
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Entry entry = Begun(test.what);
        if (test.call == Call::RemoveOldStore) {
            ASSERT_EQ(StoreRelocation::Complete(entry), 0);
            ASSERT_TRUE(StoreRelocation::PendingRemoval(newRoot));
            entry = *StoreRelocation::PendingRemoval(newRoot);
        }
        if (test.messageLeft)
            Write(oldRoot / "Mail" / "late.eml", "arrived later");
        bool blocking = !test.readOnly;
        const StoreRelocation::Runner runner = [&](const FolderTransfer::Operation& operation) {
            FileOps ops;
            const FileOps::Result result = operation(ops);
            if (blocking) {
                // A folder that is not empty takes the journal's place: it cannot be unlinked.
                fs::remove(test.journal);
                Write(test.journal / "in the way", "");
            }
            return result;
        };
        const auto call = [&] {
            return test.call == Call::Abandon ? StoreRelocation::Abandon(entry, oldRoot, runner)
                                              : StoreRelocation::RemoveOldStore(entry, newRoot, runner);
        };

        FileOps::Result result;
        {
            std::optional<ScopedReadOnlyFolder> readOnly;
            if (test.readOnly)
                readOnly.emplace(dir, test.journal.parent_path());
            result = call();
        }
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.path, test.journal);
        EXPECT_EQ(result.error, test.readOnly ? EACCES : EISDIR);
        EXPECT_TRUE(fs::exists(test.journal));
        EXPECT_EQ(StoreRelocation::PendingRemoval(newRoot).has_value(), test.call == Call::RemoveOldStore);

        blocking = false;
        if (fs::is_directory(test.journal))
            fs::remove_all(test.journal);
        EXPECT_TRUE(call().ok);
        for (const fs::path& journal : {oldJournal, copyJournal, removalNote})
            EXPECT_FALSE(fs::exists(journal)) << journal;
    }
}

// A removal of the old store killed just before its lock file goes leaves a
// place that holds only that lock file: the next start removes it, and the
// removal note goes only then.
TEST_F(StoreRelocationTest, RemovalKilledBeforeTheOldLockFileGoesIsFinishedByTheNextStart) {
    const Entry begun = Begun(What::RelocateMove);
    ASSERT_EQ(StoreRelocation::Complete(begun), 0);
    const std::optional<Entry> pending = StoreRelocation::PendingRemoval(newRoot);
    ASSERT_TRUE(pending);
    const fs::path lock = oldRoot / StoreLock::kLockFileName;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        StoreRelocation::RemoveOldStore(*pending, newRoot, [&](const FolderTransfer::Operation& operation) {
            FileOps ops;
            ops.setFaultHook([&](FileOps::Step step, const fs::path& path) {
                if (step == FileOps::Step::Remove && path == lock)
                    ::raise(SIGKILL);
                return 0;
            });
            return operation(ops);
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill point was never reached";
    ASSERT_EQ(std::distance(fs::directory_iterator(oldRoot), fs::directory_iterator()), 1);
    ASSERT_TRUE(fs::exists(lock));

    const std::optional<Entry> next = StoreRelocation::PendingRemoval(newRoot);
    ASSERT_TRUE(next) << "the removal is no longer noted while its old place stays";
    const FileOps::Result removed = StoreRelocation::RemoveOldStore(*next, newRoot);
    EXPECT_TRUE(removed.ok) << removed.message();
    EXPECT_FALSE(fs::exists(oldRoot));
    EXPECT_FALSE(StoreRelocation::PendingRemoval(newRoot));
    EXPECT_TRUE(fs::exists(newRoot / "Mail" / "m.eml"));
}

// A removal note in the old store that names another store's removal (it came
// along with a copy of that store) is a control file, not mail: the new store's
// own note differs from it, yet it is never left behind as new or changed.
TEST_F(StoreRelocationTest, OldStoresRemovalNoteOfAnotherStoreIsNoMail) {
    const Entry begun = Begun(What::RelocateMove);
    ASSERT_EQ(StoreRelocation::Complete(begun), 0);
    {
        StoreJournal copied(oldRoot, StoreJournal::kRemovalFileName);
        ASSERT_EQ(copied.replace({What::RelocateMove, dir / "elsewhere", dir / "other",
                                  StoreJournal::Step::RemovingOldStore, dir.string(), "."}),
                  0);
        copied.keep();
    }
    const FileOps::Result removed =
        StoreRelocation::RemoveOldStore(*StoreRelocation::PendingRemoval(newRoot), newRoot);
    EXPECT_TRUE(removed.ok) << removed.message();
    EXPECT_TRUE(removed.leftAtSource.empty()) << removed.leftAtSource.front().path;
    EXPECT_FALSE(fs::exists(oldRoot));
    EXPECT_FALSE(StoreRelocation::PendingRemoval(newRoot));
}

} // namespace
