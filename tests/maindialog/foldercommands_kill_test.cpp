// Folder changes cut off by a kill at any step, then the store opened again.

#include "FolderCommandsFixture.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "StorageLayout.h"

namespace {

// A child process runs a folder change and is killed at one step of it (a
// file system step, or just before or after the default folder's setting is
// saved); then the program starts again: the store is prepared from the saved
// settings and opened as the dialog opens it. Step by step, from the first to
// past the last: every message stays whole in exactly one place (twice for a
// copy), each folder beside its own .idx, the saved default folder names the
// folder that holds its messages, and nothing of the cut-off change is left
// (no journal, no staging copy, no box).
TEST_F(FolderCommandsTest, NextStartAfterAKillAtAnyStepLosesNothing) {
    const ScopedPlatformRoot platform(tmp.path() + "/platform");
    struct Case {
        const char* name;
        bool move;
        bool crossDevice;
        bool rename;
    };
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
        const QString target = test.rename ? root + "/Post" : root + "/Archive/Mail";
        bool completed = false;
        for (int killAt = 1; !completed; ++killAt) {
            SCOPED_TRACE(killAt);
            ASSERT_LT(killAt, 1000) << "the change never completed";
            ASSERT_TRUE(QDir(root).removeRecursively());
            write(source + "/large.eml", large);
            write(source + "/Inbox/i.eml", "inbox message");
            write(root + "/Mail.idx", "mail index");
            QDir().mkpath(root + "/Archive");
            QDir().mkpath(root + "/Sent");
            saveStorePaths(source + "/Inbox");
            const auto before = snapshot(source);

            completed = runKilledAt(killAt, [&](const std::function<void()>& killPoint) {
                saveSetting = [&killPoint](const QString& value) {
                    killPoint();
                    const bool written = StorageLayout().SetDefaultFolderPath(value);
                    killPoint();
                    return written;
                };
                FolderCommands cmd = commands();
                return test.rename ? cmd.RenameFolder(source, "Post", false) == Rename::Renamed
                                   : cmd.CopyOrMoveFolder(source, root + "/Archive", test.move, false);
            });

            EXPECT_EQ(startAgain(), root);
            EXPECT_EQ(shown(), QStringList());
            EXPECT_FALSE(exists(root + "/.brimvault.journal"));
            QDirIterator all(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
            while (all.hasNext())
                EXPECT_FALSE(StagingName::Parse(all.next().section('/', -1).toStdString()))
                    << all.filePath().toStdString();
            const bool atTarget = exists(target);
            const QString place = test.move && atTarget ? target : source;
            EXPECT_EQ(snapshot(place), before);
            EXPECT_EQ(read(place + ".idx"), "mail index");
            if (test.move) {
                EXPECT_NE(exists(source), atTarget);
                EXPECT_FALSE(exists((atTarget ? source : target) + ".idx"));
            } else {
                EXPECT_EQ(exists(target + ".idx"), atTarget);
                if (atTarget) {
                    EXPECT_EQ(snapshot(target), before);
                }
            }
            const QString savedFolder = ProfileIni(g_strIniPath).Read("PATH", "FolderPath").value_or("");
            EXPECT_EQ(savedFolder, place + "/Inbox");
            EXPECT_EQ(read(savedFolder + "/i.eml"), "inbox message");
            if (completed) {
                EXPECT_TRUE(atTarget);
            }
            prompt.boxes.clear();
            if (HasFailure())
                return;
        }
    }
}

// Notes at every box whether the store's journal is on disk.
class JournalWatchingPrompt : public RecordingUiPrompt {
public:
    explicit JournalWatchingPrompt(QString journal) : m_journal(std::move(journal)) {}
    Answer ask(const QString& text, const QString& caption, Buttons buttons, Icon icon,
               DefaultButton defaultButton) override {
        journalAtBox.push_back(exists(m_journal));
        return RecordingUiPrompt::ask(text, caption, buttons, icon, defaultButton);
    }
    std::vector<bool> journalAtBox;

private:
    QString m_journal;
};

// The process may end at any box (a logout, a kill). No box of a folder change
// is shown while its journal is on disk: the next start would settle a change
// that did not happen as the journal says.
TEST_F(FolderCommandsTest, NoBoxOfAChangeIsShownWhileItsJournalIsOnDisk) {
    write(root + "/Mail/m.eml", "mail message");
    write(root + "/Mail/Inbox/i.eml", "inbox message");
    write(root + "/Mail.idx", "mail index");
    QDir().mkpath(root + "/Archive");
    const QString chosen = tmp.path() + "/new";
    QDir().mkpath(chosen);
    const auto failAt = [](FileOps::Step failing, const char* name, int error) {
        return [failing, name, error](FileOps::Step step, const QString& path) {
            return step == failing && path.endsWith(QString("/") + name) ? error : 0;
        };
    };
    const struct {
        const char* name;
        bool crossDevice;
        std::function<int(FileOps::Step, const QString&)> fault;
        std::function<void(FolderCommands&)> run;
    } cases[] = {
        {"failing rename", false, failAt(FileOps::Step::Rename, "Post", EACCES),
         [&](FolderCommands& cmd) { cmd.RenameFolder(root + "/Mail", "Post", false); }},
        {"failing paste", true, failAt(FileOps::Step::Write, "m.eml", ENOSPC),
         [&](FolderCommands& cmd) { cmd.CopyOrMoveFolder(root + "/Mail", root + "/Archive", true, false); }},
        {"failing relocation", true, failAt(FileOps::Step::Write, "m.eml", ENOSPC),
         [&](FolderCommands& cmd) { cmd.RelocateStore(chosen, RelocateMove, "kim"); }},
        // Last: this one moves the folder.
        {"paste that leaves an entry behind", true, failAt(FileOps::Step::Remove, "i.eml", EPERM),
         [&](FolderCommands& cmd) { cmd.CopyOrMoveFolder(root + "/Mail", root + "/Archive", true, false); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        JournalWatchingPrompt watching(root + "/.brimvault.journal");
        const ScopedUiPrompt installed(watching);
        crossDevice = test.crossDevice;
        fault = test.fault;
        FolderCommands cmd = commands();
        test.run(cmd);
        EXPECT_FALSE(watching.journalAtBox.empty());
        EXPECT_EQ(watching.journalAtBox, std::vector<bool>(watching.journalAtBox.size(), false));
    }
}

} // namespace
