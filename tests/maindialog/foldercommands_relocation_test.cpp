// Relocation of the storage root.

#include "FolderCommandsFixture.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "StorageLayout.h"
#include "StoreHeldElsewhere.h"
#include "StoreRelocation.h"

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
            // The copy, then a move's removal of the old store and of its emptied place, each under its
            // progress.
            EXPECT_EQ(titles.size(), mode == RelocateCreateOnly ? 0 : mode == RelocateCopy ? 1 : 3) << mode;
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
        // A place the next start would not take as the store's root.
        {"the root of the file system", "/", RelocateCopy,
         "The mail store cannot be kept in\n/\nit is the root of the file system."},
        {"a folder of the system", "/usr/local/kim-mail", RelocateCreateOnly,
         "The mail store cannot be kept in\n/usr/local/kim-mail\nit lies in the system's folder /usr."},
        {"a file", tmp.path() + "/notes.txt", RelocateMove,
         "The mail store cannot be kept in\n" + tmp.path() + "/notes.txt\nit is not a folder."},
    };
    write(tmp.path() + "/notes.txt", "notes");
    const auto before = snapshot(tmp.path());
    for (const auto& c : cases) {
        prompt.boxes.clear();
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.RelocateStore(c.chosen, c.mode, "kim")) << c.name;
        EXPECT_EQ(shown(), QStringList{c.message}) << c.name;
        EXPECT_EQ(snapshot(tmp.path()), before) << c.name;
    }
}

