// The dialog's state without widgets: launch values, the document maps and the
// server requests' texts.

#include "CurlEx.h"
#include "DocumentListModel.h"
#include "DownDlgData.h"
#include "GroupwareFixture.h"
#include "ServerRequests.h"
#include "SplitString.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>
#include <thread>

namespace {

// Turns a std::string, such as a fixture address or id, into a QString as UTF-8.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

TEST(SplitStringTest, KeepsEmptyPieces) {
    const struct {
        const char* text;
        QStringList pieces;
    } cases[] = {
        {"a|b", {"a", "b"}}, {"a||b", {"a", "", "b"}}, {"a|", {"a", ""}}, {"", {""}}, {"whole", {"whole"}},
    };
    // Empty pieces are kept wherever they fall, so "a|" gives a trailing empty piece and "" gives
    // one empty piece.
    for (const auto& c : cases) {
        QStringList out;
        SplitString(QString::fromUtf8(c.text), QStringLiteral("|"), out);
        EXPECT_EQ(out, c.pieces) << c.text;
    }
}

TEST(LaunchValuesTest, AddressesAndNames) {
    DownDlgData data;
    DownDlgData::LaunchValues values;
    values.separator = QStringLiteral("|");
    const struct {
        const char* host;
        const char* url;
        const char* server;
        const char* db;
    } addresses[] = {
        {"http://h//", "db/app.nsf", "http://h/", "/db/app.nsf/"},
        {"http://h", "/db/", "http://h", "/db/"},
        {"http://h/", "", "http://h", "/"},
    };
    for (const auto& a : addresses) {
        values.host = QString::fromUtf8(a.host);
        values.url = QString::fromUtf8(a.url);
        data.StoreLaunchValues(values);
        EXPECT_EQ(data.m_strServerUrl, QString::fromUtf8(a.server));
        EXPECT_EQ(data.m_strDbPath, QString::fromUtf8(a.db));
    }
    // A sub-folder climbing with ".." is dropped while the empty piece stays; the user name keeps
    // only the part before "/", and a roaming name of ".." leaves the root name equal to the user
    // name.
    values.subFolders = QStringLiteral("Sent||../x|Old");
    values.userName = QStringLiteral("kim/sales");
    values.roamingName = QStringLiteral("..");
    data.StoreLaunchValues(values);
    EXPECT_EQ(data.m_arrSubFolders, (QStringList{"Sent", "", "Old"}));
    EXPECT_EQ(data.m_strUserName, "kim");
    EXPECT_EQ(data.m_strRootName, "kim");
}

TEST(DocumentListModelTest, NewKeysFollowTheLargestKeyAndSkipListedIds) {
    DownDlgData data;
    DocumentListModel model(data);
    EXPECT_EQ(model.NextKey(), 0);
    data.m_mapIndexUnid = {{0, "A"}, {2, "C"}}; // key 1 was stored by a partial run
    data.m_mapUnidTitle = {{"A", "a"}, {"C", "c"}};

    // "%7C" is decoded to "|" before splitting, so "c%7CD" gives two ids; empty and repeated ids
    // survive the split.
    const QStringList ids = DocumentListModel::SplitIds("c%7CD||E|D");
    EXPECT_EQ(ids, (QStringList{"c", "D", "", "E", "D"}));
    // New keys start after the largest key 2, not in the gap at 1. "c" counts as the listed "C",
    // the empty id and the second "D" add nothing, so D takes 3 and E takes 4.
    const QList<int> added = model.AddDocuments(ids, {{"D", "d"}, {"E", "e"}});
    EXPECT_EQ(added, (QList<int>{3, 4}));
    EXPECT_EQ(data.m_mapIndexUnid.at(2), "C");
    EXPECT_EQ(data.m_mapIndexUnid.at(3), "D");
    EXPECT_EQ(data.m_mapIndexUnid.at(4), "E");
    EXPECT_EQ(data.m_mapUnidTitle.at("E"), "e");

    // An id the server spells in other letters is listed under the server's spelling.
    EXPECT_EQ(model.AddDocuments({"f6"}, {{"F6", "f"}}), (QList<int>{5}));
    // The key holds the spelling from the title map, "F6", rather than the requested "f6".
    EXPECT_EQ(data.m_mapIndexUnid.at(5), "F6");
    data.m_mapIndexUnid.erase(5);

    // Removing a key also drops its id's title, and key 7, which was never listed, is ignored,
    // leaving keys 2 and 4.
    model.RemoveKeys({0, 3, 7});
    EXPECT_EQ(data.m_mapIndexUnid.size(), 2u);
    EXPECT_FALSE(data.m_mapUnidTitle.count("A"));
    EXPECT_FALSE(data.m_mapUnidTitle.count("D"));
    // With 4 as the largest remaining key, the next is 5, although 5 was handed out and then
    // erased.
    EXPECT_EQ(model.NextKey(), 5);
}

TEST(ServerRequestsTest, TitleReplies) {
    const struct {
        const char* reply;
        bool ok;
        const char* message;
    } cases[] = {
        {"<brimvault><issuccess>success</issuccess><documents><doc unid=\"A\">t</doc><doc unid=\"B\"></doc>"
         "</documents></brimvault>",
         true, ""},
        {"<brimvault><issuccess>FAIL</issuccess></brimvault>", false, "Xml Result:FAIL"},
        {"not xml", false, "Xml Result:"},
        {"", false, "Xml InitXMLDom Fail."},
        {"<brimvault><issuccess>SUCCESS</issuccess><documents/></brimvault>", false, "Xml doc is empty"},
        {"<brimvault><issuccess>SUCCESS</issuccess><documents><doc unid=\"A\">t</doc><doc>u</doc></documents>"
         "</brimvault>",
         false, "배열 크기 오류."},
    };
    // Success is matched in any letter case. A non-XML reply reaches the result check with no
    // value, while an empty reply fails earlier at the DOM setup; an empty documents list and a
    // doc without unid fail with their own messages.
    for (const auto& c : cases) {
        const ServerRequests::TitleList list = ServerRequests::ParseTitles(QString::fromUtf8(c.reply));
        EXPECT_EQ(list.ok, c.ok) << c.reply;
        EXPECT_EQ(list.message, QString::fromUtf8(c.message)) << c.reply;
    }
    const auto list = ServerRequests::ParseTitles(QString::fromUtf8(cases[0].reply));
    ASSERT_EQ(list.titles.size(), 2u);
    // A doc element with no text is given the title "no title" rather than an empty one.
    EXPECT_EQ(list.titles[1], (std::pair<QString, QString>{"B", "no title"}));
}

// A thousand ids of 64 characters make an address of 65 KB, which servers refuse
// (the fixture, like most, answers 414 from 8 KB on): they go out in several
// requests of a bounded address, and every title arrives, in order.
TEST(ServerRequestsTest, LongIdListsGoOutInRequestsTheServerTakes) {
    GroupwareFixture server;
    QStringList ids;
    for (int i = 0; i < 1000; ++i) {
        // Each id is its number zero-padded to 64 digits, so 7 becomes 63 zeros and a 7.
        const std::string id = QString("%1").arg(i, 64, 10, QChar('0')).toStdString();
        server.addDocument({.unid = id, .title = "제목 " + std::to_string(i)});
        ids.append(q(id));
    }
    const QString prefix = q(server.baseUrl() + GroupwareFixture::titlePath());

    // An empty cookie string sends the request without a session.
    const auto titles = ServerRequests::GetTitles(prefix, ids, QString());
    ASSERT_TRUE(titles.ok) << titles.message.left(300).toStdString();
    ASSERT_EQ(titles.titles.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(titles.titles[std::size_t(i)],
                  (std::pair<QString, QString>{ids[i], "제목 " + QString::number(i)}));

    const auto requests = server.requests();
    // A thousand 64-character ids cannot fit in one bounded address, so the list is split over
    // many requests.
    EXPECT_GT(requests.size(), 10u);
    QStringList requested;
    for (const auto& request : requests) {
        // Each request's full address stays within the cap, and the unid values joined back give
        // the ids once each, in their order.
        EXPECT_LE(server.baseUrl().size() + request.target.size(), ServerRequests::kMaxTitleAddressBytes);
        requested += q(request.param("unid").value_or("")).split('|');
    }
    EXPECT_EQ(requested, ids);

    // An id too long for any request goes alone; bytes that go percent-encoded
    // count as they go on the wire.
    const QString huge(int(ServerRequests::kMaxTitleAddressBytes), 'h');
    // Each of these ids is two non-ASCII characters, whose UTF-8 bytes triple in size when
    // percent-encoded.
    const QStringList korean(400, QString::fromUtf8("문서"));
    const QStringList addresses =
        ServerRequests::TitleAddresses(prefix, QStringList{"a", huge, "b"} + korean);
    ASSERT_GE(addresses.size(), 4);
    // The huge id cannot share an address, so "a" goes alone before it and the huge id follows
    // alone even though it exceeds the cap.
    EXPECT_EQ(addresses[0], prefix + "a");
    EXPECT_EQ(addresses[1], prefix + huge);
    // The cap is checked on the prepared address, which is percent-encoded, so the encoded
    // non-ASCII bytes count at their wire size.
    for (qsizetype i = 2; i < addresses.size(); ++i)
        EXPECT_LE(CCurlEx::PrepareAddress(addresses[i]).size(), ServerRequests::kMaxTitleAddressBytes);
    // The addresses after the huge one carry "b" and the 400 ids, in order, with none lost or
    // repeated.
    EXPECT_EQ(QStringList(addresses.mid(2)).join('|').remove(prefix), (QStringList{"b"} + korean).join('|'));
}

TEST(ServerRequestsTest, ViewRefreshAddressAndBody) {
    EXPECT_EQ(ServerRequests::ViewRefreshAddress("HTTPS://push/x"), "HTTPS://push/x");
    EXPECT_EQ(ServerRequests::ViewRefreshAddress("push/x"), "http://push/x");
    EXPECT_EQ(ServerRequests::ViewRefreshBody("1234"),
              "from=user%3A1234&target=user%3A1234&event=view_refresh&body=empty");
    // A user number cannot add fields to the form.
    EXPECT_EQ(ServerRequests::ViewRefreshBody("1&event=x"),
              "from=user%3A1%26event%3Dx&target=user%3A1%26event%3Dx&event=view_refresh&body=empty");
}

TEST(ServerRequestsTest, RequestsAgainstTheServer) {
    GroupwareFixture server;
    // Requests without this cookie are refused by the fixture, so every call below must pass it.
    server.setRequiredCookie("SessionId=t");
    server.addDocument({.unid = "A1", .title = "첫 문서"});
    server.addDocument({.unid = "B2", .title = ""});
    const QString base = q(server.baseUrl());

    const auto titles =
        ServerRequests::GetTitles(base + q(GroupwareFixture::titlePath()), {"A1", "B2"}, "SessionId=t");
    ASSERT_TRUE(titles.ok) << titles.message.toStdString();
    ASSERT_EQ(titles.titles.size(), 2u);
    EXPECT_EQ(titles.titles[0].second, "첫 문서");

    // Only the next title request for A1 answers 500, and the failure message carries that status.
    server.failNext(GroupwareFixture::titlePath() + "A1", GroupwareFixture::Fault::ServerError);
    const auto failed =
        ServerRequests::GetTitles(base + q(GroupwareFixture::titlePath()), {"A1"}, "SessionId=t");
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.message.contains("500")) << failed.message.toStdString();

    const QString deleteAddress = base + q(GroupwareFixture::documentPath("A1")) + "?DeleteDocument";
    EXPECT_TRUE(ServerRequests::DeleteDocument(deleteAddress, "SessionId=t").ok);
    // A 404 on the delete gives a reason that names the status.
    server.failNext(GroupwareFixture::documentPath("B2"), GroupwareFixture::Fault::NotFound);
    const auto refused = ServerRequests::DeleteDocument(
        base + q(GroupwareFixture::documentPath("B2")) + "?DeleteDocument", "SessionId=t");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.reason.contains("404"));

