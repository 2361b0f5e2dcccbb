/*
 * Tests ProcessLauncher as it starts programs, finds them on PATH and opens web addresses. The
 * fixture gives each test a temporary folder with a bin sub-folder, where shell scripts are
 * written; those scripts record what they saw in files that the test then reads. Start is called
 * with true as its last argument, and the tests read the exit status and the output files as soon
 * as it returns.
 */
#include "ProcessLauncher.h"
#include "ShellScripts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

class ProcessLauncherTest : public ::testing::Test {
protected:
    // With executable set to false, the script has no execute permission; this is used for the
    // EACCES and PATH lookup checks.
    QString writeScript(const QString& name, const QByteArray& body, bool executable = true) {
        return WriteShellScript(tmp.path() + "/bin/" + name, body, executable);
    }
    // A missing file reads as "<missing>", so it cannot be mistaken for a file that was written
    // empty.
    QByteArray readFile(const QString& name) const {
        QFile file(tmp.path() + "/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir tmp;
    // Members are built in declaration order, so tmp's folder exists before bin is made inside it,
    // and both exist before any test body runs.
    bool madeBin = QDir(tmp.path()).mkdir("bin");
};

// Each argument reaches the program as one word, without shell parsing. The blank stays inside its
// word, "$(touch pwned)" and ';' stay literal, and the empty string is still passed; the absent
// pwned file shows no substitution ran.
TEST_F(ProcessLauncherTest, ArgumentsArePassedAsTheyAreWithoutAShell) {
    const QString script =
        writeScript("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args.out\n");
    const auto result =
        ProcessLauncher::Start(script, {"a b", "$(touch pwned)", "x;y", ""}, tmp.path(), true);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile("args.out"), "[a b]\n[$(touch pwned)]\n[x;y]\n[]\n");
    EXPECT_FALSE(QFile::exists(tmp.path() + "/pwned"));
}

// error carries the errno of a failed start: ENOENT for a missing file or a relative path, EACCES
// for a file without execute permission. A working folder that does not exist stops the start, and
// a script's exit code comes back in exitStatus.
TEST_F(ProcessLauncherTest, ReportsWhyAProgramDidNotStart) {
    EXPECT_EQ(ProcessLauncher::Start(tmp.path() + "/bin/missing", {}, QString(), true).error, ENOENT);
    EXPECT_EQ(ProcessLauncher::Start("relative/prog", {}, QString(), true).error, ENOENT);
    const QString plain = writeScript("plain", "exit 0\n", false);
    if (::geteuid() != 0) { // root may run any file
        EXPECT_EQ(ProcessLauncher::Start(plain, {}, QString(), true).error, EACCES);
    }
    const QString script = writeScript("ok", "exit 3\n");
    EXPECT_FALSE(ProcessLauncher::Start(script, {}, tmp.path() + "/no-folder", true).started);
    EXPECT_EQ(ProcessLauncher::Start(script, {}, QString(), true).exitStatus, 3);
}

TEST_F(ProcessLauncherTest, OurDescriptorsAreNotInherited) {
    // The descriptor is copied to 57 without close-on-exec. The child checks /proc/self/fd/57, so
    // "closed" shows the launcher does not pass it on.
    const int fd = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 57), 57);
    const QString script =
        writeScript("fds", "if [ -e /proc/self/fd/57 ]; then echo leaked; else echo closed; fi > fds.out\n");
    ASSERT_TRUE(ProcessLauncher::Start(script, {}, tmp.path(), true).started);
    ::close(57);
    ::close(fd);
    EXPECT_EQ(readFile("fds.out"), "closed\n");
}

// The PATH holds a relative entry, an empty entry and a missing folder besides the one real bin
// folder. Only an executable regular file there is found; a folder, a file without execute
// permission, a name with a path in it and an empty name all give an empty result.
TEST_F(ProcessLauncherTest, FindOnPathTakesOnlyExecutablesInAbsoluteFolders) {
    writeScript("browser", "exit 0\n");
    writeScript("notexec", "exit 0\n", false);
    ASSERT_TRUE(QDir(tmp.path() + "/bin").mkdir("folder"));
    ScopedPath path("relative:" + QFile::encodeName(tmp.path()) + "/bin::/nonexistent");
    EXPECT_EQ(ProcessLauncher::FindOnPath("browser"), tmp.path() + "/bin/browser");
    EXPECT_EQ(ProcessLauncher::FindOnPath("folder"), "");
    if (::geteuid() != 0) {
        EXPECT_EQ(ProcessLauncher::FindOnPath("notexec"), "");
    }
    EXPECT_EQ(ProcessLauncher::FindOnPath("../bin/browser"), "");
    EXPECT_EQ(ProcessLauncher::FindOnPath(""), "");
}

// Only http or https, in any case, with a non-empty host and no blank or control character passes.
// Other schemes, text starting with '-', an empty host and a missing scheme are all refused.
TEST(ProcessLauncherUrlTest, OnlyPlainWebAddressesAreOpenable) {
    for (const char* url : {"http://groupware.example/patch", "HTTPS://gw.example:8443/a?b=c&d=%20#x",
                            "https://gw.example/$(id)"})
        EXPECT_TRUE(ProcessLauncher::IsOpenableUrl(url)) << url;
    for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "-https://gw.example",
                            "--new-window=https://x", "https://", "http:///path", "https://gw.example/a b",
                            "https://gw.example/\n", "gw.example/patch", "ftp://gw.example/"})
        EXPECT_FALSE(ProcessLauncher::IsOpenableUrl(url)) << url;
}

TEST_F(ProcessLauncherTest, OpenUrlUsesTheOpenerOnPath) {
    writeScript("xdg-open", "printf '%s' \"$1\" > \"${0%/*}/../opened.out\"\n");
    {
        ScopedPath path(QFile::encodeName(tmp.path()) + "/bin");
        // A refused address returns EINVAL without running the opener. Later, when PATH holds no
        // opener, the error is ENOENT.
        EXPECT_EQ(ProcessLauncher::OpenUrl("file:///etc/passwd", true).error, EINVAL);
        EXPECT_EQ(readFile("opened.out"), "<missing>");
        ASSERT_TRUE(ProcessLauncher::OpenUrl("https://gw.example/patch?v=3.5", true).started);
        EXPECT_EQ(readFile("opened.out"), "https://gw.example/patch?v=3.5");
    }
    ScopedPath empty(QFile::encodeName(tmp.path()) + "/none");
    EXPECT_EQ(ProcessLauncher::OpenUrl("https://gw.example/", true).error, ENOENT);
}

} // namespace
