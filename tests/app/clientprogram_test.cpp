// The program itself, started the way the desktop starts it.

#include "ProgramRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ClientProgram, WithoutALinkItEndsAtOnceWithExitCodeOne) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = XProgramEnvironment();
    // Each XDG base folder points into the temporary home, so everything the program writes lands
    // where the checks below look. For example, "state" becomes XDG_STATE_HOME=<home>/state.
    for (const char* folder : {"config", "state", "cache", "runtime"}) {
        ASSERT_TRUE(QDir().mkpath(home.filePath(folder)));
        env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(folder).toUpper()),
                   home.filePath(folder));
    }
    // The runtime folder's variable does not end in _HOME, so it is set here. The last check
    // expects this folder to be empty after the run.
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    // The offscreen platform lets the program start its GUI code without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");

    // An empty argument list means no link. The 60000 ms bound only ends a run that hangs.
    const ProgramRun run =
        RunProgram(QStringLiteral(BRIMVAULT_BINARY_DIR "/app/shell/Brimvault_Client"), {}, env, 60000);
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();

    // One "startup" line in the application log, and no lock left behind.
    QDirIterator logs(home.filePath("state"), {QStringLiteral("CBrimvault_ClientApp*.txt")}, QDir::Files,
                      QDirIterator::Subdirectories);
    ASSERT_TRUE(logs.hasNext());
    QFile log(logs.next());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.endsWith(": startup\n")) << text.toStdString();
    // The log must hold exactly one line, the startup line. Any further line fails the test.
    EXPECT_EQ(text.count('\n'), 1);
    EXPECT_TRUE(QDir(home.filePath("runtime")).isEmpty());
}

} // namespace
