// Where the mail store and its two path settings live, on real folders under a temporary root.

#include "OutStream.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "RegUtil.h"
#include "StorageLayout.h"
#include "StoreJournal.h"
#include "StoreRootRule.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>

// Tests StorageLayout against real folders under a QTemporaryDir that ScopedPlatformRoot makes the
// base of PlatformPaths, so documents, config and desktop paths all lie under it. The fixture
// builds one StorageLayout that writes to an in-memory log and installs a RecordingUiPrompt, so
// every message box is recorded instead of shown. Most tests call GenerateDftFolder with a
// launch-form root, a user name and a folder name, then check RootPath, DefaultFolderPath, the
// PATH keys saved in the chosen settings file, the recorded boxes and the log text. The global
// g_strIniPath is cleared per test, so each test sees which settings file its own run picked.
// PrintTo lets GoogleTest print QString values in failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// A prompt whose first box fails, as a broken message box implementation would.
class ThrowingUiPrompt : public UiPrompt {
public:
    // Throws on every call, so FailureDuringThePreparationIsAFailure can check that
    // GenerateDftFolder turns an exception from a box into a false result and writes its message
    // "no box" to the log.
    Answer ask(const QString&, const QString&, Buttons, Icon, DefaultButton) override {
        throw std::runtime_error("no box");
    }
};

// QFileInfo follows symbolic links here, so a link to a folder also counts as a folder, and a
// missing path counts as none.
bool isDir(const QString& path) {
    return QFileInfo(path).isDir();
}

// Per-test state: a fresh temporary root, a recording prompt and a layout whose log goes into
// logText, so log lines can be searched with find.
class StorageLayoutTest : public ::testing::Test {
protected:
    StorageLayoutTest() {
        // g_strIniPath is global and is set by GenerateDftFolder; clearing it keeps a value from
        // an earlier test from passing the checks on which settings file was picked.
        g_strIniPath.clear();
        // With Sent and Drafts set, tests can check that these folders are made beside the default
        // folder; a fresh StorageLayout has no such folders, and only Inbox is made for it.
        layout.SetSubFolders({"Sent", "Drafts"});
    }

    // With no piece the result is the temporary root itself; every path a test expects is built
    // from it.
    QString Root(const QString& piece = {}) const { return PlatformPaths::Join(tmp.path(), piece); }
    QString Documents() const { return PlatformPaths::DocumentsDir(); }
    // The launch text's form of a path: every "/" turned into "\".
    static QString LaunchForm(QString path) { return path.replace('/', '\\'); }
    // A missing file or key gives "<missing>", which never equals an expected path, so an unsaved
    // value fails the check instead of looking like an empty path.
    QString Saved(const QString& iniPath, const QString& key) const {
        return ProfileIni(iniPath).Read("PATH", key).value_or("<missing>");
    }
    // Collects only the texts, in the order the boxes were asked for, so a test can search them
    // with std::find or any_of.
    std::vector<QString> BoxTexts() const {
        std::vector<QString> texts;
        for (const auto& box : prompt.boxes)
            texts.push_back(box.text);
        return texts;
    }
    // The parent folder is made first, since the older-candidate and new-mode paths may not exist
    // yet; both keys are written on every call, so an earlier value of either key is replaced.
    static void WriteIni(const QString& path, const QString& root, const QString& folder) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        ProfileIni ini(path);
        ASSERT_TRUE(ini.Write("PATH", "RootPath", root));
        ASSERT_TRUE(ini.Write("PATH", "FolderPath", folder));
    }

    // The working folder becomes `work` (empty); beside it a link to /proc and a file.
    void PlantRootsThatCannotHoldAStore(const QString& work) const {
        // The working folder must exist before it becomes current, or relative roots would resolve
        // somewhere else.
        ASSERT_TRUE(QDir().mkpath(work));
        // Relative roots such as "relchain" and "/proc/self/cwd/store" now resolve into work, so
        // afterwards the test can check that work stayed empty, which shows nothing was made
        // there.
        QDir::setCurrent(work);
        // The link makes a root below an ordinary-looking path resolve into /proc, which the
        // refusal names as "/proc (/proc/mail)".
        ASSERT_TRUE(QFile::link("/proc", Root("proc-link")));
        // Opening for writing leaves an empty file when the QFile goes out of scope; a root at or
        // below it cannot be a folder.
        QFile file(Root("notes.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Members are built in declaration order: the temporary directory before the platform root
    // that uses its path, the prompt before the scope that installs it, the buffer before the
    // stream before the layout. Reordering them would hand a member something not yet built.
    QTemporaryDir tmp;
    ScopedPlatformRoot platformRoot{tmp.path()};
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt{prompt};
    std::stringbuf logText;
    OutStream log{&logText};
    StorageLayout layout{&log};
};

// UserFolderName prefers the first argument when it is a usable single name; otherwise it takes
// the second up to its first "/", and if that piece is unusable the result is "Anoymous". For
// example "kim\n/x" gives the piece "kim\n", which holds a control character, so the result is
// "Anoymous"; "kim/\x7f" gives "kim", because the part after "/" is never looked at.
TEST(StorageLayoutLaunchValues, UserFolderNameIsOneSafeFolderName) {
    const struct {
        QString rn, un, expected;
    } cases[] = {
        {"", "kim/sales", "kim"},
        {"", "", "Anoymous"},
        {"", "/x", ""}, // the storage root is then the root path itself
        {"lee", "kim", "lee"},
        {"../up", "kim", "kim"},
        {"a/b", "kim/x", "kim"},
        {"a\\b", "kim", "kim"},
        {"..", "kim", "kim"},
        {QString("a") + QChar(0) + "b", "kim", "kim"},
        {"", "..", "Anoymous"},
        {"", "a\\b/c", "Anoymous"},
        // Control characters are refused like separators.
        {"lee\n", "kim", "kim"},
        {"", QString("kim") + QChar(1), "Anoymous"},
        {"", "kim\n/x", "Anoymous"},
        {"", "kim/\x7f", "kim"},
    };
    // The streamed pair names the failing case, since EXPECT_EQ alone shows only the two results.
    for (const auto& c : cases)
        EXPECT_EQ(StorageLayout::UserFolderName(c.rn, c.un), c.expected)
            << c.rn.toStdString() << " / " << c.un.toStdString();

    // FolderNameComponent keeps a non-ASCII name as it is and returns an empty name for anything
    // with a ".." step, a separator or a control character.
    EXPECT_EQ(StorageLayout::FolderNameComponent("받은편지함"), "받은편지함");
    EXPECT_EQ(StorageLayout::FolderNameComponent("../../etc"), "");
    EXPECT_EQ(StorageLayout::FolderNameComponent("In\rbox"), "");
    EXPECT_EQ(StorageLayout::SubFolderNames("Sent|..|a/b||Drafts|.|Tab\t|\u0085x", "|"),
              QStringList({"Sent", "", "Drafts"}));
    // Splitting an empty text still gives one empty entry, not an empty list.
    EXPECT_EQ(StorageLayout::SubFolderNames("", "|"), QStringList({""}));

    // A leading "/" is added only when missing, so an empty path becomes "/" and "/db/" keeps its
    // trailing slash.
    EXPECT_EQ(StorageLayout::NormalizeLeadingSlash("db/app.nsf"), "/db/app.nsf");
    EXPECT_EQ(StorageLayout::NormalizeLeadingSlash("/db/"), "/db/");
    EXPECT_EQ(StorageLayout::NormalizeLeadingSlash(""), "/");
    EXPECT_EQ(StorageLayout::RemoveTrailingSlash("http://h//"), "http://h/");
}

// An empty name counts as usable, and so does ".." inside a longer name such as "a..b"; only whole
// "." or ".." names, separators and control characters are refused.
TEST_F(StorageLayoutTest, LaunchNamesBecomeFoldersOnlyAsSingleNames) {
    for (const QString& name : {QString(), QString("받은편지함"), QString("a..b")})
        EXPECT_TRUE(StorageLayout::IsUsableFolderName(name)) << name.toStdString();
    for (const QString& name : {QString("."), QString(".."), QString("a/b"), QString("a\\b"),
                                QString("a") + QChar(0) + "b", QString("a\nb"), QString("\x1b[31m")})
        EXPECT_FALSE(StorageLayout::IsUsableFolderName(name)) << name.toStdString();

    // The same rule filters the subfolder list, so "..", "../../x" and "a\\b" are dropped and the
    // empty entry stays.
    layout.SetSubFolders({"Sent", "..", "../../x", "", "a\\b", "Drafts"});
    EXPECT_EQ(layout.SubFolders(), QStringList({"Sent", "", "Drafts"}));
    // The user name and the folder name from the launch are both refused, so the user folder
    // becomes "Anoymous" and the default folder becomes Inbox; the refused folder name is logged,
    // which the check on "../out" below confirms.
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("r")), "../../escape", "../out"));
    EXPECT_EQ(layout.RootPath(), Root("r/Anoymous"));
    EXPECT_EQ(layout.DefaultFolderPath(), Root("r/Anoymous/Inbox"));
    // Built without a log, so its refusals go nowhere this test reads.
    StorageLayout control;
    control.SetUseNewPath(false); // its own settings file: nothing saved above applies
    ASSERT_TRUE(control.GenerateDftFolder(LaunchForm(Root("c")), QString("kim") + QChar(1), "In\nbox"));
    // Only "Anoymous" is made under the root: the user name with a control character never becomes
    // a folder.
    EXPECT_EQ(QDir(Root("c")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Anoymous"}));
    // "In\nbox" is refused, so Inbox is the only folder; this layout has no subfolders set.
    EXPECT_EQ(QDir(Root("c/Anoymous")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"Inbox"}));
    EXPECT_TRUE(isDir(Root("r/Anoymous/Sent")));
    EXPECT_FALSE(QFileInfo::exists(Root("out")));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/../escape"));
    EXPECT_NE(logText.str().find("../out"), std::string::npos);
}