    // A session that has ended: the sign-in page, directly or at the end of a
    // redirect, is no delete; the document stays on the server.
    server.addResource("/names.nsf", "<html><body>Please sign in</body></html>", "text/html");
    const struct {
        const char* cookie;
        std::optional<std::string> redirect;
    } ended[] = {{"SessionId=old", std::nullopt}, {"SessionId=t", "/names.nsf?Login"}};
    // The first row sends an unknown cookie and gets the sign-in page directly; the second is
    // redirected to it.
    for (const auto& c : ended) {
        if (c.redirect)
            server.failNext(GroupwareFixture::documentPath("B2"), GroupwareFixture::Fault::Redirect,
                            *c.redirect);
        const auto signIn = ServerRequests::DeleteDocument(
            base + q(GroupwareFixture::documentPath("B2")) + "?DeleteDocument", c.cookie);
        EXPECT_FALSE(signIn.ok) << c.cookie;
        EXPECT_EQ(signIn.reason, "the session has ended") << c.cookie;
        EXPECT_TRUE(server.hasDocument("B2"));
    }
    // A redirect that stays on the document's path is the server's own answer.
    server.failNext(GroupwareFixture::documentPath("B2"), GroupwareFixture::Fault::Redirect,
                    GroupwareFixture::documentPath("B2") + "?DeleteDocument&done=1");
    // The redirect to the document's own path with a further query counts as success, and the
    // document is gone afterwards.
    EXPECT_TRUE(ServerRequests::DeleteDocument(
                    base + q(GroupwareFixture::documentPath("B2")) + "?DeleteDocument", "SessionId=t")
                    .ok);
    EXPECT_FALSE(server.hasDocument("B2"));
    // A sign-in page needs a form holding an input whose type is password, matched in any case and
    // with blanks inside the quotes trimmed.
    EXPECT_TRUE(ServerRequests::IsSignInPage(
        "<html><body><FORM action=/x><Input TYPE=' Password ' name=p></FORM></body></html>"));
    // A password input outside a form, or the word only as text in a form, is not a sign-in page.
    EXPECT_FALSE(ServerRequests::IsSignInPage("<html><body><input type=password></body></html>"));
    EXPECT_FALSE(ServerRequests::IsSignInPage("<html><body><form><p>password</p></form></body></html>"));

