/*
 * Checks how HtmlDocument and HtmlElement behave when a page is loaded with write, elements are
 * looked up by id or tag, and those elements are then read as text or markup or changed in place.
 * Every test builds its own document, so no state passes between tests, and element handles are
 * used only while their document is alive. The cases cover lookup case rules, serializer output,
 * line breaks in text, character references, src resolution, recovery from broken markup and very
 * deep nesting.
 */
#include "HtmlDocument.h"

#include <gtest/gtest.h>

namespace {

// Every piece of markup and every expected string in this file goes through this UTF-8 conversion.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// An empty write still succeeds and leaves no root, so every lookup gives a null element or an
// empty list. A default-constructed HtmlElement is null too, and reading it, setting an attribute
// on it or removing it must do nothing rather than fail.
TEST(HtmlDocument, EmptyPageGivesEmptyDocument) {
    HtmlDocument doc;
    ASSERT_TRUE(doc.write(QString()));
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_TRUE(doc.documentElement().isNull());
    EXPECT_TRUE(doc.getElementById(q("HeaderStart")).isNull());
    EXPECT_TRUE(doc.getElementsByTagName(q("IMG")).isEmpty());
    HtmlElement none;
    EXPECT_TRUE(none.innerText().isEmpty());
    EXPECT_TRUE(none.outerHTML().isEmpty());
    EXPECT_TRUE(none.getAttribute(q("src")).isNull());
    none.setAttribute(q("src"), q("x")); // ignored, no crash
    none.removeNode();
}

// An id must match exactly, so "HEADERSTART" finds neither div. Tag names and attribute names
// match in any case, and tagName reports the tag in upper case. The three images come back in
// document order, including the one nested in a p.
TEST(HtmlDocument, FindsElementsByIdAndTagInAnyCase) {
    HtmlDocument doc;
    ASSERT_TRUE(doc.write(q("<HTML><BODY><DIV ID=HeaderStart>h</DIV><div id=headerstart>x</div>"
                            "<Img SRC=a.gif><img src=b.gif><p><IMG src=c.gif></p></BODY></HTML>")));
    EXPECT_EQ(doc.getElementById(q("HeaderStart")).innerText(), q("h")); // first match, exact id
    EXPECT_TRUE(doc.getElementById(q("HEADERSTART")).isNull());
    const QList<HtmlElement> images = doc.getElementsByTagName(q("IMG"));
    ASSERT_EQ(images.size(), 3);
    EXPECT_EQ(images[0].tagName(), q("IMG"));
    EXPECT_EQ(images[0].getAttribute(q("Src")), q("a.gif"));
    EXPECT_EQ(images[2].getAttribute(q("src")), q("c.gif"));
    EXPECT_EQ(doc.getElementsByTagName(q("img")).size(), 3);
}

// getElementsByTagName returns a snapshot, so removing nodes while looping over it cannot skip the
// next match. Two metas carry HTTP-EQUIV with a value that contains CONTENT-TYPE in some case, and
// both are removed; only the name=a meta stays.
TEST(HtmlDocument, RemovingFromASnapshotRemovesEveryMatch) {
    HtmlDocument doc;
    ASSERT_TRUE(doc.write(q("<html><head><meta http-equiv=Content-Type content='text/html; charset=euc-kr'>"
                            "<meta HTTP-EQUIV=content-type content=x><meta name=a content=b></head>"
                            "<body>t</body></html>")));
    const QList<HtmlElement> metas = doc.getElementsByTagName(q("meta"));
    ASSERT_EQ(metas.size(), 3);
    // The loop works on a copy of each handle; removeNode still takes the node out of the
    // document, as the count that follows shows.
    for (HtmlElement meta : metas) {
        for (const auto& [name, value] : meta.attributes())
            if (name.toUpper() == q("HTTP-EQUIV") && value.toUpper().contains(q("CONTENT-TYPE")))
                meta.removeNode();
    }
    const QList<HtmlElement> left = doc.getElementsByTagName(q("meta"));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].getAttribute(q("name")), q("a"));
    // A handle on a removed element still answers (the node lives until the document goes).
    EXPECT_EQ(metas[0].getAttribute(q("content")), q("text/html; charset=euc-kr"));
    // Once removed, the charset value no longer shows up when the whole document is serialized.
    EXPECT_FALSE(doc.documentElement().outerHTML().contains(q("euc-kr")));
}

