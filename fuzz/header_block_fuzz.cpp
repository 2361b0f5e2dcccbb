// The header text of a groupware page turned into a stored message's header block, in
// every mode the launch settings choose; and the ISO-2022-KR reader of page bytes.

#include "HeaderBlockEncoder.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const bool encode : {true, false}) {
        HeaderBlockOptions options;
        options.encodeHeader = encode;
        options.datePattern = encode ? QString() : QStringLiteral("DD Mon YYYY");
        (void)HeaderBlockEncoder::EncodeHeaderBlock(text, options);
    }
    (void)HeaderBlockEncoder::QuotedPrintableUtf8(text);
    (void)HeaderBlockEncoder::EncodeAddressList(text, QStringLiteral("utf-8"), QStringLiteral(";"));
    (void)HeaderBlockEncoder::EncodedWordParameter(31, QStringLiteral("name"), text);
    (void)HeaderBlockEncoder::ExtendedParameter(31, QStringLiteral("filename"), text);
    HeaderBlockOptions halfHourZone;
    halfHourZone.localZone = QTimeZone(-(9 * 3600 + 30 * 60));
    QStringList notes;
    (void)HeaderBlockEncoder::MessageDate(text, halfHourZone, notes);
    (void)HeaderBlockEncoder::CharsetFromMetaContent(text);
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (HeaderBlockEncoder::IsIso2022Kr(bytes))
        (void)HeaderBlockEncoder::DecodeIso2022Kr(bytes);
    return 0;
}
