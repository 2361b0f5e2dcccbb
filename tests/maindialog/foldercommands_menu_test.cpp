// The folder tree menu's greyed items, the names a folder or title may take, and
// the default folder.

#include "FolderCommandsFixture.h"

namespace {

// Each case gives a selection, the default-image flag and the clipboard flag, then lists the IDs
// that must come back greyed. The root greys the fixed three plus 4004. An empty clipboard adds
// 4006 and 4007. The saved default and an item with the default image grey only 4002. A protected
// name counts only directly under the root, so root/Work/Sent greys nothing.
TEST_F(FolderCommandsTest, GreysTreeMenuItemsByFolderRole) {
    // Setting the saved default to Work makes it differ from Inbox, so the saved-default role and
    // the launch-default role are tested apart.
    paths.savedDefaultPath = root + "/Work";
    const FolderCommands cmd = commands();
    const QList<int> none;
    // These IDs are greyed both for the launch default and for a protected folder. The root greys
    // them too, along with more.
    const QList<int> fixed = {4000, 4002, 4005};
    struct Case {
        const char* name;
        QString selected;
        bool defaultImage;
        bool clipboardEmpty;
        QList<int> greyed;
    } cases[] = {
        {"root", root, false, false, {4000, 4002, 4005, 4004}},
        {"root written with a trailing slash", root + "/", false, false, {4000, 4002, 4005, 4004}},
        {"root, empty clipboard", root, false, true, {4000, 4002, 4005, 4004, 4006, 4007}},
        {"launch default folder", root + "/Inbox", false, false, fixed},
        {"saved default folder", root + "/Work", false, false, {4002}},
        {"protected folder", root + "/Sent", false, false, fixed},
        {"protected name one level deeper", root + "/Work/Sent", false, false, none},
        {"item with the default image", root + "/Other", true, false, {4002}},
        {"plain folder, empty clipboard", root + "/Other", false, true, {4006, 4007}},
    };
    for (const Case& c : cases) {
        QList<int> greyed = cmd.GreyedTreeMenuItems(c.selected, c.defaultImage, c.clipboardEmpty);
        QList<int> expected = c.greyed;
        // Both lists are sorted, so the order in which GreyedTreeMenuItems adds IDs does not
        // matter.
        std::sort(greyed.begin(), greyed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(greyed, expected) << c.name;
    }
}

// A refused name shows exactly one box and a usable name shows none. An empty name asks for a
// title, and any other refusal shows the forbidden-character list. Names made only of dots and a
// name with an embedded NUL are refused, while "...a" and non-Latin text pass.
TEST_F(FolderCommandsTest, AcceptsOnlyUsableNames) {
    const QString list =
        g_uiMessages.MsgInvalidTitlePrefix + "\\ / ? : * < > | : \"" + g_uiMessages.MsgInvalidTitleChar;
    // The list has ten symbols and nine spaces, 19 characters. Any change to the characters shown
    // to the user fails here.
    EXPECT_EQ(QString("\\ / ? : * < > | : \"").size(), 19);
    const struct {
        QString name;
        QString message; // empty: accepted
    } cases[] = {
        {"", g_uiMessages.MsgEnterTitle},
        {"a/b", list},
        {"a\\b", list},
        {"what?", list},
        {"a:b", list},
        {"*", list},
        {"<x>", list},
        {"a|b", list},
        {"say \"hi\"", list},
        {".", list},
        {"..", list},
        {QString("a") + QChar(0), list},
        {"Reports 2024", {}},
        {"...a", {}},
        {QString::fromUtf16(u"받은편지함"), {}},
    };
    for (const auto& c : cases) {
        // Clearing per case makes shown() hold only the boxes this name produced.
        prompt.boxes.clear();
        EXPECT_EQ(FolderCommands::AcceptName(c.name), c.message.isEmpty()) << c.name.toStdString();
        EXPECT_EQ(shown(), c.message.isEmpty() ? QStringList() : QStringList{c.message})
            << c.name.toStdString();
    }
}

// The root is refused even with a trailing slash, and nothing is saved. A protected folder such as
// Sent may still become the default.
TEST_F(FolderCommandsTest, SetDefaultFolderRefusesTheRoot) {
    FolderCommands cmd = commands();
    EXPECT_FALSE(cmd.SetDefaultFolder(root + "/"));
    EXPECT_EQ(shown(), QStringList{g_uiMessages.MsgRootNotDefault});
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(cmd.SetDefaultFolder(root + "/Sent"));
    EXPECT_EQ(saved, QStringList{root + "/Sent"});
}

// With settings unwritable, SetDefaultFolder returns false and keeps Inbox as the saved default.
// Its box names the path that could not be saved.
TEST_F(FolderCommandsTest, AFolderPathThatCannotBeSavedIsTold) {
    settingsWritable = false;
    FolderCommands cmd = commands();
    EXPECT_FALSE(cmd.SetDefaultFolder(root + "/Sent"));
    EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Inbox");
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.contains(root + "/Sent")) << prompt.boxes[0].text.toStdString();
    // The folder is renamed all the same; the user learns that the setting still names the old place.
    EXPECT_EQ(cmd.RenameFolder(root + "/Inbox", "Mail", false), Rename::Renamed);
    ASSERT_EQ(prompt.boxes.size(), 2u);
    EXPECT_TRUE(prompt.boxes[1].text.contains(root + "/Mail")) << prompt.boxes[1].text.toStdString();
}

} // namespace