// The serializer writes tag and attribute names in lower case but keeps attributes in source
// order. Values such as 1 stay unquoted, while values with a slash, a space or a quote get double
// quotes, and an inner quote becomes &quot;. Text keeps its entities, img, br and input get no end
// tag, and a valueless attribute stays bare. Script, style and comment content, non-ASCII
// included, comes back exactly as written.
TEST(HtmlDocument, SerializerKeepsAttributeOrderAndAddresses) {
    HtmlDocument doc;
    ASSERT_TRUE(
        doc.write(q("<div id=BodyStart><TABLE border=1 cellspacing=2 cellpadding=4><tr><td>"
                    "<img src=\"/db.nsf/그림 1.png?OpenElement&amp;x=1\" alt='a \"b\"'></td></tr></TABLE>"
                    "<p class=\"x y\">a &lt; b &amp; c&nbsp;d</p><br><input checked>"
                    "<script>if (a < b) x();</script><!-- note -->"
                    "<style>p::before{content:\"안녕\"}</style><!-- 메모 --></div>")));
    const QString html = doc.getElementById(q("BodyStart")).innerHTML();
    EXPECT_TRUE(html.contains(q("<table border=1 cellspacing=2 cellpadding=4>"))) << html.toStdString();
    EXPECT_TRUE(
        html.contains(q("<img src=\"/db.nsf/그림 1.png?OpenElement&amp;x=1\" alt=\"a &quot;b&quot;\">")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(q("<p class=\"x y\">a &lt; b &amp; c&nbsp;d</p><br><input checked")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(q("<script>if (a < b) x();</script><!-- note -->"))) << html.toStdString();
    EXPECT_TRUE(html.contains(q("<style>p::before{content:\"안녕\"}</style><!-- 메모 -->")))
        << html.toStdString();
    EXPECT_FALSE(html.contains(q("</img>")));
    // outerHTML wraps the same content in the element's own tags, and its plain id value stays
    // unquoted.
    const QString outer = doc.getElementById(q("BodyStart")).outerHTML();
    EXPECT_TRUE(outer.startsWith(q("<div id=BodyStart>")));
    EXPECT_TRUE(outer.endsWith(q("</div>")));
}

// Setting an attribute whose name already exists, in any case, replaces the value where it stands
// between alt and width and lower-cases the name. A new attribute is added at the end. The value
// with '#' gets quotes; title=t does not.
TEST(HtmlDocument, SetAttributeShowsInMarkup) {
    HtmlDocument doc;
    ASSERT_TRUE(doc.write(q("<body><img alt=x SRC=/a.gif width=3></body>")));
    HtmlElement img = doc.getElementsByTagName(q("IMG")).value(0);
    img.setAttribute(q("src"), q("cid:BrimvaultCID##001"));
    img.setAttribute(q("title"), q("t"));
    EXPECT_EQ(img.outerHTML(), q("<img alt=x src=\"cid:BrimvaultCID##001\" width=3 title=t>"));
}

// innerText ends each br and each block (div, p, table row, pre) with CRLF and collapses runs of
// blanks, tabs and newlines into one space. Cells in a row are joined by a space, script and style
// text is dropped, entities are decoded (nbsp becomes U+00A0), and whitespace inside pre is kept.
// The element's own end adds no break: "a<p>b</p>c" gives a, CRLF, b, CRLF, c.
TEST(HtmlDocument, InnerTextBreaksLinesAtBrAndBlocks) {
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<div id=t>Date: 1<br>From: Kim<br></div>", "Date: 1\r\nFrom: Kim\r\n"},
        {"<div id=t><div>Date:  1</div>\n  <div>From:\tKim</div></div>", "Date: 1\r\nFrom: Kim\r\n"},
        {"<div id=t>a<p>b</p>c</div>", "a\r\nb\r\nc"},
        {"<div "
         "id=t><table><tr><td>From:</td><td>Kim</td></tr><tr><td>To:</td><td>Lee</td></tr></table></div>",
         "From: Kim\r\nTo: Lee\r\n"},
        {"<div id=t>x<script>alert(1)</script><style>p{}</style>y</div>", "xy"},
        {"<div id=t>a &amp; b&nbsp;c</div>", "a & b\u00a0c"},
        {"<div id=t><pre>a\n  b</pre></div>", "a\r\n  b\r\n"},
        {"<div id=t>안녕 <b>하세요</b></div>", "안녕 하세요"},
    };
    for (const Case& c : cases) {
        HtmlDocument doc;
        ASSERT_TRUE(doc.write(q(c.html)));
        EXPECT_EQ(doc.getElementById(q("t")).innerText(), q(c.text)) << c.html;
    }
}

// The page arrives as a QString already, so neither the http-equiv nor the charset meta changes
// how its text is read. Non-ASCII text, including a character outside the BMP, comes back
// unchanged.
TEST(HtmlDocument, TextIsAlwaysUtf8WhateverTheMetaSays) {
    HtmlDocument doc;
    ASSERT_TRUE(
        doc.write(q("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">"
                    "<meta charset=iso-8859-1></head><body><div id=t>제목 é 😀</div></body></html>")));
    EXPECT_EQ(doc.getElementById(q("t")).innerText(), q("제목 é 😀"));
}

// A NUL reads as U+FFFD, as in a browser, never as the end of the page.
TEST(HtmlDocument, ANulIsReadAsAReplacementCharacter) {
    HtmlDocument doc;
    const QString page =
        q("<div id=HeaderStart>From: 김") + QChar(0) + q("민수</div><div id=BodyStart>본문</div>");
    // The NUL sits in the middle of the header text, yet the body div after it is still parsed.
    ASSERT_TRUE(doc.write(page));
    EXPECT_EQ(doc.getElementById(q("HeaderStart")).innerText(), q("From: 김\uFFFD민수"));
    EXPECT_EQ(doc.getElementById(q("BodyStart")).innerHTML(), q("본문"));
}

// A reference to no character reads as U+FFFD, as the NUL byte does; script
// text holds no references and stays as written.
TEST(HtmlDocument, AReferenceToNoCharacterIsReadAsAReplacementCharacter) {
    // A numeric reference to zero, to a surrogate, to a value above U+10FFFF or to a number beyond
    // 32 bits reads as U+FFFD. This holds in decimal or in hex with x or X, with leading zeros and
    // without a closing semicolon. Valid ones such as &#65; decode normally.
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"A&#0;B", "A\uFFFDB"},
        {"A&#x0;B&#X00;C&#000", "A\uFFFDB\uFFFDC\uFFFD"},
        {"A&#xD800;B&#1114112;C&#99999999999;D", "A\uFFFDB\uFFFDC\uFFFDD"},
        {"A&#65;&#x42;C", "AABC"},
    };
    for (const auto& c : cases) {
        HtmlDocument doc;
        ASSERT_TRUE(doc.write(q("<div id=t>") + q(c.html) + q("</div>")));
        EXPECT_EQ(doc.getElementById(q("t")).innerText(), q(c.text)) << c.html;
    }
    HtmlDocument doc;
    // A reference inside an attribute is decoded as well, while the one inside script is
    // serialized back as written.
    ASSERT_TRUE(doc.write(q("<div id=t title='a&#0;'><script>x='&#0;'</script></div>")));
    EXPECT_EQ(doc.getElementById(q("t")).getAttribute(q("title")), q("a\uFFFD"));
    EXPECT_TRUE(doc.getElementById(q("t")).innerHTML().contains(q("x='&#0;'")))
        << doc.getElementById(q("t")).innerHTML().toStdString();
}

