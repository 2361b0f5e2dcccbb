/*
 * Tests for the decoding side of the mail storage: finding and splitting header fields, reading
 * and rewriting header lines in files, decoding encoded words and quoted-printable and base64
 * bodies, reading attachment names, and parsing whole messages into a MimeDocument. The TempFiles
 * fixture gives each test its own temporary folder; put writes bytes there and get reads them
 * back, so a file can be compared byte for byte after a call changes it. Several tests first write
 * a message with MimeWriter::CreateMime and then parse or rewrite it, so the writer and the
 * decoder are checked against each other. Parsing tests pass an output folder to the MimeDecoder
 * constructor, and inline parts are saved under its images subfolder.
 */
#include "B64.h"
#include "MimeDecoder.h"
#include "MimeDocument.h"
#include "MimeWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Turns a UTF-8 source literal into a QString, so expectations with non-ASCII text can be written
// as they read.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The temporary folder lives as long as the fixture, so each test starts with an empty folder and
// its files go away with it.
class TempFiles : public ::testing::Test {
protected:
    // Returns the full path even when the open fails; the failure is recorded as a non-fatal
    // expectation and the test goes on. The file is closed when the QFile leaves scope, before the
    // caller reads it.
    QString put(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // An open failure is recorded and an empty array comes back, so a missing file also shows up
    // as a content mismatch.
    static QByteArray get(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    QTemporaryDir dir;
};

// ---- header reading ----

TEST(MimeDecoderHeader, GetHeaderValue) {
    // The block mixes letter case in names, repeats a name, puts a blank before one colon and ends
    // without a line end. Per the expectations: the name match ignores case and the first match
    // wins (ABC123, not second); the value keeps its leading blank; "To :" does not match "To";
    // and the unterminated last line gives nothing.
    const QString block = u("Date:x\r\nV-Ader-UNID:ABC123\r\nv-ader-unid:second\r\nTo : y\r\nLast:z");
    EXPECT_EQ(MimeDecoder::GetHeaderValue(block, u("V-ADER-UNID")), u("ABC123"));
    EXPECT_EQ(MimeDecoder::GetHeaderValue(u("V-Ader-UNID: ABC\r\n"), u("V-Ader-UNID")), u(" ABC"));
    EXPECT_EQ(MimeDecoder::GetHeaderValue(block, u("To")), QString());
    EXPECT_EQ(MimeDecoder::GetHeaderValue(block, u("Last")), QString());
    EXPECT_EQ(MimeDecoder::GetHeaderValue(QString(), u("Date")), QString());
    // A line without a colon runs on to a later colon, matches nothing, and the walk goes on.
    EXPECT_EQ(MimeDecoder::GetHeaderValue(u("no colon\r\nDate:1\r\n"), u("Date")), u("1"));
    // A line that begins with a colon stops the search, so the Date field after it is not found,
    // unlike the colon-less line just above.
    EXPECT_EQ(MimeDecoder::GetHeaderValue(u(":x\r\nDate:1\r\n"), u("Date")), QString());
}

// DocumentId trims the value; an empty value gives an empty id, and a blank before the colon means
// the field is not found.
TEST(MimeDecoderHeader, DocumentIdIsTheTrimmedStoredId) {
    EXPECT_EQ(MimeDecoder::DocumentId(u("Subject: s\r\nv-ader-unid: abc123 \r\n")), u("abc123"));
    EXPECT_EQ(MimeDecoder::DocumentId(u("V-Ader-UNID:\r\n")), QString());
    EXPECT_EQ(MimeDecoder::DocumentId(u("V-Ader-UNID :abc123\r\n")), QString());
}

// The header part ends at the first empty line, with bare LF line ends accepted, but the body part
// here is only found after a CRLF CRLF separator. Without any empty line there is no header part
// at all.
TEST(MimeDecoderHeader, SplitAndFind) {
    EXPECT_EQ(MimeDecoder::GetHeaderPart(u("a:1\nb:2\n\nbody")), u("a:1\nb:2"));
    EXPECT_EQ(MimeDecoder::GetBodyPart(u("a:1\nb:2\n\nbody")), QString());
    EXPECT_EQ(MimeDecoder::GetHeaderPart(u("a:1\r\n\r\nbody\r\n\r\nmore")), u("a:1"));
    EXPECT_EQ(MimeDecoder::GetBodyPart(u("a:1\r\n\r\nbody\r\n\r\nmore")), u("body\r\n\r\nmore"));
    EXPECT_EQ(MimeDecoder::GetHeaderPart(u("a:1\r\nb:2")), QString());

    const QString header = u("To: a\r\nX-Real-To: b\r\nTo: c\r\n");
    // The result is the last "To:" in the block, not the first one or the one inside X-Real-To,
    // and the name is matched without regard to case.
    EXPECT_EQ(MimeDecoder::FindHeaderField(header, u("to")), header.lastIndexOf(u("To:")));
    // With a trailing colon in the name, the match can fall inside a longer field name: position 7
    // is where "Subject" starts within "X-Real-Subject".
    EXPECT_EQ(MimeDecoder::FindHeaderField(u("X-Real-Subject: a\r\n"), u("subject:")), 7);
    EXPECT_EQ(MimeDecoder::FindHeaderField(header, u("cc")), -1);
    // A letter whose lower case is longer ("İ") does not shift the position.
    const QString turkish = u("X-Real-Subject: \xC4\xB0zmir\r\nTo: a\r\nCc: b\r\n");
    // The positions are checked against the original text, so lower-casing for the comparison must
    // not move them even when one letter lowers to two code units.
    EXPECT_EQ(MimeDecoder::FindHeaderField(turkish, u("To")), turkish.indexOf(u("To:")));
    EXPECT_EQ(MimeDecoder::FindHeaderField(turkish, u("cc:")), turkish.indexOf(u("Cc:")));
    // The value of the field FindHeaderField picks, the last To, is replaced right after its colon
    // with no blank, and its CRLF is kept.
    QString replaced = header;
    MimeDecoder::ReplaceHeaderField(replaced, u("to"), u("new"));
    EXPECT_EQ(replaced, u("To: a\r\nX-Real-To: b\r\nTo:new\r\n"));

    // GetHeaderLine unfolds the continuation, drops the trailing blanks and the fold's leading
    // blank, and stops at the next field. A negative start gives the whole text, trimmed.
    const QString typed = u("Content-Type: multipart/related;  \r\n boundary=\"b\"\r\nNext: x");
    EXPECT_EQ(MimeDecoder::GetHeaderLine(typed, 0), u("Content-Type: multipart/related;boundary=\"b\""));
    EXPECT_EQ(MimeDecoder::GetHeaderLine(typed, -5), typed.trimmed());
}

// Reading stops at the empty line, so the body never appears. The BOM is dropped, the first
// field's name is rewritten to the prefix the other fields use, "&nbsp;" in a value becomes "-",
// and a bare LF becomes CRLF.
TEST_F(TempFiles, ReadHeaderLines) {
    const QString path = put(
        "a.eml", "\xEF\xBB\xBFX-Brimvault-ReadCount:0\r\nSubject: a&nbsp;b\nV-Ader-UNID:1\r\n\r\nbody\r\n");
    EXPECT_EQ(MimeDecoder::ReadHeaderLines(path),
              u("V-Ader-ReadCount:0\r\nSubject: a-b\r\nV-Ader-UNID:1\r\n"));
    // A file that begins with an empty line has no header lines, and a missing file gives an empty
    // string rather than an error.
    EXPECT_EQ(MimeDecoder::ReadHeaderLines(put("b.eml", "\r\nA:1\r\n")), QString());
    EXPECT_EQ(MimeDecoder::ReadHeaderLines(dir.filePath(u("missing.eml"))), QString());
    // ReadTextFile turns bare LF into CRLF and leaves existing CRLF pairs unchanged, so "a\nb\r\n"
    // becomes "a\r\nb\r\n".
    EXPECT_EQ(MimeDecoder::ReadTextFile(put("c.eml", "a\nb\r\n")), u("a\r\nb\r\n"));
}

TEST_F(TempFiles, ChangeSubjectRewritesTheField) {
    // The real subject kept in "X-Real-Subject" stays; only the Subject field changes.
    const QString path =
        put("m.eml", "\xEF\xBB\xBF"
                     "From: x\r\nX-Real-Subject: old\r\nSUBJECT: old\r\n\r\nbody \xEC\x95\x88\n");
    // The field name keeps its stored case (SUBJECT), the new value follows the colon with no
    // blank, and the body's bare LF comes back as CRLF.
    ASSERT_TRUE(MimeDecoder::ChangeSubject(path, u("=?UTF-8?Q?new?=")));
    EXPECT_EQ(get(path), QByteArray("\xEF\xBB\xBF"
                                    "From: x\r\nX-Real-Subject: old\r\n"
                                    "SUBJECT:=?UTF-8?Q?new?=\r\n\r\nbody \xEC\x95\x88\r\n"));
    // A file without a BOM gains one when it is rewritten.
    const QString other = put("o.eml", "X-Real-Subject: a\r\nSubject: b\r\n\r\nx");
    ASSERT_TRUE(MimeDecoder::ChangeSubject(other, u("c")));
    EXPECT_EQ(get(other), QByteArray("\xEF\xBB\xBFX-Real-Subject: a\r\nSubject:c\r\n\r\nx"));
    // A folded subject goes whole, its continuation lines too.
    const QString folded =
        put("f.eml", "Subject: =?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=\r\n\t=?UTF-8?Q?c?=\r\nTo: d\r\n\r\nx");
    // Both continuation lines, the one starting with a blank and the one starting with a tab, go
    // with the old value.
    ASSERT_TRUE(MimeDecoder::ChangeSubject(folded, u("e")));
    EXPECT_EQ(get(folded), QByteArray("\xEF\xBB\xBFSubject:e\r\nTo: d\r\n\r\nx"));
}

TEST_F(TempFiles, ChangeSubjectKeepsTheRestOfAStoredMessage) {
    // Case R ends with an empty line, case M without a line end: both stay byte for byte.
    for (const bool withAttachment : {false, true}) {
        // The same header and body are stored once as a related message and once as a mixed one
        // with an attachment, so both container layouts pass through ChangeSubject.
        MimeMessageInput in;
        in.folder = dir.path();
        in.fileName = u("stored");
        in.headerBlock = u("Subject:=?UTF-8?Q?old?=\r\nV-Ader-UNID:A1");
        in.qpBody = QByteArray("<p>=EC=95=88</p>");
        if (withAttachment) {
            in.attachNames << u("a.bin");
            in.attachData << QByteArray("AAEC");
        }
        const MimeWriteResult written = MimeWriter().CreateMime(in);
        ASSERT_TRUE(written.ok);
        const QString path = dir.filePath(written.name + u(".eml"));
        const QByteArray before = get(path);
        ASSERT_TRUE(MimeDecoder::ChangeSubject(path, u("=?UTF-8?Q?new?=")));
        // The whole file must equal the stored bytes with only the subject text swapped, so any
        // change to line ends, boundaries or trailing bytes fails the test.
        EXPECT_EQ(get(path),
                  QByteArray(before).replace("Subject:=?UTF-8?Q?old?=", "Subject:=?UTF-8?Q?new?="));
        QFile::remove(path);
    }
}

// Each case must return false and leave the file byte for byte as it was: no empty line ending the
// header, only an X-Real-Subject field, a subject whose value ends in ";", a new subject holding
// CRLF or a bare LF, and bodies that are not valid UTF-8, with or without a BOM.
TEST_F(TempFiles, ChangeSubjectLeavesOddFilesUntouched) {
    const QByteArray noBlank = "Subject: a\r\nFrom: b\r\n";
    const QByteArray noSubject = "From: b\r\nX-Real-Subject: a\r\n\r\nbody";
    const QByteArray joined = "Subject: a;\r\nFrom: b\r\n\r\nbody";
    const QByteArray fine = "Subject: a\r\n\r\nbody";
    struct Case {
        const char* name;
        QByteArray bytes;
        QString subject;
    } cases[] = {{"1.eml", noBlank, u("x")},
                 {"2.eml", noSubject, u("x")},
                 {"3.eml", joined, u("x")},
                 {"4.eml", fine, u("x\r\nBcc: evil@x")},
                 {"5.eml", fine, u("x\ny")},
                 // Another client's message in a code page other than UTF-8: its bytes would be lost.
                 {"6.eml", "Subject: a\r\n\r\n\xC7\xD1\xB1\xDB body", u("x")},
                 {"7.eml", "\xEF\xBB\xBFSubject: a\r\n\r\nbody \xFF", u("x")}};
    for (const Case& c : cases) {
        const QString path = put(c.name, c.bytes);
        EXPECT_FALSE(MimeDecoder::ChangeSubject(path, c.subject)) << c.name;
        EXPECT_EQ(get(path), c.bytes) << c.name;
    }
    // A missing file is refused and is not created by the attempt.
    EXPECT_FALSE(MimeDecoder::ChangeSubject(dir.filePath(u("missing.eml")), u("x")));
    EXPECT_FALSE(QFile::exists(dir.filePath(u("missing.eml"))));
    // A replacement character that the file itself holds is text like any other.
    const QString held = put("8.eml", "Subject: a\r\n\r\n\xEF\xBF\xBD");
    // Refusal depends on invalid bytes, not on U+FFFD itself: a file that already holds a valid
    // replacement character is rewritten normally.
    EXPECT_TRUE(MimeDecoder::ChangeSubject(held, u("x")));
    EXPECT_EQ(get(held), QByteArray("\xEF\xBB\xBFSubject:x\r\n\r\n\xEF\xBF\xBD"));
}

TEST_F(TempFiles, SaveTextFileModes) {
    const QString text = u("a\r\n\xEC\x95\x88\xF0\x9F\x98\x80");
    // With the flag set the BOM comes first and the text follows as UTF-8; without it only the
    // UTF-8 bytes are written.
    ASSERT_TRUE(MimeDecoder::SaveTextFile(dir.filePath(u("bom.txt")), text, true));
    EXPECT_EQ(get(dir.filePath(u("bom.txt"))), QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    ASSERT_TRUE(MimeDecoder::SaveTextFile(dir.filePath(u("raw.txt")), text, false));
    EXPECT_EQ(get(dir.filePath(u("raw.txt"))), text.toUtf8());
    // A path in a folder that does not exist returns false; the folder is not created.
    EXPECT_FALSE(MimeDecoder::SaveTextFile(dir.filePath(u("no/such/dir.txt")), text, false));
}

// ---- decoding ----

TEST(MimeDecoderWords, EncodedWords) {
    const QString word = u("\xEC\x95\x88\xEB\x85\x95"); // 안녕
    const QString b64 = QString::fromLatin1(word.toUtf8().toBase64());
    // The charset name and the B or Q letter are matched without regard to case.
    EXPECT_EQ(MimeDecoder::DecodeEncodedWord(u("=?utf-8?B?") + b64 + u("?=")), word);
    EXPECT_EQ(MimeDecoder::DecodeEncodedWord(u("=?UTF-8?b?") + b64 + u("?=")), word);
    const QString eucKr = QString::fromLatin1(QByteArray("\xBE\xC8\xB3\xE7").toBase64());
    EXPECT_EQ(MimeDecoder::DecodeEncodedWord(u("=?euc-kr?B?") + eucKr + u("?=")), word);
    EXPECT_EQ(MimeDecoder::DecodeEncodedWord(u("=?UTF-8?Q?=ED=95=9C?=")), u("\xED\x95\x9C"));
    // Between two encoded words the whitespace is dropped, so "a_b" and "c" join as "a bc", while
    // text outside the words keeps its blanks; "_" in a Q word stands for a blank.
    EXPECT_EQ(MimeDecoder::DecodeEncodedWord(u("pre =?UTF-8?Q?a_b?= =?UTF-8?Q?c?= post")),
              u("pre a bc post"));
    // "=?" that does not begin a complete encoded word is left as plain text.
    EXPECT_EQ(MimeDecoder::DecodeEncodedWord(u("plain =? text")), u("plain =? text"));
    // Q words with raw blanks, as some messages hold them, are read too; a B word with a blank is no word.
    EXPECT_EQ(MimeDecoder::DecodeEncodedWord(u("=?UTF-8?Q? Lee?=")), u(" Lee"));
    EXPECT_EQ(MimeDecoder::DecodeEncodedWord(u("=?UTF-8?Q?Kim, =EC=95=88?= =?UTF-8?q? b?=")),
              u("Kim, \xEC\x95\x88 b"));
    // A B word with a blank in it, or any word with a line break in it, is returned exactly as
    // written.
    EXPECT_EQ(MimeDecoder::DecodeEncodedWord(u("=?UTF-8?B?YW Jj?=")), u("=?UTF-8?B?YW Jj?="));
    EXPECT_EQ(MimeDecoder::DecodeEncodedWord(u("=?UTF-8?Q?a\r\n b?=")), u("=?UTF-8?Q?a\r\n b?="));
    // A truncated UTF-8 sequence becomes U+FFFD and decoding goes on.
    const QString truncated = MimeDecoder::QDecodeUtf8(u("=ED=95x=41"));
    // Only the shape is checked: the broken sequence yields one or more U+FFFD at the start, and
    // the remaining "xA" decodes normally after it.
    EXPECT_TRUE(truncated.startsWith(QChar(0xFFFD)) && truncated.endsWith(u("xA")))
        << truncated.toStdString();
    EXPECT_EQ(QString(truncated).remove(QChar(0xFFFD)), u("xA"));
}

// Encoded words are read by the labels browsers know, and say which charset
// replaced bytes.
TEST(MimeDecoderWords, LabelsAreReadAsBrowsersReadThem) {
    // Builds a B word from a charset label and raw bytes, so each case names the bytes as they sit
    // in that charset.
    const auto b = [](const char* label, const QByteArray& bytes) {
        return u("=?") + u(label) + u("?B?") + QString::fromLatin1(bytes.toBase64()) + u("?=");
    };
    // lossy holds the name of the charset that had to replace bytes, and stays empty when every
    // byte was read.
    const struct {
        QString word;
        QString text;
        const char* lossy;
    } cases[] = {
        {b("ks_c_5601-1987", "\xC8\xB8\xC0\xC7"), u("회의"), ""},
        {b("euc-kr", "\x8C\x63"), u("똠"), ""},
        {u("=?iso-8859-1?Q?=22Caf=E9=22_=805?="), u("\"Café\" €5"), ""},
        {b("gb2312", "\x86\xB4"), u("喆"), ""},
        {b("shift_jis", "\x87\x40\x87\x8A"), u("①㈱"), ""},
        {u("=?utf-8*ko?Q?=ED=95=9C?="), u("한"), ""},
        {u("=?x-foo?Q?abc?="), u("abc"), ""},
        {b("euc-kr", "\xC8\xB8\xFF"), u("회\uFFFD"), "CP949"},
        {u("=?x-foo?Q?a=FF?= =?euc-kr?Q?=FF?="), u("a\uFFFD\uFFFD"), "UTF-8"},
    };
    // SCOPED_TRACE labels each failure with the word that caused it, since the loop lines are the
    // same for every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word.toStdString());
        QString lossy;
        // In the last case the unknown label x-foo falls back to UTF-8 and loses a byte first, so
        // "UTF-8" is reported although the euc-kr word also loses one; the unknown label in the
        // case before it decodes cleanly because its text is ASCII.
        EXPECT_EQ(MimeDecoder::DecodeEncodedWord(c.word, &lossy), c.text);
        EXPECT_EQ(lossy, u(c.lossy));
    }
}

TEST(MimeDecoderWords, HeaderValues) {
    const QString block = u("To:=?UTF-8?Q?=20Lee?=, =?UTF-8?Q?=20Park?=\r\n"
                            "Subject: =?UTF-8?Q?one?=\r\n =?UTF-8?Q?_two?=\r\n\tthree  four\r\nCC:x");
    // The first word's encoded blank is kept; the whitespace between the two words is not, yet ",
    // " sits inside the second word's gap as plain text and stays.
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(block, u("to")), u(" Lee, Park"));
    // Folded lines are joined, words decoded and joined, and the run of two blanks in "three
    // four" shrinks to one.
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(block, u("Subject")), u("one two three four"));
    // Unlike GetHeaderValue, the last field is found even though no line end follows it.
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(block, u("CC")), u("x"));
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(u("To:=?UTF-8?Q? Lee?=, =?UTF-8?Q? Park?=\r\n"), u("To")),
              u(" Lee, Park"));
    // A quoted value has its backslash escapes removed; the following "size" parameter is not part
    // of it.
    EXPECT_EQ(MimeDecoder::GetParameter(u("attachment; filename=\"a \\\"b\\\".doc\"; size=3"), u("filename")),
              u("a \"b\".doc"));
    EXPECT_EQ(MimeDecoder::GetParameter(u("text/html; charset=utf-8; name=x"), u("charset")), u("utf-8"));
    // The parameter name must match whole, so "xname" does not answer for "name".
    EXPECT_EQ(MimeDecoder::GetParameter(u("text/html; xname=1"), u("name")), QString());
}

