/*
 * Loads a reply text into a libxml2 document owned by CXmlDom and answers XPath queries against
 * it. InitXMLDom removes U+0001 to U+0008, parses the UTF-8 bytes with a fresh parser context and
 * keeps any failure message. When parsing fails, it installs an empty document so that queries
 * still have a tree to search. Every query goes through ForEachSelected, which evaluates the
 * expression and passes each selected node to a lambda that appends to the caller's lists. Node
 * texts come from nodeText, which joins text and CDATA children and never expands entity
 * references.
 */
#include "XmlDom.h"

#include <QDebug>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <climits>
#include <mutex>
#include <vector>

namespace {

// call_once runs xmlInitParser a single time across all threads, even when two objects are
// constructed at the same moment; every constructor calls this.
void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// A null pointer gives a null QString, so missing content reads as empty.
QString fromXml(const xmlChar* text) {
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// A null or empty text counts as blank. Only space, tab, CR and LF count as white space, so a node
// holding a non-breaking space is kept.
bool isBlankText(const xmlChar* text) {
    for (const xmlChar* c = text; c && *c; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n')
            return false;
    }
    return true;
}

// Drops the text nodes that hold only white space, except below an element
// that asks to keep its spaces with xml:space="preserve".
void dropBlankTextNodes(xmlDocPtr document) {
    // An explicit stack replaces recursion, so deep nesting does not grow the call stack. The null
    // root of an empty document is popped and skipped.
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(document)};
    while (!pending.empty()) {
        xmlNodePtr element = pending.back();
        pending.pop_back();
        if (!element)
            continue;
        // libxml2 returns 1 when the element, or its nearest ancestor that carries xml:space, says
        // "preserve".
        const bool preserve = xmlNodeGetSpacePreserve(element) == 1;
        for (xmlNodePtr child = element->children; child;) {
            // The next sibling is read first because unlinking and freeing the child would make
            // child->next unusable.
            xmlNodePtr next = child->next;
            if (child->type == XML_ELEMENT_NODE) {
                pending.push_back(child);
            } else if (child->type == XML_TEXT_NODE && !preserve && isBlankText(child->content)) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
            child = next;
        }
    }
}

// The texts and CDATA sections below a node, in document order. Entity
// references are not followed: their replacement text is never expanded.
void appendDescendantText(const xmlNode* node, QByteArray& out) {
    // Only elements are descended into; comments, processing instructions and entity references
    // add nothing. For example, <a>x<b>y</b><!--c-->z</a> gives "xyz".
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content)
                out.append(reinterpret_cast<const char*>(child->content));
        } else if (child->type == XML_ELEMENT_NODE) {
            appendDescendantText(child, out);
        }
    }
}

QString nodeText(const xmlNode* node) {
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return fromXml(node->content);
    // This branch covers elements, attributes and the document node. An attribute's value lives in
    // its text children, so it is collected the same way.
    default: {
        QByteArray text;
        appendDescendantText(node, text);
        return QString::fromUtf8(text);
    }
    }
}

QByteArray qualifiedName(const xmlNode* node) {
    // Attributes are passed in cast to xmlNode; the name and ns fields they read sit at the same
    // places in both structs.
    QByteArray name(reinterpret_cast<const char*>(node->name));
    // Gives the name as written, e.g. "dc:title", so callers must ask with the prefix.
    if (node->ns && node->ns->prefix)
        name = QByteArray(reinterpret_cast<const char*>(node->ns->prefix)) + ':' + name;
    return name;
}

// The attribute of that exact name given in the document (no DTD defaults).
const xmlAttr* findAttribute(const xmlNode* node, const char* name) {
    // A selected attribute node is not an element, so an expression such as "//@x" finds no
    // attribute here.
    if (node->type != XML_ELEMENT_NODE)
        return nullptr;
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        // The match is exact and case-sensitive on the prefixed name.
        if (qualifiedName(reinterpret_cast<const xmlNode*>(attribute)) == name)
            return attribute;
    }
    return nullptr;
}