// CheckFilePathValidate refuses the characters ? * | < > and " anywhere, as well as a drive-letter
// path; a non-ASCII path and the empty path pass.
TEST(StorageLayoutPaths, PathChecksAndMacros) {
    for (const char* bad : {"a?b", "a*b", "a|b", "a<b", "a>b", "a\"b", "C:\\Mail"})
        EXPECT_FALSE(StorageLayout::CheckFilePathValidate(bad)) << bad;
    EXPECT_TRUE(StorageLayout::CheckFilePathValidate("/home/kim/메일"));
    EXPECT_TRUE(StorageLayout::CheckFilePathValidate(""));

    // A drive-letter path is exactly one letter and a colon at the very start, in either case,
    // with or without anything after it.
    EXPECT_TRUE(StorageLayout::IsDriveLetterPath("C:\\Store"));
    EXPECT_TRUE(StorageLayout::IsDriveLetterPath("d:/Store"));
    EXPECT_TRUE(StorageLayout::IsDriveLetterPath("C:"));
    EXPECT_FALSE(StorageLayout::IsDriveLetterPath("/C:/Store"));
    EXPECT_FALSE(StorageLayout::IsDriveLetterPath("CC:/Store"));

    // A plain TEST has no fixture, so it sets up its own temporary root before reading any
    // platform folder.
    QTemporaryDir tmp;
    ScopedPlatformRoot root{tmp.path()};
    const QString docs = PlatformPaths::DocumentsDir();
    // An empty path expands to the default store root below the documents folder.
    EXPECT_EQ(StorageLayout::ExpandPathMacros(""), docs + "/Quenfold/XBrimvault");
    EXPECT_EQ(StorageLayout::ExpandPathMacros("%mydocument%/Mail"), docs + "/Mail");
    EXPECT_EQ(StorageLayout::ExpandPathMacros("$desktop$/M"), PlatformPaths::DesktopDir() + "/M");
    EXPECT_EQ(StorageLayout::ExpandPathMacros("%program%/A"), PlatformPaths::ConfigDir() + "/A");
    // Only the first macro found is replaced, every occurrence of it; the search is case-sensitive.
    EXPECT_EQ(StorageLayout::ExpandPathMacros("%desktop%/%mydocument%"), "%desktop%/" + docs);
    // The macros match only in their exact lower-case spelling, so this text comes back unchanged.
    EXPECT_EQ(StorageLayout::ExpandPathMacros("%MyDocument%/x"), "%MyDocument%/x");
}

