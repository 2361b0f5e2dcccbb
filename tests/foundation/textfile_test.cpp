/*
 * Exercises CTextFileWrite and CTextFileRead against real files in a temporary folder, which the
 * fixture creates fresh for each test. The writing checks cover encoding marks, surrogate handling
 * and code-page conversion. They also cover the commit rule: nothing reaches the target until
 * Close or the destructor, and a failure, an unconvertible text or an exception in flight leaves
 * the target as it was. The reading checks cover mark detection, line-end rules, strict UTF-8
 * decoding, joining lines, and failures on missing, non-regular or unreadable files. The fixture
 * helpers read and write raw bytes through QFile, so each check compares exact file contents.
 */
#include "ScopedFileSizeLimit.h"

#include "PlatformPaths.h"
#include "TextFileRead.h"
#include "TextFileWrite.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cerrno>

#include <stdexcept>

using namespace std::string_literals;

namespace {

class TextFileTest : public ::testing::Test {
protected:
    // Every helper defaults to the same file name, so cases in a loop reuse one file and each
    // writer's Close replaces what the previous case left.
    QString path(const QString& name = QStringLiteral("t.txt")) const { return m_dir.filePath(name); }

    QByteArray bytes(const QString& name = QStringLiteral("t.txt")) const {
        QFile file(path(name));
        // A missing file yields the text "<missing>" rather than empty bytes, so a check expecting
        // empty content cannot pass when nothing was written.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    void put(const QByteArray& content, const QString& name = QStringLiteral("t.txt")) const {
        QFile file(path(name));
        // An ASSERT inside a void helper ends only this helper, not the calling test, though gtest
        // still records the failure.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }

    std::vector<QString> lines(const QString& name = QStringLiteral("t.txt")) const {
        CTextFileRead reader(path(name));
        std::vector<QString> out;
        QString line;
        // The guard caps the result at 100 lines, so a reader that never reports the end cannot
        // hang the test.
        for (int guard = 0; guard < 100 && reader.ReadTextLine(line); ++guard)
            out.push_back(line);
        return out;
    }

    QTemporaryDir m_dir;
};

TEST_F(TextFileTest, WritesEachEncodingWithItsMark) {
    struct Case {
        TextEncoding encoding;
        int codePage;
        QByteArray expected;
    };
    // The same U+00E9 is written in each encoding. UTF-16 gives a two-byte mark and two bytes,
    // UTF-8 gives a three-byte mark and two bytes, and ANSI with code page 1252 gives one byte and
    // no mark.
    const Case cases[] = {
        {TextEncoding::Utf16BigEndian, 0, QByteArray("\xFE\xFF\x00\xE9", 4)},
        {TextEncoding::Utf16LittleEndian, 0, QByteArray("\xFF\xFE\xE9\x00", 4)},
        {TextEncoding::Utf8, 0, QByteArray("\xEF\xBB\xBF\xC3\xA9")},
        {TextEncoding::Ansi, 1252, QByteArray("\xE9")},
    };
    for (const auto& c : cases) {
        CTextFileWrite writer(path(), c.encoding);
        // The code page is set after construction and before any text, and only the ANSI case sets
        // a non-zero one.
        writer.SetCodePage(c.codePage);
        ASSERT_TRUE(writer.IsOpen());
        writer << QString(QChar(0xE9));
        EXPECT_TRUE(writer.Close());
        // Comparing hex makes a mismatch print readable bytes, and the encoding's number tags the
        // failing case.
        EXPECT_EQ(bytes().toHex(), c.expected.toHex()) << int(c.encoding);
    }
}

TEST_F(TextFileTest, Utf8WriterWritesPairsAsFourBytesAndLoneHalvesAsQuestionMarks) {
    {
        CTextFileWrite writer(path(), TextEncoding::Utf8);
        // The first pair arrives in one call and the second as two separate units, and both come
        // out as the same four bytes.
        writer << u"\xD83D\xDE00" << char16_t(0xD83D)
               << char16_t(0xDE00); // a pair, also when split over calls
        // A high half followed by "a" and a low half with nothing before it each become one
        // question mark, giving "?a?".
        writer << u"\xD800"
                  u"a"
               << u"\xDC00";
        // The destructor closes the writer, so this unmatched high half is written as the final
        // "?".
        writer << char16_t(0xD83D); // dangling at Close
    }
    EXPECT_EQ(bytes().toHex(), QByteArray("\xEF\xBB\xBF\xF0\x9F\x98\x80\xF0\x9F\x98\x80?a??").toHex());
}

TEST_F(TextFileTest, NarrowTextIsConvertedFromTheCodePage) {
    {
        CTextFileWrite writer(path(), TextEncoding::Utf8);
        // Narrow text before SetCodePage passes through as UTF-8, so the two bytes for U+00E9
        // arrive unchanged after the mark.
        writer << "plain " << std::string("\xC3\xA9");
        writer.SetCodePage(949);
        // After SetCodePage(949), narrow input is converted: these two bytes become U+D55C,
        // written as three UTF-8 bytes, and WriteEndl then adds CR LF.
        writer << std::string("\xC7\xD1");
        writer.WriteEndl();
    }
    EXPECT_EQ(bytes(), QByteArray("\xEF\xBB\xBFplain \xC3\xA9\xED\x95\x9C\r\n"));
}

TEST_F(TextFileTest, AppendAddsAMarkPerPieceInOneWrite) {
    put("0123456789");
    // The third argument opens for appending, and the existing ten bytes start without a mark.
    CTextFileWrite writer(path(), TextEncoding::Utf8, true);
    writer << "a\n";
    EXPECT_EQ(bytes(), QByteArray("0123456789")); // nothing reaches the file before Close
    EXPECT_TRUE(writer.Close());
    // Each appending writer puts its own UTF-8 mark before its text, even in the middle of the
    // file.
    EXPECT_EQ(bytes(), QByteArray("0123456789\xEF\xBB\xBF"
                                  "a\n"));
    {
        CTextFileWrite second(path(), TextEncoding::Utf8, true);
        second << "b\n";
    }
    // The size is the 10 original bytes plus, for each of the two appends, 3 mark bytes and 2 text
    // bytes.
    EXPECT_EQ(bytes().size(), 10 + 5 + 5);
    // The file starts with "0", so the reader finds no mark and keeps the embedded marks as U+FEFF
    // characters: the first inside line one, the second at the start of line two. The closing
    // newline adds an empty third line.
    EXPECT_EQ(lines(), (std::vector<QString>{"0123456789\xEF\xBB\xBF"
                                             "a",
                                             QString(QChar(0xFEFF)) + "b", ""}));
}

// A full disk in the middle of an appended record, or text that cannot be
// converted, leaves the file as it was: no part of the record stays to run
// into the next one.
TEST_F(TextFileTest, AppendIsWholeOrNothing) {
    put("record 1\r\n");
    {
        // With the limit at 15 bytes, the 10-byte file has room for only 5 more, fewer than the 20
        // of record 2, so the write fails part way and Close reports EFBIG.
        const ScopedFileSizeLimit fullDisk(10 + 5);
        CTextFileWrite writer(path(), TextEncoding::Ansi, true);
        writer << "record 2 is longer\r\n";
        EXPECT_FALSE(writer.Close());
        EXPECT_EQ(writer.GetErrno(), EFBIG);
    }
    EXPECT_EQ(bytes(), QByteArray("record 1\r\n"));
    {
        CTextFileWrite writer(path(), TextEncoding::Ansi, true);
        // Code page 999999 cannot be used for conversion, so Close fails with EILSEQ and none of
        // the record is appended.
        writer.SetCodePage(999999);
        writer << "narrow " << u"wide\r\n";
        EXPECT_FALSE(writer.Close());
        EXPECT_EQ(writer.GetErrno(), EILSEQ);
    }
    EXPECT_EQ(bytes(), QByteArray("record 1\r\n"));
    // This append lands straight after record 1, which shows the failed attempts left no partial
    // bytes; GetErrno reads 0 after a success.
    CTextFileWrite next(path(), TextEncoding::Ansi, true);
    next << "record 3\r\n";
    EXPECT_TRUE(next.Close());
    EXPECT_EQ(next.GetErrno(), 0);
    EXPECT_EQ(bytes(), QByteArray("record 1\r\nrecord 3\r\n"));
}

TEST_F(TextFileTest, ReplaceIsWholeOrNothing) {
    put("old content");
    {
        CTextFileWrite writer(path(), TextEncoding::Utf8);
        writer << "new";
        // Replacing writes elsewhere first, so the target keeps its old bytes while the writer is
        // open.
        EXPECT_EQ(bytes(), QByteArray("old content")); // the target is untouched until Close
    }
    // Leaving the scope commits through the destructor without any Close call.
    EXPECT_EQ(bytes(), QByteArray("\xEF\xBB\xBFnew"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary file left

    // Larger than the internal buffer: still one complete file.
    const std::string big(300 * 1024, 'x');
    {
        CTextFileWrite writer(path(), TextEncoding::Utf8);
        writer << big;
        // GetLength counts the three mark bytes as well: 307200 text bytes plus 3 is 307203.
        EXPECT_EQ(writer.GetLength(), qint64(big.size() + 3));
    }
    EXPECT_EQ(bytes().size(), qsizetype(big.size() + 3));
}

TEST_F(TextFileTest, CreateNewNeverReplaces) {
    put("keep", "taken.txt");
    // CreateNew mode takes a filesystem path, which PlatformPaths::ToFs produces from the QString.
    CTextFileWrite writer(PlatformPaths::ToFs(path("taken.txt")), TextEncoding::Utf8,
                          CTextFileWrite::Mode::CreateNew);
    writer << "other";
    // An existing target makes Close fail and keeps the target's content.
    EXPECT_FALSE(writer.Close());
    EXPECT_EQ(bytes("taken.txt"), QByteArray("keep"));

    CTextFileWrite fresh(PlatformPaths::ToFs(path("new.txt")), TextEncoding::Utf8,
                         CTextFileWrite::Mode::CreateNew);
    fresh << "x";
    EXPECT_TRUE(fresh.Close());
    EXPECT_EQ(bytes("new.txt"), QByteArray("\xEF\xBB\xBFx"));
}

TEST_F(TextFileTest, FailuresAreReportedByClose) {
    // A folder that does not exist makes the open fail. Text written afterwards is dropped, and
    // only Close reports the failure.
    CTextFileWrite missingFolder(path("no/such/folder.txt"), TextEncoding::Utf8);
    EXPECT_FALSE(missingFolder.IsOpen());
    missingFolder << "lost";
    EXPECT_FALSE(missingFolder.Close());

    // Append mode fails the same way, and Close stays false even with nothing written.
    CTextFileWrite appendMissing(path("no/such/folder.txt"), TextEncoding::Utf8, true);
    EXPECT_FALSE(appendMissing.IsOpen());
    EXPECT_FALSE(appendMissing.Close());

    // Text in a code page the converter does not know cannot be written.
    for (TextEncoding encoding : {TextEncoding::Ansi, TextEncoding::Utf8}) {
        // ANSI needs the code page for wide text and UTF-8 needs it for narrow text, so each case
        // runs into the unknown code page.
        CTextFileWrite unknownCodePage(path(), encoding);
        unknownCodePage.SetCodePage(999999);
        if (encoding == TextEncoding::Ansi)
            unknownCodePage << u"wide";
        else
            unknownCodePage << std::string("\xC7\xD1");
        EXPECT_FALSE(unknownCodePage.Close());
        // The failed writer leaves no target file at all, since none existed before.
        EXPECT_FALSE(QFile::exists(path()));
    }

    // A full disk: /dev/full accepts the open and fails every write.
    if (QFile::exists("/dev/full")) {
        // The writer is opened in Append mode on the device itself, and the failure surfaces only
        // at Close.
        CTextFileWrite full(std::filesystem::path("/dev/full"), TextEncoding::Utf8,
                            CTextFileWrite::Mode::Append);
        ASSERT_TRUE(full.IsOpen());
        full << "x";
        EXPECT_FALSE(full.Close());
    }
}

TEST_F(TextFileTest, AnExceptionThatLeavesTheScopeKeepsTheFileAsItWas) {
    put("old content");
    put("0123456789", "log.txt");
    try {
        // There is one writer per way of opening: replacing an existing file, appending to one,
        // and creating a new one.
        CTextFileWrite replace(path(), TextEncoding::Utf8);
        CTextFileWrite append(path("log.txt"), TextEncoding::Utf8, true);
        CTextFileWrite fresh(path("new.txt"), TextEncoding::Utf8);
        replace << "half of the new";
        append << "half a line";
        fresh << "half";
        // The exception unwinds through all three destructors, which must discard their pending
        // text.
        throw std::runtime_error("interrupted");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(bytes(), QByteArray("old content"));
    EXPECT_EQ(bytes("log.txt"), QByteArray("0123456789"));
    EXPECT_FALSE(QFile::exists(path("new.txt")));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary file left

    // A writer destroyed during unwinding of an exception it did not see still commits when it is closed
    // normally inside a catch block.
    try {
        throw std::runtime_error("earlier");
    } catch (const std::runtime_error&) {
        // This destructor runs while a caught exception is still active but is not unwinding
        // through it, and that must not be taken as failure.
        CTextFileWrite writer(path(), TextEncoding::Utf8);
        writer << "written in a handler";
    }
    EXPECT_EQ(bytes(), QByteArray("\xEF\xBB\xBFwritten in a handler"));
}

TEST_F(TextFileTest, AReadErrorIsNotTheEndOfTheText) {
    // Reading this process's memory from address 0 fails with an I/O error.
    CTextFileRead reader(std::filesystem::path("/proc/self/mem"));
    if (!reader.IsOpen())
        GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    QString text = "stale";
    // A read error is reported as false, not as an empty text at end of file, and the output is
    // cleared rather than keeping "stale".
    EXPECT_FALSE(reader.ReadAllText(text));
    EXPECT_TRUE(text.isEmpty());
    CTextFileRead narrow(std::filesystem::path("/proc/self/mem"));
    std::string bytes = "stale";
    // Narrow reading through a separate reader fails the same way.
    EXPECT_FALSE(narrow.ReadAllNarrow(bytes));
}

TEST_F(TextFileTest, ReadsLinesAsTheLineEndsSay) {
    struct Case {
        QByteArray content;
        std::vector<QString> expected;
    };
    // CR LF is one break, LF CR is two with an empty line between, and a lone CR is one. A final
    // line end yields a trailing empty line, and an empty file yields one empty line. The two
    // UTF-16 cases start with their marks and use two-byte line ends.
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b", ""}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\rb", {"a", "b"}},
        {"", {""}},
        {"\xEF\xBB\xBF", {""}},
        {"\xEF\xBBx", {QString::fromUtf16(u"\xFFFD\xFFFDx")}}, // not a mark: ANSI (UTF-8) from the first byte
        {QByteArray("\xFF\xFE"
                    "a\0\n\0b\0",
                    8),
         {"a", "b"}},
        {QByteArray("\xFE\xFF\0a\0\r\0\n\0b", 10), {"a", "b"}},
    };
    for (const auto& c : cases) {
        put(c.content);
        const auto got = lines();
        // The size check plus the loop up to the shorter length report every differing line
        // without indexing past either vector.
        EXPECT_EQ(got.size(), c.expected.size()) << c.content.toHex().constData();
        for (std::size_t i = 0; i < std::min(got.size(), c.expected.size()); ++i)
            EXPECT_EQ(got[i], c.expected[i]) << c.content.toHex().constData();
    }
}

TEST_F(TextFileTest, DecodesUtf8StrictlyAndAcceptsOldThreeByteHalves) {
    struct Case {
        QByteArray content;
        std::u16string expected;
    };
    // The cases are a four-byte sequence, the same character as two three-byte encoded halves, a
    // stray continuation byte, a lead byte cut short by ASCII, an overlong two-byte NUL, and a
    // lead byte cut off by the end of the file. Each bad sequence gives one U+FFFD.
    const Case cases[] = {
        {"\xEF\xBB\xBF\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xEF\xBB\xBF\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00"},
        {"\xEF\xBB\xBF\x80x", u"\xFFFDx"},
        {"\xEF\xBB\xBF\xE4x", u"\xFFFDx"},
        {"\xEF\xBB\xBF\xC0\x80", u"\xFFFD"},
        {"\xEF\xBB\xBF\xC3", u"\xFFFD"},
    };
    for (const auto& c : cases) {
        put(c.content);
        CTextFileRead reader(path());
        EXPECT_EQ(reader.GetEncoding(), TextEncoding::Utf8);
        std::u16string line;
        ASSERT_TRUE(reader.ReadWideLine(line));
        EXPECT_EQ(line, c.expected) << c.content.toHex().constData();
        // Each file holds one line without a line end, so the second read returns false and the
        // reader is at end of file.
        EXPECT_FALSE(reader.ReadWideLine(line));
        EXPECT_TRUE(reader.IsEof());
    }
}

TEST_F(TextFileTest, ReadAllTextJoinsWithTheSeparator) {
    put("a\nb");
    CTextFileRead reader(path());
    QString text;
    ASSERT_TRUE(reader.ReadAllText(text));
    // The default separator is CR LF, whatever line end the file used.
    EXPECT_EQ(text, "a\r\nb");

    put("x\ny\n");
    CTextFileRead second(path());
    std::string narrow;
    // The lines "x" and "y", plus the empty last line after the final LF, join with "|" as "x|y|".
    ASSERT_TRUE(second.ReadAllNarrow(narrow, "|"));
    EXPECT_EQ(narrow, "x|y|");

    CTextFileRead folder(m_dir.path()); // not a regular file
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_FALSE(folder.ReadTextLine(text));

    CTextFileRead missing(path("missing.txt"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.ReadAllText(text));
    EXPECT_FALSE(missing.ReadTextLine(text));
    // Close on a reader that never opened returns false.
    EXPECT_FALSE(missing.Close());
}

TEST_F(TextFileTest, RoundTripsAcrossBufferBoundariesAndCodePages) {
    QString line;
    // The 40000 characters, every third one U+D55C, are long enough to span buffer boundaries,
    // which can then fall inside multi-byte UTF-8 sequences; the closing surrogate pair adds a
    // four-byte one.
    for (int i = 0; i < 40000; ++i)
        line += QChar(i % 3 == 0 ? 0xD55C : 'a' + i % 26);
    line += QString::fromUtf16(u"\xD83D\xDE00");
    for (TextEncoding encoding :
         {TextEncoding::Utf8, TextEncoding::Utf16LittleEndian, TextEncoding::Utf16BigEndian}) {
        {
            CTextFileWrite writer(path(), encoding);
            writer << line;
            writer.WriteEndl();
            writer << line;
        }
        // No line end follows the second copy, so exactly two lines come back in each encoding.
        EXPECT_EQ(lines(), (std::vector<QString>{line, line})) << int(encoding);
    }

    put("\xC7\xD1\r\n\xB1\xDB");
    CTextFileRead korean(path());
    // The code page is set on the reader before the first read; the bytes carry no mark, so they
    // are read as ANSI.
    korean.SetCodePage(949);
    std::u16string wide;
    ASSERT_TRUE(korean.ReadWideLine(wide));
    EXPECT_EQ(wide, u"\xD55C");
    std::string narrow;
    ASSERT_TRUE(korean.ReadNarrowLine(narrow));
    EXPECT_EQ(narrow, "\xB1\xDB"); // ANSI lines come back as their bytes
}

} // namespace
