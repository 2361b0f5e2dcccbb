/*
 * Picks the charset for a fetched page's bytes and decodes them. A byte-order mark decides alone.
 * Otherwise the declarations from the HTTP Content-Type, the first META before the body, the
 * parent page and the CS setting become candidates, in that order. Each converter name is kept
 * once, and labels with no known converter are collected. UTF-8 is added when missing, and CP949
 * only when nothing usable was declared. The first candidate is decoded. If that needed
 * replacement characters, the remaining candidates are tried in order, and the first one that
 * decodes cleanly wins, with the rejected charset recorded.
 */
#include "PageCharset.h"

#include "AnsiCodec.h"
#include "CharsetLabels.h"

#include <QStringList>

#include <algorithm>
#include <string_view>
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
    // For "<metadata", lowerName "meta" matches the letters, but 'd' at end is no delimiter, so
    // the result is false.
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
        // Skipping '/' lets a self-closing "/>" end at '>' instead of reading "/" as an attribute.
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
        // An attribute without "=" is reported with an empty value.
        if (m_pos >= m_page.size() || m_page.at(m_pos) != '=')
            return true;
        ++m_pos;
        SkipSpace();
        // A quoted value runs to the matching quote or to the page's end. The step past it may
        // leave m_pos beyond the end, which every later loop stops at through its size check.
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
    // A non-empty charset attribute wins at once. Repeated http-equiv or content attributes keep
    // the last one.
    while (attributes.Next(name, value)) {
        const QString text = QString::fromLatin1(value).trimmed();
        if (name == "charset" && !text.isEmpty())
            return text;
        if (name == "http-equiv")
            httpEquiv = text;
        else if (name == "content")
            content = text;
    }
    // Only http-equiv "content-type" in any case lets the content value's charset parameter count.
    if (httpEquiv.compare(QLatin1String("content-type"), Qt::CaseInsensitive) != 0)
        return QString();
    return PageCharset::FromContentType(content);
}

// A candidate charset of a page: the converter's name and what declared it.
struct Candidate {
    QString codec;
    QString declared;
    QString source;
};

struct ByteOrderMark {
    QByteArrayView bytes;
    const char* codec;
};

const ByteOrderMark kByteOrderMarks[] = {
    {"\xEF\xBB\xBF", "UTF-8"},
    {"\xFF\xFE", "UTF-16LE"},
    {"\xFE\xFF", "UTF-16BE"},
};

QString declarationText(const QString& source, const QString& declared) {
    return declared.isEmpty() ? QStringLiteral("none declared")
                              : QStringLiteral("%1 declares \"%2\"").arg(source, declared);
}

// The usable declarations in the order they count, each charset once.
QList<Candidate> declaredCandidates(const QByteArray& bytes, const QString& contentType,
                                    const QString& fallback, const QString& parentCharset,
                                    QStringList& unknown) {
    struct Declaration {
        QString declared;
        const char* source;
        bool label; // false: the converter's name already
    };
    // Array order is precedence. The parent charset is already a converter name, so it skips the
    // label lookup.
    const Declaration declarations[] = {
        {PageCharset::FromContentType(contentType), "HTTP header", true},
        {PageCharset::FromMeta(bytes), "META", true},
        {parentCharset, "parent page", false},
        {fallback.trimmed(), "CS setting", true},
    };
    QList<Candidate> candidates;
    for (const auto& [declared, source, label] : declarations) {
        if (declared.isEmpty())
            continue;
        QString codec = label ? CharsetLabels::Codec(declared) : declared;
        // The label is reported through unknown and contributes no candidate.
        if (codec.isEmpty()) {
            unknown.append(declared);
            continue;
        }
        // A page whose META could be read is not in a two-byte form of
        // Unicode, whatever the META says.
        if (CharsetLabels::IsUtf16(codec) && source == std::string_view("META"))
            codec = QStringLiteral("UTF-8");
        // When two sources map to the same converter, only the earlier one is kept with its
        // declared text and source.
        const bool seen = std::any_of(candidates.begin(), candidates.end(),
                                      [&](const Candidate& c) { return c.codec == codec; });
        if (!seen)
            candidates.append({codec, declared, QLatin1String(source)});
    }
    return candidates;
}

} // namespace

