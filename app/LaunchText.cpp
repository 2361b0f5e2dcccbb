/*
 * Converts between a launch link and its parameter text. Decode peels the layers in the reverse of
 * MakeLink's order: scheme and trailing slash, an optional outer percent layer, Base64, then the
 * inner percent layer read as UTF-8. GetParamValue then picks single values out of the result.
 */
#include "LaunchText.h"

#include "AnsiCodec.h"
#include "B64.h"
#include "CharHelper.h"
#include "UtilFunc.h"

namespace {

// encodeURIComponent: letters, digits and - _ . ! ~ * ' ( ) stay; every other UTF-8 byte becomes %XX.
QString encodeUriComponent(const std::string& bytes) {
    QString out;
    // Works byte by byte, so each byte of a non-ASCII character becomes its own %XX; "é" gives
    // two.
    for (const char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos;
        if (keep) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += CUtilFunc::HexDigit(c >> 4);
            out += CUtilFunc::HexDigit(c & 0xF);
        }
    }
    return out;
}

} // namespace

QString LaunchText::UrlDecodeParam(const QString& text) {
    // Leaving a text without "%" untouched keeps the "+" of unescaped Base64 from turning into a
    // blank.
    if (!text.contains(QLatin1Char('%')))
        return text;
    return CUtilFunc::UrlDecodeUtf8(AnsiCodec().fromUnicode(text).toStdString());
}

QString LaunchText::Decode(const QString& commandLine) {
    QString payload = commandLine;
    // Every occurrence of the scheme is removed, in exact case, not only a leading one.
    payload.remove(QLatin1String(kScheme), Qt::CaseSensitive);
    if (payload.endsWith(QLatin1Char('/')))
        payload.chop(1);
    payload = UrlDecodeParam(payload);
    const auto bytes = B64DecodeString(AnsiCodec().fromUnicode(payload).toStdString());
    if (!bytes)
        return {};
    return CUtilFunc::UrlDecodeUtf8(*bytes);
}

QString LaunchText::GetParamValue(const QString& text, const QString& key, QChar separator) {
    if (key.isEmpty())
        return {};
    // A hit that is neither at the start nor after the separator is skipped, and the search
    // resumes one character on. In "FURL=x", separator, "URL=y", the key "URL=" first hits inside
    // "FURL=" and is skipped, then yields "y".
    for (qsizetype at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1)) {
        if (at != 0 && text[at - 1] != separator)
            continue; // inside a longer key or inside a value
        const qsizetype start = at + key.size();
        const qsizetype end = text.indexOf(separator, start);
        return end < 0 ? text.mid(start) : text.mid(start, end - start);
    }
    return {};
}

QString LaunchText::MakeLink(const QList<QPair<QString, QString>>& items, bool escapePayload,
                             bool trailingSlash) {
    QString text;
    for (const auto& [key, value] : items) {
        // The separator has no escape, so an item holding it would split on decoding; the whole
        // link is refused instead.
        if (key.contains(QChar(kSeparator)) || value.contains(QChar(kSeparator)))
            return {};
        if (!text.isEmpty())
            text += QChar(kSeparator);
        text += key + QLatin1Char('=') + value;
    }
    const std::string encoded = encodeUriComponent(CCharHelper::WideToUtf8(text)).toStdString();
    const std::string base64 = B64EncodeBytes(encoded.data(), encoded.size(), 0);
    QString payload = escapePayload ? encodeUriComponent(base64) : QString::fromLatin1(base64.c_str());
    return QLatin1String(kScheme) + payload + (trailingSlash ? QStringLiteral("/") : QString());
}
