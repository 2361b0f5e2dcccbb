// The document list of the main dialog and its requests to the server.

#include "DocumentListModel.h"
#include "DownDlg.h"
#include "DownloadRun.h"
#include "ListCtrlEx.h"
#include "PlaceholderText.h"
#include "UiPrompt.h"
#include "UiTextTable.h"

#include <QApplication>
#include <QLabel>

namespace {

// The list rows written here are read back with this same role by the folder-commands file, so the
// two values must stay equal.
constexpr int kKeyRole = Qt::UserRole;

} // namespace

// m_lock is held for the whole call, including the title request to the server. The return is 1
// when the titles arrive and 0 when the request fails.
int CDownDlg::OnAddUNID(const std::string& ids) {
    std::lock_guard lock(m_lock);
    DocumentListModel model(*this);
    const QStringList pieces = DocumentListModel::SplitIds(ids);
    // One request fetches the titles for every id in the batch.
    const ServerRequests::TitleList titles =
        ServerRequests::GetTitles(m_strServerUrl + m_strTitlePath, pieces, m_strAuthCookie);
    if (!titles.ok) {
        WriteLog(QStringLiteral("title request failed: ") + titles.message);
        // The box does not wait for the user: the page gets its answer at once.
        m_addFailures.Report(pieces, titles.message);
        // On failure no map changes, so none of these ids is added.
        return 0;
    }
    // The maps change and the rows follow without a pump in between, so an id
    // handed over meanwhile (during a box or a run) never sees half of it.
    const QList<int> added = model.AddDocuments(pieces, titles.titles);
    // The count is taken from the map and not from the rows, which may lag behind it during a
    // download.
    m_nDocCount = static_cast<int>(m_mapIndexUnid.size());
    // During a download the maps grow but no rows are added; the new entries wait for a later
    // AddNewDocumentsToList or FillDocumentList.
    if (!added.isEmpty() && !m_bDownloading)
        AddNewDocumentsToList();
    return 1;
}

// Column 0 holds the check box and the key, column 1 the title, column 2 the state and column 3
// the percentage.
void CDownDlg::AppendDocumentRow(int key, const QString& id, const QString& failureLabel) {
    auto* item = new QTreeWidgetItem(m_list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setData(0, kKeyRole, key);
    item->setCheckState(0, Qt::Unchecked);
    item->setText(1, DisplayTitle(m_mapUnidTitle[id]));
    item->setText(2, g_uiText.StateWaiting);
    // A recorded failure replaces the waiting state with the failure label, and its text becomes
    // the tooltip of the title and state cells.
    if (const auto failure = m_mapUnidFailure.find(id); failure != m_mapUnidFailure.end()) {
        item->setText(2, failureLabel);
        item->setToolTip(1, failure->second);
        item->setToolTip(2, failure->second);
    }
    item->setText(3, CListCtrlEx::FormatPercent(0));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(3, Qt::AlignHCenter | Qt::AlignVCenter);
}

// Appends a row for every map entry that has none yet (keys only grow, so the
// new entries are the ones after the last listed key).
void CDownDlg::AddNewDocumentsToList() {
    const int rows = m_list->topLevelItemCount();
    if (rows == static_cast<int>(m_mapIndexUnid.size()))
        return;
    // Starting at -1 means upper_bound takes every map entry when the list is empty. With rows
    // whose keys are 0 to 2 and map keys 0 to 4, upper_bound(2) appends keys 3 and 4.
    int lastKey = -1;
    for (int row = 0; row < rows; ++row)
        lastKey = std::max(lastKey, m_list->topLevelItem(row)->data(0, kKeyRole).toInt());
    const QString failureLabel = DownloadRun::Labels::Load().failure;
    // This flag keeps OnListItemChanged from recounting on every row added.
    m_bFillingList = true;
    for (auto entry = m_mapIndexUnid.upper_bound(lastKey); entry != m_mapIndexUnid.end(); ++entry)
        AppendDocumentRow(entry->first, entry->second, failureLabel);
    m_bFillingList = false;
    // Every row is ticked here, including rows the user had unticked before.
    SelectAllDocuments();
}

void CDownDlg::FillDocumentList() {
    m_list->clear();
    // Repaints are held off until every row is in place.
    m_list->setUpdatesEnabled(false);
    const QString failureLabel = DownloadRun::Labels::Load().failure;
    m_bFillingList = true;
    for (const auto& [key, id] : m_mapIndexUnid)
        AppendDocumentRow(key, id, failureLabel);
    // This runs while the flag is still set; SetAllDocumentsChecked restores that value, so the
    // flag stays set until the next line.
    SelectAllDocuments();
    m_bFillingList = false;
    m_list->setUpdatesEnabled(true);
}

void CDownDlg::ShowSelectionStatus(int total, int ticked) {
    m_lblSelectionStatus->setText(PlaceholderText::replace(
        g_uiText.SelectionStatus,
        {{QStringLiteral("<N>"), QString::number(total)}, {QStringLiteral("<M>"), QString::number(ticked)}}));
}

void CDownDlg::SetAllDocumentsChecked(Qt::CheckState state) {
    // The previous value is saved and restored, so a call made during a fill does not clear the
    // fill flag too early.
    const bool filling = std::exchange(m_bFillingList, true);
    const int rows = m_list->topLevelItemCount();
    for (int row = 0; row < rows; ++row)
        m_list->topLevelItem(row)->setCheckState(0, state);
    m_bFillingList = filling;
    // The ticked count follows from `state` and needs no recount.
    ShowSelectionStatus(rows, state == Qt::Checked ? rows : 0);
}

void CDownDlg::SelectAllDocuments() {
    SetAllDocumentsChecked(Qt::Checked);
}

void CDownDlg::DeselectAllDocuments() {
    SetAllDocumentsChecked(Qt::Unchecked);
}

int CDownDlg::CountCheckedItems() const {
    int ticked = 0;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row)
        ticked += m_list->topLevelItem(row)->checkState(0) == Qt::Checked ? 1 : 0;
    return ticked;
}

// Changes made during fills and bulk ticking are ignored, since those paths set the status
// themselves.
void CDownDlg::OnListItemChanged() {
    if (m_bFillingList)
        return;
    ShowSelectionStatus(m_list->topLevelItemCount(), CountCheckedItems());
}

bool CDownDlg::DeleteDocumentOnServer(const QString& documentId) {
    // An empty id returns false without sending any request.
    if (documentId.isEmpty())
        return false;
    // The address is the server URL, the database path and the id joined as they stand, followed
    // by the delete command.
    const QString address = m_strServerUrl + m_strDbPath + documentId + QStringLiteral("?DeleteDocument");
    const ServerRequests::Outcome outcome = ServerRequests::DeleteDocument(address, m_strAuthCookie);
    if (outcome.ok)
        return true;
    WriteLog(QStringLiteral("delete failed: ") + address + QStringLiteral(": ") + outcome.reason);
    // The failure is also shown in a message box; the caller receives only false.
    ShowMessage(QStringLiteral("Delete error\r\n") + address + QStringLiteral("\r\n") + outcome.reason,
                QApplication::applicationName());
    return false;
}

void CDownDlg::NotifyViewRefresh() {
    m_requests.NotifyViewRefresh(m_strNotifyUrl, m_strEmpNo);
}

void CDownDlg::FinishRequests() {
    // Waits for the pending notification before the folder load is finished.
    m_requests.WaitForNotification();
    m_folderLoad.Finish();
}
