#include "HeaderBlockEncoder.h"
#include "MimeDecoder.h"
#include "UiPrompt.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST(QuotedPrintableUtf8, EscapesEqualsAndHighBytesOnly) {
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u("a=é")), QByteArray("a=3D=C3=A9"));
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u("안녕")), QByteArray("=EC=95=88=EB=85=95"));
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u(" Re: Hi?")), QByteArray(" Re: Hi?"));
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u("a\r\nb_c")), QByteArray("a\r\nb_c"));
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(QString()), QByteArray());
}

// The result shares the thread's buffer instead of a fresh copy: once it is
// let go, the next call writes into the same memory; a result still held
// keeps its text.
TEST(QuotedPrintableUtf8, WritesIntoTheSameBufferOnceTheResultIsLetGo) {
    const QString text = QString(300000, QChar(0xD55C)) + u("\r\nend");
    const char* first = nullptr;
    QByteArray expected;
    {
        const QByteArray result = HeaderBlockEncoder::QuotedPrintableUtf8(text);
        first = result.constData();
        expected = QByteArray(result.constData(), result.size()); // a copy of its own
    }
    const QByteArray again = HeaderBlockEncoder::QuotedPrintableUtf8(text);
    EXPECT_EQ(again.constData(), first);
    EXPECT_EQ(again, expected);
    const QByteArray other = HeaderBlockEncoder::QuotedPrintableUtf8(u("a=b"));
    EXPECT_EQ(other, QByteArray("a=3Db"));
    EXPECT_EQ(again, expected);
}

TEST(QuotedPrintableUtf8, KeepsWhiteSpaceBeforeLineEndsAndRealUtf8) {
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u("a \r\nb\t\nc ")),
              QByteArray("a=20\r\nb=09\r\nc=20"));
    // U+1F600 is one four-byte sequence, not two three-byte halves.
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u("\xF0\x9F\x98\x80")), QByteArray("=F0=9F=98=80"));
    // A lone half of a pair is no character: it is written as "?".
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(QString(QChar(0xD83D)) + u("a") + QChar(0xDE00)),
              QByteArray("?a?"));
    EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(QString(QChar(0))), QByteArray("=00"));
}

