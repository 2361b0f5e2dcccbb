// Pages as a groupware server really serves them (in its charsets, with NUL
// bytes and every kind of line end, ...) stored by the real download run from
// the fixture server, then read by python's email package: every message must
// read without defects, with the right text in every header, the page's body
// and attachments byte for byte, CR LF at every line end and one field of
// each kind. A page the run cannot store whole must fail and stay on the server.
//
// One row per page: add a row to kPages (a document with a unid of its own)
// and say what python must read where it differs from the document's fields.

#include "DownloadRun.h"
#include "GroupwareFixture.h"
#include "HtmlPage.h"
#include "LanguageResources.h"
#include "MblazeReader.h"
#include "OutStream.h"
#include "PlatformPaths.h"
#include "PythonMailReader.h"
#include "ScriptedRows.h"
#include "ServerRequests.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Doc = GroupwareFixture::Doc;
using FileItem = GroupwareFixture::FileItem;

QString q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// One served page and what python must read of its stored message.
struct PageRow {
    Doc doc;            // unid: the row's own; the row title (and so the file name) is the unid
    QString cs{};       // the launch's CS setting for the run that stores the row
    bool stored = true; // false: the row fails and the document stays on the server
    // Stored, but read with bytes replaced or in a guessed charset: the
    // document stays on the server and the row says why.
    bool keptOnServer = false;
    // What the headers must read as (python's text of the first field); empty: the
    // document's from, to and title.
    QString from{};
    QString to{};
    QString subject{};
    QString date{}; // the Date as python's datetime.isoformat(); empty: not checked
    // The HTML part, QP-decoded; nullopt: the document's body with every line
    // end as CR LF.
    std::optional<QString> body{};
    bool exactBody = true; // false: only bodyHas is checked
    QStringList bodyHas{}; // "{base}" stands for the fixture server's address
    // A text the run's log holds on a line that names the document.
    QString logHas{};
    // The attachments' names as python must read them; empty: the document's.
    QStringList attachNames{};
    // Further fields python must read: the name in lower case and the text of
    // the first; an empty text: the message has no such field.
    std::vector<std::pair<QString, QString>> fields{};
};

const std::string kKoreanBody = "<p>회의 안건: 예산 검토</p><p>참석자: 김민수, 이지은</p>";
const std::string kKoreanTitle = "[공지] 다음 주 회의 일정";

// A Korean page in the given bytes and declarations.
Doc koreanPage(std::string unid, std::string pageCharset, std::string headerCharset,
               std::string metaCharset) {
    return {.unid = std::move(unid),
            .title = kKoreanTitle,
            .bodyHtml = kKoreanBody,
            .pageCharset = std::move(pageCharset),
            .headerCharset = std::move(headerCharset),
            .metaCharset = std::move(metaCharset)};
}

// A page in another script, whose addresses are plain ASCII.
Doc foreignPage(std::string unid, std::string title, std::string body, std::string pageCharset,
                std::string headerCharset, std::string metaCharset) {
    return {.unid = std::move(unid),
            .title = std::move(title),
            .bodyHtml = std::move(body),
            .from = "Kim <kim@example.org>",
            .to = "Lee <lee@example.org>",
            .date = "2026-12-01 03:04:05",
            .pageCharset = std::move(pageCharset),
            .headerCharset = std::move(headerCharset),
            .metaCharset = std::move(metaCharset)};
}

