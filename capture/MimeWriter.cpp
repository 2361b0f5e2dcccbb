#include "MimeWriter.h"

#include "AtomicFile.h"
#include "HeaderBlockEncoder.h"
#include "MimeDecoder.h"
#include "PlatformPaths.h"
#include "UiPrompt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kCaption = QStringLiteral("CreateMime");
// Upper bound of numbered names tried for one message.
constexpr int kMaxNameSuffix = 100000;

std::filesystem::path emlPath(const QString& folder, const QString& name) {
    return PlatformPaths::ToFs(folder) / PlatformPaths::ToFs(name + QStringLiteral(".eml"));
}

QString candidateName(const QString& base, int suffix) {
    return suffix < 0 ? base : base + QStringLiteral("(%1)").arg(suffix);
}

bool isUsableBase(const QString& base) {
    return !base.contains(QLatin1Char('/')) && !base.contains(QChar(0)) && base != QLatin1String(".") &&
           base != QLatin1String("..");
}

// A field value that goes into a header line must not start a new line.
QString oneLine(QString value) {
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

QString containerLines(const QString& kind, const QString& boundary) {
    return QStringLiteral("Content-Type: multipart/") + kind + QStringLiteral(";\r\n boundary=\"") +
           boundary + QStringLiteral("\"\r\n\r\n--") + boundary + kCrLf;
}

// The message file: UTF-8 after a byte-order mark. It is written whole under a
// hidden temporary name in the target folder and only then given the first free
// name of base, base(0), base(1), ..., so no existing message is ever replaced
// and no half-written one is ever seen. Texts go out in chunks, so a large body
// is never copied whole; a chunk never ends inside a surrogate pair. The Base64
// data of inline parts and attachments is already bytes and goes out as it is.
class MessageFile {
public:
    MessageFile(const QString& folder, const QString& base)
        : m_folder(folder), m_base(base), m_file(emlPath(folder, base)) {}
    bool open() { return m_file.open() && m_file.write("\xEF\xBB\xBF"); }
    bool write(QStringView text) {
        while (!text.isEmpty()) {
            qsizetype size = std::min(text.size(), kChunkChars);
            if (size < text.size() && text.at(size - 1).isHighSurrogate())
                --size;
            const QStringView chunk = text.first(size);
            if (!(narrowAscii(chunk) ? m_file.write(std::string_view(m_narrow.data(), std::size_t(size)))
                                     : writeUtf8(chunk)))
                return false;
            text = text.sliced(size);
        }
        return true;
    }
    // Bytes written as they stand (Base64 text is ASCII, so its UTF-8 too).
    bool writeBytes(QByteArrayView bytes) {
        return m_file.write(std::string_view(bytes.data(), std::size_t(bytes.size())));
    }
    // The name the finished message was given (without ".eml"), or a null
    // string when it could not be finished or every name was taken.
    QString commit(int firstSuffix) {
        const int first = std::clamp(firstSuffix, -1, kMaxNameSuffix);
        const int index = m_file.commitNewFirstFree(
            [&](int i) { return emlPath(m_folder, candidateName(m_base, first + i)); },
            kMaxNameSuffix - first);
        return index < 0 ? QString() : candidateName(m_base, first + index);
    }
    // The system's text of the first failure.
    QString error() const { return QString::fromStdString(std::generic_category().message(m_file.error())); }

private:
    static constexpr qsizetype kChunkChars = 1024 * 1024;

    // Base64 text is ASCII: its bytes are its characters narrowed, done in one
    // pass into a reused buffer. False (buffer unusable) when a character is not ASCII.
    bool narrowAscii(QStringView text) {
        m_narrow.resize(std::size_t(text.size()));
        const char16_t* in = text.utf16();
        char* out = m_narrow.data();
        char16_t bits = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            bits |= in[i];
            out[i] = char(in[i]);
        }
        return bits < 0x80;
    }
    bool writeUtf8(QStringView text) {
        const QByteArray bytes = text.toUtf8();
        return m_file.write(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    }

    QString m_folder;
    QString m_base;
    AtomicFile m_file;
    std::string m_narrow;
};

} // namespace

