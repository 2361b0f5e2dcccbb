/*
 * Tests DocumentListLoader::GetXMLTitleData by giving it a fetch function that checks the address
 * and cookie it receives and returns a prepared Reply. Each test then inspects the DocumentMaps
 * the loader fills, the boxes recorded by RecordingUiPrompt, and the text written to the log
 * stream. The cases cover title lists, search lists with sizes, one message for each kind of
 * failure, XML wrapped in HTML pages, and malformed XML. The last test calls ExtractXmlDocument
 * directly.
 */
#include "DocumentListLoader.h"
#include "OutStream.h"
#include "UiPrompt.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

const QString kUrl = QStringLiteral("http://gw/mail/user.nsf/GetDocTitles?OpenAgent&unid=A|B");
const QString kCookie = QStringLiteral("SessionId=s3cr3t");

// Builds the reply envelope. result goes inside issuccess; docs goes between the documents tags.
QString listReply(const QString& docs, const QString& result = QStringLiteral("SUCCESS")) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><brimvault><issuccess>") + result +
           QStringLiteral("</issuccess><documents>") + docs + QStringLiteral("</documents></brimvault>");
}

class DocumentListLoaderTest : public ::testing::Test {
protected:
    bool Load(const QString& body, bool withIndex = false, bool ok = true, int status = 200,
              const QString& error = QString()) {
        // A new loader is made for each call. The lambda captures its arguments by reference,
        // which holds because the loader lives only inside Load.
        DocumentListLoader loader(
            [&](const QString& address, const QString& cookie) {
                EXPECT_EQ(address, kUrl);
                EXPECT_EQ(cookie, kCookie);
                return DocumentListLoader::Reply{ok, status, body, error};
            },
            log, QStringLiteral("Brimvault_Client"));
        // maps is the fixture's member, so results pile up across calls unless a test resets it.
        return loader.GetXMLTitleData(kUrl, kCookie, withIndex, maps);
    }
    // Copies the box texts so a test can compare the whole sequence at once, and so prove that
    // exactly one box appeared.
    std::vector<QString> Boxes() const {
        std::vector<QString> texts;
        for (const auto& box : prompt.boxes)
            texts.push_back(box.text);
        return texts;
    }

    std::stringbuf logText;
    OutStream log{&logText};
    DocumentMaps maps;
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt{prompt};
};

