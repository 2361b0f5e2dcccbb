#pragma once

#include "AddFailureBox.h"
#include "DownDlgData.h"
#include "FolderCommands.h"
#include "FolderModeLoad.h"
#include "ServerRequests.h"
#include "StorageLayout.h"
#include "StoreWaitBox.h"

#include <QDialog>
#include <QElapsedTimer>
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
class QMenu;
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
    // Waits for the requests still under way on other threads (the view-refresh
    // notice, the folder reader's requests; time-outs bound the wait), so that
    // libcurl can be shut down.
    void FinishRequests();

    // ---- download run ----
    void OnDownload();
    void OnCancel();
    void OnDeleteAfterDownloadCheck();
    bool CheckFreeSpace();

    // ---- set-up and layout ----
    void SetupButtons();
    void InitListColumns();
    void ShowTitleImage();
    void CreateSplitter();
    void InitTreeImageList();
    void ShowDownloadPath();
    void LayoutControls(int cx, int cy);
    static void MoveControl(QWidget* control, int right, int left, int bottom, int top);
    // Languages whose labels need the wider dialog and columns.
    static bool IsWideLanguage(const QString& language);

    // ---- folder tree ----
    void loadDirectoryTree(const QString& path, QTreeWidgetItem* parent);
    void RefreshFolderTree();
    // Adds a folder's item at its sorted place below a parent that was read.
    QTreeWidgetItem* InsertFolderItem(const QString& label, QTreeWidgetItem* parent);
    // Reads the folder at path and adds its sub-folders below item, sorted,
    // each not read yet (it shows the expand indicator until it is read).
    void AddChildFolderItems(QTreeWidgetItem* item, const QString& path);
    // Reads the item's folder unless it was read before.
    void ReadFolderItem(QTreeWidgetItem* item);
    QString GetTreeItemPath(QTreeWidgetItem* item) const;
    static QString GetFileName(const QString& path);
    // Path lookups read the folders they pass through that were not read yet.
    QTreeWidgetItem* FindTreeItemByPath(const QString& path, QTreeWidgetItem* start);
    QTreeWidgetItem* FindChildItemByName(const QString& name, QTreeWidgetItem* parent);
    void MarkDefaultFolderItem();
    void SelectDftFolder();
    void SelectFolderByPath(const QString& path);
    static bool IsDefaultFolderItem(QTreeWidgetItem* item);
    static bool HasDefaultFolderChild(QTreeWidgetItem* item);
    void RevealFolderItem(QTreeWidgetItem* item);
    // Notes the tree's current item as the selected folder (item, path and
    // parent path); null, noting nothing, while a run is busy or no item is current.
    QTreeWidgetItem* TakeCurrentTreeItem();
    void OnTreeSelChanged();

    // Controls (owned by the dialog through Qt's parent chain).
    QTreeWidget* m_tree = nullptr;
    CListCtrlEx* m_list = nullptr;
    QCheckBox* m_chkDeleteAfter = nullptr;
    QLabel* m_picTitle = nullptr;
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
    // failureLabel: the state text of a row whose document failed before.
    void AppendDocumentRow(int key, const QString& id, const QString& failureLabel);
    void SetAllDocumentsChecked(Qt::CheckState state);
    void WriteLog(const QString& line);

    std::unique_ptr<AppLogFile> m_pLog;
    std::recursive_mutex m_lock;
    // Ids from the bridge that could not be listed: one box, later failures folded into it.
    AddFailureBox m_addFailures{this};
    std::function<void()> m_pump;
    QElapsedTimer m_pumpClock;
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

    // ======== folder commands, folder copy and move, relocation of the storage root ========
    // While a download run is busy none of them does anything: the menus do not
    // open, no folder is made, renamed, deleted, pasted or dragged, the root stays.
