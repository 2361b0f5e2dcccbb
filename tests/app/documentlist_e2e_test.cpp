// The start-up document list read from the groupware fixture through the HTTP
// client, over real loopback sockets.

#include "CurlEx.h"
#include "DocumentListLoader.h"
#include "GroupwareFixture.h"
#include "OutStream.h"
#include "UiPrompt.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Fault = GroupwareFixture::Fault;
// The fixture requires this cookie. The last test checks that its value never reaches the log.
const std::string kCookie = "SessionId=t0k3n";

// Turns a CCurlEx result into the loader's Reply: the ok flag, the HTTP status, the UTF-16 body as
// a QString, and the error text.
DocumentListLoader::Reply fetchWithCurl(const QString& address, const QString& cookie) {
    const CCurlEx::CurlResult result = CCurlEx::GetCurlDataString(address, cookie);
    return {result.ok, result.httpStatus, QString::fromStdU16String(result.body), result.error};
}

class DocumentListE2eTest : public ::testing::Test {
protected:
    DocumentListE2eTest() {
        server.setRequiredCookie(kCookie);
        // The first id is lower-case and its title has markup-like characters, so the tests see
        // ids upper-cased and titles kept as written. Only the second document has a size, for the
        // search total.
        server.addDocument({.unid = "0123456789abcdef0123456789abcdef", .title = "주간 회의록 <초안>: 1.2"});
        server.addDocument({.unid = "B2", .title = "두 번째 문서", .size = 2500});
    }

    // Builds a fresh loader for each call, with the real curl fetch. target is appended to the
    // fixture's base URL. withIndex asks for the search form, which fills indexUnid and totalSize.
    bool Load(const std::string& target, bool withIndex = false) {
        DocumentListLoader loader(fetchWithCurl, log, QStringLiteral("Brimvault_Client"));
        return loader.GetXMLTitleData(QString::fromStdString(server.baseUrl() + target),
                                      QString::fromStdString(kCookie), withIndex, maps);
    }
    // Gives the text of the last box shown, or an empty text when none was shown.
    QString LastBox() const { return prompt.boxes.empty() ? QString() : prompt.boxes.back().text; }

    GroupwareFixture server;
    std::stringbuf logText;
    OutStream log{&logText};
    DocumentMaps maps;
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt{prompt};
    // Asks for both documents by upper-case id, joined by "|".
    const std::string titles = GroupwareFixture::titlePath() + "0123456789ABCDEF0123456789ABCDEF|B2";
};

TEST_F(DocumentListE2eTest, ReadsTitlesAndSearchResults) {
    ASSERT_TRUE(Load(titles));
    EXPECT_EQ(maps.unidTitle[QStringLiteral("0123456789ABCDEF0123456789ABCDEF")],
              QStringLiteral("주간 회의록 <초안>: 1.2"));
    EXPECT_EQ(maps.unidTitle[QStringLiteral("B2")], QStringLiteral("두 번째 문서"));
    // One request means no retry. The loader sent the cookie it was given.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].cookie, kCookie);

    // The maps are reset because a load adds to them rather than replacing them.
    maps = {};
    // The search term goes into the URL percent-encoded as UTF-8.
    ASSERT_TRUE(Load(GroupwareFixture::searchPath() + "%EB%AC%B8%EC%84%9C", true)); // "문서"
    ASSERT_EQ(maps.indexUnid.size(), 1u);
    EXPECT_EQ(maps.indexUnid[0], QStringLiteral("B2"));
    EXPECT_EQ(maps.totalSize, 2500);
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(DocumentListE2eTest, FaultRepliesGiveTheirMessages) {
    // A second fixture on another loopback address, so a redirect to it leaves the original host.
    GroupwareFixture foreign("127.0.0.2");
    const QString transferFailed = QStringLiteral("GetCurlDataString is empty : ");
    const struct {
        const char* label;
        Fault fault;
        std::string location;
        QString told; // the start of the message; empty: read normally
    } cases[] = {
        {"not found", Fault::NotFound, {}, transferFailed},
        {"server error", Fault::ServerError, {}, transferFailed},
        {"truncated", Fault::TruncatedBody, {}, transferFailed},
        {"login page", Fault::LoginPage, {}, QStringLiteral("Xml Result:")},
        {"missing unid", Fault::MissingUnid, {}, QStringLiteral("배열 크기 오류.")},
        {"indented", Fault::IndentedXml, {}, QString()},
        {"same-host redirect", Fault::Redirect, titles, QString()},
        // The foreign host, asked without the cookie, knows none of the documents.
        {"foreign redirect", Fault::Redirect, foreign.baseUrl() + titles, QStringLiteral("Xml doc is empty")},
    };
    // failNext affects only the next request for titles, so each case meets exactly one fault.
    // Boxes and maps are cleared so each case's checks see only its own outcome.
    for (const auto& c : cases) {
        server.failNext(titles, c.fault, c.location);
        prompt.boxes.clear();
        maps = {};
        // The load succeeds exactly when the case expects no message.
        EXPECT_EQ(Load(titles), c.told.isEmpty()) << c.label;
        if (c.told.isEmpty()) {
            EXPECT_EQ(maps.unidTitle.size(), 2u) << c.label;
            EXPECT_TRUE(prompt.boxes.empty()) << c.label;
        } else {
            EXPECT_TRUE(maps.unidTitle.empty()) << c.label;
            // Only the start of the message is compared, because the text goes on with the address
            // or the detail of the failure.
            EXPECT_TRUE(LastBox().startsWith(c.told)) << c.label << ": " << LastBox().toStdString();
        }
    }
    // The foreign host never saw the cookie, and no log line holds it.
    ASSERT_EQ(foreign.requests().size(), 1u);
    // The redirect to the other host was followed without the cookie.
    EXPECT_EQ(foreign.requests()[0].cookie, std::nullopt);
    EXPECT_EQ(logText.str().find("t0k3n"), std::string::npos);
}

} // namespace
