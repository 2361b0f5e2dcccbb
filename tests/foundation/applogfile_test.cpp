/*
 * Tests a logger that writes stamped lines to a dated text file in the platform state folder. Each
 * fixture points the platform paths at a fresh temporary folder, so the log lands at
 * <tmp>/state/<name><YYYYMMDD>.txt. A logger that is not open writes to stdout, and a failed Open
 * leaves it writing where it wrote before. A plain OutStream marks its lines with "PRINT: "
 * instead of a time stamp.
 */
#include "AppLogFile.h"
#include "PlatformPaths.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

// Gives "<missing>" when the file cannot be opened, so a failed expectation prints that rather
// than an empty string.
std::string readAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
}

class AppLogFileTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Declared after tmp, so it is built once the folder exists and is torn down before the folder
    // is removed.
    ScopedPlatformRoot root{tmp.path()};
};

TEST_F(AppLogFileTest, DatedFileInTheStateFolderWithTimeStampedLines) {
    const std::string day = AppLogFile::FormatNow("%Y%m%d");
    AppLogFile log;
    ASSERT_TRUE(log.Open("cdowndlg"));
    const std::string expectedPath = tmp.path().toStdString() + "/state/cdowndlg" + day + ".txt";
    EXPECT_EQ(log.FilePath(), expectedPath);
    log.WriteLine("CDownDlg::OnDownload", "line: ", 42, ", CFileException id: ", 5);
    log << "startup";
    log.EndLine();

    const std::string text = readAll(expectedPath);
    // WriteLine joins its arguments with no separator after a "date-time: " stamp, so
    // "CDownDlg::OnDownload" and "line: " run together; the text streamed with << ends up on an
    // unstamped line.
    const std::regex line(R"(\d{8}-\d{2}:\d{2}:\d{2}: CDownDlg::OnDownloadline: 42, CFileException id: 5\n)"
                          R"(startup\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(text.substr(0, 8), day.substr(0, 8)); // a test at midnight may see the next day here
}

TEST_F(AppLogFileTest, SecondWriterAppendsToTheSameFile) {
    {
        AppLogFile first;
        ASSERT_TRUE(first.Open("CBrimvault_ClientApp"));
        first.WriteLine("one");
    }
    AppLogFile second;
    ASSERT_TRUE(second.Open("CBrimvault_ClientApp"));
    second.WriteLine("two");
    const std::string text = readAll(second.FilePath());
    EXPECT_NE(text.find(": one\n"), std::string::npos) << text;
    EXPECT_NE(text.find(": two\n"), std::string::npos) << text;
}

TEST_F(AppLogFileTest, FailedOpenKeepsTheEarlierDestination) {
    AppLogFile log;
    // Until a successful Open, lines go to stdout, which is captured here.
    testing::internal::CaptureStdout();
    log.WriteLine("before open");
    EXPECT_FALSE(log.Open("../escape"));
    log.WriteLine("still stdout");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(": before open\n"), std::string::npos);
    EXPECT_NE(out.find(": still stdout\n"), std::string::npos);
    EXPECT_TRUE(log.FilePath().empty());

    ASSERT_TRUE(log.Open("cdowndlg"));
    const std::string path = log.FilePath();
    // An empty name fails too, and the file from the Open just before must stay in use.
    EXPECT_FALSE(log.Open(""));
    // A state folder that cannot be made (a file is in the way) fails too.
    QFile blocker(tmp.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PlatformPaths::Locations l = PlatformPaths::UnderRoot(tmp.path());
    l.state = tmp.path() + "/blocked/state";
    PlatformPaths::Override(l);
    EXPECT_FALSE(log.Open("cdowndlg"));
    log.WriteLine("kept");
    EXPECT_EQ(log.FilePath(), path);
    EXPECT_NE(readAll(path).find(": kept\n"), std::string::npos);
}

TEST(OutStreamTest, PlainStreamPrefixesLinesWithPrint) {
    std::ostringstream sink;
    OutStream out(sink.rdbuf());
    out.WriteLine("a", "b", 3);
    out.Write("xy", 2);
    out.EndLine();
    // WriteLine prefixes "PRINT: " and ends its line, while Write adds its bytes with no prefix
    // until EndLine.
    EXPECT_EQ(sink.str(), "PRINT: ab3\nxy\n");
}

} // namespace