// The path is padded with 'a' up to exactly 255 characters, which MakeDirectoryTree still makes
// without a box.
TEST_F(StorageLayoutTest, MakeDirectoryTreeReportsWhetherTheFolderExists) {
    const QString base = Root("tree");
    QString path = base + "/";
    path += QString(255 - path.size(), 'a');
    EXPECT_TRUE(StorageLayout::MakeDirectoryTree(path, false));
    EXPECT_TRUE(isDir(path));
    EXPECT_TRUE(prompt.boxes.empty());

    // One more character, 256 in all, is refused before anything is made, with one Info box whose
    // text begins with the path.
    EXPECT_FALSE(StorageLayout::MakeDirectoryTree(path + "b", false));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].caption, "Info");
    EXPECT_TRUE(prompt.boxes[0].text.startsWith(path + "b"));
    EXPECT_FALSE(QFileInfo::exists(path + "b"));

    // A file where a folder should be: nothing can be made, and that is said.
    QFile blocker(Root("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Both a folder below the file and the file's own path fail, whatever the second argument.
    EXPECT_FALSE(StorageLayout::MakeDirectoryTree(Root("blocker/sub"), false));
    EXPECT_FALSE(StorageLayout::MakeDirectoryTree(Root("blocker"), true));
}

// An empty launch root falls back to the default root under the documents folder, and the new-mode
// settings file is picked.
TEST_F(StorageLayoutTest, FirstStartDerivesTheStoreFromTheLaunchAndSavesIt) {
    ASSERT_TRUE(layout.GenerateDftFolder("", "kim", ""));
    const QString rootPath = Documents() + "/Quenfold/XBrimvault";
    EXPECT_EQ(g_strIniPath, PlatformPaths::ConfigDir() + "/Brimvault_Client.ini");
    EXPECT_EQ(layout.RootPath(), rootPath + "/kim");
    EXPECT_EQ(layout.DefaultFolderPath(), rootPath + "/kim/Inbox");
    // On a first start the selected folder and the selected default folder are the default folder
    // itself.
    EXPECT_EQ(layout.SelectedDftFolderPath(), layout.DefaultFolderPath());
    EXPECT_EQ(layout.SelectedFolderPath(), layout.DefaultFolderPath());
    // The images folder is made in the new settings mode; OldModeKeepsItsFileAndReadsTheRegistry
    // checks that the old mode does not make it.
    for (const QString& folder : {layout.DefaultFolderPath(), rootPath + "/kim/Sent",
                                  rootPath + "/kim/Drafts", StorageLayout::ImagesFolder()})
        EXPECT_TRUE(isDir(folder)) << folder.toStdString();
    EXPECT_EQ(Saved(g_strIniPath, "RootPath"), rootPath);
    EXPECT_EQ(Saved(g_strIniPath, "FolderPath"), rootPath + "/kim/Inbox");
    EXPECT_TRUE(prompt.boxes.empty());

    // The next start reads what was saved and changes nothing.
    StorageLayout again;
    ASSERT_TRUE(again.GenerateDftFolder(LaunchForm(Root("elsewhere")), "kim", "Other"));
    EXPECT_EQ(again.DefaultFolderPath(), rootPath + "/kim/Inbox");
}

TEST_F(StorageLayoutTest, LaunchRootComesBackToSlashesAndMacrosExpand) {
    // The backslashes of the launch form are turned back into "/", and a non-ASCII folder name is
    // kept as it is.
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("store/mail")), "kim", "받은편지함"));
    EXPECT_EQ(layout.DefaultFolderPath(), Root("store/mail/kim/받은편지함"));
    EXPECT_TRUE(isDir(Root("store/mail/kim/받은편지함")));

    StorageLayout withMacro;
    withMacro.SetUseNewPath(false); // the old mode saves nowhere the first layout looks
    // The macro is expanded before the launch form is turned back, so "%mydocument%\\Mail" becomes
    // Mail below the documents folder.
    ASSERT_TRUE(withMacro.GenerateDftFolder("%mydocument%\\Mail", "lee", ""));
    EXPECT_EQ(withMacro.RootPath(), Documents() + "/Mail/lee");
}

TEST_F(StorageLayoutTest, DriveLetterRootFallsBackToTheDefaultRootWithALogLine) {
    // A drive-letter root cannot be used here, so the default root is taken and the refused root
    // is written to the log.
    ASSERT_TRUE(layout.GenerateDftFolder("C:\\Store", "kim", ""));
    EXPECT_EQ(layout.RootPath(), Documents() + "/Quenfold/XBrimvault/kim");
    EXPECT_NE(logText.str().find("C:\\Store"), std::string::npos) << logText.str();
    // Nothing named "C:" is made in the working folder either.
    EXPECT_FALSE(QFileInfo::exists("C:"));
}

TEST_F(StorageLayoutTest, RootThatIsNotAnAbsolutePathFallsBackToTheDefaultRoot) {
    // The work folder becomes current, so a relative root that got through would leave a trace in
    // it.
    const QString work = Root("work");
    ASSERT_TRUE(QDir().mkpath(work));
    const QString savedCurrent = QDir::currentPath();
    QDir::setCurrent(work);
    // The escape name includes the temporary folder's own name, so a folder left by any earlier
    // run cannot make the final checks pass or fail.
    const QString escape = "escaped-store-" + QFileInfo(tmp.path()).fileName();
    // The roots cover a bare relative name, ".." steps written with backslashes, ".." steps inside
    // an absolute path, ".." steps after a macro and a control character in the path.
    for (const QString& root : {QString("Mail"), "..\\..\\" + escape, LaunchForm(Root("a/../../" + escape)),
                                "%mydocument%\\..\\..\\" + escape, LaunchForm(Root("a\nb"))}) {
        // Each case starts with no saved settings; otherwise the default root saved by the
        // previous case would decide the result before the launch root is judged.
        QFile::remove(StorageLayout::NewModeIniPath());
        StorageLayout refused(&log);
        ASSERT_TRUE(refused.GenerateDftFolder(root, "kim", ""));
        EXPECT_EQ(refused.RootPath(), Documents() + "/Quenfold/XBrimvault/kim") << root.toStdString();
        // The settings file keeps the default root without the user folder; the user folder is
        // added again when it is read.
        EXPECT_EQ(Saved(g_strIniPath, "RootPath"), Documents() + "/Quenfold/XBrimvault");
        EXPECT_NE(logText.str().find(root.toStdString()), std::string::npos) << logText.str();
    }
    // The current folder is restored before the checks, since QDir(work) and later tests use paths
    // that must not depend on it.
    QDir::setCurrent(savedCurrent);
    EXPECT_TRUE(QDir(work).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Root(escape)));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/../" + escape));

    // ".." as part of a name is allowed; only whole ".." steps make a path unusable.
    EXPECT_TRUE(StoreRootRule::IsUsablePath("/home/kim/..mail/a..b"));
    // IsSameOrInside ignores doubled and trailing slashes and "." steps and compares whole
    // components, so "/m/kimx" is not inside "/m/kim", and a parent is not inside its child.
    EXPECT_TRUE(PlatformPaths::IsSameOrInside("/m/kim//Inbox/", "/m/kim"));
    EXPECT_TRUE(PlatformPaths::IsSameOrInside("/m/kim/./Inbox", "/m/"));
    EXPECT_TRUE(PlatformPaths::IsSameOrInside("/m/kim", "/"));
    EXPECT_FALSE(PlatformPaths::IsSameOrInside("/m/kimx/Inbox", "/m/kim"));
    EXPECT_FALSE(PlatformPaths::IsSameOrInside("/m", "/m/kim"));
}

