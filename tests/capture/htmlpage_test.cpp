/*
 * Tests CHtmlPage, which loads a groupware document page through an injected PageFetcher, splits
 * it into header, body and attachment regions, and downloads its images, frames and attachments
 * into parts of a message. ScriptedFetcher answers each address from scripted maps and records
 * every request with its cookie, so tests can check which addresses went out, in which order, and
 * which host got the cookie; RecordingSink and RecordingUiPrompt record progress reports and
 * message boxes. Many tests run capture, a LoadURL followed by parseHTML, after resetting the page
 * with PrepareDocument and InitMSHTML; the list of failed addresses survives that reset.
 */
#include "HtmlDocument.h"
#include "HtmlPage.h"
#include "ResourceUrl.h"
#include "Token.h"
#include "UiPrompt.h"
#include "UiTextTable.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <vector>

namespace {

// Reads the UTF-8 literals, which hold Korean text, into QString.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

const QString kBase = q("http://gw.example:8080");
// Its 19 characters are what a box is expected to report, as "SessionId (19 characters)", in place
// of the value itself.
const QString kCookie = q("SessionId=secret123");

// Answers from a script (200 with a body derived from the address unless told
// otherwise) and records every request with the cookie it carried.
class ScriptedFetcher : public PageFetcher {
public:
    struct Call {
        QString address;
        QString cookie;
        // True when the page asked through GetBase64, as it does for images; false for GetPage.
        bool base64;
    };
    using Reply = FetchOutcome<QString>;
    std::map<QString, Reply> replies;
    // Every request in order, including those that threw.
    std::vector<Call> calls;
    QString throwsFor; // a request for this address throws, as a failed allocation would

    // Pages given as bytes with their Content-Type, as a server sends them.
    std::map<QString, PageFetchResult> pageBytes;

    void page(const QString& address, const QString& html) { replies[address] = {true, 200, html, {}}; }
    // Raw bytes with an optional Content-Type, for the charset tests; GetPage prefers these over a
    // reply scripted for the same address.
    void bytes(const QString& address, const QByteArray& body, const QString& contentType = QString()) {
        PageFetchResult& reply = pageBytes[address];
        reply.ok = true;
        reply.httpStatus = 200;
        reply.body = body;
        reply.contentType = contentType;
    }
    // A delivered reply with the given status and an empty body, used for 404, 410 and 500.
    void status(const QString& address, int code) { replies[address] = {true, code, QString(), {}}; }

    // Pages go out as UTF-8 bytes with no Content-Type.
    PageFetchResult GetPage(const QString& address, const QString& cookie) override {
        // answer runs first even for raw pages, so the request is recorded and throwsFor can throw
        // before the bytes map is looked at.
        const Reply reply = answer(address, cookie, false);
        if (const auto raw = pageBytes.find(address); raw != pageBytes.end())
            return raw->second;
        PageFetchResult page;
        page.ok = reply.ok;
        page.httpStatus = reply.httpStatus;
        // Scripted text goes out as UTF-8 with an empty Content-Type.
        page.body = reply.body.toUtf8();
        page.error = reply.error;
        return page;
    }
    // The body is returned as scripted, with no base64 encoding, so inline data reads back as
    // "DATA:" plus the address.
    Base64FetchResult GetBase64(const QString& address, const QString& cookie) override {
        const Reply reply = answer(address, cookie, true);
        return {reply.ok, reply.httpStatus, reply.body.toUtf8(), reply.error};
    }

private:
    Reply answer(const QString& address, const QString& cookie, bool base64) {
        // Recorded before the throw, so a request that throws still counts in calls.
        calls.push_back({address, cookie, base64});
        if (address == throwsFor)
            throw std::bad_alloc();
        auto it = replies.find(address);
        if (it != replies.end())
            return it->second;
        return {true, 200, q("DATA:") + address, {}};
    }
};

// Records progress, checking that every report carries the converting text and row 4, the row
// capture passes to parseHTML.
class RecordingSink : public ProgressSink {
public:
    std::vector<int> percents;
    int pumps = 0;
    void SetProgressText(const QString& text, int percent, int row) override {
        EXPECT_EQ(text, g_uiText.StateConverting);
        EXPECT_EQ(row, 4);
        percents.push_back(percent);
    }
    // Counted so a test can check that each progress report comes with one pump.
    void PumpMessages() override { ++pumps; }
};

class HtmlPageTest : public ::testing::Test {
protected:
    // Every test starts with the fetcher installed, the cookie set, header encoding on and DOC1
    // prepared with a fresh HTML document, which LoadURL needs before it requests anything.
    void SetUp() override {
        page.SetFetcher(&fetcher);
        page.m_strCookie = kCookie;
        // With header encoding on, a non-ASCII Subject is stored as an encoded word, as "Subject:
        // =?UTF-8?Q?" in one test shows.
        page.m_bEncodeHeader = 1;
        page.PrepareDocument(q("DOC1"));
        page.InitMSHTML();
    }

    // Loads html as the document page and parses it.
    bool capture(const QString& html) {
        fetcher.page(kBase + q("/db.nsf/DOC1?OpenDocument"), html);
        EXPECT_EQ(page.LoadURL(kBase + q("/db.nsf/DOC1?OpenDocument")), 0);
        return page.parseHTML(kBase, q("|"), 4, &sink);
    }

    // The addresses of all recorded requests, in order.
    std::vector<QString> requested() const {
        std::vector<QString> out;
        for (const auto& call : fetcher.calls)
            out.push_back(call.address);
        return out;
    }