std::vector<PageRow> pageRows() {
    std::vector<PageRow> rows;
    // ---- charsets: the page is read in the charset the server declares ----
    rows.push_back({.doc = koreanPage("CS-UTF8", "UTF-8", "utf-8", "utf-8")});
    rows.push_back({.doc = koreanPage("CS-EUCKR-HEADER", "EUC-KR", "euc-kr", "")});
    rows.push_back({.doc = koreanPage("CS-EUCKR-META", "EUC-KR", "", "euc-kr")});
    rows.push_back({.doc = koreanPage("CS-EUCKR-BOTH", "EUC-KR", "EUC-KR", "euc-kr")});
    {
        Doc doc = koreanPage("CS-META-ATTR", "EUC-KR", "", "EUC-KR");
        doc.metaCharsetAttribute = true;
        rows.push_back({.doc = doc});
    }
    {
        // 똠, 펲 and 햏 exist in CP949 only, which the groupware still calls EUC-KR.
        Doc doc = koreanPage("CS-CP949", "CP949", "euc-kr", "euc-kr");
        doc.title = "똠방각하 펲 햏";
        doc.from = "똠똠이 <ddom@example.org>";
        doc.bodyHtml = "<p>똠방각하 펲 햏: 확장 완성형</p>";
        rows.push_back({.doc = doc});
    }
    rows.push_back({.doc = koreanPage("CS-ISO2022KR", "ISO-2022-KR", "iso-2022-kr", "")});
    // Nothing declared but the launch's CS setting.
    rows.push_back({.doc = koreanPage("CS-SETTING", "EUC-KR", "", ""), .cs = "euc-kr"});
    {
        // A byte that is no UTF-8 becomes U+FFFD, and the log says so.
        Doc doc = koreanPage("CS-INVALID", "UTF-8", "utf-8", "utf-8");
        doc.bodyHtml = "<p>깨진 \xFF 바이트</p>";
        rows.push_back({.doc = doc,
                        .keptOnServer = true,
                        .body = QStringLiteral("<p>깨진 \uFFFD 바이트</p>"),
                        .logHas = QStringLiteral("holds bytes that are not UTF-8")});
    }
    // ---- read as a browser reads them: byte-order marks, label families, wrong declarations ----
    {
        Doc doc = koreanPage("CS-BOM-UTF8", "UTF-8", "euc-kr", "euc-kr");
        doc.byteOrderMark = "\xEF\xBB\xBF";
        rows.push_back({.doc = doc});
    }
    {
        Doc doc = koreanPage("CS-BOM-UTF16LE", "UTF-16LE", "euc-kr", "");
        doc.byteOrderMark = "\xFF\xFE";
        rows.push_back({.doc = doc});
    }
    // Labels of other families, each read as its browser charset: the page's
    // bytes hold characters only that one has.
    rows.push_back({.doc = foreignPage("CS-LATIN1", "\"Café\" €5", "<p>Café €5 – “quoted”</p>", "CP1252",
                                       "iso-8859-1", "iso-8859-1")});
    rows.push_back(
        {.doc = foreignPage("CS-GBK", "喆 会议通知", "<p>喆: 会议</p>", "GBK", "gb2312", "gb2312")});
    rows.push_back({.doc = foreignPage("CS-SJIS", "①㈱ 会議", "<p>①㈱: 会議</p>", "CP932", "", "shift_jis")});
    // A declaration the bytes contradict: read in the charset that reads every
    // byte, a guess, so the server copy stays.
    rows.push_back({.doc = koreanPage("CS-HTTP-UTF8-META-EUCKR", "EUC-KR", "utf-8", "euc-kr"),
                    .keptOnServer = true,
                    .logHas = QStringLiteral("a guess")});
    rows.push_back({.doc = koreanPage("CS-UNKNOWN-LABEL", "EUC-KR", "x-foo", ""),
                    .keptOnServer = true,
                    .logHas = QStringLiteral("read as CP949")});
    rows.push_back({.doc = koreanPage("CS-UNDECLARED", "EUC-KR", "", ""),
                    .keptOnServer = true,
                    .logHas = QStringLiteral("read as CP949")});
    {
        // A frame page that declares nothing is read in its page's charset.
        Doc doc = koreanPage("FRAME-INHERITS", "EUC-KR", "euc-kr", "euc-kr");
        doc.frames = {"<p>프레임 본문</p>"};
        doc.frameHeaderCharset = "";
        doc.frameMetaCharset = "";
        rows.push_back({.doc = doc, .exactBody = false, .bodyHas = {"<p>프레임 본문</p>"}});
    }
    // ---- encoded words and references of the page ----
    {
        Doc doc = koreanPage("WORD-KSC", "UTF-8", "utf-8", "utf-8");
        doc.headerHtml = "Date: 2026-12-01 03:04:05 오후<br>From: =?ks_c_5601-1987?B?sei5zrz2?= "
                         "&lt;minsu@example.org&gt;<br>To: 이지은 &lt;jieun@example.org&gt;<br>"
                         "Subject: =?euc-kr?B?jGOwoQ==?=<br>V-Ader-UNID:WORD-KSC";
        rows.push_back({.doc = doc,
                        .from = QStringLiteral("김민수 <minsu@example.org>"),
                        .to = QStringLiteral("이지은 <jieun@example.org>"),
                        .subject = QStringLiteral("똠가")});
    }
    {
        Doc doc = koreanPage("WORD-LOSSY", "UTF-8", "utf-8", "utf-8");
        doc.headerHtml = "Date: 2026-12-01 03:04:05 오후<br>From: 김민수 &lt;minsu@example.org&gt;<br>"
                         "To: 이지은 &lt;jieun@example.org&gt;<br>Subject: =?euc-kr?Q?=C8=B8=FF?=<br>"
                         "V-Ader-UNID:WORD-LOSSY";
        rows.push_back({.doc = doc,
                        .keptOnServer = true,
                        .to = QStringLiteral("이지은 <jieun@example.org>"),
                        .subject = QStringLiteral("회\uFFFD"),
                        .logHas = QStringLiteral("holds bytes that are not CP949")});
    }
    {
        Doc doc = koreanPage("REF-ZERO", "UTF-8", "utf-8", "utf-8");
        doc.bodyHtml = "<p>A&#0;B</p>";
        rows.push_back({.doc = doc, .body = QStringLiteral("<p>A\uFFFDB</p>")});
    }
    // ---- NUL bytes read as U+FFFD, never as the end of the page ----
    {
        Doc doc = koreanPage("NUL-FROM", "UTF-8", "utf-8", "utf-8");
        doc.from = std::string("김민") + '\0' + "수 <minsu@example.org>";
        rows.push_back({.doc = doc, .from = QStringLiteral("김민\uFFFD수 <minsu@example.org>")});
    }
    {
        Doc doc = koreanPage("NUL-BODY", "UTF-8", "utf-8", "utf-8");
        doc.bodyHtml = std::string("<p>앞") + '\0' + "뒤</p>";
        doc.attachments = {{"notes.txt", "첨부 파일\r\n", "text/plain"}};
        rows.push_back({.doc = doc, .body = QStringLiteral("<p>앞\uFFFD뒤</p>")});
    }
    // ---- line ends: CR LF everywhere, a lone CR or LF of the page too ----
    {
        Doc doc = koreanPage("LINE-ENDS", "UTF-8", "utf-8", "utf-8");
        doc.bodyHtml = "<pre>첫 줄\n둘째 줄\r셋째 줄\r\n넷째 줄\n\n</pre>";
        rows.push_back({.doc = doc});
    }
    // ---- frames ----
    {
        // With CS set, a frame address without a query gets one that starts with "?".
        Doc doc = koreanPage("FRAME-NO-QUERY", "UTF-8", "utf-8", "utf-8");
        doc.frames = {"<p>프레임 본문</p>"};
        doc.frameQuery = "";
        rows.push_back({.doc = doc, .cs = "euc-kr", .exactBody = false, .bodyHas = {"<p>프레임 본문</p>"}});
    }
    {
        Doc doc = koreanPage("FRAME-EUCKR", "EUC-KR", "euc-kr", "euc-kr");
        doc.frames = {"<p>프레임 본문</p>"};
        rows.push_back({.doc = doc, .cs = "euc-kr", .exactBody = false, .bodyHas = {"<p>프레임 본문</p>"}});
    }
    // ---- header lines ----
    {
        // Two Date, From and Subject lines: the message keeps the first of each,
        // the one the run also takes for the title and the index record.
        Doc doc = koreanPage("HDR-REPEATED", "UTF-8", "utf-8", "utf-8");
        doc.headerHtml = "Date: 2026-12-01 03:04:05 오후<br>From: 김민수 &lt;minsu@example.org&gt;<br>"
                         "To: 이지은 &lt;jieun@example.org&gt;<br>Subject: 첫째 제목<br>"
                         "Date: 2026-12-02 09:00:00<br>From: 박서준 &lt;seojun@example.org&gt;<br>"
                         "Subject: 둘째 제목<br>V-Ader-UNID:HDR-REPEATED";
        rows.push_back({.doc = doc,
                        .to = QStringLiteral("이지은 <jieun@example.org>"),
                        .subject = QStringLiteral("첫째 제목")});
    }
    {
        // ISO 8601's end of a day is the next day's midnight.
        Doc doc = koreanPage("HDR-2400", "UTF-8", "utf-8", "utf-8");
        doc.date = "2026-12-01 24:00:00 +0900";
        rows.push_back({.doc = doc, .date = QStringLiteral("2026-12-02T00:00:00+09:00")});
    }
    {
        // Line breaks inside the From and To values (raw CR, LF and CR LF, and
        // "&#13;&#10;", kept by a preformatted header) are blanks of the value.
        Doc doc = koreanPage("HDR-BROKEN-ADDRESS", "UTF-8", "utf-8", "utf-8");
        doc.headerHtml =
            "<pre>Date: 2026-12-01 03:04:05 오후\r\nFrom: 김민수\n&lt;minsu@example.org&gt;\r\n"
            "To: 이지은&#13;&#10;&lt;jieun@example.org&gt;, 박서준\r&lt;seojun@example.org&gt;\r\n"
            "Subject: [공지] 다음 주 회의 일정\r\nV-Ader-UNID:HDR-BROKEN-ADDRESS</pre>";
        rows.push_back({.doc = doc});
    }
    {
        // A line break inside the From and To values (a blank of the page's
        // text) before text that reads as a field: the address stays the
        // field's, and the text is kept in "X-Original-" without making a field.
        Doc doc = koreanPage("HDR-JOINED-FIELD", "UTF-8", "utf-8", "utf-8");
        doc.to = "이지은 <jieun@example.org>";
        doc.headerHtml = "Date: 2026-12-01 03:04:05 오후<br>"
                         "From: 김민수 &lt;minsu@example.org&gt;&#10;Content-Type: text/plain<br>"
                         "To: 이지은 &lt;jieun@example.org&gt;&#13;&#10;Bcc: evil@example.org<br>"
                         "Subject: [공지] 다음 주 회의 일정<br>V-Ader-UNID:HDR-JOINED-FIELD";
        rows.push_back({.doc = doc,
                        .fields = {{"x-original-from", "Content-Type: text/plain"},
                                   {"x-original-to", "Bcc: evil@example.org"},
                                   {"bcc", ""}}});
    }
    {
        // The names the page shows keep their text after a "/", which becomes
        // a blank (as the page's line break after "report.txt" did in its text).
        Doc doc = koreanPage("ATTACH-SHOWN-NAMES", "UTF-8", "utf-8", "utf-8");
        doc.attachments = {{"report.txt Content-Type: text/html", "a\r\n", "text/plain"},
                           {"2026/12 보고서.hwp", "b", "application/octet-stream"}};
        rows.push_back(
            {.doc = doc, .attachNames = {"report.txt Content-Type: text html", "2026 12 보고서.hwp"}});
    }
    {
        // Attachment names read back whole: quotes, ";", "\", emoji and 200 Korean syllables.
        Doc doc = koreanPage("ATTACH-NAMES", "UTF-8", "utf-8", "utf-8");
        std::string syllables;
        for (int i = 0; i < 200; ++i)
            syllables += QString(QChar(0xAC00 + (i * 131) % 11172)).toStdString();
        doc.attachments = {{"notes.txt", "a\r\n", "text/plain"},
                           {"a\"b;c\\d.txt", "b\r\n", "text/plain"},
                           {"😀 회의 🎉.txt", "c\r\n", "text/plain"},
                           {syllables + ".hwp", "d", "application/octet-stream"}};
        rows.push_back({.doc = doc});
    }
    // ---- a partial document ----
    {
        // An image the server no longer has keeps its whole address, which a reader can still open.
        Doc doc = koreanPage("IMG-GONE", "UTF-8", "utf-8", "utf-8");
        const std::string gone = GroupwareFixture::filePath(doc.unid, "gone.png");
        doc.bodyHtml = "<p>그림: <img src=\"" + gone + "\"></p>";
        rows.push_back({.doc = doc,
                        .exactBody = false,
                        .bodyHas = {QStringLiteral("src=\"{base}") + q(gone) + QStringLiteral("\"")}});
    }
    return rows;
}

