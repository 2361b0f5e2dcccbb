#pragma once

#include <QString>
#include <QStringList>

#include <memory>

struct _xmlDoc;
struct _xmlNode;

// Reader for the server's XML replies. A reply text is loaded once with
// InitXMLDom and then asked by XPath for attribute values, node texts and the
// flattened entry rows of view replies. All queries append to the caller's
// lists and never clear them.
//
// Parsing is strict XML on libxml2 with the text taken as UTF-8 whatever its
// declaration says, no network, no DTD loading and no entity expansion.
// Text nodes holding only white space are dropped (unless xml:space="preserve"
// asks otherwise), so an indented reply reads like a compact one.
//
// One object is used by one thread; objects on different threads are fine.
class CXmlDom {
public:
    CXmlDom();
    virtual ~CXmlDom();
    CXmlDom(const CXmlDom&) = delete;
    CXmlDom& operator=(const CXmlDom&) = delete;

    // FALSE only for an empty text. A text that does not parse still gives
    // TRUE and leaves an empty document behind (queries then find nothing);
    // the failure is logged and kept for ParseFailed / ParseError.
    bool InitXMLDom(const QString& xml);

    // The attribute's value of each selected node that has it.
    bool GetAttributeValues(const char* xpath, const char* attribute, QStringList& values) const;
    // As GetAttributeValues, plus the text of every selected node.
    bool GetAttributeValuesAndTexts(const char* xpath, const char* attribute, QStringList& values,
                                    QStringList& texts) const;
    // One row per selected entry: the texts of the child nodes of its
    // childName elements, each followed by columnSeparator (the last one
    // dropped); a "DEF" child first adds its NAME attribute and valueSeparator.
    bool GetEntryRows(const char* xpath, const char* childName, QStringList& rows,
                      const char* columnSeparator, const char* valueSeparator) const;
    // The text of the first selected node; FALSE (text unchanged) when none.
    bool GetSingleNodeText(const char* xpath, QString& text) const;

    // Whether the last InitXMLDom met a text that does not parse, and why.
    bool ParseFailed() const { return !m_parseError.isEmpty(); }
    const QString& ParseError() const { return m_parseError; }

    // The text without the characters U+0001 to U+0008.
    static QString StripLowControlChars(const QString& xml);

private:
    struct DocumentDeleter {
        void operator()(_xmlDoc* document) const;
    };
    // Calls visit for each selected node until it returns false. FALSE when
    // there is no document or the expression gives no node list.
    template <class Visit> bool ForEachSelected(const char* xpath, _xmlNode* context, Visit visit) const;

    std::unique_ptr<_xmlDoc, DocumentDeleter> m_document;
    QString m_parseError;
};
