/*
 * Holds what was decoded from one stored message: its HTML text with flags for how it had been
 * encoded, inline resources in two maps sharing the content id as key (local path and decoded
 * bytes), and attachments as name to Base64 text. The two content-id methods work on the inline
 * path map: ResolveContentIds rewrites the stored HTML so that references point at local files,
 * and UnresolveContentIds turns those paths in a given text back into "cid:" references. Clear
 * resets every field, so the object can take the next message.
 */
#include "MimeDocument.h"

#include "AtomicFile.h"
#include "Base64Coding.h"
#include "PlatformPaths.h"

#include <filesystem>

MimeDocument::~MimeDocument() = default;

void MimeDocument::SetHtml(const QString& html, bool isBase64, bool isQuotedPrintable) {
    m_html = html;
    m_htmlBase64 = isBase64;
    m_htmlQuotedPrintable = isQuotedPrintable;
}

void MimeDocument::AddInline(const QString& contentId, const QString& path, const QByteArray& data) {
    // QMap::insert replaces an existing key, so a second resource with the same content id
    // overwrites both its path and its bytes.
    m_inline.insert(contentId, path);
    m_inlineData.insert(contentId, data);
}

void MimeDocument::AddAttachment(const QString& name, const QString& base64Text) {
    m_attachments.insert(name, base64Text);
}

void MimeDocument::GetAttachmentNames(QStringList& names) const {
    names += m_attachments.keys();
}

bool MimeDocument::SaveAttachment(const QString& name, const QString& path) const {
    const auto found = m_attachments.constFind(name);
    if (found == m_attachments.constEnd())
        return false;
    QByteArray bytes;
    // The decoder stops at the first "=" and refuses any other character outside
    // the alphabet by emptying the bytes: a text that does not decode writes nothing.
    if (!CBase64Coding().Decode(*found, bytes) && bytes.isEmpty() && !found->trimmed().isEmpty())
        return false;
    // Blank Base64 text passes the check above and writes an empty file; success is a zero result
    // from the whole-file write.
    return AtomicFile::WriteWhole(PlatformPaths::ToFs(path),
                                  std::string_view(bytes.constData(), std::size_t(bytes.size()))) == 0;
}

void MimeDocument::ResolveContentIds() {
    for (auto it = m_inline.cbegin(); it != m_inline.cend(); ++it) {
        const QString& id = it.key();
        const QString& path = it.value();
        if (id.isEmpty() || path.isEmpty())
            continue;
        const QString lower = QStringLiteral("cid:") + id;
        const QString upper = QStringLiteral("CID:") + id;
        // The bare id is replaced only when neither prefixed form occurs. For example, id "img1"
        // and path "/tmp/a.png" turn "cid:img1" into "/tmp/a.png".
        if (m_html.contains(lower) || m_html.contains(upper)) {
            m_html.replace(lower, path);
            m_html.replace(upper, path);
        } else {
            m_html.replace(id, path);
        }
    }
}

void MimeDocument::UnresolveContentIds(QString& text) const {
    // Entries are applied in the map's key order, each replacing every occurrence of its path.
    for (auto it = m_inline.cbegin(); it != m_inline.cend(); ++it)
        if (!it.key().isEmpty() && !it.value().isEmpty())
            text.replace(it.value(), QStringLiteral("cid:") + it.key());
}

void MimeDocument::Clear() {
    m_html.clear();
    m_htmlBase64 = false;
    m_htmlQuotedPrintable = false;
    m_inline.clear();
    m_inlineData.clear();
    m_attachments.clear();
}
