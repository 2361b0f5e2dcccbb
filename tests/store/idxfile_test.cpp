// The folder side file: record bytes on disk, line fields, summaries and the header block read.

#include "IdxFile.h"
#include "MimeDecoder.h"
#include "MimeWriter.h"
#include "ScopedFileSizeLimit.h"
#include "UiTextTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <utility>

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString kSep = QString(QChar(IdxFile::kFieldSeparator));

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(IdxFileTest, EveryAppendIsOneRecordWithItsOwnByteOrderMark) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/Inbox";
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(IdxFile::SideFilePath(folder), tmp.path() + "/Inbox.idx");

    const QString line1 = IdxFile::MakeIdxLine("회의록", "a@x", "b@x", "1", "Mon, 1 Dec 2026", 1536);
    const QString line2 = IdxFile::MakeIdxLine("메모(2)", "", "c@x", "0", "d", 0);
    ASSERT_TRUE(IdxFile::MakeIdxFile(folder, line1));
    EXPECT_EQ(readAll(folder + ".idx"), "\xEF\xBB\xBF" + line1.toUtf8());

    // A side file someone made read-only is written all the same.
    QFile::setPermissions(folder + ".idx", QFileDevice::ReadOwner);
    ASSERT_TRUE(IdxFile::MakeIdxFile(folder, line2));
    EXPECT_EQ(readAll(folder + ".idx"), "\xEF\xBB\xBF" + line1.toUtf8() + "\xEF\xBB\xBF" + line2.toUtf8());
    // Named with a final "/", the folder still gets the side file beside it.
    EXPECT_EQ(IdxFile::SideFilePath(folder + "//"), tmp.path() + "/Inbox.idx");
    ASSERT_TRUE(IdxFile::MakeIdxFile(folder + "/", line1));
    EXPECT_FALSE(QFileInfo::exists(folder + "/.idx"));
    EXPECT_TRUE(readAll(folder + ".idx").endsWith("\xEF\xBB\xBF" + line1.toUtf8()));
    EXPECT_EQ(line1.toUtf8(), QByteArray("0\xE2\x95\x8A"
                                         "1\xE2\x95\x8A") +
                                  QString("회의록").toUtf8() +
                                  "\xE2\x95\x8A"
                                  "a@x\xE2\x95\x8A"
                                  "b@x\xE2\x95\x8A"
                                  "Mon, 1 Dec 2026\xE2\x95\x8A"
                                  " 1.54 KB\n");
    // An empty From gives two separators in a row.
    EXPECT_TRUE(line2.contains(kSep + kSep + "c@x"));
}

TEST(IdxFileTest, LineFieldsStayOneLineOfSevenFields) {
    QStringList fields = IdxFile::MakeIdxLine("name", "A" + kSep + "B", "x\r\ny\nz", "0",
                                              QString("d\r") + QChar(0) + "e\x01", 10)
                             .split(kSep);
    ASSERT_EQ(fields.size(), 7);
    EXPECT_EQ(fields[3], "A B");
    EXPECT_EQ(fields[4], "x y z");
    EXPECT_EQ(fields[5], "d  e "); // no NUL or other control character reaches the file
    EXPECT_EQ(fields[6], " 0.01 KB\n");

    // The name is the stored file's whole name: an 80-character title stored a
    // second time keeps its "(0)", so the record leads to that file.
    const QString title80 = QString(80, 'n');
    fields = IdxFile::MakeIdxLine(title80 + "(0)", "", "", "0", "", 0).split(kSep);
    EXPECT_EQ(fields[2], title80 + "(0)");

    // A summary cut never splits a character outside the basic plane.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(IdxFile::CutText(QString(79, 'a') + emoji + "b", 80), QString(79, 'a'));
    EXPECT_EQ(IdxFile::CutText(QString(78, 'a') + emoji, 80), QString(78, 'a') + emoji);
}

// A nearly full disk: the record does not fit, MakeIdxFile says so (the side
// file exists all the same) and the side file keeps exactly its records.
TEST(IdxFileTest, ARecordThatDoesNotFitIsReportedAndLeavesNoPart) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/Inbox";
    const QString line1 = IdxFile::MakeIdxLine("first", "a", "b", "0", "d", 1);
    ASSERT_TRUE(IdxFile::MakeIdxFile(folder, line1));
    const QByteArray before = readAll(folder + ".idx");
    {
        const ScopedFileSizeLimit fullDisk(before.size() + 10);
        EXPECT_FALSE(IdxFile::MakeIdxFile(folder, IdxFile::MakeIdxLine("second", "a", "b", "0", "d", 2)));
        EXPECT_EQ(IdxFile::AppendRecord(folder, line1, false), EFBIG);
    }
    EXPECT_EQ(readAll(folder + ".idx"), before);
    EXPECT_EQ(IdxFile::RecordNames(folder), QSet<QString>{"first"});
}

