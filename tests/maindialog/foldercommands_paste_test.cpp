// Copy, cut and paste of a folder with its .idx (drag and drop ends in the same
// paste), and what happens when the .idx cannot follow a moved or renamed folder.

#include "FolderCommandsFixture.h"

namespace {

// A cut of A into B reports the final path through placed. The index beside the source, A.idx,
// lands as B/A.idx. B's own B.idx is untouched.
TEST_F(FolderCommandsTest, CutAndPasteCarriesTheIndexAlong) {
    write(root + "/A/a.eml", "a");
    write(root + "/A.idx", "A index");
    write(root + "/B.idx", "B index");
    QDir().mkpath(root + "/B");
    FolderCommands cmd = commands();
    QString placed;
    EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/A", root + "/B", true, true, &placed));
    EXPECT_EQ(placed, root + "/B/A");
    EXPECT_EQ(read(root + "/B/A/a.eml"), "a");
    EXPECT_EQ(read(root + "/B/A.idx"), "A index");
    EXPECT_EQ(read(root + "/B.idx"), "B index");
    EXPECT_FALSE(exists(root + "/A"));
    EXPECT_FALSE(exists(root + "/A.idx"));
    EXPECT_TRUE(prompt.boxes.empty());
    // The folder, its index, then the syncs of the two folders they left and entered.
    EXPECT_EQ(titles, QStringList(4, "File Transfer..."));

    // The second paste of the same cut finds no source: told, nothing changes.
    const auto before = snapshot(root);
    // Repeating the cut finds A gone. The call fails with a "Move Folder Failed." box carrying the
    // system error text, and the tree is unchanged.
    EXPECT_FALSE(cmd.CopyOrMoveFolder(root + "/A", root + "/B", true, true));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.startsWith("Move Folder Failed.\n"));
    EXPECT_TRUE(prompt.boxes[0].text.contains("No such file")) << prompt.boxes[0].text.toStdString();
    EXPECT_EQ(snapshot(root), before);
}

// A target name must be free for both the folder and its .idx. Here A is taken as a folder and A
// (2) as an index, so a copy lands at A (3). Existing entries, including the orphan index, are
// left as they were.
TEST_F(FolderCommandsTest, PasteOntoTakenNamePicksNameFreeForFolderAndIndex) {
    write(root + "/A/a.eml", "a");
    write(root + "/A.idx", "A index");
    write(root + "/B/A/other.eml", "other");
    write(root + "/B/A.idx", "other index");
    write(root + "/B/A (2).idx", "orphan index");
    // Both passes share one tree with no reset. The move runs after the copy has taken A (3), so
    // it lands at A (4).
    for (bool move : {false, true}) {
        FolderCommands cmd = commands();
        QString placed;
        EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/A", root + "/B", move, true, &placed));
        const QString expected = root + (move ? "/B/A (4)" : "/B/A (3)");
        EXPECT_EQ(placed, expected);
        EXPECT_EQ(read(expected + "/a.eml"), "a");
        EXPECT_EQ(read(expected + ".idx"), "A index");
        // A copy leaves the source index in place, and a move takes it along.
        EXPECT_EQ(exists(root + "/A.idx"), !move);
    }
    EXPECT_EQ(read(root + "/B/A/other.eml"), "other");
    EXPECT_EQ(read(root + "/B/A.idx"), "other index");
    EXPECT_EQ(read(root + "/B/A (2).idx"), "orphan index");
    EXPECT_TRUE(prompt.boxes.empty());
}

