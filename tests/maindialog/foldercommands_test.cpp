/*
 * Exercises FolderCommands on a real store under a temporary folder: rename, new folder, delete,
 * copy or move between folders, default-folder setting, and relocating the whole store. Each test
 * builds its FolderCommands through commands(), which hands it the fixture's paths, a settings
 * writer that records into saved, and an operation runner that records each title and gives the
 * operation a FileOps whose fault hook can make any step fail with a chosen errno. Prompts go to a
 * RecordingUiPrompt that keeps every box and answers from a queue. Disk effects are checked by
 * comparing snapshot() maps taken before and after, and the fork tests kill a child at the Nth
 * file step, then reopen the store with RecoverStore.
 */
#include "FolderCommands.h"

#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// gtest picks up this overload when a failed check prints a QString, so mismatches show the text
// in quotes rather than raw bytes.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Answer = UiPrompt::Answer;
using Rename = FolderCommands::RenameResult;

// Parent folders are created first, so any path can be written in one call. The default content
// "x" is what later reads expect from files written without content. A failed ASSERT here ends
// only this helper, not the calling test.
void write(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// An unopenable file reads as "<missing>", so comparing it with expected content fails visibly
// instead of looking like an empty file.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// lstat does not follow links, so a link counts as existing even when its target is gone, and a
// removed link counts as gone even when its target stays.
bool exists(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Every entry below `folder` (links not followed) with the content of its files.
std::map<QString, QByteArray> snapshot(const QString& folder) {
    // Keys are names relative to folder: files map to their content, folders get a key ending in
    // "/" with an empty value, and links map to "-> " plus their target.
    std::map<QString, QByteArray> entries;
    const QFileInfoList list =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : list) {
        const QString name = info.fileName();
        if (name.startsWith(".brimvault."))
            continue; // the store's own lock and journal
        // The link test comes before isDir because isDir follows links; recording the target
        // instead keeps the snapshot from walking into a linked folder outside the store.
        if (info.isSymLink()) {
            entries[name] = "-> " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            // The "name/" key records a folder even when it is empty, so an empty folder that
            // appears or goes is a difference too.
            entries[name + "/"] = {};
            for (const auto& [sub, content] : snapshot(info.filePath()))
                entries[name + "/" + sub] = content;
        } else {
            entries[name] = read(info.filePath());
        }
    }
    return entries;
}

class FolderCommandsTest : public ::testing::Test {
protected:
    // Every message field of g_uiMessages is reset to its built-in text, so expected boxes can be
    // compared with those fields. The store root is store/kim under the temporary folder; Inbox is
    // both the launch default and the saved default, and Sent is the one listed sub-folder.
    void SetUp() override {
        for (const UiMessageTable::Entry& entry : UiMessageTable::entries())
            entry.field(g_uiMessages) = QString::fromUtf16(entry.builtinText);
        ASSERT_TRUE(tmp.isValid());
        base = tmp.path() + "/store";
        root = base + "/kim";
        paths.rootPath = root;
        paths.defaultFolderPath = root + "/Inbox";
        paths.savedDefaultPath = root + "/Inbox";
        paths.subFolders = {"Sent"};
        QDir().mkpath(root + "/Inbox");
        QDir().mkpath(root + "/Sent");
    }

    // Each call builds a new FolderCommands from the current paths, so a test that changes paths
    // or fault must call it afterwards for the change to count.
    FolderCommands commands() {
        return FolderCommands(
            paths,
            [this](const QString& value) {
                // With settingsWritable false the writer reports failure and records nothing,
                // which is how tests make saving the default folder fail.
                if (!settingsWritable)
                    return false;
                saved.append(value);
                return true;
            },
            [this](const QString& title, const FolderCommands::Operation& operation) {
                // The title is recorded before the operation runs, so titles counts operation
                // runs, failed ones included.
                titles.append(title);
                FileOps ops;
                // The counter belongs to one operation run, so with crossDevice only the first
                // Rename of each run gets EXDEV. The hook captures it by reference, which holds
                // because the hook lives in ops and ops ends when this runner returns.
                int renames = 0;
                if (fault)
                    ops.setFaultHook([this, &renames](FileOps::Step step, const std::filesystem::path& path) {
                        // EXDEV on the first rename makes the move look like one between file
                        // systems, so FolderCommands has to copy and then remove instead.
                        if (crossDevice && step == FileOps::Step::Rename && renames++ == 0)
                            return EXDEV;
                        // Paths reach the fault functions as QString via decodeName, so they can
                        // be matched with endsWith and contains.
                        return fault(step, QFile::decodeName(path.c_str()));
                    });
                return operation(ops);
            });
    }

    // Presses Yes at both delete questions (Enter would answer No).
    bool deleteAnsweringYes(FolderCommands& cmd, const QString& path) {
        prompt.answers = {UiPrompt::AnswerYes, UiPrompt::AnswerYes};
        const bool deleted = cmd.DeleteFolder(path);
        // The queue is emptied afterwards so any later question falls back to its default button.
        prompt.answers.clear();
        return deleted;
    }

    QStringList shown() const {
        // Only the texts, in the order shown, so tests can compare whole sequences of boxes with
        // one list.
        QStringList texts;
        for (const auto& box : prompt.boxes)
            texts.append(box.text);
        return texts;
    }

    // Everything the tests write lives below tmp, and QTemporaryDir removes it when the fixture
    // ends.
    QTemporaryDir tmp;
    QString base;
    QString root;
    FolderStorePaths paths;
    QStringList saved;
    QStringList titles;
    bool crossDevice = false;
    bool settingsWritable = true;
    // Returns the errno to inject for a step at a path, or 0 to let the step run.
    std::function<int(FileOps::Step, const QString&)> fault;
    RecordingUiPrompt prompt;
    // Declared after prompt, so prompt is built before scoped binds it and outlives it when
    // members are destroyed in reverse order.
    ScopedUiPrompt scoped{prompt};
};

TEST_F(FolderCommandsTest, GreysTreeMenuItemsByFolderRole) {
    // The saved default differs from the launch default here, so the two roles can be told apart
    // in the cases below.
    paths.savedDefaultPath = root + "/Work";
    const FolderCommands cmd = commands();
    const QList<int> none;
    // The set the launch default folder and the protected folder Sent share.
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
        // Both lists are sorted so the order in which GreyedTreeMenuItems lists the items does not
        // matter.
        std::sort(greyed.begin(), greyed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(greyed, expected) << c.name;
    }
}

// AcceptName is static; a refused name shows one box, either MsgEnterTitle for an empty name or
// the list of characters not allowed, and an accepted name shows none.
TEST_F(FolderCommandsTest, AcceptsOnlyUsableNames) {
    const QString list =
        g_uiMessages.MsgInvalidTitlePrefix + "\\ / ? : * < > | : \"" + g_uiMessages.MsgInvalidTitleChar;
    // Pins the listed text: ten characters separated by nine spaces make 19, so a changed list
    // breaks this line first.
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
        prompt.boxes.clear();
        EXPECT_EQ(FolderCommands::AcceptName(c.name), c.message.isEmpty()) << c.name.toStdString();
        EXPECT_EQ(shown(), c.message.isEmpty() ? QStringList() : QStringList{c.message})
            << c.name.toStdString();
    }
}

