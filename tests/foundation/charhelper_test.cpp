#include "B64.h"
#include "Base64Coder.h"
#include "CharHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::string hex(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

TEST(CharHelperUtf16ToUtf8, ConvertsAndReplacesLoneSurrogates) {
    struct Case {
        std::u16string in;
        std::string hexOut;
    };
    const Case cases[] = {
        {u"A\u00E9", "41C3A9"},
        {u"\u20AC", "E282AC"},
        {u"\xD83D\xDE00", "F09F9880"},
        {u"\xD83D", "3F"}, // lone high surrogate at the end
        {u"\xD83D"
         u"A",
         "3F41"}, // high surrogate not followed by a low one: one unit consumed
        {u"\xD83D\xD83D\xDE00", "3FF09F9880"},
        {u"\xDE00"
         u"B",
         "3F42"},         // lone low surrogate
        {u"A\0B"s, "41"}, // NUL ends the text
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(CCharHelper::WideToUtf8(c.in)), c.hexOut);
    EXPECT_EQ(CCharHelper::WideToUtf8(QString::fromUtf8("a b/\xC3\xA9")), "a b/\xC3\xA9");
}

TEST(CharHelperUtf8ToUtf16, DecodesAndGivesOneQuestionMarkPerBadSequence) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"\xE4"
         "A",
         u"?A"},                               // truncated sequence, the A is kept
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"}, // 4-byte sequence -> pair
        {"A\0B"s, u"A"},                       // NUL ends the text
        {"\x80\xBF"
         "x",
         u"??x"},                                      // stray continuation bytes
        {"\xC0\x80", u"?"},                            // overlong NUL
        {"\xE0\x80\xAF", u"?"},                        // overlong slash
        {"\xF4\x90\x80\x80", u"?"},                    // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", u"?????"},            // no 5-byte forms
        {"\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00"}, // pair written as two 3-byte halves
        {"\xED\xA0\xBD"
         "a",
         u"?a"}, // lone half
        {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCharHelper::Utf8ToWide(c.in), c.out) << hex(c.in);
    EXPECT_EQ(CCharHelper::Utf8ToQString("\xC3\xA9"), QString(QChar(0xE9)));

    // Whole-input forms keep NULs and count what was replaced.
    std::size_t invalid = 0;
    EXPECT_EQ(CCharHelper::DecodeUtf8("ok\0\xC0\x80\x80"s, &invalid), u"ok\0??"s);
    EXPECT_EQ(invalid, 2u);
    invalid = 0;
    EXPECT_EQ(CCharHelper::EncodeUtf8(u"a\0\xDC00"s, &invalid), "a\0?"s);
    EXPECT_EQ(invalid, 1u);
}

TEST(CharHelperBuffers, NeverSplitACodePointOrOverrunTheBuffer) {
    EXPECT_EQ(CCharHelper::Utf16ToUtf8Buffer(u"a\u00E9\xD83D\xDE00", nullptr, 0), 7u);
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(CCharHelper::Utf16ToUtf8Buffer(u"a\u00E9\xD83D\xDE00", small, sizeof small), 3u);
    EXPECT_EQ(std::string(small, 4), "a\xC3\xA9\0"s);

    const std::string bytes = "a\xF0\x9F\x98\x80z";
    EXPECT_EQ(CCharHelper::Utf8ToUtf16Buffer(nullptr, 0, bytes), 4u);
    char16_t two[2] = {};
    EXPECT_EQ(CCharHelper::Utf8ToUtf16Buffer(two, 2, bytes), 1u); // the pair does not fit after "a"
    EXPECT_EQ(two[0], u'a');
    char16_t room[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(CCharHelper::Utf8ToUtf16Buffer(room, 8, "ab\0cd"s), 3u); // NUL consumed and written
    EXPECT_EQ(std::u16string(room, 3), u"ab\0"s);
}

TEST(B64Decode, IsForgiving) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"QUJD", "ABC"},     {"QU JD\r\n", "ABC"}, {"QQ==", "A"},
        {"Q", ""},           {"QUI", "AB"},        {"QUJDQUJD", "ABCABC"},
        {"Q!U@J#D$", "ABC"}, {"=Q=Q=", "A"},       {"AAEC/f7/", "\x00\x01\x02\xFD\xFE\xFF"s},
    };
    for (const auto& c : cases) {
        const auto decoded = B64DecodeString(c.in);
        ASSERT_TRUE(decoded.has_value()) << c.in;
        EXPECT_EQ(*decoded, c.out) << c.in;
    }
    EXPECT_FALSE(B64DecodeString("").has_value());
    EXPECT_FALSE(CCharHelper::Base64Decode("").has_value());

    // Into a string that is used again: longer and shorter results in turn
    // keep nothing of the one before.
    std::string reused = "left over from before, longer than any result";
    for (const auto& c : cases) {
        ASSERT_TRUE(B64DecodeString(c.in, reused)) << c.in;
        EXPECT_EQ(reused, c.out) << c.in;
    }
    EXPECT_FALSE(B64DecodeString("", reused));
    EXPECT_TRUE(reused.empty());
}

