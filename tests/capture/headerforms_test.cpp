// Page header texts as real groupware pages carry them, each written into a
// stored message and read back by python3's email package (policy default):
// no defects, the Date a datetime with the right offset, every address with
// its domain, the subject as the page shows it, and no over-long line.

#include "HeaderBlockEncoder.h"
#include "MimeDecoder.h"
#include "MimeDocument.h"
#include "MimeWriter.h"
#include "PythonMailReader.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Every literal in these tests holds Korean text or emoji, so each is read with fromUtf8 rather
// than a conversion that would turn each UTF-8 byte into a character of its own.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// For each message: defects of the message, its parts and the fields read;
// the Date as ISO text; every address as "name <address>"; the subject; the
// attachment names, also as a reader reads them that takes no encoded word
// inside quotes (compat32); the fields present more than once, and the names
// of all; the longest line of the file, of any header and of any
// quoted-printable body, in bytes (line end not counted).
const char* kReader = R"PY(
import sys, json, email, email.utils
from email import policy
def header_lines(data):
    # The lines of the message header and of every part header.
    in_header = True
    for line in data.split(b'\r\n'):
        if line.startswith(b'----=_NextPart_'):
            in_header = not line.endswith(b'--')
        elif not line:
            in_header = False
        elif in_header:
            yield line
out = []
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    assert data.startswith(b'\xef\xbb\xbf')
    data = data[3:]
    msg = email.message_from_bytes(data, policy=policy.default)
    defects = [repr(d) for part in msg.walk() for d in part.defects]
    def addresses(name):
        if msg[name] is None:
            return []
        defects.extend(repr(d) for d in msg[name].defects)
        return ['%s <%s>' % (a.display_name, a.addr_spec) for a in msg[name].addresses]
    defects.extend(repr(d) for d in msg['Subject'].defects + msg['Date'].defects)
    qp_lines = [len(line) for part in msg.walk()
                if part.get('Content-Transfer-Encoding', '') == 'quoted-printable'
                for line in part.get_payload().split('\r\n')]
    out.append({
        'defects': defects,
        'date': msg['Date'].datetime.isoformat() if msg['Date'].datetime else 'none',
        'from': addresses('From'),
        'to': addresses('To') + addresses('Cc'),
        'subject': str(msg['Subject']),
        'files': [part.get_filename() for part in msg.walk() if part.get_filename()],
        'body': next((p.get_payload(decode=True).decode().rstrip('\r\n') for p in msg.walk()
                      if p.get_content_type() == 'text/html'), ''),
        'strictFiles': [email.utils.collapse_rfc2231_value(part.get_filename())
                        for part in email.message_from_bytes(data, policy=policy.compat32).walk()
                        if part.get_filename()],
        'once': [name for name in ('Date', 'From', 'To', 'Cc', 'Bcc', 'Subject', 'Message-ID')
                 if len(msg.get_all(name) or []) > 1],
        'fields': [name for name in msg.keys()],
        'longestLine': max(len(line) for line in data.split(b'\r\n')),
        'longestHeaderLine': max(len(line) for line in header_lines(data)),
        'longestQpLine': max(qp_lines or [0]),
    })
print(json.dumps(out))
)PY";

// One hard case: the page's header text, and what a reader must see.
struct HardCase {
    // Label passed to SCOPED_TRACE, so a failed expectation names the case it came from.
    const char* what;
    // Raw header text handed to HeaderBlockEncoder::EncodeHeaderBlock, with CRLF, bare CR or bare
    // LF line ends just as the page gave them.
    const char* header;
    const char* date; // ISO 8601 with offset
    QStringList from; // "name <address>" each
    // The To addresses followed by the Cc ones, since the reader joins both lists in that order; a
    // case with no recipients expects an empty list.
    QStringList to;
    // The subject after the reader has decoded every encoded word, compared as one whole string.
    const char* subject;
    // Null means no attachment is written, and then the default reader, the compat32 reader and
    // MimeDecoder must all report no file name.
    const char* attachment = nullptr; // its name as the page shows it
    const char* file = nullptr;       // the name a reader must see
};

// A body of long paragraphs: its quoted-printable lines must fold.
const QString kBody = u("<p>") + u("회의실 변경 안내: 3층 = 대회의실. ").repeated(40) + u("</p>\r\n") +
                      u("<p>") + QString(300, QLatin1Char('x')) + u(" </p>");