QString describeError(const xmlError* error) {
    // A null error yields a fixed block with code 0 and the description "unknown".
    if (!error)
        return QStringLiteral(
            "Error:\nCode = 0x0\nSource = Line : 0; Char : 0\nError Description = unknown\n");
    // Trimmed because libxml2 messages end with a line feed. int2 carries the column for parser
    // errors.
    QString reason = QString::fromUtf8(error->message ? error->message : "").trimmed();
    return QString::asprintf("Error:\nCode = 0x%x\nSource = Line : %ld; Char : %ld\nError Description = %s\n",
                             static_cast<unsigned>(error->code), static_cast<long>(error->line),
                             static_cast<long>(error->int2), reason.toUtf8().constData());
}

// The empty handler keeps XPath errors from being printed; a bad expression simply returns no
// result.
void ignoreXPathError(void*, xmlErrorPtr) {}

struct ParserContextDeleter {
    void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};

} // namespace

void CXmlDom::DocumentDeleter::operator()(_xmlDoc* document) const {
    xmlFreeDoc(document);
}

CXmlDom::CXmlDom() {
    initLibxml();
}

CXmlDom::~CXmlDom() = default;

QString CXmlDom::StripLowControlChars(const QString& xml) {
    QString copy;
    copy.reserve(xml.size());
    for (QChar c : xml) {
        if (c.unicode() < 1 || c.unicode() > 8)
            copy.append(c);
    }
    return copy;
}

bool CXmlDom::InitXMLDom(const QString& xml) {
    // For an empty text, the previous document and the previous error are both left unchanged.
    if (xml.isEmpty())
        return false;
    const QByteArray utf8 = StripLowControlChars(xml).toUtf8();
    m_parseError.clear();

    std::unique_ptr<xmlParserCtxt, ParserContextDeleter> parser(xmlNewParserCtxt());
    // Without a parser context, an empty document stands in. The call returns false only if
    // xmlNewDoc fails too.
    if (!parser) {
        m_document.reset(xmlNewDoc(BAD_CAST "1.0"));
        m_parseError = QStringLiteral("Error:\nCode = 0x0\nError Description = out of memory\n");
        return m_document != nullptr;
    }
    // No XML_PARSE_NOENT, DTDLOAD, DTDATTR or XINCLUDE: entities stay
    // unexpanded and nothing outside the text is ever read.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr document = nullptr;
    // xmlCtxtReadMemory takes an int length, so a text longer than INT_MAX bytes is not parsed and
    // goes down the failure path.
    if (utf8.size() <= INT_MAX) {
        document = xmlCtxtReadMemory(parser.get(), utf8.constData(), static_cast<int>(utf8.size()), nullptr,
                                     "UTF-8", options);
    }
    // Any document the parser hands back despite errors is discarded, so only well-formed input is
    // ever kept.
    if (document && !parser->wellFormed) {
        xmlFreeDoc(document);
        document = nullptr;
    }
    if (!document) {
        m_parseError = describeError(xmlCtxtGetLastError(parser.get()));
        qWarning().noquote() << m_parseError;
        // The empty document lets later queries run; they find nothing.
        document = xmlNewDoc(BAD_CAST "1.0");
    } else {
        dropBlankTextNodes(document);
    }
    // reset frees the previous document.
    m_document.reset(document);
    return m_document != nullptr;
}