// Every line end of a body is CR LF, whatever the page wrote (RFC 5322, 2.3).
TEST(QuotedPrintableUtf8, WritesEveryLineEndAsCrLf) {
    const struct {
        const char* in;
        QByteArray out;
    } cases[] = {
        {"a\nb", "a\r\nb"},
        {"a\rb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"a\n\rb", "a\r\n\r\nb"},
        {"a\r\r\nb", "a\r\n\r\nb"},
        {"\n\n", "\r\n\r\n"},
        {"a \nb\t\r", "a=20\r\nb=09\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(u(c.in)), c.out) << c.in;
}

// Every character class at every position (before a line end, last, doubled;
// halves of a pair alone and together) gives what the rule gives when applied
// to the UTF-8 bytes one by one.
TEST(QuotedPrintableUtf8, MatchesTheByteRule) {
    const QString alphabet = u("a= \t\r\n_?~\x7F") + QChar(0x00E9) + QChar(0x20AC) + u("\xF0\x9F\x98\x80");
    auto byteRule = [](const QByteArray& utf8) {
        QByteArray out;
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            const auto byte = static_cast<unsigned char>(utf8[i]);
            const bool lineEnd = i + 1 == utf8.size() || utf8[i + 1] == '\r' || utf8[i + 1] == '\n';
            if (byte == '\r' || byte == '\n') {
                out += "\r\n";
                i += byte == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n' ? 1 : 0;
            } else if (byte >= 0x80 || byte == '=' || byte == 0 || ((byte == ' ' || byte == '\t') && lineEnd))
                out += '=' + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
            else
                out += char(byte);
        }
        return out;
    };
    for (qsizetype i = 0; i < alphabet.size(); ++i)
        for (qsizetype j = 0; j < alphabet.size(); ++j) {
            const QString text = alphabet.mid(i, 1) + alphabet.mid(j, 1) + alphabet.mid(i, 1);
            EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(text), byteRule(text.toUtf8()))
                << i << " " << j;
        }
}

// Encoded lines keep to 76 characters: a soft line break goes in before what
// would pass that, never inside an escape; a line end of the text starts anew.
TEST(QuotedPrintableUtf8, SoftLineBreaks) {
    const QString a = u("a");
    const QByteArray as = "a";
    struct Case {
        QString in;
        QByteArray out;
    } cases[] = {
        {a.repeated(75), as.repeated(75)},
        {a.repeated(100), as.repeated(75) + "=\r\n" + as.repeated(25)},
        {a.repeated(74) + u("é"), as.repeated(74) + "=\r\n=C3=A9"},
        {a.repeated(72) + u("é"), as.repeated(72) + "=C3=\r\n=A9"},
        {a.repeated(74) + u("=b"), as.repeated(74) + "=\r\n=3Db"},
        {a.repeated(74) + u(" b"), as.repeated(74) + " =\r\nb"},
        {a.repeated(74) + u(" "), as.repeated(74) + "=\r\n=20"},
        {a.repeated(70) + u("\r\n") + a.repeated(70) + u("\n") + a.repeated(75),
         as.repeated(70) + "\r\n" + as.repeated(70) + "\r\n" + as.repeated(75)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderBlockEncoder::QuotedPrintableUtf8(c.in), c.out) << c.in.toStdString();

    // A long paragraph of every kind of character reads back whole.
    const QString paragraph = (u("회의실 = room 😀 a\tb ") + QChar(0xD800) + u("é")).repeated(300);
    const QByteArray encoded = HeaderBlockEncoder::QuotedPrintableUtf8(paragraph);
    for (const QByteArray& line : encoded.split('\n'))
        EXPECT_LE(line.size(), 77) << line.toStdString(); // 76 and the CR
    EXPECT_EQ(QString::fromUtf8(MimeDecoder::DecodeQuotedPrintable(QString::fromLatin1(encoded))),
              QString(paragraph).replace(QChar(0xD800), QLatin1Char('?')));
}

TEST(EncodeWord, EscapesEverythingAReaderCouldMisread) {
    const QString cs = QStringLiteral("UTF-8");
    EXPECT_EQ(HeaderBlockEncoder::EncodeWord(u(" 안녕"), cs), u("=?UTF-8?Q?=20=EC=95=88=EB=85=95?="));
    EXPECT_EQ(HeaderBlockEncoder::EncodeWord(QString(), cs), QString());
    EXPECT_EQ(HeaderBlockEncoder::EncodeWord(u(" "), cs), u("=?UTF-8?Q?=20?="));
    EXPECT_EQ(HeaderBlockEncoder::EncodeWord(u("a?=b\"c\r\nd_e.f!*+-/"), cs),
              u("=?UTF-8?Q?a=3F=3Db=22c=0D=0Ad=5Fe=2Ef!*+-/?="));
}

// An encoded word the page already shows is encoded once: readers must not
// see "=?UTF-8?B?...?=" as text. What is no well-formed word stays text.
TEST(EncodeWord, PageTextThatIsAlreadyEncodedIsEncodedOnce) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"=?UTF-8?B?6rmA?=", "=?UTF-8?Q?=EA=B9=80?="},
        {"Re: =?UTF-8?B?6rmA?= =?utf-8?q?=EB=AF=BC?= x", "=?UTF-8?Q?Re=3A=20=EA=B9=80=EB=AF=BC=20x?="},
        {"=?EUC-KR?B?sei=?=", "=?UTF-8?Q?=EA=B9=80?="},
        {"=?UTF-8?B?6rmA", "=?UTF-8?Q?=3D=3FUTF-8=3FB=3F6rmA?="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderBlockEncoder::EncodeWord(u(c.in), u("UTF-8")), u(c.out)) << c.in;
}

