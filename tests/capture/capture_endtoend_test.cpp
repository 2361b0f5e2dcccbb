// One document captured from the groupware fixture server into a stored
// message, read back by python3's email package and by our own decoder.

#include "GroupwareFixture.h"
#include "HtmlPage.h"
#include "MimeDecoder.h"
#include "MimeDocument.h"
#include "UiPrompt.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns fixture strings, which are UTF-8 std::string, into the QString that the page and decoder
// calls take.
QString q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Prints what the email package finds in the message, as JSON: the decoded
// subject and the part tree with each leaf's type, content id, file name and
// decoded bytes (hex).
const char* kReader = R"PY(
import sys, json, email
from email import policy
data = open(sys.argv[1], 'rb').read()
if not data.startswith(b'\xef\xbb\xbf'):
    sys.exit('no byte-order mark')
msg = email.message_from_bytes(data[3:], policy=policy.default)
tree, leaves = [], []
def walk(part, depth):
    tree.append('%d:%s' % (depth, part.get_content_type()))
    if part.is_multipart():
        for sub in part.iter_parts():
            walk(sub, depth + 1)
    else:
        leaves.append({'type': part.get_content_type(),
                       'cid': part.get('Content-ID', ''),
                       'filename': part.get_filename() or '',
                       'hex': (part.get_payload(decode=True) or b'').hex()})
walk(msg, 0)
print(json.dumps({'subject': str(msg['Subject']), 'defects': len(msg.defects), 'tree': tree, 'leaves': leaves}))
)PY";

// Keeps only the percent of each progress call, in call order, so the test can compare the whole
// sequence that parseHTML reports; the text and the third argument are dropped.
class RecordingSink : public ProgressSink {
public:
    std::vector<int> percents;
    void SetProgressText(const QString&, int percent, int) override { percents.push_back(percent); }
};

// Every byte value from 0 to 255, three times over (768 bytes), so that NUL, CR, LF and high bytes
// all sit inside binary payloads and any transfer or encoding step that alters one shows up as a
// byte mismatch.
std::string allBytes() {
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            bytes += static_cast<char>(b);
    return bytes;
}

// Writes kReader to scriptPath and runs python3 on it with the message path, waiting up to 60
// seconds. A nonzero exit, such as the script's missing byte-order mark check, prints Python's
// stderr. The checks are EXPECT rather than ASSERT, so on failure the caller gets an empty object
// and its own checks fail.
QJsonObject readWithPython(const QString& emlPath, const QString& scriptPath) {
    QFile script(scriptPath);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(kReader);
    script.close();
    QProcess python;
    python.start(QStringLiteral("python3"), {scriptPath, emlPath});
    EXPECT_TRUE(python.waitForFinished(60000));
    const QByteArray out = python.readAllStandardOutput();
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(out).object();
}