TEST(MimeDecoderBodies, Decoders) {
    // Soft breaks after "=", with CRLF or bare LF, are removed; "=3D" gives "="; and the
    // incomplete "=4" at the end stays as written.
    EXPECT_EQ(MimeDecoder::DecodeQuotedPrintable(u("ab=\r\ncd=3D=C3=A9=\nx=4")),
              QByteArray("abcd=\xC3\xA9x=4"));
    EXPECT_EQ(MimeDecoder::DecodeBase64Text(u("AP8A\r\nAQ==")), QByteArray("\x00\xFF\x00\x01", 4));
    // "=" ends its own group only: two texts one after the other decode as each would alone.
    EXPECT_EQ(MimeDecoder::DecodeBase64Text(u("QQ==QUJD")), QByteArray("AABC"));
    // Characters outside the base64 alphabet, whether wide or Latin-1, are skipped and the rest
    // still decodes to "ABC".
    EXPECT_EQ(MimeDecoder::DecodeBase64Text(u("QU\xEC\x95\x88JD")), QByteArray("ABC"));
    EXPECT_EQ(MimeDecoder::DecodeBase64Text(QString::fromLatin1("\xD1\xD5\xCA\xC4")), QByteArray("ABC"));
    EXPECT_EQ(MimeDecoder::DecodeBase64Text(QString()), QByteArray());

    // The thread's buffer behind the results: a result still held keeps its
    // bytes while later calls decode, shorter and longer ones alike.
    const QByteArray large(300000, 'x');
    const QString largeText =
        QString::fromStdString(B64EncodeBytes(large.constData(), std::size_t(large.size())));
    // This result is held while a shorter and then a longer decode run, and must still equal the
    // input afterwards.
    const QByteArray held = MimeDecoder::DecodeBase64Text(largeText);
    const QByteArray shorter = MimeDecoder::DecodeBase64Text(u("QUJD"));
    EXPECT_EQ(MimeDecoder::DecodeBase64Text(largeText), large);
    EXPECT_EQ(held, large);
    EXPECT_EQ(shorter, QByteArray("ABC"));
    // Quoted-printable bodies are decoded and read as UTF-8; an encoding name the decoder does not
    // transform, such as 7bit, returns the text unchanged.
    EXPECT_EQ(MimeDecoder::DecodeBody(u("=EC=95=88"), u("Quoted-Printable")), u("\xEC\x95\x88"));
    EXPECT_EQ(MimeDecoder::DecodeBody(u("=EC"), u("7bit")), u("=EC"));
}

