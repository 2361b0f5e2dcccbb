// Folder changes cut off by a kill at any step, then the store opened again.

#include "FolderCommandsFixture.h"

namespace {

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
            paths.savedDefaultPath = source + "/Inbox";
            const auto before = snapshot(source);

            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::setpgid(0, 0);
                int calls = 0;
                fault = [&calls, killAt](FileOps::Step, const QString&) {
                    if (++calls == killAt)
                        ::raise(SIGKILL);
                    return 0;
                };
                FolderCommands cmd = commands();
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
            while (all.hasNext())
                EXPECT_FALSE(StagingName::Parse(all.next().section('/', -1).toStdString()))
                    << all.filePath().toStdString();
            const bool atTarget = exists(target);
            if (test.move) {
                const QString place = atTarget ? target : source;
                EXPECT_NE(exists(source), atTarget);
                EXPECT_EQ(snapshot(place), before);
                EXPECT_EQ(read(place + ".idx"), "mail index");
                EXPECT_FALSE(exists((atTarget ? source : target) + ".idx"));
                // A completed child saved the setting itself.
                if (!completed) {
                    EXPECT_EQ(opened.paths().savedDefaultPath, place + "/Inbox");
                }
            } else {
                EXPECT_EQ(snapshot(source), before);
                EXPECT_EQ(read(source + ".idx"), "mail index");
                EXPECT_EQ(exists(target + ".idx"), atTarget);
                if (atTarget) {
                    EXPECT_EQ(snapshot(target), before);
                }
            }
            if (completed) {
                EXPECT_TRUE(atTarget);
            }
            if (HasFailure())
                return;
        }
    }
}

} // namespace
