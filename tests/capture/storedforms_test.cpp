// Stored messages as mail programs read them: the fixture mailbox captured and
// read back by python3's email package (addresses, dates, content ids), and the
// header forms older clients wrote, read by our own readers.

#include "FixtureData.h"
#include "GroupwareFixture.h"
#include "HtmlPage.h"
#include "MimeDecoder.h"
#include "MimeDocument.h"
#include "PythonMailReader.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// For each message given: its From and To as (display name, address) pairs,
// its Date as an ISO date with offset, the defects of those fields, the
// content ids the HTML refers to and those the parts carry.
const char* kReader = R"PY(
import sys, json, re, email, email.utils
from email import policy
out = []
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    assert data.startswith(b'\xef\xbb\xbf')
    msg = email.message_from_bytes(data[3:], policy=policy.default)
    html, parts = '', []
    for part in msg.walk():
        if part.get_content_type() == 'text/html' and not html:
            html = part.get_content()
        if part.get('Content-ID'):
            parts.append(str(part['Content-ID']))
    def addresses(name):
        try:
            return [[a.display_name, a.addr_spec] for a in msg[name].addresses]
        except Exception as error:
            return [['error', repr(error)]]
    try:
        date = email.utils.parsedate_to_datetime(msg['Date']).isoformat()
    except Exception as error:
        date = repr(error)
    out.append({
        'from': addresses('From'),
        'to': addresses('To'),
        'date': date,
        'defects': sum(len(msg[name].defects) for name in ('From', 'To', 'Date')),
        'htmlCids': re.findall(r'cid:([^"\'\s>]+)', html),
        'partCids': parts,
    })
print(json.dumps(out))
)PY";

struct Expected {
    QStringList from; // name, address
    QStringList to;   // name, address, name, address, ...
    QString date;
    int images;
};

// The fixture mailbox's documents (tools/fixture-server/data) as their pages
// show them; the dates are the pages' local times, read in Seoul.
const std::map<std::string, Expected> kMailbox = {
    {"4A1F0C2E9B7D4E21A3C5F60718293A4B",
     {{u("김민수"), u("minsu@example.org")},
      {u("이지은"), u("jieun@example.org"), u("박서준"), u("seojun@example.org")},
      u("2026-03-31T17:20:11+09:00"),
      1}},
    {"7C3B2A19D8E74F6C9B1A0E2D3C4B5A69",
     {{u("이지은"), u("jieun@example.org")},
      {u("영업팀"), u("sales@example.org")},
      u("2026-12-10T09:15:00+09:00"),
      1}},
    {"9E8D7C6B5A4938271605F4E3D2C1B0A9",
     {{u("박서준"), u("seojun@example.org")},
      {u("김민수"), u("minsu@example.org")},
      u("2026-11-28T11:02:45+09:00"),
      0}},
    {"C0FFEE00112233445566778899AABBCC",
     {{u("김민수"), u("minsu@example.org")},
      {u("인사팀"), u("hr@example.org")},
      u("2026-12-01T15:04:05+09:00"),
      0}},
};

QStringList pairs(const QJsonArray& addresses) {
    QStringList flat;
    for (const QJsonValue& address : addresses)
        for (const QJsonValue& part : address.toArray())
            flat << part.toString();
    return flat;
}

// The machine's zone for the length of a test.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) : m_old(std::getenv("TZ") ? std::getenv("TZ") : "") {
        m_had = std::getenv("TZ") != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedZone() {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

TEST(StoredForms, MailProgramsReadTheStoredMailbox) {
    const ScopedZone seoul("Asia/Seoul");
    GroupwareFixture server("127.0.0.1");
    const FixtureDataResult data = loadFixtureData(BRIMVAULT_SOURCE_DIR "/tools/fixture-server/data", server);
    ASSERT_TRUE(data.ok) << data.error;
    ASSERT_EQ(data.documentIds.size(), kMailbox.size());
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt(prompt);
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());

    const QString base = QString::fromStdString(server.baseUrl());
    QStringList paths;
    std::map<QString, QString> rawDates;
    for (const std::string& id : data.documentIds) {
        CHtmlPage page;
        page.m_bEncodeHeader = 1;
        page.PrepareDocument(QString::fromStdString(id));
        ASSERT_EQ(page.InitMSHTML(), 0);
        ASSERT_EQ(page.LoadURL(base + QString::fromStdString(GroupwareFixture::documentPath(id)) +
                               QStringLiteral("?OpenDocument")),
                  0);
        ASSERT_TRUE(page.parseHTML(base, QStringLiteral("|"), 0, nullptr))
            << page.m_strFailReason.toStdString();
        QString name;
        qint64 size = 0;
        ASSERT_TRUE(page.CreateMime(store.path(), QString::fromStdString(id), page.m_strDate,
                                    page.m_strHeader, CHtmlPage::QuotedPrintableUtf8(page.m_strBody),
                                    page.m_arrAttachName, page.m_arrAttachData, page.m_arrInlineName,
                                    page.m_arrInlineData, page.m_arrInlineCid, name, size));
        // The index line is made of the page's own values, whatever form the header took.
        EXPECT_EQ(page.m_strFrom.trimmed(), kMailbox.at(id).from.join(QStringLiteral(" <")) + u(">"));
        paths << QDir(store.path()).filePath(name + QStringLiteral(".eml"));
        rawDates[paths.last()] = page.m_strDate;
    }

    const QJsonArray messages = ReadWithPython(kReader, paths);
    ASSERT_EQ(messages.size(), paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const Expected& expected = kMailbox.at(data.documentIds[std::size_t(i)]);
        const QJsonObject got = messages[i].toObject();
        SCOPED_TRACE(paths[i].toStdString());
        EXPECT_EQ(pairs(got[u("from")].toArray()), expected.from);
        EXPECT_EQ(pairs(got[u("to")].toArray()), expected.to);
        EXPECT_EQ(got[u("date")].toString(), expected.date);
        EXPECT_EQ(got[u("defects")].toInt(), 0);
        // Every image the HTML refers to is a part of the message.
        const QJsonArray htmlCids = got[u("htmlCids")].toArray();
        EXPECT_EQ(htmlCids.size(), expected.images);
        const QVariantList partCids = got[u("partCids")].toArray().toVariantList();
        for (const QJsonValue& cid : htmlCids)
            EXPECT_TRUE(partCids.contains(u("<") + cid.toString() + u(">"))) << cid.toString().toStdString();
        // The client's own header keeps the page's date as it was.
        EXPECT_EQ(MimeDecoder::GetHeaderValue(MimeDecoder::ReadHeaderLines(paths[i]), u("V-Ader-Date")),
                  rawDates[paths[i]]);
    }
}

