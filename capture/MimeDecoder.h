#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class MimeDocument;

// Reads stored messages (.eml) back: the header block, one header value, the
// header/body split and the subject rewrite; and a decoder that turns a whole
// message into a MimeDocument (HTML, inline resources, attachments). One
// decoder is used by one thread at a time (it remembers the names it took).
class MimeDecoder {
public:
    // outputFolder: where ParseMessage writes inline resources (its "images"
    // sub-folder); empty: nothing is written. The second text is not used.
    explicit MimeDecoder(const QString& outputFolder = QString(), const QString& = QString());
    virtual ~MimeDecoder();

    // ---- header reading ----

    // Header lines up to the first empty line, each followed by CR LF, with
    // "X-Brimvault" read as "V-Ader" and "&nbsp;" as "-". Empty for a missing file.
    static QString ReadHeaderLines(const QString& path);
    // One header line as ReadHeaderLines gives it: "X-Brimvault" read as
    // "V-Ader", "&nbsp;" as "-".
    static void MendHeaderLine(QString& line);
    // The whole file with every line end made CR LF; empty for a missing file.
    static QString ReadTextFile(const QString& path);
    // Text before the first "\r\n\r\n" (else before the first "\n\n"; else "").
    static QString GetHeaderPart(const QString& text);
    // Text after the first "\r\n\r\n"; "" when there is none.
    static QString GetBodyPart(const QString& text);
    // Value of the first field of that name (any letter case), untrimmed; ""
    // when absent or when no CR LF ends its line.
    static QString GetHeaderValue(const QString& headerBlock, const QString& name);
    // The block's "V-Ader-UNID" value, trimmed: the id of the document a
    // message of this client was stored from ("" for other messages). The
    // folder-mode duplicate check compares it without regard to letter case.
    static QString DocumentId(const QString& headerBlock);
    // Position of a field name (any letter case; a plain substring search): for
    // from, to, date, subject and bcc the last "name:" (else "name :", else the
    // bare name), for any other name its first occurrence; -1 when absent.
    static int FindHeaderField(const QString& text, const QString& name);
    // The line at start, trimmed; a line ending in ";" is joined with the next.
    static QString GetHeaderLine(const QString& text, int start);
    // The line found by FindHeaderField, up to its colon, followed by value;
    // every occurrence of the old line in the header is replaced.
    static void ReplaceHeaderField(QString& header, const QString& name, const QString& value);
    // Rewrites the Subject field (the one at a line start) of a stored message:
    // "Subject:" directly followed by the new text, which the caller gives as it
    // must stand in the file. Returns false, leaving the file untouched, when
    // the subject holds CR or LF, the file has no empty line after its header,
    // no Subject field or one continued by ";", or the write fails.
    static bool ChangeSubject(const QString& path, const QString& newSubject);
    // Writes the text whole (temporary file and rename): utf8 true writes a
    // byte-order mark and UTF-8, false UTF-8 without a mark.
    static bool SaveTextFile(const QString& path, const QString& text, bool utf8);

    // ---- message decoding ----

    // Decodes every RFC 2047 encoded word (B or Q) in the charset its label
    // names as browsers map labels (UTF-8 for a label they do not know); white
    // space between two adjacent words is dropped. lossyCharset (when given
    // and still empty) gets the charset of the first word whose bytes were not
    // all valid in it (each such byte became U+FFFD).
    static QString DecodeEncodedWord(const QString& text, QString* lossyCharset = nullptr);
    // GetHeaderValue unfolded and decoded, without the one blank that follows
    // the colon; comma-separated lists of encoded words are decoded piece by piece.
    static QString DecodeHeaderValue(const QString& headerBlock, const QString& name);
    // Q payload (RFC 2047) to text via UTF-8; "_" is a blank.
    static QString QDecodeUtf8(const QString& text);
    static QString GetContentType(const QString& header); // lower-cased
    static QString GetTransferEncoding(const QString& header);
    static QString GetContentId(const QString& header); // without "<" and ">"
    // The value of a parameter of a field value (quotes removed); "" when absent.
    static QString GetParameter(const QString& fieldValue, const QString& name);
    static QString GetBoundary(const QString& header);
    // Decoded "filename" of an attachment part; "" for other parts.
    static QString GetAttachmentFileName(const QString& header);
    static bool IsTextType(const QString& contentType);
    // 0 text, 1 related, 2 mixed, 3 alternative, 4 anything else.
    static int GetMultipartKind(const QString& header);
    // The body decoded to bytes by its transfer encoding.
    static QByteArray DecodeBodyBytes(const QString& body, const QString& transferEncoding);
    // The body decoded to text: bytes read as UTF-8 (U+FFFD for bad sequences).
    static QString DecodeBody(const QString& body, const QString& transferEncoding);
    static QByteArray DecodeQuotedPrintable(const QString& text);
    // The forgiving Base64 decoder (B64Decoder), letters with bit 7 set read
    // as the letters. The result shares a buffer kept for the thread.
    static QByteArray DecodeBase64Text(const QString& text);

    // Fills the document from a whole message text.
    void ParseMessage(const QString& text, MimeDocument& document) const;

private:
    void WalkParts(const QString& text, MimeDocument& document, int depth) const;
    void ParsePart(const QString& part, MimeDocument& document) const;
    QString InlinePath(const QString& name, const QByteArray& data) const;

    QString m_outputFolder;
    // Per part name, the suffix after the last one taken in the images folder.
    mutable QHash<QString, int> m_nextSuffix;
};
