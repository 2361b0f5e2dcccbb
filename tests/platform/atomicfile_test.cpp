/*
 * Checks AtomicFile, which writes into a hidden temporary file beside its target and makes it
 * visible under the target's name only at commit. The fixture gives each test a fresh folder and
 * counts its entries, so a test can see whether a temporary file was left behind. commit replaces
 * an existing target, while commitNew and commitNewFirstFree never do. An uncommitted file is
 * removed when the object goes out of scope. Stale temporaries left by other runs are swept at the
 * next write into the folder, or on demand.
 */
#include "AtomicFile.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir = FreshTestFolder("atomicfile"); }
    void TearDown() override { fs::remove_all(dir); }

    // Reads in binary and whole, so embedded NUL bytes survive the comparison.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Hidden temporaries are counted too, so a leftover temporary file turns an expected count of
    // 1 into 2.
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

    fs::path dir;
};

TEST_F(AtomicFileTest, CommitReplacesTargetWithWholeContent) {
    const fs::path target = dir / "a.ini";
    std::ofstream(target) << "old";
    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new "));
    // The explicit length keeps the embedded NUL; a plain C string would end after "with".
    ASSERT_TRUE(file.write(std::string_view("with\0nul", 8)));
    // Every write so far went only to the temporary file.
    EXPECT_EQ(contents(target), "old"); // untouched until the commit
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(target), std::string("new with\0nul", 12));
    // One entry means the temporary file became the target rather than staying beside it.
    EXPECT_EQ(entries(), 1u);
}

// Large writes go out in pieces with their writeback started along the way;
// the file still holds every byte in order, across the piece boundaries.
TEST_F(AtomicFileTest, LargeWritesArriveWhole) {
    // Nine mebibytes plus 7 bytes, so the total is not a whole number of mebibytes and the last
    // piece is a short one.
    std::string large(9 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    const fs::path target = dir / "large.eml";
    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("head "));
    ASSERT_TRUE(file.write(large));
    // Five more writes, each one byte short of a mebibyte, so each later write starts at an uneven
    // offset.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(file.write(std::string_view(large).substr(0, 1024 * 1024 - 1)));
    ASSERT_TRUE(file.write(" tail"));
    ASSERT_TRUE(file.commitNew());
    std::string expected = "head " + large;
    for (int i = 0; i < 5; ++i)
        expected += large.substr(0, 1024 * 1024 - 1);
    expected += " tail";
    EXPECT_TRUE(contents(target) == expected); // not printed: megabytes would be no help
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, CommitKeepsThePermissionsOfTheReplacedFile) {
    const fs::path target = dir / "private.ini";
    std::ofstream(target) << "old";
    // Owner-only access; the check after the commit shows that the replacement took these bits
    // rather than keeping the temporary file's own.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new"));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AtomicFileTest, TargetNamesUpToTheLongestAllowedWork) {
    // The temporary name keeps only the start of a name (see the next test), so a target name this
    // long still leaves room for its temporary.
    const fs::path target = dir / (std::string(240, 'a') + ".eml"); // 244 bytes, below NAME_MAX
    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("body"));
    ASSERT_TRUE(file.commitNew());
    EXPECT_EQ(contents(target), "body");
    EXPECT_EQ(entries(), 1u);
}

// The temporary name keeps only the start of a long name, cut between two
// UTF-8 characters: a cut inside one would give a name that is not UTF-8.
TEST_F(AtomicFileTest, TheTemporaryNameCutsBetweenCharacters) {
    std::string title;
    for (int i = 0; i < 22; ++i)
        title += "\xEA\xB0\x80"; // U+AC00, three bytes: the 64th byte falls inside the 22nd
    AtomicFile file(dir / (title + ".eml"));
    ASSERT_TRUE(file.open());
    ASSERT_EQ(entries(), 1u);
    // Before the commit, the only entry is the temporary file.
    const std::string temporary = fs::directory_iterator(dir)->path().filename().string();
    // A dot, the first 63 bytes of the name (21 whole three-byte characters) and a dot; the rest
    // of the temporary name is not checked.
    EXPECT_EQ(temporary.substr(0, 1 + 63 + 1), "." + title.substr(0, 63) + ".");
    ASSERT_TRUE(file.write("body"));
    ASSERT_TRUE(file.commitNew());
    EXPECT_EQ(contents(dir / (title + ".eml")), "body");
}