// Each refusal shows exactly one message and changes nothing. The refused pastes are: a folder
// onto itself, into its own parent, or into its own sub-folder, and a cut of the saved default or
// of a protected folder.
TEST_F(FolderCommandsTest, PasteRefusals) {
    paths.savedDefaultPath = root + "/Work";
    write(root + "/Work/w.eml");
    write(root + "/A/Sub/s.eml");
    write(root + "/A.idx");
    const struct {
        const char* name;
        QString source;
        QString destination;
        bool move;
        QString message;
    } cases[] = {
        {"cut onto itself", root + "/A", root + "/A/", true, g_uiMessages.MsgCutSamePath},
        {"cut into its own parent", root + "/A", root, true, g_uiMessages.MsgCutSamePath},
        {"cut of the saved default folder", root + "/Work", root + "/A", true,
         g_uiMessages.MsgDefaultNotMovable},
        {"cut of a protected folder", root + "/Sent", root + "/A", true, g_uiMessages.MsgDefaultNotMovable},
        {"copy into itself", root + "/A", root + "/A", false, g_uiMessages.MsgCutSamePath},
        {"copy into its own sub-folder", root + "/A", root + "/A/Sub", false, g_uiMessages.MsgCutSamePath},
        {"cut into its own sub-folder", root + "/A", root + "/A/Sub", true, g_uiMessages.MsgCutSamePath},
    };
    // One snapshot before the loop suffices because every case must leave the tree exactly as it
    // was.
    const auto before = snapshot(root);
    for (const auto& c : cases) {
        prompt.boxes.clear();
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.CopyOrMoveFolder(c.source, c.destination, c.move, true)) << c.name;
        EXPECT_EQ(shown(), QStringList{c.message}) << c.name;
        EXPECT_EQ(snapshot(root), before) << c.name;
    }
    // No progress title appeared, so each refusal happens before any transfer starts.
    EXPECT_TRUE(titles.isEmpty());
    // The default folder may be copied.
    FolderCommands cmd = commands();
    // Copying the saved default is allowed. No new default is saved, because Work stays where it
    // was.
    EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/Work", root + "/A", false, true));
    EXPECT_TRUE(exists(root + "/A/Work/w.eml"));
    EXPECT_TRUE(saved.isEmpty());
}

// Moving an ancestor of the saved default saves the default's new path. For example,
// root/Mail/Inbox becomes root/Archive/Mail/Inbox.
TEST_F(FolderCommandsTest, MovingAnAncestorOfTheDefaultFolderSavesItsNewPlace) {
    paths.savedDefaultPath = root + "/Mail/Inbox";
    QDir().mkpath(root + "/Mail/Inbox");
    QDir().mkpath(root + "/Archive");
    FolderCommands cmd = commands();
    EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/Mail", root + "/Archive", true, true));
    EXPECT_EQ(saved, QStringList{root + "/Archive/Mail/Inbox"});
    EXPECT_TRUE(QFileInfo(root + "/Archive/Mail/Inbox").isDir());
}