// The one decoder behind the launch text, the stored-message reader and
// CBase64Coder. The rows are where the decoders those callers had before
// disagreed: "=" after two or three letters ends their group, so padded pieces
// joined decode as each would alone whatever follows; "=" anywhere else is
// skipped like any character outside the alphabet. Every way of feeding the
// text (bytes or UTF-16, whole or a unit at a time) gives the same bytes.
TEST(B64Decode, PaddingEndsItsGroupForEveryCaller) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"QQ==QUJD", "AABC"}, {"QQ=QUJD", "AABC"}, {"QUI=QUJD", "ABABC"}, {"QUJD=QUJD", "ABCABC"},
        {"QUJD==QQ", "ABCA"}, {"=Q=Q=", "A"},      {"Q=Q", "A"},          {"QQ=\r\n=QUI", "AAB"},
        {"QUJDQQ=", "ABCA"},  {"===", ""},         {"QUJD", "ABC"},       {"QU JD\r\n", "ABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(B64DecodeString(c.in).value_or("?"), c.out);
        CBase64Coder coder;
        coder.Decode(c.in.c_str());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(coder.GetDecoded()), coder.GetDecodedLength()),
                  c.out);

        for (const bool wide : {false, true}) {
            B64Decoder decoder;
            std::string out(B64Decoder::Room(c.in.size()) * 2 + 2, '\0');
            char* end = out.data();
            for (const char unit : c.in) {
                const char16_t wideUnit = static_cast<unsigned char>(unit);
                end = wide ? decoder.Feed(&wideUnit, 1, end) : decoder.Feed(&unit, 1, end);
            }
            out.resize(std::size_t(decoder.Finish(end) - out.data()));
            EXPECT_EQ(out, c.out) << (wide ? "UTF-16" : "bytes") << ", a unit at a time";
        }
    }
}

// The decoder reads whole texts in blocks and groups where it can, and one
// unit at a time where a group is broken: every unit value at every place of
// a text, in bytes and UTF-16, decodes as the unit-by-unit reading does.
TEST(B64Decode, WholeTextsDecodeAsUnitByUnit) {
    const auto decode = [](const auto& text, bool unitByUnit, B64Letters letters) {
        std::string out(B64Decoder::Room(text.size()) + 2, '\0');
        B64Decoder decoder(letters);
        char* end = out.data();
        if (unitByUnit) {
            for (const auto& unit : text)
                end = decoder.Feed(&unit, 1, end);
        } else {
            end = decoder.Feed(text.data(), text.size(), end);
        }
        out.resize(std::size_t(decoder.Finish(end) - out.data()));
        return out;
    };
    std::string data;
    for (int i = 0; i < 60; ++i)
        data.push_back(char(i * 97 + 13));
    const std::string letters = B64EncodeBytes(data.data(), data.size(), 0); // 80 letters
    std::vector<char16_t> wideUnits;
    for (int value = 0; value < 256; ++value)
        wideUnits.push_back(char16_t(value));
    for (const char16_t wide : {u'\u0141', u'\uFF41', u'\u8041', u'\u013D', u'\uC548'})
        wideUnits.push_back(wide);
    for (const B64Letters mode : {B64Letters::Alphabet, B64Letters::HighBitToo}) {
        for (std::size_t at = 0; at < 40; ++at) {
            for (const char16_t unit : wideUnits) {
                SCOPED_TRACE(testing::Message() << "unit " << int(unit) << " at " << at);
                std::u16string wide(letters.begin(), letters.end());
                wide[at] = unit;
                ASSERT_EQ(decode(wide, false, mode), decode(wide, true, mode));
                if (unit > 0xFF)
                    continue;
                std::string narrow = letters;
                narrow[at] = char(unit);
                ASSERT_EQ(decode(narrow, false, mode), decode(narrow, true, mode));
                ASSERT_EQ(decode(narrow, false, mode), decode(wide, false, mode));
            }
        }
    }
}