TEST_F(FolderCommandsTest, NewFolderNeverTakesAnExistingName) {
    // The same number twice in a row (two new folders in one second) gives two folders.
    std::deque<int> numbers = {7, 7, 7, 7, 9};
    // SetNameNumbers replaces the number source, so each NewFolder call takes numbers from the
    // deque in order until it finds a free name.
    FolderCommands cmd = commands();
    cmd.SetNameNumbers([&numbers] {
        const int number = numbers.front();
        numbers.pop_front();
        return number;
    });
    write(root + "/Work/New Folder9/kept.eml", "kept");
    // First call: 7 is taken from the deque, New Folder7 is free and is created; the trailing
    // slash on Work/ yields no doubled slash.
    EXPECT_EQ(cmd.NewFolder(root + "/Work/"), root + "/Work/New Folder7");
    // 7 is taken now and 9 was there before: both are passed over.
    numbers = {7, 9, 7, 8};
    // Second call with 7, 9, 7, 8: New Folder7 now exists, New Folder9 existed before, 7 again is
    // taken, so 8 is the first free number.
    EXPECT_EQ(cmd.NewFolder(root + "/Work"), root + "/Work/New Folder8");
    EXPECT_TRUE(QFileInfo(root + "/Work/New Folder7").isDir());
    EXPECT_TRUE(QFileInfo(root + "/Work/New Folder8").isDir());
    // The earlier New Folder9 and its message are untouched by the passed-over attempt.
    EXPECT_EQ(read(root + "/Work/New Folder9/kept.eml"), "kept");
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(FolderCommandsTest, NewFolderRefusesTooLongPath) {
    // deep is root, a slash and 255 minus root's length minus 12 characters, 244 characters in
    // all; "/New Folder" adds 11 and makes 255 before any number, so every numbered name goes past
    // 255.
    const QString deep = root + "/" + QString(255 - root.size() - 12, u'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    const auto before = snapshot(root);
    FolderCommands cmd = commands();
    EXPECT_EQ(cmd.NewFolder(deep), QString());
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.endsWith(g_uiMessages.MsgPathTooLong));
    // Refused before anything is created: the tree is the same as before.
    EXPECT_EQ(snapshot(root), before);
}

// Each refused rename must show exactly its boxes, change nothing on disk and save nothing; a real
// rename of Work follows.
TEST_F(FolderCommandsTest, RenameTable) {
    write(root + "/Work/a.eml");
    write(root + "/Work.idx", "work index");
    write(root + "/Other.idx", "other index");
    QDir().mkpath(root + "/Other");
    write(root + "/Orphan.idx", "orphan");
    QDir().mkpath(root + "/Plain");
    // A case gives the folder below root, the new name, the quiet flag that suppresses the box,
    // the expected result and the boxes in order.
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
    // One snapshot serves every case because none may change the disk.
    const auto before = snapshot(root);
    for (const auto& c : cases) {
        // Each case starts with no boxes and a fresh FolderCommands from the unchanged paths.
        prompt.boxes.clear();
        FolderCommands cmd = commands();
        EXPECT_EQ(cmd.RenameFolder(root + c.folder, c.newName, c.quiet), c.result) << c.name;
        EXPECT_EQ(shown(), c.messages) << c.name;
        EXPECT_EQ(snapshot(root), before) << c.name;
    }
    EXPECT_TRUE(saved.isEmpty());

    FolderCommands cmd = commands();
    // Work has a folder and Work.idx; success moves both under Projects and leaves Other.idx as it
    // was.
    EXPECT_EQ(cmd.RenameFolder(root + "/Work", "Projects", false), Rename::Renamed);
    EXPECT_EQ(read(root + "/Projects/a.eml"), "x");
    EXPECT_EQ(read(root + "/Projects.idx"), "work index");
    EXPECT_FALSE(exists(root + "/Work"));
    EXPECT_FALSE(exists(root + "/Work.idx"));
    EXPECT_EQ(read(root + "/Other.idx"), "other index");
    // Two operation runs, each with its own FileOps and its own rename counter.
    EXPECT_EQ(titles, QStringList({"Rename", "Rename"}));
    EXPECT_TRUE(saved.isEmpty());
}

// The settings writer must get the new path when the saved default folder is renamed and again
// when its ancestor is.
TEST_F(FolderCommandsTest, RenameOfDefaultFolderOrAncestorSavesFolderPath) {
    paths.savedDefaultPath = root + "/Mail/Inbox";
    QDir().mkpath(root + "/Mail/Inbox");
    {
        FolderCommands cmd = commands();
        EXPECT_EQ(cmd.RenameFolder(root + "/Mail/Inbox", "Incoming", false), Rename::Renamed);
        EXPECT_EQ(saved, QStringList{root + "/Mail/Incoming"});
        EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Mail/Incoming");
        // Copying the updated paths back lets the next commands() start from Mail/Incoming, so
        // renaming Mail turns it into Post/Incoming.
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
    // Still two writes: Po only shares a prefix with Post, and its rename saved nothing.
    EXPECT_EQ(saved.size(), 2);
}

// Every Rename step fails with EACCES; the box carries the system's text for it, the tree is
// unchanged and the paths still name Work as default.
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

// The folder and its .idx travel together: when the .idx cannot follow, the
// folder goes back to its old place and the saved FolderPath stays.
TEST_F(FolderCommandsTest, FolderReturnsWhenItsIndexCannotFollow) {
    // The saved default lies inside the folder being renamed, so a rename or move that is undone
    // must also leave the default where it was.
    paths.savedDefaultPath = root + "/Work/Inbox";
    write(root + "/Work/Inbox/i.eml", "inbox message");
    write(root + "/Work.idx", "work index");
    QDir().mkpath(root + "/Archive");
    const auto before = snapshot(root);
    // Only renames of paths ending in .idx fail, so the folder's own rename succeeds and then has
    // to be undone.
    const auto failIndex = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::Rename && path.endsWith(".idx") ? EACCES : 0;
    };
    {
        // A name that fits a folder but leaves no room for ".idx".
        FolderCommands cmd = commands();
        // 253 characters fit the 255-byte limit on one name, but 253 plus ".idx" is 257, so the
        // index cannot follow and the folder is put back.
        EXPECT_EQ(cmd.RenameFolder(root + "/Work", QString(253, 'w'), false), Rename::Failed);
        EXPECT_EQ(prompt.boxes.size(), 1u);
        EXPECT_EQ(snapshot(root), before);
        EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Work/Inbox");
    }
    // From here the fault hook is installed, so failIndex applies to the next rename and move.
    fault = failIndex;
    {
        FolderCommands cmd = commands();
        EXPECT_EQ(cmd.RenameFolder(root + "/Work", "Projects", false), Rename::Failed);
        EXPECT_EQ(snapshot(root), before);
        EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Work/Inbox");
    }
    {
        FolderCommands cmd = commands();
        // A move into Archive fails the same way on the index, and Work comes back from Archive.
        EXPECT_FALSE(cmd.CopyOrMoveFolder(root + "/Work", root + "/Archive", true, true));
        EXPECT_EQ(snapshot(root), before);
        EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Work/Inbox");
    }
    // A copy fails when it creates the .idx copy with ENOSPC; since the snapshot must match, the
    // folder copy already made in Archive has to be removed too.
    fault = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::CreateFile && path.contains(".idx") ? ENOSPC : 0;
    };
    {
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.CopyOrMoveFolder(root + "/Work", root + "/Archive", false, true));
        EXPECT_EQ(snapshot(root), before);
    }
    // Four boxes, one per failed command above.
    EXPECT_EQ(prompt.boxes.size(), 4u);
    EXPECT_TRUE(saved.isEmpty());
}

