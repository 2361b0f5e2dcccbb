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
    QString declared;      // the name as declared ("euc-kr"); empty when none was and UTF-8 was assumed
    QString source;        // where it was declared: "HTTP header", "META" or "CS setting"; empty when not
    bool replaced = false; // bytes that were not valid in the charset became U+FFFD
    // Declared names that no converter knows, each passed over for the next source.
    QStringList unknown;
};

// Reads a page in the charset the server declares for it: the charset of the
// reply's Content-Type, else the one the page's META declares, else the
// launch's CS setting, else UTF-8. EUC-KR is read as its superset CP949 (the
// groupware writes CP949's extra syllables under that name), ISO-2022-KR through
// its shift sequences into the same Korean set.
class PageCharset {
public:
    // The charset parameter of a Content-Type value ("text/html; charset=EUC-KR"
    // gives "EUC-KR"); empty when it names none.
    static QString FromContentType(QStringView contentType);
    // The charset the page's first META that declares one names, before its
    // body: <meta charset="..."> or <meta http-equiv="Content-Type" content="...;
    // charset=...">; empty when none does.
    static QString FromMeta(QByteArrayView page);
    // The converter's name of a declared charset; empty when the name is not one
    // the converter knows (or not a plain name at all).
    static QString CodecName(const QString& declared);
    // fallback: the charset of the launch's CS setting (may be empty).
    static PageText Decode(const QByteArray& bytes, const QString& contentType, const QString& fallback);
};
