#include "Base64Coder.h"
#include "Base64Coding.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Coding, DecodeStopsAtTheEndMark) {
    struct Case {
        QString in;
        bool ok;
        QByteArray out;
    };
    const Case cases[] = {
        {"QUJD=", true, "ABC"},
        {"QUJD", false, "ABC"},     // no end mark: data kept, FALSE
        {"QUJD\r\n", false, "ABC"}, // unpadded text ending in a line break keeps its data
        {"QU JD\r\nQUJD\t \r\n", false, "ABCABC"},
        {"QU!D", false, ""},
        {"QUJ", false, ""}, // ends inside a group
        {"QQ==", true, "A"},
        {"QUI=", true, "AB"},
        {"Q=", true, ""},
        {"=", true, ""},
        {"QUJD=garbage!", true, "ABC"}, // nothing after the end mark is read
        {QString::fromUtf16(u"QU\x0142"
                            u"D="),
         false, ""}, // a character above U+00FF is never Base64
    };
    const CBase64Coding coding;
    for (const auto& c : cases) {
        QByteArray out("junk");
        EXPECT_EQ(coding.Decode(c.in, out), c.ok) << c.in.toStdString();
        EXPECT_EQ(out, c.out) << c.in.toStdString();
        QByteArray fromBytes("junk");
        EXPECT_EQ(coding.Decode(c.in.toLatin1(), fromBytes), c.in.toLatin1() == c.in.toUtf8() ? c.ok : false);
    }
}

TEST(Base64Coding, EncodeAlwaysEndsWithTheMark) {
    const CBase64Coding coding;
    QString text;
    coding.Encode(QByteArray("ABC"), text);
    EXPECT_EQ(text, "QUJD=");
    coding.Encode(QByteArray(), text);
    EXPECT_EQ(text, "=");
    coding.Encode(QByteArray("A"), text);
    EXPECT_EQ(text, "QQ==");
    QByteArray bytes;
    coding.Encode(QByteArray(54, 'x'), bytes);
    EXPECT_EQ(bytes.size(), 73);
    EXPECT_TRUE(bytes.endsWith("eHh4="));

    // 54 bytes fill a line of 72: the line break comes before the mark.
    coding.Encode(QByteArray(54, 'x'), text);
    EXPECT_EQ(text.size(), 75);
    EXPECT_TRUE(text.endsWith("\r\n="));
    // 53 bytes end their line with padding: no break after it.
    coding.Encode(QByteArray(53, 'x'), text);
    EXPECT_EQ(text.size(), 72);
    coding.Encode(QByteArray(100, 'x'), text);
    EXPECT_EQ(text.mid(72, 2), "\r\n");

    for (int length : {0, 1, 2, 3, 53, 54, 55, 108, 300}) {
        QByteArray data;
        for (int i = 0; i < length; ++i)
            data.append(char(i * 7));
        coding.Encode(data, text);
        QByteArray back;
        EXPECT_TRUE(coding.Decode(text, back)) << length;
        EXPECT_EQ(back, data) << length;
    }
}

TEST(Base64Coder, EncodesAndDecodesWholeTexts) {
    CBase64Coder coder;
    coder.Encode("ABCD");
    EXPECT_STREQ(coder.GetEncoded(), "QUJDRA==");
    EXPECT_EQ(coder.GetEncodedLength(), 8u);
    EXPECT_EQ(coder.GetDecodedLength(), 4u);

    struct Case {
        const char* in;
        std::string out;
    };
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"QUJDRA==", "ABCD"},
        {"QUJDQUI=", "ABCAB"},
        {"QUJ\r\nD Q\tQ==", "ABCA"},
        {"QUJDQQ", "ABCA"},          // final partial group of k characters gives k - 1 bytes
        {"QQ==QUJD", "AABC"},        // padded pieces one after another
        {"Q!U*J-D", "ABC"},          // characters outside the alphabet are ignored
        {"\xD1\xD5\xCA\xC4", "ABC"}, // alphabet characters with bit 7 set
        {"", ""},
    };
    for (const auto& c : cases) {
        coder.Decode(c.in);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(coder.GetDecoded()), coder.GetDecodedLength()),
                  c.out)
            << c.in;
        EXPECT_EQ(coder.GetDecoded()[coder.GetDecodedLength()], 0);
    }
    coder.Decode("7ZWc6riA");
    EXPECT_EQ(coder.GetDecodedString(), QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80"));
    coder.Decode("QQBC"); // "A", NUL, "B": the string ends at the NUL
    EXPECT_EQ(coder.GetDecodedString(), "A");
}

} // namespace