class DeleteFixture : public FolderCommandsTest {
protected:
    // Tree: A holds only sub-folders and has A.idx; B and C each hold a message and an .idx; B/Dft
    // is the saved default with its index; Empty/Deeper holds nothing; link points to a folder
    // outside the store.
    void SetUp() override {
        FolderCommandsTest::SetUp();
        outside = tmp.path() + "/outside";
        write(outside + "/keep.eml", "outside message");
        // A holds no message itself; its sub-folders do.
        write(root + "/A.idx");
        write(root + "/A/B/b.eml");
        write(root + "/A/B.idx");
        write(root + "/A/B/Dft/d.eml", "default message");
        write(root + "/A/B/Dft.idx", "default index");
        write(root + "/A/C/c.eml");
        write(root + "/A/C.idx");
        QDir().mkpath(root + "/A/Empty/Deeper");
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                            QFile::encodeName(root + "/A/link").constData()),
                  0);
        paths.savedDefaultPath = root + "/A/B/Dft";
    }
    QString outside;
};

// Deleting A asks three questions and keeps only the way down to the default folder: B and Dft
// stay with Dft.idx, while B.idx goes because B's message went. The link goes but the outside
// message remains.
TEST_F(DeleteFixture, KeepsDefaultFolderAndLinkTargetsAndDropsIndexesAfterTheirMessages) {
    FolderCommands cmd = commands();
    EXPECT_TRUE(deleteAnsweringYes(cmd, root + "/A"));
    EXPECT_EQ(shown(), QStringList({g_uiMessages.MsgConfirmDelete, g_uiMessages.MsgFolderNotEmpty,
                                    g_uiMessages.MsgContainsDefaultFolder}));
    EXPECT_EQ(
        snapshot(root + "/A"),
        (std::map<QString, QByteArray>{
            {"B/", {}}, {"B/Dft/", {}}, {"B/Dft/d.eml", "default message"}, {"B/Dft.idx", "default index"}}));
    EXPECT_FALSE(exists(root + "/A.idx"));
    EXPECT_EQ(read(outside + "/keep.eml"), "outside message");
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(DeleteFixture, NoAtEitherQuestionChangesNothing) {
    const auto before = snapshot(root);
    // No at the first question, or Yes then No at the second, must both leave the tree as it was.
    for (const std::deque<Answer>& answers : {std::deque<Answer>{UiPrompt::AnswerNo},
                                              std::deque<Answer>{UiPrompt::AnswerYes, UiPrompt::AnswerNo}}) {
        prompt.answers = answers;
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.DeleteFolder(root + "/A"));
        EXPECT_EQ(snapshot(root), before);
    }
}

TEST_F(DeleteFixture, EnterAtTheQuestionsKeepsEverything) {
    const auto before = snapshot(root);
    FolderCommands cmd = commands();
    // With no answers queued each box takes its default; the first call stops at the first
    // question, and the second, with one Yes, stops at the not-empty question, giving three boxes.
    EXPECT_FALSE(cmd.DeleteFolder(root + "/A"));
    prompt.answers = {UiPrompt::AnswerYes};
    EXPECT_FALSE(cmd.DeleteFolder(root + "/A"));
    EXPECT_EQ(snapshot(root), before);
    ASSERT_EQ(shown(), QStringList({g_uiMessages.MsgConfirmDelete, g_uiMessages.MsgConfirmDelete,
                                    g_uiMessages.MsgFolderNotEmpty}));
    // The second button is the default on every question, so Enter always answers No.
    for (const auto& box : prompt.boxes)
        EXPECT_EQ(box.defaultButton, UiPrompt::SecondIsDefault);
}

TEST_F(DeleteFixture, AsksTheNotEmptyQuestionForMessagesAtAnyDepth) {
    // Deep holds a message three levels down and Hollow only empty folders, both outside the store
    // root.
    write(tmp.path() + "/Deep/One/Two/late.eml");
    QDir().mkpath(tmp.path() + "/Hollow/One/Two");
    for (const char* name : {"/Deep", "/Hollow"}) {
        prompt.boxes.clear();
        FolderCommands cmd = commands();
        EXPECT_TRUE(deleteAnsweringYes(cmd, tmp.path() + name));
        // Deep asks confirm and not-empty, two boxes; Hollow holds no message, so only the
        // confirmation is asked.
        EXPECT_EQ(shown().size(), QString(name) == "/Deep" ? 2 : 1) << name;
        EXPECT_FALSE(exists(tmp.path() + name));
    }
}

