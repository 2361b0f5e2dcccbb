#include "ResourceUrl.h"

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

bool splitHostPort(const QString& authority, QString& host, int& port) {
    QString hostPort = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    QString portText;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = hostPort.mid(1, close - 1);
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
    return !host.isEmpty();
}

} // namespace

bool ResourceUrl::Parse(const QString& address, ResourceUrl& out) {
    const qsizetype sep = address.indexOf(QLatin1String("://"));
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
    url.port = defaultPort(url.scheme);
    if (!splitHostPort(rest.left(end), url.server, url.port))
        return false;
    url.object = rest.mid(end);
    if (url.object.isEmpty())
        url.object = QStringLiteral("/");
    else if (!url.object.startsWith(QLatin1Char('/')))
        url.object.prepend(QLatin1Char('/'));
    out = url;
    return true;
}

QString ResourceUrl::HostOf(const QString& addressOrHost) {
    const QString text = addressOrHost.trimmed();
    ResourceUrl url;
    if (text.contains(QLatin1String("://")))
        return Parse(text, url) ? url.server : QString();
    return Parse(QStringLiteral("http://") + text, url) ? url.server : QString();
}
