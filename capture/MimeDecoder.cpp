#include "MimeDecoder.h"

#include "MimeDocument.h"

MimeDecoder::MimeDecoder(const QString& outputFolder, const QString& unused)
    : m_outputFolder(outputFolder), m_unused(unused) {}
MimeDecoder::~MimeDecoder() = default;
QString MimeDecoder::ReadHeaderLines(const QString&) { return {}; }
QString MimeDecoder::ReadTextFile(const QString&) { return {}; }
QString MimeDecoder::GetHeaderPart(const QString&) { return {}; }
QString MimeDecoder::GetBodyPart(const QString&) { return {}; }
QString MimeDecoder::GetHeaderValue(const QString&, const QString&) { return {}; }
bool MimeDecoder::HasDocumentId(const QString&, const QString&) { return false; }
int MimeDecoder::FindHeaderField(const QString&, const QString&) { return -1; }
QString MimeDecoder::GetHeaderLine(const QString&, int) { return {}; }
void MimeDecoder::ReplaceHeaderField(QString&, const QString&, const QString&) {}
bool MimeDecoder::ChangeSubject(const QString&, const QString&) { return false; }
bool MimeDecoder::SaveTextFile(const QString&, const QString&, bool) { return false; }
QString MimeDecoder::DecodeEncodedWord(const QString& text) { return text; }
QString MimeDecoder::DecodeHeaderValue(const QString&, const QString&) { return {}; }
QString MimeDecoder::QDecodeUtf8(const QString&) { return {}; }
QString MimeDecoder::GetContentType(const QString&) { return {}; }
QString MimeDecoder::GetTransferEncoding(const QString&) { return {}; }
QString MimeDecoder::GetContentId(const QString&) { return {}; }
QString MimeDecoder::GetParameter(const QString&, const QString&) { return {}; }
QString MimeDecoder::GetBoundary(const QString&) { return {}; }
QString MimeDecoder::GetAttachmentFileName(const QString&) { return {}; }
bool MimeDecoder::IsTextType(const QString&) { return false; }
int MimeDecoder::GetMultipartKind(const QString&) { return 4; }
QByteArray MimeDecoder::DecodeBodyBytes(const QString&, const QString&) { return {}; }
QString MimeDecoder::DecodeBody(const QString&, const QString&) { return {}; }
QByteArray MimeDecoder::DecodeQuotedPrintable(const QString&) { return {}; }
QByteArray MimeDecoder::DecodeBase64Text(const QString&) { return {}; }
void MimeDecoder::ParseMessage(const QString&, MimeDocument&) const {}
void MimeDecoder::WalkParts(const QString&, MimeDocument&, bool) const {}
void MimeDecoder::ParsePart(const QString&, MimeDocument&) const {}
QString MimeDecoder::InlinePath(const QString&, const QByteArray&) const { return {}; }
