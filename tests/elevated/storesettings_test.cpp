// The storage-path reads of the component against a temporary machine hive,
// which only an in-process test can set up (the machine hive of a loaded
// library is the system's).
#include "PlatformPaths.h"
#include "RegUtil.h"
#include "RegistryHive.h"
#include "StoreMethods.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// Lets gtest show a QString in a failed expectation as its quoted text; without it a failed
// EXPECT_EQ on QString would print the object's raw bytes.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The key under which GetPathFromReg finds the value ProgramFilesDir in the machine hive, as the
// last test writes it.
const QString kProgramFilesKey = "Software\\Microsoft\\Windows\\CurrentVersion";

// The members are built in the order declared: tmp must come before root, which takes tmp.path(),
// and root comes before the two hives.
class StoreSettingsTest : public ::testing::Test {
protected:
    // Clears the read-only switch that a test may set on the machine hive, so each following test
    // starts with a writable one.
    ~StoreSettingsTest() override { RegistryHive::SetMachineReadOnly(false); }

    QTemporaryDir tmp;
    ScopedPlatformRoot root{tmp.path()};
    RegistryHive user{RegistryHive::CurrentUser};
    RegistryHive machine{RegistryHive::LocalMachine};
};

// ReadDefaultRootPath hands out the machine value and blanks it: the first read gives "/srv/mail"
// and leaves "", and the second read falls through to the user's value.
TEST_F(StoreSettingsTest, MachineValueIsHandedOutOnceThenTheUserValue) {
    ASSERT_TRUE(machine.WriteString(CRegUtil::kSettingsKey, "RootPath", "/srv/mail"));
    ASSERT_TRUE(user.WriteString(CRegUtil::kSettingsKey, "RootPath", "/home/me/Mail"));
    EXPECT_EQ(StoreMethods::ReadDefaultRootPath(), "/srv/mail");
    EXPECT_EQ(machine.ReadString(CRegUtil::kSettingsKey, "RootPath"), std::optional<QString>(""));
    // The blanked machine value counts as missing: the user's value follows.
    EXPECT_EQ(StoreMethods::ReadDefaultRootPath(), "/home/me/Mail");

    ASSERT_TRUE(machine.WriteString(CRegUtil::kSettingsKey, "FolderPath", "/srv/mail/Inbox"));
    // FolderPath is handed out once in the same way; with no user value the second read answers
    // its argument, "dft".
    EXPECT_EQ(StoreMethods::ReadDefaultFolderPath("dft"), "/srv/mail/Inbox");
    EXPECT_EQ(StoreMethods::ReadDefaultFolderPath("dft"), "dft");
}

// With nothing stored the root path is "." and the folder path is the argument. An empty user
// value is handed out as empty and is not replaced by either default.
TEST_F(StoreSettingsTest, DefaultsAndEmptyUserValues) {
    EXPECT_EQ(StoreMethods::ReadDefaultRootPath(), ".");
    EXPECT_EQ(StoreMethods::ReadDefaultFolderPath("/home/me/Inbox"), "/home/me/Inbox");
    ASSERT_TRUE(user.WriteString(CRegUtil::kSettingsKey, "RootPath", ""));
    ASSERT_TRUE(StoreMethods::WriteDefaultFolderPath(""));
    EXPECT_EQ(StoreMethods::ReadDefaultRootPath(), "");
    EXPECT_EQ(StoreMethods::ReadDefaultFolderPath("/home/me/Inbox"), "");
}

TEST_F(StoreSettingsTest, WithoutMachineRightsTheUserValueAndNoProgramFolder) {
    ASSERT_TRUE(machine.WriteString(kProgramFilesKey, "ProgramFilesDir", "/opt"));
    EXPECT_EQ(StoreMethods::GetPathFromReg(), "/opt");
    // With the machine hive read-only, GetPathFromReg answers "" even though ProgramFilesDir is
    // stored. The user's FolderPath is still read, and with no user RootPath the root stays ".".
    RegistryHive::SetMachineReadOnly(true);
    EXPECT_EQ(StoreMethods::GetPathFromReg(), "");
    ASSERT_TRUE(user.WriteString(CRegUtil::kSettingsKey, "FolderPath", "/home/me/Inbox"));
    EXPECT_EQ(StoreMethods::ReadDefaultFolderPath("dft"), "/home/me/Inbox");
    EXPECT_EQ(StoreMethods::ReadDefaultRootPath(), ".");
}

} // namespace
