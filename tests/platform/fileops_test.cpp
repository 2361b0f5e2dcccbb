/*
 * Checks FileOps, which copies, moves, renames, removes and trashes store folders, and
 * StagingName, which recognises hidden staging folders and removes those of ended processes. Each
 * operation returns a Result that holds ok, the errno, the Step and path that failed, the final
 * target and, for moves, the entries left at the source. A fault hook is called at each step with
 * its path and fails that step when it returns a nonzero errno. Tests use it to force a move
 * across file systems by failing the first Rename with EXDEV, to inject errors, to record the
 * order of steps and to change the tree in the middle of an operation. Snapshots taken before and
 * after show that failed or refused operations leave the source whole and no partial copy behind.
 */
#include "FileOps.h"
#include "StagingName.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileOpsTest : public ::testing::Test {
protected:
    // Each test also gets a folder named outside that holds one file; links in the tree point at
    // it, and no operation on the tree may follow them into it or change it.
    void SetUp() override {
        dir = FreshTestFolder("fileops");
        fs::create_directories(dir / "outside");
        write(dir / "outside" / "keep.txt", "outside data");
    }
    // Owner access is added back to the test folder before removing it, and the error_code form
    // keeps a failure there from throwing during teardown.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir);
    }

    // Creates missing parent folders first, so a test can name a file deep in a tree in one call.
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // A small store folder: messages, a side file, a sub-folder, a link to a
    // folder outside and a dangling link.
    fs::path makeTree(const fs::path& root) {
        write(root / "a.eml", "message a");
        write(root / "b.eml", std::string(3 * 1024 * 1024 + 5, 'b')); // several copy pieces
        write(root / "sub" / "c.eml", "message c");
        write(root / "sub.idx", "index");
        // An absolute link to the shared outside folder; following it would reach data outside the
        // tree.
        fs::create_directory_symlink(dir / "outside", root / "sub" / "link");
        // A relative link to a name that does not exist, so any operation that needs the link's
        // target would fail on it.
        fs::create_symlink("nowhere", root / "dangling");
        return root;
    }

    // Short contents as they are, long ones by size and hash (readable failure output).
    static std::string digest(const std::string& bytes) {
        if (bytes.size() <= 64)
            return bytes;
        // std::hash is only stable within one run, which is all that comparing two snapshots
        // needs.
        return std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
    }

    // Every entry below `root`: files map to their bytes, links to "-> text", folders to "/".
    static std::map<std::string, std::string> snapshot(const fs::path& root) {
        // By default the recursive iterator does not descend into links to folders, so each link
        // is one entry and nothing behind it enters the map.
        std::map<std::string, std::string> entries;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
             ++it) {
            // Keys are relative to root, so the same tree at two places gives equal maps.
            const std::string name = it->path().lexically_relative(root).string();
            // Links are tested first because is_directory follows a link and would report a link
            // to a folder as a folder.
            if (it->is_symlink())
                entries[name] = "-> " + fs::read_symlink(it->path()).string();
            else if (it->is_directory())
                entries[name] = "/";
            else
                entries[name] = digest(read(it->path()));
        }
        return entries;
    }

    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder))
            result.push_back(entry.path().filename().string());
        // Sorted, so comparisons do not depend on the order in which the folder lists its entries.
        std::sort(result.begin(), result.end());
        return result;
    }

    fs::path dir;
};

TEST_F(FileOpsTest, MoveAndRenameNeverOverwrite) {
    const auto before = snapshot(makeTree(dir / "A"));
    write(dir / "B" / "mine.eml", "B's own");
    write(dir / "note.eml", "note");
    write(dir / "other.eml", "other");
    FileOps ops;

    // A move or copy onto an existing folder and a rename onto an existing name all fail with
    // EEXIST; none merges into what is there or replaces it.
    for (const FileOps::Result& taken : {ops.move(dir / "A", dir / "B"), ops.copy(dir / "A", dir / "B"),
                                         ops.rename(dir / "other.eml", "note.eml")}) {
        EXPECT_FALSE(taken.ok);
        EXPECT_EQ(taken.error, EEXIST);
    }
    EXPECT_EQ(read(dir / "B" / "mine.eml"), "B's own");
    // The source is exactly as before, so the failed move did not move any part of it.
    EXPECT_EQ(snapshot(dir / "A"), before);
    EXPECT_EQ(read(dir / "note.eml"), "note");
    EXPECT_EQ(read(dir / "other.eml"), "other");

    // The source itself is never a destination, however the path is spelled.
    for (const FileOps::Result& same : {ops.copy(dir / "note.eml", dir / "B" / ".." / "note.eml"),
                                        ops.move(dir / "note.eml", dir / "note.eml")})
        EXPECT_EQ(same.error, EINVAL);
    EXPECT_EQ(read(dir / "note.eml"), "note");
}

