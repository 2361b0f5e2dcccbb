// The context menus of the folder tree and of the document list and the
// commands behind them: new folder, rename by label edit, delete, default
// folder, and the edit of a document's title. The rules and the disk work are
// FolderCommands'; this file connects them to the widgets.

#include "DownDlg.h"

#include "FileOpsRunner.h"
#include "ListCtrlEx.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"
#include "UiTextTable.h"

#include <QLineEdit>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <memory>

namespace {

// The role the document list keeps each row's key (into m_mapIndexUnid) in.
constexpr int kKeyRole = Qt::UserRole;

// These ids travel as QAction data from BuildListMenu to RunListMenuCommand; they only have to
// differ from one another, since the tree menu is a separate menu whose ids come from
// FolderCommands.
enum ListMenuId { MenuChangeTitle = 5000, MenuSelectAll = 5002, MenuDeselectAll = 5003 };

// Edits a label without writing it: an accepted edit is handed to `commit`,
// which decides what the label becomes, and a cancelled one changes nothing.
// Drawing stays with the view's own delegate.
class LabelEditDelegate : public QStyledItemDelegate {
public:
    // `painter` is not owned and may be null, in which case the base class draws; `commit`
    // replaces the write into the model, so it alone decides whether the label changes.
    LabelEditDelegate(QAbstractItemDelegate* painter, std::function<void(const QString&)> commit,
                      QObject* parent)
        : QStyledItemDelegate(parent), m_painter(painter), m_commit(std::move(commit)) {}

    // Forwarding to the view's previous delegate keeps an edited column drawn exactly like the
    // view's other columns.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (m_painter)
            m_painter->paint(painter, option, index);
        else
            QStyledItemDelegate::paint(painter, option, index);
    }

    // The base implementation is not called, so the model is never written: the label changes only
    // if `commit` sets the item's text itself. An editor that is not a QLineEdit is ignored and
    // nothing is committed.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override {
        if (const auto* line = qobject_cast<QLineEdit*>(editor))
            m_commit(line->text());
    }

private:
    // Borrowed from the view and never deleted here; null for the tree, which draws with the plain
    // styled delegate.
    QAbstractItemDelegate* m_painter;
    std::function<void(const QString&)> m_commit;
};

} // namespace

// Both the tree and the list must exist before this runs; the delegates are parented to their
// views, which delete them.
void CDownDlg::ConnectFolderCommands() {
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &CDownDlg::OnTreeContextMenu);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, &CDownDlg::OnListContextMenu);
    // Labels are edited only when a menu item or a new folder asks for it.
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every column of the tree goes through the edit-without-write delegate, and each accepted
    // rename goes to OnTreeEndLabelEdit.
    m_tree->setItemDelegate(new LabelEditDelegate(
        nullptr, [this](const QString& name) { OnTreeEndLabelEdit(name); }, m_tree));
    // Only column 1, the title column that AppendDocumentRow fills, gets the delegate. The list's
    // own delegate is fetched before the column delegate is set, so the title is still drawn by
    // it.
    m_list->setItemDelegateForColumn(
        1, new LabelEditDelegate(
               m_list->itemDelegate(), [this](const QString& title) { OnListEndLabelEdit(title); }, m_list));
    // Hooks up the drag filter on the tree and the change-folder button.
    ConnectFolderMove();
}

// A new FolderCommands is built from the current member paths on every call. A caller whose
// command may change the default paths must call TakeFolderPaths afterwards, or the change is lost
// with the temporary.
FolderCommands CDownDlg::MakeFolderCommands() {
    FolderStorePaths paths;
    paths.rootPath = m_strRootPath;
    paths.defaultFolderPath = m_strDefaultFolderPath;
    paths.savedDefaultPath = m_strSelectedDftFolderPath;
    paths.subFolders = m_arrSubFolders;
    return FolderCommands(
        paths, [this](const QString& folderPath) { return m_storage.SetDefaultFolderPath(folderPath); },
        [this](const QString& title, const FolderCommands::Operation& operation) {
            return RunFileOps(this, title, operation);
        },
        m_storeWait.Hook());
}