TEST(EncodeAddressList, OnlyTheDisplayNameIsEncoded) {
    const QString cs = QStringLiteral("UTF-8");
    const QString comma = QStringLiteral(",");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" 김민수 <minsu@example.org>", " =?UTF-8?Q?=EA=B9=80=EB=AF=BC=EC=88=98?= <minsu@example.org>"},
        {" Lee <lee@x.org>, Park <park@x.org>",
         " =?UTF-8?Q?Lee?= <lee@x.org>, =?UTF-8?Q?Park?= <park@x.org>"},
        // A quoted name may hold the separator; its quotes are the name's, not its text.
        {"\"Kim, M\" <k@x>", "=?UTF-8?Q?Kim=2C=20M?= <k@x>"},
        {"<k@x>,k2@x", "<k@x>, k2@x"},
        // An unquoted name with the separator in it stays with its address.
        {" Kim, Minsu <k@x>, Lee <l@x>", " =?UTF-8?Q?Kim=2C=20Minsu?= <k@x>, =?UTF-8?Q?Lee?= <l@x>"},
        // No address: a display name alone.
        {" Lee, Park", " =?UTF-8?Q?Lee?=, =?UTF-8?Q?Park?="},
        {"a,", "=?UTF-8?Q?a?=,"},
        // What is no address stays inside the word, so nothing of it stands bare.
        {"Kim <not an address>", "=?UTF-8?Q?Kim=20=3Cnot=20an=20address=3E?="},
        {"Kim <a@b>x", "=?UTF-8?Q?Kim=20=3Ca=40b=3Ex?="},
        {"", ""},
        // ";" separates too, outside quotes and angle brackets; the list is written with ",".
        {"Kim <k@x.kr>; Lee <l@x.kr>", "=?UTF-8?Q?Kim?= <k@x.kr>, =?UTF-8?Q?Lee?= <l@x.kr>"},
        {"k@x.kr;l@x.kr", "k@x.kr, l@x.kr"},
        {"\"Kim; M\" <k@x>", "=?UTF-8?Q?Kim=3B=20M?= <k@x>"},
        // A quote that never closes ends at the next address.
        {"\"Kim <k@x.kr>, Lee <l@x.kr>", "=?UTF-8?Q?Kim?= <k@x.kr>, =?UTF-8?Q?Lee?= <l@x.kr>"},
        {"\"Kim, Lee, M <k@x.kr>; Park <p@x.kr>",
         "=?UTF-8?Q?Kim=2C=20Lee=2C=20M?= <k@x.kr>, =?UTF-8?Q?Park?= <p@x.kr>"},
        {"Lee <l@x.kr>, \"Kim", "=?UTF-8?Q?Lee?= <l@x.kr>, =?UTF-8?Q?=22Kim?="},
        // A display name the page shows encoded is encoded once.
        {"=?UTF-8?B?6rmA?= <k@x.kr>", "=?UTF-8?Q?=EA=B9=80?= <k@x.kr>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderBlockEncoder::EncodeAddressList(u(c.in), cs, comma), u(c.out)) << c.in;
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

// Options of a capture in Seoul, read at a fixed moment.
HeaderBlockOptions inSeoul() {
    HeaderBlockOptions options;
    options.localZone = QTimeZone(9 * 3600);
    options.readTime = QDateTime(QDate(2026, 12, 13), QTime(7, 30), QTimeZone(0));
    return options;
}

QString messageDate(const QString& date, const HeaderBlockOptions& options, QStringList* notes = nullptr) {
    QStringList kept;
    const QString written = HeaderBlockEncoder::MessageDate(date, options, notes ? *notes : kept);
    return written;
}

TEST(MessageDate, Rfc5322FormInTheLocalZone) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" 2020-03-05 03:04:05 PM", "Thu, 05 Mar 2020 15:04:05 +0900"},
        {"2026-03-31 05:20:11 오후", "Tue, 31 Mar 2026 17:20:11 +0900"},
        {"2020-03-05 09:00 AM", "Thu, 05 Mar 2020 09:00:00 +0900"},
        {"2020-03-05 오후 3:04:05", "Thu, 05 Mar 2020 15:04:05 +0900"},
        {"2020-03-05 10:00:00 +9999", "Thu, 05 Mar 2020 10:00:00 +0900"}, // no zone
        {"2024-03-05T12:10:00,5", "Tue, 05 Mar 2024 12:10:00 +0900"},
        {"2024-03-05 12:10", "Tue, 05 Mar 2024 12:10:00 +0900"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageDate(u(c.in), inSeoul()), u(c.out)) << c.in;
}

// The page's own zone wins over the local one (here one no row names).
TEST(MessageDate, Rfc5322FormInThePagesZone) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2020-03-05 10:00:00 -0500", "Thu, 05 Mar 2020 10:00:00 -0500"},
        {"2020-03-05 10:00:00 +05:30", "Thu, 05 Mar 2020 10:00:00 +0530"},
        {"2020-03-05 10:00:00 GMT", "Thu, 05 Mar 2020 10:00:00 +0000"},
        {"2020-03-05 03:04:05 PM UTC", "Thu, 05 Mar 2020 15:04:05 +0000"},
        // Zone names, and a comment after an offset.
        {"2024-03-05 12:10:00 KST", "Tue, 05 Mar 2024 12:10:00 +0900"},
        {"2024-03-05 12:10:00 JST", "Tue, 05 Mar 2024 12:10:00 +0900"},
        {"2024-03-05 12:10:00 EST", "Tue, 05 Mar 2024 12:10:00 -0500"},
        {"2024-03-05 12:10:00 pdt", "Tue, 05 Mar 2024 12:10:00 -0700"},
        {"2024-03-05 12:10:00 UT", "Tue, 05 Mar 2024 12:10:00 +0000"},
        {"2024-03-05 12:10:00 +0900 (KST)", "Tue, 05 Mar 2024 12:10:00 +0900"},
        {"2024-03-05 12:10:00 -0600 (CST (Chicago))", "Tue, 05 Mar 2024 12:10:00 -0600"},
        // RFC 5322 with a zone name: the numeric offset.
        {"Tue, 05 Mar 2024 12:10:00 KST", "Tue, 05 Mar 2024 12:10:00 +0900"},
        {"Tue, 5 Mar 2024 12:10 CDT", "Tue, 05 Mar 2024 12:10:00 -0500"},
        // ISO 8601.
        {"2024-03-05T12:10:00+09:00", "Tue, 05 Mar 2024 12:10:00 +0900"},
        {"2024-03-05T12:10:00Z", "Tue, 05 Mar 2024 12:10:00 +0000"},
        {"2024-03-05T12:10:00.123-0330", "Tue, 05 Mar 2024 12:10:00 -0330"},
    };
    HeaderBlockOptions elsewhere = inSeoul();
    elsewhere.localZone = QTimeZone(-(9 * 3600 + 30 * 60));
    for (const Case& c : cases)
        EXPECT_EQ(messageDate(u(c.in), elsewhere), u(c.out)) << c.in;
    elsewhere.datePattern = u("YYYY-MM-DD hh:mm:ss T Z-");
    EXPECT_EQ(messageDate(u("2020-03-05 15:04:05 Thu +0900"), elsewhere),
              u("Thu, 05 Mar 2020 15:04:05 +0900"));
}

