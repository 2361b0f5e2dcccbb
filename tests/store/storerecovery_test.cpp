#include "FolderTransfer.h"
#include "IdxFile.h"
#include "PlatformPaths.h"
#include "ScopedReadOnlyFolder.h"
#include "StoreJournal.h"
#include "StoreRecovery.h"
#include "StoreRelocation.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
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

// A process that no longer runs: the child of a fork, waited for.
pid_t GonePid() {
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    return gone;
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
    const Entry relocation{What::RelocateMove, "/store/kim", "/new/kim", Step::Placed, "/new", "."};
    EXPECT_EQ(StoreJournal::Parse(StoreJournal::Format(relocation)), relocation);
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
        {"relocation without its settings",
         StoreJournal::Format(entry).replace(good.find("copy"), 4, "relocate-copy")},
        {"settings of no relocation", good + "/new" + '\0' + "." + '\0'},
    };
    for (const auto& test : damaged)
        EXPECT_FALSE(StoreJournal::Parse(test.bytes)) << test.name;
}

// A move cut off before its folder was placed is rolled back: the source was
// never touched, so only what it made goes: staging copies of a process that
// is gone, and a placed copy whose entries are twins of the source's. An index
// at the destination was never made by it (the index follows the placed
// folder) and stays.
TEST_F(StoreRecoveryTest, MoveCutOffBeforeItsFolderWasPlacedIsRolledBack) {
    MakeSource();
    const fs::path staging = root / "Archive" / (".Mail." + std::to_string(GonePid()) + "-0.part");
    Write(staging / "Inbox" / "b.eml", "message"); // a copy cut short
    Journal(What::Move, Step::Folder);

    const StoreRecovery::Outcome outcome = StoreRecovery::Recover(root);
    EXPECT_TRUE(outcome.found);
    EXPECT_FALSE(outcome.finished);
    EXPECT_EQ(outcome.problem, "");
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(Files(from), messages);
    EXPECT_EQ(Read(root / "Mail.idx"), "index");
    EXPECT_FALSE(Exists(to));
    EXPECT_FALSE(Exists(root / StoreJournal::kFileName));

    // A copy that took its name, not yet checked against the source.
    CopySourceToTarget();
    Write(root / "Archive" / "Mail.idx", "another index");
    Journal(What::Move, Step::Folder);
    const StoreRecovery::Outcome placedCopy = StoreRecovery::Recover(root);
    EXPECT_EQ(placedCopy.problem, "");
    EXPECT_TRUE(placedCopy.left.empty());
    EXPECT_FALSE(Exists(to));
    EXPECT_EQ(Read(root / "Archive" / "Mail.idx"), "another index");
    EXPECT_EQ(Read(root / "Mail.idx"), "index");
    EXPECT_EQ(Files(from), messages);

    // Neither does a source without an index take that one.
    fs::remove(root / "Mail.idx");
    CopySourceToTarget();
    Journal(What::Move, Step::Folder);
    StoreRecovery::Recover(root);
    EXPECT_FALSE(Exists(root / "Mail.idx"));
    EXPECT_EQ(Read(root / "Archive" / "Mail.idx"), "another index");
}