// Fifteen copies of a ten-character phrase, trimmed to 149 characters; at 24 UTF-8 bytes per copy
// less the trimmed space that is 359 bytes, so the Subject cannot fit one 78-byte header line and
// has to be folded.
const QString kLongSubject = u("회의실 변경 안내 ").repeated(15).trimmed();

QStringList fortyRecipients() {
    QStringList recipients;
    for (int i = 0; i < 40; ++i)
        recipients << u("김민수%1 <minsu%1@example.org>").arg(i);
    return recipients;
}

// Writes one message per case into the folder; returns their paths.
QStringList writeMessages(const std::vector<HardCase>& cases, const QString& folder) {
    HeaderBlockOptions options;
    // A fixed +09:00 zone: a page Date with no zone, such as "2024-03-05 12:10:00", is read in it
    // and expected back as "2024-03-05T12:10:00+09:00", whatever the zone of the machine running
    // the test.
    options.localZone = QTimeZone(9 * 3600);
    QStringList paths;
    // File i is written from case i and its path appended in the same order, which is the order
    // the reader's results come back in and are compared in.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The encoder both builds the header block and reads the Date; the message takes its date
        // from this result rather than parsing the header again.
        const HeaderBlockResult header = HeaderBlockEncoder::EncodeHeaderBlock(u(cases[i].header), options);
        MimeMessageInput input;
        input.folder = folder;
        input.fileName = QString::number(i);
        input.date = header.date;
        input.version = u("3.5.0");
        input.headerBlock = header.block;
        // Every message carries the same kBody, whose forty repeated sentences and 300-character
        // run of "x" only stay within 76-byte quoted-printable lines if soft line breaks are
        // inserted.
        input.qpBody = HeaderBlockEncoder::QuotedPrintableUtf8(kBody);
        // Only the name is under test; the attachment bytes are the same short constant for every
        // case.
        if (cases[i].attachment) {
            input.attachNames << u(cases[i].attachment);
            input.attachData << QByteArray("AAEC");
        }
        const MimeWriteResult written = MimeWriter().CreateMime(input);
        // EXPECT rather than ASSERT: one failed write still lets the remaining cases be written
        // and checked, and its path is still appended so paths stay aligned with cases.
        EXPECT_TRUE(written.ok) << written.error.toStdString();
        // The stored file takes the name the writer reports plus ".eml", which need not be the
        // fileName asked for.
        paths << QDir(folder).filePath(written.name + u(".eml"));
    }
    return paths;
}

// Turns a JSON array of strings into a QStringList; a value that is not an array, such as a key
// the reader left out, gives an empty list.
QStringList strings(const QJsonValue& list) {
    QStringList out;
    for (const QJsonValue& value : list.toArray())
        out << value.toString();
    return out;
}

