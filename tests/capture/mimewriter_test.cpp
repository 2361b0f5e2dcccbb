/*
 * Tests for MimeWriter, which stores a message as a .eml file: a BOM, fixed header fields, the
 * page's header block, the quoted-printable HTML inside multipart/related and, when attachment
 * data is present, multipart/mixed around that. The fixture hands the writer a boundary generator
 * with fixed results, so whole files can be compared with byte constants joined by expected(). The
 * tests also cover cleaning of header lines, name collisions, cleanup after failures, writing in
 * chunks, file-name conversion and the tables of content types. The last test has python3's email
 * package read a written file back.
 */
#include "MimeWriter.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

const char* kBom = "\xEF\xBB\xBF";
// %ATTACH% is replaced by the attachment flag in expected(); the date value keeps the leading
// blank that baseInput puts there.
const char* kPreamble =
    "V-Ader-ReadCount:0\r\nV-Ader-Date: 2020-03-05\r\nV-Ader-Attach:%ATTACH%\r\n"
    "V-Ader-Ver:3.5.0\r\nDate:2020 Mar 05\r\nSubject:=?UTF-8?Q?=20Hi?=\r\nMIME-Version: 1.0\r\n";
// The boundary value is "--=_NextPart_M=" and a delimiter adds two dashes, so the split literal
// joins into the delimiter line "----=_NextPart_M=".
const char* kMixed = "Content-Type: multipart/mixed;\r\n boundary=\"--=_NextPart_M=\"\r\n\r\n--"
                     "--=_NextPart_M=\r\n";
const char* kRelated = "Content-Type: multipart/related;\r\n boundary=\"--=_NextPart_R=\"\r\n\r\n--"
                       "--=_NextPart_R=\r\n";
const char* kHtmlPart =
    "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "<p>=EC=95=88</p>\r\n";
const char* kInlinePart =
    "----=_NextPart_R=\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-ID: <BrimvaultCID##001>\r\n\r\niVBORw0=\r\n\r\n";
const char* kRelatedClose = "----=_NextPart_R=--\r\n\r\n";
const char* kAttachmentPart =
    "----=_NextPart_M=\r\nContent-Type: application/msword; name=\""
    "=?UTF-8?Q?=EC=95=88=EB=85=95=2Edoc?=\"\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''%EC%95%88%EB%85%95.doc\r\n\r\nAAEC\r\n\r\n";
// The file ends right after the closing delimiter, with no line end.
const char* kMixedClose = "----=_NextPart_M=--";