// Unlike DecodeBase64Text, saving stops at the first padding: "QQ==QUJD" saves only "A". Line
// breaks are skipped, empty data still makes an empty file, a "!" fails the save and leaves no
// file, and an unknown name returns false.
TEST_F(TempFiles, SaveAttachmentDecodesUpToTheEndMark) {
    MimeDocument document;
    document.AddAttachment(u("joined"), u("QQ==QUJD"));
    document.AddAttachment(u("whole"), u("QUJD\r\nQUJD"));
    document.AddAttachment(u("empty"), QString());
    document.AddAttachment(u("broken"), u("QU!D"));
    struct Case {
        const char* name;
        bool saved;
        QByteArray bytes;
    } cases[] = {
        {"joined", true, "A"}, {"whole", true, "ABCABC"}, {"empty", true, ""}, {"broken", false, ""}};
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(document.SaveAttachment(QString::fromLatin1(c.name), path), c.saved) << c.name;
        EXPECT_EQ(QFile::exists(path), c.saved) << c.name;
        if (c.saved) {
            EXPECT_EQ(get(path), c.bytes) << c.name;
        }
    }
    EXPECT_FALSE(document.SaveAttachment(u("missing"), dir.filePath(u("missing"))));
}

// An attachment's name in every form a stored message carries it: the RFC
// 2231 form (whole or in sections, encoded or not, in any charset) before the
// encoded word that messages stored before carry.
TEST(MimeDecoderParse, AttachmentNamesInBothForms) {
    struct Case {
        const char* disposition;
        const char* name;
    } cases[] = {
        {"attachment; filename=\"=?UTF-8?Q?=EC=95=88=2Edoc?=\"", "안.doc"},
        {"attachment; filename*=UTF-8''%EC%95%88.doc", "안.doc"},
        {"attachment;\r\n filename*0*=UTF-8''%EC%95;\r\n filename*1*=%88%22%3B.doc", "안\";.doc"},
        {"attachment; filename*0=\"a \\\"b\";\r\n filename*1*=%EC%95%88", "a \"b안"},
        {"attachment; filename*=iso-8859-1'en'caf%E9.txt", "café.txt"},
        {"attachment; filename*1*=b.txt; filename*0*=UTF-8''a", "ab.txt"},
        {"attachment; filename*0*=UTF-8''a; filename*2*=c", "a"},
        {"attachment; filename=\"old.txt\"; filename*=UTF-8''new.txt", "new.txt"},
        {"attachment; FILENAME*=utf-8''100%25%2", "100%%2"},
        {"attachment; filename*1*=b; filename=\"old.txt\"", "old.txt"},
    };
    // Each disposition is placed in a small header block after an unrelated Content-Type line.
    // Sections are joined in number order whatever order they appear in; a gap in the numbers ends
    // the name, so "a" without "c"; percent signs that do not form an escape are kept as text; and
    // when no section 0 is present the plain filename is used.
    for (const Case& c : cases)
        EXPECT_EQ(MimeDecoder::GetAttachmentFileName(u("Content-Type: text/plain\r\nContent-Disposition: ") +
                                                     u(c.disposition) + u("\r\n")),
                  u(c.name))
            << c.disposition;
}

