/*
 * Keeps at most one non-modal message box for failed hand-overs of ids. Report folds each failure
 * into the counters and the id list, then either rewrites the open box's text or opens a new box.
 * The QPointer becomes null once the box closes and deletes itself, which is what makes the next
 * Report start from zero.
 */
#include "AddFailureBox.h"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>

namespace {

// The first line of a reason, at most maxChars characters: a longer one keeps
// its start and its end, the middle replaced by an ellipsis.
QString ShownReason(const QString& reason, qsizetype maxChars) {
    // Only the part before the first CR or LF is kept; without either, the whole reason is the
    // line.
    const auto lineEnd =
        std::find_if(reason.begin(), reason.end(), [](QChar c) { return c == u'\r' || c == u'\n'; });
    const QString line = reason.first(lineEnd - reason.begin());
    if (line.size() <= maxChars)
        return line;
    // With maxChars 240: tail is 80, the head keeps 159 characters, and head plus ellipsis plus
    // tail is exactly 240 characters.
    const qsizetype tail = maxChars / 3;
    return line.left(maxChars - tail - 1) + QChar(0x2026) + line.right(tail);
}

} // namespace

void AddFailureBox::Report(const QStringList& ids, const QString& reason) {
    // A null box means the previous one was closed (WA_DeleteOnClose deletes it), so the counts of
    // that box are dropped.
    if (!m_box) {
        m_failures = 0;
        m_ids.clear();
        m_unlistedIds = 0;
    }
    ++m_failures;
    m_reason = reason;
    // Ids already listed are skipped. Once 20 are listed, the rest are only counted, and a
    // repeated unlisted id is counted again.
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
    m_box->setTextFormat(Qt::PlainText);
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    m_box->setWindowModality(Qt::NonModal);
    m_box->show();
}

QString AddFailureBox::Text() const {
    QString ids = m_ids.join(QStringLiteral(", "));
    if (m_unlistedIds > 0)
        ids += QStringLiteral(" and %1 more").arg(m_unlistedIds);
    const QString reason = ShownReason(m_reason, kReasonChars);
    // One failure gives "Documents that could not be listed (N): …", where N is listed plus
    // unlisted ids. From the second failure on, the text gives the failure count instead.
    if (m_failures == 1)
        return reason + QStringLiteral("\n\nDocuments that could not be listed (%1): %2")
                            .arg(m_ids.size() + m_unlistedIds)
                            .arg(ids);
    return reason + QStringLiteral("\n\n%1 requests for documents failed: %2").arg(m_failures).arg(ids);
}
