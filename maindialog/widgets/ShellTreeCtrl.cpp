/*
 * Fills the folder tree. Each item stores its absolute path under kPathRole, and ItemPath reads it
 * back. FillFromRoot builds the top level. The FillChildren override lists an item's sub-folders
 * from that stored path. InsertFolderItem tells the base class, through SetMayHaveChildren,
 * whether the folder holds any sub-folder.
 */
#include "ShellTreeCtrl.h"

#include <QDir>
#include <QDirIterator>
#include <QStyle>

namespace {

constexpr int kPathRole = Qt::UserRole;
// Without QDir::Hidden, hidden folders are left out; NoDotAndDotDot drops "." and "..".
constexpr QDir::Filters kFolders = QDir::Dirs | QDir::NoDotAndDotDot;

bool hasSubFolder(const QString& path) {
    // Only the first entry is sought, so a large folder is not listed in full. An unreadable
    // folder yields nothing and counts as empty.
    return QDirIterator(path, kFolders).hasNext();
}

} // namespace

CShellTreeCtrl::CShellTreeCtrl(QWidget* parent) : CWaitingTreeCtrl(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void CShellTreeCtrl::FillFromRoot(const QString& folder) {
    clear();
    // Turned off while the items go in, so the tree is not repainted for each one.
    setUpdatesEnabled(false);
    if (folder.isEmpty()) {
        const QString home = QDir::homePath();
        InsertFolderItem(nullptr, home, QDir(home).dirName());
        InsertFolderItem(nullptr, QDir::rootPath(), QDir::rootPath());
    } else {
        AddChildFolders(nullptr, folder);
    }
    setUpdatesEnabled(true);
}

QString CShellTreeCtrl::ItemPath(const QTreeWidgetItem* item) {
    return item ? item->data(0, kPathRole).toString() : QString();
}

bool CShellTreeCtrl::FillChildren(QTreeWidgetItem* item) {
    return AddChildFolders(item, ItemPath(item));
}

bool CShellTreeCtrl::AddChildFolders(QTreeWidgetItem* parent, const QString& folder) {
    const QDir dir(folder);
    // An empty string would make QDir name the working directory, so it is refused first.
    if (folder.isEmpty() || !dir.isReadable())
        return false;
    const QFileInfoList children =
        dir.entryInfoList(kFolders, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QFileInfo& child : children)
        InsertFolderItem(parent, child.absoluteFilePath(), child.fileName());
    return true;
}

void CShellTreeCtrl::InsertFolderItem(QTreeWidgetItem* parent, const QString& path, const QString& label) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, label);
    item->setData(0, kPathRole, path);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    SetMayHaveChildren(item, hasSubFolder(path));
}
