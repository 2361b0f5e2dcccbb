// The bridge's UTF-16LE log.

#include "Log.h"

#include "LoopbackClient.h"
#include "ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>
#include <vector>

namespace {

// Matches the date and time that opens every log line: a three-letter weekday, two-digit day,
// three-letter month, four-digit year and hh:mm:ss.
const char* const kTime = "[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// Binary mode keeps the UTF-16 bytes exactly as written, with no newline translation.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class LogTest : public ::testing::Test {
protected:
    // Each test logs into a "state" subfolder of its own temporary folder, so LogPath must name
    // the same subfolder.
    void SetUp() override { m_log.SetLogFolder(m_folder.Path() / "state"); }
    std::filesystem::path LogPath() const { return m_folder.Path() / "state" / "RURodade.log"; }

    TempFolder m_folder;
    CLog m_log;
};

TEST_F(LogTest, AppendsUtf16LittleEndianLinesWithAndWithoutFunction) {
    ASSERT_TRUE(m_log.WriteEntry(u"RURodade.log", u"bind(...) failure", u"AcceptThread", 98));
    // A null function name leaves out the bracketed function field, so this line ends with the
    // number alone.
    ASSERT_TRUE(m_log.WriteEntry(u"RURodade.log", u"Stopped \u00e9\U0001F600", nullptr, -1));

    const std::string bytes = ReadBytes(LogPath());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_NE(bytes.substr(0, 2), "\xFF\xFE"); // no byte-order mark
    // In UTF-16LE each ASCII character is followed by a zero byte; the file ends with "1]\n" from
    // "[-1]\n".
    EXPECT_EQ(bytes.substr(bytes.size() - 6), std::string("1\0]\0\n\0", 6));
    EXPECT_NE(bytes.find(std::string("\xE9\0", 2)), std::string::npos);
    EXPECT_NE(bytes.find("\x3D\xD8\x00\xDE"), std::string::npos); // U+1F600 as a surrogate pair

    const std::string text = ReadUtf16LogAsAscii(LogPath().string());
    // The log adds '.' after the text, then a tab with [function] and a tab with [number]. In the
    // ASCII view, é matches '.', and each of the two surrogate units shows as '?'.
    const std::string expected = std::string(kTime) +
                                 " - bind\\(\\.\\.\\.\\) failure\\.\t\\[AcceptThread\\]\t\\[98\\]\n" + kTime +
                                 " - Stopped .\\?\\?\\.\t\\[-1\\]\n";
    EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;
}

TEST_F(LogTest, RefusesWhatItCannotWrite) {
    // Empty text, an empty file name and names containing ".." are all refused.
    EXPECT_FALSE(m_log.WriteEntry(u"RURodade.log", u"", u"Run", 0));
    EXPECT_FALSE(m_log.WriteEntry(u"", u"text", u"Run", 0));
    EXPECT_FALSE(m_log.WriteEntry(u"../escape.log", u"text", u"Run", 0));
    EXPECT_FALSE(m_log.WriteEntry(u"..", u"text", u"Run", 0));
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path() / "escape.log"));

    CLog withoutFolder;
    // A log whose folder was never set refuses every entry.
    EXPECT_FALSE(withoutFolder.WriteEntry(u"RURodade.log", u"text", u"Run", 0));
    // A refused entry does not keep later ones from being written.
    EXPECT_TRUE(m_log.WriteEntry(u"RURodade.log", u"text", u"Run", 0));
}

TEST_F(LogTest, AFullDiskLeavesNoHalfLine) {
    ASSERT_TRUE(m_log.WriteEntry(u"RURodade.log", u"first", u"Run", 1));
    const std::string before = ReadBytes(LogPath());
    {
        // Only 10 more bytes fit, fewer than the second line needs, so that write fails and the
        // file must still hold just the first line.
        const ScopedFileSizeLimit fullDisk(before.size() + 10);
        EXPECT_FALSE(m_log.WriteEntry(u"RURodade.log", u"second", u"Run", 2));
    }
    EXPECT_EQ(ReadBytes(LogPath()), before);
}

TEST_F(LogTest, LongTextIsCutToOneBoundedLine) {
    const std::u16string text(5000, u'x');
    ASSERT_TRUE(m_log.WriteEntry(u"RURodade.log", text, u"ClientThread", 7));
    const std::string line = ReadUtf16LogAsAscii(LogPath().string());
    // The 5000-unit text is cut so that the whole line, suffix and newline included, is exactly
    // kMaxLineUnits long.
    EXPECT_EQ(line.size(), CLog::kMaxLineUnits);
    EXPECT_TRUE(line.ends_with("x.\t[ClientThread]\t[7]\n")) << line.substr(line.size() - 40);
}

TEST_F(LogTest, ConcurrentEntriesStayWholeLines) {
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([this, w] {
            for (int i = 0; i < 50; ++i)
                m_log.WriteEntry(u"RURodade.log", u"entry", u"HelperThread", w);
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    std::istringstream lines(ReadUtf16LogAsAscii(LogPath().string()));
    int count = 0;
    // Four writers with 50 entries each give 200 lines; every one must match whole, so no two
    // entries interleave.
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(
            line, std::regex(std::string(kTime) + " - entry\\.\t\\[HelperThread\\]\t\\[[0-3]\\]")));
    EXPECT_EQ(count, 200);
}

} // namespace
