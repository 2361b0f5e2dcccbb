/*
 * Exercises CXmlDom and XmlCdataSanitizer on replies shaped like the groupware's. Each CXmlDom
 * test loads text with InitXMLDom, checks ParseFailed or ParseError, then reads through XPath
 * queries. Those queries return false on a malformed query or with no document, and return true
 * with nothing added when nothing matches. Loading strips low control characters, does not expand
 * entities and turns unparsable text into an empty document. The sanitizer tests compare
 * Sanitize's output and Error() for each case, then load a sanitized UTF-8 reply into CXmlDom to
 * show the two used in sequence.
 */
#include "XmlCdataSanitizer.h"
#include "XmlDom.h"

#include <gtest/gtest.h>

// Lets gtest print QString values as quoted text in failure messages instead of as raw bytes.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The declared euc-kr encoding is never applied, since the text reaches InitXMLDom already as a
// QString; the list mixes a CDATA title, a doc without unid and an escaped ampersand.
const char* kDocumentList = R"(<?xml version="1.0" encoding="euc-kr"?>
<brimvault>
  <issuccess>SUCCESS</issuccess>
  <documents>
    <doc unid="A1"><![CDATA[회의록 & 결과]]></doc>
    <doc>no id</doc>
    <doc unid="C3">Plain &amp; simple</doc>
  </documents>
</brimvault>)";

TEST(XmlDomTest, EmptyTextIsRefused) {
    CXmlDom dom;
    EXPECT_FALSE(dom.InitXMLDom(QString()));
    QString text = "kept";
    // With no document loaded the lookup fails and leaves its output argument as it was.
    EXPECT_FALSE(dom.GetSingleNodeText("brimvault", text));
    EXPECT_EQ(text, "kept");
}

TEST(XmlDomTest, ReadsDocumentListIgnoringDeclaredEncoding) {
    CXmlDom dom;
    ASSERT_TRUE(dom.InitXMLDom(QString::fromUtf8(kDocumentList)));
    EXPECT_FALSE(dom.ParseFailed());

    QString status;
    ASSERT_TRUE(dom.GetSingleNodeText("brimvault/issuccess", status));
    EXPECT_EQ(status, "SUCCESS");

    // ids starts with one entry to show that results are appended to the list, not assigned.
    QStringList ids{"before"}, titles;
    ASSERT_TRUE(dom.GetAttributeValuesAndTexts("brimvault/documents/doc", "unid", ids, titles));
    EXPECT_EQ(ids, (QStringList{"before", "A1", "C3"})); // appended, one lacks the attribute
    // A text is collected for every matched doc, so titles gets three entries while ids gets two;
    // the CDATA keeps its ampersand literally and &amp; is decoded.
    EXPECT_EQ(titles, (QStringList{QString::fromUtf8("회의록 & 결과"), "no id", "Plain & simple"}));

    QStringList none;
    // A path that matches nothing is a success with nothing added.
    EXPECT_TRUE(dom.GetAttributeValues("brimvault/missing", "unid", none));
    EXPECT_TRUE(none.isEmpty());
}

TEST(XmlDomTest, TextThatDoesNotParseLoadsAsEmptyDocument) {
    CXmlDom dom;
    // An unclosed root still returns true from InitXMLDom, but ParseFailed is set and the document
    // holds nothing to query.
    ASSERT_TRUE(dom.InitXMLDom("<brimvault><issuccess>SUCCESS</issuccess>"));
    EXPECT_TRUE(dom.ParseFailed());
    EXPECT_TRUE(dom.ParseError().startsWith("Error:\nCode = 0x")) << dom.ParseError().toStdString();
    EXPECT_TRUE(dom.ParseError().contains("Source = Line : "));
    QString text;
    EXPECT_FALSE(dom.GetSingleNodeText("brimvault/issuccess", text));

    // A login page instead of XML is no document either; a later good load clears the error.
    ASSERT_TRUE(dom.InitXMLDom("<html><body><form>login<br></form></body></html>"));
    // The unclosed br makes the page ill-formed XML.
    EXPECT_TRUE(dom.ParseFailed());
    ASSERT_TRUE(dom.InitXMLDom("<a>ok</a>"));
    EXPECT_FALSE(dom.ParseFailed());
    EXPECT_TRUE(dom.GetSingleNodeText("a", text));
    EXPECT_EQ(text, "ok");
}