// A crash in the middle of an append leaves a last record without its line
// end. It is no record (nor is any line with fewer than seven fields), and
// every writer of records, the run's and the component's, starts the next one
// on a line of its own instead of gluing it to the cut one.
TEST(IdxFileTest, ATornLastRecordIsNoRecordAndTheNextStartsOnAFreshLine) {
    const QByteArray mark("\xEF\xBB\xBF");
    const QByteArray kept = mark + IdxFile::MakeIdxLine("kept", "a", "b", "0", "d", 1).toUtf8();
    const QByteArray longName(70000, 'n'); // longer than a piece of the look-up from the end
    // Once ended by the next append, a tail with all seven fields reads as a record.
    const struct {
        QByteArray bytes;
        bool allFields;
    } torn[] = {
        {mark + (QStringList{"0", "1", "torn", "fro"}.join(kSep)).toUtf8(), false},
        {mark + (QStringList{"0", "1", "torn", "f", "t", "d", " 1.0"}.join(kSep)).toUtf8(), true},
        {mark + (QStringList{"0", "1", "torn", "f", "t", "d", longName}.join(kSep)).toUtf8(), true},
        {mark, false},
    };
    const struct {
        const char* writer;
        std::function<bool(const QString&, const QString&)> append;
    } writers[] = {
        {"run", [](const QString& f, const QString& l) { return IdxFile::AppendRecord(f, l, false) == 0; }},
        {"component", [](const QString& f, const QString& l) { return IdxFile::WriteText(f, l, false); }},
    };
    const QString next = IdxFile::MakeIdxLine("next", "a", "b", "0", "d", 2);
    for (const auto& w : writers) {
        for (const auto& [tail, allFields] : torn) {
            SCOPED_TRACE(std::string(w.writer) + " after " + tail.left(40).toStdString());
            QTemporaryDir tmp;
            const QString folder = tmp.path() + "/Inbox";
            QFile side(folder + ".idx");
            ASSERT_TRUE(side.open(QIODevice::WriteOnly));
            side.write(kept + tail);
            side.close();
            EXPECT_EQ(IdxFile::RecordNames(folder), QSet<QString>{"kept"});
            EXPECT_FALSE(IdxFile::HasRecordOf(folder, "torn"));
            EXPECT_TRUE(IdxFile::HasRecordOf(folder, "kept"));

            ASSERT_TRUE(w.append(folder, next));
            EXPECT_EQ(readAll(folder + ".idx"), kept + tail + "\n" + mark + next.toUtf8());
            EXPECT_TRUE(IdxFile::HasRecordOf(folder, "next"));
            EXPECT_EQ(IdxFile::HasRecordOf(folder, "torn"), allFields);
            EXPECT_EQ(IdxFile::RecordNames(folder),
                      allFields ? (QSet<QString>{"kept", "torn", "next"}) : (QSet<QString>{"kept", "next"}));
            // A side file that ends with its line end gets no empty line.
            ASSERT_TRUE(w.append(folder, next));
            EXPECT_TRUE(readAll(folder + ".idx").endsWith(next.toUtf8() + mark + next.toUtf8()));
        }
    }
}

TEST(IdxFileTest, RecordNamesAreTheNameFieldsOfEveryRecord) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/Inbox";
    EXPECT_TRUE(IdxFile::RecordNames(folder).isEmpty());
    for (const QString& name : {QString("a"), QString("b(0)"), QString("회의 (3)")})
        ASSERT_EQ(IdxFile::AppendRecord(folder, IdxFile::MakeIdxLine(name, "x", "y", "0", "d", 5), false), 0);
    EXPECT_EQ(IdxFile::SyncSideFile(folder), 0);
    EXPECT_EQ(IdxFile::RecordNames(folder), (QSet<QString>{"a", "b(0)", "회의 (3)"}));
    EXPECT_EQ(IdxFile::SyncSideFile(tmp.path() + "/missing"), ENOENT);
}

// The look-up from the end finds every record of a side file longer than the
// pieces it reads, records cut by a piece's border too, and nothing else.
TEST(IdxFileTest, HasRecordOfFindsEveryRecordAndNoOther) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/Inbox";
    EXPECT_FALSE(IdxFile::HasRecordOf(folder, "a"));
    QStringList names;
    for (int i = 0; i < 400; ++i) {
        // Records of many lengths, one of them longer than two pieces.
        const int padding = i == 200 ? 140000 : i * 37 % 700;
        names.append(QStringLiteral("회의 %1 ").arg(i) + QString(padding, QChar(u'n')));
        ASSERT_EQ(
            IdxFile::AppendRecord(folder, IdxFile::MakeIdxLine(names.last(), "x", "y", "0", "d", i), false),
            0);
    }
    ASSERT_GT(QFileInfo(folder + ".idx").size(), 2 * 64 * 1024);
    EXPECT_EQ(IdxFile::RecordNames(folder), QSet<QString>(names.begin(), names.end()));
    for (const QString& name : names)
        EXPECT_TRUE(IdxFile::HasRecordOf(folder, name)) << name.toStdString();
    for (const QString& other : {QString("회의"), QString("회의 4000 "), QString("x"), QString()})
        EXPECT_FALSE(IdxFile::HasRecordOf(folder, other)) << other.toStdString();
}