// The plain-text part comes first, so its text becomes the document's HTML and the html part after
// it is not used.
TEST(MimeDecoderParse, FirstTextPartOfAnAlternativeWins) {
    const QString message = u("Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
                              "--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                              "--b\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n--b--\r\n");
    MimeDocument document;
    MimeDecoder().ParseMessage(message, document);
    EXPECT_EQ(document.GetHtml(), u("plain"));
}

TEST_F(TempFiles, ParseMessageReadsWhatTheWriterWrote) {
    MimeMessageInput in;
    in.folder = dir.path();
    in.fileName = u("doc");
    in.headerBlock = u("Subject:=?UTF-8?Q?=20=EC=95=88?=");
    // The "=3D" in the stored body becomes "=" once decoded, and the cid reference is later
    // replaced by the saved file's path.
    in.qpBody = QByteArray("<img src=3D\"cid:BrimvaultCID##001\"> =EC=95=88");
    in.inlineNames << u("logo.png");
    in.inlineData << QByteArray("\x89PNG\x00", 5).toBase64();
    in.inlineCids << u("cid:BrimvaultCID##001");
    // The first attachment name holds non-ASCII text and quotes, so it must survive the writer's
    // encoding and the decoder's reading unchanged.
    in.attachNames << u("\xEC\x95\x88\xEB\x85\x95 \"q\".doc") << u("b.bin");
    in.attachData << QByteArray("AAEC") << QByteArray("AP8A\r\nAQ==");
    const MimeWriteResult written = MimeWriter().CreateMime(in);
    ASSERT_TRUE(written.ok);

    const QString out = dir.filePath(u("out"));
    const QString text = MimeDecoder::ReadTextFile(dir.filePath(written.name + u(".eml")));
    MimeDocument document;
    MimeDecoder(out).ParseMessage(text, document);

    // Inline parts carry no name: each gets a file of its own in the images folder.
    const QString imagePath = document.GetInlinePath(u("BrimvaultCID##001"));
    EXPECT_TRUE(imagePath.startsWith(out + u("/images/img"))) << imagePath.toStdString();
    EXPECT_EQ(document.GetHtml(), u("<img src=\"") + imagePath + u("\"> \xEC\x95\x88"));
    EXPECT_TRUE(document.HtmlWasQuotedPrintable());
    ASSERT_EQ(document.GetInlineIds(), QStringList{u("BrimvaultCID##001")});
    EXPECT_EQ(document.GetInlineData(u("BrimvaultCID##001")), QByteArray("\x89PNG\x00", 5));
    EXPECT_EQ(get(imagePath), QByteArray("\x89PNG\x00", 5));

    QStringList names;
    document.GetAttachmentNames(names);
    // The names come back in a different order than they were added: b.bin first.
    EXPECT_EQ(names, (QStringList{u("b.bin"), u("\xEC\x95\x88\xEB\x85\x95 \"q\".doc")}));
    // Attachment data stays as the stored base64 text; only SaveAttachment decodes it.
    EXPECT_EQ(document.GetAttachmentData(u("b.bin")), u("AP8A\r\nAQ=="));
    ASSERT_TRUE(document.SaveAttachment(u("b.bin"), dir.filePath(u("b.bin"))));
    EXPECT_EQ(get(dir.filePath(u("b.bin"))), QByteArray("\x00\xFF\x00\x01", 4));
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(MimeDecoder::GetHeaderPart(text), u("subject")),
              u(" \xEC\x95\x88"));

    QString html = document.GetHtml();
    // UnresolveContentIds turns the file path in the HTML back into the cid reference it replaced.
    document.UnresolveContentIds(html);
    EXPECT_EQ(html, u("<img src=\"cid:BrimvaultCID##001\"> \xEC\x95\x88"));
}