// A relocating child killed at any step (a file system step, or just before
// or after either setting is saved), then the program starts again from the
// saved settings: they name one whole store that holds every message once,
// with the chosen default folder (not the one a start would derive); a move leaves no second store at the
// other place, a copy leaves the old store whole; no journal or staging copy is left, and no box is needed.
TEST_F(RelocationFixture, NextStartAfterAKillAtAnyStepFindsOneWholeStore) {
    const ScopedPlatformRoot platform(tmp.path() + "/platform");
    write(root + "/Mail/m.eml", "mail message");
    write(root + "/Mail.idx", "mail index");
    const auto store = snapshot(root);
    const QString moved = chosen + "/kim";
    for (int mode : {RelocateMove, RelocateCopy}) {
        SCOPED_TRACE(mode);
        bool completed = false;
        for (int killAt = 1; !completed; ++killAt) {
            SCOPED_TRACE(killAt);
            ASSERT_LT(killAt, 1000) << "the relocation never completed";
            // The old store as it was, the new place empty, the settings naming the old store.
            if (exists(moved) && !exists(root)) {
                ASSERT_TRUE(QDir().rename(moved, root));
            }
            QDir(chosen).removeRecursively();
            QDir().mkpath(chosen);
            ASSERT_EQ(snapshot(root), store);
            saveStorePaths(root + "/Mail");

            completed = runKilledAt(killAt, [&](const std::function<void()>& killPoint) {
                FolderCommands cmd = commands();
                const auto relocation = cmd.RelocateStore(chosen, mode, "kim");
                if (!relocation)
                    return false;
                const StorageLayout settings;
                killPoint();
                settings.SetRootFolderPath(relocation->rootPath);
                killPoint();
                settings.SetDefaultFolderPath(relocation->folderPath);
                killPoint();
                cmd.FinishRelocation(*relocation);
                return true;
            });

            const QString inUse = startAgain();
            EXPECT_EQ(shown(), QStringList());
            prompt.boxes.clear();
            const QString other = inUse == root ? moved : root;
            EXPECT_TRUE(inUse == root || inUse == moved) << inUse.toStdString();
            EXPECT_EQ(snapshot(inUse), store);
            const QString savedFolder = ProfileIni(g_strIniPath).Read("PATH", "FolderPath").value_or("");
            EXPECT_EQ(savedFolder, inUse + "/Mail");
            EXPECT_EQ(read(savedFolder + "/m.eml"), "mail message");
            if (mode == RelocateMove || inUse == root) {
                EXPECT_FALSE(exists(other));
            } else {
                EXPECT_EQ(snapshot(root), store);
            }
            for (const QString& place : {inUse, other})
                EXPECT_FALSE(exists(place + "/.brimvault.journal")) << place.toStdString();
            for (const QString& name :
                 QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                EXPECT_FALSE(StagingName::Parse(name.toStdString())) << name.toStdString();
            if (completed) {
                EXPECT_EQ(inUse, moved);
            }
            if (HasFailure())
                return;
        }
    }
}

// The old store's removal, with its comparison of every entry, shows its
// progress and can be cancelled. A cancel keeps the removal noted in the new
// store (the settings name it already), while folder commands of the new
// store go ahead meanwhile; the next start removes the rest.
TEST_F(RelocationFixture, CancelledRemovalOfTheOldStoreLetsChangesRunAndTheNextStartFinishesIt) {
    const ScopedPlatformRoot platform(tmp.path() + "/platform");
    for (int i = 0; i < 5; ++i)
        write(root + QString("/Mail/m%1.eml").arg(i), "mail message");
    const auto store = snapshot(root);
    FolderCommands cmd = commands();
    const auto relocation = cmd.RelocateStore(chosen, RelocateMove, "kim");
    ASSERT_TRUE(relocation);
    g_strIniPath = StorageLayout::NewModeIniPath();
    QDir().mkpath(QFileInfo(g_strIniPath).path());
    const StorageLayout settings;
    ASSERT_TRUE(settings.SetRootFolderPath(relocation->rootPath));
    ASSERT_TRUE(settings.SetDefaultFolderPath(relocation->folderPath));

    std::atomic<bool> cancel{false};
    int reports = 0;
    cancelFlag = &cancel;
    progress = [&](const FileOps::Progress&) {
        if (++reports == 4)
            cancel = true;
    };
    titles.clear();
    cmd.FinishRelocation(*relocation);
    EXPECT_EQ(titles, QStringList{"File Transfer..."});
    EXPECT_GE(reports, 4);
    EXPECT_TRUE(prompt.boxes.empty()) << shown().join('\n').toStdString();
    // The old place still counts as a store: its lock file goes last.
    const QString moved = chosen + "/kim";
    EXPECT_TRUE(exists(root + "/Mail"));
    EXPECT_TRUE(exists(root + "/.brimvault.lock"));
    EXPECT_TRUE(exists(moved + "/.brimvault.oldstore"));
    cancelFlag = nullptr;
    progress = {};

    // A rename and a paste in the new store, each with its side file and journal.
    paths.rootPath = moved;
    paths.savedDefaultPath = moved + "/Inbox";
    paths.defaultFolderPath = moved + "/Inbox";
    write(moved + "/Work/w.eml", "work message");
    write(moved + "/Work.idx", "work index");
    FolderCommands inNewStore = commands();
    EXPECT_EQ(inNewStore.RenameFolder(moved + "/Work", "Project", false),
              FolderCommands::RenameResult::Renamed);
    EXPECT_TRUE(inNewStore.CopyOrMoveFolder(moved + "/Project", moved + "/Inbox", true, false));
    EXPECT_TRUE(prompt.boxes.empty()) << shown().join('\n').toStdString();
    EXPECT_EQ(read(moved + "/Inbox/Project/w.eml"), "work message");
    EXPECT_EQ(read(moved + "/Inbox/Project.idx"), "work index");

    StorageLayout start;
    ASSERT_TRUE(start.GenerateDftFolder(base, "kim", ""));
    EXPECT_EQ(start.RootPath(), moved);
    EXPECT_FALSE(exists(root));
    auto expected = store;
    expected["Inbox/Project/"] = {};
    expected["Inbox/Project/w.eml"] = "work message";
    expected["Inbox/Project.idx"] = "work index";
    EXPECT_EQ(snapshot(moved), expected);
    ASSERT_TRUE(start.OldStoreRemovalDone());
    EXPECT_TRUE(start.OldStoreRemovalDone()->result.ok);
    EXPECT_FALSE(exists(moved + "/.brimvault.journal"));
    EXPECT_FALSE(exists(moved + "/.brimvault.oldstore"));
    EXPECT_EQ(ProfileIni(g_strIniPath).Read("PATH", "FolderPath").value_or(""), moved + "/Inbox");
}

// An old place that cannot be removed whole (a folder that cannot be read):
// the box says what stays where, and the relocation is over, so no start
// tries again; the new store is whole and in use.
TEST_F(RelocationFixture, OldStoreThatCannotBeRemovedWholeIsToldOnceAndTheRelocationEnds) {
    const ScopedPlatformRoot platform(tmp.path() + "/platform");
    write(root + "/Mail/m.eml", "mail message");
    const auto store = snapshot(root);
    FolderCommands cmd = commands();
    const auto relocation = cmd.RelocateStore(chosen, RelocateMove, "kim");
    ASSERT_TRUE(relocation);
    saveStorePaths(root + "/Inbox");
    const StorageLayout settings;
    ASSERT_TRUE(settings.SetRootFolderPath(relocation->rootPath));
    ASSERT_TRUE(settings.SetDefaultFolderPath(relocation->folderPath));
    fault = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::Read && path.endsWith("/kim/Mail") && !path.contains("/new/") ? EACCES
                                                                                                    : 0;
    };
    cmd.FinishRelocation(*relocation);
    fault = {};
    const QString moved = chosen + "/kim";
    ASSERT_EQ(prompt.boxes.size(), 1u) << shown().join('\n').toStdString();
    EXPECT_TRUE(prompt.boxes[0].text.contains(root)) << shown().join('\n').toStdString();
    EXPECT_TRUE(prompt.boxes[0].text.contains(QString::fromLocal8Bit(std::strerror(EACCES))));
    EXPECT_FALSE(exists(moved + "/.brimvault.oldstore"));
    EXPECT_FALSE(exists(root + "/.brimvault.journal"));
    EXPECT_EQ(read(root + "/Mail/m.eml"), "mail message");
    prompt.boxes.clear();

    StorageLayout start;
    ASSERT_TRUE(start.GenerateDftFolder(base, "kim", ""));
    EXPECT_EQ(start.RootPath(), moved);
    EXPECT_FALSE(start.OldStoreRemovalDone());
    EXPECT_EQ(snapshot(moved), store);
    EXPECT_TRUE(prompt.boxes.empty()) << shown().join('\n').toStdString();
}

