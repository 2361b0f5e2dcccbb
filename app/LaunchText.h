#pragma once
// The launch text: the argument with which the groupware page starts the program through "xbrimvault://".
//
// Its payload is the Base64 form of the parameter text, which is the UTF-8 form of the items (KEY=value,
// separated by U+2549), percent-encoded; the payload itself may be percent-encoded once more, and a "/" may
// follow it. The URL decoding steps are those of CUtilFunc::UrlDecodeUtf8 ("+" is a blank, "%XX" a byte,
// bytes up to a NUL).

#include <QList>
#include <QPair>
#include <QString>

class LaunchText {
public:
    static constexpr char16_t kSeparator = 0x2549;
    static constexpr const char* kScheme = "xbrimvault://";

    // The whole decoding: scheme removed, trailing "/" removed, payload URL-decoded when it holds "%",
    // Base64-decoded and URL-decoded again. A text that decodes to nothing gives the empty text.
    static QString Decode(const QString& commandLine);
    // Percent-decodes the text (as UTF-8) when it holds "%"; otherwise returns it unchanged.
    static QString UrlDecodeParam(const QString& text);
    // The value of one key ("URL=" for example). The key matches only at the start of the text or right after
    // the separator, so "URL=" is never found inside "FURL=" or inside another item's value. Absent: the
    // empty text.
    static QString GetParamValue(const QString& text, const QString& key,
                                 QChar separator = QChar(kSeparator));

    // Builds a launch link as the groupware page does: items joined by the separator, UTF-8, percent-encoded
    // like encodeURIComponent, Base64; escapePayload percent-encodes the Base64 text once more. Values must
    // not hold the separator (it has no escape); such an item makes the result empty.
    static QString MakeLink(const QList<QPair<QString, QString>>& items, bool escapePayload = false,
                            bool trailingSlash = false);
};