public:
    // The folder tree's menu at a point of its viewport: rename, new, delete,
    // copy, cut, paste, clear clipboard, set default and reset default folder.
    void OnTreeContextMenu(const QPoint& pos);
    // The tree menu for the current folder, its items greyed as the folder's role says.
    QMenu* BuildTreeMenu();
    // Runs one item of the tree menu.
    void RunTreeMenuCommand(int id);
    void NewFolder();
    // Whether a label edit may start: only once armed by the menu or a new folder.
    bool OnTreeBeginLabelEdit() const { return m_bTreeEditArmed == 1; }
    // The end of an accepted tree label edit: renames the folder the edit was opened on.
    void OnTreeEndLabelEdit(const QString& name);
    FolderCommands::RenameResult RenameFolder(const QString& oldPath, const QString& newName);
    void DeleteCurrentFolder();
    void SetDefaultFolder();

    // The document list's menu at a point of its viewport: change title, select all, deselect all.
    void OnListContextMenu(const QPoint& pos);
    QMenu* BuildListMenu();
    void RunListMenuCommand(int id);
    bool OnListBeginLabelEdit() const { return m_bListEditArmed == 1; }
    // The end of an accepted title edit of the row m_nMenuRow.
    void OnListEndLabelEdit(const QString& title);

    // Copies or moves a folder (see FolderCommands::CopyOrMoveFolder), then
    // rebuilds the tree and selects the folder in its new place.
    // *placed receives the folder's final path.
    bool CopyOrMoveFolder(const QString& source, const QString& destination, bool move,
                          bool renameOnCollision, QString* placed = nullptr);
    // Pastes the folder clipboard into the current folder (menu, Ctrl+V); the clipboard stays.
    void PasteClipboard();
    // The end of a drop: moves the clipboard's folder into the current folder and empties the clipboard.
    void PasteFolder();
    // A folder drag inside the tree, in viewport coordinates.
    void OnTreeBeginDrag(QTreeWidgetItem* item);
    void OnMouseMove(const QPoint& pos);
    void OnLButtonUp(const QPoint& pos);
    // Button 218: moves, copies or only re-points the storage root to a folder the user picks.
    void OnChangeDefaultFolder();

    int m_bTreeEditArmed = 0;
    // The folder whose label is being edited; a click elsewhere may end the edit
    // after the current item has already moved on.
    QString m_strEditFolderPath;
    int m_bListEditArmed = 0;
    int m_nMenuRow = -1;
    // Set by NewFolder until the tree menu opens again: keeping the proposed name is silent.
    int m_bNewFolderLabelEdit = 0;
    QTreeWidgetItem* m_hDragItem = nullptr;
    QTreeWidgetItem* m_hDropTarget = nullptr;
    int m_bDragging = 0;
    // True while a download run or a folder command changes the store: every
    // other command, drag, paste, relocation and Download is refused until it
    // ends (a command's progress dialog blocks input only once it shows).
    bool StoreBusy() const { return m_bDownloading || m_nStoreChanges > 0; }

private:
    // Counts the folder commands under way (a paste calls the copy).
    int m_nStoreChanges = 0;
    // Says that the store is busy while a folder command waits for it.
    StoreWaitBox m_storeWait{this};
    // Marks a folder command as under way for as long as it lives.
    class StoreChange {
    public:
        explicit StoreChange(CDownDlg& dialog) : m_dialog(dialog) { ++m_dialog.m_nStoreChanges; }
        ~StoreChange() { --m_dialog.m_nStoreChanges; }
        StoreChange(const StoreChange&) = delete;
        StoreChange& operator=(const StoreChange&) = delete;

    private:
        CDownDlg& m_dialog;
    };
    // Connects the tree's and the list's menus and label edits, then ConnectFolderMove.
    void ConnectFolderCommands();
    // Connects the tree's drag and the relocation button.
    void ConnectFolderMove();
    // The folder commands on this dialog's store paths, saving through the storage layout.
    FolderCommands MakeFolderCommands();
    // Takes the default folder paths back after a command.
    void TakeFolderPaths(const FolderCommands& commands);
    // Settles a folder change that a crash cut off, before the tree is read.
    void OpenStore();
    void EditTreeLabel(QTreeWidgetItem* item);
    void EndDrag();
    // ======== end of the folder commands ========
};
