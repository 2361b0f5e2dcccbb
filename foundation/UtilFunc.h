#pragma once
// String operations for URLs and texts: percent-encoding and decoding, escaping of reserved characters,
// splitting at a delimiter text, and a name check. Stateless; every operation is static.

#include <QString>
#include <QStringList>

#include <string_view>

class CUtilFunc {
public:
    virtual ~CUtilFunc() = default;

    // UTF-8 bytes of the text, percent-encoded (see PercentEncodeBytes).
    static QString UrlEncodeUtf8(const QString& text);
    // Digits, letters and ! $ ' ( ) * + , - . _ are kept; every other byte becomes "%" and two upper-case hex
    // digits. Stops at the first NUL byte.
    static QString PercentEncodeBytes(std::string_view bytes);
    // ANSI text, converted to UTF-8, then percent-encoded.
    static QString UrlEncodeAnsi(std::string_view ansi);
    // The low byte of each UTF-16 unit, percent-encoded (a low byte 0 gives "%00"; the text goes on).
    static QString PercentEncodeLowBytes(const QString& text);
    // Reserved characters (see IsReservedChar) become "%" and the two hex digits of their low byte.
    static QString EscapeReserved(const QString& text);

    // Decoding: "+" is a blank; "%" and two hex digits is one byte; any other "%" stays. The bytes up to the
    // first NUL (an encoded %00 included) are then read as UTF-8, as the ANSI code page, or (UrlDecodeWide)
    // each decoded value is one UTF-16 unit.
    static QString UrlDecodeUtf8(std::string_view bytes);
    static QString UrlDecode(const QString& text);
    static QString UrlDecodeAnsiBytes(std::string_view bytes);
    static QString UrlDecodeWide(const QString& text);
    // The decoding step alone, on bytes.
    static std::string PercentDecodeBytes(std::string_view bytes);

    static void PlusToSpace(QString& text);
    static void SpaceToPlus(QString& text);
    // 0 to 15 for 0-9, a-f and A-F; -1 otherwise.
    static int HexValue(char16_t c);
    // "0" to "9" and "A" to "F".
    static QChar HexDigit(int value);
    // "!", "#", "+", "&", the blank and every character below 32.
    static bool IsReservedChar(QChar c);

    // Every position where the delimiter begins (case-insensitive; occurrences may overlap) ends a part; the
    // rest after the last one is always appended. An empty delimiter gives the whole text as one part.
    static void SplitByDelimiter(const QString& text, const QString& delimiter, QStringList& parts);
    // False when the text holds any of / ? * < > | ".
    static bool IsValidName(const QString& text);
    static QString EmptyString(const QString& text);
};
