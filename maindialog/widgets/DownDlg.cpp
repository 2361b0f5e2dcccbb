/*
 * The main dialog of the downloader. The constructor builds the controls, colours and signal
 * connections. The set-up that needs the launch values (list, tree, store, size, bridge receiver)
 * waits for the first show. Store preparation goes through StorageLayout, and TakeStoragePaths
 * copies the resulting paths into the dialog's members, refreshing the tree when asked. Esc, the
 * close box and the Close button all end in OnCancel, which confirms before stopping a busy run
 * and closes with result 0.
 */
#include "DownDlg.h"

#include "AppLogFile.h"
#include "DownDlgGlobals.h"
#include "FileOpsRunner.h"
#include "HTTPServer.h"
#include "HtmlPage.h"
#include "ListCtrlEx.h"
#include "ResourceImages.h"
#include "SplitterWndEx.h"
#include "TitleImageCache.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"
#include "UiTextTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// The dialog background is used both in the palette and in paintEvent's fill. The two static-text
// colours go to the path and status labels.
const QColor kDialogBack(221, 217, 211);
const QColor kStaticText(110, 104, 82);
const QColor kStaticBack(222, 217, 211);
constexpr int kTitleImageWidth = 685;
constexpr int kTitleImageHeight = 51;
constexpr int kDialogHeight = 520;
constexpr int kSplitterId = 242;
// The shortest gap between two event-queue passes in PumpMessages.
constexpr qint64 kPumpIntervalMs = 100;

} // namespace

// Case-insensitive, so "hun" and "Ind" count as wide too.
bool CDownDlg::IsWideLanguage(const QString& language) {
    return language.compare(QLatin1String("HUN"), Qt::CaseInsensitive) == 0 ||
           language.compare(QLatin1String("IND"), Qt::CaseInsensitive) == 0;
}

CDownDlg::CDownDlg(QWidget* parent)
    : QDialog(parent), m_pLog(std::make_unique<AppLogFile>()), m_storage(m_pLog.get()) {
    m_pLog->Open("cdowndlg");
    InitLogFilePath();
    ResetState();
    m_bKeepRunning = true;
    m_nDownloadTimeout = 0;
    m_mapIndexUnid.clear();
    m_mapUnidTitle.clear();

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kDialogBack);
    setPalette(palette);
    setAutoFillBackground(true);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("tree"));
    m_tree->setHeaderHidden(true);
    m_list = new CListCtrlEx(this);
    m_list->setObjectName(QStringLiteral("list"));
    m_chkDeleteAfter = new QCheckBox(this);
    m_chkDeleteAfter->setObjectName(QStringLiteral("deleteAfter"));
    m_picTitle = new QLabel(this);
    m_lblDownloadPath = new QLabel(this);
    m_lblDownloadPath->setObjectName(QStringLiteral("downloadPath"));
    m_lblSelectionStatus = new QLabel(this);
    m_lblSelectionStatus->setObjectName(QStringLiteral("selectionStatus"));
    m_lblSelectionStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_btnClose = new QPushButton(this);
    m_btnClose->setObjectName(QStringLiteral("close"));
    m_btnChangeFolder = new QPushButton(this);
    m_btnChangeFolder->setObjectName(QStringLiteral("changeFolder"));
    m_btnDownload = new QPushButton(this);
    m_btnDownload->setObjectName(QStringLiteral("download"));
    for (QLabel* label : {m_lblDownloadPath, m_lblSelectionStatus}) {
        QPalette labelPalette = label->palette();
        labelPalette.setColor(QPalette::WindowText, kStaticText);
        labelPalette.setColor(QPalette::Window, kStaticBack);
        label->setPalette(labelPalette);
    }

    connect(m_btnDownload, &QPushButton::clicked, this, &CDownDlg::OnDownload);
    connect(m_btnClose, &QPushButton::clicked, this, &CDownDlg::OnCancel);
    connect(m_chkDeleteAfter, &QCheckBox::clicked, this, &CDownDlg::OnDeleteAfterDownloadCheck);
    // Only column 0 holds the tick; the run's progress cells change the others.
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        if (column == 0)
            OnListItemChanged();
    });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelChanged(); });
    // Expanding an item reads its folder from disk only at that point.
    connect(m_tree, &QTreeWidget::itemExpanded, this, &CDownDlg::ReadFolderItem);
    ConnectFolderCommands();
}

CDownDlg::~CDownDlg() {
    // The bridge drops this dialog as the receiver of ids before its members are torn down.
    if (m_pHttpServer)
        m_pHttpServer->ClearNotifySink();
    ResetState();
    m_mapUnidTitle.clear();
    m_mapIndexUnid.clear();
}