class MimeWriterTest : public ::testing::Test {
protected:
    MimeMessageInput baseInput() const {
        MimeMessageInput in;
        in.folder = dir.path();
        in.fileName = QStringLiteral("Report");
        // The leading blank is written as given, which is why the preamble reads "V-Ader-Date:
        // 2020-03-05".
        in.date = QStringLiteral(" 2020-03-05");
        in.version = QStringLiteral("3.5.0");
        in.headerBlock = QStringLiteral("Date:2020 Mar 05\r\nSubject:=?UTF-8?Q?=20Hi?=");
        in.qpBody = QByteArray("<p>=EC=95=88</p>");
        return in;
    }
    static void addInline(MimeMessageInput& in) {
        in.inlineNames << QStringLiteral("logo.png");
        in.inlineData << QByteArray("iVBORw0=");
        in.inlineCids << QStringLiteral("cid:BrimvaultCID##001");
    }
    static void addAttachment(MimeMessageInput& in) {
        in.attachNames << u("안녕.doc");
        in.attachData << QByteArray("AAEC");
    }
    // The first boundary drawn is the mixed one and every later draw gives the related one; the
    // constants use R for related even when no mixed container is written, so the writer must draw
    // the mixed boundary first on every call.
    MimeWriteResult write(const MimeMessageInput& in) const {
        int draw = 0;
        MimeWriter writer(
            [&draw] { return QString::fromLatin1(draw++ == 0 ? "--=_NextPart_M=" : "--=_NextPart_R="); });
        return writer.CreateMime(in);
    }
    QByteArray read(const QString& name) const {
        QFile file(dir.filePath(name + QStringLiteral(".eml")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return file.readAll();
    }
    // Builds a whole expected file: the BOM, the preamble with the flag filled in, then the given
    // pieces in order.
    static QByteArray expected(const char* attach, std::initializer_list<const char*> pieces) {
        QByteArray text = QByteArray(kBom) + QByteArray(kPreamble).replace("%ATTACH%", attach);
        for (const char* piece : pieces)
            text += piece;
        return text;
    }

    QTemporaryDir dir;
};

TEST_F(MimeWriterTest, RelatedWithoutInlineParts) {
    const MimeWriteResult r = write(baseInput());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.name, QStringLiteral("Report"));
    EXPECT_EQ(r.attachFlag, QStringLiteral("0"));
    const QByteArray want = expected("0", {kRelated, kHtmlPart, kRelatedClose});
    EXPECT_EQ(read(r.name), want);
    // The reported size is the byte count of the written file.
    EXPECT_EQ(r.size, want.size());
}

TEST_F(MimeWriterTest, RelatedWithInlineParts) {
    MimeMessageInput in = baseInput();
    addInline(in);
    EXPECT_EQ(read(write(in).name), expected("0", {kRelated, kHtmlPart, kInlinePart, kRelatedClose}));
}

TEST_F(MimeWriterTest, MixedWithoutInlineParts) {
    MimeMessageInput in = baseInput();
    addAttachment(in);
    const MimeWriteResult r = write(in);
    EXPECT_EQ(r.attachFlag, QStringLiteral("1"));
    // Without inline parts the HTML part sits directly under multipart/mixed, with no related
    // container.
    EXPECT_EQ(read(r.name), expected("1", {kMixed, kHtmlPart, kAttachmentPart, kMixedClose}));
}

TEST_F(MimeWriterTest, MixedAroundRelated) {
    MimeMessageInput in = baseInput();
    addInline(in);
    addAttachment(in);
    EXPECT_EQ(read(write(in).name), expected("1", {kMixed, kRelated, kHtmlPart, kInlinePart, kRelatedClose,
                                                   kAttachmentPart, kMixedClose}));
}

// A name the page shows as an encoded word is typed and encoded as the name it holds.
TEST_F(MimeWriterTest, AttachmentNameAlreadyEncodedIsEncodedOnce) {
    MimeMessageInput in = baseInput();
    in.attachNames << u("=?UTF-8?B?7JWI64WVLmRvYw==?=");
    in.attachData << QByteArray("AAEC");
    ASSERT_TRUE(write(in).ok);
    // The name is decoded before being encoded again, so the file holds the same attachment part
    // as when the plain name is given.
    EXPECT_TRUE(read(u("Report")).contains(kAttachmentPart));
}

// A name without data sets the attachment flag to 1, but no mixed container is written because
// there is no data; the empty header block and empty body add no fields and no early empty line.
TEST_F(MimeWriterTest, NamesWithoutDataAndEmptyParts) {
    MimeMessageInput in = baseInput();
    in.attachNames << QStringLiteral("refused.zip");
    in.qpBody.clear();
    in.headerBlock.clear();
    const MimeWriteResult r = write(in);
    ASSERT_TRUE(r.ok);
    // Flag from the names, container from the data; no empty line may end the header early.
    const QByteArray want = QByteArray(kBom) +
                            "V-Ader-ReadCount:0\r\nV-Ader-Date: 2020-03-05\r\nV-Ader-Attach:1\r\n"
                            "V-Ader-Ver:3.5.0\r\nMIME-Version: 1.0\r\n" +
                            kRelated + "\r\n\r\n" + kRelatedClose;
    EXPECT_EQ(read(r.name), want);
}

TEST_F(MimeWriterTest, PageLinesCannotBreakTheHeader) {
    MimeMessageInput in = baseInput();
    // The block has a field with a non-ASCII name, a line with no colon, an empty line, fields the
    // writer owns, a folded line, lines of only blanks, a name holding a blank, and a lone CR.
    in.headerBlock = u("Date:x\r\n첨부: a\r\nplain text\r\n\r\nContent-Type: text/plain\r\n"
                       "mime-version: 2\r\n folded\r\n  \r\n\t\r\nSubj ect: y\rz");
    const QByteArray text = read(write(in).name);
    // Lines that are not valid fields become continuation lines starting with a blank, empty and
    // blank-only lines are dropped, Content-Type and MIME-Version from the page get an
    // "X-Original-" prefix, and the lone CR becomes a blank.
    EXPECT_TRUE(
        text.contains("V-Ader-Ver:3.5.0\r\nDate:x\r\n \xEC\xB2\xA8\xEB\xB6\x80: a\r\n plain text\r\n"
                      "X-Original-Content-Type: text/plain\r\nX-Original-mime-version: 2\r\n folded\r\n"
                      " Subj ect: y z\r\nMIME-Version: 1.0\r\n"));

    // The date and version values stay on their own line whatever they hold.
    in = baseInput();
    in.fileName = u("Dated");
    in.date = u("2020-03-05\r\nBcc: evil@example.test");
    in.version = u("3.5\nX-Injected: 1");
    const QByteArray dated = read(write(in).name);
    // Each CR and LF in the date becomes a blank, so CRLF turns into two blanks, and the value
    // stays on the date's line.
    EXPECT_TRUE(dated.contains("V-Ader-Date:2020-03-05  Bcc: evil@example.test\r\nV-Ader-Attach:"));
    EXPECT_TRUE(dated.contains("V-Ader-Ver:3.5 X-Injected: 1\r\n"));
    EXPECT_FALSE(dated.contains("\nBcc:"));
    EXPECT_FALSE(dated.contains("\nX-Injected:"));
}

// One name too many for the data, or inline names without ids, fails the write and leaves the
// folder empty.
TEST_F(MimeWriterTest, MismatchedListsWriteNothing) {
    MimeMessageInput in = baseInput();
    addAttachment(in);
    in.attachNames << QStringLiteral("second.zip");
    EXPECT_FALSE(write(in).ok);
    MimeMessageInput inl = baseInput();
    addInline(inl);
    inl.inlineCids.clear();
    EXPECT_FALSE(write(inl).ok);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(MimeWriterTest, TakenNamesAreNeverReplaced) {
    QFile existing(dir.filePath(QStringLiteral("Report.eml")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    // The link points at a path that does not exist, so the name is taken although no file stands
    // behind it.
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("Report(0).eml"))));
    const MimeWriteResult r = write(baseInput());
    ASSERT_TRUE(r.ok);
    // Both the plain name and "(0)" are taken, so the writer moves on to "(1)".
    EXPECT_EQ(r.name, QStringLiteral("Report(1)"));
    EXPECT_EQ(read(QStringLiteral("Report")), QByteArray("keep"));
    // The link was not written through: its target is still missing, and only the two taken names
    // and the new file are in the folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
}

// The caller's first suffix skips the names it knows are taken; a name taken
// after all is still never replaced: the next one is tried.
TEST_F(MimeWriterTest, TheSearchStartsAtTheFirstSuffixGiven) {
    for (const char* taken : {"Report.eml", "Report(3).eml"}) {
        QFile file(dir.filePath(QString::fromLatin1(taken)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    MimeMessageInput in = baseInput();
    // The search starts at "(3)", which is taken, so "(4)" is used, and the plain name is never
    // looked at.
    in.firstSuffix = 3;
    MimeWriteResult r = write(in);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.name, QStringLiteral("Report(4)"));
    EXPECT_EQ(read(QStringLiteral("Report(3)")), QByteArray("keep"));
    // With -1 the search begins at the plain name, which is taken, so "(0)" follows.
    in.firstSuffix = -1;
    r = write(in);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.name, QStringLiteral("Report(0)"));
}

TEST_F(MimeWriterTest, FailedWriteLeavesNothingBehind) {
    MimeMessageInput in = baseInput();
    // A folder that does not exist fails the write.
    in.folder = dir.filePath(QStringLiteral("missing"));
    EXPECT_FALSE(write(in).ok);
    in = baseInput();
    // A name holding a parent step is refused rather than written outside the folder.
    in.fileName = QStringLiteral("../escape");
    EXPECT_FALSE(write(in).ok);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(MimeWriterTest, LargeAttachmentWrittenInPiecesIsWhole) {
    MimeMessageInput in = baseInput();
    in.attachNames << QStringLiteral("big.bin");
    in.attachData << QByteArray(25000000, 'A');
    const MimeWriteResult r = write(in);
    ASSERT_TRUE(r.ok);
    const QByteArray text = read(r.name);
    // The first "AAAA" is the start of the attachment data, since the other parts hold no such
    // run.
    const qsizetype start = text.indexOf("AAAA");
    ASSERT_GT(start, 0);
    // The whole 25,000,000-byte run must be present without a break, followed by the part's two
    // line ends.
    EXPECT_EQ(text.mid(start, 25000000 + 4), QByteArray(25000000, 'A') + "\r\n\r\n");
    EXPECT_TRUE(text.endsWith("----=_NextPart_M=--"));
}

TEST_F(MimeWriterTest, PairAcrossAWriteChunkStaysOneCharacter) {
    MimeMessageInput in = baseInput();
    const QString emoji = u("\xF0\x9F\x98\x80");
    // The text is written in chunks of 1 Mi characters; put the pair's first half last in the first one.
    const QString before =
        QStringLiteral("V-Ader-ReadCount:0\r\nV-Ader-Date: 2020-03-05\r\nV-Ader-Attach:0\r\n"
                       "V-Ader-Ver:3.5.0\r\nX-Fill:");
    // fill is 1 Mi minus 1 minus the text before it, so the emoji's first half is the last
    // character of the first chunk and its second half starts the next one.
    const qsizetype fill = 1024 * 1024 - 1 - before.size();
    in.headerBlock = u("X-Fill:") + QString(fill, QLatin1Char('a')) + emoji + QStringLiteral("b");
    const QByteArray text = read(write(in).name);
    // The emoji must come out as one four-byte UTF-8 sequence between the filler and "b".
    EXPECT_TRUE(text.contains(QByteArray(fill, 'a') + "\xF0\x9F\x98\x80"
                                                      "b"));
    EXPECT_FALSE(text.contains("\xED"));
}

TEST_F(MimeWriterTest, LongestConvertedTitleFits) {
    // 78 Hangul syllables are 234 bytes: with "(0)", ".eml" and a temporary name's additions
    // they would pass the 255-byte limit of a file name.
    MimeMessageInput in = baseInput();
    // ConvertFileName cuts the 100 syllables to 78, so the name leaves room for the suffix a
    // second write adds.
    in.fileName = MimeWriter::ConvertFileName(QString(100, QChar(0xD55C)));
    ASSERT_TRUE(write(in).ok);
    const MimeWriteResult second = write(in);
    ASSERT_TRUE(second.ok);
    // The second write finds the name taken and gets "(0)", and both files exist.
    EXPECT_EQ(second.name, in.fileName + QStringLiteral("(0)"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(MimeWriterTest, DebugBoxes) {
    // While scope lives, the writer's message boxes go to prompt and are recorded instead of
    // shown.
    RecordingUiPrompt prompt;
    ScopedUiPrompt scope(prompt);
    MimeMessageInput in = baseInput();
    in.debug = true;
    ASSERT_TRUE(write(in).ok);
    // With debug on, three boxes are shown: the start message, the HTML part beginning with its
    // Content-Type line, and one captioned CreateMime.
    ASSERT_EQ(prompt.boxes.size(), 3u);
    EXPECT_EQ(prompt.boxes[0].text, QStringLiteral("Start CreateMime"));
    EXPECT_TRUE(prompt.boxes[1].text.startsWith(QStringLiteral("[MimeBody]\nContent-Type: text/html")));
    EXPECT_EQ(prompt.boxes[2].caption, QStringLiteral("CreateMime"));
}

TEST(MimeWriterTables, TypeLinesByExtension) {
    EXPECT_EQ(MimeWriter::AttachmentType(u("photo.PNG")), u("image/png"));
    EXPECT_EQ(MimeWriter::AttachmentType(u("notes.xlsx")), u("application/octet-stream"));
    // Text after the extension hides it, so the type falls back to application/octet-stream.
    EXPECT_EQ(MimeWriter::AttachmentType(u("a.jpg?OpenElement")), u("application/octet-stream"));
    EXPECT_EQ(MimeWriter::AttachmentType(u("slides.pptx")), u("application/vnd.ms-powerpoint"));
    // A name without an extension gets image/bmp, while a bare "gif" is read as an extension.
    EXPECT_EQ(MimeWriter::InlineTypeLine(u("logo")), u("Content-Type: image/bmp"));
    EXPECT_EQ(MimeWriter::InlineTypeLine(u("clip.wmv")), u("Content-Type: video/x-ms-asf"));
    EXPECT_EQ(MimeWriter::InlineTypeLine(u("gif")), u("Content-Type: image/gif"));
    // A list holding only one blank name counts as no attachments, while two entries, even blank
    // ones, give "1".
    EXPECT_EQ(MimeWriter::AttachFlag({u(" ")}), u("0"));
    EXPECT_EQ(MimeWriter::AttachFlag({u(" "), u("")}), u("1"));
    EXPECT_EQ(MimeWriter::AttachFlag({}), u("0"));
}

TEST(MimeWriterNames, ConvertFileName) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {u("a/b:c"), u("a b c")},
        {u("a /b"), u("a b")},
        {u("a   b"), u("a  b")},
        {u("a\tb"), u("a b")},
        {u("a\r\nb\0c"), u("a b c")},
        {u("plan\xE2\x95\x8Areview"), u("plan review")}, // the index's field separator
        {QString(100, QLatin1Char('x')), QString(80, QLatin1Char('x'))},
        {QString(100, QChar(0xD55C)), QString(78, QChar(0xD55C))},
        // 77 letters, then pairs: the cut never keeps half a pair.
        {QString(77, QLatin1Char('x')) + u("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"),
         QString(77, QLatin1Char('x'))},
        {QString(), QString()},
        // "." and ".." name folders: the writer refuses them as names.
        {u(".."), u("__")},
        {u("."), u("_")},
        {u("..."), u("...")},
        {u(".. "), u(".. ")},
    };
    // The literal holds a NUL, and u() stops reading a C string at it, so the case is rebuilt with
    // QChar(0) to keep "c".
    cases[4].in = QStringLiteral("a\r\nb") + QChar(0) + QStringLiteral("c");
    for (const Case& c : cases)
        EXPECT_EQ(MimeWriter::ConvertFileName(c.in), c.out) << c.in.toStdString();
}

TEST(MimeWriterNames, BoundaryForm) {
    // Only the form is checked, since the generated value differs on each call.
    const QString b = MimeWriter::MakeBoundary();
    EXPECT_TRUE(b.startsWith(QStringLiteral("--=_NextPart_"))) << b.toStdString();
    EXPECT_TRUE(b.endsWith(QLatin1Char('=')));
    EXPECT_EQ(b.count(QLatin1Char('.')), 1);
}

// An independent reader: python3's email package must see the same tree,
// bytes, content ids and decoded names.
TEST_F(MimeWriterTest, PythonEmailReadsTheMessageBack) {
    // The subject holds "?=" and a quote inside the encoded text, the block has a line with no
    // field and a field with a non-ASCII name, and the body has an encoded "=" and a soft line
    // end.
    MimeMessageInput in = baseInput();
    in.headerBlock = u("Subject:=?UTF-8?Q?=20=EC=95=88=EB=85=95=3F=3D=22x?=\r\nV-Ader-UNID: A1\r\n"
                       "보낸 사람: x\r\nContent-Type: text/plain\r\nno field here");
    addInline(in);
    in.attachNames << u("안녕 \"q\"?=.doc") << QStringLiteral("raw.bin");
    in.attachData << QByteArray("AAEC") << QByteArray("AP8A\r\nAQ==");
    in.qpBody = QByteArray("<p>=EC=95=88 a=3Db=20\r\nline</p>");
    const MimeWriteResult r = write(in);
    ASSERT_TRUE(r.ok);

    // The script drops the BOM, parses with the compat32 policy, and prints JSON with the decoded
    // subject, the UNID value, the number of defects and the part tree with each leaf's decoded
    // bytes, cid and file name.
    const char* script = R"PY(
import email, email.policy, json, sys, base64
from email.header import decode_header, make_header
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'\xef\xbb\xbf')
msg = email.message_from_bytes(raw[3:], policy=email.policy.compat32)
def dec(v):
    return str(make_header(decode_header(v))) if v is not None else None
def walk(p):
    node = {'type': p.get_content_type()}
    if p.is_multipart():
        node['parts'] = [walk(s) for s in p.get_payload()]
    else:
        node['data'] = base64.b64encode(p.get_payload(decode=True) or b'').decode()
        if p['Content-ID']: node['cid'] = p['Content-ID']
        if p.get_filename(): node['filename'] = dec(p.get_filename())
    return node
print(json.dumps({'subject': dec(msg['Subject']), 'unid': str(msg['V-Ader-UNID']),
                  'defects': len(msg.defects), 'tree': walk(msg)}))
)PY";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script),
                                             dir.filePath(r.name + QStringLiteral(".eml"))});
    // If python3 cannot be started or runs past 30 seconds, the wait returns false and the test
    // fails here.
    ASSERT_TRUE(python.waitForFinished(30000));
    // A non-zero exit reports the script's error output.
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonObject got = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    EXPECT_EQ(got[u("subject")].toString(), u(" 안녕?=\"x"));
    // The line that is no field was folded into the field before it.
    EXPECT_TRUE(got[u("unid")].toString().startsWith(u("A1"))) << got[u("unid")].toString().toStdString();
    // Zero defects means the reader found nothing malformed anywhere in the file.
    EXPECT_EQ(got[u("defects")].toInt(), 0);

