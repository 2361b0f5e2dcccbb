#include "PageCharset.h"

#include "AnsiCodec.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether the page has the tag name lowerName right after the "<" at lt.
bool tagAt(QByteArrayView page, qsizetype lt, QByteArrayView lowerName) {
    const qsizetype end = lt + 1 + lowerName.size();
    if (end > page.size())
        return false;
    for (qsizetype i = 0; i < lowerName.size(); ++i)
        if (lowerAscii(page.at(lt + 1 + i)) != lowerName.at(i))
            return false;
    return end == page.size() || isSpace(page.at(end)) || page.at(end) == '/' || page.at(end) == '>';
}

// The attributes of one tag, read from pos up to its ">": names in lower case.
class TagAttributes {
public:
    TagAttributes(QByteArrayView page, qsizetype pos) : m_page(page), m_pos(pos) {}

    // The next attribute, false at the end of the tag.
    bool Next(QByteArray& name, QByteArray& value) {
        while (m_pos < m_page.size() && (isSpace(m_page.at(m_pos)) || m_page.at(m_pos) == '/'))
            ++m_pos;
        if (m_pos >= m_page.size() || m_page.at(m_pos) == '>')
            return false;
        name.clear();
        value.clear();
        while (m_pos < m_page.size() && !isSpace(m_page.at(m_pos)) && m_page.at(m_pos) != '=' &&
               m_page.at(m_pos) != '>' && m_page.at(m_pos) != '/')
            name += lowerAscii(m_page.at(m_pos++));
        SkipSpace();
        if (m_pos >= m_page.size() || m_page.at(m_pos) != '=')
            return true;
        ++m_pos;
        SkipSpace();
        if (m_pos < m_page.size() && (m_page.at(m_pos) == '"' || m_page.at(m_pos) == '\'')) {
            const char quote = m_page.at(m_pos++);
            while (m_pos < m_page.size() && m_page.at(m_pos) != quote)
                value += m_page.at(m_pos++);
            ++m_pos;
        } else {
            while (m_pos < m_page.size() && !isSpace(m_page.at(m_pos)) && m_page.at(m_pos) != '>')
                value += m_page.at(m_pos++);
        }
        return true;
    }

private:
    void SkipSpace() {
        while (m_pos < m_page.size() && isSpace(m_page.at(m_pos)))
            ++m_pos;
    }

    QByteArrayView m_page;
    qsizetype m_pos;
};

// The charset a META tag that starts at pos declares, or empty.
QString metaCharset(QByteArrayView page, qsizetype pos) {
    TagAttributes attributes(page, pos);
    QByteArray name;
    QByteArray value;
    QString httpEquiv;
    QString content;
    while (attributes.Next(name, value)) {
        const QString text = QString::fromLatin1(value).trimmed();
        if (name == "charset" && !text.isEmpty())
            return text;
        if (name == "http-equiv")
            httpEquiv = text;
        else if (name == "content")
            content = text;
    }
    if (httpEquiv.compare(QLatin1String("content-type"), Qt::CaseInsensitive) != 0)
        return QString();
    return PageCharset::FromContentType(content);
}

// Names of EUC-KR (and of the code page itself) that are read as CP949.
bool isKoreanCodePage(const QString& lower) {
    static const char* const kNames[] = {
        "euc-kr", "euckr",      "cseuckr",     "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601",
        "korean", "iso-ir-149", "windows-949", "x-windows-949",  "cp949",          "uhc"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* name) { return lower == QLatin1String(name); });
}

// A charset name is letters, digits and a few marks: anything else (iconv's
// "//IGNORE" suffix among them) is no name.
bool isPlainName(const QString& name) {
    if (name.isEmpty() || name.size() > 40)
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '-' || u == '_' || u == '.' || u == ':';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QString PageCharset::FromContentType(QStringView contentType) {
    const QString lower = contentType.toString().toLower();
    for (qsizetype at = lower.indexOf(QLatin1String("charset")); at >= 0;
         at = lower.indexOf(QLatin1String("charset"), at + 1)) {
        qsizetype pos = at + 7;
        while (pos < lower.size() && lower.at(pos).isSpace())
            ++pos;
        if (pos >= lower.size() || lower.at(pos) != QLatin1Char('='))
            continue;
        ++pos;
        while (pos < lower.size() && lower.at(pos).isSpace())
            ++pos;
        const bool quoted = pos < lower.size() && (lower.at(pos) == u'"' || lower.at(pos) == u'\'');
        const QChar quote = quoted ? lower.at(pos++) : QChar();
        qsizetype end = pos;
        while (end < lower.size() && (quoted ? lower.at(end) != quote
                                             : !lower.at(end).isSpace() && lower.at(end) != u';' &&
                                                   lower.at(end) != u'"' && lower.at(end) != u'\''))
            ++end;
        return contentType.mid(pos, end - pos).toString().trimmed();
    }
    return QString();
}

QString PageCharset::FromMeta(QByteArrayView page) {
    qsizetype pos = 0;
    while (true) {
        const qsizetype lt = page.indexOf('<', pos);
        if (lt < 0)
            return QString();
        if (page.sliced(lt).startsWith("<!--")) {
            const qsizetype end = page.indexOf("-->", lt + 4);
            if (end < 0)
                return QString();
            pos = end + 3;
            continue;
        }
        if (tagAt(page, lt, "body"))
            return QString();
        if (tagAt(page, lt, "meta")) {
            const QString charset = metaCharset(page, lt + 5);
            if (!charset.isEmpty())
                return charset;
        }
        pos = lt + 1;
    }
}

QString PageCharset::CodecName(const QString& declared) {
    const QString name = declared.trimmed();
    if (!isPlainName(name))
        return QString();
    const QString lower = name.toLower();
    if (isKoreanCodePage(lower))
        return QStringLiteral("CP949");
    const QString upper = name.toUpper();
    return AnsiCodec(upper.toStdString()).isValid() ? upper : QString();
}

PageText PageCharset::Decode(const QByteArray& bytes, const QString& contentType, const QString& fallback) {
    PageText page;
    QString metaDeclared = FromMeta(bytes);
    // A page whose META could be read is not in a two-byte form of Unicode,
    // whatever the META says.
    if (metaDeclared.startsWith(QLatin1String("utf-16"), Qt::CaseInsensitive))
        metaDeclared = QStringLiteral("utf-8");
    const std::pair<QString, const char*> declarations[] = {
        {FromContentType(contentType), "HTTP header"},
        {metaDeclared, "META"},
        {fallback.trimmed(), "CS setting"},
    };
    page.charset = QStringLiteral("UTF-8");
    for (const auto& [declared, source] : declarations) {
        if (declared.isEmpty())
            continue;
        const QString codec = CodecName(declared);
        if (codec.isEmpty()) {
            page.unknown.append(declared);
            continue;
        }
        page.charset = codec;
        page.declared = declared;
        page.source = QLatin1String(source);
        break;
    }
    page.text = AnsiCodec(page.charset.toStdString()).toUnicode(bytes, &page.replaced);
    return page;
}