bool CDownDlg::SetLaunchParams(const LaunchValues& values) {
    // The global delete mode is set before the store is prepared; OnInitDialog reads it later to
    // show and tick the checkbox.
    g_nDeleteMode = values.deleteMode;
    StoreLaunchValues(values);
    // refresh is false because the tree is only filled in OnInitDialog. The title and title image
    // are taken only when preparation succeeds.
    if (!GenerateDftFolder(m_strLaunchRootPath, m_strUserName, m_strFolderName, false))
        return false;
    if (!values.windowTitle.isEmpty())
        m_strWindowTitle = values.windowTitle;
    m_strTitleImageUrl = values.titleImage;
    return true;
}

void CDownDlg::InitLogFilePath() {
    m_storage.InitLogFilePath();
}

bool CDownDlg::GenerateDftFolder(const QString& rootPath, const QString& userName, const QString& folderName,
                                 bool refresh) {
    // The dialog's current settings are pushed into the storage layout before every preparation.
    // The folder names go through FolderNameComponent both here and in the call below.
    m_storage.SetUseNewPath(m_bUseNewPath);
    m_storage.SetRemakeFolders(m_bRemakeFolders);
    m_storage.SetDebug(m_bDebug);
    m_storage.SetSubFolders(m_arrSubFolders);
    m_storage.SetLaunchValues(m_strLaunchRootPath, m_strRootName,
                              StorageLayout::FolderNameComponent(m_strFolderName));
    // A moved store's old place that the start removes shows its progress, with Cancel.
    m_storage.SetOldStoreRunner([this](const FolderTransfer::Operation& operation) {
        return RunFileOps(this, QStringLiteral("File Transfer..."), operation);
    });
    const bool prepared =
        m_storage.GenerateDftFolder(rootPath, userName, StorageLayout::FolderNameComponent(folderName));
    // On failure the dialog keeps its previous paths.
    if (prepared)
        TakeStoragePaths(refresh);
    return prepared;
}

bool CDownDlg::ApplyRootPath() {
    m_storage.SetDebug(m_bDebug);
    const bool prepared = m_storage.ApplyRootPath();
    if (prepared)
        TakeStoragePaths(true);
    return prepared;
}

void CDownDlg::TakeStoragePaths(bool refresh) {
    // The debug flag is read back because the storage layout may change it while preparing.
    m_bDebug = m_storage.Debug();
    m_strRootPath = m_storage.RootPath();
    m_strDefaultFolderPath = m_storage.DefaultFolderPath();
    m_strSelectedDftFolderPath = m_storage.SelectedDftFolderPath();
    m_strSelectedFolderPath = m_storage.SelectedFolderPath();
    if (refresh) {
        RefreshFolderTree();
        SelectDftFolder();
    }
}

void CDownDlg::EndDialog(int result) {
    done(result);
}

void CDownDlg::SetPump(std::function<void()> pump) {
    m_pump = std::move(pump);
}

// A pump set through SetPump replaces the throttle entirely. Otherwise the first call always runs,
// because the clock is not valid yet. Calls at 0, 40 and 120 ms process the queue at 0 and 120 and
// skip the one at 40.
void CDownDlg::PumpMessages() {
    if (m_pump) {
        m_pump();
        return;
    }
    // A run pumps between every two steps; handling the queue (and repainting
    // the list) more often than a screen refresh would only slow the run down.
    if (m_pumpClock.isValid() && m_pumpClock.elapsed() < kPumpIntervalMs)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_pumpClock.start();
}

void CDownDlg::WriteLog(const QString& line) {
    m_pLog->WriteLine(line.toStdString());
}

// ---- set-up ----

void CDownDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The flag keeps the set-up to the first show; later shows only run the base handler.
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
}