// Another program wrote a message of the same name, but other content, at the
// other place of a cut-off move. Rolled back or finished, that message is the
// only copy of its mail and stays, and so does the index already beside the
// folder's new place; only twins go.
TEST_F(StoreRecoveryTest, SameNamedOtherMessageAtTheOtherPlaceOfACutMoveStays) {
    const struct {
        const char* name;
        Step step;
        bool finished;
    } cases[] = {
        {"before the folder was placed", Step::Folder, false},
        {"after the folder was placed", Step::Placed, true},
        {"while the source was removed", Step::RemovingSource, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(from);
        fs::remove_all(to);
        MakeSource();
        Write(to / "a.eml", "message a");
        Write(to / "Inbox" / "b.eml", "Weekly report, another week");
        Write(root / "Archive" / "Mail.idx", "their index");
        Journal(What::Move, test.step);

        const StoreRecovery::Outcome outcome = StoreRecovery::Recover(root);
        EXPECT_EQ(outcome.finished, test.finished);
        const fs::path kept = test.finished ? from : to; // the place that keeps the other message
        ASSERT_EQ(outcome.left.size(), 1u);
        EXPECT_EQ(outcome.left[0].path, kept / "Inbox" / "b.eml");
        EXPECT_EQ(Read(to / "Inbox" / "b.eml"), "Weekly report, another week");
        EXPECT_EQ(Read(from / "Inbox" / "b.eml"), "message b");
        // Message a is kept exactly once.
        EXPECT_NE(Exists(from / "a.eml"), Exists(to / "a.eml"));
        EXPECT_EQ(Read(test.finished ? to / "a.eml" : from / "a.eml"), "message a");
        EXPECT_EQ(Read(root / "Archive" / "Mail.idx"), "their index");
        EXPECT_EQ(Read(root / "Mail.idx"), "index");
        if (test.finished) {
            EXPECT_NE(outcome.problem.find("differs"), std::string::npos) << outcome.problem;
        } else {
            EXPECT_EQ(outcome.problem, "");
        }
    }
}

// A rename that placed its folder is finished although its old place was made
// again (empty) before the store was opened: the folder stays where it went,
// its index follows it, and the empty old folders go.
TEST_F(StoreRecoveryTest, PlacedMoveIsFinishedWhenItsSourceWasMadeAgain) {
    MakeSource();
    fs::rename(from, to);
    fs::create_directories(from / "Inbox");
    Journal(What::Move, Step::Placed);

    const StoreRecovery::Outcome outcome = StoreRecovery::Recover(root);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.problem, "");
    EXPECT_TRUE(outcome.left.empty());
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(Files(to), messages);
    EXPECT_EQ(Read(root / "Archive" / "Mail.idx"), "index");
    EXPECT_FALSE(Exists(root / "Mail.idx"));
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
    const fs::path staging = root / "Archive" / (".Mail." + std::to_string(GonePid()) + "-0.part");
    Write(staging / "a.eml", "message");
    Journal(What::Copy, Step::Folder);
    EXPECT_FALSE(StoreRecovery::Recover(root).finished);
    EXPECT_FALSE(Exists(staging));
    EXPECT_FALSE(Exists(to));
    EXPECT_EQ(Files(from), messages);
}

// A folder that another program put at the copy's destination before the copy
// took its name is no copy: it stays as it is, gets no index, and is told.
TEST_F(StoreRecoveryTest, CopyWhoseDestinationIsAnotherFolderLeavesItAlone) {
    MakeSource();
    Write(to / "a.eml", "their message");
    Journal(What::Copy, Step::Folder);

    const StoreRecovery::Outcome outcome = StoreRecovery::Recover(root);
    EXPECT_FALSE(outcome.finished);
    EXPECT_NE(outcome.problem.find("no copy"), std::string::npos) << outcome.problem;
    EXPECT_EQ(Files(to), (std::map<std::string, std::string>{{"a.eml", "their message"}}));
    EXPECT_FALSE(Exists(root / "Archive" / "Mail.idx"));
    EXPECT_EQ(Files(from), messages);
    EXPECT_EQ(Read(root / "Mail.idx"), "index");
}

// A relocation's journal is settled only by the program's start, which makes
// the settings follow it: any other opening leaves it, and no other change
// may take its place until then.
TEST_F(StoreRecoveryTest, RelocationJournalWaitsForTheStart) {
    MakeSource();
    const Entry relocation{What::RelocateMove,     root, dir / "new" / "kim", Step::Folder,
                           (dir / "new").string(), "."};
    Write(root / StoreJournal::kFileName, StoreJournal::Format(relocation));
    const StoreRecovery::Outcome outcome = StoreRecovery::Recover(root);
    EXPECT_TRUE(outcome.leftForStart);
    EXPECT_EQ(StoreJournal::Read(root)->entry, relocation);
    StoreJournal other(root);
    EXPECT_EQ(other.begin({What::Move, from, to, Step::Folder}), EBUSY);
    EXPECT_EQ(StoreJournal::Read(root)->entry, relocation);

    // The start: the copy never became whole, so the relocation did not happen.
    const StoreRecovery::Outcome atStart = StoreRecovery::Recover(root, true);
    EXPECT_FALSE(atStart.finished);
    EXPECT_FALSE(atStart.opensNewStore);
    EXPECT_FALSE(StoreJournal::Read(root));
    EXPECT_EQ(Files(from), messages);
}

