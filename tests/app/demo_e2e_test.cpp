// The demo's headless path against the program this build made: the script
// installs it, starts the fixture server, works the real window on a virtual
// screen and must leave every document of the sample mailbox in the store, and
// no process behind, however it ends.

#include "ProgramRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString headerValue(const QByteArray& message, const QByteArray& name) {
    for (const QByteArray& line : message.split('\n')) {
        if (line.startsWith(name + ':'))
            return QString::fromUtf8(line.mid(name.size() + 1).trimmed());
        if (line.trimmed().isEmpty())
            break;
    }
    return QString();
}

// The demo's own bound on a run is far above what it needs on a loaded
// machine; it only ends a demo that hangs.
constexpr int kDemoBoundMs = 600000;

QStringList DemoArguments(const QString& out) {
    return {QStringLiteral(BRIMVAULT_SOURCE_DIR "/scripts/demo.sh"),
            "--headless",
            "--no-build",
            "--build-dir",
            QStringLiteral(BRIMVAULT_BINARY_DIR),
            "--out",
            out};
}

// Reads the demo's output until it holds text or the demo ends.
bool WaitForOutput(GroupProcess& demo, QString& output, const QString& text) {
    return WaitUntil(
               [&] {
                   demo.Process().waitForReadyRead(500);
                   output += demo.ReadOutput();
                   return output.contains(text) || demo.Process().state() != QProcess::Running;
               },
               kDemoBoundMs / 500, 0) &&
           output.contains(text);
}

TEST(DemoEndToEnd, TheHeadlessDemoStoresTheSampleMailbox) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    GroupProcess demo(XProgramEnvironment());
    ASSERT_TRUE(demo.Start(QStringLiteral("bash"), DemoArguments(out.path()), 30000));
    const bool finished = demo.WaitForFinished(kDemoBoundMs);
    const std::string output = demo.ReadOutput().toStdString();
    out.setAutoRemove(finished && demo.ExitCode() == 0); // a failed run's files stay for a look
    ASSERT_TRUE(finished) << output;
    ASSERT_EQ(demo.ExitCode(), 0) << output << "\nfiles in " << out.path().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !demo.GroupAlive(); }, 100, 100)) << "the demo left processes behind";

    const QStringList sampleIds =
        QDir(QStringLiteral(BRIMVAULT_SOURCE_DIR "/tools/fixture-server/data/documents"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QSet<QString> stored;
    QDirIterator messages(out.path() + "/store", {QStringLiteral("*.eml")}, QDir::Files,
                          QDirIterator::Subdirectories);
    while (messages.hasNext()) {
        QFile file(messages.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray message = file.readAll();
        ASSERT_TRUE(message.startsWith("\xEF\xBB\xBF")) << file.fileName().toStdString();
        stored.insert(headerValue(message.mid(3), "V-Ader-UNID"));
    }
    EXPECT_EQ(stored, QSet<QString>(sampleIds.begin(), sampleIds.end()));

    QFile index(out.path() + "/store/demo/Inbox.idx");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(index.readAll().count('\n'), sampleIds.size());

    for (const char* shot : {"1-listed", "2-unticked", "3-all-ticked", "4-box-1"}) {
        QFile png(out.path() + "/screenshots/" + shot + ".png");
        ASSERT_TRUE(png.open(QIODevice::ReadOnly)) << shot;
        EXPECT_TRUE(png.read(8).startsWith("\x89PNG")) << shot;
    }
    // The bridge's state is on the terminal: its own client answers, or
    // another program holds the port (another client on this machine).
    const QString text = QString::fromStdString(output);
    EXPECT_TRUE(text.contains("The client answers on its bridge: GET http://127.0.0.1:7469/install gave "
                              "{\"install\": true}") ||
                text.contains("this client runs WITHOUT its bridge"))
        << output;
    // Status 1 is the program's status after every run, and no failure.
    EXPECT_TRUE(text.contains("exit status 1, as after every run")) << output;
    EXPECT_TRUE(text.contains(QStringLiteral("messages stored under"))) << output;
}

// With the bridge's port taken the demo says so on the terminal; stopped by a
// signal in the middle of its run it ends every process it started (fixture
// server, Xvfb, client).
TEST(DemoEndToEnd, ATakenBridgePortIsReportedAndASignalEndsEveryProcess) {
    QTcpServer holder; // fails only when something else holds the port already
    holder.listen(QHostAddress::LocalHost, 7469);
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    GroupProcess demo(XProgramEnvironment());
    ASSERT_TRUE(demo.Start(QStringLiteral("bash"), DemoArguments(out.path()), 30000));

    QString output;
    ASSERT_TRUE(WaitForOutput(demo, output, "this client runs WITHOUT its bridge")) << output.toStdString();
    EXPECT_TRUE(output.contains("port 7469 is taken by another program")) << output.toStdString();

    demo.Signal(SIGTERM);
    ASSERT_TRUE(demo.WaitForFinished(60000));
    EXPECT_EQ(demo.ExitCode(), 143);
    EXPECT_TRUE(WaitUntil([&] { return !demo.GroupAlive(); }, 100, 100)) << "the demo left processes behind";
}

} // namespace