// src resolves against about:blank: a scheme-less value gets "about:" in front, an empty one
// becomes about:blank, and one with a scheme stays as written, scheme case included. nameProp is
// the text after the last '/' with any query or '#' part cut off, or the whole value when there is
// no slash. So "about:pic.gif" stays whole, and the cid value loses everything from its first '#'.
TEST(HtmlDocument, SrcIsReportedAsABlankDocumentWouldResolveIt) {
    struct Case {
        const char* src;
        const char* reported;
        const char* name;
    } cases[] = {
        {"/db.nsf/img.gif", "about:/db.nsf/img.gif", "img.gif"},
        {"http://h:8/a/b.png?OpenElement#x", "http://h:8/a/b.png?OpenElement#x", "b.png"},
        {"HTTPS://h/c.jpg", "HTTPS://h/c.jpg", "c.jpg"},
        {"about:blank", "about:blank", "about:blank"},
        {"", "about:blank", "about:blank"},
        {"pic.gif", "about:pic.gif", "about:pic.gif"},
        {"cid:BrimvaultCID##001", "cid:BrimvaultCID##001", "cid:BrimvaultCID"},
    };
    for (const Case& c : cases) {
        HtmlDocument doc;
        ASSERT_TRUE(doc.write(q("<img src=\"") + q(c.src) + q("\">")));
        const HtmlElement img = doc.getElementsByTagName(q("img")).value(0);
        EXPECT_EQ(img.src(), q(c.reported)) << c.src;
        EXPECT_EQ(img.nameProp(), q(c.name)) << c.src;
    }
}

