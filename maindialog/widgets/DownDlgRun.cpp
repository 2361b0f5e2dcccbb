// The download run as the main dialog drives it: the list rows, the folder
// store and the pump that DownloadRun works through, and the end of a run.

#include "AppLogFile.h"
#include "DSLibrary.h"
#include "DocumentListModel.h"
#include "DownDlg.h"
#include "DownloadRun.h"
#include "HtmlPage.h"
#include "IdxFile.h"
#include "LanguageChoice.h"
#include "ListCtrlEx.h"
#include "StorageLayout.h"
#include "UiPrompt.h"
#include "UiTextTable.h"

#include <QCheckBox>

namespace {

// Item data role that holds each row's document key; RowKey reads it back as an int and gives -1
// for a row that does not exist.
constexpr int kKeyRole = Qt::UserRole;

} // namespace

// Adapter through which DownloadRun reads and updates the dialog's document list and reaches its
// storage, free-space and server helpers. It holds only references, so it must not outlive the
// dialog or its list; OnDownload creates one on the stack for each run.
class CDownDlg::RunView : public DownloadRunView {
public:
    explicit RunView(CDownDlg& dialog) : m_dialog(dialog), m_list(*dialog.m_list) {}

    int RowCount() const override { return m_list.topLevelItemCount(); }
    // A row index past the end gives a null item, so every accessor checks it and falls back to
    // unchecked, key -1, an empty title or no change.
    bool IsRowChecked(int row) const override { return item(row) && item(row)->checkState(0) == Qt::Checked; }
    int RowKey(int row) const override { return item(row) ? item(row)->data(0, kKeyRole).toInt() : -1; }
    QString RowTitle(int row) const override { return item(row) ? item(row)->text(1) : QString(); }
    void SetRowTitle(int row, const QString& title) override {
        if (item(row))
            item(row)->setText(1, title);
    }
    void SetRowOutcome(int row, const QString& label, const QString& reason) override {
        if (!item(row))
            return;
        // The outcome label replaces the size text, and the reason becomes the tooltip of both the
        // size and title columns.
        item(row)->setText(CListCtrlEx::kSizeColumn, label);
        item(row)->setToolTip(CListCtrlEx::kSizeColumn, reason);
        item(row)->setToolTip(1, reason);
    }
    void SetProgressText(const QString& text, int percent, int row) override {
        m_list.SetProgressText(text, percent, row);
    }
    void SetProgress(qint64 bytes, int percent, int row) override { m_list.SetProgress(bytes, percent, row); }
    void SetRowNote(int row, const QString& note, const QString& details) override {
        if (!item(row))
            return;
        // Appends to the existing text instead of replacing it, e.g. "Stored" becomes "Stored,
        // note"; each further call appends another note.
        item(row)->setText(CListCtrlEx::kSizeColumn,
                           item(row)->text(CListCtrlEx::kSizeColumn) + QStringLiteral(", ") + note);
        item(row)->setToolTip(CListCtrlEx::kSizeColumn, details);
        item(row)->setToolTip(1, details);
        // The column grows to show the note whole, never cut; it never shrinks.
        const int width = m_list.columnWidth(CListCtrlEx::kSizeColumn);
        m_list.resizeColumnToContents(CListCtrlEx::kSizeColumn);
        if (m_list.columnWidth(CListCtrlEx::kSizeColumn) < width)
            m_list.setColumnWidth(CListCtrlEx::kSizeColumn, width);
    }
    void EnsureRowVisible(int row) override {
        // Scrolling to a row in view already would only repaint the list.
        QTreeWidgetItem* shown = item(row);
        // contains() asks for the whole rectangle, so a row that is only partly visible is
        // scrolled into view as well.
        if (shown && !m_list.viewport()->rect().contains(m_list.visualItemRect(shown)))
            m_list.scrollToItem(shown);
    }
    void PumpMessages() override { m_dialog.PumpMessages(); }
    bool DeleteAfterDownload() const override {
        // A dialog without the checkbox counts as unchecked.
        return m_dialog.m_chkDeleteAfter && m_dialog.m_chkDeleteAfter->isChecked();
    }
    bool CheckFreeSpace() override { return m_dialog.CheckFreeSpace(); }
    bool MakeDirectoryTree(const QString& path) override {
        return StorageLayout::MakeDirectoryTree(path, m_dialog.m_bRemakeFolders);
    }
    bool AppendIndexLine(const QString& folder, const QString& fileName, const CHtmlPage& page,
                         qint64 size) override {
        // Builds one index line from the page's sender, recipients, attachment flag, date and
        // stored size. The result of MakeIdxFile goes back to the run, so a failed write reaches
        // it as false.
        const QString line = IdxFile::MakeIdxLine(fileName, IdxFile::MakeRecipientSummary(page.m_strFrom, 0),
                                                  IdxFile::MakeRecipientSummary(page.m_strTo, 0),
                                                  page.m_strAttachFlag, page.m_strDate, size);
        return IdxFile::MakeIdxFile(folder, line, false);
    }
    bool DeleteDocumentOnServer(const QString& documentId) override {
        return m_dialog.DeleteDocumentOnServer(documentId);
    }
    void NotifyViewRefresh() override { m_dialog.NotifyViewRefresh(); }
    void ShowReceivedColumn() override {
        const bool wide = IsWideLanguage(m_dialog.m_strLanguage);
        m_list.headerItem()->setText(CListCtrlEx::kSizeColumn, g_uiText.ColumnReceived);
        // Wide languages get a 170-pixel column; all others get 100.
        m_list.setColumnWidth(CListCtrlEx::kSizeColumn, wide ? 170 : 100);
    }

private:
    QTreeWidgetItem* item(int row) const { return m_list.topLevelItem(row); }