TEST(XmlDomTest, LowControlCharactersAreRemovedBeforeParsing) {
    CXmlDom dom;
    // Characters 3 and 8 are dropped, not replaced, so the text reads xy.
    ASSERT_TRUE(dom.InitXMLDom(QString("<a>x") + QChar(3) + "y" + QChar(8) + "</a>"));
    QString text;
    ASSERT_TRUE(dom.GetSingleNodeText("a", text));
    EXPECT_EQ(text, "xy");
    // Character 1 is removed while tab and line feed are kept.
    EXPECT_EQ(CXmlDom::StripLowControlChars(QString("a") + QChar(1) + QChar(9) + QChar(10)),
              QString("a") + QChar(9) + QChar(10));
}

TEST(XmlDomTest, EntityExpansionAndExternalEntitiesAreRefused) {
    CXmlDom dom;
    // Internal entities are not expanded; the reference contributes nothing.
    ASSERT_TRUE(dom.InitXMLDom(R"(<!DOCTYPE a [<!ENTITY e "EXPANDED">]><a>x&e;y</a>)"));
    QString text;
    ASSERT_TRUE(dom.GetSingleNodeText("a", text));
    EXPECT_EQ(text, "xy");

    // An external entity is never fetched or read.
    ASSERT_TRUE(dom.InitXMLDom(R"(<!DOCTYPE a [<!ENTITY f SYSTEM "file:///etc/hostname">]><a>&f;</a>)"));
    // Cleared first so that any text the entity contributed would show up.
    text.clear();
    dom.GetSingleNodeText("a", text);
    EXPECT_TRUE(text.isEmpty()) << text.toStdString();
}

// U2 holds a named DEF element and an empty entrydata; U3 has no entrydata at all.
const char* kCompactView =
    R"(<viewentries toplevelentries="3"><viewentry unid="U1"><entrydata><text>Subject</text></entrydata>)"
    R"(<entrydata><text>Kim</text><text>Lee</text></entrydata></viewentry>)"
    R"(<viewentry unid="U2"><entrydata><DEF NAME="folder">Inbox</DEF></entrydata><entrydata/></viewentry>)"
    R"(<viewentry unid="U3"/></viewentries>)";

const char* kIndentedView = R"(<?xml version="1.0"?>
<viewentries toplevelentries="3">
  <viewentry unid="U1">
    <entrydata>
      <text>Subject</text>
    </entrydata>
    <entrydata>
      <text>Kim</text>
      <text>Lee</text>
    </entrydata>
  </viewentry>
  <viewentry unid="U2">
    <entrydata>
      <DEF NAME="folder">Inbox</DEF>
    </entrydata>
    <entrydata>
    </entrydata>
  </viewentry>
  <viewentry unid="U3">
  </viewentry>
</viewentries>
)";

TEST(XmlDomTest, EntryRowsAreTheSameForCompactAndIndentedReplies) {
    // Each row joins a viewentry's entrydata texts with the field separator, and a DEF contributes
    // its NAME, the name separator and its text; for U2 that is folder, |^|, Inbox, then |@|
    // before the empty entrydata; U3 gives an empty row.
    const QStringList expected{"Subject|@|Kim|@|Lee", "folder|^|Inbox|@|", ""};
    // The indented reply adds only whitespace text nodes, which must leave every row unchanged.
    for (const char* reply : {kCompactView, kIndentedView}) {
        CXmlDom dom;
        ASSERT_TRUE(dom.InitXMLDom(reply));
        QStringList rows, ids, total;
        ASSERT_TRUE(dom.GetEntryRows("viewentries/viewentry", "entrydata", rows, "|@|", "|^|"));
        EXPECT_EQ(rows, expected) << reply;
        ASSERT_TRUE(dom.GetAttributeValues("viewentries/viewentry", "unid", ids));
        EXPECT_EQ(ids, (QStringList{"U1", "U2", "U3"}));
        ASSERT_TRUE(dom.GetAttributeValues("viewentries", "toplevelentries", total));
        EXPECT_EQ(total, QStringList{"3"});
    }
}

TEST(XmlDomTest, SpacePreserveKeepsBlankText) {
    CXmlDom dom;
    // xml:space preserve keeps the lone space between the t elements as a value of its own, giving
    // a| |b.
    ASSERT_TRUE(dom.InitXMLDom(R"(<r><v xml:space="preserve"><t>a</t> <t>b</t></v></r>)"));
    QStringList rows;
    ASSERT_TRUE(dom.GetEntryRows("r", "v", rows, "|", "^"));
    EXPECT_EQ(rows, QStringList{"a| |b"});
}

TEST(XmlDomTest, BadXPathGivesFalse) {
    CXmlDom dom;
    QStringList values;
    // Without a loaded document every query fails.
    EXPECT_FALSE(dom.GetAttributeValues("a", "x", values)); // no document yet
    ASSERT_TRUE(dom.InitXMLDom("<a x='1'/>"));
    EXPECT_FALSE(dom.GetAttributeValues("a[", "x", values));
    // An expression that yields a number rather than nodes fails.
    EXPECT_FALSE(dom.GetAttributeValues("count(a)", "x", values));
    QStringList texts;
    // A namespace-axis query is accepted but adds nothing to either list.
    EXPECT_TRUE(dom.GetAttributeValuesAndTexts("//namespace::*", "x", values, texts));
    EXPECT_TRUE(texts.isEmpty());
    QStringList rows;
    EXPECT_FALSE(dom.GetEntryRows("a", "b[", rows, "|", "^"));
    EXPECT_TRUE(values.isEmpty());
}

// The cleaned text, the error left behind.
struct SanitizeCase {
    std::u16string input;
    std::u16string expected;
    // The text Error() must report after Sanitize, empty when there is none.
    std::string error;
};

TEST(XmlCdataSanitizerTest, BlanksControlCharactersOnlyInsideCdata) {
    // Each hex escape ends its literal so the letter after it is not read as one more hex digit.
    const std::u16string tabTitle = u"<doc unid=\"1\"><![CDATA[a\tb\x0B"
                                    u"c\x1F"
                                    u"d\r\n]]></doc>";
    // Tab, vertical tab and the 0x1F character each become one space; carriage return and line
    // feed stay.
    const std::u16string tabClean = u"<doc unid=\"1\"><![CDATA[a b c d\r\n]]></doc>";
    // Markup outside CDATA is copied unchanged, including a CDATA opener inside a comment, a
    // DOCTYPE subset, lone brackets inside CDATA and a > inside a quoted attribute; input cut off
    // inside CDATA is still blanked but leaves stream terminated as the error.
    const std::vector<SanitizeCase> cases = {
        {tabTitle, tabClean, ""},
        {u"<a>Re: 회의. (2차) &amp; \"결과\"!</a>", u"<a>Re: 회의. (2차) &amp; \"결과\"!</a>", ""},
        {u"<?xml version=\"1.0\"?><!-- c <![CDATA[\t]]> --><a/>",
         u"<?xml version=\"1.0\"?><!-- c <![CDATA[\t]]> --><a/>", ""},
        {u"<!DOCTYPE a [<!ENTITY x \"y\">]><a><![CDATA[\t]]></a>",
         u"<!DOCTYPE a [<!ENTITY x \"y\">]><a><![CDATA[ ]]></a>", ""},
        {u"<a><![CDATA[x ] y [ z\t]]></a>", u"<a><![CDATA[x ] y [ z ]]></a>", ""},
        {u"<a t='>'><![CDATA[\t]]></a>", u"<a t='>'><![CDATA[ ]]></a>", ""},
        {u"<a><![CDATA[\tcut", u"<a><![CDATA[ cut", "stream terminated"},
        {u"<a><b attr=\"x", u"<a><b attr=\"x", "stream terminated"},
        {u"", u"", ""},
    };
    for (const auto& c : cases) {
        // A new sanitizer for each case so no error or state carries over between cases.
        XmlCdataSanitizer<char16_t> sanitizer;
        EXPECT_TRUE(sanitizer.Sanitize(c.input) == c.expected)
            << QString::fromStdU16String(c.input).toStdString();
        EXPECT_EQ(sanitizer.Error(), c.error) << QString::fromStdU16String(c.input).toStdString();
    }
}

TEST(XmlCdataSanitizerTest, WorksOnUtf8AndCleanedTextLoads) {
    XmlCdataSanitizer<char> sanitizer;
    // The form feed sits between multibyte Hangul bytes and only it is blanked, so the loaded
    // title has one space in its place.
    const std::string cleaned = sanitizer.Sanitize(
        "<brimvault><documents><doc unid=\"1\"><![CDATA[제목\x0C끝]]></doc></documents></brimvault>");
    EXPECT_TRUE(sanitizer.Error().empty());
    CXmlDom dom;
    ASSERT_TRUE(dom.InitXMLDom(QString::fromStdString(cleaned)));
    QString title;
    ASSERT_TRUE(dom.GetSingleNodeText("brimvault/documents/doc", title));
    EXPECT_EQ(title, QString::fromUtf8("제목 끝"));
}

} // namespace
