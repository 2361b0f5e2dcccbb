#include "HeaderBlockEncoder.h"
#include "UiPrompt.h"

#include <gtest/gtest.h>

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST(QuotedPrintableUtf8, EscapesEqualsAndHighBytesOnly) {
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u("a=é")), u("a=3D=C3=A9"));
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u("안녕")), u("=EC=95=88=EB=85=95"));
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u(" Re: Hi?")), u(" Re: Hi?"));
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u("a\r\nb_c")), u("a\r\nb_c"));
}

TEST(QuotedPrintableUtf8, KeepsWhiteSpaceBeforeLineEndsAndRealUtf8) {
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u("a \r\nb\t\nc ")), u("a=20\r\nb=09\nc=20"));
    // U+1F600 is one four-byte sequence, not two three-byte halves.
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u("\xF0\x9F\x98\x80")), u("=F0=9F=98=80"));
}

TEST(EncodeWord, EscapesEverythingAReaderCouldMisread) {
    const QString cs = QStringLiteral("UTF-8");
    EXPECT_EQ(HeaderBlockEncoder::EncodeWord(u(" 안녕"), cs), u("=?UTF-8?Q?=20=EC=95=88=EB=85=95?="));
    EXPECT_EQ(HeaderBlockEncoder::EncodeWord(QString(), cs), QString());
    EXPECT_EQ(HeaderBlockEncoder::EncodeWord(u(" "), cs), u("=?UTF-8?Q?=20?="));
    EXPECT_EQ(HeaderBlockEncoder::EncodeWord(u("a?=b\"c\r\nd_e.f!*+-/"), cs),
              u("=?UTF-8?Q?a=3F=3Db=22c=0D=0Ad=5Fe=2Ef!*+-/?="));
}

TEST(EncodeAddressList, OneWordPerPiece) {
    const QString cs = QStringLiteral("UTF-8");
    const QString comma = QStringLiteral(",");
    EXPECT_EQ(HeaderBlockEncoder::EncodeAddressList(u(" Lee, Park"), cs, comma),
              u("=?UTF-8?Q?=20Lee?=,=?UTF-8?Q?=20Park?="));
    EXPECT_EQ(HeaderBlockEncoder::EncodeAddressList(u("a,"), cs, comma), u("=?UTF-8?Q?a?=,=?UTF-8?Q?"
                                                                           "?="));
    EXPECT_EQ(HeaderBlockEncoder::EncodeAddressList(QString(), cs, comma), QString());
}

TEST(SplitToArray, KeepsEmptyPieces) {
    struct Case {
        const char* text;
        QStringList pieces;
    } cases[] = {{"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {"", {""}}, {"abc", {"abc"}}};
    for (const Case& c : cases) {
        QStringList out;
        HeaderBlockEncoder::SplitToArray(u(c.text), QStringLiteral(","), out);
        EXPECT_EQ(out, c.pieces) << c.text;
    }
}

TEST(GetHeaderField, FirstMatchingLineAnyCase) {
    EXPECT_EQ(HeaderBlockEncoder::GetHeaderField(u("Date: 1\r\nFrom: x\r\n"), u("FROM")), u(" x"));
    // A field on the last line keeps its value.
    EXPECT_EQ(HeaderBlockEncoder::GetHeaderField(u("Date: 1\r\nFrom: x"), u("From")), u(" x"));
    EXPECT_EQ(HeaderBlockEncoder::GetHeaderField(u("Subj ect: y\r\n"), u("Subject")), QString());
    EXPECT_EQ(HeaderBlockEncoder::GetHeaderField(u("To: a\r\nTo: b\r\n"), u("to")), u(" a"));
    EXPECT_EQ(HeaderBlockEncoder::GetHeaderField(u("no colon here"), u("To")), QString());
    EXPECT_EQ(HeaderBlockEncoder::GetHeaderField(u(":x\r\nTo: a\r\n"), u("To")), QString());
}

TEST(NormalizeDate, PlainForm) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" 2020-03-05 03:04:05 PM", "2020 Mar 05 15:04:05"},
        {"2020-03-05 12:30:00 PM", "2020 Mar 05 12:30:00"},
        {"2020-03-05 12:30:00 AM", "2020 Mar 05 00:30:00"},
        {"2020-03-05 09:00 AM", "2020 Mar 05 09:00"},
        {"2020-03-05 오후 3:04:05", "2020 Mar 05  15:04:05"},
        {"2020-13-05 10:00", "2020 13 05 10:00"},
        {"2020년 03월 05일 10:00", "2020  03  05  10:00"},
        {"2020.03.05 10:00", "2020.03.05 10:00"},
        {"PM 09:00", "PM 09:00"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderBlockEncoder::NormalizeDate(u(c.in), QString()), u(c.out)) << c.in;
}

