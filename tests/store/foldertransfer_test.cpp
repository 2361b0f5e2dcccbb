#include "FolderTransfer.h"
#include "StoreJournal.h"
#include "StoreRecovery.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A destination that someone else took (the folder's name, or only its index's)
// is refused before the journal is written or anything is moved: a journal must
// never name a place this change did not make.
TEST(FolderTransferTest, TakenDestinationIsRefusedBeforeAnythingIsNoted) {
    const fs::path root = FreshTestFolder("foldertransfer") / "kim";
    Write(root / "Mail" / "a.eml", "message a");
    Write(root / "Mail.idx", "index");
    const struct {
        const char* name;
        fs::path taken;
        fs::path file; // what the other program wrote
    } cases[] = {
        {"folder of that name", root / "Post", root / "Post" / "theirs.eml"},
        {"index of that name", root / "Post.idx", root / "Post.idx"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Write(test.file, "theirs");
        bool started = false;
        const FolderTransfer transfer(root, [&started](const FolderTransfer::Operation& operation) {
            started = true;
            FileOps ops;
            return operation(ops);
        });
        for (bool move : {true, false}) {
            const FolderTransfer::Outcome outcome = move ? transfer.move(root / "Mail", root / "Post")
                                                         : transfer.copy(root / "Mail", root / "Post");
            EXPECT_FALSE(outcome.done);
            ASSERT_EQ(outcome.failures.size(), 1u);
            EXPECT_EQ(outcome.failures[0].error, EEXIST);
            EXPECT_EQ(outcome.failures[0].path, test.taken);
        }
        EXPECT_FALSE(started);
        EXPECT_FALSE(StoreJournal::Read(root));
        EXPECT_TRUE(fs::exists(root / "Mail" / "a.eml"));
        fs::remove_all(test.taken);
    }
    fs::remove_all(root.parent_path());
}

// The journal notes the folder as placed as soon as it has its new name, before
// its index follows: a crash from there on finishes the move, however the old
// place looks by then.
TEST(FolderTransferTest, JournalNotesThePlacedFolderBeforeItsIndexFollows) {
    const fs::path root = FreshTestFolder("foldertransfer") / "kim";
    Write(root / "Mail" / "a.eml", "message a");
    Write(root / "Mail.idx", "index");
    std::vector<StoreJournal::Step> steps;
    const FolderTransfer transfer(root, [&](const FolderTransfer::Operation& operation) {
        steps.push_back(StoreJournal::Read(root)->entry->step);
        FileOps ops;
        return operation(ops);
    });
    EXPECT_TRUE(transfer.move(root / "Mail", root / "Post").done);
    // The folder, then its index, then the sync of their new names.
    EXPECT_EQ(steps, (std::vector<StoreJournal::Step>{StoreJournal::Step::Folder, StoreJournal::Step::Placed,
                                                      StoreJournal::Step::Placed}));
    EXPECT_FALSE(StoreJournal::Read(root));
    fs::remove_all(root.parent_path());
}

// The new names are on disk before the journal goes: a copy's folder and side
// file are synced under their final names, a move syncs the folders it renamed
// out of and into, the side file's rename included. A sync that fails fails
// the change and keeps the journal, which the store's next opening settles.
TEST(FolderTransferTest, NewNamesAreSyncedBeforeTheJournalGoes) {
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        for (const bool syncFails : {false, true}) {
            SCOPED_TRACE(syncFails ? "the last sync fails" : "every sync succeeds");
            const fs::path root = FreshTestFolder("foldertransfer") / "kim";
            Write(root / ".brimvault.lock", ""); // a store, whose journal its opening settles
            Write(root / "Mail" / "a.eml", "message a");
            Write(root / "Mail.idx", "index");
            fs::create_directories(root / "Box");
            bool sideRenamed = false;
            bool syncedAfterSideRename = false;
            const FolderTransfer transfer(root, [&](const FolderTransfer::Operation& operation) {
                FileOps ops;
                ops.setFaultHook([&](FileOps::Step step, const fs::path& path) {
                    if (step == FileOps::Step::Rename && path == root / "Box" / "Post.idx")
                        sideRenamed = true;
                    if (step != FileOps::Step::Sync || !sideRenamed)
                        return 0;
                    EXPECT_TRUE(StoreJournal::Read(root)) << "synced after the journal went";
                    syncedAfterSideRename = true;
                    return syncFails ? EIO : 0;
                });
                return operation(ops);
            });
            const FolderTransfer::Outcome outcome = move
                                                        ? transfer.move(root / "Mail", root / "Box" / "Post")
                                                        : transfer.copy(root / "Mail", root / "Box" / "Post");
            EXPECT_TRUE(syncedAfterSideRename);
            EXPECT_EQ(outcome.done, !syncFails);
            EXPECT_EQ(outcome.failures.empty(), !syncFails);
            if (syncFails && !outcome.failures.empty()) {
                EXPECT_EQ(outcome.failures.back().step, FileOps::Step::Sync);
            }
            // Only a move keeps its journal: a copy whose name is not synced goes again.
            EXPECT_EQ(StoreJournal::Read(root).has_value(), syncFails && move);
            if (StoreJournal::Read(root)) {
                EXPECT_TRUE(StoreRecovery::Recover(root).finished);
            }
            EXPECT_FALSE(StoreJournal::Read(root));
            EXPECT_EQ(fs::exists(root / "Box" / "Post" / "a.eml"), move || !syncFails);
            EXPECT_EQ(fs::exists(root / "Box" / "Post.idx"), move || !syncFails);
            fs::remove_all(root.parent_path());
        }
    }
}

// A journal that cannot note the placed folder, or cannot be removed, is a
// failure of the change: the folder goes back to where the journal still has
// it, and the caller hears of both.
TEST(FolderTransferTest, JournalThatCannotBeWrittenOrRemovedFailsTheChange) {
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const fs::path root = FreshTestFolder("foldertransfer") / "kim";
        const fs::path journal = root / StoreJournal::kFileName;
        Write(root / "Mail" / "a.eml", "message a");
        Write(root / "Mail.idx", "index");
        bool blocked = false;
        const FolderTransfer transfer(root, [&](const FolderTransfer::Operation& operation) {
            FileOps ops;
            const FileOps::Result result = operation(ops);
            if (!blocked) {
                // A folder in the journal's place takes no new step and cannot be unlinked.
                blocked = true;
                fs::remove(journal);
                Write(journal / "in the way", "");
            }
            return result;
        });
        const FolderTransfer::Outcome outcome =
            move ? transfer.move(root / "Mail", root / "Post") : transfer.copy(root / "Mail", root / "Post");
        EXPECT_FALSE(outcome.done);
        std::vector<fs::path> failed;
        for (const FileOps::Result& failure : outcome.failures)
            failed.push_back(failure.path);
        EXPECT_EQ(failed, (std::vector<fs::path>{journal, journal}));
        EXPECT_TRUE(outcome.placed.empty());
        EXPECT_TRUE(fs::exists(root / "Mail" / "a.eml"));
        EXPECT_TRUE(fs::exists(root / "Mail.idx"));
        EXPECT_FALSE(fs::exists(root / "Post"));
        fs::remove_all(root.parent_path());
    }
}

} // namespace