QString PageCharset::FromContentType(QStringView contentType) {
    const QString lower = contentType.toString().toLower();
    // Searching the lower-cased copy finds "charset" in any case, while the value is cut from
    // contentType so its own case is kept.
    for (qsizetype at = lower.indexOf(QLatin1String("charset")); at >= 0;
         at = lower.indexOf(QLatin1String("charset"), at + 1)) {
        // 7 is the length of "charset". An occurrence not followed by "=" (such as "charsets")
        // moves on to the next one. For example, "text/html; charset = \"EUC-KR\"" yields EUC-KR.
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
        // An unquoted value ends at whitespace, ';' or a quote character. A quoted one ends at its
        // closing quote or the text's end.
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
        // A comment is skipped whole, so a META inside it is ignored, and an unclosed comment ends
        // the search with nothing found.
        if (page.sliced(lt).startsWith("<!--")) {
            const qsizetype end = page.indexOf("-->", lt + 4);
            if (end < 0)
                return QString();
            pos = end + 3;
            continue;
        }
        if (tagAt(page, lt, "body"))
            return QString();
        // lt + 5 is just past "<meta". A META without a charset lets the scan continue to later
        // tags.
        if (tagAt(page, lt, "meta")) {
            const QString charset = metaCharset(page, lt + 5);
            if (!charset.isEmpty())
                return charset;
        }
        pos = lt + 1;
    }
}

QString PageText::Declaration() const {
    return declarationText(source, declared);
}

PageText PageCharset::Decode(const QByteArray& bytes, const QString& contentType, const QString& fallback,
                             const QString& parentCharset) {
    PageText page;
    // The mark is stripped before decoding, and declarations are not consulted.
    for (const ByteOrderMark& mark : kByteOrderMarks) {
        if (QByteArrayView(bytes).startsWith(mark.bytes)) {
            page.charset = QLatin1String(mark.codec);
            page.source = QStringLiteral("byte-order mark");
            page.text = AnsiCodec(mark.codec).toUnicode(bytes.sliced(mark.bytes.size()), &page.replaced);
            return page;
        }
    }
    QList<Candidate> candidates =
        declaredCandidates(bytes, contentType, fallback, parentCharset, page.unknown);
    // Taken before UTF-8 is appended: with no declarations the list becomes UTF-8, CP949, but a
    // declared EUC-KR gives EUC-KR, UTF-8.
    const bool nothingUsable = candidates.isEmpty();
    if (std::none_of(candidates.begin(), candidates.end(),
                     [](const Candidate& c) { return c.codec == QLatin1String("UTF-8"); }))
        candidates.append({QStringLiteral("UTF-8"), QString(), QString()});
    if (nothingUsable)
        candidates.append({QStringLiteral("CP949"), QString(), QString()});
    const Candidate& first = candidates.first();
    page.charset = first.codec;
    page.declared = first.declared;
    page.source = first.source;
    page.text = AnsiCodec(first.codec.toStdString()).toUnicode(bytes, &page.replaced);
    // replaced reports that the converter had to substitute characters.
    if (!page.replaced)
        return page;
    // Every candidate is another charset: each is read at most once.
    for (const Candidate& other : candidates.sliced(1)) {
        bool replaced = false;
        QString text = AnsiCodec(other.codec.toStdString()).toUnicode(bytes, &replaced);
        if (replaced)
            continue;
        // The first candidate is kept as rejected so its declaration can be shown.
        page.rejectedCharset = first.codec;
        page.rejectedDeclaration = declarationText(first.source, first.declared);
        page.text = std::move(text);
        page.charset = other.codec;
        page.declared = other.declared;
        page.source = other.source;
        page.replaced = false;
        return page;
    }
    // When no candidate decodes cleanly, the first candidate's text stays, with replaced still
    // true.
    return page;
}
