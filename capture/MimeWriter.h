#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <functional>

// Everything one stored message is made of. The inline lists are parallel
// (entry i of each belongs to the same resource); the two attachment lists are
// paired by index and must have the same length when data is present.
struct MimeMessageInput {
    QString folder;      // target folder of the local store
    QString fileName;    // name base without ".eml" (see MimeWriter::ConvertFileName)
    QString date;        // raw Date value of the page header ("V-Ader-Date:")
    QString version;     // the application's version text ("V-Ader-Ver:")
    QString headerBlock; // header block of the page (HeaderBlockEncoder)
    QByteArray qpBody;   // body HTML, already quoted-printable over UTF-8 (ASCII)
    QStringList attachNames;
    QByteArrayList attachData; // Base64 text (ASCII) of each attachment
    QStringList inlineNames;
    QByteArrayList inlineData; // Base64 text (ASCII) of each inline resource
    QStringList inlineCids;    // content ids in "cid:" form
    bool debug = false;        // diagnostic message boxes
    // The first name tried: -1 the plain base, n base(n). A caller that knows
    // the names taken starts at the first free one instead of trying each.
    int firstSuffix = -1;
};

struct MimeWriteResult {
    bool ok = false;
    QString name;       // the name used, without folder and ".eml"
    qint64 size = 0;    // size of the written file in bytes
    QString attachFlag; // "1" or "0"; set once the lists passed their checks, even if the write then fails
    QString error;      // why the message was not written (with the system's error text); empty on success
};

// Writes a captured document as a stored message (.eml): UTF-8 with a
// byte-order mark, the V-Ader preamble, the page's header block and a
// multipart body. The file is written to a temporary file in the target folder
// and renamed to a name taken exclusively, so a message is either complete on
// disk or absent, and no existing file is ever replaced.
class MimeWriter {
public:
    // Draws one boundary value ("--=_NextPart_%ld.%ld=").
    using BoundarySource = std::function<QString()>;

    explicit MimeWriter(BoundarySource boundaries = &MimeWriter::MakeBoundary);

    MimeWriteResult CreateMime(const MimeMessageInput& input) const;

    // One boundary value from two draws of the C random generator. A message
    // draws its mixed boundary first, then its related one.
    static QString MakeBoundary();

    // A file-name base from a document title: characters that cannot stand in
    // a file name become blanks, double blanks and tabs are reduced, and the
    // text is cut to at most 80 characters without splitting a surrogate pair;
    // in a title that is "." or ".." each dot becomes "_".
    static QString ConvertFileName(const QString& title, bool debug = false);

    // "1" when a name other than exactly " " is listed, else "0".
    static QString AttachFlag(const QStringList& attachNames);
    // Extension rule of both type tables, upper-cased.
    static QString Extension(const QString& name);
    static QString InlineTypeLine(const QString& name);
    // The media type of an attachment, by its extension.
    static QString AttachmentType(const QString& name);

private:
    BoundarySource m_boundaries;
};