// A damaged journal touches nothing; it is reported and goes.
TEST_F(StoreRecoveryTest, DamagedJournalTouchesNothing) {
    MakeSource();
    CopySourceToTarget();
    Write(root / StoreJournal::kFileName, "brimvault-journal 1");
    const StoreRecovery::Outcome outcome = StoreRecovery::Recover(root);
    EXPECT_NE(outcome.problem.find("damaged"), std::string::npos) << outcome.problem;
    EXPECT_EQ(Files(from), messages);
    EXPECT_EQ(Files(to), messages);
    EXPECT_FALSE(Exists(root / StoreJournal::kFileName));
}

// A journal that cannot be removed once its change was settled is told after
// any other problem, with its path and errno, and stays; the next opening
// settles the change again and removes it.
TEST_F(StoreRecoveryTest, JournalThatCannotBeRemovedIsToldAndStays) {
    const fs::path journal = root / StoreJournal::kFileName;
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* problemBefore; // what is told first ("" for nothing)
    } cases[] = {
        {"a move cut off before its folder went", [&] { Journal(What::Move, Step::Folder); }, ""},
        {"a damaged journal", [&] { Write(journal, "brimvault-journal 1"); }, "damaged"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        MakeSource();
        test.plant();
        StoreRecovery::Outcome outcome;
        {
            const ScopedReadOnlyFolder readOnly(dir, root);
            outcome = StoreRecovery::Recover(root);
        }
        const std::string told = journal.string() + ": " + std::strerror(EACCES);
        EXPECT_NE(outcome.problem.find(told), std::string::npos) << outcome.problem;
        EXPECT_NE(outcome.problem.find(test.problemBefore), std::string::npos) << outcome.problem;
        EXPECT_TRUE(Exists(journal));
        EXPECT_EQ(Files(from), messages);

        EXPECT_EQ(StoreRecovery::Recover(root).problem.find(told), std::string::npos);
        EXPECT_FALSE(Exists(journal));
    }
}

