// The groupware fixture over real loopback sockets, read with cpp-httplib's client.

#include "GroupwareFixture.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using Fault = GroupwareFixture::Fault;
using namespace std::chrono_literals;

// The default session cookie for every request; the fixture is expected to record it verbatim, and
// setRequiredCookie later accepts it even when another pair comes before it in the header.
const std::string kCookie = "SessionId=t0k3n";

// Each call makes a fresh client bound to the fixture's host and port. The short connect timeout
// and five-second read timeout stop a broken or stalled fixture from hanging a test; the stall
// test shortens the read timeout on its own copy.
httplib::Client clientFor(const GroupwareFixture& server) {
    httplib::Client client(server.host(), server.port());
    client.set_connection_timeout(2s);
    client.set_read_timeout(5s);
    return client;
}

// Sends one GET with the given cookie. An empty string sends no Cookie header at all, so the
// fixture can be checked to log the cookie as absent rather than empty.
httplib::Result get(const GroupwareFixture& server, const std::string& target,
                    const std::string& cookie = kCookie) {
    auto client = clientFor(server);
    httplib::Headers headers;
    if (!cookie.empty())
        headers.emplace("Cookie", cookie);
    return client.Get(target, headers);
}

// Builds a document that exercises escaping and encoding: a title with angle brackets, Korean file
// names that must be percent-encoded in URLs, image bytes holding a NUL, and attachments with CRLF
// and binary content.
GroupwareFixture::Doc sampleDoc() {
    GroupwareFixture::Doc doc;
    doc.unid = "0123456789ABCDEF0123456789ABCDEF";
    doc.title = "주간 회의록 <초안>";
    // The body points its image at the fixture's own file path, so the served page carries the
    // encoded URL checked later.
    doc.bodyHtml = "<p>안녕하세요. 회의 자료입니다.</p><img src=\"" +
                   GroupwareFixture::filePath(doc.unid, "사진.png") + "\">";
    // The explicit length of 10 keeps the embedded NUL; the C-string constructor would stop there
    // and leave only 8 bytes.
    doc.images = {{"사진.png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10), "image/png"}};
    // data.bin holds the two bytes NUL and 0xFF and is given no content type, unlike the other
    // files.
    doc.attachments = {{"보고서.txt", "첫 줄\r\n", "text/plain"}, {"data.bin", std::string("\0\xff", 2)}};
    return doc;
}

TEST(GroupwareFixture, ServesTheDocumentListAndLogsEachRequest) {
    GroupwareFixture server;
    server.addDocument(sampleDoc());
    server.addDocument({.unid = "B2", .title = "두 번째 문서"});

    // The unid parameter mixes a lower-case id, an encoded bar (%7C), a raw bar and an unknown id.
    // The reply lists the first document under its stored upper-case unid, then B2, and drops
    // UNKNOWN, so lookups ignore case and skip unknown ids.
    auto res = get(server, GroupwareFixture::titlePath() + "0123456789abcdef0123456789abcdef%7CB2|UNKNOWN");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The title's angle brackets are entity-escaped even inside CDATA.
    EXPECT_EQ(res->body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><brimvault><issuccess>SUCCESS</issuccess><documents>"
              "<doc unid=\"0123456789ABCDEF0123456789ABCDEF\"><![CDATA[주간 회의록 &lt;초안&gt;]]></doc>"
              "<doc unid=\"B2\"><![CDATA[두 번째 문서]]></doc></documents></brimvault>");

    // The log keeps the raw target as sent, while param() returns the decoded value, so both forms
    // can be asserted.
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, GroupwareFixture::titlePath() + "0123456789abcdef0123456789abcdef%7CB2|UNKNOWN");
    EXPECT_EQ(log[0].cookie, kCookie);
    EXPECT_EQ(log[0].host, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(log[0].param("unid"), "0123456789abcdef0123456789abcdef|B2|UNKNOWN");

    // Resetting the log lets the next request be found at index 0.
    server.clearRequests();
    // Passing "" sends no cookie; the search term is the encoded one noted in the next test.
    ASSERT_TRUE(get(server, GroupwareFixture::searchPath() + "%ED%9A%8C%EC%9D%98", ""));
    const auto search = server.requests();
    ASSERT_EQ(search.size(), 1u);
    EXPECT_FALSE(search[0].cookie.has_value());
}

TEST(GroupwareFixture, SearchRepliesCarrySizes) {
    GroupwareFixture server;
    // A1 reports its explicit size of 1000. A3 has no size, and its reported 5 is the byte length
    // of its body "12345". A2's title lacks the term, so it is left out.
    server.addDocument({.unid = "A1", .title = "회의 자료", .size = 1000});
    server.addDocument({.unid = "A2", .title = "휴가 신청"});
    server.addDocument({.unid = "A3", .title = "다음 회의", .bodyHtml = "12345"});

    auto res = get(server, GroupwareFixture::searchPath() + "%ED%9A%8C%EC%9D%98"); // "회의"
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<doc unid=\"A1\" size=\"1000\">"), std::string::npos);
    EXPECT_NE(res->body.find("<doc unid=\"A3\" size=\"5\">"), std::string::npos);
    EXPECT_EQ(res->body.find("A2"), std::string::npos);
}