// A launch root that cannot hold a store ("/", a folder of the system as written
// or behind a link, a file, or a path below a file) is named in one box with
// the reason, and the store goes to the default place; nothing is made there.
TEST_F(StorageLayoutTest, LaunchRootThatCannotHoldAStoreGivesTheDefaultStore) {
    // The same folder is planted as in the saved-root test, so the relative case through
    // /proc/self/cwd resolves into work.
    const QString work = Root("work");
    const QString savedCurrent = QDir::currentPath();
    PlantRootsThatCannotHoldAStore(work);
    // Names of this test's own, so that whatever a failing case makes is ours to remove.
    const QString user = "kim-" + QFileInfo(tmp.path()).fileName();
    const QString own = "mail-" + QFileInfo(tmp.path()).fileName();
    // The reason is matched both in the box and in the log, so each case checks that both say why
    // the root was refused.
    const struct {
        QString root;
        const char* reason;
        QString madeWhenTaken; // removed after the case
    } cases[] = {
        {"/", "it is the root of the file system", "/" + user},
        {"\\", "it is the root of the file system", "/" + user},
        {"\\proc\\self\\cwd\\store", "it lies in the system's folder /proc", work + "/store"},
        {"\\etc\\" + own, "it lies in the system's folder /etc", "/etc/" + own},
        {"\\usr", "it lies in the system's folder /usr", "/usr/" + user},
        {LaunchForm(Root("proc-link/mail")), "it lies in the system's folder /proc (/proc/mail)", {}},
        {LaunchForm(Root("notes.txt")), "it is not a folder", {}},
        {LaunchForm(Root("notes.txt/mail")), "it is not a folder", {}},
    };
    const QString defaultRoot = Documents() + "/Quenfold/XBrimvault";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        // The settings of the previous case are removed, so each case is a first start whose
        // launch root is judged.
        QFile::remove(StorageLayout::NewModeIniPath());
        // Boxes from the previous case are cleared, since each case must show exactly one.
        prompt.boxes.clear();
        StorageLayout refused(&log);
        const bool prepared = refused.GenerateDftFolder(c.root, user, "");
        // What a taken root would have made is removed before the assertion that may end the test,
        // so a failure leaves no folders in system places.
        if (!c.madeWhenTaken.isEmpty())
            QDir(c.madeWhenTaken).removeRecursively();
        ASSERT_TRUE(prepared);
        EXPECT_EQ(refused.RootPath(), defaultRoot + "/" + user);
        EXPECT_EQ(Saved(g_strIniPath, "RootPath"), defaultRoot);
        EXPECT_TRUE(isDir(defaultRoot + "/" + user + "/Inbox"));
        ASSERT_EQ(prompt.boxes.size(), 1u);
        // The reason must end with a full stop, which checks that the box sentence ends there.
        EXPECT_TRUE(prompt.boxes[0].text.contains(QString(c.reason) + "."))
            << prompt.boxes[0].text.toStdString();
        // The box ends with the default root on a line of its own, telling where the store went.
        EXPECT_TRUE(prompt.boxes[0].text.endsWith("\n" + defaultRoot)) << prompt.boxes[0].text.toStdString();
        EXPECT_NE(logText.str().find(c.reason), std::string::npos);
    }
    QDir::setCurrent(savedCurrent);
    // Empty work shows that the root reached through /proc/self/cwd made nothing.
    EXPECT_TRUE(QDir(work).isEmpty());
    // The refusal left the file as it was instead of replacing it with a folder.
    EXPECT_TRUE(QFileInfo(Root("notes.txt")).isFile());

    // A root below an ordinary folder, also through a link, is taken as it is.
    ASSERT_TRUE(QDir().mkpath(Root("real")));
    // The link points at an ordinary folder, so the root below it is accepted, unlike the /proc
    // link.
    ASSERT_TRUE(QFile::link(Root("real"), Root("real-link")));
    prompt.boxes.clear();
    QFile::remove(StorageLayout::NewModeIniPath());
    StorageLayout accepted(&log);
    ASSERT_TRUE(accepted.GenerateDftFolder(LaunchForm(Root("real-link/mail")), "kim", ""));
    // RootPath keeps the link form while the folders are made in the real folder behind it.
    EXPECT_EQ(accepted.RootPath(), Root("real-link/mail/kim"));
    EXPECT_TRUE(isDir(Root("real/mail/kim/Inbox")));
    EXPECT_TRUE(prompt.boxes.empty());
    // A path is refused only under a system folder as a whole component: "/usrx" is not "/usr".
    EXPECT_TRUE(StoreRootRule::PlaceRefusal("/tmp/mail").isEmpty());
    EXPECT_TRUE(StoreRootRule::PlaceRefusal("/usrx/mail").isEmpty());
    // A home folder below a folder of the system is the user's all the same.
    const QByteArray home = qgetenv("HOME");
    // A home folder below /usr exempts only paths inside that home; other paths under /usr/share
    // stay refused.
    qputenv("HOME", "/usr/share/kim-home");
    EXPECT_TRUE(StoreRootRule::PlaceRefusal("/usr/share/kim-home/Documents/Mail").isEmpty());
    EXPECT_FALSE(StoreRootRule::PlaceRefusal("/usr/share/mail").isEmpty());
    // A home of "/" would cover every path, yet /usr/share is still refused, so the root folder
    // grants no exemption.
    qputenv("HOME", "/");
    EXPECT_FALSE(StoreRootRule::PlaceRefusal("/usr/share/mail").isEmpty());
    // HOME is put back so later tests see the real value.
    qputenv("HOME", home);
}

