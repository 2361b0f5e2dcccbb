/*
 * Tests CRegUtil's path settings, stored either in an emulated registry of user and machine hives
 * or in an INI file, chosen by the mode passed last. In registry mode a machine-hive value is
 * handed out once, then reads fall through to the user hive or the default; saves reach only the
 * user hive or the INI file. The fixture points the platform root into a temporary folder, so both
 * hives and the INI file live there. CRegistryKey and the static query and INI helpers are checked
 * against the same hives.
 */
#include "PlatformPaths.h"
#include "RegUtil.h"
#include "RegistryKey.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Mode values given to the Load and Save calls: kRegistry uses the hives, kIni the INI file at
// iniPath.
constexpr int kRegistry = 0;
constexpr int kIni = 1;

class RegUtilTest : public ::testing::Test {
protected:
    // The read-only flag is static and shared, so it is cleared here to keep one test's setting
    // out of the next.
    ~RegUtilTest() override { RegistryHive::SetMachineReadOnly(false); }

    QTemporaryDir tmp;
    // Declared after tmp and before the hives and reg, so the platform root already points into
    // tmp when they are built.
    ScopedPlatformRoot root{tmp.path()};
    QString iniPath = tmp.path() + "/Brimvault_Client.ini";
    RegistryHive user{RegistryHive::CurrentUser};
    RegistryHive machine{RegistryHive::LocalMachine};
    CRegUtil reg;
};

TEST_F(RegUtilTest, MachineValueIsHandedOutOnceThenTheUserValue) {
    ASSERT_TRUE(user.WriteString(CRegUtil::kSettingsKey, "FolderPath", "/home/me/Mail/Inbox"));
    ASSERT_TRUE(machine.WriteString(CRegUtil::kSettingsKey, "FolderPath", "/srv/mail/Inbox"));
    EXPECT_EQ(reg.LoadFolderPath("dft", iniPath, kRegistry), "/srv/mail/Inbox");
    // After the hand-out the machine value is left present but empty, not deleted.
    EXPECT_EQ(machine.ReadString(CRegUtil::kSettingsKey, "FolderPath"), std::optional<QString>(""));
    EXPECT_EQ(reg.LoadFolderPath("dft", iniPath, kRegistry), "/home/me/Mail/Inbox");
}

TEST_F(RegUtilTest, ReadOnceRuleHoldsWhenTheMachineHiveIsReadOnly) {
    ASSERT_TRUE(machine.WriteString(CRegUtil::kSettingsKey, "RootPath", "/srv/mail"));
    RegistryHive::SetMachineReadOnly(true);
    EXPECT_EQ(reg.LoadRootPath(iniPath, kRegistry), "/srv/mail");
    // With the machine hive read-only the value cannot be emptied, yet the second read still skips
    // it, giving "" since no user value exists.
    EXPECT_EQ(reg.LoadRootPath(iniPath, kRegistry), "");
    EXPECT_EQ(machine.ReadString(CRegUtil::kSettingsKey, "RootPath"), std::optional<QString>("/srv/mail"));
    ASSERT_TRUE(reg.SaveRootPath("/home/me/Mail", iniPath, kRegistry));
    EXPECT_EQ(reg.LoadRootPath(iniPath, kRegistry), "/home/me/Mail");

    // A new machine value (a new installation) is handed out once again.
    RegistryHive::SetMachineReadOnly(false);
    // A changed machine value counts as new and is handed out once more, then the saved user value
    // returns.
    ASSERT_TRUE(machine.WriteString(CRegUtil::kSettingsKey, "RootPath", "/srv/mail2"));
    RegistryHive::SetMachineReadOnly(true);
    EXPECT_EQ(reg.LoadRootPath(iniPath, kRegistry), "/srv/mail2");
    EXPECT_EQ(reg.LoadRootPath(iniPath, kRegistry), "/home/me/Mail");
}