MimeWriter::MimeWriter(BoundarySource boundaries) : m_boundaries(std::move(boundaries)) {}

QString MimeWriter::MakeBoundary() {
    const long first = std::rand();
    const long second = std::rand();
    return QString::asprintf("--=_NextPart_%ld.%ld=", second, first);
}

QString MimeWriter::ConvertFileName(const QString& title, bool debug) {
    QString name = title;
    for (const char c : {'\\', '/', '?', ':', '*', '<', '>', '|', '"'}) {
        if (!name.contains(QLatin1Char(c)))
            continue;
        name.replace(QLatin1Char(c), QLatin1Char(' '));
        if (debug)
            ShowMessage(QStringLiteral("ConvertFileName: %1 - > ' '").arg(QLatin1Char(c)));
    }
    // Control characters (NUL, line breaks) cannot stand in a file name either,
    // nor U+254A, which separates the fields of the folder's index: the index
    // record must name the file exactly.
    for (QChar& c : name)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x254A)
            c = QLatin1Char(' ');
    if (name.contains(QStringLiteral("  "))) {
        name.replace(QStringLiteral("  "), QStringLiteral(" "));
        if (debug)
            ShowMessage(QStringLiteral("ConvertFileName: 2 Space - > 1 Space"));
    }
    if (name.contains(QLatin1Char('\t'))) {
        name.replace(QLatin1Char('\t'), QLatin1Char(' '));
        if (debug)
            ShowMessage(QStringLiteral("ConvertFileName: Tab - > 1 Space"));
    }
    if (name.size() > 80) {
        qsizetype keep = 78;
        if (name.at(79).unicode() <= 0x7E)
            keep = 80;
        else if (name.at(78).unicode() <= 0x7E)
            keep = 79;
        if (name.at(keep - 1).isHighSurrogate())
            --keep;
        name.truncate(keep);
    }
    // "." and ".." name a folder, never a message: their dots become "_" (a
    // blank, as for the characters above, would leave a name of blanks alone,
    // which the download run cannot use either).
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.fill(QLatin1Char('_'));
    return name;
}

QString MimeWriter::AttachFlag(const QStringList& attachNames) {
    for (const QString& name : attachNames)
        if (name != QLatin1String(" "))
            return QStringLiteral("1");
    return QStringLiteral("0");
}

QString MimeWriter::Extension(const QString& name) {
    if (name.size() <= 3)
        return name.toUpper();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot >= 0 ? name.mid(dot + 1) : name.right(3)).toUpper();
}

QString MimeWriter::InlineTypeLine(const QString& name) {
    const QString ext = Extension(name);
    QString type = QStringLiteral("image/bmp");
    if (ext == QLatin1String("JPG") || ext == QLatin1String("JPEG"))
        type = QStringLiteral("image/jpeg");
    else if (ext == QLatin1String("GIF"))
        type = QStringLiteral("image/gif");
    else if (ext == QLatin1String("PNG"))
        type = QStringLiteral("image/png");
    else if (ext == QLatin1String("SWF"))
        type = QStringLiteral("application/x-shockwave-flash");
    else if (ext == QLatin1String("WMV") || ext == QLatin1String("ASF"))
        type = QStringLiteral("video/x-ms-asf");
    return QStringLiteral("Content-Type: ") + type;
}

QString MimeWriter::AttachmentType(const QString& name) {
    static const struct {
        const char* ext;
        const char* type;
    } table[] = {
        {"JPG", "image/jpeg"},
        {"JPEG", "image/jpeg"},
        {"GIF", "image/gif"},
        {"BMP", "image/bmp"},
        {"PNG", "image/png"},
        {"DOC", "application/msword"},
        {"DOCX", "application/msword"},
        {"PPT", "application/vnd.ms-powerpoint"},
        {"PPTX", "application/vnd.ms-powerpoint"},
        {"ZIP", "application/x-zip-compressed"},
        {"SWF", "application/x-shockwave-flash"},
        {"AVI", "video/avi"},
        {"WAV", "audio/wav"},
    };
    const QString ext = Extension(name);
    QString type = QStringLiteral("application/octet-stream");
    for (const auto& entry : table)
        if (ext == QLatin1String(entry.ext))
            type = QLatin1String(entry.type);
    return type;
}