TEST(CaptureEndToEnd, PageWithFrameImagesAndAttachmentsBecomesAReadableMessage) {
    const std::string cookie = "SessionId=t0ken";
    // Two fixtures on different loopback addresses, so that request logs can tell the groupware
    // host from a foreign one.
    GroupwareFixture server("127.0.0.1");
    GroupwareFixture foreign("127.0.0.2");
    // Requests to the groupware host must carry this cookie; the second test shows that a wrong
    // one gets the login page instead.
    server.setRequiredCookie(cookie);

    // The length is given because the literal holds NUL bytes: 8 signature bytes, 2 NULs and
    // "chart" make 15. Without it the string would stop at the first NUL.
    const std::string chart = std::string("\x89PNG\r\n\x1a\n\0\0chart", 15) + allBytes();
    // "GIF89a" (6 bytes), NUL and 0x01 (2) and "logo" (4) give the 12 bytes passed.
    const std::string logo = std::string("GIF89a\0\x01logo", 12);
    foreign.addResource("/pics/logo.gif", logo, "image/gif");
    // Ends in two NULs and "end", 5 bytes, so trailing zero bytes of an attachment must survive
    // too.
    const std::string pdf = "%PDF-1.4\n" + allBytes() + std::string("\0\0end", 5);
    // CR LF line ends inside a text/plain attachment must come back byte for byte (checked against
    // leaf 4).
    const std::string notes = "첫 줄\r\n둘째 줄\r\n";

    GroupwareFixture::Doc doc;
    doc.unid = "A1B2C3";
    // A quote, a colon, Hangul and a character outside the BMP, all of which header encoding must
    // carry and both readers must decode back to this exact title.
    doc.title = "주간 보고: 1월 \"최종\" 😀";
    doc.images = {{"chart.png", chart, "image/png"}};
    doc.attachments = {{"보고서 최종.pdf", pdf, "application/pdf"}, {"notes.txt", notes, "text/plain"}};
    // An empty file name gives the document's file base, so "chart.png?OpenElement" resolves on
    // the groupware host.
    const std::string framePath = GroupwareFixture::filePath(doc.unid, "");
    // Three images: the chart on the groupware host, the logo on the foreign host, and a foreign
    // address the fixture has no resource for. Only the first two become inline parts.
    doc.frames = {"<p>본문 입니다 &amp; 끝</p>"
                  "<img src=\"" +
                  framePath +
                  "chart.png?OpenElement\">"
                  "<img src=\"" +
                  foreign.baseUrl() +
                  "/pics/logo.gif\">"
                  "<img src=\"" +
                  foreign.baseUrl() + "/pics/missing.gif\">"};
    server.addDocument(doc);

    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt(prompt);
    // This value is expected back in the V-Ader-Ver header of the written message.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.5.0"));
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());

    // The download run's use of the converter, for one document.
    CHtmlPage& page = g_HtmlPage;
    // g_HtmlPage is one shared object, so every setting the run depends on is set here rather than
    // assumed from earlier use.
    page.m_strDatePattern.clear();
    page.m_bRunning = 1;
    page.m_strCharset.clear();
    page.m_bDebug = 0;
    page.m_bEncodeHeader = 1;
    page.m_bRemoveMetaCharset = 1;
    page.m_bDownloadMessages = 0;
    page.m_strCheckHost.clear();
    // The run's order is InitCom, cookie, PrepareDocument, InitMSHTML, LoadURL, parseHTML,
    // CreateMime, UninitCom; InitCom counts any non-negative result as success.
    ASSERT_GE(page.InitCom(), 0);
    page.m_strCookie = q(cookie);
    page.PrepareDocument(q(doc.unid));
    ASSERT_EQ(page.InitMSHTML(), 0);
    const QString base = q(server.baseUrl());
    ASSERT_EQ(
        page.LoadURL(base + q(GroupwareFixture::documentPath(doc.unid)) + QStringLiteral("?OpenDocument")),
        0);
    RecordingSink sink;
    ASSERT_TRUE(page.parseHTML(base, QStringLiteral("|"), 0, &sink));
    // The exact progress steps parseHTML reports for one document with frames, images and
    // attachments.
    EXPECT_EQ(sink.percents, std::vector<int>({40, 60, 79, 85, 89}));
    // Two content ids, for the chart and the logo; the image that failed to load gets none.
    EXPECT_EQ(page.m_arrInlineCid.size(), 2);
    EXPECT_EQ(page.m_arrAttachName.size(), 2);

    const QString fileName = page.ConvertFileName(page.m_strSubject.trimmed());
    QString written;
    qint64 size = 0;
    // The body goes in already quoted-printable UTF-8 encoded. CreateMime returns the name it
    // actually used in written (without ".eml") and the byte count in size.
    ASSERT_TRUE(page.CreateMime(store.path(), fileName, page.m_strDate, page.m_strHeader,
                                CHtmlPage::QuotedPrintableUtf8(page.m_strBody), page.m_arrAttachName,
                                page.m_arrAttachData, page.m_arrInlineName, page.m_arrInlineData,
                                page.m_arrInlineCid, written, size));
    page.UninitCom();
    EXPECT_EQ(page.m_strAttachFlag, QStringLiteral("1"));
    EXPECT_EQ(page.m_nContentId, 0);
    EXPECT_TRUE(prompt.boxes.empty());
    const QString emlPath = store.path() + QLatin1Char('/') + written + QStringLiteral(".eml");
    ASSERT_TRUE(QFile::exists(emlPath));
    // The size CreateMime reports must match what is on disk.
    EXPECT_EQ(QFile(emlPath).size(), size);

    // The cookie went to the groupware host on every request and never elsewhere.
    const auto serverRequests = server.requests();
    EXPECT_EQ(serverRequests.size(), 5u); // page, frame, chart, two attachments
    // The failing target is printed with the assertion so the request at fault can be found.
    for (const auto& request : serverRequests)
        EXPECT_EQ(request.cookie, cookie) << request.target;
    const auto foreignRequests = foreign.requests();
    ASSERT_EQ(foreignRequests.size(), 2u); // the logo and the missing image
    for (const auto& request : foreignRequests)
        EXPECT_FALSE(request.cookie.has_value()) << request.target;

    // An independent reader sees the same parts, bytes, content ids and names.
    const QJsonObject mail = readWithPython(emlPath, store.path() + QStringLiteral("/reader.py"));
    EXPECT_EQ(mail.value(QStringLiteral("subject")).toString().trimmed(), q(doc.title));
    // The email package reports both attachments as application/octet-stream, whatever type the
    // server declared for them.
    EXPECT_EQ(mail.value(QStringLiteral("tree")).toArray().toVariantList(),
              QVariantList({QStringLiteral("0:multipart/mixed"), QStringLiteral("1:multipart/related"),
                            QStringLiteral("2:text/html"), QStringLiteral("2:image/png"),
                            QStringLiteral("2:image/gif"), QStringLiteral("1:application/octet-stream"),
                            QStringLiteral("1:application/octet-stream")}));
    const QJsonArray leaves = mail.value(QStringLiteral("leaves")).toArray();
    ASSERT_EQ(leaves.size(), 5);
    // Decodes a leaf's hex back to bytes. The leaves follow the tree's order: 0 HTML, 1 chart, 2
    // logo, 3 PDF, 4 notes.
    auto bytesOf = [&](int i) {
        return QByteArray::fromHex(leaves[i].toObject().value(QStringLiteral("hex")).toString().toLatin1());
    };
    const QString html = QString::fromUtf8(bytesOf(0));
    EXPECT_TRUE(html.contains(QStringLiteral("본문 입니다 &amp; 끝"))) << html.toStdString();
    // Content ids are numbered in the order the images appear in the frame: chart 001, logo 002.
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"cid:BrimvaultCID##001\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"cid:BrimvaultCID##002\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("missing.gif"))); // a failed foreign image keeps its address
    EXPECT_EQ(bytesOf(1), QByteArray::fromStdString(chart));
    EXPECT_EQ(leaves[1].toObject().value(QStringLiteral("cid")).toString(), // RFC 2392 form
              QStringLiteral("<BrimvaultCID##001>"));
    EXPECT_EQ(bytesOf(2), QByteArray::fromStdString(logo));
    EXPECT_EQ(leaves[2].toObject().value(QStringLiteral("cid")).toString(),
              QStringLiteral("<BrimvaultCID##002>"));
    // A file name with Hangul and a space must decode to exactly the attachment's name.
    EXPECT_EQ(leaves[3].toObject().value(QStringLiteral("filename")).toString(), q(doc.attachments[0].name));
    EXPECT_EQ(bytesOf(3), QByteArray::fromStdString(pdf));
    EXPECT_EQ(leaves[4].toObject().value(QStringLiteral("filename")).toString(), QStringLiteral("notes.txt"));
    EXPECT_EQ(bytesOf(4), QByteArray::fromStdString(notes));

    // Our own decoder agrees.
    MimeDocument decoded;
    // The own decoder reads the same file as text, byte-order mark included.
    MimeDecoder().ParseMessage(MimeDecoder::ReadTextFile(emlPath), decoded);
    EXPECT_TRUE(decoded.GetHtml().contains(QStringLiteral("본문 입니다 &amp; 끝")));
    EXPECT_EQ(decoded.GetInlineCount(), 2);
    // GetInlineData is keyed by the content id without angle brackets.
    EXPECT_EQ(decoded.GetInlineData(QStringLiteral("BrimvaultCID##001")), QByteArray::fromStdString(chart));
    EXPECT_EQ(decoded.GetInlineData(QStringLiteral("BrimvaultCID##002")), QByteArray::fromStdString(logo));
    QStringList names;
    decoded.GetAttachmentNames(names);
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("notes.txt"), q(doc.attachments[0].name)}));
    // GetAttachmentData yields the part's base64 text, which is decoded here before comparing.
    EXPECT_EQ(MimeDecoder::DecodeBase64Text(decoded.GetAttachmentData(q(doc.attachments[0].name))),
              QByteArray::fromStdString(pdf));
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(MimeDecoder::ReadHeaderLines(emlPath), QStringLiteral("Subject"))
                  .trimmed(),
              q(doc.title));
    EXPECT_EQ(
        MimeDecoder::GetHeaderValue(MimeDecoder::ReadHeaderLines(emlPath), QStringLiteral("V-Ader-Ver")),
        QStringLiteral("3.5.0"));
}

