#include "FolderTransfer.h"
#include "StoreJournal.h"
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
    EXPECT_EQ(steps,
              (std::vector<StoreJournal::Step>{StoreJournal::Step::Folder, StoreJournal::Step::Placed}));
    EXPECT_FALSE(StoreJournal::Read(root));
    fs::remove_all(root.parent_path());
}

} // namespace
