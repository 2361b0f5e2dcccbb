#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// What the stored-message decoder found in one message: its HTML text, its
// inline resources (content id to local file, with their decoded bytes) and its
// attachments (name to Base64 text).
class MimeDocument {
public:
    virtual ~MimeDocument();

    void SetHtml(const QString& html, bool isBase64, bool isQuotedPrintable);
    QString GetHtml() const { return m_html; }
    bool HtmlWasBase64() const { return m_htmlBase64; }
    bool HtmlWasQuotedPrintable() const { return m_htmlQuotedPrintable; }

    void AddInline(const QString& contentId, const QString& path, const QByteArray& data = QByteArray());
    QString GetInlinePath(const QString& contentId) const { return m_inline.value(contentId); }
    QByteArray GetInlineData(const QString& contentId) const { return m_inlineData.value(contentId); }
    QStringList GetInlineIds() const { return m_inline.keys(); }
    int GetInlineCount() const { return int(m_inline.size()); }

    void AddAttachment(const QString& name, const QString& base64Text);
    QString GetAttachmentData(const QString& name) const { return m_attachments.value(name); }
    void GetAttachmentNames(QStringList& names) const;
    int GetAttachmentCount() const { return int(m_attachments.size()); }
    // Decodes the attachment (up to its first "=") and writes it whole to path;
    // false, writing nothing, when there is no such attachment, its text is not
    // Base64, or the file cannot be written.
    bool SaveAttachment(const QString& name, const QString& path) const;

    // "cid:" + id (or "CID:" + id; else the bare id) in the HTML becomes the path.
    void ResolveContentIds();
    // The reverse on a given text: each path becomes "cid:" + id.
    void UnresolveContentIds(QString& text) const;

    void Clear();

private:
    QMap<QString, QString> m_attachments; // name -> Base64 text
    QMap<QString, QString> m_inline;      // content id -> local path
    QMap<QString, QByteArray> m_inlineData;
    QString m_html;
    bool m_htmlBase64 = false;
    bool m_htmlQuotedPrintable = false;
};