// A letter with bit 7 set is a letter only where asked for; a UTF-16 unit
// above 0xFF is never one, whatever its low byte.
TEST(B64Decode, LettersOutsideTheAlphabet) {
    const auto decode = [](std::u16string_view text, B64Letters letters) {
        std::string out(B64Decoder::Room(text.size()), '\0');
        B64Decoder decoder(letters);
        out.resize(
            std::size_t(decoder.Finish(decoder.Feed(text.data(), text.size(), out.data())) - out.data()));
        return out;
    };
    EXPECT_EQ(decode(u"\u00D1\u00D5\u00CA\u00C4", B64Letters::HighBitToo), "ABC");
    EXPECT_EQ(decode(u"\u00D1\u00D5\u00CA\u00C4", B64Letters::Alphabet), "");
    EXPECT_EQ(B64DecodeString("\xD1\xD5\xCA\xC4").value_or("?"), "");
    for (const B64Letters letters : {B64Letters::Alphabet, B64Letters::HighBitToo}) {
        EXPECT_EQ(decode(u"QU\u0151\u0141\uC548JD", letters), "ABC");
        EXPECT_EQ(decode(u"QU\u013DJD", letters), "ABC"); // U+013D's low byte is "="
    }
}

TEST(B64Encode, BreaksLinesEvery72Characters) {
    EXPECT_EQ(CCharHelper::Base64Encode("ABC"), "QUJD");
    EXPECT_EQ(CCharHelper::Base64Encode("A"), "QQ==");
    EXPECT_EQ(CCharHelper::Base64Encode("AB"), "QUI=");
    EXPECT_EQ(CCharHelper::Base64Encode(""), "");
    EXPECT_FALSE(B64EncodeString("").has_value());

    const std::string t54 = CCharHelper::Base64Encode(std::string(54, 'x'));
    EXPECT_EQ(t54.size(), 72u);
    EXPECT_EQ(t54.find('\r'), std::string::npos);
    const std::string t55 = CCharHelper::Base64Encode(std::string(55, 'x'));
    EXPECT_EQ(t55.size(), 72u + 2 + 4);
    EXPECT_EQ(t55.substr(72, 2), "\r\n");
    const std::string t108 = CCharHelper::Base64Encode(std::string(108, 'x'));
    EXPECT_EQ(t108.size(), 146u); // two full lines, no break at the end

    EXPECT_EQ(B64EncodeBytes("ABCABC", 6, 0), "QUJDQUJD");
    EXPECT_EQ(B64EncodeBytes("ABCABC", 6, 4), "QUJD\r\nQUJD");
}

TEST(B64Encode, RoundTripsEveryLengthAndByteValue) {
    std::string data;
    for (int i = 0; i < 700; ++i) {
        const std::string text = CCharHelper::Base64Encode(data);
        const auto back = B64DecodeString(text.empty() ? "=" : text);
        ASSERT_TRUE(back.has_value());
        ASSERT_EQ(*back, data) << "length " << i;
        data.push_back(char(i * 37 + 11));
    }
}

