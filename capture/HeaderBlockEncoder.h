#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

// Settings that shape the header block of one captured page.
struct HeaderBlockOptions {
    bool encodeHeader = true; // Subject, From, To, CC and BCC become RFC 2047 encoded words
    bool debug = false;       // show the header text before and after its line-break normalisation
    QString datePattern;      // empty: the plain form of the date normaliser
    // The zone of a page date that names none (the machine's own by default).
    QTimeZone localZone = QTimeZone::systemTimeZone();
    // When the page was read: the Date of a page whose date names no day.
    QDateTime readTime = QDateTime::currentDateTime();
};

// The stored header block and the raw values of the fields it was built from
// (each value as the page showed it after the colon, without the one blank
// that follows the colon: that blank is the header's form, not the value's).
struct HeaderBlockResult {
    QString block;
    QString date;
    QString from;
    QString to;
    QString subject;
    // What the header held that was not understood, one log line each.
    QStringList notes;
};

// Turns the header text of a groupware page into the header block of a stored
// message, and holds the text encoders that go with it.
class HeaderBlockEncoder {
public:
    // Quoted-printable over UTF-8 for message bodies: "=" and every byte from
    // 0x80 on are escaped, as is a blank or tab that ends a line or the text
    // (readers strip such trailing white space). Encoded lines keep to 76
    // characters: a soft line break ("=" CR LF) goes in before an escape or
    // character that would pass that, never inside an escape. Every line end
    // (CR LF, a lone CR, a lone LF) is written CR LF. The result is ASCII
    // bytes, ready to be written.
    static QByteArray QuotedPrintableUtf8(const QString& text);

    // "=?charset?Q?...?=" for a value that must stay one word (a quoted
    // parameter); the empty value stays empty. Encoded words the value already
    // holds are decoded first, so that they are encoded once. Every byte but
    // letters, digits and !*+-/ is escaped (the blank as "=20"), so no quote,
    // "?=" or line break of the value survives into the header; no soft breaks.
    static QString EncodeWord(const QString& value, const QString& charset);
    // A parameter of a MIME field, "; name=\"=?UTF-8?Q?...?=\"", for readers
    // that take a name as an encoded word. When the field line, used characters
    // long so far, would pass 78 characters, the parameter starts a line of its
    // own and its value is cut into several encoded words, one a line.
    static QString EncodedWordParameter(qsizetype used, const QString& name, const QString& value);
    // The same parameter in RFC 2231 form, "; name*=UTF-8''<percent-encoded>";
    // when the line would pass 78 characters it is continued in sections
    // ("name*0*=UTF-8''...", "name*1*=...", ...), one a line, each holding
    // whole characters.
    static QString ExtendedParameter(qsizetype used, const QString& name, const QString& value);
    // The mailboxes of an address field, cut at the separator or ";" (not
    // inside a quoted name or angle brackets; a quote that never closes ends
    // at the next address) and joined again by the separator and a blank: the
    // display name of each becomes encoded words and its address stays plain
    // (RFC 2047 forbids an address inside an encoded word); a piece without an
    // address is a display name alone, a bare address stays as it is.
    static QString EncodeAddressList(const QString& value, const QString& charset, const QString& separator);
    // Cuts at every separator; empty pieces stay ("" gives one empty piece).
    static void SplitToArray(const QString& text, const QString& separator, QStringList& out);

    // Value of the first field of that name (any letter case): the text after
    // the colon up to the line end, or to the end of the text on the last line.
    static QString GetHeaderField(const QString& text, const QString& name);
    // The walk both header readers share: line by line, the text from the line
    // start to the next colon is the field name (any letter case; a line that
    // starts with a colon ends the walk); the value runs from after the colon
    // to the line's CR LF. A field on the last line has a value only when
    // lastLineHasValue (then it runs to the end of the text).
    static bool FindFieldValue(const QString& text, const QString& name, bool lastLineHasValue,
                               qsizetype& start, qsizetype& end);
    // "01".."12" -> "Jan".."Dec"; anything else -> "".
    static QString MonthNumber(const QString& monthDigits);
    // Rewrites a page date into "YYYY Mon DD hh:mm:ss" (plain form) or, with a
    // pattern, into "DD Mon YYYY hh:mm:ss T Z".
    static QString NormalizeDate(const QString& date, const QString& datePattern);
    // The message's Date value in RFC 5322 form, "Tue, 05 Mar 2024 12:10:00 +0900",
    // from a page date in ISO 8601, RFC 5322 or one of the groupware's own
    // forms: with the zone the page gives (an offset, or a zone name such as
    // "KST"; a trailing comment is ignored), else the local zone's offset at
    // that date. A date that cannot be read still gives a Date readers parse:
    // the day it names at midnight, or the moment the page was read; that and
    // an unknown zone name (read in the local zone) each add a line to notes.
    static QString MessageDate(const QString& date, const HeaderBlockOptions& options, QStringList& notes);

    // With encodeHeader, long Subject, From, To, CC and BCC values are folded
    // to lines of at most 76 characters: into several encoded words of at
    // most 75 characters each, and between the addresses of a list.
    static HeaderBlockResult EncodeHeaderBlock(const QString& headerText, const HeaderBlockOptions& options);

    // The charset named in the value of a META "content" attribute, lower-cased;
    // empty when it names none.
    static QString CharsetFromMetaContent(const QString& contentValue);
    // ISO-2022-KR bytes (up to the length given, or a NUL byte) to text.
    static QString DecodeIso2022Kr(QByteArrayView bytes);
    // True when the bytes carry the ISO-2022-KR designator or a shift byte.
    static bool IsIso2022Kr(QByteArrayView bytes);
};
