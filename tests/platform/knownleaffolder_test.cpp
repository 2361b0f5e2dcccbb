#include "KnownLeafFolder.h"
#include "LinkCountingFileSystem.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// One folder of each kind: with a sub-folder, with only files, with only a
// link to a folder, empty, and one whose only sub-folder was removed.
class KnownLeafFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = FreshTestFolder("knownleaf");
        fs::create_directories(dir / "withSub" / "child" / "grandchild");
        fs::create_directories(dir / "onlyFiles");
        std::ofstream(dir / "onlyFiles" / "a.eml") << "message";
        std::ofstream(dir / "onlyFiles" / ".a.eml.0123456789abcdef.tmp") << "left behind";
        fs::create_directories(dir / "onlyLink");
        fs::create_directory_symlink(dir / "withSub", dir / "onlyLink" / "linked");
        fs::create_directories(dir / "empty");
        fs::create_directories(dir / "emptied" / "gone");
        fs::remove(dir / "emptied" / "gone");
        std::ofstream(dir / "file.eml") << "message";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

// Wherever the tree lies, a folder that holds a sub-folder, or a path that is
// no folder, is never taken for a leaf.
TEST_F(KnownLeafFolderTest, FoldersWithSubFoldersAndOtherPathsAreNoLeaves) {
    for (const fs::path& path : {dir, dir / "withSub", dir / "withSub" / "child", dir / "file.eml",
                                 dir / "missing", dir / "onlyLink" / "linked" / "missing", fs::path()})
        EXPECT_FALSE(IsKnownLeafFolder(path)) << path;
}

// On a file system that counts sub-folders in a folder's links, a folder with
// none is known from its status alone; a link to a folder is no sub-folder.
TEST_F(KnownLeafFolderTest, FoldersWithoutSubFoldersAreLeavesWhereLinksCountThem) {
    if (const std::string reason = WhyLinksDoNotCountSubFolders(dir); !reason.empty())
        GTEST_SKIP() << reason;
    for (const fs::path& path : {dir / "withSub" / "child" / "grandchild", dir / "onlyFiles",
                                 dir / "onlyLink", dir / "empty", dir / "emptied"})
        EXPECT_TRUE(IsKnownLeafFolder(path)) << path;
}

} // namespace