    CDownDlg& m_dialog;
    CListCtrlEx& m_list;
};

void CDownDlg::OnDownload() {
    // A run's pumps let the button work: a second press must not rebuild the
    // tree or change the settings under the run, nor start while a folder command runs.
    if (StoreBusy())
        return;
    // When no language is set, the system locale chooses it before the run starts.
    if (m_strLanguage.isEmpty())
        m_strLanguage = LanguageChoice::CodeForLocale(QLocale::system());
    if (m_bDebug)
        ShowMessage(QStringLiteral("m_strSelectedDftFolderPath : ") + m_strSelectedDftFolderPath);
    // A missing default folder is reported, then recreated, after which the tree is rebuilt and
    // the folder reselected. The run continues afterwards in every case.
    if (!StorageLayout::FileExists(m_strSelectedDftFolderPath)) {
        ShowMessage(m_strSelectedDftFolderPath + QStringLiteral(" is not valid path. please check it."),
                    QStringLiteral("Warning!"), UiPrompt::Ok, UiPrompt::Warning);
        StorageLayout::MakeDirectoryTree(m_strSelectedDftFolderPath, m_bRemakeFolders);
        RefreshFolderTree();
        SelectDftFolder();
    }

    // The view and the run exist only for this call. Run pumps messages while it works, which is
    // why the checks above guard against a second press.
    RunView view(*this);
    DownloadRun run(*this, g_HtmlPage, view, *m_pLog);
    const DownloadRun::Result result = run.Run();
    switch (result.end) {
    // Neither end changes the list or the dialog.
    case DownloadRun::End::NotStarted:
    case DownloadRun::End::NoSpace:
        return;
    case DownloadRun::End::Close:
        // The list is emptied before the dialog ends with result 1.
        m_list->clear();
        EndDialog(1);
        return;
    case DownloadRun::End::StayOpen:
        // The stored documents are removed by key, and the count is then read from m_mapIndexUnid.
        // That count is passed as both arguments of the status line.
        DocumentListModel(*this).RemoveKeys(result.storedKeys);
        m_nDocCount = static_cast<int>(m_mapIndexUnid.size());
        FillDocumentList();
        ShowSelectionStatus(m_nDocCount, m_nDocCount);
        return;
    }
}

bool CDownDlg::CheckFreeSpace() {
    // Measures the free space of the selected folder, not the default folder, against
    // m_nTotalSize. An equal amount is enough: 500 free for 500 needed passes.
    const auto free = static_cast<qint64>(DSLibrary().GetFreeDiskSpace(m_strSelectedFolderPath));
    if (m_bDebug)
        ShowMessage(QStringLiteral("FreeSize : %1, DownSize : %2").arg(free).arg(m_nTotalSize));
    return free >= m_nTotalSize;
}