TEST_F(FileOpsTest, RenameTakesOneNameOnly) {
    write(dir / "F" / "x.eml", "x");
    FileOps ops;
    // Empty, "." and "..", a slash and an embedded NUL are each refused with EINVAL, since the new
    // name must be one entry in the same folder; the NUL case needs the explicit length 3.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
        FileOps::Result result = ops.rename(dir / "F", name);
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.error, EINVAL) << name;
    }
    // The refused attempts created and renamed nothing.
    EXPECT_EQ(names(dir), (std::vector<std::string>{"F", "outside"}));

    // A trailing slash on the source is accepted, and the target is the new name beside the old
    // one.
    FileOps::Result renamed = ops.rename(dir / "F/", "G");
    ASSERT_TRUE(renamed.ok) << renamed.message();
    EXPECT_EQ(renamed.target, dir / "G");
    EXPECT_EQ(read(dir / "G" / "x.eml"), "x");
}

TEST_F(FileOpsTest, RefusesDestinationInsideTheSource) {
    const auto before = snapshot(makeTree(dir / "A"));
    // intoA leads inside A through a link, so only resolving links shows that intoA/x lies in A.
    fs::create_directory_symlink(dir / "A" / "sub", dir / "intoA");
    fs::create_directory(dir / "AB");
    FileOps ops;
    // Without the refusal a copy into itself would run until the paths grow too
    // long; any step past reading fails at once instead, with another errno.
    ops.setFaultHook(
        [](FileOps::Step step, const fs::path&) { return step == FileOps::Step::Read ? 0 : EDOM; });
    // A itself, a child, a grandchild, a path through the link into A, and a path that reaches A
    // by way of ".."; each is tried both as a move and as a copy.
    const std::vector<fs::path> inside = {dir / "A", dir / "A" / "new", dir / "A" / "sub" / "new",
                                          dir / "intoA" / "x", dir / "AB" / ".." / "A" / "y"};
    for (const fs::path& target : inside) {
        for (bool move : {true, false}) {
            FileOps::Result result = move ? ops.move(dir / "A", target) : ops.copy(dir / "A", target);
            EXPECT_FALSE(result.ok) << target << move;
            // EINVAL rather than the hook's EDOM shows that the refusal came before any step past
            // reading.
            EXPECT_EQ(result.error, EINVAL) << target << move;
        }
    }
    EXPECT_EQ(snapshot(dir / "A"), before);
    EXPECT_EQ(names(dir), (std::vector<std::string>{"A", "AB", "intoA", "outside"}));

    // A sibling whose name merely starts with the source's name is not inside it.
    FileOps::Result sibling = FileOps().copy(dir / "A", dir / "AB" / "A");
    ASSERT_TRUE(sibling.ok) << sibling.message();
    EXPECT_EQ(snapshot(dir / "AB" / "A"), before);
}