// Planted journals: a journal acts only inside the stores it proves, judged
// on real paths. Whatever one names (one folder twice, a path through a link
// or "..", folders outside the store, another store, a store's held, staging
// or control entries, a side file, a folder and a file), every byte inside and
// outside the store stays; one that fails a check stays in place and is told.
TEST_F(StoreRecoveryTest, PlantedJournalsTouchNothingOutsideWhatTheyProve) {
    const fs::path backup = dir / "backup";
    const fs::path other = dir / "other";
    const auto plant = [&] {
        fs::remove_all(dir);
        MakeSource();
        Write(root / ".brimvault.lock", "");
        Write(root / "Archive" / "Mail.idx", "index");
        // A backup outside the store with twins of the store's folder, reached by a link in the store.
        fs::create_directories(backup / "kim");
        fs::copy(from, backup / "Mail", fs::copy_options::recursive);
        fs::copy(from, backup / "kim" / "Mail", fs::copy_options::recursive);
        fs::create_directory_symlink(backup, root / "Backup");
        fs::create_directory_symlink(from, root / "MailLink");
        // Another store holding twins too.
        Write(other / ".brimvault.lock", "");
        fs::copy(from, other / "Mail", fs::copy_options::recursive);
    };
    const auto relocation = [](What what, const fs::path& old, const fs::path& place, Step step) {
        return Entry{what, old, place, step, place.parent_path().string(), "."};
    };
    const struct {
        const char* name;
        std::function<Entry()> journal;
        bool refused;
    } cases[] = {
        {"one folder as both places",
         [&] {
             return Entry{What::Move, from, from, Step::RemovingSource};
         },
         true},
        {"one folder through ..",
         [&] {
             return Entry{What::Move, from, root / "Archive" / ".." / "Mail", Step::Placed};
         },
         true},
        {"one folder through a link",
         [&] {
             return Entry{What::Move, from, root / "MailLink", Step::Placed};
         },
         true},
        {"a folder and one inside it",
         [&] {
             return Entry{What::Move, from / "Inbox", from, Step::RemovingSource};
         },
         true},
        {"a source outside the store",
         [&] {
             return Entry{What::Move, backup / "Mail", to, Step::RemovingSource};
         },
         true},
        {"a source through a link in the store",
         [&] {
             return Entry{What::Move, root / "Backup" / "Mail", from, Step::RemovingSource};
         },
         true},
        {"a destination outside the store",
         [&] {
             return Entry{What::Move, from, backup / "Mail", Step::Folder};
         },
         false},
        {"a destination through a link in the store",
         [&] {
             return Entry{What::Move, from, root / "Backup" / "Mail", Step::Folder};
         },
         false},
        {"a copy into a link in the store",
         [&] {
             return Entry{What::Copy, from, root / "Backup" / "Mail", Step::Placed};
         },
         false},
        // The store's own entries are never a place: held, staging and control entries, side files.
        {"a folder moved to a holding name",
         [&] {
             const fs::path held = root / (".brimvault-held." + std::to_string(GonePid()) + "-0");
             fs::copy(from, held, fs::copy_options::recursive);
             return Entry{What::Move, from, held, Step::Placed};
         },
         true},
        {"a message moved to a holding name",
         [&] {
             const fs::path held = from / (".brimvault-held." + std::to_string(GonePid()) + "-0");
             Write(held / "a.eml", "message a");
             return Entry{What::Move, from / "a.eml", held / "a.eml", Step::Placed};
         },
         true},
        {"a folder moved to a staging name",
         [&] {
             const fs::path staging = root / "Archive" / (".Mail." + std::to_string(::getpid()) + "-0.part");
             fs::copy(from, staging, fs::copy_options::recursive);
             return Entry{What::Move, from, staging, Step::Placed};
         },
         true},
        {"a copy onto another store's removal note",
         [&] {
             fs::copy(from, other / StoreJournal::kRemovalFileName, fs::copy_options::recursive);
             return Entry{What::Copy, from, other / StoreJournal::kRemovalFileName, Step::Placed};
         },
         true},
        {"the lock file moved",
         [&] {
             Write(root / "Archive" / "lock", "");
             return Entry{What::Move, root / ".brimvault.lock", root / "Archive" / "lock", Step::Placed};
         },
         true},
        {"a side file moved as an entry",
         [&] {
             return Entry{What::Move, root / "Mail.idx", root / "Archive" / "Mail.idx", Step::Placed};
         },
         true},
        {"a folder moved onto a file",
         [&] {
             return Entry{What::Move, from, root / "Archive" / "Mail.idx", Step::Placed};
         },
         true},
        {"a relocation of the store onto itself",
         [&] { return relocation(What::RelocateMove, root, root, Step::Placed); }, true},
        {"a relocation of the store into itself",
         [&] { return relocation(What::RelocateMove, root, from / "kim", Step::Folder); }, true},
        {"a relocation naming another store as the old one",
         [&] { return relocation(What::RelocateMove, other, root, Step::Placed); }, false},
        {"a relocation naming a backup as its copy",
         [&] { return relocation(What::RelocateMove, root, backup / "kim", Step::Folder); }, false},
        {"a relocation between two other places",
         [&] { return relocation(What::RelocateMove, backup / "kim", other, Step::Placed); }, true},
    };
    for (const auto& test : cases) {
        for (const bool atStart : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (atStart ? ", at the start" : ""));
            plant();
            // The staging copy a killed copy of someone else's might have left outside the store.
            const fs::path staging = backup / (".Mail." + std::to_string(GonePid()) + "-0.part");
            Write(staging / "a.eml", "message a");
            const Entry journal = test.journal();
            Write(root / StoreJournal::kFileName, StoreJournal::Format(journal));
            const auto before = Files(dir);

            const StoreRecovery::Outcome outcome = StoreRecovery::Recover(root, atStart);
            auto after = Files(dir);
            if (!Exists(root / StoreJournal::kFileName))
                after[(root / StoreJournal::kFileName).lexically_relative(dir).string()] =
                    StoreJournal::Format(journal);
            EXPECT_EQ(after, before);
            EXPECT_FALSE(outcome.finished);
            EXPECT_EQ(outcome.refused, test.refused) << outcome.problem;
            if (test.refused) {
                EXPECT_TRUE(Exists(root / StoreJournal::kFileName));
                EXPECT_NE(outcome.problem.find(StoreJournal::kFileName), std::string::npos)
                    << outcome.problem;
            }
            if (!journal.relocation() || atStart) {
                EXPECT_NE(outcome.problem, "");
            }
        }
    }
}