TEST_F(AtomicFileTest, UncommittedFileLeavesNothingBehind) {
    const fs::path target = dir / "b.eml";
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("half"));
    }
    // Going out of scope without a commit removes the temporary file and never creates the target.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicFileTest, CommitNewNeverReplacesAnExistingFile) {
    const fs::path target = dir / "c.eml";
    std::ofstream(target) << "keep";
    AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("other"));
    // commitNew fails on an existing target, and the entry count of 1 shows that the temporary
    // file is already gone as well.
    EXPECT_FALSE(file.commitNew());
    EXPECT_EQ(contents(target), "keep");
    EXPECT_EQ(entries(), 1u);

    AtomicFile fresh(dir / "d.eml");
    ASSERT_TRUE(fresh.open());
    ASSERT_TRUE(fresh.write("new"));
    ASSERT_TRUE(fresh.commitNew());
    EXPECT_EQ(contents(dir / "d.eml"), "new");
}

TEST_F(AtomicFileTest, CommitNewFirstFreeTakesTheFirstFreeName) {
    std::ofstream(dir / "m.eml") << "first";
    std::ofstream(dir / "m(0).eml") << "second";
    // Index 0 is the plain name and index n is m(n-1).eml, so indices 0 and 1 are taken and index
    // 2 maps to m(1).eml.
    const auto name = [&](int index) {
        return dir / (index == 0 ? std::string("m.eml") : "m(" + std::to_string(index - 1) + ").eml");
    };
    AtomicFile file(dir / "m.eml");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("third"));
    // The tries start at index 0, and the return value is the index that was taken: here 2.
    EXPECT_EQ(file.commitNewFirstFree(name, 5), 2);
    EXPECT_EQ(contents(dir / "m(1).eml"), "third");
    EXPECT_EQ(contents(dir / "m.eml"), "first");
    EXPECT_EQ(entries(), 3u);

    AtomicFile none(dir / "m.eml");
    ASSERT_TRUE(none.open());
    ASSERT_TRUE(none.write("fourth"));
    // With only two tries both names are taken, so it returns -1 and leaves no temporary file
    // behind.
    EXPECT_EQ(none.commitNewFirstFree(name, 2), -1);
    EXPECT_EQ(entries(), 3u);
}

TEST_F(AtomicFileTest, FailsCleanlyWhenFolderIsMissingOrFileNotOpen) {
    AtomicFile missing(dir / "no-such-folder" / "x");
    // open fails on a missing folder; write and commit after it also fail, and none of them
    // creates the folder.
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.write("x"));
    EXPECT_FALSE(missing.commit());
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

// A killed run leaves its hidden temporary file; the next write into that
// folder removes such files once they are an hour old, and nothing else.
TEST_F(AtomicFileTest, StaleTemporariesOfAKilledRunAreRemovedAtTheNextWrite) {
    // Two hours is past the one-hour limit, while the fresh file made after the loop keeps the
    // current time and so stays.
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // The swept form is a dot, a name, a dot, exactly sixteen lower-case hex digits and ".tmp".
    const char* stale[] = {".m.eml.0123456789abcdef.tmp", ".registry.ini.fedcba9876543210.tmp"};
    const char* kept[] = {".m.eml.0123456789ABCDEF.tmp", // not our form (upper-case digits)
                          "m.eml.0123456789abcdef.tmp",  // not hidden: a file of the user's
                          ".m.eml.0123456789abcde.tmp",  // fifteen digits
                          ".notours.tmp", "old.eml"};
    for (const char* name : stale)
        std::ofstream(dir / name) << "left by a killed run";
    for (const char* name : kept)
        std::ofstream(dir / name) << "kept";
    // A folder with a name in the swept form stays; only files go.
    fs::create_directory(dir / ".folder.0123456789abcdef.tmp");
    for (const auto& entry : fs::directory_iterator(dir))
        fs::last_write_time(entry.path(), twoHoursAgo);
    std::ofstream(dir / ".fresh.eml.0123456789abcdef.tmp") << "being written by another run";

    AtomicFile file(dir / "new.eml");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("x"));
    ASSERT_TRUE(file.commitNew());
    for (const char* name : stale)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(dir / ".folder.0123456789abcdef.tmp"));
    EXPECT_TRUE(fs::exists(dir / ".fresh.eml.0123456789abcdef.tmp"));
    EXPECT_EQ(contents(dir / "new.eml"), "x");

    // The same sweep on demand, as when the store opens.
    std::ofstream(dir / ".late.eml.0123456789abcdef.tmp") << "x";
    fs::last_write_time(dir / ".late.eml.0123456789abcdef.tmp", twoHoursAgo);
    // Returns how many files it removed; a missing folder gives 0 rather than an error.
    EXPECT_EQ(AtomicFile::RemoveStaleTemporaries(dir), 1);
    EXPECT_EQ(AtomicFile::RemoveStaleTemporaries(dir / "missing"), 0);
}

} // namespace
