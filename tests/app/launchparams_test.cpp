#include "LaunchParams.h"
#include "LaunchText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kSep(QChar(LaunchText::kSeparator));

// escape and slash are passed to MakeLink unchanged. The test names below show that they
// percent-escape the payload and add a trailing slash.
QString link(const QList<QPair<QString, QString>>& items, bool escape = false, bool slash = false) {
    return LaunchText::MakeLink(items, escape, slash);
}

LaunchParams parseLink(const QString& commandLine) {
    return LaunchParams::Parse(LaunchText::Decode(commandLine));
}

TEST(LaunchText, DecodesLinksMadeAsThePageMakesThem) {
    const QString hangul = QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80");
    // The values hold "=", "+", "%", "&", "|", "/" and non-ASCII text, to show each one passes
    // through decoding unchanged.
    const QList<QPair<QString, QString>> items = {
        {"TYPE", "D"},
        {"HOST", "http://127.0.0.1:8080"},
        {"UNID", "4A1F|7C3B"},
        {"WT", hangul + " a+b=c %41 & ~"},
        {"AUTH", "Session=abc/def+="},
        {"DR", "C:/Mail/Box"},
    };
    const QString expected = "TYPE=D" + kSep + "HOST=http://127.0.0.1:8080" + kSep + "UNID=4A1F|7C3B" + kSep +
                             "WT=" + hangul + " a+b=c %41 & ~" + kSep + "AUTH=Session=abc/def+=" + kSep +
                             "DR=C:/Mail/Box";
    struct Case {
        const char* name;
        QString commandLine;
    };
    // All five forms of the same items must decode to the same text.
    const Case cases[] = {
        {"plain", link(items)},
        {"trailing slash", link(items, false, true)},
        {"payload escaped", link(items, true)},
        {"payload escaped, slash", link(items, true, true)},
        {"scheme twice", "xbrimvault://" + link(items)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchText::Decode(c.commandLine), expected) << c.name;
        const LaunchParams p = parseLink(c.commandLine);
        EXPECT_EQ(p.type, "D") << c.name;
        EXPECT_EQ(p.host, "http://127.0.0.1:8080") << c.name;
        EXPECT_EQ(p.unid, "4A1F|7C3B") << c.name;
        EXPECT_EQ(p.wt, hangul + " a+b=c %41 & ~") << c.name; // "=" inside a value stays
        EXPECT_EQ(p.auth, "Session=abc/def+=") << c.name;
        EXPECT_EQ(p.dr, "C:\\Mail\\Box") << c.name; // every "/" of DR becomes "\"
    }
}

TEST(LaunchText, PercentInThePayloadTurnsPlusIntoABlank) {
    // Base64 of "WT=~~~" is V1Q9fn5+.
    EXPECT_EQ(LaunchText::Decode("xbrimvault://V1Q9fn5+"), "WT=~~~");
    // "%2B" decodes to "+", so the payload is the same as the one above.
    EXPECT_EQ(LaunchText::Decode("xbrimvault://V1Q9fn5%2B"), "WT=~~~");
    // With any "%" the "+" becomes a blank, which the Base64 decoder skips.
    EXPECT_EQ(LaunchText::Decode("xbrimvault://V1Q9fn5+%3D"), "WT=~~");
    // Hex digits count in either case; a "%" without two of them stays (and is then skipped as non-Base64).
    EXPECT_EQ(LaunchText::Decode("xbrimvault://%56%31%51%39%66%6e%35%2b"), "WT=~~~");
    // "%4a" and "%4A" each become "J". "%4" lacks a second digit, "%zz" is not hex, and the final
    // "%" has nothing after it, so all three stay as written.
    EXPECT_EQ(LaunchText::UrlDecodeParam("%4a%4A%4%zz%"), "JJ%4%zz%");
    EXPECT_EQ(LaunchText::UrlDecodeParam("no+percent"), "no+percent");
    EXPECT_EQ(LaunchText::UrlDecodeParam(""), "");
}

TEST(LaunchText, UndecodableTextGivesAllDefaults) {
    for (const QString& commandLine : {QString("xbrimvault://"), QString("xbrimvault:///"),
                                       QString("xbrimvault://%%%"), QString("xbrimvault://!!!"), QString()}) {
        EXPECT_EQ(LaunchText::Decode(commandLine), "") << commandLine.toStdString();
        const LaunchParams p = parseLink(commandLine);
        // These are the defaults Parse gives when a key is absent.
        EXPECT_EQ(p.dmode, -1);
        EXPECT_EQ(p.enchd, 1);
        EXPECT_EQ(p.rmmeta, 1);
        EXPECT_EQ(p.newpath, 1);
        EXPECT_EQ(p.timeout, 10);
        EXPECT_EQ(p.tpos, 2);
        EXPECT_EQ(p.dpos, 3);
        // The remaining integer fields default to 0, so their sum must be 0.
        EXPECT_EQ(p.rtag + p.debug + p.rmini + p.tomsg + p.dlmode, 0);
        // Every text field must be empty. The check uses contains on a space-joined list, so only
        // the integer keys are exempt.
        for (const auto& [key, value] : p.Items()) {
            if (!QString("DMODE ENCHD RMMETA NEWPATH TIMEOUT TPOS DPOS RTAG DEBUG RMINI TOMSG DLMODE")
                     .contains(key)) {
                EXPECT_TRUE(value.isEmpty()) << key.toStdString();
            }
        }
    }
}