// What cannot be read still gives a Date every reader parses, and the log
// names the page text; so does a zone name no table holds.
TEST(MessageDate, UnreadableTextGivesAValidDateAndANote) {
    struct Case {
        const char* in;
        const char* out;
        const char* note;
    } cases[] = {
        // The day is known: its midnight.
        {"2024-03-05T25:10:00Z", "Tue, 05 Mar 2024 00:00:00 +0900", "\"2024-03-05T25:10:00Z\" was not"},
        {"2024-03-05 24:00:01", "Tue, 05 Mar 2024 00:00:00 +0900", "\"2024-03-05 24:00:01\" was not"},
        {"2024-03-05 24:30", "Tue, 05 Mar 2024 00:00:00 +0900", "\"2024-03-05 24:30\" was not"},
        {"2024-03-05 24:00:00.5", "Tue, 05 Mar 2024 00:00:00 +0900", "\"2024-03-05 24:00:00.5\" was not"},
        // No day: the moment the page was read, in the local zone.
        {"2020-13-05 10:00", "Sun, 13 Dec 2026 16:30:00 +0900", "\"2020-13-05 10:00\" was not understood"},
        {"2020-02-30 10:00", "Sun, 13 Dec 2026 16:30:00 +0900", "\"2020-02-30 10:00\""},
        {"2020.03.05 10:00", "Sun, 13 Dec 2026 16:30:00 +0900", "\"2020.03.05 10:00\""},
        {"", "Sun, 13 Dec 2026 16:30:00 +0900", "\"\" was not understood"},
        // An unknown zone name: the local zone, and the log says so.
        {"2024-03-05 12:10:00 CET", "Tue, 05 Mar 2024 12:10:00 +0900", "zone \"CET\" of the page date"},
    };
    for (const Case& c : cases) {
        QStringList notes;
        EXPECT_EQ(messageDate(u(c.in), inSeoul(), &notes), u(c.out)) << c.in;
        ASSERT_EQ(notes.size(), 1) << c.in;
        EXPECT_TRUE(notes[0].contains(u(c.note))) << notes[0].toStdString();
    }
    // Dates that are read leave no note.
    QStringList notes;
    messageDate(u("2024-03-05 03:04:05 PM"), inSeoul(), &notes);
    messageDate(u("Tue, 05 Mar 2024 12:10:00 +0900 (KST)"), inSeoul(), &notes);
    EXPECT_TRUE(notes.isEmpty()) << notes.join(u("\n")).toStdString();
}

// ISO 8601 writes the end of a day as 24:00: the next day's 00:00, not the
// same day's, in every form a page date takes.
TEST(MessageDate, TwentyFourHundredIsTheNextDay) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-03-05 24:00:00", "Wed, 06 Mar 2024 00:00:00 +0900"},
        {"2024-03-05T24:00:00.000+09:00", "Wed, 06 Mar 2024 00:00:00 +0900"},
        {"2024-03-05T24:00Z", "Wed, 06 Mar 2024 00:00:00 +0000"},
        {"2024-02-28 24:00:00", "Thu, 29 Feb 2024 00:00:00 +0900"},
        {"2024-12-31 24:00:00", "Wed, 01 Jan 2025 00:00:00 +0900"},
        {"Tue, 05 Mar 2024 24:00:00 +0900", "Wed, 06 Mar 2024 00:00:00 +0900"},
    };
    for (const Case& c : cases) {
        QStringList notes;
        EXPECT_EQ(messageDate(u(c.in), inSeoul(), &notes), u(c.out)) << c.in;
        EXPECT_TRUE(notes.isEmpty()) << c.in;
    }
}

TEST(MessageDate, LocalZoneTakesTheOffsetOfThatDay) {
    HeaderBlockOptions berlin = inSeoul();
    berlin.localZone = QTimeZone("Europe/Berlin");
    ASSERT_TRUE(berlin.localZone.isValid());
    EXPECT_EQ(messageDate(u("2024-01-15 10:00:00"), berlin), u("Mon, 15 Jan 2024 10:00:00 +0100"));
    EXPECT_EQ(messageDate(u("2024-07-15 10:00:00"), berlin), u("Mon, 15 Jul 2024 10:00:00 +0200"));
}