// Base64 written out bit by bit, with a CR LF before every group that starts a new line: the independent
// reading of what the encoders must produce.
std::string plainBase64(const std::string& data, int lineLength) {
    const std::size_t groupsPerLine = lineLength >= 4 ? std::size_t(lineLength / 4) : 0;
    std::string text;
    for (std::size_t at = 0, group = 0; at < data.size(); at += 3, ++group) {
        if (groupsPerLine && group > 0 && group % groupsPerLine == 0)
            text += "\r\n";
        const std::size_t count = std::min<std::size_t>(3, data.size() - at);
        unsigned bits = 0;
        for (std::size_t i = 0; i < 3; ++i)
            bits = bits << 8 | (i < count ? static_cast<unsigned char>(data[at + i]) : 0u);
        for (std::size_t i = 0; i < 4; ++i)
            text += i <= count ? kB64Alphabet[(bits >> (18 - 6 * i)) & 0x3F] : '=';
    }
    return text;
}

// The piecewise encoder gives the text of the whole at once whatever the pieces (single bytes, pieces that
// split a group or end a line, long runs), in bytes and in UTF-16, and writes exactly the announced length.
TEST(B64Encode, PiecesGiveTheTextOfTheWhole) {
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data.push_back(char(i * 131 + i / 7));
    const std::vector<std::size_t> pieceCycles[] = {{1}, {2, 1, 5}, {53, 54, 55}, {4096}, {3, 700, 1}};
    for (const int lineLength : {72, 0, 4, 76}) {
        for (const std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(54),
                                         std::size_t(55), std::size_t(1000), data.size()}) {
            const std::string whole = data.substr(0, length);
            const std::string expected = plainBase64(whole, lineLength);
            ASSERT_EQ(B64EncodeBytes(whole.data(), whole.size(), lineLength), expected);
            ASSERT_EQ(B64LineEncoder::TextLength(length, lineLength), expected.size());
            for (const auto& cycle : pieceCycles) {
                SCOPED_TRACE(testing::Message() << "line " << lineLength << ", length " << length
                                                << ", pieces " << cycle.front());
                B64LineEncoder narrow(lineLength);
                B64LineEncoder wide(lineLength);
                std::string text;
                std::u16string wideText;
                for (std::size_t at = 0, piece = 0; at <= length; ++piece) {
                    const std::size_t size = std::min(cycle[piece % cycle.size()], length - at);
                    const bool last = at + size == length;
                    const std::size_t narrowStart = text.size();
                    text.resize(narrowStart + narrow.AppendLength(size) + 1, '#'); // one unit to spare
                    char* end = narrow.Append(whole.data() + at, size, text.data() + narrowStart);
                    ASSERT_EQ(std::size_t(end - text.data()), text.size() - 1);
                    text.pop_back();
                    const std::size_t wideStart = wideText.size();
                    wideText.resize(wideStart + wide.AppendLength(size));
                    ASSERT_EQ(wide.Append(whole.data() + at, size, wideText.data() + wideStart),
                              wideText.data() + wideText.size());
                    at += size;
                    if (last)
                        break;
                }
                const std::size_t narrowStart = text.size();
                text.resize(narrowStart + narrow.FinishLength());
                ASSERT_EQ(narrow.Finish(text.data() + narrowStart), text.data() + text.size());
                const std::size_t wideStart = wideText.size();
                wideText.resize(wideStart + wide.FinishLength());
                wide.Finish(wideText.data() + wideStart);
                EXPECT_EQ(text, expected);
                EXPECT_EQ(wideText, std::u16string(expected.begin(), expected.end()));
            }
        }
    }
}

std::string readAll(std::FILE* file) {
    std::rewind(file);
    std::string out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        out.append(chunk, n);
    return out;
}

TEST(B64Files, EncodeEndsWithLineBreakAndDecodesBackAcrossChunks) {
    std::string data;
    for (int i = 0; i < 200000; ++i) // larger than the streams' chunks, so groups straddle them
        data.push_back(char(i * 29 + i / 7));
    std::FILE* in = std::tmpfile();
    std::FILE* mid = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(in && mid && out);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), in), data.size());
    std::rewind(in);
    ASSERT_TRUE(B64EncodeFile(in, mid, 76));
    EXPECT_EQ(readAll(mid), B64EncodeBytes(data.data(), data.size(), 76) + "\r\n");
    std::rewind(mid);
    ASSERT_TRUE(B64DecodeFile(mid, out));
    EXPECT_EQ(readAll(out), data);
    std::fclose(in);
    std::fclose(mid);
    std::fclose(out);
}

} // namespace