// With crossDevice set, a move copies and then removes the source. The fault hook injects an errno
// at a chosen step and path. Each case must fail with one "Move Folder Failed." box. That box
// names the reason and the user's destination, never a ".part" staging path.
TEST_F(FolderCommandsTest, CrossFileSystemMoveFailuresLoseNothing) {
    paths.savedDefaultPath = root + "/Mail/Inbox";
    write(root + "/Mail/Inbox/i.eml", "inbox message");
    write(root + "/Mail/m.eml", QByteArray(300000, 'm'));
    write(root + "/Mail/Inbox.idx", "inbox index");
    write(root + "/Mail.idx", "mail index");
    QDir().mkpath(root + "/Archive");
    crossDevice = true;
    const struct {
        const char* name;
        FileOps::Step step;
        const char* at;
        int error;
        const char* reason;
    } cases[] = {
        {"disk full", FileOps::Step::Write, "m.eml", ENOSPC, "No space left on device"},
        {"folder not creatable", FileOps::Step::MakeDir, "Inbox", EACCES, "Permission denied"},
    };
    for (const auto& c : cases) {
        const auto before = snapshot(root + "/Mail");
        prompt.boxes.clear();
        // The fault returns the case's errno only when both the step and the path ending match.
        // For example, Write on a path ending "/m.eml" gives ENOSPC. Any other call returns 0 and
        // proceeds.
        fault = [&c](FileOps::Step step, const QString& path) {
            return step == c.step && path.endsWith(QString("/") + c.at) ? c.error : 0;
        };
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.CopyOrMoveFolder(root + "/Mail", root + "/Archive", true, true)) << c.name;
        ASSERT_EQ(prompt.boxes.size(), 1u) << c.name;
        EXPECT_TRUE(prompt.boxes[0].text.startsWith("Move Folder Failed.\n")) << c.name;
        EXPECT_TRUE(prompt.boxes[0].text.contains(c.reason)) << prompt.boxes[0].text.toStdString();
        // The user's folder names, never the hidden one the copy is built under.
        EXPECT_TRUE(prompt.boxes[0].text.contains(root + "/Archive/Mail/"))
            << prompt.boxes[0].text.toStdString();
        EXPECT_FALSE(prompt.boxes[0].text.contains(".part")) << prompt.boxes[0].text.toStdString();
        // Every file is still in its old place; a complete copy may stand beside it.
        for (const auto& [entry, content] : before) {
            const auto now = snapshot(root + "/Mail");
            const auto copy = snapshot(root + "/Archive/Mail");
            EXPECT_TRUE((now.count(entry) && now.at(entry) == content) ||
                        (copy.count(entry) && copy.at(entry) == content))
                << c.name << " " << entry.toStdString();
        }
        // On failure the parent-level Mail.idx stays put, and neither the saved nor the in-memory
        // default moves.
        EXPECT_EQ(read(root + "/Mail.idx"), "mail index") << c.name;
        EXPECT_TRUE(saved.isEmpty()) << c.name;
        EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Mail/Inbox") << c.name;
        // The copy is removed and any lost source message is rewritten, so the next case starts
        // from the same state.
        QDir(root + "/Archive/Mail").removeRecursively();
        // Put back what a failed source removal took, for the next case.
        if (!exists(root + "/Mail/Inbox/i.eml"))
            write(root + "/Mail/Inbox/i.eml", "inbox message");
    }

    // With no faults the same move succeeds. The messages and Mail.idx arrive under Archive, the
    // source and its index are gone, and the default is saved at its new place.
    fault = [](FileOps::Step, const QString&) { return 0; };
    FolderCommands cmd = commands();
    EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/Mail", root + "/Archive", true, true));
    EXPECT_EQ(read(root + "/Archive/Mail/Inbox/i.eml"), "inbox message");
    EXPECT_EQ(read(root + "/Archive/Mail.idx"), "mail index");
    EXPECT_FALSE(exists(root + "/Mail"));
    EXPECT_FALSE(exists(root + "/Mail.idx"));
    EXPECT_EQ(saved, QStringList{root + "/Archive/Mail/Inbox"});
}

// A move whose copy is complete but whose source cannot be emptied (one
// message cannot be removed) is a move: the .idx and the default folder follow
// the messages, and the user learns what stayed behind.
TEST_F(FolderCommandsTest, CrossFileSystemMoveThatLeavesAnEntryBehindIsAMove) {
    // Removing i.eml fails with EPERM, so one message stays in the source after a complete copy.
    // The call still returns true, and the copy equals the old snapshot. The single box starts
    // with the new place and names the leftover path with its error text.
    paths.savedDefaultPath = root + "/Mail/Inbox";
    write(root + "/Mail/Inbox/i.eml", "inbox message");
    write(root + "/Mail/m.eml", "mail message");
    write(root + "/Mail.idx", "mail index");
    QDir().mkpath(root + "/Archive");
    const auto before = snapshot(root + "/Mail");
    crossDevice = true;
    fault = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::Remove && path.endsWith("/i.eml") ? EPERM : 0;
    };
    FolderCommands cmd = commands();
    EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/Mail", root + "/Archive", true, true));
    EXPECT_EQ(snapshot(root + "/Archive/Mail"), before);
    EXPECT_EQ(read(root + "/Archive/Mail.idx"), "mail index");
    EXPECT_FALSE(exists(root + "/Mail.idx"));
    EXPECT_EQ(read(root + "/Mail/Inbox/i.eml"), "inbox message");
    EXPECT_FALSE(exists(root + "/Mail/m.eml"));
    EXPECT_EQ(saved, QStringList{root + "/Archive/Mail/Inbox"});
    ASSERT_EQ(prompt.boxes.size(), 1u);
    const QString text = prompt.boxes[0].text;
    EXPECT_TRUE(text.startsWith("The folder was moved to " + root + "/Archive/Mail.")) << text.toStdString();
    EXPECT_TRUE(text.contains(root + "/Mail/Inbox/i.eml: Operation not permitted")) << text.toStdString();
    EXPECT_FALSE(text.contains("Failed")) << text.toStdString();
}