TEST_F(DeleteFixture, AsksTheNotEmptyQuestionForMessagesUnderNamesNotInUtf8) {
    // Names on disk are bytes; these are no valid UTF-8.
    const QByteArray folder = QFile::encodeName(tmp.path()) + "/Odd";
    // One message in a sub-folder with an invalid byte in its name, one message whose own name
    // holds such a byte.
    const QByteArray cases[] = {folder + "/F\xff/m.eml", folder + "/\xfe.eml"};
    for (const QByteArray& message : cases) {
        prompt.boxes.clear();
        // The folder must not exist yet; FileOps().remove at the end of each round removes it for
        // the next.
        ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
        ::mkdir(message.left(message.lastIndexOf('/')).constData(), 0700);
        const int fd = ::open(message.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // Yes then No: the not-empty question must be reached, which shows the message was found
        // despite the name, and No keeps it.
        prompt.answers = {UiPrompt::AnswerYes, UiPrompt::AnswerNo};
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.DeleteFolder(tmp.path() + "/Odd"));
        EXPECT_EQ(shown(), QStringList({g_uiMessages.MsgConfirmDelete, g_uiMessages.MsgFolderNotEmpty}));
        EXPECT_TRUE(exists(QFile::decodeName(folder))) << message.toStdString();
        EXPECT_EQ(::access(message.constData(), F_OK), 0) << message.toStdString();
        FileOps().remove(folder.toStdString());
    }
}

TEST_F(FolderCommandsTest, AFolderNamedLikeAnIndexIsNoIndex) {
    write(root + "/A/a.eml", "a");
    // A.idx is a folder holding a message of its own, not an index file.
    write(root + "/A.idx/keep.eml", "sibling message");
    QDir().mkpath(root + "/B");
    FolderCommands cmd = commands();
    // Deleting A removes only A; the folder named A.idx stays with its message.
    EXPECT_TRUE(deleteAnsweringYes(cmd, root + "/A"));
    EXPECT_FALSE(exists(root + "/A"));
    EXPECT_EQ(read(root + "/A.idx/keep.eml"), "sibling message");
    write(root + "/A/a.eml", "a");
    // Copy first, then move: neither carries the folder A.idx along, and neither picks a numbered
    // name because of it.
    for (bool move : {false, true}) {
        EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/A", root + "/B", move, true)) << move;
        EXPECT_EQ(read(root + "/A.idx/keep.eml"), "sibling message") << move;
        EXPECT_FALSE(exists(root + "/B/A.idx")) << move;
        EXPECT_FALSE(exists(root + "/B/A (2).idx")) << move;
    }
}

TEST_F(DeleteFixture, FailedRemovalKeepsTheIndexOfMessagesLeftAndTellsWhy) {
    // Only the removal of c.eml fails, with EACCES; every other entry can go.
    fault = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::Remove && path.endsWith("/c.eml") ? EACCES : 0;
    };
    FolderCommands cmd = commands();
    EXPECT_TRUE(deleteAnsweringYes(cmd, root + "/A"));
    // Three questions, since A holds the default folder, then one box reporting the entry left and
    // its reason.
    ASSERT_EQ(prompt.boxes.size(), 4u);
    EXPECT_TRUE(prompt.boxes[3].text.contains("c.eml: Permission denied"))
        << prompt.boxes[3].text.toStdString();
    EXPECT_TRUE(exists(root + "/A/C/c.eml"));
    // C.idx stays because its message stays, while B.idx goes after b.eml went.
    EXPECT_TRUE(exists(root + "/A/C.idx"));
    EXPECT_FALSE(exists(root + "/A.idx")); // A itself held no message
    EXPECT_FALSE(exists(root + "/A/B/b.eml"));
    EXPECT_FALSE(exists(root + "/A/B.idx"));
}

TEST_F(DeleteFixture, CancelStopsTheDeleteWhereItIs) {
    const auto before = snapshot(root);
    bool cancelled = false;
    // The user cancels before the first entry goes.
    fault = [&cancelled](FileOps::Step step, const QString&) {
        if (step != FileOps::Step::Remove || cancelled)
            return 0;
        cancelled = true;
        return ECANCELED;
    };
    FolderCommands cmd = commands();
    EXPECT_TRUE(deleteAnsweringYes(cmd, root + "/A"));
    EXPECT_EQ(snapshot(root), before);
    // Only the three questions; a cancel shows no error box.
    EXPECT_EQ(shown().size(), 3u);
}

TEST_F(FolderCommandsTest, SetDefaultFolderRefusesTheRoot) {
    FolderCommands cmd = commands();
    // The root written with a trailing slash is still the root and is refused with its own
    // message; the protected Sent may become the default.
    EXPECT_FALSE(cmd.SetDefaultFolder(root + "/"));
    EXPECT_EQ(shown(), QStringList{g_uiMessages.MsgRootNotDefault});
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(cmd.SetDefaultFolder(root + "/Sent"));
    EXPECT_EQ(saved, QStringList{root + "/Sent"});
}

TEST_F(FolderCommandsTest, AFolderPathThatCannotBeSavedIsTold) {
    // The settings writer fails, so SetDefaultFolder reports false, keeps the old saved path in
    // paths() and names the wanted folder in the box.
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

TEST_F(FolderCommandsTest, CutAndPasteCarriesTheIndexAlong) {
    write(root + "/A/a.eml", "a");
    write(root + "/A.idx", "A index");
    write(root + "/B.idx", "B index");
    QDir().mkpath(root + "/B");
    FolderCommands cmd = commands();
    QString placed;
    // The fifth argument receives the path where the folder was placed.
    EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/A", root + "/B", true, true, &placed));
    EXPECT_EQ(placed, root + "/B/A");
    EXPECT_EQ(read(root + "/B/A/a.eml"), "a");
    EXPECT_EQ(read(root + "/B/A.idx"), "A index");
    EXPECT_EQ(read(root + "/B.idx"), "B index");
    EXPECT_FALSE(exists(root + "/A"));
    EXPECT_FALSE(exists(root + "/A.idx"));
    EXPECT_TRUE(prompt.boxes.empty());
    // Two operation runs share the title used for transfers.
    EXPECT_EQ(titles, QStringList({"File Transfer...", "File Transfer..."}));

    // The second paste of the same cut finds no source: told, nothing changes.
    const auto before = snapshot(root);
    // Source and its .idx are gone after the first paste; the box starts with the move failure
    // line and carries the system's text for ENOENT.
    EXPECT_FALSE(cmd.CopyOrMoveFolder(root + "/A", root + "/B", true, true));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.startsWith("Move Folder Failed.\n"));
    EXPECT_TRUE(prompt.boxes[0].text.contains("No such file")) << prompt.boxes[0].text.toStdString();
    EXPECT_EQ(snapshot(root), before);
}

