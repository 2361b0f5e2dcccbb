/*
 * Checks how captured pages get their charset, first step by step and then as a whole. The steps
 * are taking the charset parameter of a Content-Type, finding the first META declaration before
 * the body, and mapping a declared label to a converter name. Decode then weighs the byte-order
 * mark, the HTTP header, the META, the CS setting and the parent page's charset, and fills a
 * PageText with the text, the charset, its source and its flags. Each table-driven test streams or
 * traces the row it is checking, so a failure names the row that broke.
 */
#include "CharsetLabels.h"
#include "PageCharset.h"

#include <gtest/gtest.h>

namespace {

// Builds QStrings from UTF-8 literals, so the tables can hold non-ASCII input and expectations as
// they are written in the source.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Rows show that the parameter name matches in any case and may have blanks around '='. Quotes and
// trailing blanks are stripped, a parameter that only starts with "charset" is skipped, and a
// Content-Type without the parameter gives an empty string.
TEST(PageCharset, TakesTheCharsetOfAContentType) {
    const struct {
        const char* contentType;
        const char* charset;
    } cases[] = {
        {"text/html; charset=EUC-KR", "EUC-KR"},
        {"text/html;charset=\"utf-8\"", "utf-8"},
        {"text/html; Charset = ks_c_5601-1987 ; x=y", "ks_c_5601-1987"},
        {"text/html; charsets; charset=cp949", "cp949"},
        {"text/html", ""},
        {"", ""},
    };
    // Streaming the Content-Type into the failure message shows which row failed, since every row
    // runs in one test.
    for (const auto& c : cases)
        EXPECT_EQ(PageCharset::FromContentType(q(c.contentType)), q(c.charset)) << c.contentType;
}

// Rows show that tag and attribute names match in any case and that the http-equiv form works in
// either attribute order. Comments are skipped, a refresh or author META's content is not a
// declaration, and "metadata" is not a meta tag. A META after <body>, an unfinished attribute or
// an unclosed comment gives nothing.
TEST(PageCharset, TakesTheFirstCharsetAMetaDeclaresBeforeTheBody) {
    const struct {
        const char* page;
        const char* charset;
    } cases[] = {
        {"<html><head><meta charset=euc-kr>", "euc-kr"},
        {"<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ks_c_5601-1987'>", "ks_c_5601-1987"},
        {"<meta content=\"text/html;charset=utf-8\" http-equiv=content-type />", "utf-8"},
        {"<!-- <meta charset=x> --><meta charset=\"iso-2022-kr\">", "iso-2022-kr"},
        {"<meta http-equiv=refresh content='0; charset=x'><meta charset=euc-kr>", "euc-kr"},
        {"<meta name=author content='charset=x'>", ""},
        {"<metadata charset=x>", ""},
        {"<body><meta charset=euc-kr>", ""},
        {"<meta charset=", ""},
        {"<!-- <meta charset=x>", ""},
    };
    // FromMeta takes raw bytes, because the META has to be found before the page's charset is
    // known.
    for (const auto& c : cases)
        EXPECT_EQ(PageCharset::FromMeta(QByteArray(c.page)), q(c.charset)) << c.page;
}

// Labels as browsers map them: the wider charset of each family, a label no
// browser knows gives nothing.
TEST(PageCharset, MapsLabelsAsBrowsersDo) {
    // Each row pairs a declared label with the converter name expected for it. Surrounding blanks
    // are trimmed (" utf-8 "). A suffix such as "//IGNORE", a label outside the mapped families
    // such as "cp850", and an empty label all give an empty name.
    const struct {
        const char* declared;
        const char* codec;
    } cases[] = {
        {"euc-kr", "CP949"},
        {"KS_C_5601-1987", "CP949"},
        {"x-windows-949", "CP949"},
        {"korean", "CP949"},
        {" utf-8 ", "UTF-8"},
        {"iso-2022-kr", "ISO-2022-KR"},
        {"iso-8859-1", "CP1252"},
        {"Latin1", "CP1252"},
        {"us-ascii", "CP1252"},
        {"gb2312", "GB18030"},
        {"GBK", "GB18030"},
        {"x-gbk", "GB18030"},
        {"shift_jis", "CP932"},
        {"sjis", "CP932"},
        {"ms_kanji", "CP932"},
        {"big5", "BIG5-HKSCS"},
        {"iso-8859-9", "CP1254"},
        {"tis-620", "CP874"},
        {"utf-16", "UTF-16LE"},
        {"utf-16be", "UTF-16BE"},
        {"koi8-r", "KOI8-R"},
        {"utf-8//IGNORE", ""},
        {"x-foo", ""},
        {"cp850", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharsetLabels::Codec(q(c.declared)), q(c.codec)) << c.declared;
}

// Writes each UTF-16 code unit of text as two bytes, with the high byte first when bigEndian is
// set; for example, unit 0x1234 gives 12 34 big-endian and 34 12 little-endian. No byte-order mark
// is added, so rows that need one prepend it themselves.
QByteArray utf16(const QString& text, bool bigEndian) {
    QByteArray bytes;
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes += bigEndian ? QByteArray{&high, 1} + QByteArray{&low, 1}
                           : QByteArray{&low, 1} + QByteArray{&high, 1};
    }
    return bytes;
}

// One row per way a page declares (or misdeclares) its charset: the bytes, the
// reply's Content-Type, the CS setting and the parent page's charset give the
// text, the charset it was read in, whether bytes were replaced and whether
// the charset is a guess.
TEST(PageCharset, ReadsPagesAsABrowserDoes) {
    const QByteArray eucKr = "\xC8\xB8\xC0\xC7"; // 회의
    const QByteArray ddom = "\x8C\x63";          // 똠, in CP949 only
    // The inputs are bytes, Content-Type, CS setting and parent charset. The expected values are
    // text, converter name, the declaring source (empty when nothing declared the charset used),
    // whether bytes were replaced, and whether the charset was guessed. The rows show that a mark
    // beats every declaration, and that a parent charset beats the CS setting when the frame
    // declares nothing. They also show that a META utf-16 is read as UTF-8.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* contentType;
        const char* cs;
        const char* parent;
        QString text;
        const char* charset;
        const char* source;
        bool replaced;
        bool guessed;
    } cases[] = {
        {"UTF-8 mark over META euc-kr", "\xEF\xBB\xBF<meta charset=euc-kr>" + q("회의").toUtf8(), "",
         "euc-kr", "", q("<meta charset=euc-kr>회의"), "UTF-8", "byte-order mark", false, false},
        {"UTF-16LE mark over HTTP euc-kr", "\xFF\xFE" + utf16(q("<p>회의</p>"), false),
         "text/html; charset=euc-kr", "", "", q("<p>회의</p>"), "UTF-16LE", "byte-order mark", false, false},
        {"UTF-16BE mark", "\xFE\xFF" + utf16(q("<p>회의</p>"), true), "", "", "CP949", q("<p>회의</p>"),
         "UTF-16BE", "byte-order mark", false, false},
        {"iso-8859-1 is windows-1252",
         "\"Caf\xE9\" \x80"
         "5",
         "text/html; charset=iso-8859-1", "", "", q("\"Café\" €5"), "CP1252", "HTTP header", false, false},
        {"us-ascii is windows-1252", "<meta charset=us-ascii>\x93x\x94", "", "", "",
         q("<meta charset=us-ascii>“x”"), "CP1252", "META", false, false},
        {"gb2312 is GB18030", "\x86\xB4", "text/html; charset=gb2312", "", "", q("喆"), "GB18030",
         "HTTP header", false, false},
        {"shift_jis is CP932", "\x87\x40\x87\x8A", "text/html; charset=shift_jis", "", "", q("①㈱"), "CP932",
         "HTTP header", false, false},
        {"big5 is BIG5-HKSCS", "\x92\x77", "text/html; charset=big5", "", "", q("㐵"), "BIG5-HKSCS",
         "HTTP header", false, false},
        {"iso-8859-9 is windows-1254", "\xD0\x80", "text/html; charset=iso-8859-9", "", "", q("Ğ€"), "CP1254",
         "HTTP header", false, false},
        {"tis-620 is windows-874", "\xA1\x80", "text/html; charset=tis-620", "", "", q("ก€"), "CP874",
         "HTTP header", false, false},
        {"ks_c_5601-1987 is CP949", ddom, "text/html; charset=ks_c_5601-1987", "", "", q("똠"), "CP949",
         "HTTP header", false, false},
        {"HTTP utf-8, META and bytes euc-kr", "<meta charset=euc-kr>" + eucKr, "text/html; charset=utf-8", "",
         "", q("<meta charset=euc-kr>회의"), "CP949", "META", false, true},
        {"HTTP euc-kr, META and bytes UTF-8", "<meta charset=utf-8>" + q("한<").toUtf8(),
         "text/html; charset=euc-kr", "", "", q("<meta charset=utf-8>한<"), "UTF-8", "META", false, true},
        {"unknown label, bytes euc-kr", eucKr, "text/html; charset=x-foo", "", "", q("회의"), "CP949", "",
         false, true},
        {"nothing declared, bytes euc-kr", eucKr + ddom, "", "", "", q("회의똠"), "CP949", "", false, true},
        {"nothing declared, bytes UTF-8", q("회의").toUtf8(), "", "", "", q("회의"), "UTF-8", "", false,
         false},
        {"CS euc-kr, bytes UTF-8", q("한<").toUtf8(), "", "euc-kr", "", q("한<"), "UTF-8", "", false, true},
        {"declared euc-kr, no charset reads it", "\xC8\xB8\xFF", "text/html; charset=euc-kr", "", "",
         q("회\uFFFD"), "CP949", "HTTP header", true, false},
        {"nothing declared, no charset reads it", "a\xFF", "", "", "", q("a\uFFFD"), "UTF-8", "", true,
         false},
        {"frame without a declaration", eucKr, "text/html", "utf-8", "CP949", q("회의"), "CP949",
         "parent page", false, false},
        {"frame with a META of its own", "<meta charset=utf-8>" + q("회의").toUtf8(), "", "", "CP949",
         q("<meta charset=utf-8>회의"), "UTF-8", "META", false, false},
        {"frame of a windows-1252 page", "\x80", "", "", "CP1252", q("€"), "CP1252", "parent page", false,
         false},
        {"META utf-16 is UTF-8", "<meta charset=utf-16>" + q("회의").toUtf8(), "", "", "",
         q("<meta charset=utf-16>회의"), "UTF-8", "META", false, false},
        {"HTTP utf-16 without a mark", utf16(q("회의"), false), "text/html; charset=utf-16", "", "",
         q("회의"), "UTF-16LE", "HTTP header", false, false},
    };
    // SCOPED_TRACE attaches the row name to each of the five checks below, so any one of them
    // failing identifies the row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Absent values are passed as empty strings built by q from empty literals.
        const PageText page = PageCharset::Decode(c.bytes, q(c.contentType), q(c.cs), q(c.parent));
        EXPECT_EQ(page.text, c.text);
        EXPECT_EQ(page.charset, q(c.charset));
        EXPECT_EQ(page.source, q(c.source));
        EXPECT_EQ(page.replaced, c.replaced);
        EXPECT_EQ(page.Guessed(), c.guessed);
    }
}

