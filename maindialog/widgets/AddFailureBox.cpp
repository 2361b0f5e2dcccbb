#include "AddFailureBox.h"

#include <QApplication>
#include <QMessageBox>

void AddFailureBox::Report(const QStringList& ids, const QString& reason) {
    if (!m_box) {
        m_failures = 0;
        m_ids.clear();
        m_unlistedIds = 0;
    }
    ++m_failures;
    m_reason = reason;
    for (const QString& id : ids) {
        if (m_ids.contains(id))
            continue;
        if (m_ids.size() < kListedIds)
            m_ids.append(id);
        else
            ++m_unlistedIds;
    }
    if (m_box) {
        m_box->setText(Text());
        return;
    }
    m_box = new QMessageBox(QMessageBox::NoIcon, QApplication::applicationName(), Text(), QMessageBox::Ok,
                            m_parent);
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    m_box->setWindowModality(Qt::NonModal);
    m_box->show();
}

QString AddFailureBox::Text() const {
    if (m_failures == 1)
        return m_reason;
    QString ids = m_ids.join(QStringLiteral(", "));
    if (m_unlistedIds > 0)
        ids += QStringLiteral(" and %1 more").arg(m_unlistedIds);
    return m_reason + QStringLiteral("\n\n%1 requests for documents failed: %2").arg(m_failures).arg(ids);
}
