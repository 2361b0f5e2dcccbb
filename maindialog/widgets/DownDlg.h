#pragma once

#include "DownDlgData.h"
#include "FolderModeLoad.h"
#include "ServerRequests.h"
#include "StorageLayout.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class AppLogFile;
class CHTTPServer;
class CListCtrlEx;
class CSplitterWndEx;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The program's main window: the folder tree of the local store on the left,
// the documents to download on the right, and the Download and Close buttons.
// The application shell creates it after the QApplication, hands it the launch
// values (SetLaunchParams and the public members of DownDlgData), and runs it
// modal; the dialog ends through EndDialog: 1 when a run stored every row, 0
// on Cancel. UI thread only, except that OnAddUNID is delivered by the local
// bridge through NotifySink, which runs it on the UI thread.
class CDownDlg : public QDialog, public DownDlgData {
    Q_OBJECT

public:
    // Tree image pairs (normal, selected): top item and its children, the
    // default folder, deeper folders.
    enum TreeImage {
        ImageTopSelected,
        ImageTop,
        ImageDefaultSelected,
        ImageDefault,
        ImageDeepSelected,
        ImageDeep
    };

    explicit CDownDlg(QWidget* parent = nullptr);
    ~CDownDlg() override;

    // Takes the launch values and prepares the store. false: the store could
    // not be prepared and start-up ends without a window.
    bool SetLaunchParams(const LaunchValues& values);

    // ---- storage layout ----
    // Prepares the store (see StorageLayout) with this dialog's launch values
    // and takes its paths over; with refresh, the folder tree is rebuilt and
    // the default folder selected.
    bool GenerateDftFolder(const QString& rootPath, const QString& userName, const QString& folderName,
                           bool refresh);
    // Forgets the saved settings and prepares the store from the launch values again.
    bool ApplyRootPath();
    void InitLogFilePath();

    // The local bridge of the application (not owned); the dialog registers
    // itself as the receiver of document ids when it opens.
    CHTTPServer* m_pHttpServer = nullptr;

    // Ends the dialog with a result (the framework's EndDialog).
    void EndDialog(int result);
    // Handles the events waiting on the UI thread; a long run calls it between
    // its steps. Tests replace it through SetPump.
    void PumpMessages();
    void SetPump(std::function<void()> pump);

    // ---- document list and server requests ----
    // Ids handed over by the groupware page ("ID1|ID2", "|" also as "%7C"):
    // their titles are asked of the server and new rows appended. 1 on success.
    int OnAddUNID(const std::string& ids);
    // Asks the server for the titles of a list address; 1 when they were stored.
    int GetDocListFromServer(const QString& listAddress);
    void AddNewDocumentsToList();
    void FillDocumentList();
    void ShowSelectionStatus(int total, int ticked);
    void SelectAllDocuments();
    void DeselectAllDocuments();
    int CountCheckedItems() const;
    // Deletes a document on the server; false (after telling the user) when
    // the server did not confirm it. An empty id is never sent.
    bool DeleteDocumentOnServer(const QString& documentId);
    // Tells the groupware's push service to refresh the user's view; does not wait.
    void NotifyViewRefresh();

    // ---- download run ----
    void OnDownload();
    void OnCancel();
    void OnDeleteAfterDownloadCheck();
    bool CheckFreeSpace();
    // Whether the folder holds a message of the document id under the file
    // name or one of its numbered forms.
    bool IsDuplicateEml(const QString& documentId, const QString& folder, const QString& fileName);

    // ---- set-up and layout ----
    void SetupButtons();
    void InitListColumns();
    void ShowTitleImage();
    // The local file name of the title image: the last segment of the
    // address's path (query and fragment dropped); empty when that is not one
    // plain file name.
    static QString TitleImageFileName(const QString& address);
    void CreateSplitter();
    void InitTreeImageList();
    void ShowDownloadPath();
    void LayoutControls(int cx, int cy);
    static void MoveControl(QWidget* control, int right, int left, int bottom, int top);

    // ---- folder tree ----
    void loadDirectoryTree(const QString& path, QTreeWidgetItem* parent);
    void RefreshFolderTree();
    QTreeWidgetItem* InsertFolderItem(const QString& label, QTreeWidgetItem* parent);
    QString GetTreeItemPath(QTreeWidgetItem* item) const;
    static QString GetFileName(const QString& path);
    QTreeWidgetItem* FindTreeItemByPath(const QString& path, QTreeWidgetItem* start) const;
    static QTreeWidgetItem* FindChildItemByName(const QString& name, QTreeWidgetItem* parent);
    void MarkDefaultFolderItem();
    void SelectDftFolder();
    void SelectFolderByPath(const QString& path);
    static bool IsDefaultFolderItem(QTreeWidgetItem* item);
    static bool HasDefaultFolderChild(QTreeWidgetItem* item);
    QString FindDefaultFolderPathBelow(QTreeWidgetItem* item) const;
    void RevealFolderItem(QTreeWidgetItem* item);
    void OnTreeSelChanged();

    // Controls (owned by the dialog through Qt's parent chain).
    QTreeWidget* m_tree = nullptr;
    CListCtrlEx* m_list = nullptr;
    QCheckBox* m_chkDeleteAfter = nullptr;
    QLabel* m_picTitle = nullptr;
    QLabel* m_lblTitleBack = nullptr;
    QLabel* m_lblDownloadPath = nullptr;
    QLabel* m_lblSelectionStatus = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPushButton* m_btnChangeFolder = nullptr;
    QPushButton* m_btnDownload = nullptr;
    CSplitterWndEx* m_splitter = nullptr;

    QTreeWidgetItem* m_hSelectedItem = nullptr;
    bool m_bFillingList = false;

protected:
    // Runs the set-up once, when the dialog is first shown.
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool OnInitDialog();

private:
    class RunView;

    void OnListItemChanged();
    void TakeStoragePaths(bool refresh);
    void AppendDocumentRow(int key, const QString& id);
    void WriteLog(const QString& line);

    std::unique_ptr<AppLogFile> m_pLog;
    std::recursive_mutex m_lock;
    std::function<void()> m_pump;
    ServerRequests m_requests;
    StorageLayout m_storage;
    bool m_bInitialised = false;

    // ---- folder-mode load (DownDlgFolderMode.cpp) ----
public:
    // Timer FolderModeLoad::kTimerId starts the load; other ids are not ours.
    void OnTimer(int timerId);
    // Wait cursor, the load (folder mode only), then the list of every mail, ticked.
    void StartFolderModeLoad();
    void LoadFolderDocuments();
    void OnFolderLoadProgress(int total, int requested);
    void OnFolderMailLoaded(const MailMetaData& mail);
    // "Loading <requested> of <total>" in the status line, then the pump, so
    // that the window repaints and Cancel can stop the load.
    void ShowLoadingProgress(int total, int requested);

    // The reader of the last load, and the one-shot timer that starts the load
    // a second after the window opened (armed in folder mode only).
    FolderModeLoad m_folderLoad;
    QTimer m_folderModeTimer;

private:
    class FolderModeHook;
    // Arms the folder-mode timer when the window first opens; stops the
    // reader when the dialog ends.
    static std::unique_ptr<QObject> MakeFolderModeHook(CDownDlg* dialog);

    std::unique_ptr<QObject> m_folderModeHook = MakeFolderModeHook(this);
};