TEST(NormalizeDate, PatternForm) {
    EXPECT_EQ(HeaderBlockEncoder::NormalizeDate(u("05/03/2020 15:04:05"), u("DD/MM/YYYY hh:mm:ss/")),
              u("05 Mar 2020 15:04:05"));
    EXPECT_EQ(
        HeaderBlockEncoder::NormalizeDate(u("2020-03-05 15:04:05 Thu +0900"), u("YYYY-MM-DD hh:mm:ss T Z-")),
        u("05 Mar 2020 15:04:05 Thu +0900"));
    EXPECT_EQ(HeaderBlockEncoder::NormalizeDate(u("05/03"), u("DD/MM/YYYY hh:mm:ss/")), u("05 Mar "));
}

const char* kPageHeader = "Date: 2020-03-05 03:04:05 PM\r\n\r\nFrom: Kim\r\n\r\nTo: Lee, Park\r\n\r\n"
                          "Subject: 안녕\r\n\r\nV-Ader-UNID: ABC123\r\n";

TEST(EncodeHeaderBlock, EncodesFieldsAndNormalisesTheDate) {
    const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(u(kPageHeader), {});
    EXPECT_EQ(r.block, u("Date:2020 Mar 05 15:04:05\r\nFrom:=?UTF-8?Q?=20Kim?=\r\n"
                         "To:=?UTF-8?Q?=20Lee?=,=?UTF-8?Q?=20Park?=\r\n"
                         "Subject:=?UTF-8?Q?=20=EC=95=88=EB=85=95?=\r\nV-Ader-UNID: ABC123"));
    EXPECT_EQ(r.date, u(" 2020-03-05 03:04:05 PM"));
    EXPECT_EQ(r.from, u(" Kim"));
    EXPECT_EQ(r.to, u(" Lee, Park"));
    EXPECT_EQ(r.subject, u(" 안녕"));

    HeaderBlockOptions plain;
    plain.encodeHeader = false;
    EXPECT_EQ(
        HeaderBlockEncoder::EncodeHeaderBlock(u(kPageHeader), plain).block,
        u("Date:2020 Mar 05 15:04:05\r\nFrom: Kim\r\nTo: Lee, Park\r\nSubject: 안녕\r\nV-Ader-UNID: ABC123"));
}

TEST(EncodeHeaderBlock, LastLineFieldIsEncodedToo) {
    const HeaderBlockResult r =
        HeaderBlockEncoder::EncodeHeaderBlock(u("Date: x\r\n\r\nFrom: Kim\r\n\r\nSubject: 안녕\r\n"), {});
    EXPECT_EQ(r.subject, u(" 안녕"));
    EXPECT_EQ(r.block, u("Date:x\r\nFrom:=?UTF-8?Q?=20Kim?=\r\nSubject:=?UTF-8?Q?=20=EC=95=88=EB=85=95?="));
}

TEST(EncodeHeaderBlock, NoEmptyLineSurvives) {
    // Runs of blank lines, lone LF line ends and a leading empty line all collapse.
    const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(
        u("\r\n\r\nFrom: a\r\n\r\n\r\n\r\n\r\nTo: b\n\nX: \"q\"\r\n"), {});
    EXPECT_FALSE(r.block.contains(u("\r\n\r\n")));
    EXPECT_FALSE(r.block.startsWith(u("\r\n")));
    EXPECT_EQ(r.block, u("From:=?UTF-8?Q?=20a?=\r\nTo:=?UTF-8?Q?=20b?=\r\nX: \"q\""));
}

