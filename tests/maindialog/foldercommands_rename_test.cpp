// Rename of a folder with its .idx.

#include "FolderCommandsFixture.h"

namespace {

TEST_F(FolderCommandsTest, RenameTable) {
    write(root + "/Work/a.eml");
    write(root + "/Work.idx", "work index");
    write(root + "/Other.idx", "other index");
    QDir().mkpath(root + "/Other");
    write(root + "/Orphan.idx", "orphan");
    QDir().mkpath(root + "/Plain");
    const struct {
        const char* name;
        const char* folder;
        QString newName;
        bool quiet;
        Rename result;
        QStringList messages;
    } cases[] = {
        {"unchanged name", "/Work", "Work", false, Rename::NameTaken, {g_uiMessages.MsgFolderExists}},
        {"unchanged name right after a new folder", "/Work", "Work", true, Rename::NameTaken, {}},
        {"name of a sibling", "/Work", "Other", false, Rename::NameTaken, {g_uiMessages.MsgFolderExists}},
        {"name whose .idx belongs to no folder",
         "/Work",
         "Orphan",
         false,
         Rename::NameTaken,
         {g_uiMessages.MsgFolderExists}},
        {"name holding a slash",
         "/Work",
         "a/b",
         false,
         Rename::Refused,
         {g_uiMessages.MsgInvalidTitlePrefix + "\\ / ? : * < > | : \"" + g_uiMessages.MsgInvalidTitleChar}},
        {"folder without .idx onto a left-over .idx",
         "/Plain",
         "Orphan",
         false,
         Rename::NameTaken,
         {g_uiMessages.MsgFolderExists}},
        {"empty name", "/Work", "", false, Rename::Refused, {g_uiMessages.MsgEnterTitle}},
        {"parent step",
         "/Work",
         "..",
         false,
         Rename::Refused,
         {g_uiMessages.MsgInvalidTitlePrefix + "\\ / ? : * < > | : \"" + g_uiMessages.MsgInvalidTitleChar}},
    };
    const auto before = snapshot(root);
    for (const auto& c : cases) {
        prompt.boxes.clear();
        FolderCommands cmd = commands();
        EXPECT_EQ(cmd.RenameFolder(root + c.folder, c.newName, c.quiet), c.result) << c.name;
        EXPECT_EQ(shown(), c.messages) << c.name;
        EXPECT_EQ(snapshot(root), before) << c.name;
    }
    EXPECT_TRUE(saved.isEmpty());

    FolderCommands cmd = commands();
    EXPECT_EQ(cmd.RenameFolder(root + "/Work", "Projects", false), Rename::Renamed);
    EXPECT_EQ(read(root + "/Projects/a.eml"), "x");
    EXPECT_EQ(read(root + "/Projects.idx"), "work index");
    EXPECT_FALSE(exists(root + "/Work"));
    EXPECT_FALSE(exists(root + "/Work.idx"));
    EXPECT_EQ(read(root + "/Other.idx"), "other index");
    // The folder, its index, then the sync of their folder.
    EXPECT_EQ(titles, QStringList({"Rename", "Rename", "Rename"}));
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(FolderCommandsTest, RenameOfDefaultFolderOrAncestorSavesFolderPath) {
    paths.savedDefaultPath = root + "/Mail/Inbox";
    QDir().mkpath(root + "/Mail/Inbox");
    {
        FolderCommands cmd = commands();
        EXPECT_EQ(cmd.RenameFolder(root + "/Mail/Inbox", "Incoming", false), Rename::Renamed);
        EXPECT_EQ(saved, QStringList{root + "/Mail/Incoming"});
        EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Mail/Incoming");
        paths = cmd.paths();
    }
    FolderCommands cmd = commands();
    EXPECT_EQ(cmd.RenameFolder(root + "/Mail", "Post", false), Rename::Renamed);
    EXPECT_EQ(saved.last(), root + "/Post/Incoming");
    EXPECT_TRUE(QFileInfo(root + "/Post/Incoming").isDir());
    // A sibling whose name only starts like the default folder is not its ancestor.
    QDir().mkpath(root + "/Po");
    FolderCommands again = commands();
    again.RenameFolder(root + "/Po", "Pi", false);
    EXPECT_EQ(saved.size(), 2);
}

TEST_F(FolderCommandsTest, FailedRenameChangesNothingAndTellsWhy) {
    paths.savedDefaultPath = root + "/Work";
    write(root + "/Work/a.eml");
    write(root + "/Work.idx");
    const auto before = snapshot(root);
    fault = [](FileOps::Step step, const QString&) { return step == FileOps::Step::Rename ? EACCES : 0; };
    FolderCommands cmd = commands();
    EXPECT_EQ(cmd.RenameFolder(root + "/Work", "Projects", false), Rename::Failed);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.contains("Permission denied")) << prompt.boxes[0].text.toStdString();
    EXPECT_EQ(snapshot(root), before);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Work");
}

} // namespace