    ServerRequests requests;
    // The notice is sent in the background, and WaitForNotification collects its outcome.
    requests.NotifyViewRefresh(base + q(GroupwareFixture::notifyPath()), "12 34");
    EXPECT_TRUE(requests.WaitForNotification().ok);
    const auto log = server.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().method, "POST");
    // The space in "12 34" goes out as %20 in both fields.
    EXPECT_EQ(log.back().body, "from=user%3A12%2034&target=user%3A12%2034&event=view_refresh&body=empty");
    // The notice carries no cookie.
    EXPECT_FALSE(log.back().cookie.has_value());

    // A notice that gets no answer ends with a reason instead of hanging.
    server.stop();
    // With the server stopped, the wait ends with a reason instead of success.
    requests.NotifyViewRefresh(base + q(GroupwareFixture::notifyPath()), "1");
    const auto unanswered = requests.WaitForNotification();
    EXPECT_FALSE(unanswered.ok);
    EXPECT_FALSE(unanswered.reason.isEmpty());
}

// An https notice is verified against the configured CA file, as every other transfer is.
TEST(ServerRequestsTest, ViewRefreshTrustsTheConfiguredCaFile) {
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is missing";
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    QProcess maker;
    maker.start(openssl,
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    ASSERT_TRUE(maker.waitForFinished(30000) && maker.exitCode() == 0);
    httplib::SSLServer server(cert.toUtf8().constData(), key.toUtf8().constData());
    server.Post("/notify",
                [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
    // Binding to any free port lets parallel runs avoid clashes.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const QString address = QStringLiteral("https://127.0.0.1:%1/notify").arg(port);

    // With the default transfer settings the self-signed certificate is not trusted, so the notice
    // fails.
    ServerRequests untrusting;
    untrusting.NotifyViewRefresh(address, "1");
    const auto refused = untrusting.WaitForNotification();
    EXPECT_FALSE(refused.ok);

    // The transfer settings are process-wide, so they are saved and restored right after the wait,
    // and later tests see the saved ones.
    const CCurlEx::TransferSettings saved = CCurlEx::GetTransferSettings();
    CCurlEx::TransferSettings settings = saved;
    settings.caFile = cert.toStdString();
    CCurlEx::SetTransferSettings(settings);
    ServerRequests trusting;
    trusting.NotifyViewRefresh(address, "1");
    const auto accepted = trusting.WaitForNotification();
    CCurlEx::SetTransferSettings(saved);
    EXPECT_TRUE(accepted.ok) << accepted.reason.toStdString();
    // Stopping the server ends listen_after_bind, so the serving thread can be joined.
    server.stop();
    serving.join();
}

} // namespace
