#include "MimeDecoder.h"

#include "AnsiCodec.h"
#include "AtomicFile.h"
#include "B64.h"
#include "CharsetLabels.h"
#include "HeaderBlockEncoder.h"
#include "MimeDocument.h"
#include "PlatformPaths.h"
#include "TextFileRead.h"
#include "TextFileWrite.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <filesystem>
#include <map>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kHeaderEnd = QStringLiteral("\r\n\r\n");
// Nesting of multipart containers followed before a part is taken as it stands.
constexpr int kMaxDepth = 32;
// Numbered names tried for the inline resources of one name.
constexpr int kMaxNameSuffix = 100000;

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The value of a field with its folded continuation lines joined (fold
// characters removed) and runs of blanks and tabs reduced to one blank.
QString unfoldedValue(QString block, const QString& name) {
    if (!block.endsWith(kHeaderEnd))
        block += kHeaderEnd;
    qsizetype start = 0;
    qsizetype end = 0;
    if (!HeaderBlockEncoder::FindFieldValue(block, name, false, start, end))
        return QString();
    QString value = block.mid(start, end - start);
    while (end + 2 < block.size() && isBlank(block.at(end + 2))) {
        qsizetype next = block.indexOf(kCrLf, end + 2);
        if (next < 0)
            next = block.size();
        qsizetype from = end + 2;
        while (from < next && isBlank(block.at(from)))
            ++from;
        value += QLatin1Char(' ') + block.mid(from, next - from);
        end = next;
    }
    static const QRegularExpression blanks(QStringLiteral("[ \\t]{2,}|\\t"));
    value.replace(blanks, QStringLiteral(" "));
    return value;
}

QByteArray qDecodeBytes(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('_')) {
            out.append(' ');
        } else if (c == QLatin1Char('=') && i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0 &&
                   hexValue(text.at(i + 2)) >= 0) {
            out.append(char(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2))));
            i += 2;
        } else {
            out.append(QString(c).toUtf8());
        }
    }
    return out;
}

// Bytes in the charset a label names, read as a browser reads them; a label no
// browser knows is read as UTF-8. lossyCharset (when given and still empty)
// gets the charset that replaced bytes with U+FFFD.
QString decodeCharset(const QByteArray& bytes, const QString& label, QString* lossyCharset) {
    // An RFC 2231 language after "*" is no part of the label.
    QString codec = CharsetLabels::Codec(QStringView(label).left(label.indexOf(QLatin1Char('*'))));
    if (codec.isEmpty())
        codec = QStringLiteral("UTF-8");
    bool replaced = false;
    QString text;
    if (codec == QLatin1String("UTF-8")) {
        // Without a converter to open: most words of stored messages are UTF-8.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        text = utf8.decode(bytes);
        replaced = utf8.hasError();
    } else {
        text = AnsiCodec(codec.toStdString()).toUnicode(bytes, &replaced);
    }
    if (replaced && lossyCharset && lossyCharset->isEmpty())
        *lossyCharset = codec;
    return text;
}

QString decodeOneWord(const QString& charset, QChar encoding, const QString& payload, QString* lossyCharset) {
    if (encoding.toUpper() == QLatin1Char('B')) {
        const QByteArray ascii = payload.toLatin1();
        const std::string bytes =
            B64DecodeString(std::string_view(ascii.constData(), std::size_t(ascii.size()))).value_or("");
        return decodeCharset(QByteArray(bytes.data(), qsizetype(bytes.size())), charset, lossyCharset);
    }
    return decodeCharset(qDecodeBytes(payload), charset, lossyCharset);
}

// A part name as a file name: its base name only; "" when nothing usable is left.
QString safeBaseName(const QString& name) {
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString base = name.mid(cut + 1).trimmed();
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..") ||
        base.contains(QChar(0)))
        return QString();
    return base;
}

QString headerField(const QString& header, const char* name) {
    return unfoldedValue(header, QString::fromLatin1(name)).trimmed();
}

// Whether the text read from a file holds every character of it: bytes that
// are not UTF-8 (a message in another code page) read as U+FFFD, and writing
// that text back would destroy them. Files with a UTF-16 mark read whole.
bool readsWhole(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return true;
    return text.count(QChar(QChar::ReplacementCharacter)) == bytes.count("\xEF\xBF\xBD");
}