    const QJsonObject tree = got[u("tree")].toObject();
    EXPECT_EQ(tree[u("type")].toString(), u("multipart/mixed"));
    const QJsonArray top = tree[u("parts")].toArray();
    ASSERT_EQ(top.size(), 3);
    const QJsonObject relatedPart = top[0].toObject();
    EXPECT_EQ(relatedPart[u("type")].toString(), u("multipart/related"));
    const QJsonArray inner = relatedPart[u("parts")].toArray();
    ASSERT_EQ(inner.size(), 2);
    // The body's "=3D" and "=20" before the line end decode to "=" and a kept trailing blank.
    EXPECT_EQ(QByteArray::fromBase64(inner[0].toObject()[u("data")].toString().toLatin1()),
              QByteArray("<p>\xEC\x95\x88 a=b \r\nline</p>")); // the body byte for byte
    EXPECT_EQ(inner[1].toObject()[u("cid")].toString(), u("<BrimvaultCID##001>"));
    EXPECT_EQ(inner[1].toObject()[u("type")].toString(), u("image/png"));
    EXPECT_EQ(top[1].toObject()[u("filename")].toString(), u("안녕 \"q\"?=.doc"));
    EXPECT_EQ(QByteArray::fromBase64(top[1].toObject()[u("data")].toString().toLatin1()),
              QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(top[2].toObject()[u("filename")].toString(), u("raw.bin"));
    EXPECT_EQ(QByteArray::fromBase64(top[2].toObject()[u("data")].toString().toLatin1()),
              QByteArray("\x00\xFF\x00\x01", 4));
}

} // namespace