TEST(GroupwareFixture, ServesPagesImagesAttachmentsAndFrames) {
    GroupwareFixture server;
    const auto doc = sampleDoc();
    server.addDocument(doc);

    auto page = get(server, GroupwareFixture::documentPath(doc.unid) + "?OpenDocument&charset=utf-8");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // Each fragment is searched for separately. The header carries a fixed date and sender, the
    // escaped subject and the unid. Image and attachment URLs are percent-encoded UTF-8. The
    // attachment block joins the URLs with "|", puts "?OpenElement" after each URL, and lists each
    // name followed by " | ".
    for (const std::string part :
         {"<div id=\"HeaderStart\">Date: 2026-12-01 03:04:05 오후<br>From: 김민수 "
          "&lt;minsu@example.org&gt;<br>",
          "<br>Subject: 주간 회의록 &lt;초안&gt;<br>V-Ader-UNID:0123456789ABCDEF0123456789ABCDEF</div>",
          "<div id=\"BodyStart\"><p>안녕하세요. 회의 자료입니다.</p><img src=\"/mail/user.nsf/"
          "0123456789ABCDEF0123456789ABCDEF/$FILE/%EC%82%AC%EC%A7%84.png\"></div>",
          "<div id=\"AttachStart\" VALUE=\"/mail/user.nsf/0123456789ABCDEF0123456789ABCDEF/$FILE/"
          "%EB%B3%B4%EA%B3%A0%EC%84%9C.txt?OpenElement|/mail/user.nsf/0123456789ABCDEF0123456789ABCDEF/"
          "$FILE/data.bin?OpenElement\">보고서.txt | data.bin | </div>"})
        EXPECT_NE(page->body.find(part), std::string::npos) << part;

    auto image = get(server, GroupwareFixture::filePath(doc.unid, "사진.png"));
    ASSERT_TRUE(image);
    // The image is compared against all 10 bytes, so the NUL has to survive the transfer.
    EXPECT_EQ(image->body, doc.images[0].bytes);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
    // A query suffix on a file URL still finds the file.
    auto attachment = get(server, GroupwareFixture::filePath(doc.unid, "data.bin") + "?OpenElement");
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->body, std::string("\0\xff", 2));

    // With frames given, the page links them as iframes and leaves bodyHtml out. The second frame
    // appears as Body2 in an iframe src, and framePath with index 1 serves that frame's HTML
    // inside a body element.
    server.addDocument(
        {.unid = "F1", .title = "프레임", .bodyHtml = "무시됨", .frames = {"<p>하나</p>", "<p>둘</p>"}});
    auto framed = get(server, GroupwareFixture::documentPath("F1") + "?OpenDocument");
    ASSERT_TRUE(framed);
    EXPECT_NE(framed->body.find("<iframe src=\"/mail/user.nsf/F1/Body2?OpenElement\""), std::string::npos);
    EXPECT_EQ(framed->body.find("무시됨"), std::string::npos);
    auto frame = get(server, GroupwareFixture::framePath("F1", 1) + "?OpenField&charset=utf-8");
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->body.find("<body><p>둘</p></body>"), std::string::npos);

    // An unknown unid and an unknown file name both give 404. The result is dereferenced without a
    // check, so this relies on the server answering.
    EXPECT_EQ(get(server, GroupwareFixture::documentPath("NOPE") + "?OpenDocument")->status, 404);
    EXPECT_EQ(get(server, GroupwareFixture::filePath(doc.unid, "missing.png"))->status, 404);
}

