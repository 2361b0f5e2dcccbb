// New folder.

#include "FolderCommandsFixture.h"

namespace {

TEST_F(FolderCommandsTest, NewFolderNeverTakesAnExistingName) {
    // The same number twice in a row (two new folders in one second) gives two folders.
    std::deque<int> numbers = {7, 7, 7, 7, 9};
    FolderCommands cmd = commands();
    cmd.SetNameNumbers([&numbers] {
        const int number = numbers.front();
        numbers.pop_front();
        return number;
    });
    write(root + "/Work/New Folder9/kept.eml", "kept");
    EXPECT_EQ(cmd.NewFolder(root + "/Work/"), root + "/Work/New Folder7");
    // 7 is taken now and 9 was there before: both are passed over.
    numbers = {7, 9, 7, 8};
    EXPECT_EQ(cmd.NewFolder(root + "/Work"), root + "/Work/New Folder8");
    EXPECT_TRUE(QFileInfo(root + "/Work/New Folder7").isDir());
    EXPECT_TRUE(QFileInfo(root + "/Work/New Folder8").isDir());
    EXPECT_EQ(read(root + "/Work/New Folder9/kept.eml"), "kept");
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(FolderCommandsTest, NewFolderRefusesTooLongPath) {
    const QString deep = root + "/" + QString(255 - root.size() - 12, u'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    const auto before = snapshot(root);
    FolderCommands cmd = commands();
    EXPECT_EQ(cmd.NewFolder(deep), QString());
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.endsWith(g_uiMessages.MsgPathTooLong));
    EXPECT_EQ(snapshot(root), before);
}

} // namespace
