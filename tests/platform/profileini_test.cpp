/*
 * Checks ProfileIni, which reads and writes one INI-style file by section and key. Each test
 * points a fresh instance at a file in its own temporary folder, sometimes seeds raw bytes with
 * setFileBytes, then compares what Read returns and the exact bytes on disk. Section and key names
 * are expected to match regardless of case. Writes are expected to change only their own line,
 * refuse bad names or values without touching the file, and leave an errno in LastError on
 * failure. Two tests run other threads beside the instance: one holds a lock on the folder, the
 * other keeps replacing the file by rename.
 */
#include "ProfileIni.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

class ProfileIniTest : public ::testing::Test {
protected:
    // Returns a marker instead of empty bytes when the file cannot be opened, so a missing file
    // never compares equal to an expected empty file.
    QByteArray fileBytes() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Lays down raw bytes, such as a byte order mark, CRLF endings or text that is not UTF-8,
    // which ProfileIni itself would not write; a failed ASSERT leaves only this helper but still
    // fails the test.
    void setFileBytes(const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Members initialise in declaration order, so tmp must come first for path to use its folder,
    // and path before ini.
    QTemporaryDir tmp;
    QString path = tmp.path() + "/Brimvault_Client.ini";
    ProfileIni ini{path};
};

TEST_F(ProfileIniTest, ValuesRoundTripWhateverTheirLengthOrBlanks) {
    // Covers empty text, blanks at both ends, quotes, a lone quote, the separators '=', ';' and
    // '#', non-ASCII text and a long value; each must come back unchanged even though values in
    // hand-written files lose their outer blanks and quotes on reading.
    const QString values[] = {"C:/Store",
                              "",
                              "  padded  ",
                              "\"quoted\"",
                              "\"",
                              "a=b;c # d",
                              QString::fromUtf8("메일 보관함"),
                              QString(5000, QChar('x'))};
    for (const QString& value : values) {
        ASSERT_TRUE(ini.Write("PATH", "RootPath", value)) << value.toStdString();
        EXPECT_EQ(ini.Read("PATH", "RootPath"), std::optional<QString>(value)) << value.toStdString();
    }
    // Same section and key spelled in other case still find the stored value.
    EXPECT_EQ(ini.Read("path", "ROOTPATH"), std::optional<QString>(values[7]));
    EXPECT_EQ(ini.Read("PATH", "FolderPath"), std::nullopt);
    EXPECT_EQ(ini.Read("SETTING", "RootPath"), std::nullopt);
    // A file that was never created reads as missing, not as an error.
    EXPECT_EQ(ProfileIni(tmp.path() + "/none.ini").Read("PATH", "RootPath"), std::nullopt);
}

TEST_F(ProfileIniTest, ReadsHandWrittenFilesLikeTheProfileFunctions) {
    // A byte order mark, a ';' comment, CRLF endings, blanks inside the section brackets, a key in
    // other case with blanks around '=' and a quoted value, a repeated key, and a last line with
    // no newline.
    setFileBytes("\xEF\xBB\xBF; settings\r\n[ Path ]\r\n  rootpath =  \"D:/Mail\"  \r\nFolderPath=x\r\n"
                 "FolderPath=second\r\n[SETTING]\r\nDEBUGMODE=1");
    EXPECT_EQ(ini.Read("PATH", "RootPath"), std::optional<QString>("D:/Mail"));
    EXPECT_EQ(ini.Read("PATH", "FolderPath"), std::optional<QString>("x")); // first one wins
    EXPECT_EQ(ini.Read("setting", "debugmode"), std::optional<QString>("1"));
    // "[ Path ]" counts as PATH: the blanks are trimmed and case is ignored.
    EXPECT_TRUE(ini.HasSection("path"));
    EXPECT_FALSE(ini.HasSection("VIEW"));
}

TEST_F(ProfileIniTest, WritesChangeOnlyTheirLineAndKeepEverythingElse) {
    // A lone high byte that is not valid UTF-8; it surviving the writes shows that untouched lines
    // are kept byte for byte rather than re-encoded.
    const QByteArray latin1Comment = "; caf\xE9 (not UTF-8)";
    setFileBytes("\xEF\xBB\xBF" + latin1Comment +
                 "\r\n[PATH]\r\nRootPath=old\r\n\r\n[SETTING]\r\nDEBUGMODE=0\r\n");
    // The existing RootPath line keeps its own spelling and only its value changes; the new key
    // goes after the section's last key and before the blank line, and the new section goes at the
    // end, all with the file's CRLF endings.
    ASSERT_TRUE(ini.Write("path", "ROOTPATH", "new"));
    ASSERT_TRUE(ini.Write("PATH", "FolderPath", "f"));
    ASSERT_TRUE(ini.Write("VIEW", "Width", "10"));
    EXPECT_EQ(fileBytes(),
              "\xEF\xBB\xBF" + latin1Comment +
                  "\r\n[PATH]\r\nRootPath=new\r\nFolderPath=f\r\n\r\n[SETTING]\r\nDEBUGMODE=0\r\n"
                  "[VIEW]\r\nWidth=10\r\n");

    // Removal drops the key line, and the section header together with its keys, but keeps the
    // blank line that stood between sections.
    ASSERT_TRUE(ini.RemoveKey("PATH", "RootPath"));
    ASSERT_TRUE(ini.RemoveSection("setting"));
    ASSERT_TRUE(ini.RemoveKey("NOPE", "x")); // nothing to remove
    EXPECT_EQ(fileBytes(),
              "\xEF\xBB\xBF" + latin1Comment + "\r\n[PATH]\r\nFolderPath=f\r\n\r\n[VIEW]\r\nWidth=10\r\n");
    // Names come back as spelled in the file, in file order.
    EXPECT_EQ(ini.Sections(), (QStringList{"PATH", "VIEW"}));
    ASSERT_TRUE(ini.AddSection("Software\\Quenfold"));
    // Adding a section that already exists in other case adds nothing, so the file ends with a
    // single new header.
    ASSERT_TRUE(ini.AddSection("software\\quenfold"));
    EXPECT_TRUE(fileBytes().endsWith("[VIEW]\r\nWidth=10\r\n[Software\\Quenfold]\r\n"));
}

TEST_F(ProfileIniTest, RemovingASectionRemovesEveryCopyOfIt) {
    // "[a]" is a second copy of "[A]" in other case; both go, keys included, and [B] between them
    // stays.
    setFileBytes("[A]\nk=1\n[B]\nk=2\n[a]\nk=3\n");
    ASSERT_TRUE(ini.RemoveSection("A"));
    EXPECT_EQ(ini.Read("A", "k"), std::nullopt);
    EXPECT_EQ(fileBytes(), "[B]\nk=2\n");
}

// flock locks belong to an open file description, so a second open of the folder contends with
// ProfileIni just as another process would.
TEST_F(ProfileIniTest, ChangesWaitWhileAnotherProcessChangesTheFolder) {
    ASSERT_TRUE(ini.Write("PATH", "RootPath", "/a"));
    // Another open of the folder stands for another process.
    const int other = ::open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    // Write blocks inside this thread until the folder lock is released.
    std::thread writer([this] { EXPECT_TRUE(ini.Write("PATH", "FolderPath", "/a/Inbox")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Read returns while the lock is held, and the blocked write has not happened yet.
    EXPECT_EQ(ini.Read("PATH", "FolderPath"), std::nullopt); // still waiting
    // The file changes under the lock; the waiting Write must read it again once it gets the lock,
    // or it would write back RootPath=/a.
    setFileBytes("[PATH]\nRootPath=/b\n");                   // the other process's change
    ::close(other);
    writer.join();
    EXPECT_EQ(ini.Read("PATH", "RootPath"), std::optional<QString>("/b"));
    EXPECT_EQ(ini.Read("PATH", "FolderPath"), std::optional<QString>("/a/Inbox"));
    EXPECT_EQ(ini.LastError(), 0);
}

// Each input would add lines or break a section header or key line if written as given; every one
// must be refused and the bytes must stay exactly as before.
TEST_F(ProfileIniTest, RefusesTextThatWouldBreakTheFileLayout) {
    ASSERT_TRUE(ini.Write("PATH", "RootPath", "safe"));
    const QByteArray before = fileBytes();
    EXPECT_FALSE(ini.Write("PATH", "RootPath", "x\n[PATH]\nFolderPath=/etc"));
    EXPECT_FALSE(ini.Write("PATH", "RootPath", QString("a") + QChar(0) + "b"));
    EXPECT_FALSE(ini.Write("PA]TH", "RootPath", "v"));
    EXPECT_FALSE(ini.Write(" ", "RootPath", "v"));
    // Keys that are empty, hold '=' or CR, or start with '[', ';' or '#'.
    for (const char* key : {"", "a=b", "[x", ";x", "#x", "a\rb"})
        EXPECT_FALSE(ini.Write("PATH", key, "v")) << key;
    EXPECT_EQ(fileBytes(), before);
}

// LastError keeps the errno of the most recent call: ENOENT when the folder is missing, then
// EINVAL for the bad key on the same object.
TEST_F(ProfileIniTest, FailedWriteReportsFalseAndLeavesTheFile) {
    ProfileIni missing(tmp.path() + "/missing-folder/a.ini");
    EXPECT_FALSE(missing.Write("PATH", "RootPath", "v"));
    EXPECT_EQ(missing.LastError(), ENOENT); // the reason is kept for the message
    EXPECT_FALSE(missing.Write("PATH", "Root=Path", "v"));
    EXPECT_EQ(missing.LastError(), EINVAL);
    // A path that is a folder cannot be read or replaced.
    ASSERT_TRUE(QDir(tmp.path()).mkdir("folder.ini"));
    ProfileIni folder(tmp.path() + "/folder.ini");
    EXPECT_FALSE(folder.Write("PATH", "RootPath", "v"));
    EXPECT_EQ(folder.LastError(), EISDIR);
    EXPECT_EQ(folder.Read("PATH", "RootPath"), std::nullopt);
    // A folder at the path neither reads as a file nor counts as existing.
    EXPECT_FALSE(folder.Exists());
    // Nothing is left behind in the folder of a failed write.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"folder.ini"});
}

// Another program saving the file (a new file renamed over it, as an editor
// does) never makes the file look missing: no read loses a key, and no write
// rebuilds the file from nothing.
TEST_F(ProfileIniTest, AFileBeingReplacedIsNeverReadAsMissing) {
    // Each replacement writes the same bytes, so any complete read of the file must find keep=1.
    const std::string content = "[OTHER]\nkeep=1\n[PATH]\nRootPath=/a\n";
    setFileBytes(QByteArray::fromStdString(content));
    const std::string target = QFile::encodeName(path).toStdString();
    // Ends both replacing loops once the checks are done; the 200000 rounds only bound them.
    std::atomic<bool> stop{false};
    // Two editors saving at once keep the file being replaced nearly all the time.
    auto replace = [&](const std::string& temporary) {
        // Each round writes a temporary file and renames it over the target; a failed open, write
        // or rename ends that thread quietly.
        for (int i = 0; i < 200000 && !stop; ++i) {
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                break;
            const bool written = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
            ::close(fd);
            if (!written || ::rename(temporary.c_str(), target.c_str()) != 0)
                break;
        }
    };
    // Each thread has its own temporary name so the two never write into the same temporary file.
    std::thread first(replace, target + ".1.tmp");
    std::thread second(replace, target + ".2.tmp");
    int lostReads = 0;
    int lostWrites = 0;
    // Every 25th round also writes; the replacers soon overwrite that write, so only keep=1 is
    // checked, which would be gone if the write had rebuilt the file from nothing.
    for (int i = 0; i < 10000; ++i) {
        if (ini.Read("OTHER", "keep") != std::optional<QString>("1") || !ini.Exists())
            ++lostReads;
        if (i % 25 == 0) {
            EXPECT_TRUE(ini.Write("PATH", "FolderPath", "/a/Inbox"));
            if (!fileBytes().contains("keep=1"))
                ++lostWrites;
        }
    }
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(lostReads, 0);
    EXPECT_EQ(lostWrites, 0);
}

} // namespace