TEST(GroupwareFixture, PagesFolderViewsByCountAndStart) {
    GroupwareFixture server;
    server.addFolder("Inbox", GroupwareFixture::makeEntries(5, "받은"));
    // The third argument nests Project under Inbox. The list still counts two top-level entries
    // and shows the full backslash path in column 0 and the short name in column 1.
    server.addFolder("Project", GroupwareFixture::makeEntries(2, "과제"), "Inbox\\Project");

    auto list = get(server, GroupwareFixture::folderListPath());
    ASSERT_TRUE(list);
    EXPECT_NE(list->body.find("<viewentries toplevelentries=\"2\">"), std::string::npos);
    EXPECT_NE(
        list->body.find("<entrydata columnnumber=\"0\" name=\"$0\"><text>Inbox\\Project</text></entrydata>"
                        "<entrydata columnnumber=\"1\" name=\"$1\"><text>Project</text></entrydata>"),
        std::string::npos);

    // A second call with the same count and prefix yields the same entries the folder holds, so it
    // can predict the page contents.
    const auto entries = GroupwareFixture::makeEntries(5, "받은");
    // count=0 asks only for the total: the reply carries toplevelentries and no rows.
    auto counting = get(server, "/mail/user.nsf/Inbox?ReadViewEntries&count=0");
    ASSERT_TRUE(counting);
    EXPECT_EQ(counting->body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><viewentries toplevelentries=\"5\"></viewentries>");

    // start is zero-based: start=3 skips entries 0 to 2. The first row returned is entries[3] at
    // one-based position 4, with siblings giving the folder's total of 5.
    auto page = get(server, "/mail/user.nsf/Inbox?ReadViewEntries&count=2&start=3");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find(entries[2].unid), std::string::npos);
    EXPECT_NE(page->body.find("<viewentry position=\"4\" unid=\"" + entries[3].unid + "\" siblings=\"5\">"),
              std::string::npos);
    // The fifth entry's subject, built from the prefix and its one-based number, proves count=2
    // reached the last entry.
    EXPECT_NE(page->body.find("<text>받은 메일 5</text>"), std::string::npos);
    EXPECT_NE(page->body.find("<text>1028</text>"), std::string::npos);
    EXPECT_EQ(server.requests().back().param("start"), "3");

    // Folder names are matched after decoding. "과제" alone matches nothing, while a folder whose
    // name holds a space is found from its %20 form, and the logged path holds the decoded UTF-8.
    auto korean = get(server, "/mail/user.nsf/%EA%B3%BC%EC%A0%9C?ReadViewEntries"); // no such folder
    EXPECT_EQ(korean->status, 404);
    server.addFolder("과제 폴더", GroupwareFixture::makeEntries(1, "x"));
    EXPECT_EQ(get(server, "/mail/user.nsf/%EA%B3%BC%EC%A0%9C%20%ED%8F%B4%EB%8D%94?ReadViewEntries")->status,
              200);
    EXPECT_EQ(server.requests().back().path, "/mail/user.nsf/과제 폴더");
}

TEST(GroupwareFixture, DeletesDocumentsAndTakesTheViewRefreshPost) {
    GroupwareFixture server;
    server.addDocument({.unid = "D1", .title = "지울 문서"});
    server.addFolder("Inbox", {{"D1", "지울 문서", ""}, {"D2", "남는 문서", ""}});

    // The lower-case "d1" still deletes D1, and D1 also leaves the Inbox view, whose count falls
    // from 2 to 1.
    EXPECT_EQ(get(server, GroupwareFixture::documentPath("d1") + "?DeleteDocument")->status, 200);
    EXPECT_FALSE(server.hasDocument("D1"));
    EXPECT_EQ(get(server, GroupwareFixture::documentPath("D1") + "?OpenDocument")->status, 404);
    EXPECT_NE(get(server, "/mail/user.nsf/Inbox?ReadViewEntries")->body.find("toplevelentries=\"1\""),
              std::string::npos);

    // The notify POST goes out through a bare client with no cookie. The fixture answers 200 and
    // logs the form body byte for byte.
    auto client = clientFor(server);
    const std::string body = "from=user%3A1234&target=user%3A1234&event=view_refresh&body=empty";
    auto res = client.Post(GroupwareFixture::notifyPath(), body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const auto last = server.requests().back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.body, body);
    EXPECT_FALSE(last.cookie.has_value());
}

