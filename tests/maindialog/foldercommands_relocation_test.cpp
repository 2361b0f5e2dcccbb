// Relocation of the storage root.

#include "FolderCommandsFixture.h"

namespace {

// A store folder that is a link is relocated as the folder it leads to: a
// copy is a real copy, a move takes the content and the link goes.
TEST_F(FolderCommandsTest, RelocationOfALinkedStoreTakesTheContent) {
    const QString real = tmp.path() + "/real/kim";
    write(real + "/Inbox/i.eml", "inbox message");
    QDir(root).removeRecursively();
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(root).constData()), 0);
    const auto store = snapshot(real);
    for (int mode : {RelocateCopy, RelocateMove}) {
        const QString chosen = tmp.path() + (mode == RelocateCopy ? "/copied" : "/moved");
        QDir().mkpath(chosen);
        FolderCommands cmd = commands();
        const auto relocation = cmd.RelocateStore(chosen, mode, "kim");
        ASSERT_TRUE(relocation) << mode;
        cmd.FinishRelocation(*relocation);
        EXPECT_TRUE(QFileInfo(chosen + "/kim").isDir() && !QFileInfo(chosen + "/kim").isSymLink()) << mode;
        EXPECT_EQ(snapshot(chosen + "/kim"), store) << mode;
    }
    EXPECT_FALSE(exists(root));
    EXPECT_FALSE(exists(real));
    EXPECT_TRUE(prompt.boxes.empty());
}

class RelocationFixture : public FolderCommandsTest {
protected:
    void SetUp() override {
        FolderCommandsTest::SetUp();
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
            EXPECT_EQ(relocation->rootPath, chosen);
            EXPECT_EQ(relocation->folderPath, chosen + "/kim/Inbox");
            // A move takes the old store away only once the settings name the new one.
            EXPECT_EQ(snapshot(root), store) << mode;
            cmd.FinishRelocation(*relocation);
            const std::map<QString, QByteArray> none;
            EXPECT_EQ(snapshot(root), mode == RelocateMove ? none : store) << mode;
            EXPECT_EQ(snapshot(chosen + "/kim"), mode == RelocateCreateOnly ? none : store) << mode;
            EXPECT_EQ(titles.size(), mode == RelocateCreateOnly ? 0 : 1) << mode;
            EXPECT_TRUE(prompt.boxes.empty()) << shown().join('\n').toStdString();
            // Put the store back for the next round.
            if (mode == RelocateMove) {
                ASSERT_TRUE(QDir().rename(chosen + "/kim", root));
            }
            QDir(chosen + "/kim").removeRecursively();
        }
    }
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(RelocationFixture, WithoutUserFolderNameTheWholeRootMoves) {
    paths.rootPath = base + "/";
    FolderCommands cmd = commands();
    const auto relocation = cmd.RelocateStore(chosen, RelocateMove, "");
    ASSERT_TRUE(relocation);
    cmd.FinishRelocation(*relocation);
    EXPECT_EQ(relocation->folderPath, chosen + "/kim/Inbox");
    EXPECT_EQ(read(chosen + "/kim/Inbox/i.eml"), "inbox message");
    EXPECT_FALSE(exists(base));
}

TEST_F(RelocationFixture, DefaultFolderOutsideTheRootIsDerivedAfresh) {
    paths.savedDefaultPath = tmp.path() + "/elsewhere/Inbox";
    FolderCommands cmd = commands();
    const auto relocation = cmd.RelocateStore(chosen, RelocateCreateOnly, "kim");
    ASSERT_TRUE(relocation);
    EXPECT_EQ(relocation->folderPath, ".");
}

TEST_F(RelocationFixture, EmptyTargetTakesTheStore) {
    QDir().mkpath(chosen + "/kim");
    FolderCommands cmd = commands();
    const auto relocation = cmd.RelocateStore(chosen, RelocateMove, "kim");
    ASSERT_TRUE(relocation);
    cmd.FinishRelocation(*relocation);
    EXPECT_EQ(read(chosen + "/kim/Inbox/i.eml"), "inbox message");
    EXPECT_FALSE(exists(root));
}

TEST_F(RelocationFixture, Refusals) {
    ASSERT_EQ(
        ::symlink(QFile::encodeName(base).constData(), QFile::encodeName(tmp.path() + "/alias").constData()),
        0);
    write(tmp.path() + "/full/kim/mine.eml", "someone's message");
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
        EXPECT_EQ(snapshot(tmp.path()), before) << c.name;
    }
}

// A relocating child killed at any step, then the store the settings name is
// opened: it is whole, and a finished move leaves no old store behind.
TEST_F(RelocationFixture, KillAtAnyStepLeavesTheSettingsOnAWholeStore) {
    const QString settings = tmp.path() + "/settings";
    const auto store = snapshot(root);
    bool completed = false;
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
            if (!relocation)
                ::_exit(1);
            write(settings, relocation->rootPath.toUtf8()); // the settings name the new place
            cmd.FinishRelocation(*relocation);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        completed = WIFEXITED(status);
        if (completed) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }
        const bool moved = exists(settings);
        paths.rootPath = moved ? chosen + "/kim" : root;
        FolderCommands opened = commands();
        opened.RecoverStore();
        EXPECT_EQ(snapshot(paths.rootPath), store);
        EXPECT_FALSE(exists(paths.rootPath + "/.brimvault.journal"));
        for (const QString& name :
             QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(StagingName::Parse(name.toStdString())) << name.toStdString();
        if (moved) {
            EXPECT_FALSE(exists(root));
        }
        if (HasFailure())
            return;
        if (moved && !completed) { // the old store back for the next round
            ASSERT_TRUE(QDir().rename(chosen + "/kim", root));
        }
        paths.rootPath = root;
    }
    EXPECT_TRUE(exists(chosen + "/kim/Inbox/i.eml"));
}

TEST_F(RelocationFixture, FailedMoveKeepsTheStore) {
    crossDevice = true;
    fault = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::Write && path.endsWith("/i.eml") ? ENOSPC : 0;
    };
    const auto before = snapshot(tmp.path());
    FolderCommands cmd = commands();
    EXPECT_FALSE(cmd.RelocateStore(chosen, RelocateMove, "kim"));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.contains("No space left on device"));
    EXPECT_EQ(snapshot(tmp.path()), before);
}

} // namespace