// The first load uses an expired cookie: the transfer itself succeeds, and parseHTML must then
// reject the page it gets.
TEST(CaptureEndToEnd, LostSessionAndMissingPageAreFailedCaptures) {
    GroupwareFixture server("127.0.0.1");
    server.setRequiredCookie("SessionId=valid");
    GroupwareFixture::Doc doc;
    doc.unid = "D1";
    doc.title = "t";
    doc.bodyHtml = "<p>b</p>";
    server.addDocument(doc);
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt(prompt);

    // A fresh CHtmlPage rather than g_HtmlPage, so no state from the previous test carries over.
    CHtmlPage page;
    const QString base = q(server.baseUrl());
    const QString address =
        base + q(GroupwareFixture::documentPath(doc.unid)) + QStringLiteral("?OpenDocument");
    page.m_strCookie = QStringLiteral("SessionId=expired");
    page.PrepareDocument(q(doc.unid));
    page.InitMSHTML();
    // LoadURL returns 0 because the login page arrives as an ordinary page; the failure is only
    // detected when parsing.
    ASSERT_EQ(page.LoadURL(address), 0); // the groupware answers with its login page
    EXPECT_FALSE(page.parseHTML(base, QStringLiteral("|"), 0, nullptr));

    page.m_strCookie = QStringLiteral("SessionId=valid");
    page.InitMSHTML();
    // failNext affects only the next request to that path, so the retry after another InitMSHTML
    // succeeds.
    server.failNext(GroupwareFixture::documentPath(doc.unid), GroupwareFixture::Fault::NotFound);
    EXPECT_EQ(page.LoadURL(address), 1);
    page.InitMSHTML();
    ASSERT_EQ(page.LoadURL(address), 0);
    EXPECT_TRUE(page.parseHTML(base, QStringLiteral("|"), 0, nullptr));
    // The body is exactly the fixture's bodyHtml, with nothing added.
    EXPECT_EQ(page.m_strBody, QStringLiteral("<p>b</p>"));
    EXPECT_TRUE(prompt.boxes.empty());
}

