/*
 * Checks RegistryHive, which keeps registry-style keys and typed values in an INI file for each
 * hive, under the platform root that ScopedPlatformRoot points at the test's temporary folder.
 * Tests write through WriteString or WriteValue, then check both what ReadValue or ReadString
 * returns and the exact text in the hive file. Key paths ignore case and extra backslashes, keys
 * imply their parents, and deleting a key takes its subkeys along. SetMachineReadOnly is called on
 * the class, so the fixture's destructor switches it back off to keep it from reaching later
 * tests.
 */
#include "PlatformPaths.h"
#include "RegistryHive.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kKey = "Software\\Quenfold\\X-Brimvault\\";

class RegistryHiveTest : public ::testing::Test {
protected:
    ~RegistryHiveTest() override { RegistryHive::SetMachineReadOnly(false); }

    static QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir tmp;
    // Declared after tmp so it can use its path, and before the hives so they are built while the
    // root points at tmp.
    ScopedPlatformRoot root{tmp.path()};
    RegistryHive user{RegistryHive::CurrentUser};
    RegistryHive machine{RegistryHive::LocalMachine};
};

TEST_F(RegistryHiveTest, HiveFilesLiveInTheSettingsFolders) {
    EXPECT_EQ(user.FilePath(), tmp.path() + "/config/registry.ini");
    EXPECT_EQ(machine.FilePath(), tmp.path() + "/machine/registry.ini");
    // The Users hive has no file, so its writes are refused.
    EXPECT_TRUE(RegistryHive(RegistryHive::Users).FilePath().isEmpty());
    EXPECT_FALSE(RegistryHive(RegistryHive::Users).WriteString(kKey, "RootPath", "x"));

    ASSERT_TRUE(user.WriteString(kKey, "RootPath", "/home/me/Mail"));
    // One section named by the key path and one line per value, with LF endings.
    EXPECT_EQ(fileBytes(user.FilePath()), "[Software\\Quenfold\\X-Brimvault]\nRootPath=/home/me/Mail\n");
    // Key paths are compared without regard to case and extra backslashes.
    EXPECT_EQ(user.ReadString("software\\quenfold\\\\x-brimvault", "rootpath"),
              std::optional<QString>("/home/me/Mail"));
}

TEST_F(RegistryHiveTest, TypedValuesRoundTrip) {
    // Strings that look like stored type tags must still read back as String with the same text.
    const QString tagged[] = {"dword:1", "sz:x", "hex:00", "expand:$HOME", "", QString(4000, QChar('p'))};
    for (const QString& text : tagged) {
        ASSERT_TRUE(user.WriteString(kKey, "V", text));
        const auto value = user.ReadValue(kKey, "V");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, RegistryHive::String);
        EXPECT_EQ(value->text, text);
    }
    RegistryHive::Value number;
    number.type = RegistryHive::Dword;
    number.number = 0xDEADBEEF;
    ASSERT_TRUE(user.WriteValue(kKey, "N", number));
    EXPECT_EQ(user.ReadValue(kKey, "N")->number, 0xDEADBEEFu);
    // ReadString gives nothing for a value that is not a string type.
    EXPECT_EQ(user.ReadString(kKey, "N"), std::nullopt); // not a string

    RegistryHive::Value bytes;
    bytes.type = RegistryHive::Binary;
    // The length is given so the leading zero byte is part of the value.
    bytes.bytes = QByteArray("\x00\xff\x10", 3);
    ASSERT_TRUE(user.WriteValue(kKey, "B", bytes));
    EXPECT_EQ(user.ReadValue(kKey, "B")->bytes, bytes.bytes);

    RegistryHive::Value expand;
    expand.type = RegistryHive::ExpandString;
    expand.text = "$HOME/bin";
    // An empty name is the key's default value, stored under '@'.
    ASSERT_TRUE(user.WriteValue(kKey, "", expand)); // the default value
    EXPECT_EQ(user.ReadValue(kKey, "")->type, RegistryHive::ExpandString);
    EXPECT_EQ(user.ReadString(kKey, ""), std::optional<QString>("$HOME/bin"));

    EXPECT_TRUE(
        fileBytes(user.FilePath()).contains("N=dword:deadbeef\nB=hex:00,ff,10\n@=expand:$HOME/bin\n"));
}