// Any local program can save a root for the next start. A saved root that
// cannot hold a store (relative, "..", "/", a folder of the system as written
// or behind a link, a file) is judged as a launch root is: one box says why,
// the store and its default folder go to the default place, nothing is made
// at the saved place, and the settings then name the default store, so the
// next start shows no box. Both settings modes read it so.
TEST_F(StorageLayoutTest, SavedRootThatCannotHoldAStoreGivesTheDefaultStore) {
    const QString work = Root("work");
    const QString savedCurrent = QDir::currentPath();
    PlantRootsThatCannotHoldAStore(work);
    const QString user = "kim-" + QFileInfo(tmp.path()).fileName();
    const QString own = "mail-" + QFileInfo(tmp.path()).fileName();
    // One reason covers relative paths, ".." steps and control characters; the texts are matched
    // word for word.
    const char* const relative = "it is not an absolute path without \"..\" steps and control characters";
    // Unlike in the launch-root test, a folder at a case's madeWhenTaken place counts as a failure
    // here, because a saved root must never be made.
    const struct {
        QString root;
        const char* reason;
        QString madeWhenTaken; // removed after the case
    } cases[] = {
        {"/etc/" + own, "it lies in the system's folder /etc", "/etc/" + own},
        {"relchain", relative, work + "/relchain"},
        {"..", relative, {}},
        {"/home/../etc", relative, "/etc/" + user},
        {"/.", "it is the root of the file system", "/" + user},
        {"/", "it is the root of the file system", "/" + user},
        {"/usr", "it lies in the system's folder /usr", "/usr/" + user},
        {"/proc/self/cwd/store", "it lies in the system's folder /proc", work + "/store"},
        {Root("proc-link/mail"), "it lies in the system's folder /proc (/proc/mail)", {}},
        {Root("notes.txt"), "it is not a folder", {}},
    };
    const QString defaultRoot = Documents() + "/Quenfold/XBrimvault";
    // Every case runs once against the new-mode settings file and once against the old-mode file.
    for (const bool newMode : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.root.toStdString() + (newMode ? " (new mode)" : " (old mode)"));
            // Both files are removed first, so the settings of the other mode left by an earlier
            // case cannot decide this one.
            QFile::remove(StorageLayout::NewModeIniPath());
            QFile::remove(StorageLayout::OldModeIniPath());
            const QString ini = newMode ? StorageLayout::NewModeIniPath() : StorageLayout::OldModeIniPath();
            // The saved default folder lies below the saved root under this user, so the saved
            // pair fits the launch and only the root itself is at fault.
            WriteIni(ini, c.root, c.root + "/" + user + "/Inbox");
            prompt.boxes.clear();
            StorageLayout refused(&log);
            refused.SetUseNewPath(newMode);
            // The launch root is neither used nor made (checked at the end): a refused saved root
            // falls back to the default place, not to the launch root.
            EXPECT_TRUE(refused.GenerateDftFolder(LaunchForm(Root("launch")), user, ""));
            EXPECT_EQ(refused.RootPath(), defaultRoot + "/" + user);
            EXPECT_EQ(refused.DefaultFolderPath(), defaultRoot + "/" + user + "/Inbox");
            EXPECT_TRUE(isDir(defaultRoot + "/" + user + "/Inbox"));
            EXPECT_EQ(Saved(ini, "RootPath"), defaultRoot);
            EXPECT_EQ(Saved(ini, "FolderPath"), defaultRoot + "/" + user + "/Inbox");
            EXPECT_EQ(prompt.boxes.size(), 1u);
            const QString box = prompt.boxes.empty() ? QString() : prompt.boxes[0].text;
            // The box starts by naming the saved root on its own line, then gives the reason and
            // ends with the default root.
            EXPECT_TRUE(box.startsWith("The saved settings keep mail in\n" + c.root + "\n"))
                << box.toStdString();
            EXPECT_TRUE(box.contains(QString(c.reason) + ".")) << box.toStdString();
            EXPECT_TRUE(box.endsWith("\n" + defaultRoot)) << box.toStdString();
            EXPECT_NE(logText.str().find(c.reason), std::string::npos);

            prompt.boxes.clear();
            // A second start with the same launch reads the settings just rewritten, which now
            // name the default store, so no box is shown.
            StorageLayout again(&log);
            again.SetUseNewPath(newMode);
            EXPECT_TRUE(again.GenerateDftFolder(LaunchForm(Root("launch")), user, ""));
            EXPECT_EQ(again.RootPath(), defaultRoot + "/" + user);
            EXPECT_TRUE(prompt.boxes.empty());
            // Folders at the refused place are removed even here, so a failing case does not leave
            // them behind.
            if (!c.madeWhenTaken.isEmpty() && QFileInfo::exists(c.madeWhenTaken)) {
                QDir(c.madeWhenTaken).removeRecursively();
                ADD_FAILURE() << "made " << c.madeWhenTaken.toStdString();
            }
        }
    }
    QDir::setCurrent(savedCurrent);
    EXPECT_TRUE(QDir(work).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Root("launch")));
    EXPECT_TRUE(QFileInfo(Root("notes.txt")).isFile());
}

// A launch link from any web page, with another user and another root, does
// not move a store that holds messages; with the saved root it changes only
// the default folder, as before.
TEST_F(StorageLayoutTest, LaunchDoesNotMoveAStoreInUse) {
    // The first start saves "mail" as the root; the message file below makes the store one that
    // holds messages.
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("mail")), "kim", ""));
    QFile message(Root("mail/kim/Inbox/a.eml"));
    ASSERT_TRUE(message.open(QIODevice::WriteOnly));
    message.close();

    StorageLayout hostile(&log);
    // Another user and another root from a later launch: the saved root stays, only the user
    // folder changes to the new name below it, and the launch root is never made.
    ASSERT_TRUE(hostile.GenerateDftFolder(LaunchForm(Root("evil")), "eve", ""));
    EXPECT_EQ(hostile.RootPath(), Root("mail/eve"));
    EXPECT_EQ(hostile.DefaultFolderPath(), Root("mail/eve/Inbox"));
    EXPECT_EQ(Saved(g_strIniPath, "RootPath"), Root("mail"));
    // The saved default folder follows the new user while the saved root stays as it was.
    EXPECT_EQ(Saved(g_strIniPath, "FolderPath"), Root("mail/eve/Inbox"));
    EXPECT_FALSE(QFileInfo::exists(Root("evil")));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    // One Info box names both the kept root and the refused launch root.
    EXPECT_TRUE(prompt.boxes[0].text.contains(Root("mail")) && prompt.boxes[0].text.contains(Root("evil")));
    EXPECT_EQ(prompt.boxes[0].caption, "Info");

    // The owner's next start, with the saved root, is back in the own folder without a box.
    StorageLayout owner(&log);
    // Started with the saved root, the owner gets the own default folder back, and the box count
    // stays at one, so no new box is shown.
    ASSERT_TRUE(owner.GenerateDftFolder(LaunchForm(Root("mail")), "kim", ""));
    EXPECT_EQ(owner.DefaultFolderPath(), Root("mail/kim/Inbox"));
    EXPECT_EQ(Saved(g_strIniPath, "FolderPath"), Root("mail/kim/Inbox"));
    EXPECT_EQ(prompt.boxes.size(), 1u);

    // A store without messages follows the launch, as a first start does.
    ASSERT_TRUE(QFile::remove(Root("mail/kim/Inbox/a.eml")));
    StorageLayout empty(&log);
    ASSERT_TRUE(empty.GenerateDftFolder(LaunchForm(Root("other")), "lee", ""));
    EXPECT_EQ(empty.DefaultFolderPath(), Root("other/lee/Inbox"));
    EXPECT_EQ(Saved(g_strIniPath, "RootPath"), Root("other"));
    EXPECT_EQ(prompt.boxes.size(), 1u);
}

