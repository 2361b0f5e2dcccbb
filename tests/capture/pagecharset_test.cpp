#include "PageCharset.h"

#include <gtest/gtest.h>

namespace {

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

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
    for (const auto& c : cases)
        EXPECT_EQ(PageCharset::FromContentType(q(c.contentType)), q(c.charset)) << c.contentType;
}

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
    for (const auto& c : cases)
        EXPECT_EQ(PageCharset::FromMeta(QByteArray(c.page)), q(c.charset)) << c.page;
}

TEST(PageCharset, ReadsEucKrAsCp949AndRefusesNamesThatAreNone) {
    const struct {
        const char* declared;
        const char* codec;
    } cases[] = {
        {"euc-kr", "CP949"},
        {"KS_C_5601-1987", "CP949"},
        {"x-windows-949", "CP949"},
        {" utf-8 ", "UTF-8"},
        {"iso-2022-kr", "ISO-2022-KR"},
        {"utf-8//IGNORE", ""},
        {"no-such-charset", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageCharset::CodecName(q(c.declared)), q(c.codec)) << c.declared;
}

// The HTTP header wins over the META, the META over the CS setting, the CS
// setting over UTF-8; a name no converter knows is passed over and kept.
TEST(PageCharset, DecodesFromTheFirstDeclarationThatNamesAKnownCharset) {
    const QByteArray eucKrPage = QByteArray("<meta charset=euc-kr><p>") + "\xC8\xB8\xC0\xC7" + "</p>";
    const QByteArray cp949Only = "\x8C\x63"; // 똠, not in EUC-KR itself
    const QByteArray utf8Page = QByteArray("<meta charset=euc-kr><p>") + q("회의").toUtf8() + "</p>";
    const QByteArray iso2022 = "\x1B$)C<p>\x0E\x48\x38\x40\x47\x0F</p>";

    PageText page = PageCharset::Decode(eucKrPage, QString(), QString());
    EXPECT_EQ(page.text, q("<meta charset=euc-kr><p>회의</p>"));
    EXPECT_EQ(page.source, q("META"));
    EXPECT_FALSE(page.replaced);

    page = PageCharset::Decode(utf8Page, q("text/html; charset=UTF-8"), q("euc-kr"));
    EXPECT_EQ(page.text, q("<meta charset=euc-kr><p>회의</p>"));
    EXPECT_EQ(page.source, q("HTTP header"));

    page = PageCharset::Decode(cp949Only, q("text/html; charset=x-unknown"), q("euc-kr"));
    EXPECT_EQ(page.text, q("똠"));
    EXPECT_EQ(page.source, q("CS setting"));
    EXPECT_EQ(page.unknown, QStringList{q("x-unknown")});

    page = PageCharset::Decode(iso2022, q("text/html; charset=ISO-2022-KR"), QString());
    EXPECT_EQ(page.text, q("<p>회의</p>"));

    page = PageCharset::Decode(QByteArray("a\xFF") + QByteArray(1, '\0') + "b", QString(), QString());
    EXPECT_EQ(page.text, q("a\uFFFD") + QChar(0) + q("b"));
    EXPECT_EQ(page.charset, q("UTF-8"));
    EXPECT_TRUE(page.source.isEmpty());
    EXPECT_TRUE(page.replaced);

    page = PageCharset::Decode(QByteArray("\xC8\xB8\xFF"), q("text/html; charset=euc-kr"), QString());
    EXPECT_EQ(page.text, q("회\uFFFD"));
    EXPECT_TRUE(page.replaced);
}

} // namespace