TEST_F(FolderCommandsTest, PasteOntoTakenNamePicksNameFreeForFolderAndIndex) {
    write(root + "/A/a.eml", "a");
    write(root + "/A.idx", "A index");
    write(root + "/B/A/other.eml", "other");
    write(root + "/B/A.idx", "other index");
    // A (2) has no folder, only an index, yet that still blocks the name, so the free name must be
    // free for the folder and for the .idx.
    write(root + "/B/A (2).idx", "orphan index");
    for (bool move : {false, true}) {
        FolderCommands cmd = commands();
        QString placed;
        EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/A", root + "/B", move, true, &placed));
        // The copy passes over A and A (2) and lands at A (3); the move, one round later, finds A
        // (3) taken as well and lands at A (4).
        const QString expected = root + (move ? "/B/A (4)" : "/B/A (3)");
        EXPECT_EQ(placed, expected);
        EXPECT_EQ(read(expected + "/a.eml"), "a");
        EXPECT_EQ(read(expected + ".idx"), "A index");
        // A.idx stays at the root only after a copy.
        EXPECT_EQ(exists(root + "/A.idx"), !move);
    }
    EXPECT_EQ(read(root + "/B/A/other.eml"), "other");
    EXPECT_EQ(read(root + "/B/A.idx"), "other index");
    EXPECT_EQ(read(root + "/B/A (2).idx"), "orphan index");
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(FolderCommandsTest, PasteRefusals) {
    // The saved default is Work here, so cutting Work is refused; cutting Sent is refused with the
    // same message.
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
    const auto before = snapshot(root);
    for (const auto& c : cases) {
        prompt.boxes.clear();
        FolderCommands cmd = commands();
        // Each refusal shows one box and changes nothing on disk.
        EXPECT_FALSE(cmd.CopyOrMoveFolder(c.source, c.destination, c.move, true)) << c.name;
        EXPECT_EQ(shown(), QStringList{c.message}) << c.name;
        EXPECT_EQ(snapshot(root), before) << c.name;
    }
    // No title recorded: refusals happen before any operation runs.
    EXPECT_TRUE(titles.isEmpty());
    // The default folder may be copied.
    FolderCommands cmd = commands();
    // A copy of the saved default folder is allowed and saves no new path.
    EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/Work", root + "/A", false, true));
    EXPECT_TRUE(exists(root + "/A/Work/w.eml"));
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(FolderCommandsTest, MovingAnAncestorOfTheDefaultFolderSavesItsNewPlace) {
    paths.savedDefaultPath = root + "/Mail/Inbox";
    QDir().mkpath(root + "/Mail/Inbox");
    QDir().mkpath(root + "/Archive");
    FolderCommands cmd = commands();
    // Moving Mail takes the saved default Mail/Inbox with it, so the writer gets its new place
    // once.
    EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/Mail", root + "/Archive", true, true));
    EXPECT_EQ(saved, QStringList{root + "/Archive/Mail/Inbox"});
    EXPECT_TRUE(QFileInfo(root + "/Archive/Mail/Inbox").isDir());
}

TEST_F(FolderCommandsTest, CrossFileSystemMoveFailuresLoseNothing) {
    paths.savedDefaultPath = root + "/Mail/Inbox";
    write(root + "/Mail/Inbox/i.eml", "inbox message");
    // 300000 bytes, so the copy of m.eml is large enough to be written in more than one step.
    write(root + "/Mail/m.eml", QByteArray(300000, 'm'));
    write(root + "/Mail/Inbox.idx", "inbox index");
    write(root + "/Mail.idx", "mail index");
    QDir().mkpath(root + "/Archive");
    // With crossDevice the first rename of each run returns EXDEV, so each move copies into
    // Archive and then removes the source.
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
        // Captures c by reference; the hook is used only inside this round's command, while c is
        // alive.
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
        EXPECT_EQ(read(root + "/Mail.idx"), "mail index") << c.name;
        EXPECT_TRUE(saved.isEmpty()) << c.name;
        EXPECT_EQ(cmd.paths().savedDefaultPath, root + "/Mail/Inbox") << c.name;
        // The copy is removed so the next case starts from an empty Archive.
        QDir(root + "/Archive/Mail").removeRecursively();
        // Put back what a failed source removal took, for the next case.
        if (!exists(root + "/Mail/Inbox/i.eml"))
            write(root + "/Mail/Inbox/i.eml", "inbox message");
    }

    // A fault function returning 0 keeps the hook installed, so crossDevice still applies and this
    // move copies too, now without a failure.
    fault = [](FileOps::Step, const QString&) { return 0; };
    FolderCommands cmd = commands();
    EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/Mail", root + "/Archive", true, true));
    EXPECT_EQ(read(root + "/Archive/Mail/Inbox/i.eml"), "inbox message");
    EXPECT_EQ(read(root + "/Archive/Mail.idx"), "mail index");
    EXPECT_FALSE(exists(root + "/Mail"));
    EXPECT_FALSE(exists(root + "/Mail.idx"));
    // After the full copy the source and its .idx are gone and the default follows to Archive.
    EXPECT_EQ(saved, QStringList{root + "/Archive/Mail/Inbox"});
}

// A move whose copy is complete but whose source cannot be emptied (one
// message cannot be removed) is a move: the .idx and the default folder follow
// the messages, and the user learns what stayed behind.
TEST_F(FolderCommandsTest, CrossFileSystemMoveThatLeavesAnEntryBehindIsAMove) {
    paths.savedDefaultPath = root + "/Mail/Inbox";
    write(root + "/Mail/Inbox/i.eml", "inbox message");
    write(root + "/Mail/m.eml", "mail message");
    write(root + "/Mail.idx", "mail index");
    QDir().mkpath(root + "/Archive");
    const auto before = snapshot(root + "/Mail");
    crossDevice = true;
    // Only the removal of i.eml fails, with EPERM, after the copy is complete.
    fault = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::Remove && path.endsWith("/i.eml") ? EPERM : 0;
    };
    FolderCommands cmd = commands();
    EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/Mail", root + "/Archive", true, true));
    // The copy in Archive matches what Mail held before, so nothing was lost to the failed
    // removal.
    EXPECT_EQ(snapshot(root + "/Archive/Mail"), before);
    EXPECT_EQ(read(root + "/Archive/Mail.idx"), "mail index");
    EXPECT_FALSE(exists(root + "/Mail.idx"));
    // i.eml is left in the old place while m.eml, which could be removed, is gone.
    EXPECT_EQ(read(root + "/Mail/Inbox/i.eml"), "inbox message");
    EXPECT_FALSE(exists(root + "/Mail/m.eml"));
    EXPECT_EQ(saved, QStringList{root + "/Archive/Mail/Inbox"});
    ASSERT_EQ(prompt.boxes.size(), 1u);
    const QString text = prompt.boxes[0].text;
    // The box opens with where the folder went and names the entry left with its reason; it is not
    // a failure message.
    EXPECT_TRUE(text.startsWith("The folder was moved to " + root + "/Archive/Mail.")) << text.toStdString();
    EXPECT_TRUE(text.contains(root + "/Mail/Inbox/i.eml: Operation not permitted")) << text.toStdString();
    EXPECT_FALSE(text.contains("Failed")) << text.toStdString();
}