// A rename of the default folder's parent, cut off by a kill after the folder
// went over in its one rename and before the journal noted it, the index
// followed or the setting was saved: the start settles it before it makes any
// folder. The old default folder is not made again (empty), the index follows,
// and the saved default folder names the messages' new place.
TEST_F(StorageLayoutTest, StartSettlesACutOffRenameBeforeItMakesFolders) {
    const QString store = Root("mail/kim");
    // The saved default folder still names the old parent Mail, as the settings were never saved
    // after the rename.
    WriteIni(StorageLayout::NewModeIniPath(), Root("mail"), store + "/Mail/Inbox");
    const auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // The message already sits below Post, while the index keeps its old name: the folder went
    // over, but the index did not follow.
    writeFile(store + "/Post/Inbox/i.eml", "inbox message");
    writeFile(store + "/Mail.idx", "mail index");
    // The journal records a move from Mail to Post that got as far as the folder step, which is
    // the state the start must settle.
    const std::string journal =
        StoreJournal::Format({StoreJournal::What::Move, PlatformPaths::ToFs(store + "/Mail"),
                              PlatformPaths::ToFs(store + "/Post"), StoreJournal::Step::Folder});
    writeFile(store + "/" + StoreJournal::kFileName, QByteArray::fromStdString(journal));

    // Recovery runs before any folder is made, so Mail/Inbox from the saved settings is not made
    // again.
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("mail")), "kim", ""));
    EXPECT_TRUE(layout.Recovery().finished);
    EXPECT_EQ(layout.DefaultFolderPath(), store + "/Post/Inbox");
    EXPECT_EQ(Saved(g_strIniPath, "FolderPath"), store + "/Post/Inbox");
    EXPECT_FALSE(QFileInfo::exists(store + "/Mail"));
    EXPECT_TRUE(QFileInfo::exists(store + "/Post/Inbox/i.eml"));
    // The index follows the rename with its contents unchanged, and the journal is removed once
    // the move is finished.
    QFile index(store + "/Post.idx");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(index.readAll(), "mail index");
    EXPECT_FALSE(QFileInfo::exists(store + "/" + StoreJournal::kFileName));
}

// A link that asks for the other settings mode, whose own settings name no
// store yet, does not move the store in use either.
TEST_F(StorageLayoutTest, LaunchInTheOldSettingsModeDoesNotMoveAStoreInUse) {
    // The new-mode start saves "mail" as the root, and the message makes the store one in use.
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("mail")), "kim", ""));
    QFile message(Root("mail/kim/Inbox/a.eml"));
    ASSERT_TRUE(message.open(QIODevice::WriteOnly));
    message.close();

    StorageLayout hostile(&log);
    hostile.SetUseNewPath(false);
    ASSERT_TRUE(hostile.GenerateDftFolder(LaunchForm(Root("evil")), "eve", ""));
    // The old mode picks its own settings file, which had no root; the root of the store in use is
    // written there and the new-mode file keeps it too.
    EXPECT_EQ(g_strIniPath, StorageLayout::OldModeIniPath());
    EXPECT_EQ(hostile.RootPath(), Root("mail/eve"));
    EXPECT_EQ(hostile.DefaultFolderPath(), Root("mail/eve/Inbox"));
    EXPECT_EQ(Saved(g_strIniPath, "RootPath"), Root("mail"));
    EXPECT_EQ(Saved(StorageLayout::NewModeIniPath(), "RootPath"), Root("mail"));
    EXPECT_FALSE(QFileInfo::exists(Root("evil")));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.contains(Root("mail")) && prompt.boxes[0].text.contains(Root("evil")));

    // A store without messages follows the launch, as a first start does.
    ASSERT_TRUE(QFile::remove(Root("mail/kim/Inbox/a.eml")));
    // The old-mode file is removed as well, so with no messages left and no saved root the old
    // mode follows the launch as on a first start.
    ASSERT_TRUE(QFile::remove(StorageLayout::OldModeIniPath()));
    StorageLayout empty(&log);
    empty.SetUseNewPath(false);
    ASSERT_TRUE(empty.GenerateDftFolder(LaunchForm(Root("other")), "lee", ""));
    EXPECT_EQ(empty.DefaultFolderPath(), Root("other/lee/Inbox"));
    EXPECT_EQ(prompt.boxes.size(), 1u);
}

TEST_F(StorageLayoutTest, StoredDotsAndEmptyUserName) {
    // "." for both keys is not taken as a saved place, so the launch root decides.
    WriteIni(StorageLayout::NewModeIniPath(), ".", ".");
    // Only the empty subfolder entry is set, so no Sent or Drafts folders are made.
    layout.SetSubFolders({""});
    // With an empty user name the storage root is the root path itself, kept with a trailing "/",
    // while the saved RootPath has none.
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("r")), "", ""));
    // An empty user folder name makes the root path the storage root.
    EXPECT_EQ(layout.RootPath(), Root("r") + "/");
    EXPECT_EQ(layout.DefaultFolderPath(), Root("r") + "/Inbox");
    EXPECT_EQ(Saved(g_strIniPath, "RootPath"), Root("r"));
}