TEST_F(TempFiles, PartNamesBecomeBaseNamesOnly) {
    // Each inline part's name holds path pieces: parent steps, a bare "..", and a backslash
    // separator.
    const QString message =
        u("Content-Type: multipart/related; boundary=\"b\"\r\n\r\n"
          "--b\r\nContent-Type: image/png; name=\"../../evil.png\"\r\nContent-ID: <a>\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
          "--b\r\nContent-Type: image/png; name=\"..\"\r\nContent-ID: <b>\r\n\r\nx\r\n"
          "--b\r\nContent-Type: image/png; name=\"..\\\\c.png\"\r\nContent-ID: <c>\r\n\r\ny\r\n--b--");
    const QString out = dir.filePath(u("out"));
    MimeDocument document;
    MimeDecoder(out).ParseMessage(message, document);
    // Only the last path piece is used as the name, so the file lands inside the images folder.
    EXPECT_EQ(document.GetInlinePath(u("a")), out + u("/images/evil.png"));
    EXPECT_EQ(get(out + u("/images/evil.png")), QByteArray("\x00\x01\x02", 3));
    // A name that is only ".." is not used; a generated name starting with "img" takes its place.
    EXPECT_TRUE(document.GetInlinePath(u("b")).startsWith(out + u("/images/img")));
    EXPECT_EQ(document.GetInlinePath(u("c")), out + u("/images/c.png"));
    // The temporary folder holds only "out", so no part was written outside the output folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u("out")});
}

