/*
 * Percent-encodes and percent-decodes URL text, and holds small string helpers. The encoders first
 * turn text into bytes (UTF-8, or the code page through AnsiCodec). They keep each byte that
 * keepsItself accepts and write every other byte as %XX in upper-case hex. The decoders share
 * percentDecode, which turns "+" into a blank and a valid %XX into its value, and then read the
 * bytes as UTF-8 or code-page text. Several functions stop at the first NUL byte through upToNul.
 */
#include "UtilFunc.h"

#include "AnsiCodec.h"
#include "CharHelper.h"

namespace {

// ASCII letters, digits and !$'()*+,-._ stay as they are; a blank, "/", "~" and every byte from
// 0x80 up are escaped.
bool keepsItself(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::string_view("!$'()*+,-._").find(char(c)) != std::string_view::npos;
}

void appendEscaped(QString& out, unsigned byte) {
    // Byte 0xE9 gives "%E9" and a blank gives "%20".
    out += QLatin1Char('%');
    out += CUtilFunc::HexDigit(int(byte >> 4));
    out += CUtilFunc::HexDigit(int(byte & 0xF));
}

// Decodes "+" and "%XX" over units of any width; returns the decoded values.
template <typename Unit, typename Out> void percentDecode(const Unit* text, std::size_t length, Out& out) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = text[i];
        if (c == Unit('+')) {
            out.push_back(' ');
        } else if (c == Unit('%') && i + 2 < length && CUtilFunc::HexValue(char16_t(text[i + 1])) >= 0 &&
                   CUtilFunc::HexValue(char16_t(text[i + 2])) >= 0) {
            // For std::string the value becomes one byte; for std::u16string it becomes the unit
            // U+00XX, with no UTF-8 decoding.
            out.push_back(typename Out::value_type(CUtilFunc::HexValue(char16_t(text[i + 1])) * 16 +
                                                   CUtilFunc::HexValue(char16_t(text[i + 2]))));
            i += 2;
        } else {
            out.push_back(typename Out::value_type(c));
        }
    }
}

std::string_view upToNul(std::string_view bytes) {
    // Without a NUL, find gives npos and substr keeps the whole view.
    return bytes.substr(0, bytes.find('\0'));
}

} // namespace

QString CUtilFunc::UrlEncodeUtf8(const QString& text) {
    // "é" becomes the bytes C3 A9, then "%C3%A9".
    return PercentEncodeBytes(CCharHelper::WideToUtf8(text));
}

QString CUtilFunc::PercentEncodeBytes(std::string_view bytes) {
    QString out;
    // Three characters per byte at most.
    out.reserve(qsizetype(bytes.size()) * 3);
    for (const char b : upToNul(bytes)) {
        const auto c = static_cast<unsigned char>(b);
        if (keepsItself(c))
            out += QLatin1Char(char(c));
        else
            appendEscaped(out, c);
    }
    return out;
}

QString CUtilFunc::UrlEncodeAnsi(std::string_view ansi) {
    const std::string_view text = upToNul(ansi);
    // Code-page bytes are read as text and re-encoded as UTF-8, so the result equals UrlEncodeUtf8
    // of that text.
    return UrlEncodeUtf8(AnsiCodec().toUnicode(QByteArray(text.data(), qsizetype(text.size()))));
}

QString CUtilFunc::PercentEncodeLowBytes(const QString& text) {
    QString out;
    for (const QChar c : text) {
        // Only the low byte counts: U+0141 is written as "A" and U+00E9 as "%E9".
        const auto low = static_cast<unsigned char>(c.unicode() & 0xFF);
        if (keepsItself(low))
            out += QLatin1Char(char(low));
        else
            appendEscaped(out, low);
    }
    return out;
}

QString CUtilFunc::EscapeReserved(const QString& text) {
    QString out;
    for (const QChar c : text) {
        // Only control characters, "!", "#", "+", "&" and the blank are escaped; "a b&c" gives
        // "a%20b%26c", and other characters, non-ASCII ones included, pass through.
        if (IsReservedChar(c))
            appendEscaped(out, c.unicode() & 0xFF);
        else
            out += c;
    }
    return out;
}

std::string CUtilFunc::PercentDecodeBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    percentDecode(bytes.data(), bytes.size(), out);
    return out;
}

QString CUtilFunc::UrlDecodeUtf8(std::string_view bytes) {
    return CCharHelper::Utf8ToQString(PercentDecodeBytes(upToNul(bytes)));
}

QString CUtilFunc::UrlDecode(const QString& text) {
    if (text.isEmpty())
        return {};
    // Text goes to code-page bytes before decoding, and the decoded bytes are read as UTF-8.
    return UrlDecodeUtf8(AnsiCodec().fromUnicode(text).toStdString());
}

QString CUtilFunc::UrlDecodeAnsiBytes(std::string_view bytes) {
    const std::string decoded = PercentDecodeBytes(upToNul(bytes));
    // Cut twice: the input at its first NUL and the result at a NUL from %00, so "ab%00cd" gives
    // "ab".
    return AnsiCodec().toUnicode(QByteArray::fromStdString(std::string(upToNul(decoded))));
}

QString CUtilFunc::UrlDecodeWide(const QString& text) {
    std::u16string out;
    percentDecode(reinterpret_cast<const char16_t*>(text.constData()), std::size_t(text.size()), out);
    return QString(reinterpret_cast<const QChar*>(out.data()), qsizetype(out.size()));
}

void CUtilFunc::PlusToSpace(QString& text) {
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
}

void CUtilFunc::SpaceToPlus(QString& text) {
    text.replace(QLatin1Char(' '), QLatin1Char('+'));
}

int CUtilFunc::HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

QChar CUtilFunc::HexDigit(int value) {
    // The mask keeps any int within the 16 digits.
    return QLatin1Char("0123456789ABCDEF"[value & 0xF]);
}

bool CUtilFunc::IsReservedChar(QChar c) {
    const char16_t u = c.unicode();
    return u < 32 || u == u'!' || u == u'#' || u == u'+' || u == u'&' || u == u' ';
}

void CUtilFunc::SplitByDelimiter(const QString& text, const QString& delimiter, QStringList& parts) {
    qsizetype partStart = 0;
    if (!delimiter.isEmpty()) {
        // The search is case-insensitive and restarts one past each match, so overlapping matches
        // are found; "a,,b" split by "," gives "a", "", "b".
        for (qsizetype at = text.indexOf(delimiter, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(delimiter, at + 1, Qt::CaseInsensitive)) {
            // Overlapping occurrences start before the previous delimiter ended: their part is empty.
            parts.append(at > partStart ? text.mid(partStart, at - partStart) : QString());
            partStart = at + delimiter.size();
        }
    }
    // The tail is always appended, so "a," gives "a" and "", and an empty delimiter gives the
    // whole text as one part; parts is never cleared first.
    parts.append(partStart < text.size() ? text.mid(partStart) : QString());
}

bool CUtilFunc::IsValidName(const QString& text) {
    // A name holding any of / ? * < > | " is refused.
    for (const QChar c : QStringLiteral("/?*<>|\""))
        if (text.contains(c))
            return false;
    return true;
}

QString CUtilFunc::EmptyString(const QString&) {
    return {};
}