TEST_F(RegistryHiveTest, MalformedStoredValuesReadAsMissing) {
    QFile file(user.FilePath());
    // Nothing has written the hive yet, so its folder must be made before the file is placed by
    // hand.
    ASSERT_TRUE(PlatformPaths::MakePath(tmp.path() + "/config"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Not hex digits, nine hex digits where a 32-bit value takes at most eight, a byte that is not
    // hex, and a byte of three digits.
    file.write("[K]\nA=dword:xyz\nB=dword:123456789\nC=hex:1,zz\nD=hex:100\n");
    file.close();
    for (const char* name : {"A", "B", "C", "D"})
        EXPECT_EQ(user.ReadValue("K", name).has_value(), false) << name;
    // ...but they can be deleted.
    EXPECT_TRUE(user.DeleteValue("K", "A"));
    EXPECT_FALSE(fileBytes(user.FilePath()).contains("A="));
}

TEST_F(RegistryHiveTest, KeysAreCreatedAndDeleted) {
    // The root key always exists and cannot be deleted, while deleting a missing key succeeds;
    // deleting a missing value fails.
    EXPECT_TRUE(user.KeyExists(""));
    EXPECT_FALSE(user.KeyExists(kKey));
    ASSERT_TRUE(user.CreateKey(kKey));
    EXPECT_TRUE(user.KeyExists(kKey));
    EXPECT_FALSE(user.DeleteValue(kKey, "missing"));
    ASSERT_TRUE(user.DeleteKey(kKey));
    EXPECT_FALSE(user.KeyExists(kKey));
    EXPECT_TRUE(user.DeleteKey(kKey)); // nothing there
    EXPECT_FALSE(user.DeleteKey(""));

    // Parents of a written key exist; deleting one takes the keys below it along.
    ASSERT_TRUE(user.WriteString("CLSID\\{1}\\InprocServer32", "", "/opt/lib.so"));
    // CLSIDX begins with the same letters as CLSID but is a sibling key, so deleting under CLSID
    // must leave it.
    ASSERT_TRUE(user.WriteString("CLSIDX", "v", "kept"));
    EXPECT_TRUE(user.KeyExists("clsid"));
    EXPECT_TRUE(user.KeyExists("CLSID\\{1}"));
    EXPECT_FALSE(user.KeyExists("CLSID\\{2}"));
    ASSERT_TRUE(user.DeleteKey("CLSID\\{1}"));
    EXPECT_FALSE(user.KeyExists("CLSID\\{1}\\InprocServer32"));
    EXPECT_EQ(user.ReadString("CLSID\\{1}\\InprocServer32", ""), std::nullopt);
    EXPECT_EQ(user.ReadString("CLSIDX", "v"), std::optional<QString>("kept"));

    // Keys written to ClassesRoot appear under the user hive's Software\Classes.
    RegistryHive classes(RegistryHive::ClassesRoot);
    ASSERT_TRUE(classes.WriteString("BRIMVAULTUAC.BrimvaultUACreg", "", "BrimvaultUACreg Class"));
    EXPECT_EQ(user.ReadString("Software\\Classes\\BRIMVAULTUAC.BrimvaultUACreg", ""),
              std::optional<QString>("BrimvaultUACreg Class"));
}

TEST_F(RegistryHiveTest, ReadOnlyMachineHiveRefusesChanges) {
    ASSERT_TRUE(machine.WriteString(kKey, "FolderPath", "/srv/mail/Inbox"));
    // All four changing calls are refused and the file keeps its bytes, while reads still work.
    RegistryHive::SetMachineReadOnly(true);
    const QByteArray before = fileBytes(machine.FilePath());
    EXPECT_FALSE(machine.WriteString(kKey, "FolderPath", ""));
    EXPECT_FALSE(machine.CreateKey("Software\\Other"));
    EXPECT_FALSE(machine.DeleteKey(kKey));
    EXPECT_FALSE(machine.DeleteValue(kKey, "FolderPath"));
    EXPECT_EQ(machine.ReadString(kKey, "FolderPath"), std::optional<QString>("/srv/mail/Inbox"));
    EXPECT_EQ(fileBytes(machine.FilePath()), before);
    EXPECT_TRUE(user.WriteString(kKey, "FolderPath", "x")); // the user hive is not affected
}

} // namespace