// The bytes of an RFC 2231 section: "%XX" is a byte, a "%" without two hex
// digits after it stays as it is.
QByteArray percentDecoded(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%') && i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0 &&
            hexValue(text.at(i + 2)) >= 0) {
            out.append(char(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2))));
            i += 2;
        } else {
            out.append(QString(text.at(i)).toUtf8());
        }
    }
    return out;
}

// The value of a parameter in RFC 2231 form: "name*=charset'language'%XX..."
// or its sections "name*0*=...", "name*1*=...", "name*2=..." joined in the
// order of their numbers up to the first one missing. Sections marked "*"
// are percent-decoded; the bytes are read in the charset the first one names
// (UTF-8 when it names none). Null when the field has no such parameter.
QString extendedParameter(const QString& fieldValue, const QString& name) {
    const QRegularExpression section(QStringLiteral("(?:^|[;\\s])") + QRegularExpression::escape(name) +
                                         QStringLiteral("\\*(?:(\\d{1,4})(\\*?))?\\s*=\\s*"
                                                        "(?:\"((?:[^\"\\\\]|\\\\.)*)\"|([^;\\s]*))"),
                                     QRegularExpression::CaseInsensitiveOption);
    struct Section {
        bool encoded;
        QString text;
    };
    std::map<int, Section> sections; // by number; -1 is the one of "name*="
    auto it = section.globalMatch(fieldValue);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int number = m.capturedLength(1) > 0 ? m.captured(1).toInt() : -1;
        const bool encoded = number < 0 || m.capturedLength(2) > 0;
        QString text = m.captured(4);
        if (m.capturedStart(3) >= 0) {
            static const QRegularExpression escaped(QStringLiteral("\\\\(.)"));
            text = m.captured(3).replace(escaped, QStringLiteral("\\1"));
        }
        sections.emplace(number, Section{encoded, text});
    }
    const int first = sections.count(-1) ? -1 : 0;
    if (!sections.count(first))
        return QString();
    QByteArray bytes;
    QString charset;
    for (int number = first; sections.count(number) && (first >= 0 || number == first); ++number) {
        const Section& part = sections.at(number);
        QStringView text = part.text;
        if (number == first && part.encoded) {
            // charset'language'value
            const qsizetype quote = text.indexOf(QLatin1Char('\''));
            const qsizetype second = quote < 0 ? -1 : text.indexOf(QLatin1Char('\''), quote + 1);
            if (second >= 0) {
                charset = text.first(quote).toString();
                text = text.sliced(second + 1);
            }
        }
        bytes += part.encoded ? percentDecoded(text) : text.toUtf8();
    }
    return decodeCharset(bytes, charset, nullptr);
}

bool isAttachmentPart(const QString& header) {
    const QString disposition = headerField(header, "content-disposition").toLower();
    return disposition.startsWith(QLatin1String("attachment")) &&
           disposition.contains(QLatin1String("filename"));
}

} // namespace

MimeDecoder::MimeDecoder(const QString& outputFolder, const QString&) : m_outputFolder(outputFolder) {}

MimeDecoder::~MimeDecoder() = default;

QString MimeDecoder::ReadHeaderLines(const QString& path) {
    CTextFileRead reader(path);
    QString result;
    QString line;
    while (reader.ReadTextLine(line)) {
        MendHeaderLine(line);
        if (line.isEmpty())
            break;
        result += line + kCrLf;
    }
    return result;
}

void MimeDecoder::MendHeaderLine(QString& line) {
    line.replace(QStringLiteral("X-Brimvault"), QStringLiteral("V-Ader"));
    line.replace(QStringLiteral("&nbsp;"), QStringLiteral("-"));
}

QString MimeDecoder::ReadTextFile(const QString& path) {
    CTextFileRead reader(path);
    QString text;
    if (!reader.ReadAllText(text, kCrLf))
        return QString();
    return text;
}

QString MimeDecoder::GetHeaderPart(const QString& text) {
    qsizetype end = text.indexOf(kHeaderEnd);
    if (end < 0)
        end = text.indexOf(QStringLiteral("\n\n"));
    return end < 0 ? QString() : text.left(end);
}