TEST_F(StorageLayoutTest, CancelledSettingEndsThePreparationAndMakesNothing) {
    // Either key holding "UAC_CANCEL" ends the preparation with false, makes no folder and shows
    // no box.
    for (const char* key : {"RootPath", "FolderPath"}) {
        // The file is written again in each pass, because the previous pass left "UAC_CANCEL" in
        // one key.
        WriteIni(StorageLayout::NewModeIniPath(), Root("r"), Root("r/kim/Inbox"));
        ASSERT_TRUE(ProfileIni(StorageLayout::NewModeIniPath()).Write("PATH", key, "UAC_CANCEL"));
        StorageLayout cancelled;
        EXPECT_FALSE(cancelled.GenerateDftFolder(LaunchForm(Root("r")), "kim", "")) << key;
        EXPECT_FALSE(QFileInfo::exists(Root("r/kim/Inbox")));
    }
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(StorageLayoutTest, SavedFolderThatDoesNotFitTheLaunchIsDerivedAgain) {
    // Each saved default folder fails to fit the saved root and this user, by whole path
    // components, so the launch values are derived and saved again.
    const struct {
        QString root, folder;
    } cases[] = {
        {Root("store"), Root("other/Inbox")},      // outside the root
        {Root("store"), Root("store/lee/Inbox")},  // another user's folder
        {Root("store"), Root("store/kimx/Inbox")}, // a name that only begins like the user's
        {Root("st"), Root("store/kim/Inbox")},     // a root that only begins like the folder's
    };
    for (const auto& c : cases) {
        WriteIni(StorageLayout::NewModeIniPath(), c.root, c.folder);
        StorageLayout again;
        // Debug mode is on, and with it a box beginning "Find MissMatch" is expected in every
        // case.
        again.SetDebug(true);
        prompt.boxes.clear();
        ASSERT_TRUE(again.GenerateDftFolder(LaunchForm(Root("launch")), "kim", ""));
        EXPECT_EQ(again.DefaultFolderPath(), Root("launch/kim/Inbox")) << c.folder.toStdString();
        EXPECT_EQ(Saved(g_strIniPath, "RootPath"), Root("launch"));
        EXPECT_EQ(Saved(g_strIniPath, "FolderPath"), Root("launch/kim/Inbox"));
        const auto texts = BoxTexts();
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                [](const QString& t) { return t.startsWith("Find MissMatch"); }));
    }
}

// Files of the process cannot grow beyond a few bytes for the lifetime of a scope.
class ScopedTinyFiles {
public:
    // The current limit is saved so the destructor can restore it. SIGXFSZ is ignored so that a
    // write beyond the limit fails with an error instead of ending the test process.
    ScopedTinyFiles() {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = m_saved;
        // Only the soft limit is lowered, to 8 bytes, so the hard limit stays and the saved soft
        // limit can be set again.
        tiny.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &tiny);
    }
    // The limit is restored before the signal handler, so no write past the small limit can happen
    // once SIGXFSZ is handled again.
    ~ScopedTinyFiles() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

TEST_F(StorageLayoutTest, SavedMismatchThatCannotBeClearedEndsInTheLaunchValues) {
    // The saved default folder does not fit the saved root, so the run tries to clear the mismatch
    // in the settings file.
    WriteIni(StorageLayout::NewModeIniPath(), Root("store"), Root("other/Inbox"));
    bool prepared = false;
    {
        ScopedTinyFiles noWrites;
        prepared = layout.GenerateDftFolder(LaunchForm(Root("launch")), "kim", "");
    }
    ASSERT_TRUE(prepared);
    // Folders can still be made under the limit, so the run succeeds with the launch values
    // although the settings could not be rewritten.
    EXPECT_EQ(layout.DefaultFolderPath(), Root("launch/kim/Inbox"));
    EXPECT_TRUE(isDir(Root("launch/kim/Inbox")));
    EXPECT_EQ(Saved(g_strIniPath, "FolderPath"), Root("other/Inbox")); // the file stayed as it was
    // The two log lines say that the mismatch could not be cleared and that the new values could
    // not be saved in the file g_strIniPath names.
    EXPECT_NE(logText.str().find("could not be cleared"), std::string::npos);
    EXPECT_NE(logText.str().find("could not be saved in " + g_strIniPath.toStdString()), std::string::npos);
}

TEST_F(StorageLayoutTest, OlderSettingsAreCarriedOverBeforeThisRunDerives) {
    // The second older candidate is used here; the first holds the old default place in the next
    // test.
    const QString older = StorageLayout::OlderIniCandidates().at(1);
    WriteIni(older, Root("old"), Root("old/kim/Saved"));
    // The older settings are copied into the new-mode file before this run derives anything, so
    // this run already uses the carried-over folder instead of the launch.
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("launch")), "kim", ""));
    // This run already stores into the carried-over folder, and the own file keeps it.
    EXPECT_EQ(g_strIniPath, StorageLayout::NewModeIniPath());
    EXPECT_EQ(layout.DefaultFolderPath(), Root("old/kim/Saved"));
    EXPECT_EQ(Saved(g_strIniPath, "FolderPath"), Root("old/kim/Saved"));
    EXPECT_EQ(Saved(g_strIniPath, "RootPath"), Root("old"));
    EXPECT_TRUE(isDir(Root("old/kim/Saved")));

    // Once carried over, the own file wins over the older one.
    WriteIni(older, Root("older"), Root("older/kim/Inbox"));
    StorageLayout later;
    ASSERT_TRUE(later.GenerateDftFolder(LaunchForm(Root("launch")), "kim", ""));
    EXPECT_EQ(later.DefaultFolderPath(), Root("old/kim/Saved"));
}

TEST_F(StorageLayoutTest, OlderSettingsAtTheOldDefaultPlaceAreNotCarriedOver) {
    const QString oldDefault = StorageLayout::OldDefaultRoot();
    // The root is written in upper case, so the old default place is still recognised when its
    // case differs.
    WriteIni(StorageLayout::OlderIniCandidates().at(0), oldDefault.toUpper(), oldDefault + "/kim/Inbox");
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("launch")), "kim", ""));
    EXPECT_EQ(layout.DefaultFolderPath(), Root("launch/kim/Inbox"));
    EXPECT_EQ(Saved(g_strIniPath, "FolderPath"), Root("launch/kim/Inbox"));
    // This box is shown without debug mode; it names the old root and ends with the newly derived
    // default folder.
    ASSERT_EQ(prompt.boxes.size(), 1u); // shown also without debug mode
    EXPECT_TRUE(prompt.boxes[0].text.contains(oldDefault.toUpper()));
    EXPECT_TRUE(prompt.boxes[0].text.endsWith(Root("launch/kim/Inbox")));
}

