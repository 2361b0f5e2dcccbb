// Desktop launch: the program installed by cmake --install handles an
// xbrimvault:// link opened with xdg-open on a virtual screen, and a second
// start only brings the first window up.

#include "GroupwareFixture.h"
#include "LaunchText.h"
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kTitle = QStringLiteral("^VO VozoRiz");

class XdgOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* folder : {"config", "data", "state", "cache", "store", "documents", "desktop"})
            ASSERT_TRUE(QDir().mkpath(root.filePath(folder)));
        // The user's documents and desktop folders lie in the test's folder too.
        QFile userDirs(root.filePath("config/user-dirs.dirs"));
        ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
        userDirs.write(QStringLiteral("XDG_DOCUMENTS_DIR=\"%1\"\nXDG_DESKTOP_DIR=\"%2\"\n")
                           .arg(root.filePath("documents"), root.filePath("desktop"))
                           .toUtf8());
        userDirs.close();
        ASSERT_TRUE(QDir().mkpath(root.filePath("runtime")));
        QFile::setPermissions(root.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        env = XProgramEnvironment();
        // A plain X session without a desktop: xdg-open uses the desktop entries themselves.
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
              "WAYLAND_DISPLAY", "BROWSER", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(name);
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("XDG_STATE_HOME", root.filePath("state"));
        env.insert("XDG_CACHE_HOME", root.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        env.insert("XDG_DATA_DIRS", root.filePath("prefix/share") + ":/usr/local/share:/usr/share");
        env.insert("QT_QPA_PLATFORM", "xcb");

        xvfb.setProcessEnvironment(env);
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb.waitForStarted(30000)) << "Xvfb is missing: scripts/bootstrap.sh installs it";
        ASSERT_TRUE(WaitUntil([&] { return xvfb.canReadLine() || xvfb.waitForReadyRead(100); }));
        const QByteArray display = xvfb.readLine().trimmed();
        ASSERT_FALSE(display.isEmpty());
        env.insert("DISPLAY", ":" + QString::fromLatin1(display));
    }

    void TearDown() override {
        for (qint64 pid : clients) {
            if (pid > 0) // 0 or less would signal a whole process group, the test's own among them
                ::kill(pid_t(pid), SIGKILL);
        }
        for (QProcess* process : {&first, &second}) {
            process->kill();
            process->waitForFinished(5000);
        }
        xvfb.terminate();
        if (!xvfb.waitForFinished(10000))
            xvfb.kill();
    }

    // The ids of the visible windows with the dialog's title. Only lines that are
    // window ids count: xdotool's warnings arrive on the same channel.
    QStringList Windows() const {
        const ProgramRun run =
            RunProgram("xdotool", {"search", "--onlyvisible", "--name", kTitle}, env, 30000);
        static const QRegularExpression windowId(QStringLiteral("^[0-9]+$"));
        return run.output.split('\n', Qt::SkipEmptyParts).filter(windowId);
    }

    QTemporaryDir root;
    QProcessEnvironment env;
    QProcess xvfb;
    QProcess first;
    QProcess second;
    QList<qint64> clients;
};

TEST_F(XdgOpenTest, ALinkOpensTheInstalledProgramOnce) {
    const QString prefix = root.filePath("prefix");
    const ProgramRun install =
        RunProgram("cmake", {"--install", BRIMVAULT_BINARY_DIR, "--prefix", prefix}, env, 120000);
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
    QFile entry(prefix + "/share/applications/brimvault-client.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/xbrimvault;\n"));
    EXPECT_TRUE(text.contains("\nExec=" + prefix + "/lib/brimvault-client/Brimvault_Client %u\n"));
    const ProgramRun handler =
        RunProgram("xdg-mime", {"query", "default", "x-scheme-handler/xbrimvault"}, env, 30000);
    EXPECT_EQ(handler.output.trimmed(), "brimvault-client.desktop");

    GroupwareFixture server;
    server.setRequiredCookie("SessionId=x1");
    server.addDocument({.unid = "D1", .title = "Weekly report"});
    const QString link =
        LaunchText::MakeLink({{"TYPE", "D"},
                              {"LANG", "ENG"},
                              {"UN", "tester"},
                              {"DR", root.filePath("store")},
                              {"HOST", QString::fromStdString(server.baseUrl())},
                              {"URL", QString::fromStdString(std::string(GroupwareFixture::kDbPath))},
                              {"TITLE", QString::fromStdString(GroupwareFixture::titlePath())},
                              {"UNID", "D1"},
                              {"AUTH", "SessionId=x1"}});

    first.setProcessEnvironment(env);
    first.start("xdg-open", {link});
    ASSERT_TRUE(first.waitForStarted(30000)) << "xdg-open is missing: scripts/bootstrap.sh installs it";
    QStringList shown;
    ASSERT_TRUE(WaitUntil([&] {
        shown = Windows();
        return !shown.isEmpty();
    })) << QString(first.readAll()).toStdString();
    const QString window = shown.first();
    const ProgramRun pid = RunProgram("xdotool", {"getwindowpid", window}, env, 30000);
    clients << pid.output.trimmed().toLongLong();
    ASSERT_GT(clients.last(), 0) << pid.output.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !server.requests().empty(); })) << "the list was asked for";

    // A second start hands over to the first and ends; the window stays one.
    second.setProcessEnvironment(env);
    second.start("xdg-open", {link});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(Windows(), QStringList{window});
    EXPECT_EQ(first.state(), QProcess::Running);

    // The Close button of an idle dialog closes it, and the program ends (Esc
    // only empties the folder clipboard while a folder is selected). The
    // button's centre is 39 and 22 pixels from the window's lower right corner.
    const ProgramRun geometry = RunProgram("xdotool", {"getwindowgeometry", "--shell", window}, env, 30000);
    const auto value = [&](const QString& name) {
        for (const QString& line : geometry.output.split(QLatin1Char('\n')))
            if (line.startsWith(name + QLatin1Char('=')))
                return line.mid(name.size() + 1).trimmed().toInt();
        return 0;
    };
    ASSERT_GT(value("WIDTH"), 0) << geometry.output.toStdString();
    RunProgram("xdotool",
               {"mousemove", "--window", window, QString::number(value("WIDTH") - 39),
                QString::number(value("HEIGHT") - 22), "click", "1"},
               env, 30000);
    EXPECT_TRUE(first.waitForFinished(60000));
    EXPECT_TRUE(Windows().isEmpty());
}

} // namespace