// What python's email package reads of each message: the defects it found
// (of the message, its parts and its header fields), the names of the
// top-level fields, the text of the first of each, the HTML part and the
// attachments.
const char* kReader = R"PY(
import sys, json, email, email.utils
from email import policy
out = []
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    msg = email.message_from_bytes(data, policy=policy.default)
    defects = [type(d).__name__ for d in msg.defects]
    headers = {}
    for name, value in msg.items():
        defects += ['%s: %s' % (name, type(d).__name__) for d in getattr(value, 'defects', ())]
        headers.setdefault(name.lower(), str(value))
    date = msg['Date']
    body, attachments = None, []
    for part in msg.walk():
        if part is not msg:
            defects += [type(d).__name__ for d in part.defects]
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b''
        if part.get_filename():
            attachments.append({'name': part.get_filename(), 'hex': payload.hex()})
        elif part.get_content_type() == 'text/html' and body is None:
            body = payload.decode('utf-8', 'replace')
    # The names as a reader reads them that takes no encoded word inside quotes.
    strict = [email.utils.collapse_rfc2231_value(part.get_filename())
              for part in email.message_from_bytes(data, policy=policy.compat32).walk() if part.get_filename()]
    out.append({'defects': defects, 'names': [k.lower() for k in msg.keys()], 'headers': headers,
                'date': date.datetime.isoformat() if date is not None and date.datetime else '',
                'body': body if body is not None else '', 'attachments': attachments, 'strictNames': strict})