// The unclosed b and i end with their div, so "tail" falls outside div a. The second write
// replaces the whole tree, which leaves only the new span to be found.
TEST(HtmlDocument, MalformedMarkupIsRecoveredAndRewriteReplacesContent) {
    HtmlDocument doc;
    ASSERT_TRUE(doc.write(q("<div id=a><b>bold<i>both</div><p>tail")));
    EXPECT_EQ(doc.getElementById(q("a")).innerText(), q("boldboth"));
    ASSERT_TRUE(doc.write(q("<span id=b>new</span>")));
    EXPECT_TRUE(doc.getElementById(q("a")).isNull());
    EXPECT_EQ(doc.getElementById(q("b")).innerText(), q("new"));
}

TEST(HtmlDocument, DeeplyNestedPageIsWalkedWithoutExhaustingTheStack) {
    // Mail bodies come from any sender; a nesting far deeper than any real page
    // must neither crash the lookups, the text nor the serializer.
    const int depth = 200000;
    HtmlDocument doc;
    // None of the 200000 divs is closed; the expected innerHTML below depends on the parser
    // closing them all at the end.
    ASSERT_TRUE(doc.write(q("<div id=BodyStart>") + q("<div>").repeated(depth) + q("x<img src=/a.gif>")));
    const QList<HtmlElement> images = doc.getElementsByTagName(q("IMG"));
    ASSERT_EQ(images.size(), 1);
    EXPECT_TRUE(doc.getElementById(q("missing")).isNull());
    const HtmlElement body = doc.getElementById(q("BodyStart"));
    // The nested blocks all end at the same point, and only one CRLF follows the text.
    EXPECT_EQ(body.innerText(), q("x\r\n"));
    EXPECT_EQ(body.innerHTML(),
              q("<div>").repeated(depth) + q("x<img src=\"/a.gif\">") + q("</div>").repeated(depth));
    // The length check shows the parser wraps a fragment in html and body and adds nothing more.
    EXPECT_EQ(doc.documentElement().outerHTML().size(),
              q("<html><body><div id=BodyStart></div></body></html>").size() + body.innerHTML().size());
}

} // namespace