// A guess names the charset it replaced and what declared that one.
TEST(PageCharset, AGuessKeepsTheRejectedDeclaration) {
    // The header's UTF-8 does not fit the META's euc-kr bytes, so the META's charset is used. The
    // header's charset and wording are kept as the rejected pair, and Declaration() words the
    // winning declaration the same way.
    PageText page = PageCharset::Decode(QByteArray("<meta charset=euc-kr>\xC8\xB8\xC0\xC7"),
                                        q("text/html; charset=UTF-8"), QString());
    EXPECT_EQ(page.rejectedCharset, q("UTF-8"));
    EXPECT_EQ(page.rejectedDeclaration, q("HTTP header declares \"UTF-8\""));
    EXPECT_EQ(page.Declaration(), q("META declares \"euc-kr\""));
    // With nothing declared, the guess replaces the default, and the rejected declaration reads
    // "none declared".
    page = PageCharset::Decode(QByteArray("\xC8\xB8\xC0\xC7"), QString(), QString());
    EXPECT_EQ(page.rejectedDeclaration, q("none declared"));
}

// The HTTP header wins over the META, the META over the CS setting, the CS
// setting over UTF-8; a name no converter knows is passed over and kept.
TEST(PageCharset, DecodesFromTheFirstDeclarationThatNamesAKnownCharset) {
    // The META's euc-kr declaration matches the bytes, so with no header or CS setting the META
    // decides.
    const QByteArray eucKrPage = QByteArray("<meta charset=euc-kr><p>") + "\xC8\xB8\xC0\xC7" + "</p>";
    const QByteArray cp949Only = "\x8C\x63"; // 똠, not in EUC-KR itself
    // Same META, but the body is UTF-8, so the page reads correctly only when a higher-ranked
    // declaration names UTF-8.
    const QByteArray utf8Page = QByteArray("<meta charset=euc-kr><p>") + q("회의").toUtf8() + "</p>";
    // A page that only a stateful ISO-2022-KR converter reads back, with its designator and shift
    // bytes inline.
    const QByteArray iso2022 = "\x1B$)C<p>\x0E\x48\x38\x40\x47\x0F</p>";

    PageText page = PageCharset::Decode(eucKrPage, QString(), QString());
    EXPECT_EQ(page.text, q("<meta charset=euc-kr><p>회의</p>"));
    EXPECT_EQ(page.source, q("META"));
    EXPECT_FALSE(page.replaced);

    // The header's UTF-8 beats both the META's and the CS setting's euc-kr.
    page = PageCharset::Decode(utf8Page, q("text/html; charset=UTF-8"), q("euc-kr"));
    EXPECT_EQ(page.text, q("<meta charset=euc-kr><p>회의</p>"));
    EXPECT_EQ(page.source, q("HTTP header"));

    // The header label is unknown and is recorded in unknown rather than used; with no META, the
    // CS euc-kr decides, read as CP949 so the CP949-only character survives.
    page = PageCharset::Decode(cp949Only, q("text/html; charset=x-unknown"), q("euc-kr"));
    EXPECT_EQ(page.text, q("똠"));
    EXPECT_EQ(page.source, q("CS setting"));
    EXPECT_EQ(page.unknown, QStringList{q("x-unknown")});

    page = PageCharset::Decode(iso2022, q("text/html; charset=ISO-2022-KR"), QString());
    EXPECT_EQ(page.text, q("<p>회의</p>"));

    // An invalid byte and an embedded NUL: decoding goes past both, keeps the NUL, replaces the
    // bad byte with U+FFFD, and reports UTF-8 with an empty source.
    page = PageCharset::Decode(QByteArray("a\xFF") + QByteArray(1, '\0') + "b", QString(), QString());
    EXPECT_EQ(page.text, q("a\uFFFD") + QChar(0) + q("b"));
    EXPECT_EQ(page.charset, q("UTF-8"));
    EXPECT_TRUE(page.source.isEmpty());
    EXPECT_TRUE(page.replaced);

    // A declared charset stays in force even when bytes fail it: the bad byte is replaced and
    // flagged, not guessed around.
    page = PageCharset::Decode(QByteArray("\xC8\xB8\xFF"), q("text/html; charset=euc-kr"), QString());
    EXPECT_EQ(page.text, q("회\uFFFD"));
    EXPECT_TRUE(page.replaced);
}

} // namespace
