/*
 * Tests PlatformPaths, which joins paths and single name components, converts between QString and
 * std::filesystem paths, finds the config, state, cache, temp and program folders from XDG
 * variables or a ScopedPlatformRoot override, and creates private folders. Tests that change an
 * environment variable put the earlier value back before returning, so later tests see the
 * environment unchanged.
 */
#include "PlatformPaths.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Join trims separators on both sides of the seam and puts one '/' between the parts, so "/a//"
// and "/b/c" give "/a/b/c". An empty side returns the other part unchanged, a trailing slash on
// the piece stays, and ".." is not resolved. The QString and string_view overloads must give the
// same result.
TEST(PlatformPathsTest, JoinPutsExactlyOneSeparator) {
    struct Case {
        const char* base;
        const char* piece;
        const char* joined;
    };
    // The last two: a name may start with U+FEFF or U+FFFE, which is kept as it is.
    const Case cases[] = {
        {"/a", "b", "/a/b"},        {"/a/", "b", "/a/b"},  {"/a//", "/b/c", "/a/b/c"},
        {"/", "b", "/b"},           {"", "b", "b"},        {"/a", "", "/a"},
        {"a", "b/", "a/b/"},        {"/a", "..", "/a/.."}, {"\uFEFFa", "b", "\uFEFFa/b"},
        {"", "\uFFFEb", "\uFFFEb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlatformPaths::Join(QString(c.base), QString(c.piece)), QString(c.joined))
            << c.base << " " << c.piece;
        EXPECT_EQ(PlatformPaths::Join(std::string_view(c.base), std::string_view(c.piece)), c.joined);
    }
}

// A safe component is a single non-empty name: "." and "..", any '/' or '\\', and an embedded NUL
// are refused, while names that only contain or start with dots pass. JoinComponent returns an
// empty string when its component is unsafe.
TEST(PlatformPathsTest, SafeComponentRefusesSeparatorsDotsAndNul) {
    for (const char* good : {"Inbox", "a..b", "...", ".hidden", "회의록", "name with blanks"}) {
        EXPECT_TRUE(PlatformPaths::IsSafeComponent(QString::fromUtf8(good))) << good;
        EXPECT_TRUE(PlatformPaths::IsSafeComponent(std::string_view(good))) << good;
    }
    for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                            std::string("a\\b"), std::string("/"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(PlatformPaths::IsSafeComponent(std::string_view(bad))) << bad;
        EXPECT_FALSE(PlatformPaths::IsSafeComponent(QString::fromUtf8(bad.data(), qsizetype(bad.size()))))
            << bad;
    }
    EXPECT_EQ(PlatformPaths::JoinComponent("/r", "x"), "/r/x");
    EXPECT_TRUE(PlatformPaths::JoinComponent("/r", "../x").isEmpty());
}

// A name outside ASCII reaches the file system as UTF-8 bytes and comes back unchanged.
TEST(PlatformPathsTest, FileSystemPathsKeepNonAsciiNames) {
    const QString name = QStringLiteral("/tmp/Bericht \u00fcber \u6587\u4ef6 \U0001F4C1.eml");
    const std::filesystem::path path = PlatformPaths::ToFs(name);
    EXPECT_EQ(path.native(), name.toUtf8().toStdString());
    // FromFs reverses ToFs both for the full path and for its bare file name.
    EXPECT_EQ(PlatformPaths::FromFs(path), name);
    EXPECT_EQ(PlatformPaths::FromFs(path.filename()), name.mid(name.lastIndexOf('/') + 1));
}

// While a ScopedPlatformRoot lives, each location moves to its own fixed sub-folder of the root;
// when it is destroyed, the earlier value returns.
TEST(PlatformPathsTest, OverrideReplacesEveryLocationUntilTheScopeEnds) {
    const QString before = PlatformPaths::ConfigDir();
    EXPECT_TRUE(before.endsWith("/Quenfold/X-Brimvault"));
    EXPECT_TRUE(PlatformPaths::MachineConfigDir().endsWith("/Quenfold/X-Brimvault"));
    {
        ScopedPlatformRoot root("/tmp/r");
        EXPECT_EQ(PlatformPaths::ConfigDir(), "/tmp/r/config");
        EXPECT_EQ(PlatformPaths::MachineConfigDir(), "/tmp/r/machine");
        EXPECT_EQ(PlatformPaths::StateDir(), "/tmp/r/state");
        EXPECT_EQ(PlatformPaths::CacheDir(), "/tmp/r/cache");
        EXPECT_EQ(PlatformPaths::TempDir(), "/tmp/r/tmp");
        EXPECT_EQ(PlatformPaths::ProgramDir(), "/tmp/r/program");
    }
    EXPECT_EQ(PlatformPaths::ConfigDir(), before);
}

TEST(PlatformPathsTest, XdgVariablesAreHonouredOnlyWhenAbsolute) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(PlatformPaths::StateDir(), "/srv/state/Quenfold/X-Brimvault");
    // A relative XDG_STATE_HOME is ignored, and the default under the home folder's .local/state
    // is used.
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(PlatformPaths::StateDir(), QDir::homePath() + "/.local/state/Quenfold/X-Brimvault");
    if (saved.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", saved);
}

// ProgramDir must be the folder of the running test binary, which is checked by finding that
// binary there by name.
TEST(PlatformPathsTest, ProgramDirIsTheFolderOfThisExecutable) {
    const QString dir = PlatformPaths::ProgramDir();
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_TRUE(QFileInfo(dir + "/platform_platformpaths_test").isExecutable()) << dir.toStdString();
}

// MakePath creates every missing level with mode 0700 and succeeds again when the folder already
// exists. It fails when part of the path is a regular file, or when the path is empty.
TEST(PlatformPathsTest, MakePathCreatesPrivateFolders) {
    QTemporaryDir tmp;
    const QString deep = tmp.path() + "/a/b/c";
    ASSERT_TRUE(PlatformPaths::MakePath(deep));
    EXPECT_TRUE(PlatformPaths::MakePath(deep)); // already there
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(deep).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QFile file(tmp.path() + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(PlatformPaths::MakePath(tmp.path() + "/file/sub"));
    EXPECT_FALSE(PlatformPaths::MakePath(QString()));
}

} // namespace

// Only the first entry of the colon-separated XDG_CONFIG_DIRS counts. A relative value, or no
// variable at all, falls back to /etc/xdg.
TEST(PlatformPathsTest, MachineSettingsFollowTheFirstSystemConfigFolder) {
    const QByteArray saved = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_DIRS", "/opt/site/xdg:/etc/xdg");
    EXPECT_EQ(PlatformPaths::MachineConfigDir(), "/opt/site/xdg/Quenfold/X-Brimvault");
    qputenv("XDG_CONFIG_DIRS", "relative/xdg");
    EXPECT_EQ(PlatformPaths::MachineConfigDir(), "/etc/xdg/Quenfold/X-Brimvault");
    qunsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(PlatformPaths::MachineConfigDir(), "/etc/xdg/Quenfold/X-Brimvault");
    if (!saved.isNull())
        qputenv("XDG_CONFIG_DIRS", saved);
}