template <class Visit>
bool CXmlDom::ForEachSelected(const char* xpath, _xmlNode* context, Visit visit) const {
    // Returns false before InitXMLDom has been called, or for a null expression.
    if (!m_document || !xpath)
        return false;
    xmlXPathContextPtr xpathContext = xmlXPathNewContext(m_document.get());
    if (!xpathContext)
        return false;
    xpathContext->error = ignoreXPathError;
    // With no context node, evaluation starts at the document node.
    xmlNodePtr start = context ? context : reinterpret_cast<xmlNodePtr>(m_document.get());
    xmlXPathObjectPtr result = xmlXPathNodeEval(start, BAD_CAST xpath, xpathContext);
    // Expressions that yield a number, string or boolean, e.g. "count(//x)", give false.
    const bool ok = result && result->type == XPATH_NODESET;
    // An empty selection may come back with no node set at all; ok stays true and nothing is
    // visited.
    if (ok && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlNodePtr node = result->nodesetval->nodeTab[i];
            // Namespace entries of a selection are no nodes of the tree.
            if (node->type == XML_NAMESPACE_DECL)
                continue;
            if (!visit(node))
                break;
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(xpathContext);
    return ok;
}

bool CXmlDom::GetAttributeValues(const char* xpath, const char* attribute, QStringList& values) const {
    return ForEachSelected(xpath, nullptr, [&](xmlNodePtr node) {
        // A null attribute name appends nothing, yet the call still returns true.
        if (const xmlAttr* found = attribute ? findAttribute(node, attribute) : nullptr)
            values.append(nodeText(reinterpret_cast<const xmlNode*>(found)));
        return true;
    });
}

bool CXmlDom::GetAttributeValuesAndTexts(const char* xpath, const char* attribute, QStringList& values,
                                         QStringList& texts) const {
    return ForEachSelected(xpath, nullptr, [&](xmlNodePtr node) {
        if (const xmlAttr* found = attribute ? findAttribute(node, attribute) : nullptr)
            values.append(nodeText(reinterpret_cast<const xmlNode*>(found)));
        // A text is appended for every node, even one that lacks the attribute. The two lists can
        // therefore differ in length and cannot be paired by index.
        texts.append(nodeText(node));
        return true;
    });
}

bool CXmlDom::GetEntryRows(const char* xpath, const char* childName, QStringList& rows,
                           const char* columnSeparator, const char* valueSeparator) const {
    const QString columnSep = QString::fromUtf8(columnSeparator ? columnSeparator : "");
    const QString valueSep = QString::fromUtf8(valueSeparator ? valueSeparator : "");
    bool columnsFound = true;
    // Example with separators "|" and ":" and an entry holding <col>a</col><col><DEF
    // NAME="n">v</DEF></col>: the row builds to "a|n:v|" and is trimmed to "a|n:v".
    const bool entriesFound = ForEachSelected(xpath, nullptr, [&](xmlNodePtr entry) {
        QString row;
        // childName is evaluated relative to each entry. A null childName makes columnsFound false
        // and stops at the first entry. When no entry is selected, columnsFound stays true.
        columnsFound = childName && ForEachSelected(childName, entry, [&](xmlNodePtr column) {
                           // A childless column adds an empty text plus the separator, so column
                           // positions stay aligned.
                           if (!column->children) {
                               row += nodeText(column) + columnSep;
                               return true;
                           }
                           for (const xmlNode* child = column->children; child; child = child->next) {
                               if (child->type == XML_ELEMENT_NODE && qualifiedName(child) == "DEF") {
                                   if (const xmlAttr* name = findAttribute(child, "NAME"))
                                       row += nodeText(reinterpret_cast<const xmlNode*>(name)) + valueSep;
                               }
                               // Every child adds its text, comments included. Blank text nodes
                               // were dropped at parse time, so indentation adds no columns.
                               row += nodeText(child) + columnSep;
                           }
                           return true;
                       });
        if (!columnsFound)
            return false; // rows added so far stay
        // Only one trailing separator is removed, and an empty separator leaves the row as it is.
        if (!columnSep.isEmpty() && row.endsWith(columnSep))
            row.chop(columnSep.size());
        rows.append(row);
        return true;
    });
    return entriesFound && columnsFound;
}

bool CXmlDom::GetSingleNodeText(const char* xpath, QString& text) const {
    const xmlNode* first = nullptr;
    // The result of ForEachSelected is ignored, so a bad expression and an empty selection both
    // end in false.
    ForEachSelected(xpath, nullptr, [&](xmlNodePtr node) {
        first = node;
        return false; // the first node is enough
    });
    if (!first)
        return false;
    text = nodeText(first);
    return true;
}