TEST_F(FileOpsTest, CopyKeepsLinksAsLinksAndTheSourceWhole) {
    const auto before = snapshot(makeTree(dir / "A"));
    // A read-only file must still be copied, and its mode must be carried over to the copy.
    fs::permissions(dir / "A" / "a.eml", fs::perms::owner_read);
    FileOps ops;
    FileOps::Result result = ops.copy(dir / "A", dir / "copy");
    ASSERT_TRUE(result.ok) << result.message();
    EXPECT_EQ(result.target, dir / "copy");
    // Equal snapshots mean both links, the dangling one included, were copied as links with the
    // same text.
    EXPECT_EQ(snapshot(dir / "copy"), before);
    EXPECT_EQ(snapshot(dir / "A"), before);
    EXPECT_TRUE(fs::is_symlink(dir / "copy" / "sub" / "link"));
    EXPECT_EQ(fs::status(dir / "copy" / "a.eml").permissions() & fs::perms::all, fs::perms::owner_read);
    // outside still holds only its own file, so nothing was written through the link.
    EXPECT_EQ(names(dir / "outside"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(names(dir), (std::vector<std::string>{"A", "copy", "outside"}));

    // A link given as the source is copied as the link, not as its folder.
    FileOps::Result link = ops.copy(dir / "A" / "sub" / "link", dir / "link-copy");
    ASSERT_TRUE(link.ok) << link.message();
    EXPECT_TRUE(fs::is_symlink(dir / "link-copy"));
}

// A copy removes nothing, so it is not synced message by message: every file
// is written first, then the whole copy is made durable at once, then it takes
// its name, and the name is synced. A failed sync at either point takes the
// copy away again and leaves the source as it was.
TEST_F(FileOpsTest, CopyIsSyncedOnceWhenWholeThenNamed) {
    // Thirty messages and a sub-folder, so a sync made file by file would show up as many Sync
    // steps.
    for (int i = 0; i < 30; ++i)
        write(dir / "A" / ("m" + std::to_string(i) + ".eml"), "message " + std::to_string(i));
    write(dir / "A" / "sub" / "s.eml", "message s");
    const auto before = snapshot(dir / "A");
    using Step = FileOps::Step;
    std::vector<std::pair<Step, fs::path>> order;
    FileOps ops;
    ops.setFaultHook([&](Step step, const fs::path& path) {
        // Consecutive writes collapse into one entry, so any run of file writes is recorded as a
        // single Write.
        const bool again = !order.empty() && order.back().first == Step::Write && step == Step::Write;
        if (!again && (step == Step::Write || step == Step::Sync || step == Step::Rename))
            order.emplace_back(step, step == Step::Write ? fs::path() : path);
        return 0;
    });
    ASSERT_TRUE(ops.copy(dir / "A", dir / "copy").ok);
    // One run of writes, one sync of the whole copy, the rename onto its name, then one sync for
    // the name; the hook is given the target path for both syncs and the rename.
    const std::vector<std::pair<Step, fs::path>> expected = {{Step::Write, {}},
                                                             {Step::Sync, dir / "copy"},
                                                             {Step::Rename, dir / "copy"},
                                                             {Step::Sync, dir / "copy"}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(snapshot(dir / "copy"), before);

    // Failing the first sync and then the second covers both points at which a sync happens.
    for (const int failing : {0, 1}) {
        SCOPED_TRACE(failing == 0 ? "the copy is not synced" : "its name is not synced");
        int syncs = 0;
        FileOps failingOps;
        failingOps.setFaultHook(
            [&](Step step, const fs::path&) { return step == Step::Sync && syncs++ == failing ? EIO : 0; });
        const FileOps::Result result = failingOps.copy(dir / "A", dir / "again");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.step, Step::Sync);
        EXPECT_EQ(result.error, EIO);
        // The path reported is the copy's target, not a file inside it.
        EXPECT_EQ(result.path, dir / "again");
        // Neither "again" nor any staging folder is left in dir.
        EXPECT_EQ(names(dir), (std::vector<std::string>{"A", "copy", "outside"}));
        EXPECT_EQ(snapshot(dir / "A"), before);
    }
}

TEST_F(FileOpsTest, RemoveNeverFollowsLinksAndSparesWhatItIsTold) {
    makeTree(dir / "A");
    write(dir / "A" / "deep" / "default" / "m.eml", "default message");
    write(dir / "A" / "deep" / "other.eml", "other");
    fs::create_directory_symlink(dir / "A" / "deep" / "default", dir / "A" / "link-to-default");
    // sub loses its write bit, yet it is still emptied and removed below, so removal copes with a
    // folder it cannot write to.
    fs::permissions(dir / "A" / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    FileOps ops;
    std::vector<fs::path> spared;
    // The predicate returns true to spare a path; the spared folder keeps its contents, and its
    // parent "deep" stays so the spared folder can remain.
    FileOps::Result result = ops.remove(dir / "A", [&](const fs::path& path) {
        if (path != dir / "A" / "deep" / "default")
            return false;
        spared.push_back(path);
        return true;
    });
    ASSERT_TRUE(result.ok) << result.message();
    EXPECT_EQ(spared, std::vector<fs::path>{dir / "A" / "deep" / "default"});
    EXPECT_EQ(snapshot(dir / "A"),
              (std::map<std::string, std::string>{
                  {"deep", "/"}, {"deep/default", "/"}, {"deep/default/m.eml", "default message"}}));
    // link-to-default and sub/link were removed as links, not followed; what they point at is
    // untouched.
    EXPECT_EQ(read(dir / "outside" / "keep.txt"), "outside data");

    ASSERT_TRUE(ops.remove(dir / "A").ok);
    EXPECT_FALSE(fs::exists(dir / "A"));
    EXPECT_EQ(names(dir / "outside"), std::vector<std::string>{"keep.txt"});

    // A link given as the entry is removed, its folder stays.
    fs::create_directory_symlink(dir / "outside", dir / "link");
    // Removing a link succeeds and leaves the folder it points at with its file.
    ASSERT_TRUE(ops.remove(dir / "link").ok);
    EXPECT_EQ(names(dir), std::vector<std::string>{"outside"});
    EXPECT_EQ(names(dir / "outside"), std::vector<std::string>{"keep.txt"});

    FileOps::Result missing = ops.remove(dir / "gone");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ENOENT);
    // message() is the path, a colon and the strerror text of the errno.
    EXPECT_EQ(missing.message(), (dir / "gone").string() + ": No such file or directory");
}

TEST_F(FileOpsTest, MoveAcrossFileSystemsCopiesVerifiesAndRemoves) {
    const auto before = snapshot(makeTree(dir / "A"));
    fs::create_directory(dir / "target");
    FileOps ops;
    int renames = 0;
    ops.setFaultHook([&](FileOps::Step step, const fs::path&) {
        // The direct rename crosses file systems; the rename of the finished copy does not.
        return step == FileOps::Step::Rename && renames++ == 0 ? EXDEV : 0;
    });
    std::vector<FileOps::Progress> seen;
    ops.setProgress([&](const FileOps::Progress& progress) { seen.push_back(progress); });
    // The rename fails with EXDEV, so the move falls back to a copy, a check and the removal of
    // the source.
    FileOps::Result result = ops.move(dir / "A", dir / "target" / "A");
    ASSERT_TRUE(result.ok) << result.message();
    EXPECT_EQ(snapshot(dir / "target" / "A"), before);
    // symlink_status does not follow links, so even a link left at A's place would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "A")));
    EXPECT_EQ(names(dir / "target"), std::vector<std::string>{"A"});
    EXPECT_EQ(read(dir / "outside" / "keep.txt"), "outside data");

    ASSERT_FALSE(seen.empty());
    const FileOps::Progress& last = seen.back();
    EXPECT_EQ(last.filesTotal, 8u); // 2 folders, 4 files, 2 links
    EXPECT_EQ(last.filesDone, last.filesTotal);
    // The sum of the four regular files: 9, 3 MiB plus 5, 9 and 5 bytes; folders and links add no
    // bytes.
    EXPECT_EQ(last.bytesTotal, 9u + (3u * 1024 * 1024 + 5) + 9u + 5u);
    EXPECT_EQ(last.bytesDone, last.bytesTotal);
    // Progress also names the file being worked on, here one inside a sub-folder.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const FileOps::Progress& p) {
        return p.current == dir / "A" / "sub" / "c.eml";
    }));
}