TEST(HeaderForms, MailProgramsReadEveryHardCase) {
    // A zone-less Date, a bare From, forty recipients and the long subject; the To text alone is
    // 1,378 bytes (ten entries of 31 bytes, thirty of 33, and 39 two-byte separators), above the
    // 998-byte line limit, so the encoder has to fold it.
    const QByteArray longHeader =
        (u("Date: 2024-03-05 12:10:00\r\nFrom: k@x.kr\r\nTo: ") + fortyRecipients().join(u(", ")) +
         u("\r\nSubject: ") + kLongSubject + u("\r\n"))
            .toUtf8();
    // Kept in a named QByteArray because HardCase stores const char pointers: the bytes must
    // outlive the cases vector, which the constData of a temporary would not.
    const QByteArray longSubject = kLongSubject.toUtf8();
    // The smallest header, for cases where only the attachment name is under test.
    const char* kPlain = "Date: 2024-03-05 12:10:00\r\nFrom: k@x.kr\r\nSubject: a\r\n";
    // Two hundred syllables at code point 0xAC00 + (i * 131) % 11172: i = 0 gives 0xAC00 and i = 1
    // gives 0xAC83, so neighbouring characters differ.
    QString syllables;
    for (int i = 0; i < 200; ++i)
        syllables += QChar(0xAC00 + (i * 131) % 11172);
    // Two hundred three-byte characters plus ".hwp" make 604 UTF-8 bytes, so the filename
    // parameter has to be spread over several header lines and still be joined back by both
    // readers.
    const QByteArray koreanName = (syllables + u(".hwp")).toUtf8();
    const std::vector<HardCase> cases = {
        {"long subject and forty recipients",
         longHeader.constData(),
         "2024-03-05T12:10:00+09:00",
         {u(" <k@x.kr>")},
         fortyRecipients(),
         longSubject.constData(),
         "가나다라마바사아자차카타파하.txt",
         "가나다라마바사아자차카타파하.txt"},
        {"zone name",
         "Date: 2024-03-05 12:10:00 EST\r\nFrom: Kim <k@x.kr>\r\nSubject: a\r\n",
         "2024-03-05T12:10:00-05:00",
         {u("Kim <k@x.kr>")},
         {},
         "a"},
        {"offset with comment",
         "Date: 2024-03-05 12:10:00 -0800 (PST)\r\nFrom: k@x.kr\r\nSubject: a\r\n",
         "2024-03-05T12:10:00-08:00",
         {u(" <k@x.kr>")},
         {},
         "a"},
        {"RFC form with zone name",
         "Date: Tue, 05 Mar 2024 12:10:00 KST\r\nFrom: k@x.kr\r\nSubject: a\r\n",
         "2024-03-05T12:10:00+09:00",
         {u(" <k@x.kr>")},
         {},
         "a"},
        {"ISO 8601",
         "Date: 2024-03-05T12:10:00.250-03:30\r\nFrom: k@x.kr\r\nSubject: a\r\n",
         "2024-03-05T12:10:00-03:30",
         {u(" <k@x.kr>")},
         {},
         "a"},
        {"unreadable date",
         "Date: 2024-03-05 25:00:00\r\nFrom: k@x.kr\r\nSubject: a\r\n",
         "2024-03-05T00:00:00+09:00",
         {u(" <k@x.kr>")},
         {},
         "a"},
        {"24:00 is the next day's midnight",
         "Date: 2024-03-05 24:00:00\r\nFrom: k@x.kr\r\nSubject: a\r\n",
         "2024-03-06T00:00:00+09:00",
         {u(" <k@x.kr>")},
         {},
         "a"},
        {"list with semicolons",
         "Date: 2024-03-05 12:10:00\r\nFrom: 김민수 <k@x.kr>\r\nTo: Kim <k@x.kr>; \"Lee, J\" "
         "<l@x.kr>;p@x.kr\r\n"
         "Subject: a\r\n",
         "2024-03-05T12:10:00+09:00",
         {u("김민수 <k@x.kr>")},
         {u("Kim <k@x.kr>"), u("Lee, J <l@x.kr>"), u(" <p@x.kr>")},
         "a"},
        {"quote that never closes",
         "Date: 2024-03-05 12:10:00\r\nFrom: k@x.kr\r\nTo: \"Kim <k@x.kr>, Lee <l@x.kr>\r\nCC: Park "
         "<p@x.kr>, \"Choi "
         "<c@x.kr>\r\nSubject: a\r\n",
         "2024-03-05T12:10:00+09:00",
         {u(" <k@x.kr>")},
         {u("Kim <k@x.kr>"), u("Lee <l@x.kr>"), u("Park <p@x.kr>"), u("Choi <c@x.kr>")},
         "a"},
        {"repeated Date, From and Subject: the first of each",
         "Date: 2024-03-05 12:10:00\r\nFrom: Kim <k@x.kr>\r\nSubject: 첫째\r\nDate: 2024-03-06 09:00:00\r\n"
         "From: Lee <l@x.kr>\r\nTo: p@x.kr\r\nsubject: 둘째\r\nTO: q@x.kr\r\n",
         "2024-03-05T12:10:00+09:00",
         {u("Kim <k@x.kr>")},
         {u(" <p@x.kr>")},
         "첫째"},
        {"line breaks inside addresses",
         "Date: 2024-03-05 12:10:00\r\nFrom: 김민수\r\n<k@x.kr>\r\nTo: \"Lee\nJieun\" <l@x.kr>, "
         "Park\r<p@x.kr>,\r\n"
         "Choi <c@x.kr>\r\nSubject: a\r\n",
         "2024-03-05T12:10:00+09:00",
         {u("김민수 <k@x.kr>")},
         {u("Lee Jieun <l@x.kr>"), u("Park <p@x.kr>"), u("Choi <c@x.kr>")},
         "a"},
        {"a plain file name",
         kPlain,
         "2024-03-05T12:10:00+09:00",
         {u(" <k@x.kr>")},
         {},
         "a",
         "notes.txt",
         "notes.txt"},
        {"quotes, a semicolon and a backslash in a file name",
         kPlain,
         "2024-03-05T12:10:00+09:00",
         {u(" <k@x.kr>")},
         {},
         "a",
         "a\"b;c\\d 'x' 100%.txt",
         "a\"b;c\\d 'x' 100%.txt"},
        {"emoji in a file name",
         kPlain,
         "2024-03-05T12:10:00+09:00",
         {u(" <k@x.kr>")},
         {},
         "a",
         "😀 회의 🎉.txt",
         "😀 회의 🎉.txt"},
        {"a file name of 200 Korean syllables",
         kPlain,
         "2024-03-05T12:10:00+09:00",
         {u(" <k@x.kr>")},
         {},
         "a",
         koreanName.constData(),
         koreanName.constData()},
        {"encoded words in the page",
         "Date: 2024-03-05 12:10:00\r\nFrom: =?UTF-8?B?6rmA?= <k@x.kr>\r\nTo: \"=?UTF-8?Q?=EC=9D=B4?=\" "
         "<l@x.kr>\r\n"
         "Subject: =?UTF-8?B?7ZqM7J2Y?= =?UTF-8?Q?_=EC=95=88=EB=82=B4?=\r\n",
         "2024-03-05T12:10:00+09:00",
         {u("김 <k@x.kr>")},
         {u("이 <l@x.kr>")},
         "회의 안내",
         "=?UTF-8?B?7JWI64WVLmRvYw==?=",
         "안녕.doc"},
    };
    // Field names the writer may produce, matched without regard to case; any other field must
    // begin with "X-Original-".
    const QStringList kFields = {u("V-Ader-ReadCount"),
                                 u("V-Ader-Date"),
                                 u("V-Ader-Attach"),
                                 u("V-Ader-Ver"),
                                 u("Date"),
                                 u("From"),
                                 u("To"),
                                 u("CC"),
                                 u("Subject"),
                                 u("V-Ader-UNID"),
                                 u("MIME-Version"),
                                 u("Content-Type")};
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList paths = writeMessages(cases, folder.path());
    // ReadWithPython runs kReader once over all paths and returns its JSON array, one object per
    // message, in path order.
    const QJsonArray read = ReadWithPython(kReader, paths);
    // Asserted so that every read[i] below is in range.
    ASSERT_EQ(read.size(), qsizetype(cases.size()));
    // Only the first message's body is compared: its text/html part, decoded from
    // quoted-printable, must give back kBody exactly; the reader strips only a trailing line end,
    // and kBody ends in " </p>".
    EXPECT_EQ(read[0].toObject()[u("body")].toString(), kBody);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HardCase& c = cases[i];
        const QJsonObject got = read[qsizetype(i)].toObject();
        SCOPED_TRACE(c.what);
        // The reader gathers defects of the message, its parts and the Subject, Date, From, To and
        // Cc fields, so any header the reader had to repair fails here.
        EXPECT_EQ(strings(got[u("defects")]), QStringList());
        EXPECT_EQ(got[u("date")].toString(), u(c.date));
        EXPECT_EQ(strings(got[u("from")]), c.from);
        EXPECT_EQ(strings(got[u("to")]), c.to);
        EXPECT_EQ(got[u("subject")].toString(), u(c.subject));
        // 998 bytes is the RFC 5322 limit for any line of the file, body included.
        EXPECT_LE(got[u("longestLine")].toInt(), 998);
        // 76 bytes is the RFC 2045 limit for quoted-printable lines.
        EXPECT_LE(got[u("longestQpLine")].toInt(), 76);
        // The default reader decodes the name on its own; the compat32 reader takes no encoded
        // word inside quotes, so a name sent only in that form would fail the second check.
        EXPECT_EQ(strings(got[u("files")]), c.file ? QStringList{u(c.file)} : QStringList());
        EXPECT_EQ(strings(got[u("strictFiles")]), c.file ? QStringList{u(c.file)} : QStringList());
        // 78 bytes is the RFC 5322 recommended length, checked on the header lines of the message
        // and of each part.
        EXPECT_LE(got[u("longestHeaderLine")].toInt(), 78);
        // One field of each kind, and no field but those the page header names.
        EXPECT_EQ(strings(got[u("once")]), QStringList());
        for (const QString& field : strings(got[u("fields")]))
            EXPECT_TRUE(kFields.contains(field, Qt::CaseInsensitive) || field.startsWith(u("X-Original-")))
                << field.toStdString();
        // Our own reader takes the name back too.
        MimeDocument document;
        // MimeDecoder must read the same file and find the same attachment name Python found, or
        // none when the case has no attachment.
        MimeDecoder().ParseMessage(MimeDecoder::ReadTextFile(paths[qsizetype(i)]), document);
        QStringList names;
        document.GetAttachmentNames(names);
        EXPECT_EQ(names, c.file ? QStringList{u(c.file)} : QStringList());
    }
}

} // namespace
