// The main dialog's folder-mode load: one groupware mail folder and its
// sub-folders read once, about a second after the window opened.

#include "DownDlg.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>

// Watches the dialog: its first Show arms the one-shot folder-mode timer (in
// folder mode only), and the dialog's end takes the reader's run token, so that
// Cancel during a load stops it after the batch under way.
class CDownDlg::FolderModeHook : public QObject {
public:
    explicit FolderModeHook(CDownDlg* dialog) : m_dialog(dialog) {
        dialog->installEventFilter(this);
        dialog->m_folderModeTimer.setSingleShot(true);
        connect(&dialog->m_folderModeTimer, &QTimer::timeout, this,
                [this] { m_dialog->OnTimer(FolderModeLoad::kTimerId); });
        connect(dialog, &QDialog::finished, this, [this] { m_dialog->m_folderLoad.Cancel(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_dialog && event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            if (FolderModeLoad::IsFolderMode(m_dialog->m_strType))
                m_dialog->m_folderModeTimer.start(FolderModeLoad::kTimerDelayMs);
        }
        return false;
    }

private:
    CDownDlg* m_dialog;
    bool m_shown = false;
};

std::unique_ptr<QObject> CDownDlg::MakeFolderModeHook(CDownDlg* dialog) {
    return std::make_unique<FolderModeHook>(dialog);
}

void CDownDlg::OnTimer(int timerId) {
    if (timerId != FolderModeLoad::kTimerId)
        return;
    m_folderModeTimer.stop();
    StartFolderModeLoad();
}

void CDownDlg::StartFolderModeLoad() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (FolderModeLoad::IsFolderMode(m_strType)) {
        LoadFolderDocuments();
        m_nDocCount = static_cast<int>(m_mapIndexUnid.size());
    }
    FillDocumentList();
    ShowSelectionStatus(m_nDocCount, m_nDocCount);
    QApplication::restoreOverrideCursor();
}

void CDownDlg::LoadFolderDocuments() {
    if (!FolderModeLoad::IsFolderMode(m_strType))
        return;
    m_folderLoad.Load(
        {m_strFolderListUrl, m_strFolderViewUrl, m_strFolderKey, m_strAuthCookie},
        [this](int total, int requested) { OnFolderLoadProgress(total, requested); },
        [this](const MailMetaData& mail) { OnFolderMailLoaded(mail); });
}

void CDownDlg::OnFolderLoadProgress(int total, int requested) {
    ShowLoadingProgress(total, requested);
}

void CDownDlg::ShowLoadingProgress(int total, int requested) {
    m_lblSelectionStatus->setText(FolderModeLoad::ProgressText(total, requested));
    PumpMessages();
}

void CDownDlg::OnFolderMailLoaded(const MailMetaData& mail) {
    FolderModeLoad::AddMail(mail, *this);
}