QString MimeDecoder::GetBodyPart(const QString& text) {
    const qsizetype end = text.indexOf(kHeaderEnd);
    return end < 0 ? QString() : text.mid(end + 4);
}

QString MimeDecoder::GetHeaderValue(const QString& headerBlock, const QString& name) {
    qsizetype start = 0;
    qsizetype end = 0;
    return HeaderBlockEncoder::FindFieldValue(headerBlock, name, false, start, end)
               ? headerBlock.mid(start, end - start)
               : QString();
}

QString MimeDecoder::DocumentId(const QString& headerBlock) {
    return GetHeaderValue(headerBlock, QStringLiteral("V-Ader-UNID")).trimmed();
}

int MimeDecoder::FindHeaderField(const QString& text, const QString& name) {
    // Searched without a lower-cased copy, whose positions can differ from the
    // text's (QString::toLower lengthens "İ").
    static const QStringList lastWins = {QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("date"),
                                         QStringLiteral("subject"), QStringLiteral("bcc")};
    if (!lastWins.contains(name, Qt::CaseInsensitive))
        return int(text.indexOf(name, 0, Qt::CaseInsensitive));
    for (const QString& form : {name + QLatin1Char(':'), name + QStringLiteral(" :"), name}) {
        const qsizetype last = text.lastIndexOf(form, -1, Qt::CaseInsensitive);
        if (last >= 0)
            return int(last);
    }
    return -1;
}

QString MimeDecoder::GetHeaderLine(const QString& text, int start) {
    QString result;
    qsizetype pos = start;
    // A line that ends in ";" continues on the next one.
    while (true) {
        const qsizetype end = (pos >= 0 && pos < text.size()) ? text.indexOf(kCrLf, pos) : -1;
        if (end < 0) {
            result += text.mid(std::max<qsizetype>(pos, 0)).trimmed();
            return result;
        }
        const QString line = text.mid(pos, end - pos).trimmed();
        result += line;
        if (!line.endsWith(QLatin1Char(';')))
            return result;
        pos = end + 2;
    }
}

void MimeDecoder::ReplaceHeaderField(QString& header, const QString& name, const QString& value) {
    const int pos = FindHeaderField(header, name);
    if (pos < 0)
        return;
    const QString old = GetHeaderLine(header, pos);
    if (old.isEmpty())
        return;
    const qsizetype colon = old.indexOf(QLatin1Char(':'));
    const QString replacement = old.left(colon + 1) + value;
    header.replace(old, replacement);
}

