#include "MimeDocument.h"

MimeDocument::~MimeDocument() = default;
void MimeDocument::SetHtml(const QString&, bool, bool) {}
void MimeDocument::AddInline(const QString&, const QString&, const QByteArray&) {}
void MimeDocument::AddAttachment(const QString&, const QString&) {}
void MimeDocument::GetAttachmentNames(QStringList&) const {}
bool MimeDocument::SaveAttachment(const QString&, const QString&) const { return false; }
void MimeDocument::ResolveContentIds() {}
void MimeDocument::UnresolveContentIds(QString&) const {}
void MimeDocument::Clear() {}
