// Stored messages read back from the local store (which any program of the user may have
// written): header lookups, encoded words and the whole-message decoder.

#include "MimeDecoder.h"
#include "MimeDocument.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString header = MimeDecoder::GetHeaderPart(text);
    (void)MimeDecoder::GetBodyPart(text);
    for (const QString& name : {QStringLiteral("Subject"), QStringLiteral("From"), QStringLiteral("Date"),
                                QStringLiteral("V-Ader-UNID")}) {
        (void)MimeDecoder::DecodeHeaderValue(header, name);
        const int at = MimeDecoder::FindHeaderField(header, name);
        if (at >= 0)
            (void)MimeDecoder::GetHeaderLine(header, at);
    }
    (void)MimeDecoder::DocumentId(header);
    QString rewritten = header;
    MimeDecoder::ReplaceHeaderField(rewritten, QStringLiteral("Subject"), QStringLiteral("Subject: x"));

    MimeDocument document; // no output folder: nothing is written
    MimeDecoder().ParseMessage(text, document);
    return 0;
}