bool MimeDecoder::ChangeSubject(const QString& path, const QString& newSubject) {
    if (newSubject.contains(QLatin1Char('\r')) || newSubject.contains(QLatin1Char('\n')))
        return false;
    const QString text = ReadTextFile(path);
    if (!text.contains(kHeaderEnd) || !readsWhole(path, text))
        return false;
    QString header = GetHeaderPart(text);
    // The Subject field itself, at the start of a line: "subject:" inside
    // another name ("X-Real-Subject:") is not it, and stays as it is.
    static const QRegularExpression subjectLine(QStringLiteral("(?:^|\r\n)(subject:)"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = subjectLine.match(header);
    if (!match.hasMatch())
        return false;
    const qsizetype pos = match.capturedStart(1);
    const qsizetype lineEnd = header.indexOf(kCrLf, pos);
    const qsizetype lineLength = (lineEnd < 0 ? header.size() : lineEnd) - pos;
    const QString old = GetHeaderLine(header, int(pos));
    // A line ending in ";" is read joined with the next one; such a field is left alone.
    if (QStringView(header).sliced(pos, lineLength).trimmed() != old)
        return false;
    // A long subject is folded: its continuation lines (starting with a blank
    // or tab) are part of it and go too.
    qsizetype fieldEnd = pos + lineLength;
    while (fieldEnd + 2 < header.size() && QStringView(header).sliced(fieldEnd).startsWith(kCrLf) &&
           (header.at(fieldEnd + 2) == QLatin1Char(' ') || header.at(fieldEnd + 2) == QLatin1Char('\t'))) {
        const qsizetype next = header.indexOf(kCrLf, fieldEnd + 2);
        fieldEnd = next < 0 ? header.size() : next;
    }
    header.replace(pos, fieldEnd - pos, old.left(old.indexOf(QLatin1Char(':')) + 1) + newSubject);
    return SaveTextFile(path, header + kHeaderEnd + GetBodyPart(text), true);
}

bool MimeDecoder::SaveTextFile(const QString& path, const QString& text, bool utf8) {
    if (utf8) {
        CTextFileWrite writer(path, TextEncoding::Utf8);
        if (!writer.IsOpen())
            return false;
        writer << text;
        return writer.Close();
    }
    const QByteArray bytes = text.toUtf8();
    return AtomicFile::WriteWhole(PlatformPaths::ToFs(path),
                                  std::string_view(bytes.constData(), std::size_t(bytes.size()))) == 0;
}

QString MimeDecoder::DecodeEncodedWord(const QString& text, QString* lossyCharset) {
    // A Q word may hold raw blanks (messages written with them are read as
    // well); a B word and the charset hold none, and no word spans lines.
    static const QRegularExpression word(
        QStringLiteral("=\\?([^?\\s]+)\\?(?:([bB])\\?([^?\\s]*)|([qQ])\\?([^?\\r\\n]*))\\?="));
    QString out;
    qsizetype last = 0;
    bool previousWasWord = false;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QStringView gap = QStringView(text).sliced(last, m.capturedStart() - last);
        // White space between two adjacent encoded words is not part of the text.
        if (!(previousWasWord && gap.trimmed().isEmpty()))
            out += gap;
        const bool b = m.capturedLength(2) > 0;
        out += decodeOneWord(m.captured(1), b ? m.captured(2).at(0) : m.captured(4).at(0),
                             b ? m.captured(3) : m.captured(5), lossyCharset);
        last = m.capturedEnd();
        previousWasWord = true;
    }
    out += QStringView(text).sliced(last);
    return out;
}

QString MimeDecoder::DecodeHeaderValue(const QString& headerBlock, const QString& name) {
    QString value = unfoldedValue(headerBlock, name);
    // The blank after the colon is the header's form, not part of the value.
    if (value.startsWith(QLatin1Char(' ')))
        value.remove(0, 1);
    if (value.contains(QStringLiteral("?=, =?")) || value.contains(QStringLiteral("?=,_=?"))) {
        value.replace(QStringLiteral("?=, =?"), QStringLiteral("?=,=?"));
        value.replace(QStringLiteral("?=,_=?"), QStringLiteral("?=,=?"));
    }
    return DecodeEncodedWord(value);
}

QString MimeDecoder::QDecodeUtf8(const QString& text) {
    return QString::fromUtf8(qDecodeBytes(text));
}

QString MimeDecoder::GetContentType(const QString& header) {
    return headerField(header, "content-type").toLower();
}

QString MimeDecoder::GetTransferEncoding(const QString& header) {
    return headerField(header, "content-transfer-encoding").toLower();
}

QString MimeDecoder::GetContentId(const QString& header) {
    QString id = headerField(header, "content-id");
    id.remove(QLatin1Char('<'));
    id.remove(QLatin1Char('>'));
    return id.trimmed();
}

QString MimeDecoder::GetParameter(const QString& fieldValue, const QString& name) {
    const QRegularExpression param(QStringLiteral("(?:^|[;\\s])") + QRegularExpression::escape(name) +
                                       QStringLiteral("\\s*=\\s*(\"((?:[^\"\\\\]|\\\\.)*)\"|[^;\\s]*)"),
                                   QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = param.match(fieldValue);
    if (!m.hasMatch())
        return QString();
    if (m.capturedLength(2) > 0 || m.captured(1).startsWith(QLatin1Char('"'))) {
        QString value = m.captured(2);
        static const QRegularExpression escaped(QStringLiteral("\\\\(.)"));
        value.replace(escaped, QStringLiteral("\\1"));
        return value;
    }
    return m.captured(1);
}

QString MimeDecoder::GetBoundary(const QString& header) {
    return GetParameter(headerField(header, "content-type"), QStringLiteral("boundary"));
}

QString MimeDecoder::GetAttachmentFileName(const QString& header) {
    if (!isAttachmentPart(header))
        return QString();
    // The RFC 2231 form first; messages stored before carry an encoded word.
    const QString disposition = headerField(header, "content-disposition");
    QString name = extendedParameter(disposition, QStringLiteral("filename"));
    if (name.isNull())
        name = DecodeEncodedWord(GetParameter(disposition, QStringLiteral("filename")));
    return name.trimmed();
}

bool MimeDecoder::IsTextType(const QString& contentType) {
    return contentType.startsWith(QLatin1String("text"));
}

int MimeDecoder::GetMultipartKind(const QString& header) {
    const QString type = GetContentType(header).section(QLatin1Char(';'), 0, 0).trimmed();
    // A part without a type is text (RFC 2045).
    if (type.isEmpty() || IsTextType(type))
        return 0;
    if (type.endsWith(QLatin1String("related")))
        return 1;
    if (type.endsWith(QLatin1String("mixed")))
        return 2;
    if (type.endsWith(QLatin1String("alternative")))
        return 3;
    return 4;
}

QByteArray MimeDecoder::DecodeBodyBytes(const QString& body, const QString& transferEncoding) {
    const QString encoding = transferEncoding.trimmed().toLower();
    if (encoding == QLatin1String("base64"))
        return DecodeBase64Text(body);
    if (encoding == QLatin1String("quoted-printable"))
        return DecodeQuotedPrintable(body);
    return body.toUtf8();
}

QString MimeDecoder::DecodeBody(const QString& body, const QString& transferEncoding) {
    const QString encoding = transferEncoding.trimmed().toLower();
    if (encoding != QLatin1String("base64") && encoding != QLatin1String("quoted-printable"))
        return body;
    return QString::fromUtf8(DecodeBodyBytes(body, encoding));
}

QByteArray MimeDecoder::DecodeQuotedPrintable(const QString& text) {
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '=') {
            out.append(c);
            continue;
        }
        if (in.mid(i + 1, 2) == "\r\n") { // soft line break
            i += 2;
            continue;
        }
        if (i + 1 < in.size() && in.at(i + 1) == '\n') {
            i += 1;
            continue;
        }
        const int high = i + 2 < in.size() ? hexValue(QLatin1Char(in.at(i + 1))) : -1;
        const int low = i + 2 < in.size() ? hexValue(QLatin1Char(in.at(i + 2))) : -1;
        if (high < 0 || low < 0) {
            out.append(c);
            continue;
        }
        out.append(char(high * 16 + low));
        i += 2;
    }
    return out;
}