TEST_F(RegUtilTest, MachineKeyWithoutTheValueFallsThroughToTheUserHive) {
    ASSERT_TRUE(machine.WriteString(CRegUtil::kSettingsKey, "RootPath", "/other"));
    ASSERT_TRUE(user.WriteString(CRegUtil::kSettingsKey, "FolderPath", "/home/me/Inbox"));
    EXPECT_EQ(reg.LoadFolderPath("dft", iniPath, kRegistry), "/home/me/Inbox");
    ASSERT_TRUE(user.DeleteValue(CRegUtil::kSettingsKey, "FolderPath"));
    // With neither hive holding FolderPath the caller's default comes back; RootPath is still read
    // from the machine key.
    EXPECT_EQ(reg.LoadFolderPath("dft", iniPath, kRegistry), "dft");
    EXPECT_EQ(reg.LoadRootPath(iniPath, kRegistry), "/other");
}

TEST_F(RegUtilTest, SavesReachTheUserHiveOrTheIniFileOnly) {
    const QString longPath = "/data/" + QString(3000, QChar('d'));
    ASSERT_TRUE(reg.SaveFolderPath(longPath, iniPath, kRegistry));
    EXPECT_EQ(reg.LoadFolderPath("", iniPath, kRegistry), longPath);
    // nullopt means the machine hive never received the value at all.
    EXPECT_EQ(machine.ReadString(CRegUtil::kSettingsKey, "FolderPath"), std::nullopt);

    ASSERT_TRUE(reg.SaveRootPath(longPath, iniPath, kIni));
    EXPECT_EQ(reg.LoadRootPath(iniPath, kIni), longPath);
    EXPECT_EQ(CRegUtil::ReadIniString(iniPath, "path", "rootpath", "x"), longPath);
    // INI mode: a missing key is empty whatever the default.
    EXPECT_EQ(reg.LoadFolderPath("dft", iniPath, kIni), "");
}

TEST_F(RegUtilTest, FailedSavesReportFalse) {
    const QString unwritable = tmp.path() + "/no-such-folder/Brimvault_Client.ini";
    EXPECT_FALSE(reg.SaveRootPath("/x", unwritable, kIni));
    // A value containing a line break and a key containing "=" are refused instead of written.
    EXPECT_FALSE(reg.SaveFolderPath("bad\nline", iniPath, kIni));
    EXPECT_FALSE(CRegUtil::WriteIniString(iniPath, "SETTING", "a=b", "1"));

    PlatformPaths::Locations blocked = PlatformPaths::UnderRoot(tmp.path());
    blocked.config = iniPath + "/config"; // below a file: the hive cannot be made
    // Writes the INI file first so that it exists as a file; the config location below it then
    // cannot become a folder.
    ASSERT_TRUE(CRegUtil::WriteIniString(iniPath, "SETTING", "DEBUGMODE", "1"));
    PlatformPaths::Override(blocked);
    EXPECT_FALSE(reg.SaveFolderPath("/x", iniPath, kRegistry));
}

TEST_F(RegUtilTest, IniReadsGiveTheDefaultForMissingOrEmptyKeys) {
    ASSERT_TRUE(CRegUtil::WriteIniString(iniPath, "SETTING", "DEBUGMODE", ""));
    // An empty stored value reads as missing and gets the default, as does a file that does not
    // exist.
    EXPECT_EQ(CRegUtil::ReadIniString(iniPath, "SETTING", "DEBUGMODE", "0"), "0");
    EXPECT_EQ(CRegUtil::ReadIniString(iniPath, "SETTING", "OTHER", "0"), "0");
    EXPECT_EQ(CRegUtil::ReadIniString(tmp.path() + "/none.ini", "SETTING", "DEBUGMODE", "0"), "0");
}

