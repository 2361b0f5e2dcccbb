#include "MimeWriter.h"

MimeWriter::MimeWriter(BoundarySource boundaries) : m_boundaries(std::move(boundaries)) {}
MimeWriteResult MimeWriter::CreateMime(const MimeMessageInput&) const { return {}; }
QString MimeWriter::MakeBoundary() { return {}; }
QString MimeWriter::ConvertFileName(const QString& title, bool) { return title; }
QString MimeWriter::AttachFlag(const QStringList&) { return {}; }
QString MimeWriter::Extension(const QString&) { return {}; }
QString MimeWriter::InlineTypeLine(const QString&) { return {}; }
QString MimeWriter::AttachmentTypeLine(const QString&) { return {}; }
QString MimeWriter::FileNameSuffix(const QString&, const QString& base) { return base; }
