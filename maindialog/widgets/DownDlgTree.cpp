// The folder tree of the main dialog: it mirrors the folders below the storage
// root on disk. An item's path is rebuilt from its labels; the tree is rebuilt
// whole after every change of the folders. Reading the folders also clears
// the hidden temporary files that a killed run left in them, on the same read.

#include "AtomicFile.h"
#include "DownDlg.h"
#include "FileOps.h"
#include "PlatformPaths.h"
#include "ResourceImages.h"
#include "StorageLayout.h"
#include "StoreLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The normal image of an item, kept beside its icon so that the default
// folder can be told by it.
constexpr int kImageRole = Qt::UserRole;
constexpr int kSelectedImageRole = Qt::UserRole + 1;

// The tree's images in the order of their indices.
constexpr int kTreeImages[] = {ResourceImages::TreeTopSelected,     ResourceImages::TreeTop,
                               ResourceImages::TreeDefaultSelected, ResourceImages::TreeDefault,
                               ResourceImages::TreeFolderSelected,  ResourceImages::TreeFolder};

// The icons of the image pairs, made once for the application (building them
// from the pictures for every item cost more than the item itself) and
// dropped with it, since pictures may not outlive the application.
std::map<std::pair<int, int>, QIcon>* g_treeIcons = nullptr;

const QIcon& TreeIcon(int normal, int selected) {
    if (!g_treeIcons) {
        g_treeIcons = new std::map<std::pair<int, int>, QIcon>;
        qAddPostRoutine([] {
            delete g_treeIcons;
            g_treeIcons = nullptr;
        });
    }
    QIcon& icon = (*g_treeIcons)[{normal, selected}];
    if (icon.isNull()) {
        icon.addPixmap(ResourceImages::Pixmap(kTreeImages[normal]));
        icon.addPixmap(ResourceImages::Pixmap(kTreeImages[selected]), QIcon::Selected);
    }
    return icon;
}

void SetImages(QTreeWidgetItem* item, int normal, int selected) {
    item->setData(0, kImageRole, normal);
    item->setData(0, kSelectedImageRole, selected);
    item->setIcon(0, TreeIcon(normal, selected));
}

// The sub-folders of a folder (links not followed), sorted by label. The same
// read removes the stale temporary files a killed run left in the folder.
QStringList ChildFolders(const QString& path) {
    QStringList names;
    std::vector<std::string> staging;
    const std::filesystem::path folder = PlatformPaths::ToFs(path);
    AtomicFile::RemoveStaleTemporaries(folder, [&names, &staging](std::string_view name) {
        // A copy still being built (or a killed copy's debris) is no folder of the store.
        if (FileOps::IsStagingName(std::string(name)))
            staging.emplace_back(name);
        else
            names.push_back(QFile::decodeName(QByteArray(name.data(), qsizetype(name.size()))));
    });
    for (const std::string& name : staging)
        FileOps::RemoveStagingLeftover(folder, name);
    std::sort(names.begin(), names.end());
    return names;
}

int NormalImage(const QTreeWidgetItem* item) {
    return item->data(0, kImageRole).toInt();
}

} // namespace

QString CDownDlg::GetFileName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QTreeWidgetItem* CDownDlg::InsertFolderItem(const QString& label, QTreeWidgetItem* parent) {
    auto* item = new QTreeWidgetItem(QStringList{label});
    const bool deep = parent && parent->parent();
    SetImages(item, deep ? ImageDeep : ImageTop, deep ? ImageDeepSelected : ImageTopSelected);
    if (!parent) {
        m_tree->addTopLevelItem(item);
        return item;
    }
    // Siblings stay sorted by label; the fill comes in that order and appends.
    const int count = parent->childCount();
    if (count == 0 || parent->child(count - 1)->text(0) < label) {
        parent->addChild(item);
        return item;
    }
    const auto positions = std::views::iota(0, count);
    const auto at = std::ranges::partition_point(
        positions, [parent, &label](int i) { return parent->child(i)->text(0) < label; });
    parent->insertChild(int(at - positions.begin()), item);
    return item;
}

void CDownDlg::loadDirectoryTree(const QString& path, QTreeWidgetItem* parent) {
    if (path.isEmpty())
        return;
    QTreeWidgetItem* item = InsertFolderItem(GetFileName(path), parent);
    // The store's lock file exists from the start, so that other programs find the store to lock.
    if (!parent) {
        const StoreLock opened(path, std::chrono::milliseconds(0));
    }
    const QStringList children = ChildFolders(path);
    for (const QString& child : children)
        loadDirectoryTree(path + QLatin1Char('/') + child, item);
    item->setChildIndicatorPolicy(children.isEmpty() ? QTreeWidgetItem::DontShowIndicator
                                                     : QTreeWidgetItem::ShowIndicator);
    if (!parent)
        item->setExpanded(true);
}