TEST(LaunchText, EncodedNulEndsTheText) {
    // The page would never send a raw NUL; an encoded one (%00) in the parameter text cuts the text there.
    const QString payload = QString::fromLatin1(QByteArray("WT=a%00b%E2%95%89TYPE=F").toBase64());
    EXPECT_EQ(LaunchText::Decode("xbrimvault://" + payload), "WT=a");
}

TEST(LaunchParams, KeysMatchOnlyAtTheStartOfAnItem) {
    struct Case {
        QString text;
        const char* key;
        QString value;
    };
    // A key matches only at the start of the text or right after a separator, so "URL=" finds
    // nothing inside "FURL=" or "WT=xHOST=". A value ends at the next separator. Empty items and a
    // trailing separator are skipped.
    const Case cases[] = {
        {"FURL=/f" + kSep + "URL=/d", "URL=", "/d"},
        {"FURL=/f", "URL=", ""},
        {"VURL=/v" + kSep + "SURL=/s" + kSep + "WEBPUSHURL=/w", "URL=", ""},
        {"CHECKHOST=a" + kSep + "HOST=b", "HOST=", "b"},
        {"WT=HOST=x" + kSep + "HOST=y", "HOST=", "y"},
        {"WT=xHOST=x", "HOST=", ""},
        {"PF2=two" + kSep + "PF=one", "PF=", "one"},
        {"URL=/d", "URL=", "/d"},
        {"URL=", "URL=", ""},
        {"A=1" + kSep + "URL=last", "URL=", "last"},
        {"A=1" + kSep + kSep + "URL=x" + kSep, "URL=", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchText::GetParamValue(c.text, c.key), c.value) << c.text.toStdString() << " " << c.key;

    const LaunchParams p =
        LaunchParams::Parse("FURL=/f" + kSep + "CHECKHOST=h1" + kSep + "type=F" + kSep + "URL=/d");
    EXPECT_EQ(p.url, "/d");
    EXPECT_EQ(p.furl, "/f");
    // CHECKHOST's value must not be taken for HOST.
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.checkhost, "h1");
    EXPECT_EQ(p.type, ""); // keys are case-sensitive
}

TEST(LaunchParams, IntegersConvertLikeTheStandardConversion) {
    struct Case {
        QString value;
        int dmode;
    };
    // Leading blanks are skipped and a sign is accepted. Digits are read until the first
    // non-digit; text without digits gives 0. Values out of range clamp to the int limits. An
    // empty value keeps the default of -1.
    const Case cases[] = {
        {"", -1},
        {"x", 0},
        {"1abc", 1},
        {"  7", 7},
        {"-3", -3},
        {"+4", 4},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchParams::Parse("DMODE=" + c.value).dmode, c.dmode) << c.value.toStdString();
    // TIMEOUT keeps only 16 bits, read as signed: 70000 - 65536 = 4464, and 40000 - 65536 =
    // -25536.
    EXPECT_EQ(LaunchParams::Parse("TIMEOUT=70000").timeout, 4464); // low 16 bits
    EXPECT_EQ(LaunchParams::Parse("TIMEOUT=40000").timeout, -25536);
    EXPECT_EQ(LaunchParams::Parse("TIMEOUT=").timeout, 10);
}

TEST(LaunchParams, ReadsEveryKeyOfAFullLink) {
    QList<QPair<QString, QString>> items;
    const QStringList integers = {"RTAG",    "DEBUG",   "DMODE", "ENCHD", "RMMETA", "RMINI",
                                  "NEWPATH", "TIMEOUT", "TPOS",  "DPOS",  "TOMSG",  "DLMODE"};
    // Integer keys get distinct numbers from 100, in the order of Items. So dmode being 102 shows
    // DMODE is the third integer key there.
    int n = 100;
    const LaunchParams defaults;
    for (const auto& [key, value] : defaults.Items())
        items.append({key, integers.contains(key) ? QString::number(n++) : key.toLower() + "-value"});
    // Items lists 40 keys, and each of them gets a distinct value here.
    ASSERT_EQ(items.size(), 40);
    // Longer keys that end with a shorter one stand after it here, so the rule of item starts matters.
    std::reverse(items.begin(), items.end());
    const LaunchParams p = parseLink(link(items, true, true));
    QList<QPair<QString, QString>> expected = items;
    std::reverse(expected.begin(), expected.end());
    // Index 16 in Items' order is DR, whose "/" characters Parse turns into "\".
    expected[16].second.replace('/', '\\'); // DR
    EXPECT_EQ(p.Items(), expected);
    EXPECT_EQ(p.dmode, 102);
    EXPECT_EQ(p.pf, "pf-value");
    EXPECT_EQ(p.pf2, "pf2-value");
    EXPECT_EQ(p.webpushurl, "webpushurl-value");
}

TEST(LaunchText, MakeLinkRefusesTheSeparatorInAValue) {
    // A value holding the separator would split into another item, so MakeLink refuses it and
    // gives an empty text.
    EXPECT_TRUE(LaunchText::MakeLink({{"WT", "a" + kSep + "b"}}).isEmpty());
    EXPECT_TRUE(LaunchText::MakeLink({{"WT", "ok"}}).startsWith("xbrimvault://"));
}

} // namespace
