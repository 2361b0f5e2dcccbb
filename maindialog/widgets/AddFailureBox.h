#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

// The one box that tells of ids handed over by the groupware page that could not be listed.
// A failure while it is open is folded into it (the count of failed hand-overs and their ids)
// instead of opening another box, so a flood of failing calls shows one box whose text stays
// short; so does the reason, of which the box shows the first line, shortened in the middle
// (a request's address comes first, why it failed last). The box never blocks: the dialog behind it stays
// usable and closes at once (closing the dialog closes the box). Once closed, the next failure opens a new
// one.
class AddFailureBox {
public:
    // The most ids the text lists; further ones are only counted.
    static constexpr int kListedIds = 20;
    // The most characters of the reason's first line that the text holds.
    static constexpr qsizetype kReasonChars = 240;

    explicit AddFailureBox(QWidget* parent) : m_parent(parent) {}

    // One failed hand-over: its ids and why it failed.
    void Report(const QStringList& ids, const QString& reason);

private:
    QString Text() const;

    QWidget* m_parent;
    QPointer<QMessageBox> m_box;
    QString m_reason; // of the latest failure
    int m_failures = 0;
    QStringList m_ids; // distinct, at most kListedIds
    qsizetype m_unlistedIds = 0;
};