// When the .idx cannot follow and the folder cannot go back either, the
// command fails; the default folder follows the folder to where it is.
TEST_F(FolderCommandsTest, IndexThatCannotFollowAFolderThatCannotGoBackFailsTheCommand) {
    paths.savedDefaultPath = root + "/Work/Inbox";
    write(root + "/Work/Inbox/i.eml", "inbox message");
    write(root + "/Work.idx", "work index");
    QDir().mkpath(root + "/Archive");
    int renames = 0;
    // The first rename passes and every later one fails: the folder moves, but its .idx cannot
    // follow and the folder cannot go back.
    fault = [&renames](FileOps::Step step, const QString&) {
        return step == FileOps::Step::Rename && renames++ > 0 ? EACCES : 0;
    };
    FolderCommands renaming = commands();
    EXPECT_EQ(renaming.RenameFolder(root + "/Work", "Projects", false), Rename::Failed);
    EXPECT_EQ(read(root + "/Projects/Inbox/i.eml"), "inbox message");
    // The saved default follows the folder to where it ended up, even though the command failed.
    EXPECT_EQ(renaming.paths().savedDefaultPath, root + "/Projects/Inbox");
    // Two boxes: one for the index that did not follow and one for the failed return.
    EXPECT_EQ(prompt.boxes.size(), 2u);

    // The counter restarts so the move below also gets one successful rename and then only
    // failures.
    renames = 0;
    paths.savedDefaultPath = root + "/Projects/Inbox";
    write(root + "/Projects.idx", "projects index");
    FolderCommands moving = commands();
    EXPECT_FALSE(moving.CopyOrMoveFolder(root + "/Projects", root + "/Archive", true, true));
    EXPECT_EQ(read(root + "/Archive/Projects/Inbox/i.eml"), "inbox message");
    // The default follows the contents to Archive, and two more boxes bring the total to four.
    EXPECT_EQ(moving.paths().savedDefaultPath, root + "/Archive/Projects/Inbox");
    EXPECT_EQ(prompt.boxes.size(), 4u);
}

// A store folder that is a link is relocated as the folder it leads to: a
// copy is a real copy, a move takes the content and the link goes.
TEST_F(FolderCommandsTest, RelocationOfALinkedStoreTakesTheContent) {
    const QString real = tmp.path() + "/real/kim";
    write(real + "/Inbox/i.eml", "inbox message");
    // The store root becomes a link to real, so relocation sees a linked store.
    QDir(root).removeRecursively();
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(root).constData()), 0);
    const auto store = snapshot(real);
    // Copy runs before move because the copy needs real still in place.
    for (int mode : {RelocateCopy, RelocateMove}) {
        const QString chosen = tmp.path() + (mode == RelocateCopy ? "/copied" : "/moved");
        QDir().mkpath(chosen);
        FolderCommands cmd = commands();
        const auto relocation = cmd.RelocateStore(chosen, mode, "kim");
        ASSERT_TRUE(relocation) << mode;
        cmd.FinishRelocation(*relocation);
        // The new place holds a real folder, not a link, with the content of real.
        EXPECT_TRUE(QFileInfo(chosen + "/kim").isDir() && !QFileInfo(chosen + "/kim").isSymLink()) << mode;
        EXPECT_EQ(snapshot(chosen + "/kim"), store) << mode;
    }
    // After the move neither the link nor the folder it led to remains.
    EXPECT_FALSE(exists(root));
    EXPECT_FALSE(exists(real));
    EXPECT_TRUE(prompt.boxes.empty());
}

class RelocationFixture : public FolderCommandsTest {
protected:
    void SetUp() override {
        FolderCommandsTest::SetUp();
        // Inbox holds a message and has Inbox.idx, and is the saved default.
        write(root + "/Inbox/i.eml", "inbox message");
        write(root + "/Inbox.idx", "inbox index");
        paths.savedDefaultPath = root + "/Inbox";
        chosen = tmp.path() + "/new";
        QDir().mkpath(chosen);
    }
    QString chosen;
};

