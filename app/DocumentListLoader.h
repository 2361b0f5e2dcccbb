#pragma once

#include <QString>

#include <functional>
#include <map>

class OutStream;

// The document maps the main dialog builds its list from.
struct DocumentMaps {
    std::map<QString, QString> unidTitle; // document id (upper case) -> title
    std::map<int, QString> indexUnid;     // list index -> document id (upper case)
    qint64 totalSize = 0;                 // sum of the listed documents' sizes (search lists)
};

// Reads the groupware's document-list reply at start-up: the titles of the
// documents the launch named, or the result list of a search, into the maps.
//
// Reply format: root "brimvault"; "brimvault/issuccess" holds "SUCCESS" (any
// letter case); one "brimvault/documents/doc" per document with the id in
// "unid", an optional "size" in bytes and the title as text (CDATA). The reply
// may come wrapped in an HTML page; it is always read as UTF-8.
//
// Ids are stored upper-cased in both maps, so a lookup by the id of either map
// finds its title whatever letter case the server used.
class DocumentListLoader {
public:
    struct Reply {
        bool ok = false;
        int httpStatus = -1;
        QString body;
        QString error = {}; // why no transfer completed (the HTTP client's text)
    };
    // Fetches an address with the cookie (the application passes CCurlEx::GetCurlDataString).
    using Fetch = std::function<Reply(const QString& address, const QString& cookie)>;

    // Failures are shown through ShowMessage with the caption; sanitizer errors go to
    // the log (which never receives the cookie).
    DocumentListLoader(Fetch fetch, OutStream& log, QString caption);

    // TRUE when the reply was read into the maps; withIndex (search lists) also
    // numbers the ids in indexUnid after the entries it holds and adds up the sizes.
    // On failure the maps are left as they were.
    bool GetXMLTitleData(const QString& listUrl, const QString& cookie, bool withIndex, DocumentMaps& maps);

    // The XML part of a reply wrapped in an HTML page: from the first "<?xml" (or the
    // start) to just after the first "</brimvault>" (or the end).
    static QString ExtractXmlDocument(const QString& reply);

private:
    void Tell(const QString& text) const;

    Fetch m_fetch;
    OutStream& m_log;
    QString m_caption;
};