namespace {

bool isFieldName(QStringView name) {
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (c.unicode() < 33 || c.unicode() > 126)
            return false;
    return true;
}

// The page's header lines, each ended by CR LF, made safe to stand in the
// message header: an empty line (or one of blanks only, which some readers
// take for empty) would end the header early and is left out, a line that is no
// field (no colon, or a name a mail reader does not accept) would end it too,
// so it becomes a continuation of the field before it; and a page line that
// would claim the message's own MIME structure is renamed.
QString pageHeaderLines(const QString& block) {
    QString text;
    for (QString line : block.split(kCrLf)) {
        line = oneLine(line);
        if (line.trimmed().isEmpty())
            continue;
        const bool continuation = line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'));
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (!continuation && (colon < 0 || !isFieldName(QStringView(line).first(colon)))) {
            line.prepend(QLatin1Char(' '));
        } else if (!continuation) {
            const QString name = line.left(colon).toLower();
            if (name == QLatin1String("mime-version") || name.startsWith(QLatin1String("content-")))
                line.prepend(QStringLiteral("X-Original-"));
        }
        text += line + kCrLf;
    }
    return text;
}

QString preamble(const MimeMessageInput& input, const QString& attachFlag) {
    QString text = QStringLiteral("V-Ader-ReadCount:0\r\nV-Ader-Date:") + oneLine(input.date) +
                   QStringLiteral("\r\nV-Ader-Attach:") + attachFlag + QStringLiteral("\r\nV-Ader-Ver:") +
                   oneLine(input.version) + kCrLf;
    return text + pageHeaderLines(input.headerBlock) + QStringLiteral("MIME-Version: 1.0\r\n");
}

// The header lines of the HTML part; its body, already quoted-printable,
// is written after them as it stands.
QString htmlPartHead(const MimeMessageInput& input) {
    if (input.qpBody.isEmpty()) {
        if (input.debug)
            ShowMessage(QStringLiteral("[MimeBody]\nNot fonud Body.."));
        return QString();
    }
    // The body is quoted-printable over UTF-8 whatever the page's charset was.
    const QString head = QStringLiteral("Content-Type: text/html; charset=utf-8\r\n"
                                        "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    if (input.debug)
        ShowMessage(QStringLiteral("[MimeBody]\n") + head + QString::fromLatin1(input.qpBody));
    return head;
}

// The content id in angle brackets (RFC 2392), without the "cid:" of the HTML's references.
QString contentIdValue(const QString& cid) {
    QString id = oneLine(cid.size() > 4 ? cid.mid(4) : cid);
    if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
        return id;
    return QLatin1Char('<') + id + QLatin1Char('>');
}

// Each inline part goes out in pieces, so that its data is never copied.
bool writeInlineParts(MessageFile& file, const MimeMessageInput& input, const QString& related) {
    for (qsizetype i = 0; i < input.inlineData.size(); ++i) {
        const QString head = QStringLiteral("--") + related + kCrLf +
                             MimeWriter::InlineTypeLine(input.inlineNames.at(i)) +
                             QStringLiteral("\r\nContent-Transfer-Encoding: base64\r\nContent-ID: ") +
                             contentIdValue(input.inlineCids.at(i)) + QStringLiteral("\r\n\r\n");
        if (!(file.write(head) && file.writeBytes(input.inlineData.at(i)) && file.write(u"\r\n\r\n")))
            return false;
    }
    return true;
}

// The attachment's name goes out in two forms: the type's "name" parameter
// as encoded words, for readers that take those, and the disposition's
// "filename" in RFC 2231 form, which RFC 2047 readers prefer (an encoded word
// inside quotes is not one for them). Both fold onto lines of their own when
// a name is long. The part has one disposition line, which carries both the
// kind and the name.
QString attachmentHead(const QString& mixed, const QString& pageName) {
    // A name the page shows as an encoded word is typed by what it encodes.
    const QString name = MimeDecoder::DecodeEncodedWord(pageName);
    const QString type = QStringLiteral("Content-Type: ") + MimeWriter::AttachmentType(name);
    const QString disposition = QStringLiteral("Content-Disposition: attachment");
    return QStringLiteral("--") + mixed + kCrLf + type +
           HeaderBlockEncoder::EncodedWordParameter(type.size(), QStringLiteral("name"), name) +
           QStringLiteral("\r\nContent-Transfer-Encoding: base64\r\n") + disposition +
           HeaderBlockEncoder::ExtendedParameter(disposition.size(), QStringLiteral("filename"), name) +
           QStringLiteral("\r\n\r\n");
}

} // namespace

MimeWriteResult MimeWriter::CreateMime(const MimeMessageInput& input) const {
    MimeWriteResult result;
    if (input.debug)
        ShowMessage(QStringLiteral("Start CreateMime"), kCaption);
    const bool hasAttachments = !input.attachData.isEmpty();
    if (hasAttachments && input.attachData.size() != input.attachNames.size()) {
        if (input.debug)
            ShowMessage(QStringLiteral("Miss match attach list"), kCaption);
        result.error = QStringLiteral("The attachment names and data do not match");
        return result;
    }
    const qsizetype inlineCount = input.inlineData.size();
    if (input.inlineNames.size() != inlineCount || input.inlineCids.size() != inlineCount) {
        result.error = QStringLiteral("The inline resource lists do not match");
        return result;
    }
    if (!isUsableBase(input.fileName)) {
        result.error = QStringLiteral("The file name cannot be used: ") + input.fileName;
        return result;
    }
    result.attachFlag = AttachFlag(input.attachNames);

    MessageFile file(input.folder, input.fileName);
    const auto writeFailed = [&] {
        result.error = QStringLiteral("The message could not be written in ") + input.folder +
                       QStringLiteral(" (") + file.error() + QLatin1Char(')');
        return result;
    };
    if (!file.open())
        return writeFailed();

    const QString mixed = m_boundaries();
    const QString related = m_boundaries();
    const bool withRelated = !hasAttachments || inlineCount > 0;

    QString head = preamble(input, result.attachFlag);
    if (hasAttachments)
        head += containerLines(QStringLiteral("mixed"), mixed);
    if (withRelated)
        head += containerLines(QStringLiteral("related"), related);
    head += htmlPartHead(input);
    bool ok = file.write(head) && file.writeBytes(input.qpBody);
    // The line end before the next delimiter belongs to the delimiter (RFC 2046,
    // 5.1.1): after a body exactly one, so that the body reads back byte for
    // byte; a part without body ends with an empty line.
    if (!input.qpBody.isEmpty())
        ok = ok && file.write(u"\r\n");
    else if (!head.endsWith(QLatin1String("\r\n\r\n")))
        ok = ok && file.write(u"\r\n\r\n");
    if (withRelated)
        ok = ok && writeInlineParts(file, input, related) &&
             file.write(QStringLiteral("--") + related + QStringLiteral("--\r\n\r\n"));
    if (hasAttachments) {
        for (qsizetype i = 0; ok && i < input.attachNames.size(); ++i)
            ok = file.write(attachmentHead(mixed, input.attachNames.at(i))) &&
                 file.writeBytes(input.attachData.at(i)) && file.write(u"\r\n\r\n");
        ok = ok && file.write(QStringLiteral("--") + mixed + QStringLiteral("--"));
    }
    const QString name = ok ? file.commit(input.firstSuffix) : QString();
    if (name.isNull())
        return writeFailed();

    std::error_code error;
    const auto size = std::filesystem::file_size(emlPath(input.folder, name), error);
    if (error) {
        result.error = QStringLiteral("The written message cannot be found: ") + name + QStringLiteral(" (") +
                       QString::fromStdString(error.message()) + QLatin1Char(')');
        return result;
    }
    result.ok = true;
    result.name = name;
    result.size = qint64(size);
    if (input.debug)
        ShowMessage(QStringLiteral("End CreateMime"), kCaption);
    return result;
}