TEST_F(RelocationFixture, EachModeKeepsTheDefaultFolderBelowTheNewRoot) {
    const auto store = snapshot(root);
    for (int mode : {RelocateCreateOnly, RelocateCopy, RelocateMove}) {
        // The root in use counts, however it is written.
        for (const QString& rootForm : {root, base + "//kim/"}) {
            paths.rootPath = rootForm;
            titles.clear();
            FolderCommands cmd = commands();
            const auto relocation = cmd.RelocateStore(chosen + "/", mode, "kim");
            ASSERT_TRUE(relocation) << mode;
            // The new root is chosen without its trailing slash, and the default folder keeps its
            // place below kim.
            EXPECT_EQ(relocation->rootPath, chosen);
            EXPECT_EQ(relocation->folderPath, chosen + "/kim/Inbox");
            // A move takes the old store away only once the settings name the new one.
            EXPECT_EQ(snapshot(root), store) << mode;
            cmd.FinishRelocation(*relocation);
            const std::map<QString, QByteArray> none;
            EXPECT_EQ(snapshot(root), mode == RelocateMove ? none : store) << mode;
            EXPECT_EQ(snapshot(chosen + "/kim"), mode == RelocateCreateOnly ? none : store) << mode;
            // Create-only runs no operation; copy and move run one each.
            EXPECT_EQ(titles.size(), mode == RelocateCreateOnly ? 0 : 1) << mode;
            EXPECT_TRUE(prompt.boxes.empty()) << shown().join('\n').toStdString();
            // Put the store back for the next round.
            if (mode == RelocateMove) {
                // The moved store is put back at root so the next round starts from it.
                ASSERT_TRUE(QDir().rename(chosen + "/kim", root));
            }
            QDir(chosen + "/kim").removeRecursively();
        }
    }
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(RelocationFixture, WithoutUserFolderNameTheWholeRootMoves) {
    // With an empty user folder name the root is base itself, written with a trailing slash.
    paths.rootPath = base + "/";
    FolderCommands cmd = commands();
    const auto relocation = cmd.RelocateStore(chosen, RelocateMove, "");
    ASSERT_TRUE(relocation);
    cmd.FinishRelocation(*relocation);
    EXPECT_EQ(relocation->folderPath, chosen + "/kim/Inbox");
    EXPECT_EQ(read(chosen + "/kim/Inbox/i.eml"), "inbox message");
    // The whole base went to chosen, so the store is chosen/kim and base is gone.
    EXPECT_FALSE(exists(base));
}

TEST_F(RelocationFixture, DefaultFolderOutsideTheRootIsDerivedAfresh) {
    paths.savedDefaultPath = tmp.path() + "/elsewhere/Inbox";
    FolderCommands cmd = commands();
    const auto relocation = cmd.RelocateStore(chosen, RelocateCreateOnly, "kim");
    ASSERT_TRUE(relocation);
    // A saved default outside the root gives "." as folderPath instead of a place below the new
    // root.
    EXPECT_EQ(relocation->folderPath, ".");
}

TEST_F(RelocationFixture, EmptyTargetTakesTheStore) {
    // An empty kim already at the target does not block the move.
    QDir().mkpath(chosen + "/kim");
    FolderCommands cmd = commands();
    const auto relocation = cmd.RelocateStore(chosen, RelocateMove, "kim");
    ASSERT_TRUE(relocation);
    cmd.FinishRelocation(*relocation);
    EXPECT_EQ(read(chosen + "/kim/Inbox/i.eml"), "inbox message");
    EXPECT_FALSE(exists(root));
}

TEST_F(RelocationFixture, Refusals) {
    // alias is a link to base, so choosing through it still means the current root.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(base).constData(), QFile::encodeName(tmp.path() + "/alias").constData()),
        0);
    write(tmp.path() + "/full/kim/mine.eml", "someone's message");
    // A target whose kim holds a file is refused with the system's text for ENOTEMPTY.
    const QString notEmpty = tmp.path() + "/full/kim: Directory not empty";
    const struct {
        const char* name;
        QString chosen;
        int mode;
        QString message; // beginning of the message
    } cases[] = {
        {"current root", base + "/", RelocateCreateOnly, g_uiMessages.MsgSameAsCurrentFolder},
        {"current root through a link", tmp.path() + "/alias", RelocateCopy,
         g_uiMessages.MsgSameAsCurrentFolder},
        {"the store itself", root, RelocateMove, g_uiMessages.MsgSameAsCurrentFolder},
        {"inside the store", root + "/Inbox", RelocateCopy, g_uiMessages.MsgSameAsCurrentFolder},
        {"inside the store through a link", tmp.path() + "/alias/kim/Inbox", RelocateCreateOnly,
         g_uiMessages.MsgSameAsCurrentFolder},
        {"target holds a store, copy", tmp.path() + "/full", RelocateCopy,
         "Copy Folder Failed.\n" + notEmpty},
        {"target holds a store, move", tmp.path() + "/full", RelocateMove,
         "Move Folder Failed.\n" + notEmpty},
    };
    const auto before = snapshot(tmp.path());
    for (const auto& c : cases) {
        prompt.boxes.clear();
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.RelocateStore(c.chosen, c.mode, "kim")) << c.name;
        EXPECT_EQ(shown(), QStringList{c.message}) << c.name;
        // Refusals leave everything under the temporary folder as it was; the alias link is
        // recorded as a link, not walked.
        EXPECT_EQ(snapshot(tmp.path()), before) << c.name;
    }
}

// A relocating child killed at any step, then the store the settings name is
// opened: it is whole, and a finished move leaves no old store behind.
TEST_F(RelocationFixture, KillAtAnyStepLeavesTheSettingsOnAWholeStore) {
    // The child writes this file only after RelocateStore returns, standing in as the settings
    // that name the new place.
    const QString settings = tmp.path() + "/settings";
    const auto store = snapshot(root);
    bool completed = false;
    // Each round kills the child one hook call later; the loop ends on the first round in which
    // the child exits by itself, meaning killAt passed its last call.
    for (int killAt = 1; !completed; ++killAt) {
        SCOPED_TRACE(killAt);
        ASSERT_LT(killAt, 1000) << "the relocation never completed";
        QDir(chosen).removeRecursively();
        QDir().mkpath(chosen);
        QFile::remove(settings);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setpgid(0, 0);
            int calls = 0;
            bool copying = false;
            // Renames return EXDEV until the first MakeDir, so the move copies, and renames after
            // that, used while building the copy, may succeed.
            fault = [&calls, &copying, killAt](FileOps::Step step, const QString&) {
                if (++calls == killAt)
                    ::raise(SIGKILL);
                // The new place is on another file system: a move there copies.
                if (step == FileOps::Step::Rename && !copying)
                    return EXDEV;
                copying = copying || step == FileOps::Step::MakeDir;
                return 0;
            };
            FolderCommands cmd = commands();
            const auto relocation = cmd.RelocateStore(chosen, RelocateMove, "kim");
            // _exit skips atexit handlers and static destructors, so the child leaves without
            // running the parent's test machinery again.
            if (!relocation)
                ::_exit(1);
            write(settings, relocation->rootPath.toUtf8()); // the settings name the new place
            cmd.FinishRelocation(*relocation);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // WIFEXITED is false when SIGKILL ended the child, so only a normal exit ends the loop.
        completed = WIFEXITED(status);
        if (completed) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }
        const bool moved = exists(settings);
        // The store to open is the one the settings name: the new place once the settings file
        // exists, the old root otherwise.
        paths.rootPath = moved ? chosen + "/kim" : root;
        FolderCommands opened = commands();
        // RecoverStore must bring the named store to the state before the change, with no journal
        // and no staging entry left in chosen.
        opened.RecoverStore();
        EXPECT_EQ(snapshot(paths.rootPath), store);
        EXPECT_FALSE(exists(paths.rootPath + "/.brimvault.journal"));
        for (const QString& name :
             QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(FileOps::IsStagingName(name.toStdString())) << name.toStdString();
        if (moved) {
            EXPECT_FALSE(exists(root));
        }
        // Stopping at the first failing round keeps one broken step from repeating its failure for
        // every later killAt.
        if (HasFailure())
            return;
        if (moved && !completed) { // the old store back for the next round
            // A move cut off after the settings were written left the store at the new place, so
            // it is renamed back for the next round.
            ASSERT_TRUE(QDir().rename(chosen + "/kim", root));
        }
        paths.rootPath = root;
    }
    // The last round ran to the end, so the message must be at the new place.
    EXPECT_TRUE(exists(chosen + "/kim/Inbox/i.eml"));
}