// A moved store whose old place could not be removed yet (it was busy at the
// start that completed the move) is relocated again: the earlier old place
// goes first, under both stores' locks, and what stays of it is told; while
// it is still busy the relocation is refused with a box that says why. The
// note of the earlier removal is never carried off nor taken for mail.
TEST_F(RelocationFixture, SecondRelocationOverAPendingRemovalRemovesTheFirstOldStoreFirst) {
    const auto store = snapshot(root);
    FolderCommands first = commands();
    const auto relocation = first.RelocateStore(chosen, RelocateMove, "kim");
    ASSERT_TRUE(relocation);
    // What a start does when the old place is busy: the move is completed, its removal noted for later.
    ASSERT_EQ(StoreRelocation::Complete(*relocation->journal), 0);
    const QString moved = chosen + "/kim";
    ASSERT_TRUE(StoreRelocation::PendingRemoval(PlatformPaths::ToFs(moved)));
    write(root + "/Inbox/late.eml", "arrived at the old place later");
    paths.rootPath = moved;
    paths.savedDefaultPath = moved + "/Inbox";
    paths.defaultFolderPath = moved + "/Inbox";
    const QString third = tmp.path() + "/third";
    QDir().mkpath(third);

    const auto wait = StoreLock::DefaultWait();
    StoreLock::SetDefaultWait(std::chrono::milliseconds(100));
    {
        StoreHeldElsewhere other(root);
        other.hold();
        FolderCommands again = commands();
        EXPECT_FALSE(again.RelocateStore(third, RelocateMove, "kim"));
    }
    StoreLock::SetDefaultWait(wait);
    ASSERT_EQ(prompt.boxes.size(), 1u) << shown().join('\n').toStdString();
    EXPECT_TRUE(prompt.boxes[0].text.contains(root + " is still to be removed")) << shown()[0].toStdString();
    EXPECT_TRUE(prompt.boxes[0].text.contains("the store is busy")) << shown()[0].toStdString();
    EXPECT_TRUE(StoreRelocation::PendingRemoval(PlatformPaths::ToFs(moved)));
    EXPECT_FALSE(exists(third + "/kim"));
    EXPECT_EQ(snapshot(moved), store);
    prompt.boxes.clear();

    FolderCommands again = commands();
    const auto second = again.RelocateStore(third, RelocateMove, "kim");
    ASSERT_TRUE(second);
    // The earlier old place went as far as the store holds it alike; the message that arrived later is told,
    // and its folder keeps a side file without the records of the messages that went.
    ASSERT_EQ(prompt.boxes.size(), 1u) << shown().join('\n').toStdString();
    EXPECT_TRUE(prompt.boxes[0].text.contains(root + "/Inbox/late.eml")) << shown()[0].toStdString();
    EXPECT_FALSE(prompt.boxes[0].text.contains(".brimvault")) << shown()[0].toStdString();
    EXPECT_EQ(snapshot(root),
              (std::map<QString, QByteArray>{
                  {"Inbox.idx", {}}, {"Inbox/", {}}, {"Inbox/late.eml", "arrived at the old place later"}}));
    prompt.boxes.clear();
    again.FinishRelocation(*second);
    EXPECT_TRUE(prompt.boxes.empty()) << shown().join('\n').toStdString();
    EXPECT_FALSE(exists(moved));
    EXPECT_EQ(snapshot(third + "/kim"), store);
    EXPECT_FALSE(exists(third + "/kim/.brimvault.oldstore"));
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