// Failures at each step of a move across file systems before its copy is
// complete, verified and synced lose nothing: the source is untouched and no
// part of the copy is left.
TEST_F(FileOpsTest, FailedMoveAcrossFileSystemsLosesNothing) {
    struct Case {
        const char* name;
        FileOps::Step step;
        const char* pathEnd; // the fault hits the first path of the step ending like this
        int error;
    };
    // One case for each step of the copy, including placing the finished copy and syncing it.
    const Case cases[] = {
        {"disk full in a large file", FileOps::Step::Write, "b.eml", ENOSPC},
        {"disk full in a small file", FileOps::Step::Write, "c.eml", ENOSPC},
        {"file not creatable", FileOps::Step::CreateFile, "c.eml", EACCES},
        {"folder not creatable", FileOps::Step::MakeDir, "sub", EACCES},
        {"link not creatable", FileOps::Step::MakeLink, "dangling", EACCES},
        {"source not readable", FileOps::Step::Read, "sub.idx", EACCES},
        {"copy not placeable", FileOps::Step::Rename, "target/A", EACCES},
        {"copy not syncable", FileOps::Step::Sync, "target/A", EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "A");
        fs::remove_all(dir / "target");
        fs::create_directory(dir / "target");
        const auto before = snapshot(makeTree(dir / "A"));

        FileOps ops;
        int renames = 0;
        int piecesOfB = 0;
        fs::path failedAt;
        ops.setFaultHook([&](FileOps::Step step, const fs::path& path) {
            // The first Rename always fails with EXDEV, so every case takes the path of a copy.
            if (step == FileOps::Step::Rename && renames++ == 0)
                return EXDEV;
            const std::string text = path.string();
            const std::string end = c.pathEnd;
            // Only the first path of the chosen step with the given ending fails; once failedAt is
            // set, every later call succeeds.
            if (step != c.step || !failedAt.empty() || text.size() < end.size() ||
                text.compare(text.size() - end.size(), end.size(), end) != 0)
                return 0;
            if (step == FileOps::Step::Write && end == "b.eml" && piecesOfB++ == 0)
                return 0; // let the first piece through
            failedAt = path;
            return c.error;
        });
        FileOps::Result result = ops.move(dir / "A", dir / "target" / "A");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.step, c.step);
        // The path in the result is exactly the one whose step the hook failed.
        EXPECT_EQ(result.path, failedAt);
        // The message must contain the strerror text of the injected error.
        EXPECT_NE(result.message().find(std::strerror(c.error)), std::string::npos);

        EXPECT_EQ(snapshot(dir / "A"), before);
        // target is empty: neither the copy nor its staging folder remains.
        EXPECT_TRUE(names(dir / "target").empty());
        EXPECT_EQ(read(dir / "outside" / "keep.txt"), "outside data");
    }
}