print(json.dumps(out))
)PY";

QString crLfLineEnds(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'))
        .replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// Where a line end of the file is not CR LF; -1 when every one is.
qsizetype bareLineEnd(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return i;
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            return i;
    }
    return -1;
}

class ServedPagesTest : public ::testing::Test {
protected:
    void SetUp() override { LanguageResources::refillUiTexts(); }

    // Stores the rows with one run per CS setting, as the dialog would.
    void StoreRows(std::vector<PageRow>& rows) {
        std::map<QString, std::vector<int>> runs;
        for (int i = 0; i < int(rows.size()); ++i) {
            server.addDocument(rows[i].doc);
            runs[rows[i].cs].push_back(i);
        }
        for (const auto& [cs, indexes] : runs) {
            DownDlgData data;
            data.m_strServerUrl = q(server.baseUrl());
            data.m_strDbPath = QString::fromLatin1(GroupwareFixture::kDbPath.data(),
                                                   qsizetype(GroupwareFixture::kDbPath.size()));
            data.m_pszSeparator = "|";
            data.m_strRootPath = dir.path();
            data.m_strSelectedDftFolderPath = folder;
            data.m_strCharset = cs;
            data.m_bEncodeHeader = true;      // the launch's default
            data.m_bRemoveMetaCharset = true; // the launch's default
            ScriptedRows view;
            // The delete goes to the server, which records it.
            view.onDelete = [&](const QString& unid) {
                EXPECT_TRUE(ServerRequests::DeleteDocument(data.m_strServerUrl + data.m_strDbPath + unid +
                                                               QStringLiteral("?DeleteDocument"),
                                                           QString())
                                .ok);
            };
            for (const int i : indexes) {
                data.m_mapIndexUnid[i] = q(rows[i].doc.unid);
                view.rows.push_back({.key = i, .title = q(rows[i].doc.unid)});
            }
            DownloadRun(data, g_HtmlPage, view, log).Run();
            for (std::size_t r = 0; r < indexes.size(); ++r) {
                outcomes[indexes[r]] = view.rows[r];
                deleted.unite(QSet<QString>(view.deleted.begin(), view.deleted.end()));
            }
        }
    }