// Only the default folder path and the saved default path come back; the root and the sub-folder
// list are not copied from `commands`. The selected default is also written through m_storage.
void CDownDlg::TakeFolderPaths(const FolderCommands& commands) {
    m_strDefaultFolderPath = commands.paths().defaultFolderPath;
    m_strSelectedDftFolderPath = commands.paths().savedDefaultPath;
    m_storage.SetSelectedDftFolderPath(m_strSelectedDftFolderPath);
}

// ---- the folder tree's menu ----

void CDownDlg::OnTreeContextMenu(const QPoint& pos) {
    // No menu opens while a store change is under way.
    if (StoreBusy())
        return;
    // A menu opened from the tree ends any new-folder state, so a later rename is not passed to
    // FolderCommands as the rename of a just-made folder.
    m_bNewFolderLabelEdit = 0;
    QTreeWidgetItem* item = m_tree->itemAt(pos);
    if (!item)
        return;
    m_tree->setCurrentItem(item);
    // The menu speaks of the current folder, so it opens only once the click made it current.
    if (m_hSelectedItem != item)
        return;
    // The menu is parented to the dialog, but the unique_ptr deletes it as soon as this handler
    // returns.
    const std::unique_ptr<QMenu> menu(BuildTreeMenu());
    // exec blocks in its own event loop and returns null when the menu is dismissed without a
    // choice.
    if (const QAction* chosen = menu->exec(m_tree->viewport()->mapToGlobal(pos)))
        RunTreeMenuCommand(chosen->data().toInt());
}

// Ownership passes to the caller. The texts are looked up by their index in MenuFolderTexts, which
// is not the order of the menu.
QMenu* CDownDlg::BuildTreeMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("treeMenu"));
    const auto add = [&](int id, int field) {
        menu->addAction(g_uiText.MenuFolderTexts[field])->setData(id);
    };
    add(FolderCommands::MenuRenameFolder, 0);
    add(FolderCommands::MenuNewFolder, 1);
    add(FolderCommands::MenuDeleteFolder, 2);
    menu->addSeparator();
    add(FolderCommands::MenuCopyFolder, 3);
    // The cut text is at index 5 and paste at 4, so the menu shows copy, cut, paste in that order.
    add(FolderCommands::MenuCutFolder, 5);
    add(FolderCommands::MenuPasteFolder, 4);
    add(FolderCommands::MenuClearClipboard, 6);
    menu->addSeparator();
    add(FolderCommands::MenuSetDefaultFolder, 7);
    // The reset entry is left out entirely, not greyed, unless resetting is allowed.
    if (m_bAllowResetDefault)
        add(FolderCommands::MenuResetDefaultFolder, 8);
    // FolderCommands decides what is greyed from the selected path, whether the selected item is
    // the default folder, and whether the folder clipboard is empty.
    const QList<int> greyed = MakeFolderCommands().GreyedTreeMenuItems(
        m_strSelectedFolderPath, IsDefaultFolderItem(m_hSelectedItem), m_strFolderClipboard.isEmpty());
    // A separator's data converts to 0; it is kept enabled regardless of that value.
    for (QAction* action : menu->actions())
        action->setEnabled(action->isSeparator() || !greyed.contains(action->data().toInt()));
    return menu;
}

void CDownDlg::RunTreeMenuCommand(int id) {
    // This check is repeated because the menu's event loop ran between the menu opening and this
    // call.
    if (StoreBusy())
        return;
    switch (id) {
    case FolderCommands::MenuRenameFolder:
        m_bTreeEditArmed = 1;
        EditTreeLabel(m_hSelectedItem);
        break;
    case FolderCommands::MenuNewFolder:
        NewFolder();
        break;
    case FolderCommands::MenuDeleteFolder:
        DeleteCurrentFolder();
        break;
    case FolderCommands::MenuCopyFolder:
    case FolderCommands::MenuCutFolder:
        // Copy and cut only record the path; nothing is touched on disk until a paste.
        m_strFolderClipboard = m_strSelectedFolderPath;
        m_bClipboardCut = id == FolderCommands::MenuCutFolder ? 1 : 0;
        break;
    case FolderCommands::MenuPasteFolder:
        PasteClipboard();
        break;
    case FolderCommands::MenuClearClipboard:
        m_strFolderClipboard.clear();
        m_bClipboardCut = 0;
        break;
    case FolderCommands::MenuSetDefaultFolder:
        SetDefaultFolder();
        break;
    case FolderCommands::MenuResetDefaultFolder:
        ApplyRootPath();
        break;
    default:
        break;
    }
}