    CHtmlPage page;
    ScriptedFetcher fetcher;
    RecordingSink sink;
    RecordingUiPrompt prompt;
    // Declared after prompt, so it is built after it and destroyed before it; while it lives,
    // message boxes land in prompt.boxes, which most tests expect to stay empty.
    ScopedUiPrompt scopedPrompt{prompt};
};

TEST(Token, SplitsAndCountsLikeTheGroupwareLists) {
    struct Case {
        const char* text;
        std::vector<const char*> tokens;
    } cases[] = {
        {" a.doc | b.pdf | ", {"a.doc ", "b.pdf "}},
        {"a||b", {"a", "", "b"}},
        {"single", {"single"}},
        {"   ", {}},
        {"x|", {"x"}},
    };
    // The cases show the rules: leading spaces of a piece are dropped but trailing ones kept ("
    // a.doc " gives "a.doc "), an empty piece between two separators counts ("a||b" gives three),
    // a blank last piece does not ("x|" gives one), and text of only spaces gives none.
    for (const Case& c : cases) {
        CToken token(q(c.text), q("|"));
        // Count is asked before any NextToken, so counting must not consume pieces.
        ASSERT_EQ(token.Count(), static_cast<int>(c.tokens.size())) << c.text;
        for (const char* expected : c.tokens)
            EXPECT_EQ(token.NextToken(), q(expected)) << c.text;
        EXPECT_FALSE(token.HasMore());
        // Past the end NextToken gives a null QString and HasMore stays false.
        EXPECT_EQ(token.NextToken(), QString());
    }
}

TEST_F(HtmlPageTest, LoadingNeedsADocumentAndADeliveredPage) {
    // A page that was never prepared returns kUnexpected and requests nothing.
    CHtmlPage fresh;
    fresh.SetFetcher(&fetcher);
    EXPECT_EQ(fresh.LoadURL(q("http://gw/x")), CHtmlPage::kUnexpected);
    EXPECT_TRUE(fetcher.calls.empty());

    // A 404, a reply that was not delivered and a body of only white space each make LoadURL
    // return 1.
    fetcher.status(q("http://gw/missing"), 404);
    EXPECT_EQ(page.LoadURL(q("http://gw/missing")), 1); // never an empty stored message
    fetcher.replies[q("http://gw/down")] = ScriptedFetcher::Reply{};
    EXPECT_EQ(page.LoadURL(q("http://gw/down")), 1);
    fetcher.page(q("http://gw/empty"), q(" \r\n"));
    EXPECT_EQ(page.LoadURL(q("http://gw/empty")), 1);
    fetcher.page(q("http://gw/ok"), q("<div id=BodyStart>x</div>"));
    EXPECT_EQ(page.LoadURL(q("http://gw/ok")), 0);
    // The document page is requested with the session cookie.
    EXPECT_EQ(fetcher.calls.back().cookie, kCookie);

    page.CreateIframeDocument();
    page.InitMSHTML(); // a new page drops the frame document of the previous one
    EXPECT_EQ(page.m_pIframeDoc, nullptr);
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(HtmlPageTest, ParsesHeaderBodyAndRewritesImages) {
    ASSERT_TRUE(capture(q("<html><body><div id=HeaderStart>Date: 2020-03-05 03:04:05 PM<br>From: Kim<br>"
                          "Subject: 안녕<br></div>"
                          "<div id=BodyStart><p>본문</p>"
                          "<img src=\"/db.nsf/DOC1/a/image001.png?OpenElement\">"
                          "<img src=\"/db.nsf/DOC1/b/image001.png?OpenElement\">"
                          "<img src=\"/db.nsf/DOC1/a/image001.png?OpenElement\">"
                          "<img src=about:blank></div></body></html>")));
    // The subject is kept decoded on the page while m_strHeader carries it encoded.
    EXPECT_EQ(page.m_strSubject, q("안녕"));
    EXPECT_TRUE(page.m_strHeader.contains(q("Subject: =?UTF-8?Q?")));
    // Same address: one download, one part; same file name at another address: a part of its own.
    ASSERT_EQ(page.m_arrInlineCid, QStringList({q("cid:BrimvaultCID##001"), q("cid:BrimvaultCID##002")}));
    EXPECT_EQ(page.m_arrInlineName, QStringList({q("image001.png"), q("image001.png")}));
    // The first part's data is what the fetcher returned for the relative source resolved against
    // kBase.
    EXPECT_EQ(page.m_arrInlineData[0],
              (q("DATA:") + kBase + q("/db.nsf/DOC1/a/image001.png?OpenElement")).toUtf8());
    EXPECT_EQ(page.m_nContentId, 3); // the about:blank image still takes a number
    // The first and third images share an address, so both sources point at 001.
    EXPECT_EQ(page.m_strBody.count(q("src=\"cid:BrimvaultCID##001\"")), 2);
    EXPECT_EQ(page.m_strBody.count(q("src=\"cid:BrimvaultCID##002\"")), 1);
    EXPECT_TRUE(page.m_strBody.contains(q("src=\"about:blank\"")));
    // The body is only the content of the BodyStart region: the header region and the surrounding
    // html and body tags are left out.
    EXPECT_TRUE(page.m_strBody.startsWith(q("<p>본문</p>")));
    // The page plus two image downloads: the repeated address is not fetched again and about:blank
    // not at all.
    ASSERT_EQ(fetcher.calls.size(), 3u);
    EXPECT_TRUE(fetcher.calls[1].base64);
    EXPECT_EQ(fetcher.calls[1].cookie, kCookie);
    // One report per img tag, about:blank included: four images give 35, 50, 65 and 79, each
    // followed by one pump.
    EXPECT_EQ(sink.percents, std::vector<int>({35, 50, 65, 79}));
    EXPECT_EQ(sink.pumps, 4);
    EXPECT_TRUE(prompt.boxes.empty());
}

// Three images give 40, 60 and 79, so the steps depend on how many images the body holds.
TEST_F(HtmlPageTest, ThreeImagesMoveTheProgressTo40_60_79) {
    ASSERT_TRUE(capture(q("<div id=BodyStart><img src=/1.gif><img src=/2.gif><img src=/3.gif></div>")));
    EXPECT_EQ(sink.percents, std::vector<int>({40, 60, 79}));
}

TEST_F(HtmlPageTest, RefusedAndFailedImagesKeepTheirAddress) {
    const QString gone = q("http://other.test:80/gone.gif"); // as it is asked for
    // The other host's image, asked for with ":80" added, answers 404.
    fetcher.status(gone, 404);
    const QString html = q("<div id=BodyStart>"
                           "<img src=http://other.test/gone.gif>"       // another host, 404: failed, kept
                           "<img src=\"/db.nsf/x.gif?OpenImage\">"      // other query: refused, kept
                           "<img src=\"/db.nsf/y.gif?openfield\">"      // fetched
                           "<img src=\"http://user@gw.example/z.gif\">" // "@": refused
                           "<img src=\"/KWTN/k.gif\">"                  // special path: blanked
                           "<img src=\"file:///etc/passwd\">"           // never a local file
                           "<img src=\"ftp://gw.example/f.gif\">"       // nor another protocol
                           "<img src=\"\">"                             // the blank page itself: left alone
                           "<img src=\"icons/rerov.gif\"></div>");
    ASSERT_TRUE(capture(html));
    // Only the page, the other host's image and the "?openfield" image are requested; the refused,
    // blanked, local and relative sources reach no one.
    EXPECT_EQ(requested(), std::vector<QString>({kBase + q("/db.nsf/DOC1?OpenDocument"), gone,
                                                 kBase + q("/db.nsf/y.gif?openfield")}));
    // Only the fetched image becomes a part.
    EXPECT_EQ(page.m_arrInlineName, QStringList({q("y.gif")}));
    const QString& body = page.m_strBody;
    // The failed image keeps its address as the page wrote it, without the added port.
    EXPECT_TRUE(body.contains(q("src=\"http://other.test/gone.gif\""))) << body.toStdString();
    EXPECT_TRUE(body.contains(q("src=\"/db.nsf/x.gif?OpenImage\"")));
    EXPECT_TRUE(body.contains(q("src=\"http://user@gw.example/z.gif\"")));
    EXPECT_TRUE(body.contains(q("src=\"file:///etc/passwd\"")));
    // The /KWTN source is the one turned into about:blank.
    EXPECT_TRUE(body.contains(q("src=\"about:blank\"")));
    // The failed list is matched without regard to case.
    EXPECT_TRUE(page.IsFailedUrl(q("HTTP://OTHER.TEST/GONE.GIF")));

    // A failed address is not asked again for a later document.
    fetcher.calls.clear();
    // A new document resets the page but not the failed list, so below only the page is requested.
    page.PrepareDocument(q("DOC2"));
    page.InitMSHTML();
    ASSERT_TRUE(capture(q("<div id=BodyStart><img src=http://other.test/gone.gif></div>")));
    EXPECT_EQ(fetcher.calls.size(), 1u);
    EXPECT_TRUE(prompt.boxes.empty());
}

// An image of the groupware host (the one that gets the cookie) may exist only
// in the server copy: when it cannot be downloaded the document fails with the
// reason, and the next attempt asks for it again.
TEST_F(HtmlPageTest, AFailedImageOfTheGroupwareFailsTheDocument) {
    const QString image = kBase + q("/db.nsf/DOC1/pic.png?OpenElement");
    const QString html = q("<div id=BodyStart><img src=/first.gif>"
                           "<img src=\"/db.nsf/DOC1/pic.png?OpenElement\"><img src=/after.gif></div>");
    // A server error and a transfer error with its own text; each must fail the capture and appear
    // in the reason.
    const struct {
        ScriptedFetcher::Reply reply;
        const char* why;
    } cases[] = {
        {{true, 500, QString(), QString()}, "HTTP status 500"},
        {{false, -1, QString(), q("Operation timed out after 30000 milliseconds")},
         "Operation timed out after 30000 milliseconds"},
    };
    for (const auto& c : cases) {
        fetcher.replies[image] = c.reply;
        fetcher.calls.clear();
        page.PrepareDocument(q("DOC1"));
        page.InitMSHTML();
        // The capture fails instead of storing the message without the image.
        EXPECT_FALSE(capture(html)) << c.why;
        EXPECT_EQ(page.m_strFailReason,
                  q("The image could not be downloaded: ") + image + q(" (") + q(c.why) + q(")"));
        EXPECT_EQ(requested().back(), image) << "the walk ends at the failed image";
        // Such a failure is not put in the failed list, so the next attempt asks for the image
        // again.
        EXPECT_FALSE(page.IsFailedUrl(image));

        // With the script removed the image answers 200, and the retry stores all three images in
        // page order.
        fetcher.replies.erase(image);
        fetcher.calls.clear();
        page.PrepareDocument(q("DOC1"));
        page.InitMSHTML();
        EXPECT_TRUE(capture(html)) << c.why;
        EXPECT_EQ(page.m_arrInlineName, QStringList({q("first.gif"), q("pic.png"), q("after.gif")}));
        EXPECT_TRUE(page.m_strFailReason.isEmpty());
    }
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(HtmlPageTest, RefusedImagesAreReportedOnlyWhenAsked) {
    const QString localFile = q("file:///etc/passwd");
    const QString userInfo = q("http://user@gw.example/z.gif");
    struct Case {
        int debug;
        int messages;
        QString src;
        QString box; // empty: no box at all
    } cases[] = {
        {0, 0, localFile, QString()},
        {0, 1, localFile, q("Fail DownloadData::AfxParseURL - ") + localFile},
        {0, 0, userInfo, QString()},
        {0, 1, userInfo, QString()}, // user information is told in debug mode only
        {1, 0, userInfo, q("!!DownloadData Ingored!!\n") + userInfo},
    };
    // A local file is reported only when download messages are on; an address with user
    // information only in debug mode, and with a text of its own.
    for (const Case& c : cases) {
        prompt.boxes.clear();
        fetcher.calls.clear();
        // Cleared so that each case requests the source's fate afresh.
        page.m_failedUrls.clear(); // a refused address is otherwise not tried again
        page.PrepareDocument(q("DOC1"));
        page.InitMSHTML();
        page.m_bDebug = c.debug;
        page.m_bDownloadMessages = c.messages;
        ASSERT_TRUE(capture(q("<div id=BodyStart><img src=\"") + c.src + q("\"></div>")));
        // The page alone: a refused source is never requested, in any mode.
        EXPECT_EQ(fetcher.calls.size(), 1u) << c.src.toStdString();
        std::vector<QString> refusals;
        // Boxes about other downloads, which begin "Download URL", are skipped so only refusal
        // boxes are compared.
        for (const auto& box : prompt.boxes)
            if (box.text.contains(q("DownloadData")) && !box.text.startsWith(q("Download URL")))
                refusals.push_back(box.text);
        EXPECT_EQ(refusals, c.box.isEmpty() ? std::vector<QString>() : std::vector<QString>({c.box}))
            << c.debug << c.messages << c.src.toStdString();
    }
}

TEST_F(HtmlPageTest, CookieGoesOnlyToTheGroupwareHostOrThePageHost) {
    ASSERT_TRUE(capture(q("<div id=BodyStart><img src=\"http://GW.EXAMPLE:8080/a.gif\">"
                          "<img src=\"http://gw.example.evil.test/b.gif\">"
                          "<img src=\"http://other.test/c.gif\"></div>")));
    ASSERT_EQ(fetcher.calls.size(), 4u); // page + three images (no page host set: all fetched)
    // The host is compared without regard to case, so "GW.EXAMPLE:8080" gets the cookie while a
    // host that merely begins with "gw.example" and an unrelated host get none.
    EXPECT_EQ(fetcher.calls[1].cookie, kCookie);
    EXPECT_EQ(fetcher.calls[2].cookie, QString());
    EXPECT_EQ(fetcher.calls[3].cookie, QString());
    EXPECT_EQ(page.m_arrInlineCid.size(), 3);

    // With a page host set, images of any other host are blanked and not requested.
    fetcher.calls.clear();
    page.PrepareDocument(q("DOC2"));
    page.InitMSHTML();
    // Once set, only this host and its subdomains are fetched.
    page.m_strCheckHost = q("cdn.example");
    ASSERT_TRUE(capture(q("<div id=BodyStart><img src=\"http://CDN.example/a.gif\">"
                          "<img src=\"http://cdn.example.evil.test/b.gif\"><img src=/local.gif></div>")));
    ASSERT_EQ(fetcher.calls.size(), 2u);
    // The allowed image goes out with ":80" added and, being on the page host, with the cookie.
    EXPECT_EQ(fetcher.calls[1].address, q("http://CDN.example:80/a.gif"));
    EXPECT_EQ(fetcher.calls[1].cookie, kCookie);
    // The lookalike host and "/local.gif", which resolves to the groupware host, both become
    // about:blank.
    EXPECT_EQ(page.m_strBody.count(q("src=\"about:blank\"")), 2);
}

TEST_F(HtmlPageTest, ThePageHostAllowsItsSubDomainsOnly) {
    // Mixed case on purpose: the match ignores case.
    page.m_strCheckHost = q("Cdn.Example");
    const struct {
        const char* address;
        bool downloadable;
    } cases[] = {
        {"http://cdn.example/a.gif", true},
        {"https://img.CDN.example:8443/a.gif", true},
        {"http://a.b.cdn.example/a.gif", true},
        {"http://evilcdn.example/a.gif", false},
        {"http://cdn.example.evil.test/a.gif", false},
        {"http://other.test/cdn.example/a.gif", false},
        {"http://other.test/a.gif?h=.cdn.example", false},
        {"relative/a.gif", true}, // no web address: not a host matter
    };
    // The host must equal the page host or end in a dot followed by it, whatever the scheme or
    // port; a prefix as in "evilcdn", an added suffix, or the name inside the path or query does
    // not count.
    for (const auto& c : cases) {
        const QString address = q(c.address);
        ResourceUrl url;
        // Parse fills url.object, which IsDownloadableUrl takes alongside the address.
        ResourceUrl::Parse(address, url);
        EXPECT_EQ(page.IsDownloadableUrl(address, url.object), c.downloadable) << c.address;
    }
}

TEST_F(HtmlPageTest, FramesMakeTheBodyAndGetTheCookieOnlyOnTheGroupwareHost) {
    // Frame pages are requested with "&charset=euc-kr" appended, and the first frame's
    // "?OpenElement" as "?OpenField", so the scripted addresses carry that form.
    page.m_strCharset = q("euc-kr");
    fetcher.page(
        kBase + q("/db.nsf/DOC1/Body?OpenField&charset=euc-kr"),
        q("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">"
          "<meta HTTP-EQUIV=content-type content=x><meta charset=euc-kr><meta name=author content=Kim>"
          "</head><body>one<img src=/1.gif></body></html>"));
    fetcher.page(q("https://gw.example/frame2?x=1&charset=euc-kr"), q("<body>two</body>"));
    ASSERT_TRUE(capture(q("<div id=BodyStart>ignored<iframe src=\"/db.nsf/DOC1/Body?OpenElement\"></iframe>"
                          "<iframe src=\"about:blank\"></iframe>"
                          "<iframe src=\"https://gw.example/frame2?x=1\"></iframe></div>")));
    // The body is the frame pages joined: text outside the frames ("ignored") is dropped, all
    // three charset declarations are removed while the author meta stays, the frame's image
    // becomes a content id, and the second page, given as a bare body, is wrapped in html tags.
    EXPECT_EQ(page.m_strBody,
              q("<html><head><meta name=author content=Kim></head><body>one"
                "<img src=\"cid:BrimvaultCID##001\"></body></html><html><body>two</body></html>"));
    // The page, the first frame, its image and the second frame; the about:blank frame is not
    // requested.
    ASSERT_EQ(fetcher.calls.size(), 4u);
    EXPECT_EQ(fetcher.calls[1].cookie, kCookie); // first frame on the groupware host
    EXPECT_EQ(fetcher.calls[2].address, kBase + q("/1.gif"));
    EXPECT_EQ(fetcher.calls[3].cookie, kCookie); // gw.example, other port: same host
}

// A frame page that declares nothing is read in its page's charset, and an
// image address's query goes out in its page's charset, its path in UTF-8.
TEST_F(HtmlPageTest, FramesAndImageQueriesFollowThePageCharset) {
    const QString frame = kBase + q("/db.nsf/DOC1/Body?OpenElement");
    // 회의, then 차트 in the path and in the query, all in EUC-KR.
    fetcher.bytes(frame, "<body>\xC8\xB8\xC0\xC7<img src=\"/db.nsf/DOC1/$FILE/\xC2\xF7\xC6\xAE"
                         "?OpenElement&name=\xC2\xF7\xC6\xAE\"></body>");
    // The document page names ks_c_5601-1987 only in its Content-Type; the frame declares nothing
    // at all.
    fetcher.bytes(kBase + q("/db.nsf/DOC1?OpenDocument"),
                  "<div id=BodyStart><iframe src=\"/db.nsf/DOC1/Body?OpenElement\"></iframe></div>",
                  q("text/html; charset=ks_c_5601-1987"));
    ASSERT_EQ(page.LoadURL(kBase + q("/db.nsf/DOC1?OpenDocument")), 0);
    ASSERT_TRUE(page.parseHTML(kBase, q("|"), 4, &sink));
    EXPECT_TRUE(page.m_strBody.contains(q("회의"))) << page.m_strBody.toStdString();
    ASSERT_EQ(fetcher.calls.size(), 3u);
    // The path is percent-encoded from UTF-8 while the query keeps the page's EUC-KR bytes,
    // percent-encoded as they came.
    EXPECT_EQ(
        fetcher.calls[2].address.toStdString(),
        (kBase + q("/db.nsf/DOC1/$FILE/%EC%B0%A8%ED%8A%B8?OpenElement&name=%C2%F7%C6%AE")).toStdString());
    // Reading in the page's charset replaced nothing and guessed nothing, so nothing is noted.
    EXPECT_TRUE(page.m_arrUnfaithful.isEmpty()) << page.m_arrUnfaithful.join(q("; ")).toStdString();
}

// Every way a capture can replace bytes or guess its charset is noted, and
// keeps the document on the server; a clean capture notes nothing.
TEST_F(HtmlPageTest, ReplacedBytesAndGuessesAreNoted) {
    const QString address = kBase + q("/db.nsf/DOC1?OpenDocument");
    const struct {
        const char* name;
        QByteArray bytes;
        const char* contentType;
        QStringList unfaithful;
    } cases[] = {
        {"clean",
         "<div id=HeaderStart>Subject: =?euc-kr?B?yLjAxw==?=</div><div id=BodyStart>a</div>",
         "text/html; charset=utf-8",
         {}},
        {"page",
         "<div id=BodyStart>a\xFF</div>",
         "text/html; charset=utf-8",
         {q("bytes that are not UTF-8")}},
        {"guess",
         "<meta charset=euc-kr><div id=BodyStart>\xC8\xB8\xC0\xC7</div>",
         "text/html; charset=utf-8",
         {q("a guessed charset: CP949, not UTF-8")}},
        {"header word",
         "<div id=HeaderStart>Subject: =?euc-kr?Q?=C8=B8=FF?=</div><div id=BodyStart>a</div>",
         "",
         {q("bytes that are not CP949")}},
        {"attachment name",
         "<div id=BodyStart>a</div><div id=AttachStart VALUE=\"/db.nsf/DOC1/$FILE/a?OpenElement\">"
         "=?utf-8?Q?a=FF.txt?=</div>",
         "",
         {q("bytes that are not UTF-8")}},
    };
    // Valid bytes note nothing; an 0xFF in a UTF-8 page is a replaced byte; a meta charset that
    // contradicts the Content-Type is a guess; an encoded word in the header or in an attachment
    // name whose bytes its charset cannot hold is noted under that charset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page.PrepareDocument(q("DOC1"));
        page.InitMSHTML();
        fetcher.bytes(address, c.bytes, q(c.contentType));
        ASSERT_EQ(page.LoadURL(address), 0);
        ASSERT_TRUE(page.parseHTML(kBase, q("|"), 4, &sink));
        EXPECT_EQ(page.m_arrUnfaithful, c.unfaithful);
        // m_arrPageNotes is filled exactly when m_arrUnfaithful is.
        EXPECT_EQ(page.m_arrPageNotes.isEmpty(), c.unfaithful.isEmpty());
    }
}

TEST_F(HtmlPageTest, AFrameThatCannotBeLoadedFailsTheParse) {
    struct Case {
        const char* frame;
        // Whether the frame address is requested at all before the parse fails.
        bool request;
    } cases[] = {{"/db.nsf/broken", true},
                 {"javascript:alert(1)", false},
                 {"file:///etc/passwd", false},
                 {"relative/page.html", false}};
    // The one frame that is requested answers 500.
    fetcher.status(kBase + q("/db.nsf/broken"), 500);
    page.m_bDebug = 0;
    for (const Case& c : cases) {
        fetcher.calls.clear();
        // Only InitMSHTML between cases; the page stays prepared for DOC1 from SetUp.
        page.InitMSHTML();
        EXPECT_FALSE(capture(q("<div id=HeaderStart>Subject: s\r\n</div><iframe src=\"") + q(c.frame) +
                             q("\"></iframe>")))
            << c.frame;
        // Page and frame when the frame is fetched and fails; the page alone when the frame
        // address is refused without a request.
        EXPECT_EQ(fetcher.calls.size(), c.request ? 2u : 1u) << c.frame;
        // A failed parse leaves no body behind.
        EXPECT_TRUE(page.m_strBody.isEmpty());
    }
    // The debug box of a refused frame names the cookie only by name and length.
    page.m_bDebug = 1;
    page.InitMSHTML();
    EXPECT_FALSE(capture(q("<iframe src=\"javascript:x\"></iframe>")));
    bool shown = false;
    for (const auto& box : prompt.boxes) {
        EXPECT_FALSE(box.text.contains(q("secret123"))) << box.text.toStdString();
        // The cookie appears by name and by its 19-character length only.
        shown = shown || box.text.contains(q("Cookie:SessionId (19 characters)"));
    }
    EXPECT_TRUE(shown);
}

// What the groupware says no longer exists (404, 410) cannot come back on a
// later attempt: the message is stored without it, an image keeps its server
// address (made whole: a reader has no page to resolve "/db.nsf/..." against),
// an attachment goes with its name, and each is named. Any other
// failure of the same resources still fails the page (the tests above).
TEST_F(HtmlPageTest, ResourcesTheServerNoLongerHasAreLeftOutAndNamed) {
    const QString image = kBase + q("/db.nsf/DOC1/gone.png?OpenElement");
    const QString frame = kBase + q("/db.nsf/DOC1/Body2?OpenElement");
    const QString attachment = q("/db.nsf/DOC1/$FILE/b.zip");
    fetcher.page(kBase + q("/db.nsf/DOC1/Body1?OpenElement"),
                 q("<body>one<img src=\"/db.nsf/DOC1/gone.png?OpenElement\"><img src=/kept.gif></body>"));
    const QString html =
        q("<div id=HeaderStart>Subject: s\r\n</div><div id=BodyStart>"
          "<iframe src=\"/db.nsf/DOC1/Body1?OpenElement\"></iframe>"
          "<iframe src=\"/db.nsf/DOC1/Body2?OpenElement\"></iframe></div>"
          "<div id=AttachStart value=\"/db.nsf/DOC1/$FILE/a.doc | /db.nsf/DOC1/$FILE/b.zip | "
          "/db.nsf/DOC1/$FILE/c.pdf\">a.doc | b.zip | c.pdf</div>");
    // 404 and 410 are handled alike.
    for (const int status : {404, 410}) {
        SCOPED_TRACE(status);
        // The image inside the first frame, the second frame and the middle attachment are all
        // gone.
        for (const QString& address : {image, frame, kBase + attachment})
            fetcher.status(address, status);
        page.PrepareDocument(q("DOC1"));
        page.InitMSHTML();
        // The capture succeeds despite the three gone resources.
        ASSERT_TRUE(capture(html)) << page.m_strFailReason.toStdString();
        EXPECT_TRUE(page.m_strBody.contains(q("<img src=\"") + image + q("\">")))
            << page.m_strBody.toStdString();
        EXPECT_EQ(page.m_arrInlineName, QStringList({q("kept.gif")}));
        // Names and data stay paired after b.zip is dropped.
        EXPECT_EQ(page.m_arrAttachName, QStringList({q("a.doc"), q("c.pdf")}));
        EXPECT_EQ(page.m_arrAttachData,
                  QByteArrayList({"DATA:" + (kBase + q("/db.nsf/DOC1/$FILE/a.doc")).toUtf8(),
                                  "DATA:" + (kBase + q("/db.nsf/DOC1/$FILE/c.pdf")).toUtf8()}));
        const QString why = q("HTTP status %1").arg(status);
        // Entries in the order found: the image inside the first frame, then the second frame,
        // then the attachment; the frame is named by its last path step without the query, and the
        // attachment keeps its address as the page wrote it while image and frame addresses are
        // full.
        ASSERT_EQ(page.m_arrMissing.size(), 3);
        const CHtmlPage::MissingResource expected[] = {
            {q("image"), q("gone.png"), image, why},
            {q("frame"), q("Body2"), frame, why},
            {q("attachment"), q("b.zip"), attachment, why},
        };
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(page.m_arrMissing[i].kind, expected[i].kind);
            EXPECT_EQ(page.m_arrMissing[i].name, expected[i].name);
            EXPECT_EQ(page.m_arrMissing[i].address, expected[i].address);
            EXPECT_EQ(page.m_arrMissing[i].why, expected[i].why);
        }
    }
    // Preparing the next document clears the list.
    page.PrepareDocument(q("DOC2"));
    EXPECT_TRUE(page.m_arrMissing.isEmpty());
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(HtmlPageTest, AnExceptionWhileLoadingIsAFailedLoad) {
    fetcher.throwsFor = q("http://gw/page");
    // An exception from the fetcher returns 1 and, for the page itself, shows no box.
    EXPECT_EQ(page.LoadURL(q("http://gw/page")), 1);
    EXPECT_TRUE(prompt.boxes.empty());
    // A frame's failure is told even without debug mode, the cookie only by name and length.
    fetcher.throwsFor = kBase + q("/frame");
    EXPECT_FALSE(capture(q("<iframe src=\"/frame\"></iframe>")));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    // The box lists the frame address, the cookie by name and length, and the exception's text,
    // one per line.
    EXPECT_EQ(prompt.boxes[0].text, q("LoadIframeURL\nURL:") + kBase +
                                        q("/frame\nCookie:SessionId (19 characters)\nError:std::bad_alloc"));
    EXPECT_EQ(page.m_strFailReason,
              q("The frame page could not be loaded: ") + kBase + q("/frame (std::bad_alloc)"));
}

// Each failure says why, down to the transfer's own error text, so that the
// failed row and the log tell a time-out from a certificate failure.
TEST_F(HtmlPageTest, FailuresKeepTheirReason) {
    fetcher.replies[q("http://gw/down")] =
        ScriptedFetcher::Reply{false, -1, QString(), q("SSL certificate problem")};
    fetcher.status(q("http://gw/missing"), 404);
    // A single space counts as an empty page.
    fetcher.page(q("http://gw/empty"), q(" "));
    const struct {
        const char* address;
        const char* reason;
    } loads[] = {
        {"http://gw/down", "The page could not be loaded: http://gw/down (SSL certificate problem)"},
        {"http://gw/missing", "The page could not be loaded: http://gw/missing (HTTP status 404)"},
        {"http://gw/empty", "The page could not be loaded: http://gw/empty (the page is empty)"},
    };
    for (const auto& c : loads) {
        EXPECT_EQ(page.LoadURL(q(c.address)), 1);
        EXPECT_EQ(page.m_strFailReason, q(c.reason));
    }
    // A successful load clears the previous reason.
    EXPECT_EQ(page.LoadURL(kBase + q("/db.nsf/DOC1?OpenDocument")), 0);
    EXPECT_TRUE(page.m_strFailReason.isEmpty());

    fetcher.replies[kBase + q("/a.doc")] =
        ScriptedFetcher::Reply{false, -1, QString(), q("Operation too slow")};
    EXPECT_FALSE(capture(q("<div id=AttachStart value=\"/a.doc\">a.doc</div>")));
    // The reason uses the attachment address as the page wrote it, "/a.doc", though the request
    // went to kBase plus "/a.doc".
    EXPECT_EQ(page.m_strFailReason, q("The attachment could not be downloaded: /a.doc (Operation too slow)"));

    QString name;
    qint64 size = 0;
    // Writing into a folder that does not exist fails with the system's error text in the reason.
    EXPECT_FALSE(page.CreateMime(q("/nonexistent-folder"), q("m"), QString(), QString(), QByteArray("x"), {},
                                 {}, {}, {}, {}, name, size));
    EXPECT_EQ(page.m_strFailReason,
              q("The message could not be written in /nonexistent-folder (No such file or directory)"));
}

TEST_F(HtmlPageTest, RemovesTheAttachmentIconTables) {
    const QString icon = q("&lt;table border=1 cellspacing=2 cellpadding=4><tr><td><img src=icons/rerov.gif>"
                           "</td></tr></table&gt;");
    const QString plainIcon =
        q("<TABLE CELLSPACING=2 CELLPADDING=4 BORDER=1><tr><td>icons/rerov.gif</td></tr></TABLE>");
    const QString keep1 = q("<table border=1 cellspacing=2 cellpadding=4><tr><td>x</td></tr></table>");
    const QString keep2 =
        q("<table border=1 cellspacing=2 cellpadding=4 width=5><tr><td>icons/rerov.gif</td></tr></table>");
    struct Case {
        QString body;
        QString expected;
    } cases[] = {
        {q("a") + icon + q("b"), q("ab")},
        {icon + q("x") + icon, q("x")},
        {q("a") + plainIcon + q("b"), q("ab")},
        {q("İ") + plainIcon + q("b"), q("İb")}, // a letter whose lower case is longer shifts nothing
        {keep1, keep1},
        {q("a") + keep2, q("a")}, // the attribute run matches its start: removed to the closing tag
        {q("no tables"), q("no tables")},
        {q("<table border=1 cellspacing=2 cellpadding=4 never closed"),
         q("<table border=1 cellspacing=2 cellpadding=4 never closed")},
    };
    // A table with the attribute run is removed, in any case and in its escaped form, only when it
    // holds "icons/rerov.gif", from its start through its closing tag; one without a closing tag
    // stays; the "İ" case expects the cut at the table's place in the original text.
    for (const Case& c : cases)
        EXPECT_EQ(page.DeleteUnnecessaryArea(c.body), c.expected) << c.body.toStdString();
}

TEST_F(HtmlPageTest, AttachmentsStayPairedWithTheirNames) {
    const QString html = q("<div id=BodyStart>b</div><div id=AttachStart VALUE=\"/db.nsf/DOC1/$FILE/a.doc | |"
                           " db.nsf/DOC1/$FILE/c.pdf\">a.doc | | c.pdf | </div>");
    ASSERT_TRUE(capture(html));
    // Empty pieces in either list are dropped together, so "c.pdf" still pairs with its own
    // address.
    EXPECT_EQ(page.m_arrAttachName, QStringList({q("a.doc"), q("c.pdf")}));
    ASSERT_EQ(page.m_arrAttachData.size(), 2);
    EXPECT_EQ(page.m_arrAttachData[0], QByteArray("DATA:http://gw.example:8080/db.nsf/DOC1/$FILE/a.doc"));
    EXPECT_EQ(page.m_arrAttachData[1], QByteArray("DATA:http://gw.example/db.nsf/DOC1/$FILE/c.pdf"));
    EXPECT_EQ(sink.percents, std::vector<int>({83, 86})); // three pieces counted
    // The last request, an attachment on the groupware host, carries the cookie.
    EXPECT_EQ(fetcher.calls.back().cookie, kCookie);
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_TRUE(page.m_strFailReason.isEmpty());
}

// The names the page shows are the files' names, not addresses: nothing after
// a "/" is dropped, and neither a "/" nor a line break of the page reaches the
// stored name. Names taken from an address (a gone resource) are its last step.
TEST_F(HtmlPageTest, ShownAttachmentNamesKeepTheirText) {
    const struct {
        const char* shown;
        std::vector<const char*> names;
    } cases[] = {
        {"report.txt<br>Content-Type: text/html | b.zip", {"report.txt  Content-Type: text html", "b.zip"}},
        {"2026/12 보고서.hwp | b.zip", {"2026 12 보고서.hwp", "b.zip"}},
        {"/db.nsf/DOC1/$FILE/a.doc | b.zip/", {"db.nsf DOC1 $FILE a.doc", "b.zip"}},
        {"a\tb&#127;c.txt | b.zip", {"a b c.txt", "b.zip"}},
    };
    // Names come from the shown text: "<br>", "/", a tab and "&#127;" each become one space, and
    // the ends are trimmed, so a leading or trailing "/" leaves nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        page.PrepareDocument(q("DOC1"));
        page.InitMSHTML();
        ASSERT_TRUE(capture(q("<div id=BodyStart>b</div><div id=AttachStart VALUE=\"/db.nsf/DOC1/$FILE/a | "
                              "/db.nsf/DOC1/$FILE/b\">") +
                            q(c.shown) + q("</div>")))
            << page.m_strFailReason.toStdString();
        QStringList names;
        for (const char* name : c.names)
            names << q(name);
        EXPECT_EQ(page.m_arrAttachName, names);
    }
}

// A refused attachment address must not let the message be stored without
// that attachment: the server copy may be deleted after the download.
TEST_F(HtmlPageTest, ARefusedAttachmentFailsTheDocument) {
    // Three refused forms: another query, user information in the address, and a KWTN path.
    for (const char* refused :
         {"/db.nsf/DOC1/$FILE/b.zip?Open", "http://user@gw.example/b.zip", "/db.nsf/KWTN/$FILE/b.zip"}) {
        fetcher.calls.clear();
        page.PrepareDocument(q("DOC1"));
        page.InitMSHTML();
        EXPECT_FALSE(capture(q("<div id=BodyStart>b</div><div id=AttachStart VALUE=\"") + q(refused) +
                             q(" | /db.nsf/DOC1/$FILE/c.pdf\">b.zip | c.pdf</div>")))
            << refused;
        // The reason names the address as the page wrote it.
        EXPECT_EQ(page.m_strFailReason, q("The attachment address was refused: ") + q(refused));
        EXPECT_EQ(fetcher.calls.size(), 1u) << refused; // the page only
        // No data is stored, not even for c.pdf: the refusal comes before any attachment download.
        EXPECT_TRUE(page.m_arrAttachData.isEmpty());
    }
}

TEST_F(HtmlPageTest, AFailedAttachmentFailsTheDocument) {
    fetcher.status(kBase + q("/db.nsf/DOC1/$FILE/a.doc"), 500);
    EXPECT_FALSE(capture(q("<div id=AttachStart value=\"/db.nsf/DOC1/$FILE/a.doc\">a.doc</div>")));
    EXPECT_EQ(page.m_strFailReason,
              q("The attachment could not be downloaded: /db.nsf/DOC1/$FILE/a.doc (HTTP status 500)"));
    page.InitMSHTML();
    page.PrepareDocument(q("DOC1"));
    EXPECT_TRUE(capture(q("<div id=AttachStart value=\"\">a.doc</div>"))); // nothing to download
    // The shown name is kept without data.
    EXPECT_EQ(page.m_arrAttachName, QStringList({q("a.doc")}));
    EXPECT_TRUE(page.m_arrAttachData.isEmpty());
    page.InitMSHTML();
    // A body with no attachment region is a valid document.
    EXPECT_TRUE(capture(q("<div id=BodyStart>no attachments</div>")));
}

TEST_F(HtmlPageTest, BaseAddressWithoutPortOrSchemeIsUsedWhole) {
    // A base given with a scheme but no port, and with neither.
    for (const QString& base : {q("http://gw"), q("gw")}) {
        fetcher.calls.clear();
        page.PrepareDocument(q("DOC1"));
        page.InitMSHTML();
        fetcher.page(
            q("http://gw/db.nsf/DOC1?OpenDocument"),
            q("<div id=BodyStart><img src=/i.gif></div><div id=AttachStart value=\"/f/a.txt\">a.txt</div>"));
        ASSERT_EQ(page.LoadURL(q("http://gw/db.nsf/DOC1?OpenDocument")), 0);
        // No sink: the parse runs without progress reports.
        ASSERT_TRUE(page.parseHTML(base, q("|"), 4, nullptr));
        ASSERT_EQ(fetcher.calls.size(), 3u);
        // The image goes out with ":80" added, the attachment without a port; both carry the
        // cookie.
        EXPECT_EQ(fetcher.calls[1].address, q("http://gw:80/i.gif"));
        EXPECT_EQ(fetcher.calls[1].cookie, kCookie);
        EXPECT_EQ(fetcher.calls[2].address, q("http://gw/f/a.txt"));
        EXPECT_EQ(fetcher.calls[2].cookie, kCookie);
    }
}

TEST_F(HtmlPageTest, APageWithoutDocumentRegionsIsNoDocument) {
    const QString noDocument = q("The page holds no document (no header, body or attachment region).");
    // A sign-in page with no region fails with the reason and no box.
    EXPECT_FALSE(
        capture(q("<html><body><h1>Please sign in.</h1><form><input name=Username></form></body></html>")));
    EXPECT_EQ(page.m_strFailReason, noDocument);
    EXPECT_TRUE(prompt.boxes.empty());
    // A sign-in page served in a frame is no document either, once the frame is in place.
    fetcher.page(kBase + q("/login.html"), q("<form><input name=Username></form>"));
    page.InitMSHTML();
    // Once its frame is loaded the page still holds no region, so it fails the same way.
    EXPECT_FALSE(capture(q("<h1>Please sign in.</h1><iframe src=\"/login.html\"></iframe>")));
    EXPECT_EQ(page.m_strFailReason, noDocument);
    EXPECT_TRUE(page.m_strBody.isEmpty());
    // A region in the page or in its frame page makes it a document.
    page.InitMSHTML();
    // A header region alone is enough.
    EXPECT_TRUE(capture(q("<div id=HeaderStart>Subject: only a header\r\n</div>")));
    EXPECT_TRUE(page.m_strFailReason.isEmpty());
    fetcher.page(kBase + q("/body.html"), q("<div id=BodyStart>text</div>"));
    page.InitMSHTML();
    EXPECT_TRUE(capture(q("<iframe src=\"/body.html\"></iframe>")));
    EXPECT_TRUE(page.m_strBody.contains(q("text")));
}

// A parse that stopped early holds only the regions before the stop: the
// others are lost, and the page must not be taken for whole.
TEST(HtmlPageRegions, RegionsThePageGivesButItsParseLacksAreLost) {
    // The three ids are written double-quoted, unquoted in upper case and single-quoted; all must
    // count as regions.
    const QString html =
        q("<div id=\"HeaderStart\">h</div><DIV ID=BodyStart>b</DIV><div id='AttachStart'>a</div>");
    HtmlDocument whole;
    ASSERT_TRUE(whole.write(html));
    EXPECT_TRUE(CHtmlPage::LostRegions(html, &whole).isEmpty());
    HtmlDocument cut;
    // This document holds only the text before the BodyStart division.
    ASSERT_TRUE(cut.write(html.left(html.indexOf(q("<DIV ID=BodyStart")))));
    // The lost regions come back in page order.
    EXPECT_EQ(CHtmlPage::LostRegions(html, &cut), QStringList({q("BodyStart"), q("AttachStart")}));
    // Names that are no id attribute of an element are no region.
    EXPECT_TRUE(
        CHtmlPage::LostRegions(q("<p data-x=BodyStart>getElementById('AttachStart')</p>"), &cut).isEmpty());
}

TEST_F(HtmlPageTest, ParseWithoutDocumentShowsABox) {
    // With no document, parseHTML fails and shows a box naming the missing pointer.
    page.ReleaseDocuments();
    EXPECT_FALSE(page.parseHTML(kBase, q("|"), 0, nullptr));
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, q("m_pMSHTML == NULL"));
}

TEST_F(HtmlPageTest, ContentIdsCountUpWithAtLeastThreeDigits) {
    // The counter is raised before formatting: 0 gives 001, and 999 gives 1000, padded to three
    // digits and never cut.
    page.m_nContentId = 0;
    EXPECT_EQ(page.MakeContentId(), q("cid:BrimvaultCID##001"));
    page.m_nContentId = 999;
    EXPECT_EQ(page.MakeContentId(), q("cid:BrimvaultCID##1000"));
}

} // namespace
