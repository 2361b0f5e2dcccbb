#pragma once

#include <QList>
#include <QString>

#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

class HtmlDocument;

// A handle on one element of an HtmlDocument. It stays valid while its document
// lives and is not written again; a null handle answers every question with an
// empty text and ignores every change.
class HtmlElement {
public:
    HtmlElement() = default;

    bool isNull() const { return m_node == nullptr; }
    bool operator==(const HtmlElement& other) const { return m_node == other.m_node; }

    // The tag name in upper case ("IMG"), as the page engine reports it.
    QString tagName() const;

    // Attribute names are compared without regard to letter case. A missing
    // attribute gives a null text; an attribute written without a value an
    // empty one.
    bool hasAttribute(const QString& name) const;
    QString getAttribute(const QString& name) const;
    void setAttribute(const QString& name, const QString& value);
    // Every attribute as (name, value) in source order; names in lower case.
    QList<std::pair<QString, QString>> attributes() const;

    // The address of the "src" attribute as an engine reports it for a page
    // written into a blank document: an address with a scheme as written, any
    // other one with "about:" in front ("about:/db/img.gif"); an empty one is
    // the blank document itself ("about:blank").
    QString src() const;
    // The last path segment of src() without query or fragment ("img.gif").
    QString nameProp() const;

    // Rendered text: white space collapsed, CR LF at <br> and around block
    // elements, blanks between table cells; script and style left out.
    QString innerText() const;
    // The element's children, respectively the element itself, written out by
    // our own serializer: source attribute order kept, simple values unquoted,
    // addresses never percent-escaped.
    QString innerHTML() const;
    QString outerHTML() const;

    // Takes the element and its children out of the document.
    void removeNode();

private:
    friend class HtmlDocument;
    HtmlElement(HtmlDocument* document, _xmlNode* node) : m_document(document), m_node(node) {}

    HtmlDocument* m_document = nullptr;
    _xmlNode* m_node = nullptr;
};

// Our stand-in for the platform's HTML document object, on libxml2's HTML
// parser: the text is always read as UTF-8 (a META charset is ignored), nothing
// is loaded from the network and no script ever runs. Malformed markup is
// repaired the way the parser recovers it.
class HtmlDocument {
public:
    HtmlDocument();
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // Replaces the content with the parse of the whole text, in which a NUL
    // reads as U+FFFD. An empty text gives an empty document. False only when
    // the parser could not run.
    bool write(const QString& html);
    void clear();
    bool isEmpty() const;

    HtmlElement documentElement() const;
    // The first element in document order whose "id" equals id exactly.
    HtmlElement getElementById(const QString& id) const;
    // Every element of that tag name (any letter case), in document order. The
    // list is a snapshot: removing one of its elements leaves the others valid.
    QList<HtmlElement> getElementsByTagName(const QString& tagName) const;

private:
    friend class HtmlElement;
    void keepRemoved(_xmlNode* node) { m_removed.push_back(node); }

    _xmlDoc* m_doc = nullptr;
    // Removed elements are freed with the document, so that a handle that still
    // points at one never points at freed memory.
    std::vector<_xmlNode*> m_removed;
};