TEST_F(StorageLayoutTest, RegistrySettingsAreCarriedOverIntoTheSettingsFile) {
    // Registry values for the settings key are carried over when no settings file holds a store.
    RegistryHive user(RegistryHive::CurrentUser);
    ASSERT_TRUE(user.WriteString(CRegUtil::kSettingsKey, "RootPath", Root("reg")));
    ASSERT_TRUE(user.WriteString(CRegUtil::kSettingsKey, "FolderPath", Root("reg/kim/Box")));
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("launch")), "kim", ""));
    EXPECT_EQ(layout.DefaultFolderPath(), Root("reg/kim/Box"));
    // The values from the registry are saved in the new-mode settings file, so later starts read
    // the file.
    EXPECT_EQ(Saved(StorageLayout::NewModeIniPath(), "RootPath"), Root("reg"));
}

TEST_F(StorageLayoutTest, CandidateChecksAndDebugSwitch) {
    const QString ini = Root("check.ini");
    // A missing file fails the check.
    EXPECT_FALSE(layout.CheckIniPaths(ini, true));
    // A drive-letter folder or one with a reserved character fails the check; the saved root is
    // not judged, as the next case shows.
    for (const char* folder : {"C:", "/a?b", "/a*b", "/a|b"}) {
        WriteIni(ini, "/r", folder);
        EXPECT_FALSE(layout.CheckIniPaths(ini, false)) << folder;
    }
    WriteIni(ini, "x", "/r/kim/Inbox"); // RootPath does not decide
    EXPECT_TRUE(layout.CheckIniPaths(ini, true));
    EXPECT_TRUE(prompt.boxes.empty());

    WriteIni(StorageLayout::NewModeIniPath(), Root("r"), Root("r/kim/Inbox"));
    // DEBUGMODE=1 in the SETTING section turns on debug mode for this run, which then shows a box
    // naming the settings file it read.
    ASSERT_TRUE(ProfileIni(StorageLayout::NewModeIniPath()).Write("SETTING", "DEBUGMODE", "1"));
    ASSERT_TRUE(layout.GenerateDftFolder("", "kim", ""));
    EXPECT_TRUE(layout.Debug());
    const auto texts = BoxTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "INI Path: " + StorageLayout::NewModeIniPath()),
              texts.end());
}

TEST_F(StorageLayoutTest, FolderThatCannotBeMadeFailsWithAWarning) {
    // A file named like the user folder blocks every folder below it.
    QDir().mkpath(Root("launch"));
    QFile blocker(Root("launch/kim"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The preparation fails, and its last box is a Warning naming the folder followed by the
    // system's reason, "Not a directory".
    EXPECT_FALSE(layout.GenerateDftFolder(LaunchForm(Root("launch")), "kim", ""));
    ASSERT_FALSE(prompt.boxes.empty());
    // The system's reason follows the path.
    EXPECT_EQ(prompt.boxes.back().text,
              "MakeFolder Failed: " + Root("launch/kim/Inbox") + "\nNot a directory");
    EXPECT_EQ(prompt.boxes.back().caption, "Warning");
    EXPECT_NE(logText.str().find("Not a directory"), std::string::npos);

    // The old mode fails on the same path, and its box starts with its own wording followed by the
    // same path.
    StorageLayout old;
    old.SetUseNewPath(false);
    EXPECT_FALSE(old.GenerateDftFolder(LaunchForm(Root("launch")), "kim", ""));
    EXPECT_TRUE(prompt.boxes.back().text.startsWith("MakeFoler Failed: " + Root("launch/kim/Inbox") + "\n"));
}

TEST_F(StorageLayoutTest, OldModeKeepsItsFileAndReadsTheRegistry) {
    // The old mode uses its own settings file and reads the root from the registry, where nothing
    // else is saved.
    layout.SetUseNewPath(false);
    RegistryHive user(RegistryHive::CurrentUser);
    ASSERT_TRUE(user.WriteString(CRegUtil::kSettingsKey, "RootPath", Root("reg")));
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("launch")), "kim", ""));
    EXPECT_EQ(g_strIniPath, PlatformPaths::ConfigDir() + "/Brimvault.ini");
    EXPECT_EQ(layout.RootPath(), Root("reg/kim"));
    EXPECT_EQ(layout.DefaultFolderPath(), Root("reg/kim/Inbox"));
    EXPECT_TRUE(isDir(Root("reg/kim/Sent")));
    EXPECT_EQ(Saved(g_strIniPath, "FolderPath"), Root("reg/kim/Inbox"));
    // The images folder is made only in the new mode.
    EXPECT_FALSE(QFileInfo::exists(StorageLayout::ImagesFolder()));
}

TEST_F(StorageLayoutTest, ApplyRootPathForgetsTheSavedPlace) {
    // The launch values are set before the saved settings, so ApplyRootPath can go back to them
    // after the saved place has won.
    layout.SetLaunchValues(LaunchForm(Root("launch")), "kim", "Box");
    WriteIni(StorageLayout::NewModeIniPath(), Root("moved"), Root("moved/kim/Inbox"));
    ASSERT_TRUE(layout.GenerateDftFolder(LaunchForm(Root("launch")), "kim", "Box"));
    EXPECT_EQ(layout.DefaultFolderPath(), Root("moved/kim/Inbox"));
    // ApplyRootPath drops the saved place and uses the launch root, user and folder name, saving
    // the launch root as the new RootPath.
    ASSERT_TRUE(layout.ApplyRootPath());
    EXPECT_EQ(layout.DefaultFolderPath(), Root("launch/kim/Box"));
    EXPECT_EQ(Saved(g_strIniPath, "RootPath"), Root("launch"));
}

TEST_F(StorageLayoutTest, FailureDuringThePreparationIsAFailure) {
    // The throwing prompt replaces the recording one for this test only; the fixture's scope is
    // restored when this one ends.
    ThrowingUiPrompt throwing;
    ScopedUiPrompt scoped{throwing};
    // Debug mode makes the run show boxes, and the first of them throws.
    layout.SetDebug(true);
    EXPECT_FALSE(layout.GenerateDftFolder(LaunchForm(Root("launch")), "kim", ""));
    EXPECT_NE(logText.str().find("no box"), std::string::npos);
}

TEST_F(StorageLayoutTest, LogFileOfAnEarlierRunIsDeleted) {
    // A log file from an earlier run is planted in the settings folder.
    QDir().mkpath(StorageLayout::SettingsFolder());
    QFile old(StorageLayout::SettingsFolder() + "/Brimvault_Log.txt");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    // InitLogFilePath sets g_strLogPath to that file and deletes an existing one, so each run
    // starts a fresh log.
    layout.InitLogFilePath();
    EXPECT_EQ(g_strLogPath, StorageLayout::SettingsFolder() + "/Brimvault_Log.txt");
    EXPECT_FALSE(QFileInfo::exists(g_strLogPath));
}

} // namespace
