#include "StoreJournal.h"
#include "StoreRecovery.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Entry = StoreJournal::Entry;
using What = StoreJournal::What;
using Step = StoreJournal::Step;

void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string Read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return file ? std::string(std::istreambuf_iterator<char>(file), {}) : "<missing>";
}

bool Exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The files below a folder with their contents, by relative path.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (Exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files[entry.path().lexically_relative(folder).string()] = Read(entry.path());
    return files;
}

class StoreRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = FreshTestFolder("storerecovery");
        root = dir / "kim";
        from = root / "Mail";
        to = root / "Archive" / "Mail";
        Write(root / ".brimvault.lock", "");
        fs::create_directories(root / "Archive");
    }
    void TearDown() override { fs::remove_all(dir); }

    // The source's messages and index as a cut-off move found them.
    void MakeSource() {
        Write(from / "a.eml", "message a");
        Write(from / "Inbox" / "b.eml", "message b");
        Write(root / "Mail.idx", "index");
    }
    void CopySourceToTarget() { fs::copy(from, to, fs::copy_options::recursive); }
    // The journal of a change that was cut off after writing it.
    void Journal(What what, Step step) {
        Write(root / StoreJournal::kFileName, StoreJournal::Format({what, from, to, step}));
    }

    fs::path dir, root, from, to;
    const std::map<std::string, std::string> messages{{"a.eml", "message a"}, {"Inbox/b.eml", "message b"}};
};

TEST(StoreJournalTest, ReadsBackWhatItWroteAndRefusesAnythingElse) {
    const Entry entry{What::Copy, "/store/kim/Mail\nbox", "/store/kim/Archive/Mail\nbox",
                      Step::RemovingSource};
    EXPECT_EQ(StoreJournal::Parse(StoreJournal::Format(entry)), entry);
    const std::string good = StoreJournal::Format(entry);
    const struct {
        const char* name;
        std::string bytes;
    } damaged[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 3)},
        {"without its last separator", good.substr(0, good.size() - 1)},
        {"bytes after it", good + "x"},
        {"another format", "brimvault-journal 2" + good.substr(good.find('\0'))},
        {"unknown change", StoreJournal::Format(entry).replace(good.find("copy"), 4, "wipe")},
        {"relative path", StoreJournal::Format({What::Move, "Mail", "/store/kim/Archive", Step::Folder})},
    };
    for (const auto& test : damaged)
        EXPECT_FALSE(StoreJournal::Parse(test.bytes)) << test.name;
}

// A move cut off before its copy was verified and on disk is rolled back: the
// source was never touched, so only the copy and its index go.
TEST_F(StoreRecoveryTest, MoveCutOffBeforeItsCopyWasSafeIsRolledBack) {
    MakeSource();
    CopySourceToTarget();
    Write(to / "Inbox" / "b.eml", "message"); // a copy cut short
    Write(root / "Archive" / "Mail.idx", "index");
    Journal(What::Move, Step::Folder);

    const StoreRecovery::Outcome outcome = StoreRecovery::Recover(root);
    EXPECT_TRUE(outcome.found);
    EXPECT_FALSE(outcome.finished);
    EXPECT_EQ(outcome.problem, "");
    EXPECT_EQ(Files(from), messages);
    EXPECT_EQ(Read(root / "Mail.idx"), "index");
    EXPECT_FALSE(Exists(to));
    EXPECT_FALSE(Exists(root / "Archive" / "Mail.idx"));
    EXPECT_FALSE(Exists(root / StoreJournal::kFileName));

    // An index at the destination that differs from the source's is no copy of it: it stays, and is told.
    CopySourceToTarget();
    Write(root / "Archive" / "Mail.idx", "another index");
    Journal(What::Move, Step::Folder);
    const StoreRecovery::Outcome differing = StoreRecovery::Recover(root);
    EXPECT_NE(differing.problem.find("differs"), std::string::npos) << differing.problem;
    EXPECT_TRUE(differing.left.empty());
    EXPECT_EQ(Read(root / "Archive" / "Mail.idx"), "another index");
    EXPECT_EQ(Read(root / "Mail.idx"), "index");
    EXPECT_EQ(Files(from), messages);
}

// A move cut off while it removed its source is finished; an entry that the
// copy does not hold alike stays at the source and is reported.
TEST_F(StoreRecoveryTest, MoveCutOffWhileRemovingItsSourceIsFinished) {
    MakeSource();
    CopySourceToTarget();
    fs::remove(from / "a.eml"); // removed before the cut
    Write(from / "Inbox" / "new.eml", "arrived later");
    Journal(What::Move, Step::RemovingSource);

    const StoreRecovery::Outcome outcome = StoreRecovery::Recover(root);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.problem, "");
    EXPECT_EQ(Files(to), messages);
    EXPECT_EQ(Files(from), (std::map<std::string, std::string>{{"Inbox/new.eml", "arrived later"}}));
    ASSERT_EQ(outcome.left.size(), 1u);
    EXPECT_EQ(outcome.left[0].path, from / "Inbox" / "new.eml");
    EXPECT_EQ(Read(root / "Archive" / "Mail.idx"), "index");
    EXPECT_FALSE(Exists(root / "Mail.idx"));
}

// A copy that took its place gets its index; one that did not leaves no
// staging copy behind.
TEST_F(StoreRecoveryTest, CopyIsFinishedOnceInPlaceAndLeavesNoStagingCopy) {
    MakeSource();
    CopySourceToTarget();
    Journal(What::Copy, Step::Folder);
    EXPECT_TRUE(StoreRecovery::Recover(root).finished);
    EXPECT_EQ(Files(to), messages);
    EXPECT_EQ(Read(root / "Archive" / "Mail.idx"), "index");
    EXPECT_EQ(Read(root / "Mail.idx"), "index");

    fs::remove_all(to);
    fs::remove(root / "Archive" / "Mail.idx");
    // A process that no longer runs: the child of a fork, waited for.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path staging = root / "Archive" / (".Mail." + std::to_string(gone) + "-0.part");
    Write(staging / "a.eml", "message");
    Journal(What::Copy, Step::Folder);
    EXPECT_FALSE(StoreRecovery::Recover(root).finished);
    EXPECT_FALSE(Exists(staging));
    EXPECT_FALSE(Exists(to));
    EXPECT_EQ(Files(from), messages);
}

// A journal that is damaged or names folders outside the store touches
// nothing; it is reported and goes.
TEST_F(StoreRecoveryTest, JournalThatCannotBeTrustedTouchesNothing) {
    MakeSource();
    const fs::path outside = dir / "elsewhere";
    Write(outside / "a.eml", "message a");
    CopySourceToTarget();
    Write(root / StoreJournal::kFileName,
          StoreJournal::Format({What::Move, outside, to, Step::RemovingSource}));
    StoreRecovery::Outcome outcome = StoreRecovery::Recover(root);
    EXPECT_NE(outcome.problem.find("outside the store"), std::string::npos) << outcome.problem;
    EXPECT_EQ(Read(outside / "a.eml"), "message a");
    EXPECT_FALSE(Exists(root / StoreJournal::kFileName));

    Write(root / StoreJournal::kFileName, "brimvault-journal 1");
    outcome = StoreRecovery::Recover(root);
    EXPECT_NE(outcome.problem.find("damaged"), std::string::npos) << outcome.problem;
    EXPECT_EQ(Files(from), messages);
    EXPECT_EQ(Files(to), messages);
    EXPECT_FALSE(Exists(root / StoreJournal::kFileName));
}

} // namespace