bool CDownDlg::OnInitDialog() {
    if (!m_strWindowTitle.isEmpty())
        setWindowTitle(m_strWindowTitle);
    // The date pattern must reach the global before the document list is filled.
    g_strDatePattern = m_strDatePattern;
    ShowTitleImage();
    InitListColumns();
    FillDocumentList();
    InitTreeImageList();
    SetupButtons();
    CreateSplitter();
    // OpenStore settles an interrupted folder change before the tree is read from disk. The
    // default folder can only be selected after the tree is loaded.
    OpenStore();
    loadDirectoryTree(m_strRootPath, nullptr);
    SelectDftFolder();
    ShowDownloadPath();

    m_chkDeleteAfter->setText(g_uiText.DeleteAfterDownloadLabel);
    // Delete modes 0 and 1 show the checkbox, and only 1 ticks it; any other mode hides it.
    m_chkDeleteAfter->setVisible(g_nDeleteMode == 0 || g_nDeleteMode == 1);
    m_chkDeleteAfter->setChecked(g_nDeleteMode == 1);
    m_btnChangeFolder->setVisible(m_bShowChangeFolder);

    if (QTreeWidgetItem* current = m_tree->currentItem())
        m_tree->setCurrentItem(current);
    m_tree->setFocus();
    // At start every row counts as ticked, so the total is passed for both numbers.
    ShowSelectionStatus(m_nDocCount, m_nDocCount);

    setSizeGripEnabled(true);
    // The width is 862 for wide languages and 722 otherwise. The height is at least 520 and keeps
    // a taller current height.
    resize(IsWideLanguage(m_strLanguage) ? 862 : 722,
           height() > 0 ? std::max(height(), kDialogHeight) : kDialogHeight);

    if (m_pHttpServer) {
        QPointer<CDownDlg> self(this);
        // The first callback hands ids to OnAddUNID. The second queues a task onto the UI thread;
        // if the dialog is already destroyed, it throws instead, so the bridge learns that no
        // receiver is left.
        m_pHttpServer->SetNotifySink([this](const std::string& ids) { return OnAddUNID(ids); },
                                     [self](std::function<void()> task) {
                                         if (!self)
                                             throw std::runtime_error("the main dialog is gone");
                                         QMetaObject::invokeMethod(self, std::move(task),
                                                                   Qt::QueuedConnection);
                                     });
    }
    return true;
}

void CDownDlg::SetupButtons() {
    m_btnChangeFolder->setIcon(ResourceImages::Icon(ResourceImages::IconChangeFolder));
    m_btnDownload->setIcon(ResourceImages::Icon(ResourceImages::IconDownload));
    m_btnClose->setIcon(ResourceImages::Icon(ResourceImages::IconClose));
    m_btnDownload->setText(g_uiText.DownloadLabel);
    m_btnClose->setText(g_uiText.CloseLabel);
    for (QPushButton* button : {m_btnChangeFolder, m_btnDownload, m_btnClose}) {
        button->setFlat(true);
        button->setAutoDefault(false);
        button->adjustSize();
    }
}

void CDownDlg::InitListColumns() {
    const bool wide = IsWideLanguage(m_strLanguage);
    m_list->setColumnCount(4);
    m_list->setHeaderLabels(
        {QStringLiteral(" "), g_uiText.ColumnTitle, g_uiText.ColumnState, g_uiText.ColumnProgress});
    QTreeWidgetItem* header = m_list->headerItem();
    header->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    header->setTextAlignment(3, Qt::AlignHCenter | Qt::AlignVCenter);
    // Column 0 only holds the tick, so it gets 18 pixels. Wide languages widen the state and
    // progress columns.
    m_list->setColumnWidth(0, 18);
    m_list->setColumnWidth(1, 295);
    m_list->setColumnWidth(2, wide ? 170 : 100);
    m_list->setColumnWidth(3, wide ? 165 : 95);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
}

void CDownDlg::ShowTitleImage() {
    m_strTitleImageUrl = m_strTitleImageUrl.trimmed();
    // A hidden label also makes LayoutControls start the splitter at the top instead of below the
    // picture.
    if (m_strTitleImageUrl.isEmpty()) {
        m_picTitle->hide();
        return;
    }
    m_picTitle->show();
    // The picture is fetched once and kept for later starts.
    QString reason;
    const QString local = TitleImageCache::Fetch(this, m_strTitleImageUrl, reason);
    if (local.isEmpty()) {
        // When the fetch fails, the reason is logged and the label stays visible but empty.
        WriteLog(QStringLiteral("no title image from ") + m_strTitleImageUrl + QStringLiteral(": ") + reason);
        return;
    }
    const QPixmap image(local);
    if (!image.isNull())
        m_picTitle->setPixmap(image.scaled(kTitleImageWidth, kTitleImageHeight));
}

void CDownDlg::CreateSplitter() {
    // Only one splitter is ever made; later calls leave it alone.
    if (m_splitter)
        return;
    m_splitter = new CSplitterWndEx(kSplitterId, this);
    m_splitter->setObjectName(QStringLiteral("splitter"));
    m_splitter->SetPanes(m_tree, m_list);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({180, 500});
    m_splitter->show();
}

void CDownDlg::InitTreeImageList() {
    m_tree->setIconSize(QSize(16, 16));
}

void CDownDlg::ShowDownloadPath() {
    m_lblDownloadPath->setText(m_strSelectedFolderPath);
}

