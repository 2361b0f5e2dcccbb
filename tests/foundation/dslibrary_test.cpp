/*
 * Tests DSLibrary's program launching, browser lookup, path trimming and disk queries against
 * small shell scripts written into a temporary bin folder. Each fixture installs a
 * RecordingUiPrompt through ScopedUiPrompt, so error boxes are recorded in prompt.boxes instead of
 * shown. ScopedPath puts the bin folder on the search path for one test. The scripts write what
 * they received to files under the temporary folder, and readFile reads them back to check what
 * actually ran.
 */
#include "DSLibrary.h"
#include "PlatformPaths.h"
#include "ShellScripts.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

// Lets gtest print QString values as quoted text in failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace std::chrono_literals;

// Members initialize in declaration order: tmp must precede bin, which uses its path, and prompt
// must precede installed, which holds it.
class DSLibraryTest : public ::testing::Test {
protected:
    QString writeProgram(const QString& name, const QByteArray& body) {
        return WriteShellScript(bin + "/" + name, body);
    }
    QByteArray readFile(const QString& name) const {
        QFile file(tmp.path() + "/" + name);
        // Gives "<missing>" when the script never wrote its file, so a run that did not happen
        // shows up as a mismatch.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Every recorded box must carry the ERROR caption and the Critical icon; only the texts are
    // returned, in the order the boxes appeared.
    std::vector<QString> boxTexts() const {
        std::vector<QString> texts;
        for (const auto& box : prompt.boxes) {
            EXPECT_EQ(box.caption, "ERROR");
            EXPECT_EQ(box.icon, UiPrompt::Critical);
            texts.push_back(box.text);
        }
        return texts;
    }

    QTemporaryDir tmp;
    QString bin = tmp.path() + "/bin";
    // Creates the bin folder while the fixture is built, before any test writes a script into it.
    bool madeBin = QDir().mkpath(bin);
    RecordingUiPrompt prompt;
    ScopedUiPrompt installed{prompt};
    // A zero delay keeps these tests from waiting; WaitsBeforeStarting builds its own library with
    // 50ms.
    DSLibrary library{0ms};
};

TEST_F(DSLibraryTest, StartsABrowserWithTheUpdateAddressAsOneArgument) {
    // The script prints each argument followed by "|", so the single trailing bar expected below
    // proves the whole address, with "&" and "$(id)", arrived as one unexpanded argument.
    const QString browser = writeProgram("firefox", "printf '%s|' \"$@\" > \"$PWD/started.out\"\n");
    ScopedPath path(QFile::encodeName(bin));
    ASSERT_EQ(library.GetBrowserPath("FireFox"), browser);
    EXPECT_TRUE(library.ExecuteFile(browser, tmp.path(), "https://gw.example/setup?v=3.5&x=$(id)", true));
    EXPECT_EQ(readFile("started.out"), "https://gw.example/setup?v=3.5&x=$(id)|");
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(DSLibraryTest, OpensAWebAddressWithTheUrlOpener) {
    writeProgram("xdg-open", "printf '%s' \"$1\" > \"${0%/*}/../opened.out\"\n");
    ScopedPath path(QFile::encodeName(bin));
    EXPECT_TRUE(library.ExecuteFile("https://gw.example/patch", QString(), QString(), true));
    EXPECT_EQ(readFile("opened.out"), "https://gw.example/patch");
}

TEST_F(DSLibraryTest, FailuresShowTheErrorBoxAndGiveFalse) {
    const QString program = writeProgram("firefox", "touch \"${0%/*}/../ran\"\n");
    writeProgram("xdg-open", "touch \"${0%/*}/../ran\"\n");
    ScopedPath path(QFile::encodeName(bin));
    EXPECT_FALSE(library.ExecuteFile(tmp.path() + "/missing.exe", QString(), QString(), false));
    EXPECT_FALSE(library.ExecuteFile("file:///etc/passwd", QString(), QString(), true));
    EXPECT_FALSE(library.ExecuteFile("-https://gw.example/", QString(), QString(), true));
    // Arguments starting with "--" or a "javascript:" scheme are refused like unsupported
    // addresses.
    EXPECT_FALSE(library.ExecuteFile(program, QString(), "--remote-debugging-port=9222", true));
    EXPECT_FALSE(library.ExecuteFile(program, QString(), "javascript:alert(1)", true));
    EXPECT_FALSE(library.ExecuteFile(program, tmp.path() + "/no-folder", QString(), true));
    EXPECT_EQ(boxTexts(),
              (std::vector<QString>{"File not found.", "File association not available.",
                                    "File association not available.", "File association not available.",
                                    "File association not available.", "Path not found."}));
    // None of the refused calls may have started either script.
    EXPECT_FALSE(QFile::exists(tmp.path() + "/ran"));
}

TEST_F(DSLibraryTest, WaitsBeforeStarting) {
    DSLibrary delayed{50ms};
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(delayed.ExecuteFile(tmp.path() + "/missing", QString(), QString(), false));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
}

TEST_F(DSLibraryTest, BrowserPathIsEmptyForUnknownOrMissingBrowsers) {
    writeProgram("chromium", "exit 0\n");
    writeProgram("microsoft-edge", "exit 0\n");
    ScopedPath path(QFile::encodeName(bin));
    EXPECT_EQ(library.GetBrowserPath("CHROME"), bin + "/chromium");
    EXPECT_EQ(library.GetBrowserPath("edge"), bin + "/microsoft-edge");
    // "firefox" is absent here because this test writes no firefox script; a relative path is not
    // accepted as a name.
    for (const char* name : {"ie", "opera", "firefox", "safari", "", "../bin/chromium"})
        EXPECT_EQ(library.GetBrowserPath(name), "") << name;
}

TEST_F(DSLibraryTest, StripPathSuffixCutsTheNameAndTheCharacterBeforeIt) {
    struct Case {
        const char* path;
        const char* name;
        const char* result;
    };
    // Matching ignores case, and one character before the name goes too: "/home/me/MailInbox"
    // minus "Inbox" and "l" gives "/home/me/Mai".
    const Case cases[] = {
        {"/home/me/Mail/Inbox", "inbox", "/home/me/Mail"},
        {"/home/me/MailInbox", "Inbox", "/home/me/Mai"},
        {"/home/me/Mail", "Inbox", "/home/me/Mail"},
        {"/home/me/Mail", "", "/home/me/Mail"},
        {"", "Inbox", ""},
        {"Inbox", "Inbox", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(library.StripPathSuffix(c.path, c.name), c.result) << c.path << " " << c.name;
}

TEST_F(DSLibraryTest, FreeSpaceAndTemporaryFolder) {
    EXPECT_GT(library.GetFreeDiskSpace(tmp.path()), 0u);
    // A folder that does not exist yet is measured on its nearest parent.
    EXPECT_EQ(library.GetFreeDiskSpace(tmp.path() + "/not/yet") > 0, true);
    EXPECT_EQ(library.GetFreeDiskSpace(""), 0u);

    // The temporary folder is "tmp/" under the platform root, ending in a slash.
    ScopedPlatformRoot root(tmp.path());
    EXPECT_EQ(library.GetTempFolder(), tmp.path() + "/tmp/");
}

} // namespace