// A source that changes while it is copied does not match its copy: the copy
// goes and the source, with the change, stays.
TEST_F(FileOpsTest, MoveAcrossFileSystemsKeepsASourceThatChangedDuringTheCopy) {
    // Changes of content, of bytes at an unchanged size, of the set of entries, and of a link's
    // text.
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> changes = {
        {"a copied file grows", [](const fs::path& a) { std::ofstream(a / "a.eml", std::ios::app) << "!"; }},
        {"a copied file changes its bytes, not its size",
         [](const fs::path& a) { std::ofstream(a / "a.eml", std::ios::binary | std::ios::in) << "MESSAGE"; }},
        {"a file appears", [](const fs::path& a) { write(a / "new.eml", "new"); }},
        {"a link is pointed elsewhere",
         [](const fs::path& a) {
             // The link keeps its name but gets a different target.
             fs::remove(a / "dangling");
             fs::create_symlink("elsewhere", a / "dangling");
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        fs::remove_all(dir / "A");
        fs::remove_all(dir / "target");
        fs::create_directory(dir / "target");
        makeTree(dir / "A");
        FileOps ops;
        int renames = 0;
        bool changed = false;
        ops.setFaultHook([&](FileOps::Step step, const fs::path& path) {
            if (step == FileOps::Step::Rename && renames++ == 0)
                return EXDEV;
            // The change is made once, partway through the copy, when sub.idx is about to be
            // created.
            if (step == FileOps::Step::CreateFile && path.filename() == "sub.idx" && !changed) {
                changed = true;
                change(dir / "A");
            }
            return 0;
        });
        const FileOps::Result result = ops.move(dir / "A", dir / "target" / "A");
        ASSERT_TRUE(changed);
        EXPECT_FALSE(result.ok);
        // EIO marks a copy that does not match its source.
        EXPECT_EQ(result.error, EIO) << result.message();
        EXPECT_TRUE(names(dir / "target").empty());
        // The source keeps its files after the mismatch.
        EXPECT_EQ(read(dir / "A" / "sub" / "c.eml"), "message c");
        EXPECT_EQ(read(dir / "A" / "sub.idx"), "index");
    }
}

// Once the copy is verified and synced, only the entries that were copied go
// from the source: a message that lands there afterwards, an index that grows
// and an entry that cannot be removed stay, and the move tells which.
TEST_F(FileOpsTest, MoveAcrossFileSystemsRemovesOnlyWhatItCopied) {
    const auto before = snapshot(makeTree(dir / "A"));
    fs::create_directory(dir / "target");
    FileOps ops;
    int renames = 0;
    bool landed = false;
    ops.setFaultHook([&](FileOps::Step step, const fs::path& path) {
        if (step == FileOps::Step::Rename && renames++ == 0)
            return EXDEV;
        // Only removals from the source are interfered with here.
        if (step != FileOps::Step::Remove)
            return 0;
        // Just before the first removal, which comes after the copy was checked, a new message
        // lands in sub and sub.idx grows.
        if (!landed) {
            landed = true;
            write(dir / "A" / "sub" / "new.eml", "stored meanwhile");
            std::ofstream(dir / "A" / "sub.idx", std::ios::app) << " and its record";
        }
        // Removing b.eml fails, and every other removal succeeds.
        return path.filename() == "b.eml" ? EPERM : 0;
    });
    const FileOps::Result result = ops.move(dir / "A", dir / "target" / "A");
    ASSERT_TRUE(result.ok) << result.message();
    ASSERT_TRUE(landed);
    EXPECT_EQ(result.target, dir / "target" / "A");
    EXPECT_EQ(snapshot(dir / "target" / "A"), before);
    // What stays: b.eml, whose removal failed, sub, which still holds the new message, that
    // message, and the grown index; everything else that was copied is gone.
    EXPECT_EQ(snapshot(dir / "A"), (std::map<std::string, std::string>{
                                       {"b.eml", before.at("b.eml")},
                                       {"sub", "/"},
                                       {"sub/new.eml", "stored meanwhile"},
                                       {"sub.idx", "index and its record"},
                                   }));
    std::map<std::string, int> left;
    for (const FileOps::LeftEntry& entry : result.leftAtSource)
        left[entry.path.lexically_relative(dir).string()] = entry.error;
    // Each entry left carries its errno: EPERM for the failed removal and 0 for entries left
    // because they were new or had changed.
    EXPECT_EQ(left, (std::map<std::string, int>{{"A/b.eml", EPERM}, {"A/sub.idx", 0}, {"A/sub/new.eml", 0}}));
}

// Another program changes an entry between the check that found it a twin and
// its removal: it renames a newer version over its name, or rewrites it in
// place keeping its inode, its size and its times. The changed entry stays,
// under its name, and is reported; the twins around it go.
TEST_F(FileOpsTest, RemovalGoesOnlyAsWhatWasChecked) {
    // Puts different content under the same name through a rename.
    const auto renameNewerOver = [](const fs::path& path) {
        const fs::path newer = path.parent_path() / ".newer";
        write(newer, "message a, edited");
        fs::rename(newer, path);
    };
    // Text of the same length is written over a.eml and its times are put back, so only the bytes
    // differ.
    const auto rewriteInPlace = [](const fs::path& path) {
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "message A";
        // Access and modification times from before the write; the change time cannot be set this
        // way.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* changed;
    } races[] = {
        {"a newer version renamed over it", renameNewerOver, "message a, edited"},
        {"rewritten in place, its size and times kept", rewriteInPlace, "message A"},
    };
    for (const auto& race : races) {
        for (const bool acrossFileSystems : {false, true}) {
            // Each race is run against the source of a move across file systems and against
            // removeTwins on a copy that already exists.
            SCOPED_TRACE(std::string(race.name) + (acrossFileSystems
                                                       ? ", source of a move across file systems"
                                                       : ", twins of a cut-off move"));
            fs::remove_all(dir / "A");
            fs::remove_all(dir / "target");
            fs::create_directory(dir / "target");
            const auto before = snapshot(makeTree(dir / "A"));
            // For removeTwins the target already holds an exact copy made here, so every source
            // entry starts as a twin.
            if (!acrossFileSystems)
                fs::copy(dir / "A", dir / "target" / "A",
                         fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            FileOps ops;
            int renames = 0;
            bool raced = false;
            ops.setFaultHook([&](FileOps::Step step, const fs::path& path) {
                if (step == FileOps::Step::Rename && renames++ == 0)
                    return EXDEV;
                // The change is made as the source's a.eml is about to be removed, after it was
                // found a twin.
                if (step == FileOps::Step::Remove && path == dir / "A" / "a.eml") {
                    raced = true;
                    race.change(path);
                }
                return 0;
            });
            // removeTwins removes source entries that match their counterparts under the target.
            const FileOps::Result result = acrossFileSystems
                                               ? ops.move(dir / "A", dir / "target" / "A")
                                               : ops.removeTwins(dir / "A", dir / "target" / "A");
            ASSERT_TRUE(result.ok) << result.message();
            ASSERT_TRUE(raced);
            EXPECT_EQ(snapshot(dir / "target" / "A"), before);
            ASSERT_TRUE(fs::exists(dir / "A")) << "the changed entry went too";
            // Only the changed a.eml stays at the source, with its new bytes; the other twins and
            // the folders emptied by removing them are gone.
            EXPECT_EQ(snapshot(dir / "A"), (std::map<std::string, std::string>{{"a.eml", race.changed}}));
            ASSERT_EQ(result.leftAtSource.size(), 1u);
            EXPECT_EQ(result.leftAtSource[0].path, dir / "A" / "a.eml");
        }
    }
}

// A file is never its own twin: not under a second name, not through a link to
// its folder, not when both places are one folder or one holds the other.
TEST_F(FileOpsTest, NothingIsItsOwnTwin) {
    const auto before = snapshot(makeTree(dir / "A"));
    fs::create_directory(dir / "B");
    // A hard link is the same file under a second name in another folder.
    fs::create_hard_link(dir / "A" / "a.eml", dir / "B" / "a.eml");
    FileOps ops;
    // ok, yet the file stays, because both names lead to one file.
    FileOps::Result result = ops.removeTwins(dir / "A" / "a.eml", dir / "B" / "a.eml");
    ASSERT_TRUE(result.ok) << result.message();
    EXPECT_EQ(read(dir / "A" / "a.eml"), "message a");
    fs::remove(dir / "B" / "a.eml");
    fs::remove(dir / "B");

    fs::create_directory_symlink(dir / "A", dir / "link");
    // The same folder directly, through "..", or through a link, and one folder inside the other
    // through the link; each pair is refused with EINVAL.
    const fs::path places[][2] = {
        {dir / "A", dir / "A"},
        {dir / "A", dir / "outside" / ".." / "A"},
        {dir / "A", dir / "link"},
        {dir / "A" / "sub", dir / "link"},
        {dir / "A", dir / "link" / "sub"},
    };
    for (const auto& [from, to] : places) {
        SCOPED_TRACE(from.string() + " -> " + to.string());
        result = ops.removeTwins(from, to);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, EINVAL);
        EXPECT_EQ(snapshot(dir / "A"), before);
    }
}

// The hidden folder a killed copy was building is debris once its process is
// gone; a copy still being built by a running process stays.
TEST_F(FileOpsTest, StagingLeftoversOfEndedProcessesGo) {
    // A child that exits at once gives a process id known to have ended.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string mine = std::to_string(::getpid());
    const std::string gone = std::to_string(ended);
    // A staging folder named for the ended process: debris, to be removed.
    write(dir / "store" / (".Inbox." + gone + "-0.part") / "cut.eml", "trunc");
    // One named for this running process, which must stay.
    write(dir / "store" / (".Inbox." + mine + "-3.part") / "a.eml", "being copied");
    // Names outside the form: an id that is not a number, no base name, no leading dot, a
    // different ending, and a plain folder.
    for (const char* other : {".Inbox.x-0.part", ".part", "Inbox.1-0.part", ".Inbox.1-0.partial", "Inbox"})
        write(dir / "store" / other / "m.eml", "kept");
    int removed = 0;
    for (const std::string& name : names(dir / "store"))
        removed += StagingName::RemoveLeftover(dir / "store", name) ? 1 : 0;
    EXPECT_EQ(removed, 1);
    std::vector<std::string> kept = {".Inbox." + mine + "-3.part",
                                     ".Inbox.1-0.partial",
                                     ".Inbox.x-0.part",
                                     ".part",
                                     "Inbox",
                                     "Inbox.1-0.part"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names(dir / "store"), kept);
    pid_t owner = 0;
    // A base name containing a dot still parses, and the out-parameter gets this process's id.
    EXPECT_TRUE(StagingName::Parse(".a.b." + mine + "-12.part", &owner));
    EXPECT_EQ(owner, ::getpid());
    // A name with no process id before the dash is refused; the owner pointer may be left out.
    EXPECT_FALSE(StagingName::Parse(".a.-1.part"));
}

TEST_F(FileOpsTest, CancelledCopyLeavesNothingBehind) {
    const auto before = snapshot(makeTree(dir / "A"));
    fs::create_directory(dir / "target");
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "move across file systems" : "copy");
        FileOps ops;
        std::atomic<bool> cancel{false};
        // The operation checks this flag, and the progress callback sets it as soon as any bytes
        // are reported.
        ops.setCancelFlag(&cancel);
        ops.setProgress([&](const FileOps::Progress& progress) {
            if (progress.bytesDone > 0) // inside the large file
                cancel = true;
        });
        int renames = 0;
        // For the move, the EXDEV rename sends it down the copy path; the cancel is then what must
        // show in the result.
        ops.setFaultHook([&](FileOps::Step step, const fs::path&) {
            return step == FileOps::Step::Rename && renames++ == 0 ? EXDEV : 0;
        });
        FileOps::Result result =
            move ? ops.move(dir / "A", dir / "target" / "A") : ops.copy(dir / "A", dir / "target" / "A");
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.cancelled);
        // A cancel reports cancelled together with ECANCELED.
        EXPECT_EQ(result.error, ECANCELED);
        EXPECT_EQ(snapshot(dir / "A"), before);
        EXPECT_TRUE(names(dir / "target").empty());
    }
}