const char* kPageHeader = "Date: 2020-03-05 03:04:05 PM\r\n\r\nFrom: Kim\r\n\r\nTo: Lee, Park\r\n\r\n"
                          "Subject: 안녕\r\n\r\nV-Ader-UNID: ABC123\r\n";

TEST(EncodeHeaderBlock, EncodesFieldsAndNormalisesTheDate) {
    const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(u(kPageHeader), inSeoul());
    EXPECT_EQ(r.block, u("Date: Thu, 05 Mar 2020 15:04:05 +0900\r\nFrom: =?UTF-8?Q?Kim?=\r\n"
                         "To: =?UTF-8?Q?Lee?=, =?UTF-8?Q?Park?=\r\n"
                         "Subject: =?UTF-8?Q?=EC=95=88=EB=85=95?=\r\nV-Ader-UNID: ABC123"));
    EXPECT_EQ(r.date, u("2020-03-05 03:04:05 PM"));
    EXPECT_EQ(r.from, u("Kim"));
    EXPECT_EQ(r.to, u("Lee, Park"));
    EXPECT_EQ(r.subject, u("안녕"));

    HeaderBlockOptions plain = inSeoul();
    plain.encodeHeader = false;
    EXPECT_EQ(HeaderBlockEncoder::EncodeHeaderBlock(u(kPageHeader), plain).block,
              u("Date: Thu, 05 Mar 2020 15:04:05 +0900\r\nFrom: Kim\r\nTo: Lee, Park\r\nSubject: 안녕\r\n"
                "V-Ader-UNID: ABC123"));
}

// The blank after the page's colon is part of the header's form, not of the
// value: the values (and the title and file name made from the subject) go
// without it, and each rewritten line has exactly one.
TEST(EncodeHeaderBlock, TheBlankAfterTheColonIsNoPartOfTheValue) {
    struct Case {
        const char* header;
        bool encode;
        QString HeaderBlockResult::*field;
        const char* value;
        const char* block;
    } cases[] = {
        {"Subject: a b\r\n", true, &HeaderBlockResult::subject, "a b", "Subject: =?UTF-8?Q?a=20b?=\r\n"},
        {"Subject:  a\r\n", true, &HeaderBlockResult::subject, " a", "Subject: =?UTF-8?Q?=20a?=\r\n"},
        {"Subject:a\r\n", true, &HeaderBlockResult::subject, "a", "Subject: =?UTF-8?Q?a?=\r\n"},
        {"Subject: a b\r\n", false, &HeaderBlockResult::subject, "a b", "Subject: a b\r\n"},
        {"From: Kim <k@x>\r\n", true, &HeaderBlockResult::from, "Kim <k@x>",
         "From: =?UTF-8?Q?Kim?= <k@x>\r\n"},
        {"To:k@x\r\n", true, &HeaderBlockResult::to, "k@x", "To: k@x\r\n"},
        {"Date: 2020-03-05 10:00\r\n", false, &HeaderBlockResult::date, "2020-03-05 10:00",
         "Date: Thu, 05 Mar 2020 10:00:00 +0900\r\n"},
    };
    for (const Case& c : cases) {
        HeaderBlockOptions options = inSeoul();
        options.encodeHeader = c.encode;
        const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(u(c.header), options);
        EXPECT_EQ(r.*c.field, u(c.value)) << c.header;
        EXPECT_EQ(r.block, u(c.block)) << c.header;
    }
}

TEST(EncodeHeaderBlock, LastLineFieldIsEncodedToo) {
    const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(
        u("Date: 2020-03-05 10:00\r\n\r\nFrom: Kim\r\n\r\nSubject: 안녕\r\n"), inSeoul());
    EXPECT_EQ(r.subject, u("안녕"));
    EXPECT_EQ(r.block, u("Date: Thu, 05 Mar 2020 10:00:00 +0900\r\nFrom: =?UTF-8?Q?Kim?=\r\n"
                         "Subject: =?UTF-8?Q?=EC=95=88=EB=85=95?="));
}

TEST(EncodeHeaderBlock, NoEmptyLineSurvives) {
    // Runs of blank lines, lone LF line ends and a leading empty line all collapse.
    const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(
        u("\r\n\r\nFrom: a\r\n\r\n\r\n\r\n\r\nTo: b\n\nX: \"q\"\r\n"), {});
    EXPECT_FALSE(r.block.contains(u("\r\n\r\n")));
    EXPECT_FALSE(r.block.startsWith(u("\r\n")));
    EXPECT_EQ(r.block, u("From: =?UTF-8?Q?a?=\r\nTo: =?UTF-8?Q?b?=\r\nX: \"q\""));
}

