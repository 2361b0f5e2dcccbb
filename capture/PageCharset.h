#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

// A page's text, decoded from its bytes.
struct PageText {
    QString text;
    QString charset;       // the converter's name of the charset the bytes were read as ("CP949")
    QString declared;      // the name as declared ("euc-kr"); empty when none was
    QString source;        // where: "byte-order mark", "HTTP header", "META", "parent page" or "CS setting"
    bool replaced = false; // bytes that were not valid in the charset became U+FFFD
    // Declared names that no converter knows, each passed over for the next source.
    QStringList unknown;
    // When the charset first chosen replaced bytes and another candidate read
    // every byte: that first charset and what declared it. The text is then a
    // guess, however whole it reads.
    QString rejectedCharset;
    QString rejectedDeclaration;

    bool Guessed() const { return !rejectedCharset.isEmpty(); }
    // HTTP header declares "euc-kr", or none declared.
    QString Declaration() const;
};

// Reads a page as a browser does: a byte-order mark (UTF-8, UTF-16LE,
// UTF-16BE) decides whatever is declared; else the charset of the reply's
// Content-Type, else the one the page's META declares, else (for a frame page)
// the charset of its parent page, else the launch's CS setting, else UTF-8.
// Labels are mapped by CharsetLabels. When that charset replaces bytes, the
// other candidates (and CP949, the browser's default on a Korean desktop, for
// a page that declares nothing usable) are tried in turn, and the first that
// reads every byte gives the text, as a guess.
class PageCharset {
public:
    // The charset parameter of a Content-Type value ("text/html; charset=EUC-KR"
    // gives "EUC-KR"); empty when it names none.
    static QString FromContentType(QStringView contentType);
    // The charset the page's first META that declares one names, before its
    // body: <meta charset="..."> or <meta http-equiv="Content-Type" content="...;
    // charset=...">; empty when none does.
    static QString FromMeta(QByteArrayView page);
    // fallback: the charset of the launch's CS setting (may be empty);
    // parentCharset: for a frame page, the converter's name of the charset its
    // parent page was read in (empty for a page).
    static PageText Decode(const QByteArray& bytes, const QString& contentType, const QString& fallback,
                           const QString& parentCharset = QString());
};
