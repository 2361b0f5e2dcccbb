/*
 * Parses HTML text into a libxml2 tree that HtmlDocument owns and hands out HtmlElement wrappers
 * over its nodes for attribute access, markup, rendered text and lookups by id or tag name. Before
 * parsing, write() turns numeric references that name no character, and NUL characters, into
 * U+FFFD. Every traversal goes through nextNode or walkTree, which loop over the parent links, so
 * the serializer (serializeTree) and the text renderer (renderTree over TextBuilder) work at any
 * depth. Removed nodes stay with the document until clear(), so wrappers over them stay usable
 * until then.
 */
#include "HtmlDocument.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace {

// A null libxml string gives a null QString, which callers can tell apart from an empty one.
QString fromXml(const xmlChar* text) {
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

QString nodeName(const xmlNode* node) {
    return fromXml(node->name);
}

// Appends UTF-8 text of the tree; ASCII text (names nearly always are) goes in
// without a temporary string.
void appendXml(QString& out, const xmlChar* text) {
    // A null pointer appends nothing.
    if (!text)
        return;
    const char* chars = reinterpret_cast<const char*>(text);
    const qsizetype length = qsizetype(std::strlen(chars));
    // Every byte is checked to be below 0x80; "div" goes in as Latin-1 directly, while "café" is
    // decoded from UTF-8.
    if (std::all_of(chars, chars + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        out += QLatin1String(chars, length);
    else
        out += QString::fromUtf8(chars, length);
}

// lowerName is lower-case ASCII; its first letter is checked before the whole
// name, as most names differ there.
bool nameIs(const xmlNode* node, const char* lowerName) {
    // OR-ing with 0x20 folds an ASCII capital to lower case ('D' 0x44 becomes 'd' 0x64), so a
    // mismatch in the first letter skips xmlStrcasecmp; a node without a name never matches.
    return node->name && (node->name[0] | 0x20) == lowerName[0] &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(lowerName)) == 0;
}

bool nameIn(const xmlNode* node, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (nameIs(node, name))
            return true;
    return false;
}

// The serializer writes no end tag for these and does not descend into them.
bool isVoidElement(const xmlNode* node) {
    return nameIn(node, {"area", "base", "basefont", "br", "col", "embed", "frame", "hr", "img", "input",
                         "isindex", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Text directly inside these is serialized without escaping.
bool isRawTextElement(const xmlNode* node) {
    return nameIn(node, {"script", "style", "xmp", "plaintext"});
}

// The text renderer skips these together with everything below them.
bool isHiddenFromText(const xmlNode* node) {
    return nameIn(node, {"script", "style", "head", "title", "template", "noscript"});
}

// Rendered text gets a line end before and after each of these; "hr" is also void, so it gets no
// end tag.
bool isBlockElement(const xmlNode* node) {
    return nameIn(node, {"address", "article", "aside",  "blockquote", "body",  "caption",  "center",
                         "dd",      "dir",     "div",    "dl",         "dt",    "fieldset", "figcaption",
                         "figure",  "footer",  "form",   "h1",         "h2",    "h3",       "h4",
                         "h5",      "h6",      "header", "hr",         "html",  "legend",   "li",
                         "listing", "main",    "menu",   "nav",        "ol",    "p",        "pre",
                         "section", "table",   "tbody",  "tfoot",      "thead", "tr",       "ul"});
}

// Cells are set apart by a single pending space, not by line ends.
bool isTableCell(const xmlNode* node) {
    return nameIn(node, {"td", "th"});
}

// The attribute name is matched without regard to case; a null or non-element node gives nullptr,
// and with several matches the first in list order wins.
xmlAttr* findAttribute(const xmlNode* node, const QString& name) {
    if (!node || node->type != XML_ELEMENT_NODE)
        return nullptr;
    const QByteArray wanted = name.toUtf8();
    for (xmlAttr* attr = node->properties; attr; attr = attr->next)
        if (xmlStrcasecmp(attr->name, reinterpret_cast<const xmlChar*>(wanted.constData())) == 0)
            return attr;
    return nullptr;
}

QString attributeValue(const xmlNode* node, const xmlAttr* attr) {
    xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
    // An attribute without a value gives an empty but non-null string, so getAttribute tells
    // "present and empty" apart from "absent" (null).
    QString result = value ? fromXml(value) : QString(QLatin1String(""));
    xmlFree(value);
    return result;
}

// ---- tree walks ---------------------------------------------------------------
// Page content decides the nesting depth and the parser sets no limit, so every
// walk is a loop over the parent links, never a recursion.

bool entersChildren(const xmlNode* node, const xmlNode* top) {
    // The subtree's top is always entered whatever its type (the document node in the lookups),
    // while a node below it is entered only when it is an element.
    return node->children && (node == top || node->type == XML_ELEMENT_NODE);
}

// The node after node in document order inside top's subtree, or nullptr.
xmlNode* nextNode(const xmlNode* node, const xmlNode* top) {
    // First the children, then the node's own next sibling, and otherwise the next sibling of the
    // nearest ancestor that has one.
    if (entersChildren(node, top))
        return node->children;
    // The climb stops at top, so the siblings of top and the nodes after it are never reached.
    for (; node && node != top; node = node->parent)
        if (node->next)
            return node->next;
    return nullptr;
}

// Visits top and every node below it in document order: enter(node) before its
// children (false skips them), leave(node) after them; both see every node.
template <typename Enter, typename Leave> void walkTree(const xmlNode* top, Enter&& enter, Leave&& leave) {
    const xmlNode* node = top;
    while (true) {
        // When enter declines, or there is nothing to enter, the node is left at once and the walk
        // moves sideways or up.
        if (enter(node) && entersChildren(node, top)) {
            node = node->children;
            continue;
        }
        // Leaving a last child climbs to its parent and leaves that parent too, until a node with
        // a next sibling turns up or top itself has been left.
        while (true) {
            leave(node);
            // Stopping at top keeps top's siblings out of the walk; enter and leave each run
            // exactly once per visited node.
            if (node == top)
                return;
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
        }
    }
}

// ---- serializer ---------------------------------------------------------

bool isSimpleValue(const QString& value) {
    // An empty value counts as not simple, so it is written as name="" rather than as a bare
    // name=.
    if (value.isEmpty())
        return false;
    for (QChar c : value) {
        const char16_t u = c.unicode();
        // Only ASCII letters, digits and ".-_" may go without quotes: class=main-1 stays bare,
        // while "a b" is quoted.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '.' || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Appends text with the characters escape() names replaced, copying the runs
// between them whole.
template <typename Escape> void appendEscaped(QString& out, QStringView text, Escape&& escape) {
    // runStart marks the first character not yet copied; for "a&b" the step at i=1 appends "a"
    // then "&amp;" and sets runStart to 2, and the tail "b" is appended after the loop.
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QLatin1String replacement = escape(text[i].unicode());
        if (replacement.isEmpty())
            continue;
        out += text.sliced(runStart, i - runStart);
        out += replacement;
        runStart = i + 1;
    }
    out += text.sliced(runStart);
}

// A no-break space is written as &nbsp; so that it survives as a visible entity.
void appendEscapedText(QString& out, QStringView text) {
    appendEscaped(out, text, [](char16_t c) {
        switch (c) {
        case '&':
            return QLatin1String("&amp;");
        case '<':
            return QLatin1String("&lt;");
        case '>':
            return QLatin1String("&gt;");
        case 0xA0:
            return QLatin1String("&nbsp;");
        default:
            return QLatin1String();
        }
    });
}

// Only & and the double quote need escaping, since values that are not simple are always enclosed
// in double quotes.
void appendEscapedAttribute(QString& out, QStringView value) {
    appendEscaped(out, value, [](char16_t c) {
        switch (c) {
        case '&':
            return QLatin1String("&amp;");
        case '"':
            return QLatin1String("&quot;");
        default:
            return QLatin1String();
        }
    });
}

void appendStartTag(const xmlNode* node, QString& out) {
    out += QLatin1Char('<');
    appendXml(out, node->name);
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        out += QLatin1Char(' ');
        appendXml(out, attr->name);
        // An attribute without children is written as its bare name, as in <input disabled>.
        if (!attr->children)
            continue; // written without a value
        const QString value = attributeValue(node, attr);
        out += QLatin1Char('=');
        if (isSimpleValue(value)) {
            out += value;
        } else {
            out += QLatin1Char('"');
            appendEscapedAttribute(out, value);
            out += QLatin1Char('"');
        }
    }
    out += QLatin1Char('>');
}

// The parent must be an element named script, style, xmp or plaintext.
bool insideRawText(const xmlNode* node) {
    return node->parent && node->parent->type == XML_ELEMENT_NODE && isRawTextElement(node->parent);
}

// Writes node and everything below it.
void serializeTree(const xmlNode* top, QString& out) {
    // Only a non-void element returns true, which makes walkTree descend into it; every other node
    // writes itself completely here.
    const auto enter = [&out](const xmlNode* node) {
        switch (node->type) {
        case XML_ELEMENT_NODE:
            appendStartTag(node, out);
            return !isVoidElement(node);
        case XML_TEXT_NODE:
            // Raw text is written as it is, so a "<" inside a script is not turned into "&lt;".
            if (insideRawText(node))
                appendXml(out, node->content);
            else
                appendEscapedText(out, fromXml(node->content));
            break;
        case XML_CDATA_SECTION_NODE:
            appendXml(out, node->content);
            break;
        case XML_COMMENT_NODE:
            out += QLatin1String("<!--");
            appendXml(out, node->content);
            out += QLatin1String("-->");
            break;
        case XML_ENTITY_REF_NODE:
            out += QLatin1Char('&');
            appendXml(out, node->name);
            out += QLatin1Char(';');
            break;
        default:
            break; // processing instructions, DTD nodes: not part of the markup we hand out
        }
        return false;
    };
    // leave is called for every node, so the test here keeps end tags to non-void elements; an
    // empty element still gets one, as in <p></p>.
    const auto leave = [&out](const xmlNode* node) {
        if (node->type == XML_ELEMENT_NODE && !isVoidElement(node)) {
            out += QLatin1String("</");
            appendXml(out, node->name);
            out += QLatin1Char('>');
        }
    };
    walkTree(top, enter, leave);
}

// ---- rendered text ----------------------------------------------------------

class TextBuilder {
public:
    // A whitespace run collapses into one pending space that is written only before the next
    // visible character and never at a line start, so "  a \n b " becomes "a b", with the trailing
    // space dropped.
    void text(const QString& chunk) {
        for (QChar c : chunk) {
            if (isSpace(c)) {
                m_pendingSpace = true;
                continue;
            }
            if (m_pendingSpace && !atLineStart())
                m_out += QLatin1Char(' ');
            m_pendingSpace = false;
            m_out += c;
        }
    }

    // The text is kept as it is, except that each "\n", each "\r" and each "\r\n" becomes "\r\n":
    // "a\r\nb\rc" gives "a\r\nb\r\nc".
    void preformatted(const QString& chunk) {
        flushSpace();
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            const QChar c = chunk.at(i);
            if (c == QLatin1Char('\r') && i + 1 < chunk.size() && chunk.at(i + 1) == QLatin1Char('\n'))
                continue; // the LF that follows writes the line end
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                m_out += QLatin1String("\r\n");
            else
                m_out += c;
        }
    }

    // A line end is always written, even at a line start, so two <br> in a row leave an empty
    // line.
    void lineBreak() {
        m_pendingSpace = false;
        m_out += QLatin1String("\r\n");
    }

    // A line end is written only after some text that has not already ended a line, so nested
    // blocks and empty blocks do not pile up blank lines.
    void blockBoundary() {
        m_pendingSpace = false;
        if (!m_out.isEmpty() && !atLineStart())
            m_out += QLatin1String("\r\n");
    }

    // Two adjacent cells come out as "a b", with no space added when a cell starts a line.
    void cellBoundary() { m_pendingSpace = true; }

    QString result() const { return m_out; }

private:
    static bool isSpace(QChar c) {
        const char16_t u = c.unicode();
        return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
    }
    // Empty output counts as a line start, so nothing ever begins with a space or a line end.
    bool atLineStart() const { return m_out.isEmpty() || m_out.endsWith(QLatin1Char('\n')); }
    void flushSpace() {
        if (m_pendingSpace && !atLineStart())
            m_out += QLatin1Char(' ');
        m_pendingSpace = false;
    }

    QString m_out;
    bool m_pendingSpace = false;
};

bool isPreformatted(const xmlNode* node) {
    return nameIn(node, {"pre", "xmp", "listing", "plaintext", "textarea"});
}

// Renders node and everything below it; preDepth counts the preformatted
// elements around the current node.
void renderTree(const xmlNode* top, TextBuilder& text, int preDepth) {
    // Hidden elements, br and non-element nodes get neither boundaries nor a descent; comments
    // therefore add nothing.
    const auto rendered = [](const xmlNode* node) {
        return node->type == XML_ELEMENT_NODE && !isHiddenFromText(node) && !nameIs(node, "br");
    };
    const auto enter = [&](const xmlNode* node) {
        // preDepth is shared by reference with leave, so any preformatted ancestor inside this
        // subtree switches its text to verbatim output.
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (preDepth > 0)
                text.preformatted(fromXml(node->content));
            else
                text.text(fromXml(node->content));
            return false;
        }
        // br writes its line end here and then counts as not rendered, so leave does nothing for
        // it.
        if (node->type == XML_ELEMENT_NODE && nameIs(node, "br"))
            text.lineBreak();
        if (!rendered(node))
            return false;
        if (isBlockElement(node))
            text.blockBoundary();
        if (isTableCell(node))
            text.cellBoundary();
        if (isPreformatted(node))
            ++preDepth;
        return true;
    };
    const auto leave = [&](const xmlNode* node) {
        if (!rendered(node))
            return;
        // The same rendered() test guards the increment in enter, so each decrement here matches
        // an earlier increment.
        if (isPreformatted(node))
            --preDepth;
        if (isBlockElement(node))
            text.blockBoundary();
        if (isTableCell(node))
            text.cellBoundary();
    };
    walkTree(top, enter, leave);
}

bool hasScheme(const QString& address) {
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = address.at(i);
        const bool ok = c.isLetter() || (i > 0 && (c.isDigit() || c == QLatin1Char('+') ||
                                                   c == QLatin1Char('-') || c == QLatin1Char('.')));
        if (!ok || c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// A numeric character reference that names no character: zero (the parser
// drops it), a surrogate or beyond U+10FFFF.
bool namesNoCharacter(QStringView digits, int base) {
    // Leading zeros are dropped before counting digits; more than eight digits that remain must
    // lie beyond U+10FFFF, and eight or fewer always fit in a uint.
    while (digits.startsWith(u'0'))
        digits = digits.sliced(1);
    if (digits.size() > 8)
        return true;
    bool ok = false;
    // Zeros alone leave nothing, which counts as 0: "&#000;" names no character, "&#xD800;" is a
    // surrogate, while "&#65;" is accepted.
    const uint value = digits.isEmpty() ? 0 : digits.toUInt(&ok, base);
    return !ok || value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF;
}

// Such a reference becomes U+FFFD, as in a browser and as a NUL byte does;
// the text of script and style elements holds no references and stays.
QString withNoCharacterReferencesToNothing(const QString& html) {
    // Without "&#" nothing can match, so the input is returned unchanged.
    if (!html.contains(QLatin1String("&#")))
        return html;
    // The first alternative consumes a whole script, style or xmp element up to its matching end
    // tag without filling groups 2 or 3, so references inside it are skipped; the second
    // alternative takes a hex or decimal reference with an optional ";".
    static const QRegularExpression kReference(
        QStringLiteral(R"(<(script|style|xmp)\b.*?</\1\s*>|&#(?:[xX]([0-9A-Fa-f]+)|([0-9]+));?)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString out;
    qsizetype copied = 0;
    for (auto it = kReference.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const bool hex = m.capturedLength(2) > 0;
        if (!hex && m.capturedLength(3) == 0)
            continue; // a raw text element
        if (!namesNoCharacter(m.capturedView(hex ? 2 : 3), hex ? 16 : 10))
            continue;
        out += QStringView(html).sliced(copied, m.capturedStart() - copied);
        out += QChar(QChar::ReplacementCharacter);
        copied = m.capturedEnd();
    }
    // copied is still 0 only when nothing was replaced.
    if (copied == 0)
        return html;
    out += QStringView(html).sliced(copied);
    return out;
}

} // namespace

// ---- HtmlElement --------------------------------------------------------------

QString HtmlElement::tagName() const {
    // The name is upper-cased; an element without a node gives a null string.
    return m_node ? nodeName(m_node).toUpper() : QString();
}

bool HtmlElement::hasAttribute(const QString& name) const {
    return findAttribute(m_node, name) != nullptr;
}

QString HtmlElement::getAttribute(const QString& name) const {
    const xmlAttr* attr = findAttribute(m_node, name);
    return attr ? attributeValue(m_node, attr) : QString();
}

// An existing attribute keeps the spelling of its stored name; a new one is added under the
// lower-cased name. An element without a node ignores the call.
void HtmlElement::setAttribute(const QString& name, const QString& value) {
    if (!m_node)
        return;
    xmlAttr* existing = findAttribute(m_node, name);
    const QByteArray utf8Value = value.toUtf8();
    if (existing) {
        xmlSetProp(m_node, existing->name, reinterpret_cast<const xmlChar*>(utf8Value.constData()));
        return;
    }
    const QByteArray utf8Name = name.toLower().toUtf8();
    xmlSetProp(m_node, reinterpret_cast<const xmlChar*>(utf8Name.constData()),
               reinterpret_cast<const xmlChar*>(utf8Value.constData()));
}

// The pairs come in the order of the stored attribute list, with their names as stored.
QList<std::pair<QString, QString>> HtmlElement::attributes() const {
    QList<std::pair<QString, QString>> result;
    if (!m_node)
        return result;
    for (const xmlAttr* attr = m_node->properties; attr; attr = attr->next)
        result.append({fromXml(attr->name), attributeValue(m_node, attr)});
    return result;
}

// A missing attribute stays null and an address with a scheme comes back unchanged; any other
// value is put under "about:", so "img.png" becomes "about:img.png".
QString HtmlElement::src() const {
    const QString value = getAttribute(QStringLiteral("src"));
    if (value.isNull() || hasScheme(value))
        return value;
    // An empty address names the document itself, which is blank.
    if (value.trimmed().isEmpty())
        return QStringLiteral("about:blank");
    return QStringLiteral("about:") + value;
}

QString HtmlElement::nameProp() const {
    QString address = src();
    for (qsizetype i = 0; i < address.size(); ++i) {
        if (address.at(i) == QLatin1Char('?') || address.at(i) == QLatin1Char('#')) {
            address.truncate(i);
            break;
        }
    }
    return address.mid(address.lastIndexOf(QLatin1Char('/')) + 1);
}

// All children feed one builder, so boundaries between siblings merge; a preformatted element
// starts its children at depth 1, so innerText of a <pre> keeps its line ends.
QString HtmlElement::innerText() const {
    if (!m_node)
        return QString();
    TextBuilder text;
    for (const xmlNode* child = m_node->children; child; child = child->next)
        renderTree(child, text, isPreformatted(m_node) ? 1 : 0);
    return text.result();
}

// The markup of the children only, in order, without the element's own tags.
QString HtmlElement::innerHTML() const {
    QString out;
    if (m_node)
        for (const xmlNode* child = m_node->children; child; child = child->next)
            serializeTree(child, out);
    return out;
}

QString HtmlElement::outerHTML() const {
    QString out;
    if (m_node)
        serializeTree(m_node, out);
    return out;
}

// A node without a parent (the detached root, or a node already removed) is left alone; an
// unlinked node goes to the document, which frees it in clear(), so wrappers over it stay valid
// until then.
void HtmlElement::removeNode() {
    if (!m_node || !m_node->parent)
        return;
    xmlUnlinkNode(m_node);
    m_document->keepRemoved(m_node);
}

// ---- HtmlDocument -------------------------------------------------------------

HtmlDocument::HtmlDocument() = default;

HtmlDocument::~HtmlDocument() {
    clear();
}

// Unlinked nodes are no longer part of the tree, so xmlFreeDoc would not reach them; they are
// freed one by one first.
void HtmlDocument::clear() {
    for (xmlNode* node : m_removed)
        xmlFreeNode(node);
    m_removed.clear();
    if (m_doc)
        xmlFreeDoc(m_doc);
    m_doc = nullptr;
}

// Any earlier tree is dropped first; empty input leaves no document and still succeeds, after
// which isEmpty() answers true.
bool HtmlDocument::write(const QString& html) {
    clear();
    // The parser ends the document at a NUL; a browser shows U+FFFD in its place.
    const QString text = withNoCharacterReferencesToNothing(html);
    const QByteArray utf8 =
        text.contains(QChar(0)) ? QString(text).replace(QChar(0), QChar(0xFFFD)).toUtf8() : text.toUtf8();
    if (utf8.isEmpty())
        return true;
    // The parser recovers from broken markup, reports no errors or warnings and loads nothing over
    // the network; the declared encoding is ignored because the bytes are always UTF-8, and
    // XML_PARSE_HUGE lifts the parser's size limits.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                        HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;
    m_doc = htmlReadMemory(utf8.constData(), static_cast<int>(utf8.size()), nullptr, "UTF-8", options);
    return m_doc != nullptr;
}

bool HtmlDocument::isEmpty() const {
    return !m_doc || !xmlDocGetRootElement(m_doc);
}

HtmlElement HtmlDocument::documentElement() const {
    xmlNode* root = m_doc ? xmlDocGetRootElement(m_doc) : nullptr;
    // The const_cast lets elements found through a const document still hand removed nodes back to
    // it.
    return root ? HtmlElement(const_cast<HtmlDocument*>(this), root) : HtmlElement();
}

// Every node below the document node is tried in document order; the first whose "id" (name
// matched without regard to case) equals the wanted value byte for byte wins.
HtmlElement HtmlDocument::getElementById(const QString& id) const {
    if (!m_doc)
        return HtmlElement();
    const QByteArray wanted = id.toUtf8();
    const xmlNode* top = reinterpret_cast<const xmlNode*>(m_doc);
    for (xmlNode* node = nextNode(top, top); node; node = nextNode(node, top)) {
        const xmlAttr* attr = findAttribute(node, QStringLiteral("id"));
        if (attr && attributeValue(node, attr).toUtf8() == wanted)
            return HtmlElement(const_cast<HtmlDocument*>(this), node);
    }
    return HtmlElement();
}

// Tag names match without regard to case, and every match is returned in document order.
QList<HtmlElement> HtmlDocument::getElementsByTagName(const QString& tagName) const {
    QList<HtmlElement> result;
    if (!m_doc)
        return result;
    const QByteArray wanted = tagName.toUtf8();
    const xmlNode* top = reinterpret_cast<const xmlNode*>(m_doc);
    for (xmlNode* node = nextNode(top, top); node; node = nextNode(node, top))
        if (node->type == XML_ELEMENT_NODE &&
            xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(wanted.constData())) == 0)
            result.append(HtmlElement(const_cast<HtmlDocument*>(this), node));
    return result;
}