TEST_F(DocumentListLoaderTest, ReadsTitlesUnderUpperCaseIds) {
    // The declaration names another encoding; the reply is UTF-8 all the same.
    QString reply = listReply(QStringLiteral("<doc unid=\"abc\"><![CDATA[회의: &lt;초안&gt; & 메모]]></doc>"
                                             "<doc unid=\"D2\"><![CDATA[tab\there\x07]]></doc>"));
    // Only the encoding named in the declaration changes; the bytes stay UTF-8.
    reply.replace(QStringLiteral("UTF-8"), QStringLiteral("EUC-KR"));
    ASSERT_TRUE(Load(reply));
    EXPECT_EQ(maps.unidTitle.size(), 2u);
    // The lower-case id "abc" is stored as "ABC". The &lt; and &gt; inside the CDATA come out as <
    // and >, while the bare & stays.
    EXPECT_EQ(maps.unidTitle[QStringLiteral("ABC")], QStringLiteral("회의: <초안> & 메모"));
    // The tab and the BEL character each become one blank: "tab\there\x07" gives "tab here ".
    EXPECT_EQ(maps.unidTitle[QStringLiteral("D2")],
              QStringLiteral("tab here ")); // control characters blanked
    EXPECT_TRUE(maps.indexUnid.empty());
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(DocumentListLoaderTest, SearchListsNumberIdsAfterExistingEntriesAndAddSizes) {
    // Entries 0 to 4 already exist, so the new rows are expected at indexes 5 to 8.
    for (int i = 0; i < 5; ++i)
        maps.indexUnid[i] = QStringLiteral("OLD%1").arg(i);
    ASSERT_TRUE(Load(listReply(QStringLiteral("<doc unid=\"abc\" size=\"1000\">one</doc>"
                                              "<doc unid=\"D2\" size=\" 2500\">two</doc>"
                                              "<doc unid=\"abc\" size=\"x\">again</doc>"
                                              "<doc unid=\"D3\" size=\"-7\">neg</doc>")),
                     true));
    // 5 old entries plus 4 new rows gives 9. The repeated id and the row with a negative size are
    // each listed.
    EXPECT_EQ(maps.indexUnid.size(), 9u);
    EXPECT_EQ(maps.indexUnid[5], QStringLiteral("ABC"));
    EXPECT_EQ(maps.indexUnid[6], QStringLiteral("D2"));
    EXPECT_EQ(maps.indexUnid[7], QStringLiteral("ABC"));                   // both rows of a repeated id
    EXPECT_EQ(maps.unidTitle[maps.indexUnid[5]], QStringLiteral("again")); // the later title wins
    // 1000 + 2500 = 3500. The leading blank in " 2500" is accepted; "x" and "-7" add nothing.
    EXPECT_EQ(maps.totalSize, 3500);
}

TEST_F(DocumentListLoaderTest, FailuresAreToldOnceAndLeaveTheMapsAlone) {
    const struct {
        const char* label;
        QString body;
        bool ok;
        int status;
        QString told;
    } cases[] = {
        {"no transfer", QString(), false, -1,
         QStringLiteral("GetCurlDataString is empty : ") + kUrl + QStringLiteral(" (Operation timed out)")},
        {"404", QString(), true, 404,
         QStringLiteral("GetCurlDataString is empty : ") + kUrl + QStringLiteral(" (HTTP status 404)")},
        {"empty", QString(), true, 200, QStringLiteral("GetCurlDataString is empty : ") + kUrl},
        {"failure", listReply(QStringLiteral("<doc unid=\"A\">a</doc>"), QStringLiteral("FAIL")), true, 200,
         QStringLiteral("Xml Result:FAIL")},
        {"not xml", QStringLiteral("<brimvault><issuccess>SUCCESS</issuccess>"), true, 200,
         QStringLiteral("Xml Result:")},
        {"no docs", listReply(QString()), true, 200, QStringLiteral("Xml doc is empty")},
        {"doc without id",
         listReply(QStringLiteral("<doc unid=\"A\">a</doc><doc>b</doc><doc unid=\"C\">c</doc>")), true, 200,
         QStringLiteral("배열 크기 오류.")},
    };
    // A single entry that must survive every failing case. It shows a failure leaves the title map
    // as it was.
    maps.unidTitle[QStringLiteral("KEEP")] = QStringLiteral("kept");
    for (const auto& c : cases) {
        prompt.boxes.clear();
        // An error text exists only for a failed transfer. The message then shows it in
        // parentheses after the address.
        const QString error = c.ok ? QString() : QStringLiteral("Operation timed out");
        // withIndex is true, so a wrong success would also show up as entries in indexUnid.
        EXPECT_FALSE(Load(c.body, true, c.ok, c.status, error)) << c.label;
        // Each failure is reported in exactly one box, with exactly this text.
        EXPECT_EQ(Boxes(), std::vector<QString>{c.told}) << c.label;
        EXPECT_EQ(maps.unidTitle.size(), 1u) << c.label;
        EXPECT_TRUE(maps.indexUnid.empty()) << c.label;
    }
}

TEST_F(DocumentListLoaderTest, ReadsRepliesWrappedInAnHtmlPage) {
    const QString xml = listReply(QStringLiteral("<doc unid=\"A1\"><![CDATA[제목.]]></doc>"));
    // The same XML inside a lower-case and an upper-case HTML page.
    for (const QString& page :
         {QStringLiteral("<html><body><h1>Result.</h1>") + xml + QStringLiteral("</body></html>"),
          QStringLiteral("<HTML><BODY>") + xml + QStringLiteral("</BODY></HTML>")}) {
        maps = {};
        EXPECT_TRUE(Load(page)) << page.toStdString();
        EXPECT_EQ(maps.unidTitle[QStringLiteral("A1")], QStringLiteral("제목."));
    }
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(DocumentListLoaderTest, SanitizerErrorsGoToTheLogWithoutTheCookie) {
    // The CDATA is never closed, so the XML reader stops early.
    EXPECT_FALSE(
        Load(QStringLiteral("<?xml version=\"1.0\"?><brimvault><documents><doc unid=\"A\"><![CDATA[open")));
    // This failure goes only to the log, not to a box.
    EXPECT_TRUE(prompt.boxes.empty());
    const std::string line = logText.str();
    EXPECT_NE(line.find("CBrimvault_ClientApp::GetXMLTitleData stream terminated"), std::string::npos)
        << line;
    // The log line must not contain the cookie's value.
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos);
}

TEST(ExtractXmlDocumentTest, CutsTheXmlOutOfItsWrapper) {
    const struct {
        const char* reply;
        const char* xml;
    } cases[] = {
        {"<html><p>x</p><?xml version=\"1.0\"?><brimvault/></brimvault> tail</html>",
         "<?xml version=\"1.0\"?><brimvault/></brimvault>"},
        {"<html><?xml v?><brimvault><a/>", "<?xml v?><brimvault><a/>"},
        {"<brimvault>x</brimvault></body>", "<brimvault>x</brimvault>"},
        {"plain", "plain"},
    };
    // The cut runs from "<?xml" to the last "</brimvault>". The second case has no closing tag, so
    // the cut runs to the end. The third has no declaration, so it starts at "<brimvault>". Plain
    // text comes back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(DocumentListLoader::ExtractXmlDocument(QString::fromUtf8(c.reply)),
                  QString::fromUtf8(c.xml));
}

} // namespace