void CDownDlg::RefreshFolderTree() {
    // A drag in progress points at items about to go: it ends without a drop.
    if (m_bDragging)
        EndDrag();
    m_tree->clear();
    m_hSelectedItem = nullptr;
    loadDirectoryTree(m_strRootPath, nullptr);
}

QString CDownDlg::GetTreeItemPath(QTreeWidgetItem* item) const {
    QStringList labels;
    for (QTreeWidgetItem* at = item; at; at = at->parent())
        labels.prepend(at->text(0));
    return StorageLayout::GetParentPath(m_strRootPath) + QLatin1Char('/') + labels.join(QLatin1Char('/'));
}

QTreeWidgetItem* CDownDlg::FindChildItemByName(const QString& name, QTreeWidgetItem* parent) {
    if (!parent)
        return nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    return nullptr;
}

QTreeWidgetItem* CDownDlg::FindTreeItemByPath(const QString& path, QTreeWidgetItem* start) const {
    const QString target = path + QLatin1Char('/');
    // Each step goes one level down, so the depth of the tree bounds the walk.
    while (start) {
        const QString here = GetTreeItemPath(start) + QLatin1Char('/');
        if (here == target)
            return start;
        if (!target.startsWith(here))
            return nullptr;
        const qsizetype end = target.indexOf(QLatin1Char('/'), here.size());
        start = FindChildItemByName(target.mid(here.size(), end - here.size()), start);
    }
    return nullptr;
}

void CDownDlg::MarkDefaultFolderItem() {
    QTreeWidgetItem* top = m_tree->topLevelItem(0);
    QTreeWidgetItem* item = FindTreeItemByPath(m_strSelectedDftFolderPath, top);
    if (!item)
        item = FindTreeItemByPath(m_strDefaultFolderPath, top);
    if (item)
        SetImages(item, ImageDefault, ImageDefaultSelected);
}

void CDownDlg::RevealFolderItem(QTreeWidgetItem* item) {
    m_tree->scrollToItem(item);
    m_tree->setCurrentItem(item);
}

void CDownDlg::SelectDftFolder() {
    QTreeWidgetItem* top = m_tree->topLevelItem(0);
    QTreeWidgetItem* target = FindTreeItemByPath(m_strSelectedDftFolderPath, top);
    if (!target)
        target = FindTreeItemByPath(m_strDefaultFolderPath, top);
    if (!target)
        return;
    const QString& preselect = m_strType == QLatin1String("F") ? m_strPreselectFolder : m_strPreselectFolderF;
    QTreeWidgetItem* preselected = preselect.isEmpty() ? nullptr : FindChildItemByName(preselect, top);
    if (preselected)
        target = preselected;
    RevealFolderItem(target);
    target->setExpanded(true);
    if (!preselected)
        SetImages(target, ImageDefault, ImageDefaultSelected);
}

void CDownDlg::SelectFolderByPath(const QString& path) {
    QTreeWidgetItem* top = m_tree->topLevelItem(0);
    QTreeWidgetItem* item = FindTreeItemByPath(path, top);
    if (!item)
        item = FindTreeItemByPath(m_strDefaultFolderPath, top);
    if (!item)
        return;
    RevealFolderItem(item);
    item->setExpanded(true);
    const bool deep =
        item->parent() && StorageLayout::GetParentPath(m_strSelectedFolderPath) != m_strRootPath;
    SetImages(item, deep ? ImageDeep : ImageTop, deep ? ImageDeepSelected : ImageTopSelected);
    MarkDefaultFolderItem();
}

bool CDownDlg::IsDefaultFolderItem(QTreeWidgetItem* item) {
    return item && (NormalImage(item) == ImageDefault || NormalImage(item) == ImageDefaultSelected);
}

bool CDownDlg::HasDefaultFolderChild(QTreeWidgetItem* item) {
    if (!item)
        return false;
    for (int i = 0; i < item->childCount(); ++i)
        if (IsDefaultFolderItem(item->child(i)))
            return true;
    return false;
}

QTreeWidgetItem* CDownDlg::TakeCurrentTreeItem() {
    if (m_bDownloading)
        return nullptr;
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item)
        return nullptr;
    m_hSelectedItem = item;
    m_strSelectedFolderPath = GetTreeItemPath(item);
    m_strSelectedParentPath = StorageLayout::GetParentPath(m_strSelectedFolderPath);
    return item;
}

void CDownDlg::OnTreeSelChanged() {
    if (!TakeCurrentTreeItem())
        return;
    m_bFolderChosen = 1;
    ShowDownloadPath();
}