void CDownDlg::MoveControl(QWidget* control, int right, int left, int bottom, int top) {
    if (!control)
        return;
    // Arguments come as right, left, bottom, top. With cx 722, cy 520 and w 58, the Close button
    // spans 654 to 712 and 486 to 510, which is 58 by 24.
    control->setGeometry(left, top, right - left, bottom - top);
}

void CDownDlg::LayoutControls(int cx, int cy) {
    // Resize events arriving before OnInitDialog has made the splitter leave the controls
    // unplaced.
    if (!m_splitter)
        return;
    // Only HUN widens the button column here, while IsWideLanguage also counts IND.
    const int w = m_strLanguage.compare(QLatin1String("HUN"), Qt::CaseInsensitive) == 0 ? 73 : 58;
    const int left = 0;
    int top = 0;
    if (m_picTitle->isVisible()) {
        MoveControl(m_picTitle, left + 10 + kTitleImageWidth, left + 10, 6 + kTitleImageHeight, 6);
        top = 6 + kTitleImageHeight;
    }
    MoveControl(m_btnClose, cx - 10, cx - w - 10, cy - 10, cy - 34);
    MoveControl(m_btnDownload, cx - w - 15, cx - w - 101, cy - 10, cy - 34);
    MoveControl(m_lblSelectionStatus, cx - 10, cx - 162, cy - 39, cy - 59);
    MoveControl(m_btnChangeFolder, left + 102, left + 10, cy - 10, cy - 23);
    MoveControl(m_lblDownloadPath, cx - w - 106, left + 10, cy - 23, cy - 43);
    MoveControl(m_chkDeleteAfter, left + 210, left + 10, cy - 48, cy - 61);
    MoveControl(m_splitter, cx - 10, left + 10, cy - 66, top + 6);
    // Repaints the strip at the right edge and the bottom 76 pixels, where the controls moved.
    update(QRect(cx - 20, top + 6, 20, cy - top - 6));
    update(QRect(0, cy - 76, cx, 76));
}

void CDownDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls(width(), height());
    m_btnChangeFolder->adjustSize();
}

void CDownDlg::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), kDialogBack);
}

// ---- keys and closing ----

void CDownDlg::keyPressEvent(QKeyEvent* event) {
    // The modifiers must be exactly Control, so Ctrl+Shift+C is not taken. X sets the cut flag to
    // 1 and C sets it to 0, and both store the selected folder's path.
    if (!m_strSelectedFolderPath.isEmpty() && event->modifiers() == Qt::ControlModifier &&
        (event->key() == Qt::Key_C || event->key() == Qt::Key_X)) {
        m_bClipboardCut = event->key() == Qt::Key_X ? 1 : 0;
        m_strFolderClipboard = m_strSelectedFolderPath;
        event->accept();
        return;
    }
    // With a folder selected, Esc only empties the folder clipboard: it
    // neither closes the dialog nor stops a run.
    if (!m_strSelectedFolderPath.isEmpty() && event->key() == Qt::Key_Escape) {
        m_strFolderClipboard.clear();
        m_bClipboardCut = 0;
        event->accept();
        return;
    }
    // Ctrl+V is handled even when no folder path is selected.
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_V) {
        PasteClipboard();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Esc (with no folder selected), the close box and the Close button all go
// through Cancel: a busy run is only stopped after the user confirms it.
void CDownDlg::reject() {
    OnCancel();
}

void CDownDlg::closeEvent(QCloseEvent* event) {
    // The close event is always ignored; OnCancel decides through EndDialog whether the dialog
    // actually ends.
    event->ignore();
    OnCancel();
}

void CDownDlg::OnCancel() {
    if (m_bDownloading) {
        // No is the default answer. Any answer other than Yes leaves the run and the dialog as
        // they are.
        const UiPrompt::Answer answer =
            ShowMessage(g_uiMessages.MsgStopDownload, QStringLiteral("Question"), UiPrompt::YesNo,
                        UiPrompt::Question, UiPrompt::SecondIsDefault);
        if (answer != UiPrompt::AnswerYes)
            return;
        // Both running flags are cleared before the state is reset and the dialog ends with 0.
        g_HtmlPage.m_bRunning = 0;
        m_bKeepRunning = false;
    }
    ResetState();
    EndDialog(0);
}

void CDownDlg::OnDeleteAfterDownloadCheck() {
    // Ticking or unticking clears m_strNotifyUrl; the information message appears only when the
    // box becomes ticked.
    m_strNotifyUrl.clear();
    if (m_chkDeleteAfter->isChecked())
        ShowMessage(g_uiMessages.MsgDeleteAfterDownload, QStringLiteral("Info"), UiPrompt::Ok,
                    UiPrompt::Information);
}
