#pragma once

#include <QString>

// An absolute address split into its parts: "scheme://server:port/object".
// Used to build resource addresses and to compare hosts.
struct ResourceUrl {
    QString scheme; // lower case, "http"
    QString server; // host name as written (no brackets around IPv6)
    int port = 0;   // explicit port, else the scheme's default (80, 443, 21), else 0
    QString object; // path, query and fragment; "/" when the address has none

    // False when the address has no "scheme://" or no host.
    static bool Parse(const QString& address, ResourceUrl& out);
    // The host of an address, or of a bare "host[:port][/...]" text; empty when there is none.
    static QString HostOf(const QString& addressOrHost);
    // The address as a browser requests it: non-ASCII characters of the path
    // (and fragment) as percent-encoded UTF-8, those of the query as
    // percent-encoded bytes of the page's charset (UTF-8 for a page in a
    // two-byte form of Unicode, or none given). A character the charset cannot
    // hold goes as its numeric reference "&#n;", percent-encoded. ASCII stays.
    static QString RequestForm(const QString& address, const QString& pageCharset);
    bool IsHttp() const { return scheme == QLatin1String("http") || scheme == QLatin1String("https"); }
};