// ---- new folder and rename ----

void CDownDlg::EditTreeLabel(QTreeWidgetItem* item) {
    // OnTreeBeginLabelEdit can refuse, and then no editor opens.
    if (!item || !OnTreeBeginLabelEdit())
        return;
    // The path is kept because OnTreeEndLabelEdit finds the item again by this path rather than by
    // pointer.
    m_strEditFolderPath = GetTreeItemPath(item);
    // editItem opens an editor only on an editable item; the view's edit triggers are off, so the
    // flag it keeps afterwards lets no click or key start an edit.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_tree->editItem(item, 0);
}

void CDownDlg::NewFolder() {
    if (StoreBusy())
        return;
    if (!m_hSelectedItem) {
        // Without a selected folder there is no parent to create in.
        ShowMessage(g_uiMessages.MsgSelectFolder, QStringLiteral("NewFolder"));
        return;
    }
    // Its sub-folders are listed before the new one is made, which then joins them.
    ReadFolderItem(m_hSelectedItem);
    // The StoreChange guard lasts until the end of the function, which covers the creation and the
    // start of the label edit.
    const StoreChange change(*this);
    FolderCommands commands = MakeFolderCommands();
    const QString path = commands.NewFolder(m_strSelectedFolderPath);
    // An empty path means FolderCommands made no folder, so the tree is left unchanged.
    if (path.isEmpty())
        return;
    QTreeWidgetItem* item = InsertFolderItem(GetFileName(path), m_hSelectedItem);
    // This flag reaches FolderCommands::RenameFolder as its third argument when the label edit
    // ends.
    m_bNewFolderLabelEdit = 1;
    m_tree->scrollToItem(item);
    m_tree->setCurrentItem(item);
    m_tree->setFocus();
    m_bTreeEditArmed = 1;
    EditTreeLabel(item);
}

void CDownDlg::OnTreeEndLabelEdit(const QString& name) {
    if (StoreBusy())
        return;
    // The search starts at the top item with the path saved in EditTreeLabel; if the folder can no
    // longer be found, the edit is dropped.
    QTreeWidgetItem* item = FindTreeItemByPath(m_strEditFolderPath, m_tree->topLevelItem(0));
    if (!item)
        return;
    const FolderCommands::RenameResult result = RenameFolder(m_strEditFolderPath, name);
    // The edit flag is kept set so that another attempt is possible.
    if (result == FolderCommands::RenameResult::Refused)
        return; // the edit stays armed for another try
    if (result == FolderCommands::RenameResult::Renamed) {
        // Because the delegate never writes the model, this line is the only one that changes the
        // label. Any result other than Renamed leaves the old name shown.
        item->setText(0, name);
        // The selected folder's path is read from the labels again: it may lie below the renamed one.
        TakeCurrentTreeItem();
        ShowDownloadPath();
    }
    // Any outcome other than Refused ends the armed edit.
    m_bTreeEditArmed = 0;
}

FolderCommands::RenameResult CDownDlg::RenameFolder(const QString& oldPath, const QString& newName) {
    // The guard is held during the rename and while the paths are taken back.
    const StoreChange change(*this);
    FolderCommands commands = MakeFolderCommands();
    // A true third argument tells FolderCommands that the label edit belongs to a folder that
    // NewFolder just made.
    const FolderCommands::RenameResult result =
        commands.RenameFolder(oldPath, newName, m_bNewFolderLabelEdit == 1);
    // Any change the rename made to the default paths is copied back to the dialog and its
    // storage.
    TakeFolderPaths(commands);
    return result;
}

// The recovery state and any old-store removal result are handed over before RecoverStore runs, so
// that the recovery can act on them; the resulting paths are then taken back.
void CDownDlg::OpenStore() {
    FolderCommands commands = MakeFolderCommands();
    commands.TellRecovery(m_storage.Recovery());
    if (const auto& removal = m_storage.OldStoreRemovalDone())
        commands.TellOldStoreRemoval(removal->entry, removal->result);
    commands.RecoverStore();
    TakeFolderPaths(commands);
}

// ---- delete and default folder ----