TEST_F(RelocationFixture, FailedMoveKeepsTheStore) {
    crossDevice = true;
    // Writing i.eml fails with ENOSPC during the cross-device copy.
    fault = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::Write && path.endsWith("/i.eml") ? ENOSPC : 0;
    };
    const auto before = snapshot(tmp.path());
    FolderCommands cmd = commands();
    EXPECT_FALSE(cmd.RelocateStore(chosen, RelocateMove, "kim"));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.contains("No space left on device"));
    // Nothing under the temporary folder changed, so the partial copy was removed and the store
    // stayed.
    EXPECT_EQ(snapshot(tmp.path()), before);
}

} // namespace

// A child process runs a folder change and is killed at one step of it; the
// store is then opened as the dialog opens it. Step by step, from the first to
// past the last: every message stays whole in exactly one place, the .idx
// beside its folder, the default folder with it, and nothing of the cut-off
// change is left (no journal, no staging copy).
TEST_F(FolderCommandsTest, StoreOpenedAfterAKillAtAnyStepLosesNothing) {
    struct Case {
        const char* name;
        bool move;
        bool crossDevice;
        bool rename;
    };
    // Each case sets whether the change moves, whether the first rename returns EXDEV, and whether
    // it is a rename of Mail to Post instead of a paste into Archive.
    const Case cases[] = {
        {"move across file systems", true, true, false},
        {"move on one file system", true, false, false},
        {"copy", false, false, false},
        {"rename", true, false, true},
    };
    const QByteArray large((1 << 20) + 1, 'm'); // copied in two pieces
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        crossDevice = test.crossDevice;
        const QString source = root + "/Mail";
        // A rename ends at root/Post, a paste at root/Archive/Mail.
        const QString target = test.rename ? root + "/Post" : root + "/Archive/Mail";
        bool completed = false;
        for (int killAt = 1; !completed; ++killAt) {
            SCOPED_TRACE(killAt);
            ASSERT_LT(killAt, 1000) << "the change never completed";
            // Each round rebuilds the store from nothing, so a cut-off change of the previous
            // round cannot carry over.
            ASSERT_TRUE(QDir(root).removeRecursively());
            write(source + "/large.eml", large);
            write(source + "/Inbox/i.eml", "inbox message");
            write(root + "/Mail.idx", "mail index");
            QDir().mkpath(root + "/Archive");
            paths.savedDefaultPath = source + "/Inbox";
            const auto before = snapshot(source);

            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::setpgid(0, 0);
                int calls = 0;
                // The fault never fails a step; it only kills the child at the killAt-th call, and
                // the hook is still installed so crossDevice applies.
                fault = [&calls, killAt](FileOps::Step, const QString&) {
                    if (++calls == killAt)
                        ::raise(SIGKILL);
                    return 0;
                };
                FolderCommands cmd = commands();
                // The last argument is false here, unlike most other paste calls.
                const bool done = test.rename
                                      ? cmd.RenameFolder(source, "Post", false) == Rename::Renamed
                                      : cmd.CopyOrMoveFolder(source, root + "/Archive", test.move, false);
                ::_exit(done ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            completed = WIFEXITED(status);
            if (completed) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
            }

            FolderCommands opened = commands();
            opened.RecoverStore();
            EXPECT_FALSE(exists(root + "/.brimvault.journal"));
            QDirIterator all(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
            // No entry anywhere below root may carry a staging name after recovery.
            while (all.hasNext())
                EXPECT_FALSE(FileOps::IsStagingName(all.next().section('/', -1).toStdString()))
                    << all.filePath().toStdString();
            const bool atTarget = exists(target);
            if (test.move) {
                const QString place = atTarget ? target : source;
                // A move leaves exactly one of source and target, whole, with its .idx beside it
                // and no .idx at the other place.
                EXPECT_NE(exists(source), atTarget);
                EXPECT_EQ(snapshot(place), before);
                EXPECT_EQ(read(place + ".idx"), "mail index");
                EXPECT_FALSE(exists((atTarget ? source : target) + ".idx"));
                // A completed child saved the setting itself.
                if (!completed) {
                    // A cut-off move needs the recovery to put the saved default where the folder
                    // ended up.
                    EXPECT_EQ(opened.paths().savedDefaultPath, place + "/Inbox");
                }
            } else {
                // A copy never touches the source; its .idx exists at the target only together
                // with the copied folder.
                EXPECT_EQ(snapshot(source), before);
                EXPECT_EQ(read(source + ".idx"), "mail index");
                EXPECT_EQ(exists(target + ".idx"), atTarget);
                if (atTarget) {
                    EXPECT_EQ(snapshot(target), before);
                }
            }
            if (completed) {
                // A child that ran to the end must have placed the folder at the target.
                EXPECT_TRUE(atTarget);
            }
            if (HasFailure())
                return;
        }
    }
}