TEST(EncodeHeaderBlock, UntouchedTextAndUnknownCase) {
    // Single line breaks without a blank after them: no normalisation, trailing CR LF kept.
    HeaderBlockOptions plain = inSeoul();
    plain.encodeHeader = false;
    const HeaderBlockResult r =
        HeaderBlockEncoder::EncodeHeaderBlock(u("Date: 2020-03-05 10:00\r\nFrom: y\r\n"), plain);
    EXPECT_EQ(r.from, u("y"));
    EXPECT_EQ(r.block, u("Date: Thu, 05 Mar 2020 10:00:00 +0900\r\nFrom: y\r\n"));
    // The extractor ignores letter case; the rewrite looks for "Subject:" as written.
    const HeaderBlockResult upper = HeaderBlockEncoder::EncodeHeaderBlock(u("SUBJECT: x\r\n"), {});
    EXPECT_EQ(upper.subject, u("x"));
    EXPECT_EQ(upper.block, u("SUBJECT: x\r\n"));
}

TEST(EncodeHeaderBlock, OnlyWholeLinesAreRewritten) {
    // The value " Lee" must not rewrite the start of a later line "To: Lee, Park".
    const HeaderBlockResult r =
        HeaderBlockEncoder::EncodeHeaderBlock(u("To: Lee\r\nTo: Lee, Park\r\n\r\n"), {});
    EXPECT_EQ(r.block, u("To: =?UTF-8?Q?Lee?=\r\nX-Original-To: Lee, Park"));
}

TEST(EncodeHeaderBlock, EveryRepeatedLineIsKeptAsAnOriginal) {
    // A page may repeat a field any number of times; the first is the field.
    const int lines = 1000;
    const HeaderBlockResult r =
        HeaderBlockEncoder::EncodeHeaderBlock(u("Subject: a\r\n").repeated(lines) + u("Subject: ab\r\n"), {});
    EXPECT_EQ(r.block, u("Subject: =?UTF-8?Q?a?=\r\n") + u("X-Original-Subject: a\r\n").repeated(lines - 1) +
                           u("X-Original-Subject: ab\r\n"));
}

// A message carries one field of each kind: the one whose value the run
// takes for the title and the index record. The page's other lines of that
// name stay as "X-Original-" fields, encoded like the field when not ASCII.
TEST(EncodeHeaderBlock, RepeatedFieldsBecomeOriginals) {
    struct Case {
        const char* header;
        bool encode;
        const char* block;
    } cases[] = {
        {"Date: 2024-03-05 10:00\r\nDate: 2024-03-06 11:00\r\n", true,
         "Date: Tue, 05 Mar 2024 10:00:00 +0900\r\nX-Original-Date: 2024-03-06 11:00\r\n"},
        {"Subject: 첫째\r\nFrom: Kim <k@x.kr>\r\nsubject: 둘째\r\nFROM: Lee <l@x.kr>\r\n", true,
         "Subject: =?UTF-8?Q?=EC=B2=AB=EC=A7=B8?=\r\nFrom: =?UTF-8?Q?Kim?= <k@x.kr>\r\n"
         "X-Original-subject: =?UTF-8?Q?=EB=91=98=EC=A7=B8?=\r\nX-Original-FROM: Lee <l@x.kr>\r\n"},
        {"Subject: 첫째\r\nSubject: 둘째\r\n", false, "Subject: 첫째\r\nX-Original-Subject: 둘째\r\n"},
        // Fields the run does not read keep their first line too.
        {"Message-ID: <a@x>\r\nMessage-ID: <b@x>\r\nX-Other: 1\r\nX-Other: 2\r\n", true,
         "Message-ID: <a@x>\r\nX-Original-Message-ID: <b@x>\r\nX-Other: 1\r\nX-Other: 2\r\n"},
    };
    for (const Case& c : cases) {
        HeaderBlockOptions options = inSeoul();
        options.encodeHeader = c.encode;
        EXPECT_EQ(HeaderBlockEncoder::EncodeHeaderBlock(u(c.header), options).block, u(c.block)) << c.header;
    }
    // The values the run keeps are those of the fields the block keeps.
    const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(
        u("Date: 2024-03-05 10:00\r\nSubject: a\r\nDate: 2024-03-06 11:00\r\nSubject: b\r\nTo: c@x\r\n"
          "To: d@x\r\n"),
        inSeoul());
    EXPECT_EQ(r.date, u("2024-03-05 10:00"));
    EXPECT_EQ(r.subject, u("a"));
    EXPECT_EQ(r.to, u("c@x"));
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(r.block, u("Subject")), r.subject);
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(r.block, u("To")), r.to);
}

