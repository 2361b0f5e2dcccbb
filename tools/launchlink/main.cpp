// launchlink: makes the xbrimvault:// link that the groupware page opens, or decodes one.
//
//   launchlink [--escape] [--slash] KEY=value...   prints the link
//   launchlink --decode LINK                       prints every launch value the program reads from LINK
//                                                  (the login cookie AUTH only by name and length)

#include "LaunchParams.h"
#include "LaunchText.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace {

int usage() {
    std::fputs("usage: launchlink [--escape] [--slash] KEY=value...\n"
               "       launchlink --decode LINK\n"
               "  --escape  percent-encode the Base64 payload once more\n"
               "  --slash   add the \"/\" that some browsers append\n",
               stderr);
    return 2;
}

// The login cookie is shown only by its name and the length of its value, so that a decoded link can be
// pasted into a report without the session.
QString shown(const QString& key, const QString& value) {
    if (key != QLatin1String("AUTH") || value.isEmpty())
        return value;
    return LaunchParams::ShownCookie(value);
}

int decode(const char* link) {
    const LaunchParams params = LaunchParams::Parse(LaunchText::Decode(QString::fromUtf8(link)));
    for (const auto& [key, value] : params.Items())
        std::printf("%s=%s\n", key.toUtf8().constData(), shown(key, value).toUtf8().constData());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--decode") == 0)
        return decode(argv[2]);
    bool escape = false;
    bool slash = false;
    QList<QPair<QString, QString>> items;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromUtf8(argv[i]);
        if (arg == QLatin1String("--escape")) {
            escape = true;
        } else if (arg == QLatin1String("--slash")) {
            slash = true;
        } else {
            const qsizetype equals = arg.indexOf(QLatin1Char('='));
            if (equals <= 0 || arg.startsWith(QLatin1String("--"))) {
                std::fprintf(stderr, "launchlink: not a KEY=value item: %s\n", argv[i]);
                return usage();
            }
            items.append({arg.left(equals), arg.mid(equals + 1)});
        }
    }
    if (items.isEmpty())
        return usage();
    const QString link = LaunchText::MakeLink(items, escape, slash);
    if (link.isEmpty()) {
        std::fputs("launchlink: a key or value holds the item separator U+2549\n", stderr);
        return 1;
    }
    std::printf("%s\n", link.toUtf8().constData());
    return 0;
}