// Removals killed while they hold an entry, then the store opened again.

// The messages of a folder with their contents, by name.
std::map<std::string, std::string> Messages(const fs::path& folder) {
    std::map<std::string, std::string> messages;
    if (Exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".eml")
                messages[entry.path().filename().string()] = Read(entry.path());
    return messages;
}

// The names the folder's side file has records of.
std::set<std::string> Records(const fs::path& folder) {
    std::set<std::string> names;
    for (const QString& name : IdxFile::RecordNames(PlatformPaths::FromFs(folder)))
        names.insert(name.toStdString());
    return names;
}

// Every entry below the folder that a removal holds, hidden from the store.
std::vector<std::string> HeldBelow(const fs::path& folder) {
    std::vector<std::string> held;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".brimvault-held."))
            held.push_back(entry.path().string());
    return held;
}

// Another program rewrites the message in place, keeping its inode, its size and its times.
void RewriteInPlace(const fs::path& path) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0)
        return;
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "message A";
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Runs `work` in a child process of its own process group with a runner whose
// file operations go across file systems; the child is killed once a removal
// holds the message "a.eml", which another program rewrote in place just
// before (when `rewritten`). True when it was killed there.
bool KilledWhileHolding(bool rewritten, const std::function<void(const FolderTransfer::Runner&)>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::alarm(60); // ends a child that never gets there
        work([rewritten](const FolderTransfer::Operation& operation) {
            FileOps ops;
            int renames = 0;
            ops.setFaultHook([rewritten, &renames](FileOps::Step step, const fs::path& path) {
                if (step == FileOps::Step::Rename && renames++ == 0)
                    return EXDEV;
                if (step != FileOps::Step::Remove || path.filename() != "a.eml")
                    return 0;
                if (path.parent_path().filename().string().starts_with(".brimvault-held."))
                    ::raise(SIGKILL);
                if (rewritten)
                    RewriteInPlace(path);
                return 0;
            });
            return operation(ops);
        });
        ::_exit(0);
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    if (child > 0)
        ::kill(-child, SIGKILL); // whatever the child started
    return waited && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class HeldEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = FreshTestFolder("heldentry");
        root = dir / "kim";
        from = root / "Mail";
        to = root / "Archive" / "Mail";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A store with the folder Mail (two messages, both in its side file).
    void MakeStore() {
        fs::remove_all(dir);
        Write(root / ".brimvault.lock", "");
        fs::create_directories(root / "Archive");
        Write(from / "a.eml", "message a");
        Write(from / "b.eml", "message b");
        for (const char* name : {"a", "b"})
            ASSERT_TRUE(IdxFile::MakeIdxFile(PlatformPaths::FromFs(from),
                                             IdxFile::MakeIdxLine(name, "kim@x", "lee@x", "0", "d", 9),
                                             false));
    }

    fs::path dir, root, from, to;
};

