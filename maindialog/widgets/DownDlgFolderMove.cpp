// Folder copy and move in the main dialog: paste of the folder clipboard, a
// folder dragged onto another folder of the tree, and the relocation of the
// whole storage root. The disk work and its refusals are FolderCommands'.

#include "DownDlg.h"

#include "FileOpsRunner.h"
#include "FolderTreeDialog.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>

namespace {

// Turns the left-button presses, moves and releases on the tree into the
// dialog's drag steps. The tree's own selection handling still sees the press;
// during a drag the moves and the release are the dialog's alone.
class TreeDragFilter : public QObject {
public:
    TreeDragFilter(CDownDlg* dialog, QTreeWidget* tree) : QObject(tree), m_dialog(dialog), m_tree(tree) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            m_pressed = mouse->button() == Qt::LeftButton;
            m_pressPos = mouse->position().toPoint();
            return false;
        }
        case QEvent::MouseMove: {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (m_dialog->m_bDragging) {
                m_dialog->OnMouseMove(pos);
                return true;
            }
            if (m_pressed && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
                m_pressed = false;
                // The item under the press, looked up now: the tree may have been rebuilt since.
                if (QTreeWidgetItem* item = m_tree->itemAt(m_pressPos))
                    m_dialog->OnTreeBeginDrag(item);
                return m_dialog->m_bDragging != 0;
            }
            return false;
        }
        case QEvent::MouseButtonRelease:
            m_pressed = false;
            if (m_dialog->m_bDragging) {
                m_dialog->OnLButtonUp(static_cast<QMouseEvent*>(event)->position().toPoint());
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    CDownDlg* m_dialog;
    QTreeWidget* m_tree;
    bool m_pressed = false;
    QPoint m_pressPos;
};

} // namespace

void CDownDlg::ConnectFolderMove() {
    m_tree->viewport()->installEventFilter(new TreeDragFilter(this, m_tree));
    connect(m_btnChangeFolder, &QPushButton::clicked, this, &CDownDlg::OnChangeDefaultFolder);
}

// ---- copy, cut and paste ----

bool CDownDlg::CopyOrMoveFolder(const QString& source, const QString& destination, bool move,
                                bool renameOnCollision, QString* placed) {
    if (StoreBusy())
        return false;
    FolderCommands commands = MakeFolderCommands();
    bool done = false;
    {
        const StoreChange change(*this);
        done = commands.CopyOrMoveFolder(source, destination, move, renameOnCollision, placed);
    }
    TakeFolderPaths(commands);
    // Rebuilt from disk whatever happened, so the tree shows what is really there.
    RefreshFolderTree();
    SelectFolderByPath(m_strSelectedFolderPath);
    return done;
}

void CDownDlg::PasteClipboard() {
    if (StoreBusy() || m_strFolderClipboard.isEmpty())
        return;
    CopyOrMoveFolder(m_strFolderClipboard, m_strSelectedFolderPath, m_bClipboardCut == 1, true);
}

void CDownDlg::PasteFolder() {
    if (StoreBusy())
        return;
    QString placed;
    if (!FolderCommands::SamePath(m_strFolderClipboard, m_strSelectedFolderPath)) {
        if (CopyOrMoveFolder(m_strFolderClipboard, m_strSelectedFolderPath, true, true, &placed))
            SelectFolderByPath(placed);
    } else {
        ShowMessage(g_uiMessages.MsgCutSamePath, QStringLiteral("Info"), UiPrompt::Ok, UiPrompt::Information);
        RefreshFolderTree();
        SelectFolderByPath(m_strSelectedFolderPath);
    }
    m_strFolderClipboard.clear();
}

// ---- drag and drop inside the tree ----