// The folder and its .idx travel together: when the .idx cannot follow, the
// folder goes back to its old place and the saved FolderPath stays.
TEST_F(FolderCommandsTest, FolderReturnsWhenItsIndexCannotFollow) {
    // The saved default lies inside Work. Every failed rename or move of Work must therefore leave
    // it unchanged.
    paths.savedDefaultPath = root + "/Work/Inbox";
    write(root + "/Work/Inbox/i.eml", "inbox message");
    write(root + "/Work.idx", "work index");
    QDir().mkpath(root + "/Archive");
    const auto before = snapshot(root);
    // Only the rename of an index fails. The folder's own rename succeeds, so the command has to
    // put the folder back.
    const auto failIndex = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::Rename && path.endsWith(".idx") ? EACCES : 0;
    };
    {
        // A name that fits a folder but leaves no room for ".idx".
        FolderCommands cmd = commands();
        // A 253-character name fits a folder, but with ".idx" appended it reaches 257 characters.
        // The rename fails with one box, and the tree is unchanged.
        EXPECT_EQ(cmd.RenameFolder(root + "/Work", QString(253, 'w'), false), Rename::Failed);
        EXPECT_EQ(prompt.boxes.size(), 1u);
        EXPECT_EQ(snapshot(root), before);
        EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Work/Inbox");
    }
    fault = failIndex;
    {
        FolderCommands cmd = commands();
        EXPECT_EQ(cmd.RenameFolder(root + "/Work", "Projects", false), Rename::Failed);
        EXPECT_EQ(snapshot(root), before);
        EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Work/Inbox");
    }
    {
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.CopyOrMoveFolder(root + "/Work", root + "/Archive", true, true));
        EXPECT_EQ(snapshot(root), before);
        EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Work/Inbox");
    }
    // A copy creates the index rather than renaming it. The fault therefore hits CreateFile for
    // any path containing ".idx", with ENOSPC.
    fault = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::CreateFile && path.contains(".idx") ? ENOSPC : 0;
    };
    {
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.CopyOrMoveFolder(root + "/Work", root + "/Archive", false, true));
        EXPECT_EQ(snapshot(root), before);
    }
    // The four failed commands each showed one box, and no default was saved at any point.
    EXPECT_EQ(prompt.boxes.size(), 4u);
    EXPECT_TRUE(saved.isEmpty());
}

// When the .idx cannot follow and the folder cannot go back either, the
// command fails; the default folder follows the folder to where it is.
TEST_F(FolderCommandsTest, IndexThatCannotFollowAFolderThatCannotGoBackFailsTheCommand) {
    paths.savedDefaultPath = root + "/Work/Inbox";
    write(root + "/Work/Inbox/i.eml", "inbox message");
    write(root + "/Work.idx", "work index");
    QDir().mkpath(root + "/Archive");
    int renames = 0;
    // The first rename is let through and every later one fails with EACCES. The folder moves,
    // then both the index rename and the rename back fail.
    fault = [&renames](FileOps::Step step, const QString&) {
        return step == FileOps::Step::Rename && renames++ > 0 ? EACCES : 0;
    };
    FolderCommands renaming = commands();
    // The command reports Failed, yet the folder stays at Projects and the default follows it
    // there. Two boxes are shown.
    EXPECT_EQ(renaming.RenameFolder(root + "/Work", "Projects", false), Rename::Failed);
    EXPECT_EQ(read(root + "/Projects/Inbox/i.eml"), "inbox message");
    EXPECT_EQ(renaming.paths().savedDefaultPath, root + "/Projects/Inbox");
    EXPECT_EQ(prompt.boxes.size(), 2u);

    // The counter and state are reset to where the rename left them. The move then repeats the
    // pattern: the folder reaches Archive, while its index and the return both fail.
    renames = 0;
    paths.savedDefaultPath = root + "/Projects/Inbox";
    write(root + "/Projects.idx", "projects index");
    FolderCommands moving = commands();
    EXPECT_FALSE(moving.CopyOrMoveFolder(root + "/Projects", root + "/Archive", true, true));
    EXPECT_EQ(read(root + "/Archive/Projects/Inbox/i.eml"), "inbox message");
    EXPECT_EQ(moving.paths().savedDefaultPath, root + "/Archive/Projects/Inbox");
    EXPECT_EQ(prompt.boxes.size(), 4u);
}

} // namespace
