/*
 * Fetches a document-list reply, runs its body through XmlCdataSanitizer, parses it as XML and
 * merges the ids, titles and, optionally, sizes into a DocumentMaps. GetXMLTitleData drives the
 * path in order: fetch, sanitizing, cutting an HTML wrapper away with ExtractXmlDocument, the
 * success check, then the merge. Each failure is reported and returns before the maps are written.
 */
#include "DocumentListLoader.h"

#include "OutStream.h"
#include "UiPrompt.h"
#include "XmlCdataSanitizer.h"
#include "XmlDom.h"

#include <QStringList>

#include <climits>

namespace {

const char* const kDocPath = "brimvault/documents/doc";

// Only these two entities are turned back, so "a &lt;b&gt;" becomes "a <b>"; any other entity
// stays as written.
QString restoreAngleBrackets(QString title) {
    title.replace(QLatin1String("&lt;"), QLatin1String("<"));
    title.replace(QLatin1String("&gt;"), QLatin1String(">"));
    return title;
}

// Leading blanks, an optional sign and digits. No number, and a negative one,
// count as 0; a value too large for 64 bits is capped.
qint64 parseSize(const QString& text) {
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == QLatin1Char('+') || trimmed[i] == QLatin1Char('-')))
        negative = trimmed[i++] == QLatin1Char('-');
    qint64 value = 0;
    for (; i < trimmed.size() && trimmed[i] >= QLatin1Char('0') && trimmed[i] <= QLatin1Char('9'); ++i) {
        const int digit = trimmed[i].unicode() - '0';
        // The bound is checked before multiplying. Value 922337203685477580 with digit 8 exceeds
        // the bound 922337203685477579, so the result caps at LLONG_MAX instead of wrapping.
        value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
    // A minus sign makes any number 0, and digits stop at the first other character, so "12kB"
    // gives 12.
    return negative ? 0 : value;
}

qint64 addCapped(qint64 total, qint64 size) {
    return total > LLONG_MAX - size ? LLONG_MAX : total + size;
}

} // namespace

DocumentListLoader::DocumentListLoader(Fetch fetch, OutStream& log, QString caption)
    : m_fetch(std::move(fetch)), m_log(log), m_caption(std::move(caption)) {}

bool DocumentListLoader::GetXMLTitleData(const QString& listUrl, const QString& cookie, bool withIndex,
                                         DocumentMaps& maps) {
    const Reply reply = m_fetch ? m_fetch(listUrl, cookie) : Reply{};
    if (!reply.ok || reply.body.isEmpty()) {
        // The reason goes with the message, so a time-out or a certificate
        // failure can be told from an error page.
        QString why = reply.error;
        // A non-200 status without error text becomes the reason, as in " (HTTP status 404)"; an
        // empty body with status 200 gets no reason.
        if (why.isEmpty() && reply.ok && reply.httpStatus != 200)
            why = QStringLiteral("HTTP status %1").arg(reply.httpStatus);
        Tell(QStringLiteral("GetCurlDataString is empty : ") + listUrl +
             (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
        return false;
    }

    XmlCdataSanitizer<char16_t> sanitizer;
    QString text = QString::fromStdU16String(sanitizer.Sanitize(reply.body.toStdU16String()));
    if (!sanitizer.Error().empty()) {
        m_log.WriteLine("CBrimvault_ClientApp::GetXMLTitleData ", sanitizer.Error());
        return false;
    }
    // Only a reply that mentions "<html" in any letter case is cut down.
    if (text.contains(QLatin1String("<html"), Qt::CaseInsensitive))
        text = ExtractXmlDocument(text);

    CXmlDom document;
    if (!document.InitXMLDom(text)) {
        Tell(QStringLiteral("Xml InitXMLDom Fail."));
        return false;
    }
    QString result;
    document.GetSingleNodeText("brimvault/issuccess", result);
    if (result.compare(QLatin1String("SUCCESS"), Qt::CaseInsensitive) != 0) {
        Tell(QStringLiteral("Xml Result:") + result);
        return false;
    }

    QStringList ids;
    QStringList titles;
    QStringList sizes;
    // One call pairs the i-th title with the i-th id; sizes come from a separate call and may be
    // fewer.
    document.GetAttributeValuesAndTexts(kDocPath, "unid", ids, titles);
    if (withIndex)
        document.GetAttributeValues(kDocPath, "size", sizes);
    if (ids.isEmpty() || titles.isEmpty()) {
        Tell(QStringLiteral("Xml doc is empty"));
        return false;
    }
    if (ids.size() != titles.size()) {
        Tell(QStringLiteral("배열 크기 오류."));
        return false;
    }

    // New indices follow those already held: with keys 0 to 2 present, the ids here get 3, 4 and
    // so on.
    const int base = static_cast<int>(maps.indexUnid.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // A repeated id overwrites its title under the one upper-case key, yet in search lists it
        // still gets its own index.
        const QString id = ids[i].toUpper();
        maps.unidTitle[id] = restoreAngleBrackets(titles[i]);
        if (!withIndex)
            continue;
        maps.indexUnid[base + static_cast<int>(i)] = id;
        if (i < sizes.size())
            maps.totalSize = addCapped(maps.totalSize, parseSize(sizes[i]));
    }
    return true;
}

QString DocumentListLoader::ExtractXmlDocument(const QString& reply) {
    static const QString closing = QStringLiteral("</brimvault>");
    const qsizetype declaration = reply.indexOf(QLatin1String("<?xml"));
    const qsizetype start = declaration < 0 ? 0 : declaration;
    // The close tag is searched for only from start, so one that comes before the "<?xml"
    // declaration is passed over.
    const qsizetype close = reply.indexOf(closing, start);
    const qsizetype end = close < 0 ? reply.size() : close + closing.size();
    return reply.mid(start, end - start);
}

void DocumentListLoader::Tell(const QString& text) const {
    ShowMessage(text, m_caption);
}