    QTemporaryDir dir;
    ScopedPlatformRoot platform{dir.path() + "/platform"};
    RecordingUiPrompt prompt;
    ScopedUiPrompt scoped{prompt};
    GroupwareFixture server;
    QString folder = dir.path() + "/Inbox";
    std::stringbuf logText;
    OutStream log{&logText};
    std::map<int, ScriptedRows::Row> outcomes;
    QSet<QString> deleted;
};

TEST_F(ServedPagesTest, EveryPageIsStoredAsTheServerWroteIt) {
    ASSERT_TRUE(QDir().mkpath(folder));
    std::vector<PageRow> rows = pageRows();
    StoreRows(rows);

    QStringList paths;
    std::vector<int> storedRows;
    for (int i = 0; i < int(rows.size()); ++i) {
        const PageRow& row = rows[i];
        const QString unid = q(row.doc.unid);
        const QString path = PlatformPaths::Join(folder, unid + QStringLiteral(".eml"));
        SCOPED_TRACE(row.doc.unid);
        if (!row.stored) {
            EXPECT_FALSE(outcomes[i].label.isEmpty());
            EXPECT_FALSE(QFile::exists(path));
            EXPECT_FALSE(deleted.contains(unid))
                << "a document that was not stored was deleted on the server";
            EXPECT_TRUE(server.hasDocument(row.doc.unid));
            continue;
        }
        EXPECT_TRUE(outcomes[i].label.isEmpty()) << outcomes[i].reason.toStdString();
        EXPECT_EQ(deleted.contains(unid), !row.keptOnServer);
        EXPECT_EQ(server.hasDocument(row.doc.unid), row.keptOnServer);
        EXPECT_EQ(outcomes[i].note.startsWith(QStringLiteral("stored; kept on the server: ")),
                  row.keptOnServer)
            << outcomes[i].note.toStdString();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "no message " << path.toStdString();
            continue;
        }
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(bareLineEnd(bytes), -1) << "a line end that is not CR LF";
        paths.append(path);
        storedRows.push_back(i);
        if (!row.logHas.isEmpty()) {
            const QStringList lines = QString::fromStdString(logText.str()).split(QLatin1Char('\n'));
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
                return line.contains(QStringLiteral("(document %1)").arg(unid)) && line.contains(row.logHas);
            })) << logText.str();
        }
    }
    if (paths.isEmpty())
        return;

    const QJsonArray read = ReadWithPython(kReader, paths);
    ASSERT_EQ(read.size(), paths.size());
    for (qsizetype m = 0; m < read.size(); ++m) {
        const PageRow& row = rows[storedRows[m]];
        SCOPED_TRACE(row.doc.unid);
        const QJsonObject message = read[m].toObject();
        EXPECT_TRUE(message["defects"].toArray().isEmpty())
            << QJsonDocument(message["defects"].toArray()).toJson().toStdString();
        QStringList names;
        for (const QJsonValue& name : message["names"].toArray())
            names.append(name.toString());
        EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size())
            << "a field more than once: " << names.join(", ").toStdString();

        const QJsonObject headers = message["headers"].toObject();
        EXPECT_EQ(headers["from"].toString(), row.from.isEmpty() ? q(row.doc.from) : row.from);
        // A second reader agrees on the fields a mail list shows.
        const QString profile = dir.path() + QStringLiteral("/mblaze");
        EXPECT_EQ(ReadFieldWithMblaze(paths[m], QStringLiteral("subject"), profile),
                  headers["subject"].toString());
        EXPECT_EQ(ReadFieldWithMblaze(paths[m], QStringLiteral("from"), profile), headers["from"].toString());
        EXPECT_EQ(headers["to"].toString(), row.to.isEmpty() ? q(row.doc.to) : row.to);
        EXPECT_EQ(headers["subject"].toString(), row.subject.isEmpty() ? q(row.doc.title) : row.subject);
        EXPECT_EQ(headers["v-ader-unid"].toString(), q(row.doc.unid));
        if (!row.date.isEmpty()) {
            EXPECT_EQ(message["date"].toString(), row.date);
        }
        for (const auto& [name, text] : row.fields) {
            EXPECT_EQ(headers.contains(name), !text.isEmpty()) << name.toStdString();
            EXPECT_EQ(headers[name].toString(), text) << name.toStdString();
        }

        const QString body = message["body"].toString();
        if (row.exactBody) {
            EXPECT_EQ(body, crLfLineEnds(row.body.value_or(q(row.doc.bodyHtml))));
        }
        for (QString part : row.bodyHas)
            EXPECT_TRUE(body.contains(part.replace(QStringLiteral("{base}"), q(server.baseUrl()))))
                << body.toStdString();

        const QJsonArray attachments = message["attachments"].toArray();
        ASSERT_EQ(attachments.size(), qsizetype(row.doc.attachments.size()));
        QStringList fileNames = row.attachNames;
        if (fileNames.isEmpty())
            for (const FileItem& file : row.doc.attachments)
                fileNames << q(file.name);
        EXPECT_EQ(message["strictNames"].toVariant().toStringList(), fileNames);
        for (qsizetype a = 0; a < attachments.size(); ++a) {
            const FileItem& file = row.doc.attachments[std::size_t(a)];
            EXPECT_EQ(attachments[a].toObject()["name"].toString(), fileNames[a]);
            EXPECT_EQ(attachments[a].toObject()["hex"].toString().toStdString(),
                      QByteArray::fromStdString(file.bytes).toHex().toStdString());
        }
    }
}

} // namespace