TEST(EncodeHeaderBlock, UntouchedTextAndUnknownCase) {
    // Single line breaks without a blank after them: no normalisation, trailing CR LF kept.
    HeaderBlockOptions plain;
    plain.encodeHeader = false;
    const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(u("Date: x\r\nFrom: y\r\n"), plain);
    EXPECT_EQ(r.from, u(" y"));
    EXPECT_EQ(r.block, u("Date:x\r\nFrom: y\r\n"));
    // The extractor ignores letter case; the rewrite looks for "Subject:" as written.
    const HeaderBlockResult upper = HeaderBlockEncoder::EncodeHeaderBlock(u("SUBJECT: x\r\n"), {});
    EXPECT_EQ(upper.subject, u(" x"));
    EXPECT_EQ(upper.block, u("SUBJECT: x\r\n"));
}

TEST(EncodeHeaderBlock, OnlyWholeLinesAreRewritten) {
    // The value " Lee" must not rewrite the start of a later line "To: Lee, Park".
    const HeaderBlockResult r =
        HeaderBlockEncoder::EncodeHeaderBlock(u("To: Lee\r\nTo: Lee, Park\r\n\r\n"), {});
    EXPECT_EQ(r.block, u("To:=?UTF-8?Q?=20Lee?=\r\nTo: Lee, Park"));
}

TEST(EncodeHeaderBlock, EveryRepeatedLineIsRewritten) {
    // A page may repeat a field any number of times; each whole line is rewritten.
    const int lines = 1000;
    const HeaderBlockResult r =
        HeaderBlockEncoder::EncodeHeaderBlock(u("Subject: a\r\n").repeated(lines) + u("Subject: ab\r\n"), {});
    EXPECT_EQ(r.block, u("Subject:=?UTF-8?Q?=20a?=\r\n").repeated(lines) + u("Subject: ab\r\n"));
}

TEST(EncodeHeaderBlock, DebugShowsTextBeforeAndAfter) {
    RecordingUiPrompt prompt;
    ScopedUiPrompt scope(prompt);
    HeaderBlockOptions debug;
    debug.debug = true;
    HeaderBlockEncoder::EncodeHeaderBlock(u("From: a\r\n\r\n"), debug);
    ASSERT_EQ(prompt.boxes.size(), 2u);
    EXPECT_EQ(prompt.boxes[0].text, u("-- Before Header Value --\nFrom: a\r\n\r\n"));
    EXPECT_EQ(prompt.boxes[1].text, u("-- After Header Value --\nFrom: a"));
}

TEST(CharsetFromMetaContent, TakesTheCharsetName) {
    EXPECT_EQ(HeaderBlockEncoder::CharsetFromMetaContent(u("text/html; CHARSET = EUC-KR ")), u("euc-kr"));
    EXPECT_EQ(HeaderBlockEncoder::CharsetFromMetaContent(u("text/html")), QString());
}

TEST(Iso2022Kr, ShiftedBytesAreKorean) {
    const QByteArray text("\x1B$)Ca\x0E\x3E\x48\x33\x67\x0F b\0\x0E\x3E\x48", 16);
    EXPECT_EQ(HeaderBlockEncoder::DecodeIso2022Kr(text), u("a안녕 b"));
    // The length given ends the text even without a NUL.
    EXPECT_EQ(HeaderBlockEncoder::DecodeIso2022Kr(QByteArrayView(text.constData(), 6)), u("a"));
    EXPECT_TRUE(HeaderBlockEncoder::IsIso2022Kr(text));
    EXPECT_TRUE(HeaderBlockEncoder::IsIso2022Kr("x\x0Fy"));
    EXPECT_FALSE(HeaderBlockEncoder::IsIso2022Kr("plain $)C"));
    EXPECT_FALSE(HeaderBlockEncoder::IsIso2022Kr(QByteArrayView()));
}

} // namespace