TEST_F(FileOpsTest, TrashKeepsTheEntryAndWhereItCameFrom) {
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // The space in the name tests its percent-encoding in the trash record.
    const auto before = snapshot(makeTree(dir / "A b"));
    write(dir / "other" / "A b" / "x.eml", "x");
    FileOps ops;
    // With XDG_DATA_HOME set, the trash is dir/data/Trash, with files and info folders.
    FileOps::Result first = ops.trash(dir / "A b");
    FileOps::Result second = ops.trash(dir / "other" / "A b");
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(first.ok) << first.message();
    ASSERT_TRUE(second.ok) << second.message();
    const fs::path trash = dir / "data" / "Trash";
    EXPECT_EQ(first.target, trash / "files" / "A b");
    // A second entry with the same name gets ".2" rather than replacing the first.
    EXPECT_EQ(second.target, trash / "files" / "A b.2");
    EXPECT_EQ(snapshot(trash / "files" / "A b"), before);
    EXPECT_EQ(read(trash / "files" / "A b.2" / "x.eml"), "x");
    const std::string record = read(trash / "info" / "A b.2.trashinfo");
    // The record starts with its header, then the original path with the space written as %20,
    // then the deletion date, whose value is not checked.
    EXPECT_EQ(record.rfind("[Trash Info]\nPath=" + (dir / "other").string() + "/A%20b\nDeletionDate=", 0), 0u)
        << record;
    EXPECT_FALSE(fs::exists(dir / "A b"));
    EXPECT_EQ(read(dir / "outside" / "keep.txt"), "outside data");

    FileOps::Result missing = ops.trash(dir / "A b");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ENOENT);
    // The failed trash wrote no record: only the two info files exist.
    EXPECT_EQ(names(trash / "info"), (std::vector<std::string>{"A b.2.trashinfo", "A b.trashinfo"}));
}

} // namespace