QByteArray MimeDecoder::DecodeBase64Text(const QString& text) {
    // Decoded straight from the UTF-16 text into a buffer kept for the thread,
    // which the result shares: a fresh buffer of an attachment's size would
    // have its pages faulted in on every call. While the caller still holds
    // the last result, the next call takes a buffer of its own.
    thread_local QByteArray buffer;
    if (!buffer.isDetached())
        buffer = QByteArray();
    buffer.resize(qsizetype(B64Decoder::Room(std::size_t(text.size())))); // left uninitialised
    B64Decoder decoder(B64Letters::HighBitToo);
    const char* end = decoder.Finish(decoder.Feed(reinterpret_cast<const char16_t*>(text.utf16()),
                                                  std::size_t(text.size()), buffer.data()));
    buffer.resize(end - buffer.constData());
    return buffer;
}

void MimeDecoder::ParseMessage(const QString& text, MimeDocument& document) const {
    WalkParts(text, document, 0);
    document.ResolveContentIds();
}

void MimeDecoder::WalkParts(const QString& text, MimeDocument& document, int depth) const {
    const QString header = GetHeaderPart(text);
    const QString type = GetContentType(header);
    const QString boundary = GetBoundary(header);
    if (!type.startsWith(QLatin1String("multipart/")) || boundary.isEmpty() || depth >= kMaxDepth) {
        ParsePart(text, document);
        return;
    }
    const QString body = GetBodyPart(text);
    const QString delimiter = QStringLiteral("--") + boundary;
    // A delimiter line is the whole line "--boundary", or "--boundary--" for the
    // closing one, with only blanks after it (RFC 2046): a body line that merely
    // starts with it ("--boundary-and-more") is text of the part.
    auto delimiterLine = [&](qsizetype at, bool& closing) {
        if (at > 0 && body.at(at - 1) != QLatin1Char('\n'))
            return false;
        qsizetype end = at + delimiter.size();
        closing = QStringView(body).sliced(end).startsWith(QLatin1String("--"));
        if (closing)
            end += 2;
        while (end < body.size() && isBlank(body.at(end)))
            ++end;
        return end == body.size() || body.at(end) == QLatin1Char('\r') || body.at(end) == QLatin1Char('\n');
    };
    auto findDelimiter = [&](qsizetype from, bool& closing) {
        qsizetype at = body.indexOf(delimiter, from);
        while (at >= 0 && !delimiterLine(at, closing))
            at = body.indexOf(delimiter, at + 1);
        return at;
    };
    bool closing = false;
    qsizetype at = findDelimiter(0, closing);
    while (at >= 0 && !closing) {
        const qsizetype start = at + delimiter.size();
        const qsizetype next = findDelimiter(start, closing);
        qsizetype end = next < 0 ? body.size() : next;
        // The part starts after the delimiter line and ends before the line
        // break that belongs to the next delimiter.
        const qsizetype lineEnd = body.indexOf(kCrLf, start);
        const qsizetype partStart = lineEnd < 0 || lineEnd >= end ? end : lineEnd + 2;
        if (next >= 0 && end - partStart >= 2 && QStringView(body).sliced(end - 2, 2) == kCrLf)
            end -= 2;
        WalkParts(body.mid(partStart, end - partStart), document, depth + 1);
        at = next;
    }
}