// A failed capture says why, down to the transfer's own text: the failed row
// and the log can tell an error page from a broken connection.
TEST(CaptureEndToEnd, FailedCapturesKeepTheirReason) {
    GroupwareFixture server("127.0.0.1");
    GroupwareFixture::Doc doc;
    doc.unid = "D2";
    doc.title = "t";
    doc.bodyHtml = "<p>b</p>";
    // 64 KiB of data, so that a truncated body ends the transfer early and the transfer layer
    // reports it.
    doc.attachments = {{"a.bin", std::string(64 * 1024, 'x')}};
    server.addDocument(doc);
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt(prompt);

    CHtmlPage page;
    const QString base = q(server.baseUrl());
    const QString address =
        base + q(GroupwareFixture::documentPath(doc.unid)) + QStringLiteral("?OpenDocument");
    page.PrepareDocument(q(doc.unid));
    page.InitMSHTML();
    server.failNext(GroupwareFixture::documentPath(doc.unid), GroupwareFixture::Fault::NotFound);
    EXPECT_EQ(page.LoadURL(address), 1);
    // The reason names the full address and the HTTP status.
    EXPECT_EQ(page.m_strFailReason, QStringLiteral("The page could not be loaded: ") + address +
                                        QStringLiteral(" (HTTP status 404)"));

    ASSERT_EQ(page.LoadURL(address), 0);
    // The page loads, but the attachment download is cut short, so parseHTML fails and the reason
    // carries both its own prefix and the transfer's "transfer closed" text, matched regardless of
    // case.
    server.failNext(GroupwareFixture::filePath(doc.unid, "a.bin"), GroupwareFixture::Fault::TruncatedBody);
    EXPECT_FALSE(page.parseHTML(base, QStringLiteral("|"), 0, nullptr));
    EXPECT_TRUE(page.m_strFailReason.startsWith(QStringLiteral("The attachment could not be downloaded: ")))
        << page.m_strFailReason.toStdString();
    EXPECT_TRUE(page.m_strFailReason.contains(QStringLiteral("transfer closed"), Qt::CaseInsensitive))
        << page.m_strFailReason.toStdString();
    EXPECT_TRUE(prompt.boxes.empty());
}

} // namespace
