/*
 * Checks AnsiCodec, which converts between QString and bytes in a code page chosen by number or by
 * name, and uses UTF-8 when none is given. Each test builds a codec and compares fromUnicode and
 * toUnicode against fixed byte strings. The cases cover round trips per code page, the default
 * character and its flag for text a page cannot hold, and replacement characters and their flag
 * for bytes a page cannot read. An unknown name gives an invalid codec whose conversions come back
 * empty.
 */
#include "AnsiCodec.h"

#include <gtest/gtest.h>

namespace {

const QString kHangul = QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80"); // two Hangul syllables

TEST(AnsiCodec, DefaultCodePageIsUtf8) {
    const AnsiCodec ansi;
    EXPECT_EQ(ansi.name(), "UTF-8");
    EXPECT_EQ(ansi.fromUnicode(kHangul), QByteArray("\xED\x95\x9C\xEA\xB8\x80"));
    EXPECT_EQ(ansi.toUnicode("\xED\x95\x9C\xEA\xB8\x80"), kHangul);
    // Code page 65001 reports the same name as the codec built with no argument.
    EXPECT_EQ(AnsiCodec(65001).name(), "UTF-8");
}

TEST(AnsiCodec, NamedCodePagesRoundTrip) {
    struct Case {
        AnsiCodec codec;
        QString text;
        QByteArray bytes;
    };
    // Each case is checked in both directions, so the bytes must be exactly what encoding
    // produces, not merely something that decodes to the text.
    const Case cases[] = {
        {AnsiCodec(949), kHangul, QByteArray("\xC7\xD1\xB1\xDB")},
        {AnsiCodec(1252), QString(QChar(0xE9)) + QChar(0x20AC), QByteArray("\xE9\x80")},
        {AnsiCodec(std::string("CP1252")), QStringLiteral("abc"), QByteArray("abc")},
        // ISO-2022-KR: header, shift out for Korean, shift in at the end.
        {AnsiCodec(50225), kHangul, QByteArray("\x1B$)C\x0E\x47\x51\x31\x5B\x0F")},
    };
    for (const auto& c : cases) {
        // ASSERT ends the test at the first invalid codec, whose conversions would only come back
        // empty; streaming the name shows which case failed.
        ASSERT_TRUE(c.codec.isValid()) << c.codec.name();
        EXPECT_EQ(c.codec.fromUnicode(c.text).toHex(), c.bytes.toHex()) << c.codec.name();
        EXPECT_EQ(c.codec.toUnicode(c.bytes), c.text) << c.codec.name();
    }
}

TEST(AnsiCodec, UnmappableCharactersUseTheDefaultCharacter) {
    bool used = false;
    // A default character of 0 gives '?', one for each of the two syllables, and the out-flag
    // reports that a substitution happened.
    EXPECT_EQ(AnsiCodec(1252).fromUnicode(QStringLiteral("a") + kHangul + "b", 0, &used), QByteArray("a??b"));
    EXPECT_TRUE(used);
    used = false;
    EXPECT_EQ(AnsiCodec(1252).fromUnicode(QStringLiteral("ab"), '#', &used), QByteArray("ab"));
    EXPECT_FALSE(used);
    // A pair is one character; a lone surrogate is one unmappable character.
    const QString emoji = QString::fromUtf16(u"\xD83D\xDE00x\xD800");
    // The pair counts as one character and gives one '#', 'x' passes through, and the lone
    // surrogate gives a second '#': three bytes in all.
    EXPECT_EQ(AnsiCodec(1252).fromUnicode(emoji, '#'), QByteArray("#x#"));
    EXPECT_EQ(AnsiCodec().fromUnicode(emoji), QByteArray("\xF0\x9F\x98\x80x?"));
    // The default character goes through a stateful code page's shifts too.
    EXPECT_EQ(AnsiCodec(50225).fromUnicode(kHangul.left(1) + QChar(0xE9) + "z").toHex(),
              QByteArray("\x1B$)C\x0E\x47\x51\x0F?z").toHex());
}

TEST(AnsiCodec, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(AnsiCodec().toUnicode("a\xFF"
                                    "b\xC3"),
              QString::fromUtf16(u"a\xFFFD"
                                 u"b\xFFFD"));
    EXPECT_EQ(AnsiCodec(949).toUnicode("\xC7"), QString(QChar(0xFFFD)));
    bool replaced = false;
    // The flag is set only for bytes the codec could not read, not for a U+FFFD already encoded in
    // the input.
    EXPECT_EQ(AnsiCodec().toUnicode("a\xEF\xBF\xBD", &replaced), QString::fromUtf16(u"a\xFFFD"));
    EXPECT_FALSE(replaced); // a replacement character that the text itself holds
    AnsiCodec().toUnicode("a\xFF", &replaced);
    EXPECT_TRUE(replaced);
}

TEST(AnsiCodec, UnknownCodePageConvertsNothing) {
    const AnsiCodec bogus(std::string("NO-SUCH-CODEPAGE"));
    EXPECT_FALSE(bogus.isValid());
    EXPECT_TRUE(bogus.fromUnicode("abc").isEmpty());
    EXPECT_TRUE(bogus.toUnicode("abc").isEmpty());
}

} // namespace