TEST_F(RegUtilTest, QueryStringValueFillsTheDefaultOnFailure) {
    QString value = "untouched";
    // With an empty default a failed read leaves value as it was; with "d" the default is written
    // into value.
    EXPECT_FALSE(
        CRegUtil::QueryStringValue(RegistryHive::CurrentUser, CRegUtil::kSettingsKey, "X", QString(), value));
    EXPECT_EQ(value, "untouched");
    EXPECT_FALSE(
        CRegUtil::QueryStringValue(RegistryHive::CurrentUser, CRegUtil::kSettingsKey, "X", "d", value));
    EXPECT_EQ(value, "d");
    ASSERT_TRUE(CRegUtil::StoreStringValue(RegistryHive::CurrentUser, CRegUtil::kSettingsKey, "X", "v"));
    EXPECT_TRUE(
        CRegUtil::QueryStringValue(RegistryHive::CurrentUser, CRegUtil::kSettingsKey, "X", "d", value));
    EXPECT_EQ(value, "v");
    // The key is made when missing, as a read opens it for creation; a key that
    // cannot be made leaves the value untouched, also with a default.
    EXPECT_FALSE(CRegUtil::QueryStringValue(RegistryHive::CurrentUser, "Software\\New", "X", "d", value));
    EXPECT_EQ(value, "d");
    EXPECT_TRUE(user.KeyExists("Software\\New"));
    RegistryHive::SetMachineReadOnly(true);
    value = "u";
    // Here the key cannot be made, so even the default "d" is not written and value keeps "u".
    EXPECT_FALSE(CRegUtil::QueryStringValue(RegistryHive::LocalMachine, "Software\\New", "X", "d", value));
    EXPECT_EQ(value, "u");
    EXPECT_FALSE(machine.KeyExists("Software\\New"));
}

TEST(RegUtilPathTest, IsInDriveRootMeansDirectlyBelowTheRoot) {
    EXPECT_TRUE(CRegUtil::IsInDriveRoot("/Mail"));
    // True only for one name directly below "/": the root itself, relative paths, deeper paths and
    // a trailing slash all fail.
    for (const char* path : {"", "/", "Mail", "/home/Mail", "/home/"})
        EXPECT_FALSE(CRegUtil::IsInDriveRoot(path)) << path;
}

TEST_F(RegUtilTest, RegistryKeyReadsStringsOfTheCurrentKey) {
    CRegistryKey key;
    // An unknown root is refused and the key stays on CurrentUser.
    EXPECT_FALSE(key.SetRootKey(static_cast<RegistryHive::Root>(42)));
    EXPECT_EQ(key.Root(), RegistryHive::CurrentUser);
    EXPECT_FALSE(key.SetKey("Software\\Missing", false));
    EXPECT_EQ(key.LastError(), CRegistryKey::NotFound);

    RegistryHive::Value number;
    number.type = RegistryHive::Dword;
    number.number = 7;
    ASSERT_TRUE(machine.WriteValue("Software\\App", "Count", number));
    ASSERT_TRUE(machine.WriteString("Software\\App", "Path", "/opt/app"));
    ASSERT_TRUE(key.SetRootKey(RegistryHive::LocalMachine));
    ASSERT_TRUE(key.SetKey("Software\\App", false));
    EXPECT_EQ(key.GetValueType("Count"), unsigned(RegistryHive::Dword));
    // A Dword value is not read as a string, so the default is returned; an absent value has type
    // 0.
    EXPECT_EQ(key.ReadString("Count", "dft"), "dft");
    EXPECT_EQ(key.ReadString("Path", "dft"), "/opt/app");
    EXPECT_EQ(key.GetValueType("None"), 0u);

    RegistryHive::SetMachineReadOnly(true);
    // Creating under the read-only machine hive fails and leaves the previous subkey in place;
    // after Reset the key is back on CurrentUser, where creation works.
    EXPECT_FALSE(key.SetKey("Software\\New", true));
    EXPECT_EQ(key.SubKey(), "Software\\App");
    key.Reset();
    EXPECT_EQ(key.Root(), RegistryHive::CurrentUser);
    EXPECT_TRUE(key.SetKey("Software\\New", true));
    EXPECT_TRUE(user.KeyExists("Software\\New"));
}

} // namespace