// One stored message in the forms written before: the whole "name <address>"
// inside one encoded word (with raw blanks and brackets, or with everything
// escaped), a year-first date without zone, and a content id without brackets.
QString oldMessage(const char* from, const char* to, const char* contentId) {
    return u("V-Ader-ReadCount:0\r\nV-Ader-Date: 2024-03-05 12:10:00\r\nV-Ader-Attach:0\r\n"
             "V-Ader-Ver:3.5.0\r\nDate:2024 Mar 05 12:10:00\r\nFrom:") +
           u(from) + u("\r\nTo:") + u(to) +
           u("\r\nSubject:=?UTF-8?Q?=20=EC=95=88?=\r\nV-Ader-UNID:A1B2\r\nMIME-Version: 1.0\r\n"
             "Content-Type: multipart/related;\r\n boundary=\"--=_NextPart_1.2=\"\r\n\r\n"
             "----=_NextPart_1.2=\r\nContent-Type: text/html; charset=utf-8\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n<img "
             "src=3D\"cid:BrimvaultCID##001\">\r\n\r\n"
             "----=_NextPart_1.2=\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-ID: ") +
           u(contentId) + u("\r\n\r\niVBORw0=\r\n\r\n----=_NextPart_1.2=--\r\n\r\n");
}

TEST(StoredForms, OurReadersReadTheOldAndTheNewForms) {
    struct Form {
        const char* what;
        const char* from;
        const char* to;
        const char* contentId;
    } forms[] = {
        {"old, raw", "=?UTF-8?Q? =EA=B9=80 <kim@example.org>?=",
         "=?UTF-8?Q? Lee <lee@example.org>?=,=?UTF-8?Q? Park <park@example.org>?=", "BrimvaultCID##001"},
        {"old, escaped", "=?UTF-8?Q?=20=EA=B9=80=20=3Ckim=40example=2Eorg=3E?=",
         "=?UTF-8?Q?=20Lee=20=3Clee=40example=2Eorg=3E?=,=?UTF-8?Q?=20Park=20=3Cpark=40example=2Eorg=3E?=",
         "BrimvaultCID##001"},
        {"new", " =?UTF-8?Q?=EA=B9=80?= <kim@example.org>",
         " =?UTF-8?Q?Lee?= <lee@example.org>, =?UTF-8?Q?Park?= <park@example.org>", "<BrimvaultCID##001>"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        const QString text = oldMessage(form.from, form.to, form.contentId);
        const QString path = dir.filePath(QString::fromLatin1(form.what) + u(".eml"));
        ASSERT_TRUE(MimeDecoder::SaveTextFile(path, text, true));

        // The header reader and the duplicate check.
        const QString header = MimeDecoder::ReadHeaderLines(path);
        EXPECT_EQ(MimeDecoder::DocumentId(header).toLower(), u("a1b2"));
        EXPECT_EQ(MimeDecoder::GetHeaderValue(header, u("V-Ader-Date")), u(" 2024-03-05 12:10:00"));

        // The decoder: addresses, subject and the image of each content id.
        EXPECT_EQ(MimeDecoder::DecodeHeaderValue(header, u("From")).trimmed(), u("김 <kim@example.org>"));
        const QString to = MimeDecoder::DecodeHeaderValue(header, u("To")).trimmed();
        EXPECT_EQ(QString(to).remove(QLatin1Char(' ')), u("Lee<lee@example.org>,Park<park@example.org>"));
        EXPECT_EQ(MimeDecoder::DecodeHeaderValue(header, u("Subject")), u(" 안"));
        MimeDocument document;
        MimeDecoder().ParseMessage(MimeDecoder::ReadTextFile(path), document);
        EXPECT_EQ(document.GetInlineIds(), QStringList{u("BrimvaultCID##001")});
        EXPECT_EQ(document.GetInlineData(u("BrimvaultCID##001")), QByteArray::fromBase64("iVBORw0="));

        // The subject rewrite of the component leaves the other fields as they were.
        ASSERT_TRUE(MimeDecoder::ChangeSubject(path, u("=?UTF-8?Q?new?=")));
        EXPECT_EQ(MimeDecoder::ReadTextFile(path),
                  QString(text).replace(u("Subject:=?UTF-8?Q?=20=EC=95=88?="), u("Subject:=?UTF-8?Q?new?=")));
    }
}

} // namespace