// A line break inside an address value (a lone CR or LF, or CR LF) is a
// blank of that value: the list is split whole, and what follows the break
// stays an address of the list, never an encoded word's tail or a field.
TEST(EncodeHeaderBlock, LineBreaksInsideAddressesUnfold) {
    struct Case {
        const char* header;
        const char* block;
        const char* to;
    } cases[] = {
        {"From: Kim\r\n<k@x.kr>\r\nTo: Lee <l@x.kr>\r\n",
         "From: =?UTF-8?Q?Kim?= <k@x.kr>\r\nTo: =?UTF-8?Q?Lee?= <l@x.kr>\r\n", "Lee <l@x.kr>"},
        {"To: \"Lee\nJieun\" <l@x.kr>, Park <p@x.kr>\r\nSubject: s\r\n",
         "To: =?UTF-8?Q?Lee=20Jieun?= <l@x.kr>, =?UTF-8?Q?Park?= <p@x.kr>\r\nSubject: =?UTF-8?Q?s?=\r\n",
         "\"Lee Jieun\" <l@x.kr>, Park <p@x.kr>"},
        {"To: Lee <l@x.kr>,\rPark <p@x.kr>\r\n",
         "To: =?UTF-8?Q?Lee?= <l@x.kr>, =?UTF-8?Q?Park?= <p@x.kr>\r\n", "Lee <l@x.kr>, Park <p@x.kr>"},
        {"To: 이지은\r\n<l@x.kr>, 박서준\r\n<p@x.kr>\r\nV-Ader-UNID: A1\r\n",
         "To: =?UTF-8?Q?=EC=9D=B4=EC=A7=80=EC=9D=80?= <l@x.kr>,\r\n =?UTF-8?Q?=EB=B0=95=EC=84=9C=EC=A4=80?= "
         "<p@x.kr>\r\nV-Ader-UNID: A1\r\n",
         "이지은 <l@x.kr>, 박서준 <p@x.kr>"},
        // What follows a break and reads as a field stays the page's own line.
        {"To: Lee <l@x.kr>\r\nSubject: s\r\n", "To: =?UTF-8?Q?Lee?= <l@x.kr>\r\nSubject: =?UTF-8?Q?s?=\r\n",
         "Lee <l@x.kr>"},
    };
    for (const Case& c : cases) {
        const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(u(c.header), inSeoul());
        EXPECT_EQ(r.block, u(c.block)) << r.block.toStdString();
        EXPECT_EQ(r.to, u(c.to)) << r.to.toStdString();
    }
}

// A line break inside an address value that the page's text made a blank
// joins what followed it; where that reads as a field, the field keeps the
// mailboxes before it, and the rest is kept as "X-Original-<name>", never a
// field of its own (no Bcc, no Content-Type from a page value).
TEST(EncodeHeaderBlock, FieldTextJoinedToAnAddressIsKeptApart) {
    struct Case {
        const char* header;
        bool encode;
        QString block;
    } cases[] = {
        {"From: Kim <k@x.kr> Content-Type: text/plain\r\nTo: Lee <l@x.kr> Bcc: evil@x.kr\r\n", true,
         u("From: =?UTF-8?Q?Kim?= <k@x.kr>\r\nX-Original-From: Content-Type: text/plain\r\n"
           "To: =?UTF-8?Q?Lee?= <l@x.kr>\r\nX-Original-To: Bcc: evil@x.kr\r\n")},
        {"To: Lee <l@x.kr> Bcc: evil@x.kr\r\n", false,
         u("To: Lee <l@x.kr>\r\nX-Original-To: Bcc: evil@x.kr\r\n")},
        // After a bare address, after the last of a list, and after a value
        // the page broke over lines itself; text that is not ASCII is encoded.
        {"CC: k@x.kr, Lee\r\n<l@x.kr>   X-Note: 회의\r\n", true,
         u("CC: k@x.kr, =?UTF-8?Q?Lee?= <l@x.kr>\r\nX-Original-CC: ") +
             HeaderBlockEncoder::EncodeWord(u("X-Note: 회의"), u("UTF-8")) + u("\r\n")},
        {"BCC: k@x.kr Subject: s\r\n", true, u("BCC: k@x.kr\r\nX-Original-BCC: Subject: s\r\n")},
        // A repeated line is kept whole as an original.
        {"From: Kim <k@x.kr> Bcc: a@x.kr\r\nfrom: Lee <l@x.kr> Bcc: b@x.kr\r\n", false,
         u("From: Kim <k@x.kr>\r\nX-Original-From: Bcc: a@x.kr\r\nX-Original-from: Lee <l@x.kr> Bcc: "
           "b@x.kr\r\n")},
        // No mailbox before it, inside quotes or brackets, in a comment, or
        // in a field that is no address list: the value stays whole.
        {"To: Team: k@x.kr, Lee <l@x.kr>, Park: p@x.kr;\r\n", false,
         u("To: Team: k@x.kr, Lee <l@x.kr>, Park: p@x.kr;\r\n")},
        {"From: \"Kim <k@x.kr> Re: x\" <k@x.kr> (Sales: Seoul)\r\n", false,
         u("From: \"Kim <k@x.kr> Re: x\" <k@x.kr> (Sales: Seoul)\r\n")},
        {"From: Kim <Re: k@x.kr> Lee Re: x\r\n", false, u("From: Kim <Re: k@x.kr> Lee Re: x\r\n")},
        {"Subject: Kim <k@x.kr> Re: x\r\n", false, u("Subject: Kim <k@x.kr> Re: x\r\n")},
    };
    for (const Case& c : cases) {
        HeaderBlockOptions options = inSeoul();
        options.encodeHeader = c.encode;
        const QString block = HeaderBlockEncoder::EncodeHeaderBlock(u(c.header), options).block;
        EXPECT_EQ(block, c.block) << block.toStdString();
    }
    // The run takes the mailboxes for the title and the index record.
    const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(
        u("From: 김민수 <k@x.kr> Content-Type: text/plain\r\nTo: Lee <l@x.kr> Bcc: evil@x.kr\r\n"),
        inSeoul());
    EXPECT_EQ(r.from, u("김민수 <k@x.kr>"));
    EXPECT_EQ(r.to, u("Lee <l@x.kr>"));
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(r.block, u("From")), r.from);
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(r.block, u("Bcc")), QString());
}