TEST(GroupwareFixture, AnswersWithFaultsPerPathOrForTheNextRequest) {
    GroupwareFixture server;
    server.addDocument({.unid = "A1", .title = "문서"});
    const std::string page = GroupwareFixture::documentPath("A1") + "?OpenDocument";

    // A path-keyed failNext fires on one matching request only; the next GET of the same page is
    // served normally.
    server.failNext(page, Fault::Redirect, "http://127.0.0.2:9/elsewhere");
    auto moved = get(server, page);
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(moved->get_header_value("Location"), "http://127.0.0.2:9/elsewhere");
    EXPECT_EQ(get(server, page)->status, 200) << "failNext applies once";

    // Without a path, failNext hits whatever request comes next, here the folder list.
    server.failNext(Fault::ServerError);
    EXPECT_EQ(get(server, GroupwareFixture::folderListPath())->status, 500);

    // The key carries no query yet matches the "?OpenDocument" request. failAlways repeats until
    // clearFaults, and the title path stays unaffected.
    server.failAlways(GroupwareFixture::documentPath("A1"), Fault::NotFound);
    EXPECT_EQ(get(server, page)->status, 404);
    EXPECT_EQ(get(server, page)->status, 404);
    EXPECT_EQ(get(server, GroupwareFixture::titlePath() + "A1")->status, 200) << "other paths are untouched";
    server.clearFaults();

    // LoginPage answers 200 with a password form, so the status alone cannot reveal it.
    server.failNext(GroupwareFixture::titlePath(), Fault::LoginPage);
    auto login = get(server, GroupwareFixture::titlePath() + "A1");
    EXPECT_EQ(login->status, 200);
    EXPECT_NE(login->body.find("type=\"password\""), std::string::npos);

    // With a required cookie set, a wrong session gets the login page, a header holding the
    // required pair among others is accepted, and addResource files are served with no cookie at
    // all.
    server.setRequiredCookie(kCookie);
    server.addResource("/icons/logo.gif", "GIF89a", "image/gif");
    EXPECT_NE(get(server, page, "SessionId=other")->body.find("type=\"password\""), std::string::npos);
    EXPECT_NE(get(server, page, "a=b; " + kCookie)->body.find("HeaderStart"), std::string::npos);
    EXPECT_EQ(get(server, "/icons/logo.gif", "")->body, "GIF89a") << "static files need no session";
}

