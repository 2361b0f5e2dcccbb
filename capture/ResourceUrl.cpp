#include "ResourceUrl.h"

#include "AnsiCodec.h"
#include "CharsetLabels.h"
#include "UtilFunc.h"

namespace {

int defaultPort(const QString& scheme) {
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("ftp"))
        return 21;
    return 0;
}

// Drops everything up to the last '@', so "user@[::1]:8080" gives host "::1" and port 8080.
// Without brackets the first ':' splits host from port. A port text that is not a number from 1 to
// 65535 fails the whole parse.
bool splitHostPort(const QString& authority, QString& host, int& port) {
    QString hostPort = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    QString portText;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        // An opening bracket without a closing one is refused.
        if (close < 0)
            return false;
        host = hostPort.mid(1, close - 1);
        // Text after ']' that does not start with ':' is ignored.
        if (hostPort.mid(close + 1).startsWith(QLatin1Char(':')))
            portText = hostPort.mid(close + 2);
    } else {
        const qsizetype colon = hostPort.indexOf(QLatin1Char(':'));
        host = colon >= 0 ? hostPort.left(colon) : hostPort;
        if (colon >= 0)
            portText = hostPort.mid(colon + 1);
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        const int value = portText.toInt(&ok);
        if (!ok || value <= 0 || value > 65535)
            return false;
        port = value;
    }
    // An empty host fails, as in ":80".
    return !host.isEmpty();
}

// Each byte becomes '%' and two digits from CUtilFunc::HexDigit, high nibble first.
void appendPercentEncoded(QString& out, const QByteArray& bytes) {
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        out += QLatin1Char('%');
        out += CUtilFunc::HexDigit(value >> 4);
        out += CUtilFunc::HexDigit(value & 0xF);
    }
}

// Percent-encodes the non-ASCII characters of text, each as its bytes in the codec.
QString encodedNonAscii(QStringView text, const AnsiCodec& codec) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).unicode() < 0x80) {
            out += text.at(i);
            continue;
        }
        // A surrogate pair is taken together so that the codec sees one whole character; i then
        // skips the second unit.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.sliced(i, length).toString();
        const char32_t codePoint =
            length == 2 ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : char32_t(text.at(i).unicode());
        i += length - 1;
        bool unheld = false;
        const QByteArray bytes = codec.fromUnicode(character, 0, &unheld);
        // A character the codec cannot hold is sent as the bytes of "&#44032;" (for U+AC00), each
        // one percent-encoded, ASCII included.
        if (unheld)
            appendPercentEncoded(out, QStringLiteral("&#%1;").arg(uint(codePoint)).toLatin1());
        else
            appendPercentEncoded(out, bytes);
    }
    return out;
}

} // namespace

QString ResourceUrl::RequestForm(const QString& address, const QString& pageCharset) {
    const AnsiCodec utf8("UTF-8");
    const qsizetype fragment = address.indexOf(QLatin1Char('#'));
    // '?' is searched only before '#', so a '?' inside the fragment starts no query.
    const qsizetype query = address.left(fragment < 0 ? address.size() : fragment).indexOf(QLatin1Char('?'));
    // With no query, the whole address, fragment included, is encoded as UTF-8.
    if (query < 0)
        return encodedNonAscii(address, utf8);
    const bool utf8Query = pageCharset.isEmpty() || CharsetLabels::IsUtf16(pageCharset);
    const AnsiCodec queryCodec(utf8Query ? std::string("UTF-8") : pageCharset.toStdString());
    const qsizetype queryEnd = fragment < 0 ? address.size() : fragment;
    return encodedNonAscii(QStringView(address).first(query), utf8) +
           encodedNonAscii(QStringView(address).sliced(query, queryEnd - query),
                           queryCodec.isValid() ? queryCodec : utf8) +
           encodedNonAscii(QStringView(address).sliced(queryEnd), utf8);
}

bool ResourceUrl::Parse(const QString& address, ResourceUrl& out) {
    const qsizetype sep = address.indexOf(QLatin1String("://"));
    // sep <= 0 refuses an address without "://" as well as one that begins with it.
    if (sep <= 0)
        return false;
    ResourceUrl url;
    url.scheme = address.left(sep).toLower();
    const QString rest = address.mid(sep + 3);
    qsizetype end = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) {
            end = i;
            break;
        }
    }
    // The default is set first because splitHostPort writes the port only when one is given.
    url.port = defaultPort(url.scheme);
    if (!splitHostPort(rest.left(end), url.server, url.port))
        return false;
    url.object = rest.mid(end);
    if (url.object.isEmpty())
        url.object = QStringLiteral("/");
    else if (!url.object.startsWith(QLatin1Char('/')))
        url.object.prepend(QLatin1Char('/'));
    // out is left untouched when parsing fails.
    out = url;
    return true;
}

QString ResourceUrl::HostOf(const QString& addressOrHost) {
    const QString text = addressOrHost.trimmed();
    ResourceUrl url;
    if (text.contains(QLatin1String("://")))
        return Parse(text, url) ? url.server : QString();
    // "example.org:8080/x" is parsed as if it were an http address, giving "example.org".
    return Parse(QStringLiteral("http://") + text, url) ? url.server : QString();
}