// A removal killed while it holds an entry, on each path that removes entries
// as twins: the source of a move across file systems, the store's opening as it
// finishes such a move or rolls one back, and the removal of a relocated
// store's old place. The next opening leaves nothing hidden: an entry that is
// still a twin goes, one that another program rewrote in place just before it
// was held is visible again under its name, indexed in its folder's side file.
TEST_F(HeldEntryTest, NextOpeningAfterAKillWhileHoldingHidesNothing) {
    const fs::path newRoot = dir / "new" / "kim";
    const Entry relocation{What::RelocateMove,     root, newRoot, Step::RemovingOldStore,
                           (dir / "new").string(), "."};
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::function<void(const FolderTransfer::Runner&)> run;
        std::function<void()> openAgain;
        fs::path kept;    // the folder that keeps every message, with its side file
        fs::path cleared; // the folder the removal empties
    } paths[] = {
        {"source of a move", [] {},
         [&](const FolderTransfer::Runner& runner) { FolderTransfer(root, runner).move(from, to); },
         [&] { StoreRecovery::Recover(root); }, to, from},
        {"the opening finishing a move",
         [&] {
             fs::copy(from, to, fs::copy_options::recursive);
             Write(root / StoreJournal::kFileName,
                   StoreJournal::Format({What::Move, from, to, Step::Placed}));
         },
         [&](const FolderTransfer::Runner& runner) { StoreRecovery::Recover(root, false, runner); },
         [&] { StoreRecovery::Recover(root); }, to, from},
        {"the opening rolling a move back",
         [&] {
             fs::copy(from, to, fs::copy_options::recursive);
             Write(root / StoreJournal::kFileName,
                   StoreJournal::Format({What::Move, from, to, Step::Folder}));
         },
         [&](const FolderTransfer::Runner& runner) { StoreRecovery::Recover(root, false, runner); },
         [&] { StoreRecovery::Recover(root); }, from, to},
        {"the removal of a relocated store's old place",
         [&] {
             fs::create_directories(newRoot.parent_path());
             fs::copy(root, newRoot, fs::copy_options::recursive);
             Entry noted = relocation;
             noted.step = Step::Folder;
             Write(root / StoreJournal::kFileName, StoreJournal::Format(noted));
             Write(newRoot / StoreJournal::kRemovalFileName, StoreJournal::Format(relocation));
         },
         [&](const FolderTransfer::Runner& runner) {
             StoreRelocation::RemoveOldStore(relocation, newRoot, runner);
         },
         [&] {
             const std::optional<Entry> pending = StoreRelocation::PendingRemoval(newRoot);
             ASSERT_TRUE(pending);
             StoreRelocation::RemoveOldStore(*pending, newRoot);
         },
         newRoot / "Mail", from},
    };
    const std::map<std::string, std::string> messages{{"a.eml", "message a"}, {"b.eml", "message b"}};
    for (const auto& path : paths) {
        for (const bool rewritten : {false, true}) {
            SCOPED_TRACE(std::string(path.name) + (rewritten ? ", rewritten in place" : ""));
            MakeStore();
            path.prepare();
            ASSERT_TRUE(KilledWhileHolding(rewritten, path.run));
            ASSERT_EQ(HeldBelow(dir).size(), 1u);

            path.openAgain();
            EXPECT_EQ(HeldBelow(dir), std::vector<std::string>());
            EXPECT_FALSE(Exists(root / StoreJournal::kFileName));
            EXPECT_EQ(Messages(path.kept), messages);
            EXPECT_EQ(Records(path.kept), (std::set<std::string>{"a", "b"}));
            if (rewritten) {
                EXPECT_EQ(Messages(path.cleared),
                          (std::map<std::string, std::string>{{"a.eml", "message A"}}));
                if (path.cleared == from) {
                    EXPECT_EQ(Records(path.cleared), std::set<std::string>{"a"});
                }
            } else {
                EXPECT_FALSE(Exists(path.cleared));
                EXPECT_FALSE(Exists(IdxFile::SideFile(path.cleared)));
            }
        }
    }
}

// A message moved on its own is held beside the other messages of its folder:
// the next opening puts it back there before it settles the move.
TEST_F(HeldEntryTest, MessageMovedOnItsOwnIsNotLeftHidden) {
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "rewritten in place" : "unchanged");
        MakeStore();
        ASSERT_TRUE(KilledWhileHolding(rewritten, [&](const FolderTransfer::Runner& runner) {
            FolderTransfer(root, runner).move(from / "a.eml", root / "Archive" / "a.eml");
        }));
        ASSERT_EQ(HeldBelow(dir).size(), 1u);

        StoreRecovery::Recover(root);
        EXPECT_EQ(HeldBelow(dir), std::vector<std::string>());
        EXPECT_FALSE(Exists(root / StoreJournal::kFileName));
        EXPECT_EQ(Messages(root / "Archive"), (std::map<std::string, std::string>{{"a.eml", "message a"}}));
        std::map<std::string, std::string> left{{"b.eml", "message b"}};
        if (rewritten)
            left["a.eml"] = "message A";
        EXPECT_EQ(Messages(from), left);
    }
}

} // namespace