// Every inline part gets a file of its own, however many share a name, and a
// name already taken in the folder is never replaced.
TEST_F(TempFiles, ManyPartsOfOneNameEachGetAFile) {
    const QString out = dir.filePath(u("out"));
    ASSERT_TRUE(QDir().mkpath(out + u("/images")));
    // This file takes the name the numbering would give to the second part.
    put("out/images/1_same.png", "keep");
    constexpr int kParts = 1001;
    QString message = u("Content-Type: multipart/related; boundary=\"b\"\r\n\r\n");
    for (int i = 0; i < kParts; ++i)
        message += u("--b\r\nContent-Type: image/png; name=\"same.png\"\r\nContent-ID: <%1>\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n")
                       .arg(i);
    message += u("--b--");
    MimeDocument document;
    MimeDecoder(out).ParseMessage(message, document);
    ASSERT_EQ(document.GetInlineCount(), kParts);
    // The first part gets the plain name; later parts get a number prefix, and taken names are
    // skipped: part 1 would get "1_", which exists, so it gets "2_"; part 1000 ends at "1001_".
    EXPECT_EQ(document.GetInlinePath(u("0")), out + u("/images/same.png"));
    EXPECT_EQ(document.GetInlinePath(u("1")), out + u("/images/2_same.png"));
    EXPECT_EQ(document.GetInlinePath(u("1000")), out + u("/images/1001_same.png"));
    EXPECT_EQ(get(out + u("/images/1001_same.png")), QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(get(out + u("/images/1_same.png")), QByteArray("keep"));
    // One file per part plus the file written before the parse.
    EXPECT_EQ(QDir(out + u("/images")).entryList(QDir::Files | QDir::Hidden).size(), kParts + 1);
}

// The first part has no header lines, blanks follow its delimiter, and the message has preamble
// and epilogue text; only the part's body becomes the HTML, without its final line end.
TEST(MimeDecoderParse, PartsWithoutHeadersAndPadding) {
    // The first part has no header lines; its body keeps its own empty lines.
    const QString message = u("Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\npreamble\r\n"
                              "--b  \r\n\r\n<p>a</p>\r\n\r\n<p>b</p>\r\n--b--\r\nepilogue");
    MimeDocument document;
    MimeDecoder().ParseMessage(message, document);
    EXPECT_EQ(document.GetHtml(), u("<p>a</p>\r\n\r\n<p>b</p>"));
}

// Each level has its own boundary, so each is inside the one before it: past
// the depth cap the rest is taken as one part as it stands, and the walk goes
// no deeper (without the cap, thousands of levels take gigabytes).
TEST(MimeDecoderParse, HostileNestingEnds) {
    // Each level opens a new multipart with its own boundary and never closes it, and the
    // innermost level holds one html part.
    const auto nested = [](int levels) {
        QString message;
        for (int i = 0; i < levels; ++i)
            message += u("Content-Type: multipart/mixed; boundary=\"b%1\"\r\n\r\n--b%1\r\n").arg(i);
        return message + u("Content-Type: text/html\r\n\r\ndeep");
    };
    MimeDocument shallow;
    // Twenty levels stay within the cap, so the innermost html is found.
    MimeDecoder().ParseMessage(nested(20), shallow);
    EXPECT_EQ(shallow.GetHtml(), u("deep"));
    MimeDocument deep;
    // Two hundred levels pass the cap: no HTML is found and the rest is kept as a single inline
    // entry.
    MimeDecoder().ParseMessage(nested(200), deep);
    EXPECT_TRUE(deep.GetHtml().isEmpty());
    EXPECT_EQ(deep.GetInlineCount(), 1);
}

// Only a whole line "--boundary" (or "--boundary--"), blanks after it allowed,
// is a delimiter; a body line that starts with one is text of the part.
TEST(MimeDecoderParse, DelimitersAreWholeLines) {
    // Blanks and a tab after the delimiter are allowed. Lines that only begin with "--b", or hold
    // it inside, stay body text, and the part after the closing delimiter is not read.
    const QString message =
        u("Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b \t\r\nContent-Type: text/html\r\n\r\n"
          "one\r\n--b-and-more\r\n--b--x\r\n x--b\r\nthree\r\n--b--\t\r\n"
          "--b\r\nContent-Type: text/html\r\n\r\nafter the end\r\n");
    MimeDocument document;
    MimeDecoder().ParseMessage(message, document);
    EXPECT_EQ(document.GetHtml(), u("one\r\n--b-and-more\r\n--b--x\r\n x--b\r\nthree"));
}

} // namespace
