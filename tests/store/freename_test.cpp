#include "FreeName.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// A folder's name is free only while its side file's name is free too; any
// entry takes a name, a dangling link as well.
TEST(FreeNameTest, FolderTakesTheFirstNameFreeForItAndItsIndex) {
    const fs::path dir = FreshTestFolder("freename");
    EXPECT_EQ(FreeName::ForFolder(dir / "Mail"), dir / "Mail");

    fs::create_directory(dir / "Mail");
    std::ofstream(dir / "Mail (2).idx") << "another folder's index";
    fs::create_symlink("nowhere", dir / "Mail (3)");
    EXPECT_EQ(FreeName::ForFolder(dir / "Mail"), dir / "Mail (4)");

    std::ofstream(dir / "Post.idx") << "index without its folder";
    EXPECT_EQ(FreeName::ForFolder(dir / "Post"), dir / "Post (2)");
    fs::remove_all(dir);
}

} // namespace