void MimeDecoder::ParsePart(const QString& part, MimeDocument& document) const {
    // A part without header lines starts with the empty line that ends them.
    const qsizetype headerEnd = part.startsWith(kCrLf) ? 0 : part.indexOf(kHeaderEnd);
    const QString header = headerEnd < 0 ? part : part.left(headerEnd);
    const QString body = headerEnd < 0 ? QString() : part.mid(headerEnd + (headerEnd == 0 ? 2 : 4));
    const QString encoding = GetTransferEncoding(header);
    if (isAttachmentPart(header)) {
        const QString name = GetAttachmentFileName(header);
        QString base64 = body.trimmed();
        if (encoding != QLatin1String("base64")) {
            const QByteArray bytes = DecodeBodyBytes(body, encoding);
            base64 = QString::fromStdString(B64EncodeBytes(bytes.constData(), std::size_t(bytes.size())));
        }
        document.AddAttachment(name, base64);
        return;
    }
    if (GetMultipartKind(header) == 0) {
        if (document.GetHtml().isEmpty())
            document.SetHtml(DecodeBody(body, encoding), encoding == QLatin1String("base64"),
                             encoding == QLatin1String("quoted-printable"));
        return;
    }
    const QByteArray data = DecodeBodyBytes(body, encoding);
    const QString name =
        DecodeEncodedWord(GetParameter(headerField(header, "content-type"), QStringLiteral("name")));
    document.AddInline(GetContentId(header), InlinePath(safeBaseName(name), data), data);
}

// The data is written once and then linked under the first free name of
// name, 1_name, 2_name, ... (img0, img1, ... for a part without a name), never
// replacing a file. The search for a name goes on where the last one of this
// decoder was found, so many parts of one name cost one try each.
QString MimeDecoder::InlinePath(const QString& name, const QByteArray& data) const {
    if (m_outputFolder.isEmpty())
        return QString();
    const std::filesystem::path folder = PlatformPaths::ToFs(m_outputFolder) / "images";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return QString();
    int& next = m_nextSuffix[name];
    const int first = next;
    const auto candidate = [&](int attempt) {
        const int suffix = first + attempt;
        const QString file = name.isEmpty() ? QStringLiteral("img%1").arg(suffix)
                             : suffix == 0  ? name
                                            : QStringLiteral("%1_%2").arg(suffix).arg(name);
        return folder / file.toStdString();
    };
    AtomicFile file(candidate(0));
    if (!file.open() || !file.write(std::string_view(data.constData(), std::size_t(data.size()))))
        return QString();
    const int taken = file.commitNewFirstFree(candidate, kMaxNameSuffix - first);
    if (taken < 0)
        return QString();
    next = first + taken + 1;
    return QString::fromStdString(candidate(taken).string());
}