TEST(IdxFileTest, SizeTextIsKilobytesWithTwoDecimals) {
    const struct {
        std::int64_t size;
        const char* text;
    } cases[] = {{0, " 0.00 KB"}, {999, " 1.00 KB"}, {1536, " 1.54 KB"}, {123456, "123.46 KB"}};
    for (const auto& c : cases)
        EXPECT_EQ(IdxFile::SizeText(c.size), c.text) << c.size;
}

TEST(IdxFileTest, RecipientSummary) {
    g_uiText.OthersSuffix = QStringLiteral(" 외 <N>명");
    const struct {
        QString addresses;
        int mode;
        QString expected;
    } cases[] = {
        {"\"김 민수\" <m@x>", 0, "김 민수 <m@x>"},
        {"A;B;C", 1, "A 외 2명"},
        {"A;B;C;", 1, "A 외 3명"},
        {"A,B", 1, "A 외 1명"},
        {"A;B;C", 0, "A;B;C"},
        {"solo", 1, "solo"},
        {QString(60, 'x'), 0, QString(50, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdxFile::MakeRecipientSummary(c.addresses, c.mode), c.expected)
            << c.addresses.toStdString();
    EXPECT_EQ(g_uiText.OthersSuffix, " 외 <N>명");
    g_uiText.OthersSuffix.clear();
}

TEST(IdxFileTest, HeaderBlockOfStoredAndForeignMessages) {
    QTemporaryDir tmp;
    const QString ours = tmp.path() + "/ours.eml";
    const QString foreign = tmp.path() + "/foreign.eml";
    {
        QFile file(ours);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBFV-Ader-ReadCount:0\r\nV-Ader-UNID:ABC\r\nSubject: s\r\n\r\nbody\r\n");
    }
    {
        QFile file(foreign);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Subject: f\nFrom: a@x\n\nbody\n");
    }
    const QString block = IdxFile::NormalizeEmlFile(ours);
    EXPECT_TRUE(IdxFile::HasReadCountHeader(block));
    EXPECT_TRUE(block.contains("V-Ader-UNID:ABC"));
    EXPECT_FALSE(block.contains("body"));
    EXPECT_EQ(IdxFile::NormalizeEmlFile(foreign), "Subject: f\r\nFrom: a@x");
    EXPECT_EQ(IdxFile::NormalizeEmlFile(tmp.path() + "/none.eml"), "");
    EXPECT_FALSE(IdxFile::HasReadCountHeader("x-mail-readcount"));
    EXPECT_TRUE(IdxFile::HasReadCountHeader("V-Ader-Mail-ReadCount:1\r\n"));
    EXPECT_FALSE(IdxFile::HasReadCountHeader("Subject: V-Ader-ReadCount:0\r\n")); // not a field name
}

// Bytes this process has read from files so far.
qint64 BytesRead() {
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// The duplicate check finds the id of a message as this client writes it and
// as an older client wrote it ("X-Brimvault" names), reading no further than
// the header of a large message.
TEST(IdxFileTest, HeaderBlockOfLargeMessagesIsReadAlone) {
    QTemporaryDir tmp;
    const QByteArray body = (QByteArray(72, 'x') + "=\r\n").repeated(50000); // 3.8 MB
    MimeMessageInput input;
    input.folder = tmp.path();
    input.fileName = "ours";
    input.date = "2026-12-01 15:04:05";
    input.version = "3.5";
    input.headerBlock = "V-Ader-UNID:ABC1\r\nSubject: s\r\n";
    input.qpBody = body;
    const MimeWriteResult written = MimeWriter().CreateMime(input);
    ASSERT_TRUE(written.ok) << written.error.toStdString();
    {
        QFile file(tmp.path() + "/older.eml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBFX-Brimvault-ReadCount:0\r\nX-Brimvault-UNID:OLD1\r\nSubject: o\r\n\r\n");
        file.write(body);
    }
    ASSERT_GE(BytesRead(), 0);
    for (const auto& [name, id] : {std::pair{"ours.eml", "abc1"}, std::pair{"older.eml", "old1"}}) {
        const qint64 before = BytesRead();
        const QString block = IdxFile::NormalizeEmlFile(tmp.path() + "/" + name);
        EXPECT_LT(BytesRead() - before, 1 << 20) << name;
        EXPECT_TRUE(IdxFile::HasReadCountHeader(block)) << name;
        EXPECT_EQ(MimeDecoder::DocumentId(block).toLower(), id) << name;
        EXPECT_FALSE(block.contains("xxxx")) << name;
    }
}

} // namespace
