/*
 * Checks the percent-encoding and decoding helpers of CUtilFunc, its hex, name and plus helpers,
 * the delimiter splitters and the string conversions. The encoding cases fix which characters stay
 * literal in each variant. The decoding cases fix what happens to incomplete escapes, NUL and bad
 * UTF-8, and a round trip ties the UTF-8 encoder and decoder together. The conversion cases fix
 * the exact exception messages thrown on text the target cannot hold.
 */
#include "SplitByAnyOf.h"
#include "StringConvert.h"
#include "UtilFunc.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::string_literals;

namespace {

// U+00E9, whose UTF-8 bytes are C3 A9, is used throughout.
const QString kEAcute(QChar(0xE9));

TEST(UtilFuncEncode, KeepsTheSafeCharactersAndEscapesTheRest) {
    EXPECT_EQ(CUtilFunc::UrlEncodeUtf8("a b/" + kEAcute), "a%20b%2F%C3%A9");
    // These characters are left as they are; the next line lists characters that are escaped.
    EXPECT_EQ(CUtilFunc::UrlEncodeUtf8("!$'()*+,-._09AZaz"), "!$'()*+,-._09AZaz");
    EXPECT_EQ(CUtilFunc::UrlEncodeUtf8("=&%?#~\n"), "%3D%26%25%3F%23%7E%0A");
    EXPECT_EQ(CUtilFunc::UrlEncodeUtf8(QString::fromUtf16(u"\xD83D\xDE00")), "%F0%9F%98%80");
    // PercentEncodeBytes stops at the first NUL byte, so only "a" is encoded.
    EXPECT_EQ(CUtilFunc::PercentEncodeBytes("a\0b"s), "a");
    // UrlEncodeAnsi escapes the bytes as given, without converting them first.
    EXPECT_EQ(CUtilFunc::UrlEncodeAnsi("\xC3\xA9 x"), "%C3%A9%20x");
    // Only the low byte of each UTF-16 unit is used: U+00E9 gives %E9, and U+4141 gives 0x41, a
    // plain "A".
    EXPECT_EQ(CUtilFunc::PercentEncodeLowBytes(kEAcute + QChar(0x4141)), "%E9A");
    // Every unit counts, also one whose low byte is 0 (U+AC00): the text goes on after it.
    EXPECT_EQ(CUtilFunc::PercentEncodeLowBytes(QChar(0xAC00) + QString("a")), "%00a");
    // EscapeReserved leaves % and / alone but escapes the other characters here, including the
    // tab.
    EXPECT_EQ(CUtilFunc::EscapeReserved("a!#+& b\tc%/"), "a%21%23%2B%26%20b%09c%/");
}

TEST(UtilFuncDecode, DecodesOnlyCompleteEscapes) {
    // Bad or truncated escapes stay literal while + becomes a space, and hex digits are read in
    // either case.
    EXPECT_EQ(CUtilFunc::UrlDecodeUtf8("%41%zz+%4"), "A%zz %4");
    EXPECT_EQ(CUtilFunc::UrlDecodeUtf8("%4a%4A%"), "JJ%");
    EXPECT_EQ(CUtilFunc::UrlDecodeUtf8("%C3%A9"), kEAcute);
    EXPECT_EQ(CUtilFunc::UrlDecodeUtf8("a%00b"), "a"); // an encoded NUL ends the text
    EXPECT_EQ(CUtilFunc::UrlDecodeUtf8("%E4A"), "?A"); // bad UTF-8 becomes "?"
    // UrlDecode on a QString turns %2B into + and + into a space, and keeps the non-ASCII
    // character.
    EXPECT_EQ(CUtilFunc::UrlDecode("x%2By+" + kEAcute), "x+y " + kEAcute);
    EXPECT_EQ(CUtilFunc::UrlDecode(QString()), QString());
    // UrlDecodeWide takes %E9 as the character U+00E9 rather than as a UTF-8 byte, and passes
    // U+D55C through unchanged.
    EXPECT_EQ(CUtilFunc::UrlDecodeWide("%E9%41+" + QString(QChar(0xD55C))), kEAcute + "A " + QChar(0xD55C));
    // No length limit: long texts decode whole.
    const std::string longText(10000, 'x');
    // %C3%A9 counts as one unit in the result, so the size is 10000 plus 1.
    EXPECT_EQ(CUtilFunc::UrlDecodeAnsiBytes(longText + "%C3%A9").size(), 10001);
    // PercentDecodeBytes keeps an encoded NUL and the byte FF, unlike UrlDecodeUtf8.
    EXPECT_EQ(CUtilFunc::PercentDecodeBytes("%00%FF+"), "\0\xFF "s);

    // Encoding to UTF-8 escapes and decoding again gives the text back, including a surrogate pair
    // and the characters % and =.
    for (const QString& text : {QString("plain"), "a b/" + kEAcute, QString::fromUtf16(u"\xD83D\xDE00%=")})
        EXPECT_EQ(CUtilFunc::UrlDecodeUtf8(CUtilFunc::UrlEncodeUtf8(text).toStdString()), text);
}

TEST(UtilFuncHelpers, HexReservedNamesAndPlus) {
    EXPECT_EQ(CUtilFunc::HexValue(u'0'), 0);
    EXPECT_EQ(CUtilFunc::HexValue(u'f'), 15);
    EXPECT_EQ(CUtilFunc::HexValue(u'F'), 15);
    EXPECT_EQ(CUtilFunc::HexValue(u'g'), -1);
    EXPECT_EQ(CUtilFunc::HexValue(char16_t(0xFF10)), -1); // full-width digit
    EXPECT_EQ(CUtilFunc::HexDigit(10), QChar('A'));
    EXPECT_TRUE(CUtilFunc::IsReservedChar(QChar(0x1F)));
    EXPECT_FALSE(CUtilFunc::IsReservedChar(QChar('%')));
    // Backslash and colon are allowed in names, while the loop lists characters that are refused.
    EXPECT_TRUE(CUtilFunc::IsValidName("C:\\mail:box"));
    for (const char* bad : {"a/b", "a?", "*", "<", ">", "|", "\""})
        EXPECT_FALSE(CUtilFunc::IsValidName(bad)) << bad;
    QString text = "a b+c";
    CUtilFunc::SpaceToPlus(text);
    EXPECT_EQ(text, "a+b+c");
    CUtilFunc::PlusToSpace(text);
    EXPECT_EQ(text, "a b c");
    // EmptyString returns an empty string even for a non-empty argument.
    EXPECT_TRUE(CUtilFunc::EmptyString("x").isEmpty());
}

TEST(UtilFuncSplit, SplitsAtOverlappingCaseInsensitiveDelimiters) {
    struct Case {
        QString text, delimiter;
        QStringList parts;
    };
    // Each position where the delimiter starts counts, even when it overlaps the previous match,
    // so in "A---B" the matches at index 1 and 2 leave an empty part between them. Matching
    // ignores case, and an empty delimiter leaves the text whole.
    const Case cases[] = {
        {"A--B", "--", {"A", "B"}}, {"A---B", "--", {"A", "", "B"}}, {"xSEPySepz", "sep", {"x", "y", "z"}},
        {"a,", ",", {"a", ""}},     {",a", ",", {"", "a"}},          {"", ",", {""}},
        {"abc", "", {"abc"}},
    };
    for (const auto& c : cases) {
        QStringList parts;
        CUtilFunc::SplitByDelimiter(c.text, c.delimiter, parts);
        EXPECT_EQ(parts, c.parts) << c.text.toStdString() << " / " << c.delimiter.toStdString();
    }
}

TEST(SplitByAnyOf, CutsAtEveryDelimiterCharacter) {
    using V = std::vector<std::string>;
    // Each delimiter character cuts, so "&&" leaves an empty part between them.
    EXPECT_EQ(SplitByAnyOf("a=1&&b", "&="), (V{"a", "1", "", "b"}));
    EXPECT_EQ(SplitByAnyOf("x&", "&"), (V{"x", ""}));
    EXPECT_EQ(SplitByAnyOf("plain", "&="), (V{"plain"}));
    // Empty input gives no parts at all, while a lone delimiter gives two empty ones.
    EXPECT_EQ(SplitByAnyOf("", "&"), V{});
    EXPECT_EQ(SplitByAnyOf("&", "&"), (V{"", ""}));
}

TEST(StringConvert, ThrowsOnTextTheTargetCannotHold) {
    // An embedded NUL is kept in the converted result.
    EXPECT_EQ(Utf8ToWideString("a\0\xC3\xA9"s), u"a\0\u00E9"s);
    EXPECT_EQ(WideToUtf8String(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(AnsiToWideString("x"), u"x");
    EXPECT_EQ(WideToAnsiString(u"x"), "x");
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([] {
                  Utf8ToWideString("\xE4"
                                   "A");
              }),
              "Invalid UTF-8 sequence.");
    // AnsiToWideString reads its input as UTF-8 and refuses the overlong pair C0 80.
    EXPECT_EQ(message([] { AnsiToWideString("\xC0\x80"); }), "Invalid UTF-8 sequence.");
    // A lone surrogate half, high or low, cannot be converted and raises the second message.
    EXPECT_EQ(message([] { WideToUtf8String(u"\xD800"); }), "Error in conversion.");
    EXPECT_EQ(message([] { WideToAnsiString(u"a\xDC00"); }), "Error in conversion.");
}

} // namespace
