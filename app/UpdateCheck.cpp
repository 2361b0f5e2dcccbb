/*
 * Decides the start-up update offer. Versions are compared part by part: digit-only parts as
 * decimal numbers of any length, others as case-insensitive text. When newest beats local and the
 * patch address passes ProcessLauncher::IsOpenableUrl, the user is asked, and Yes opens the
 * address through ProgramStarter.
 */
#include "UpdateCheck.h"

#include "PlaceholderText.h"
#include "ProcessLauncher.h"
#include "ProgramStarter.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QStringList>

namespace {

bool allDigits(const QString& part) {
    for (QChar c : part) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// Decimal numbers of any length: without leading zeros the longer is larger,
// and equal lengths compare digit by digit.
int compareNumbers(QString a, QString b) {
    // Leading zeros go, but one digit stays: "007" becomes "7", "000" becomes "0".
    while (a.size() > 1 && a.startsWith(u'0'))
        a.remove(0, 1);
    while (b.size() > 1 && b.startsWith(u'0'))
        b.remove(0, 1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Same length without leading zeros, so text order equals number order: "12" against "19" is
    // negative.
    return a.compare(b);
}

} // namespace

int UpdateCheck::CompareVersions(const QString& a, const QString& b) {
    const QStringList left = a.trimmed().split(u'.');
    const QStringList right = b.trimmed().split(u'.');
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // Empty or missing parts count as "0", so "3.1", "3.1.0" and "3..1" against "3.0.1" behave
        // alike.
        const QString x = i < left.size() && !left[i].isEmpty() ? left[i] : QStringLiteral("0");
        const QString y = i < right.size() && !right[i].isEmpty() ? right[i] : QStringLiteral("0");
        const int order =
            allDigits(x) && allDigits(y) ? compareNumbers(x, y) : x.compare(y, Qt::CaseInsensitive);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

bool UpdateCheck::Offer(const QString& local, const QString& newest, const QString& patch,
                        const QString& browser, ProgramStarter& starter) {
    // Equal versions give no offer; newest must be strictly newer.
    if (local.isEmpty() || newest.isEmpty() || patch.isEmpty() || CompareVersions(newest, local) <= 0)
        return false;
    if (!ProcessLauncher::IsOpenableUrl(patch))
        return false;
    const QString text = PlaceholderText::fillInOrder(g_uiMessages.MsgUpdateAvailable, QStringLiteral("%s"),
                                                      {local, newest, patch});
    if (ShowMessage(text, g_uiMessages.MsgUpdateCaption, UiPrompt::YesNo, UiPrompt::Question) !=
        UiPrompt::AnswerYes)
        return false;
    // An empty browser name skips the lookup, leaving the path empty for OpenAddress.
    const QString browserPath = browser.isEmpty() ? QString() : starter.BrowserPath(browser);
    starter.OpenAddress(browserPath, patch);
    return true;
}