TEST(GroupwareFixture, BreaksXmlRepliesOnDemand) {
    GroupwareFixture server;
    server.addDocument({.unid = "A1", .title = "하나"});
    server.addDocument({.unid = "A2", .title = "둘"});
    server.addFolder("Inbox", GroupwareFixture::makeEntries(3, "m"));
    const std::string view = "/mail/user.nsf/Inbox?ReadViewEntries";

    // Gives the same XML laid out with newlines and two-space indents.
    server.failNext(Fault::IndentedXml);
    EXPECT_EQ(get(server, GroupwareFixture::titlePath() + "A1")->body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<brimvault>\n  <issuccess>SUCCESS</issuccess>\n"
              "  <documents>\n    <doc unid=\"A1\"><![CDATA[하나]]></doc>\n  </documents>\n</brimvault>\n");

    // Only the first doc loses its unid; A2 keeps its attribute.
    server.failNext(Fault::MissingUnid);
    const auto list = get(server, GroupwareFixture::titlePath() + "A1|A2")->body;
    EXPECT_NE(list.find("<doc><![CDATA[하나]]></doc><doc unid=\"A2\">"), std::string::npos);

    server.failNext(view, Fault::MissingUnid);
    // With start=1 and count=2 the rows sit at positions 2 and 3. Only the first row of the reply
    // loses its unid.
    const auto page = get(server, view + "&count=2&start=1")->body;
    EXPECT_NE(page.find("<viewentry position=\"2\" siblings=\"3\">"), std::string::npos);
    EXPECT_NE(page.find("<viewentry position=\"3\" unid=\""), std::string::npos);

    server.failNext(view, Fault::MissingTopLevelEntries);
    // Without toplevelentries, the count reply is an empty element.
    EXPECT_NE(get(server, view + "&count=0")->body.find("<viewentries></viewentries>"), std::string::npos);

    // The XML arrives intact but inside an HTML body, with an HTML content type.
    server.failNext(Fault::HtmlWrapped);
    const auto wrapped = get(server, GroupwareFixture::titlePath() + "A2");
    EXPECT_EQ(wrapped->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(wrapped->body, "<html><head></head><body><?xml version=\"1.0\" encoding=\"UTF-8\"?><brimvault>"
                             "<issuccess>SUCCESS</issuccess><documents><doc unid=\"A2\"><![CDATA[둘]]></doc>"
                             "</documents></brimvault></body></html>");

    // A resource at the path the title requests use takes precedence over the generated list,
    // whatever the query.
    server.addResource("/mail/user.nsf/GetDocTitles", "<brimvault><issuccess>FAIL</issuccess></brimvault>",
                       "text/xml");
    EXPECT_EQ(get(server, GroupwareFixture::titlePath() + "A1")->body,
              "<brimvault><issuccess>FAIL</issuccess></brimvault>");
}

TEST(GroupwareFixture, TruncatesAndStallsReplies) {
    GroupwareFixture server;
    // A 2000-byte body gives the truncation fault content to cut.
    server.addDocument({.unid = "A1", .title = "문서", .bodyHtml = std::string(2000, 'x')});
    const std::string page = GroupwareFixture::documentPath("A1") + "?OpenDocument";

    server.failNext(page, Fault::TruncatedBody);
    auto truncated = get(server, page);
    EXPECT_FALSE(truncated) << "the connection closes before Content-Length bytes arrive";

    // Stall holds the reply back. With a 300 ms read timeout the client gives up, and the under-5
    // s check shows the timeout, not the fixture, ended the wait.
    server.failNext(page, Fault::Stall);
    auto client = clientFor(server);
    client.set_read_timeout(300ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Get(page));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // A stall still in progress ends with stop().
    server.failNext(page, Fault::Stall);
    // The stalled GET runs on its own thread. The loop waits up to 5 s for the third logged
    // request (two earlier plus this one), so stop() meets a stall in progress, and the join must
    // finish within 5 s.
    std::thread stalled([&] { clientFor(server).Get(page); });
    for (int i = 0; i < 500 && server.requests().size() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    const auto stopping = std::chrono::steady_clock::now();
    server.stop();
    stalled.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
}

TEST(GroupwareFixture, SecondInstancePlaysAForeignHost) {
    GroupwareFixture server;
    GroupwareFixture foreign("127.0.0.2");
    EXPECT_EQ(foreign.baseUrl(), "http://127.0.0.2:" + std::to_string(foreign.port()));
    foreign.addResource("/images/logo.gif", "GIF89a", "image/gif");
    // The client follows the redirect, so exactly one request lands on the foreign fixture, logged
    // with that fixture's own host and port.
    server.failNext("/images/logo.gif", Fault::Redirect, foreign.baseUrl() + "/images/logo.gif");

    auto client = clientFor(server);
    client.set_follow_location(true);
    auto res = client.Get("/images/logo.gif", {{"Cookie", kCookie}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "GIF89a");
    ASSERT_EQ(foreign.requests().size(), 1u);
    EXPECT_EQ(foreign.requests()[0].host, "127.0.0.2:" + std::to_string(foreign.port()));

    EXPECT_THROW(GroupwareFixture("192.0.2.1"), std::invalid_argument);
}

TEST(GroupwareFixture, AddsLatencyToEveryReply) {
    GroupwareFixture server;
    // Latency applies even to the 404 for an unknown path, so the elapsed time is at least the 50
    // ms set.
    server.setLatency(50ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(get(server, "/nothing")->status, 404);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

} // namespace