void CDownDlg::DeleteCurrentFolder() {
    if (StoreBusy())
        return;
    FolderCommands commands = MakeFolderCommands();
    // The same folders the menu greys are refused however the command arrives.
    if (commands.GreyedTreeMenuItems(m_strSelectedFolderPath, IsDefaultFolderItem(m_hSelectedItem), true)
            .contains(FolderCommands::MenuDeleteFolder))
        return;
    // The folder named now: a click during the delete may move the selection.
    const QString folder = m_strSelectedFolderPath;
    {
        // The inner scope ends the StoreChange guard before the tree is rebuilt.
        const StoreChange change(*this);
        if (!commands.DeleteFolder(folder))
            return;
    }
    // After the delete, the selection moves to the parent of the deleted folder, taken from its
    // normalized path.
    m_strSelectedFolderPath = StorageLayout::GetParentPath(FolderCommands::NormalizePath(folder));
    // The tree is rebuilt from disk, and the parent is then selected again by path, since the old
    // items are gone.
    RefreshFolderTree();
    SelectFolderByPath(m_strSelectedFolderPath);
    ShowDownloadPath();
}

void CDownDlg::SetDefaultFolder() {
    if (StoreBusy())
        return;
    FolderCommands commands = MakeFolderCommands();
    // When FolderCommands refuses, the dialog's paths and tree stay as they were.
    if (!commands.SetDefaultFolder(m_strSelectedFolderPath))
        return;
    TakeFolderPaths(commands);
    RefreshFolderTree();
    SelectDftFolder();
}

// ---- the document list's menu and title edit ----

void CDownDlg::OnListContextMenu(const QPoint& pos) {
    if (StoreBusy())
        return;
    QTreeWidgetItem* item = m_list->itemAt(pos);
    // m_nMenuRow is -1 for a click below the last row; topLevelItem(-1) returns null, so a title
    // change chosen then does nothing.
    m_nMenuRow = item ? m_list->indexOfTopLevelItem(item) : -1;
    // The selection status is refreshed before the menu opens, so it reflects the boxes ticked up
    // to now.
    ShowSelectionStatus(m_list->topLevelItemCount(), CountCheckedItems());
    const std::unique_ptr<QMenu> menu(BuildListMenu());
    if (const QAction* chosen = menu->exec(m_list->viewport()->mapToGlobal(pos)))
        RunListMenuCommand(chosen->data().toInt());
}

// All three entries are enabled even when no row was clicked. As with the tree menu, the caller
// owns the returned menu.
QMenu* CDownDlg::BuildListMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("listMenu"));
    menu->addAction(g_uiText.MenuChangeTitle)->setData(MenuChangeTitle);
    menu->addSeparator();
    menu->addAction(g_uiText.MenuSelectAll)->setData(MenuSelectAll);
    menu->addAction(g_uiText.MenuDeselectAll)->setData(MenuDeselectAll);
    return menu;
}

void CDownDlg::RunListMenuCommand(int id) {
    switch (id) {
    case MenuChangeTitle:
        // The row comes from the moment the menu opened, not from the current item.
        if (QTreeWidgetItem* item = m_list->topLevelItem(m_nMenuRow)) {
            m_bListEditArmed = 1;
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            // Column 1 is the only column with the title delegate, so the accepted text arrives in
            // OnListEndLabelEdit.
            m_list->editItem(item, 1);
        }
        break;
    case MenuSelectAll:
        SelectAllDocuments();
        break;
    case MenuDeselectAll:
        DeselectAllDocuments();
        break;
    default:
        break;
    }
}

void CDownDlg::OnListEndLabelEdit(const QString& title) {
    // The row is m_nMenuRow from the menu, and not the index the editor was opened on.
    QTreeWidgetItem* item = m_list->topLevelItem(m_nMenuRow);
    // A title that FolderCommands rejects leaves the label, the maps and the armed flag unchanged.
    if (!item || !FolderCommands::AcceptName(title))
        return;
    // Column 0 stores the row's key; the key maps to the document id, and the id keys the title
    // map.
    const auto entry = m_mapIndexUnid.find(item->data(0, kKeyRole).toInt());
    if (entry == m_mapIndexUnid.end())
        return;
    m_mapUnidTitle[entry->second] = title;
    item->setText(1, title);
    m_bListEditArmed = 0;
}