void CDownDlg::OnTreeBeginDrag(QTreeWidgetItem* item) {
    if (StoreBusy() || !item)
        return;
    m_hDragItem = item;
    m_hDropTarget = nullptr;
    m_tree->setCurrentItem(item);
    // Protected folders, the top item, the default folder and its parent stay where they are.
    if (m_arrSubFolders.contains(item->text(0)) || !item->parent() || IsDefaultFolderItem(item) ||
        HasDefaultFolderChild(item)) {
        m_hDragItem = nullptr;
        return;
    }
    m_bDragging = 1;
    m_tree->viewport()->setCursor(Qt::ForbiddenCursor);
    m_strFolderClipboard = m_strSelectedFolderPath;
}

void CDownDlg::OnMouseMove(const QPoint& pos) {
    if (!m_bDragging || StoreBusy())
        return;
    QTreeWidgetItem* item = m_tree->itemAt(pos);
    if (item != m_hDropTarget) {
        if (m_hDropTarget)
            m_hDropTarget->setData(0, Qt::BackgroundRole, QVariant());
        if (item)
            item->setBackground(0, palette().highlight().color().lighter(160));
    }
    m_hDropTarget = item;
    if (item) {
        // Near the edges the tree scrolls on to the neighbours.
        if (QTreeWidgetItem* above = m_tree->itemAbove(item))
            m_tree->scrollToItem(above);
        if (QTreeWidgetItem* below = m_tree->itemBelow(item))
            m_tree->scrollToItem(below);
    }
    m_tree->viewport()->setCursor(item ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
}

void CDownDlg::EndDrag() {
    if (m_hDropTarget)
        m_hDropTarget->setData(0, Qt::BackgroundRole, QVariant());
    m_tree->viewport()->unsetCursor();
    m_bDragging = 0;
    m_hDragItem = nullptr;
    m_hDropTarget = nullptr;
}

void CDownDlg::OnLButtonUp(const QPoint& pos) {
    if (!m_bDragging)
        return;
    QTreeWidgetItem* dragged = m_hDragItem;
    QTreeWidgetItem* target = m_tree->itemAt(pos);
    EndDrag();
    if (StoreBusy() || !target || target == dragged)
        return;
    for (QTreeWidgetItem* above = target->parent(); above; above = above->parent()) {
        if (above == dragged)
            return; // never into its own sub-folder
    }
    // A drop always moves, into the folder it lands on.
    m_strSelectedFolderPath = GetTreeItemPath(target);
    PasteFolder();
}

// ---- relocation of the storage root ----

void CDownDlg::OnChangeDefaultFolder() {
    if (StoreBusy())
        return;
    FolderCommands commands = MakeFolderCommands();
    CFolderTreeDialog picker(this);
    // The root in use, not the stored text (which may be "." or hold a macro).
    const QString currentRoot = commands.StoreRootPath(m_strUserName);
    picker.m_strCurrentPath = currentRoot;
    picker.m_nMode = RelocateCreateOnly;
    const StoreChange change(*this);
    if (picker.exec() != QDialog::Accepted)
        return;
    const std::optional<FolderCommands::Relocation> relocation =
        commands.RelocateStore(picker.m_strChosenPath, picker.m_nMode, m_strUserName);
    if (!relocation)
        return;
    // Each box comes once the relocation is settled: a process that ends at a
    // box leaves nothing for the next start to finish against what it said.
    errno = 0;
    if (!m_storage.SetRootFolderPath(relocation->rootPath)) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        // The settings still name the old place, which stays in use and whole.
        commands.AbandonRelocation(*relocation);
        FolderCommands::TellSaveFailure(relocation->rootPath, reason);
        return;
    }
    errno = 0;
    const bool folderSaved = m_storage.SetDefaultFolderPath(relocation->folderPath);
    const QString folderReason = QString::fromLocal8Bit(std::strerror(errno));
    commands.FinishRelocation(*relocation);
    if (!folderSaved)
        FolderCommands::TellSaveFailure(relocation->folderPath, folderReason);
    GenerateDftFolder(relocation->rootPath, m_strUserName, m_strDefaultFolderName, true);
}