// The header block's lines, unfolded fields and encoded words.
struct FoldedBlock {
    QStringList lines;
    QStringList words;
};

FoldedBlock foldedBlock(const QString& block) {
    FoldedBlock folded;
    folded.lines = block.split(u("\r\n"));
    static const QRegularExpression word(u("=\\?[^?]+\\?Q\\?[^?]*\\?="));
    for (auto it = word.globalMatch(block); it.hasNext();)
        folded.words << it.next().captured();
    return folded;
}

// Long values fold into lines of at most 76 characters: a subject into
// encoded words of at most 75, each of whole characters; an address list
// between its addresses. Unfolded and decoded, each reads as the page wrote it.
TEST(EncodeHeaderBlock, LongFieldsFold) {
    const QString subject = u("회의실 변경 안내 ").repeated(15).trimmed();
    QStringList recipients;
    for (int i = 0; i < 40; ++i)
        recipients << (i % 3 ? u("Lee <lee.jieun.sales%1@example.org>") : u("김민수%1 <minsu%1@example.org>"))
                          .arg(i);
    const QString longName = u("가").repeated(40);
    const HeaderBlockResult r = HeaderBlockEncoder::EncodeHeaderBlock(
        u("Subject: ") + subject + u("\r\nTo: ") + recipients.join(u("; ")) + u("\r\nCC: ") + longName +
            u(" <l@x.kr>, 😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀\r\nV-Ader-UNID: A1\r\n"),
        inSeoul());
    const FoldedBlock folded = foldedBlock(r.block);
    for (const QString& line : folded.lines)
        EXPECT_LE(line.size(), 76) << line.toStdString();
    for (const QString& word : folded.words) {
        EXPECT_LE(word.size(), 75) << word.toStdString();
        // Whole characters only: each word decodes by itself.
        EXPECT_FALSE(MimeDecoder::DecodeEncodedWord(word).contains(QChar::ReplacementCharacter))
            << word.toStdString();
    }
    // Address lines fold after a separator, so no address is split from its name.
    int toLines = 0;
    for (qsizetype i = 1; i < folded.lines.size(); ++i)
        if (folded.lines[i].startsWith(u(" ")) && folded.lines[i - 1].contains(u("example.org"))) {
            ++toLines;
            EXPECT_TRUE(folded.lines[i - 1].endsWith(u(","))) << folded.lines[i - 1].toStdString();
        }
    EXPECT_GT(toLines, 10);
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(r.block, u("Subject")), subject);
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(r.block, u("To")).split(u(", ")).size(), 40);
    EXPECT_EQ(MimeDecoder::DecodeHeaderValue(r.block, u("CC")),
              longName + u(" <l@x.kr>, ") + u("😀").repeated(20));
    EXPECT_TRUE(r.block.endsWith(u("\r\nV-Ader-UNID: A1\r\n")));
    // Short values stay on their line.
    EXPECT_EQ(HeaderBlockEncoder::EncodeHeaderBlock(u("Subject: 안녕\r\n"), inSeoul()).block,
              u("Subject: =?UTF-8?Q?=EC=95=88=EB=85=95?=\r\n"));
}

// A quoted parameter is one word, and no encoded word takes a soft break.
TEST(EncodeWord, StaysOneWordWithoutSoftBreaks) {
    const QString word = HeaderBlockEncoder::EncodeWord(u("가").repeated(120), u("UTF-8"));
    EXPECT_EQ(word, u("=?UTF-8?Q?") + u("=EA=B0=80").repeated(120) + u("?="));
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
