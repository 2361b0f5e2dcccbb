// The folder tree of the main dialog: it mirrors the folders below the storage
// root on disk. An item's path is rebuilt from its labels; the tree is rebuilt
// after every change of the folders. A folder is read when its item is first
// needed: the fill reads the root and lists its folders; a folder below is read
// when its item is expanded or a path lookup passes through it, so that opening
// a store of many folders costs one folder read. Until then its item shows the
// expand indicator. Reading a folder also clears the hidden temporary files and
// the staging folders that a killed run or copy left in it, on the same read.
// A folder that its status shows to hold no sub-folder is not read at all.

#include "AtomicFile.h"
#include "DownDlg.h"
#include "KnownLeafFolder.h"
#include "PlatformPaths.h"
#include "ResourceImages.h"
#include "StagingName.h"
#include "StorageLayout.h"
#include "StoreLock.h"

#include <QCoreApplication>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

namespace {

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

// A folder's item. Its label and images are plain members handed to the view
// through data(): a store may hold many thousands of folders, and the generic
// storage of QTreeWidgetItem (a list of variants for each role) cost more than
// the rest of the fill.
class FolderItem final : public QTreeWidgetItem {
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 1;

    FolderItem(QString label, int normal, int selected)
        : QTreeWidgetItem(Type), m_label(std::move(label)), m_normal(normal), m_selected(selected) {}

    QVariant data(int column, int role) const override {
        if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole))
            return m_label;
        if (column == 0 && role == Qt::DecorationRole)
            return TreeIcon(m_normal, m_selected);
        return QTreeWidgetItem::data(column, role);
    }

    void setData(int column, int role, const QVariant& value) override {
        if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
            m_label = value.toString();
            emitDataChanged();
            return;
        }
        QTreeWidgetItem::setData(column, role, value);
    }

    void SetImages(int normal, int selected) {
        m_normal = normal;
        m_selected = selected;
        emitDataChanged();
    }

    int NormalImage() const { return m_normal; }

private:
    QString m_label;
    int m_normal;
    int m_selected;
};

FolderItem* AsFolderItem(QTreeWidgetItem* item) {
    return item && item->type() == FolderItem::Type ? static_cast<FolderItem*>(item) : nullptr;
}

void SetImages(QTreeWidgetItem* item, int normal, int selected) {
    if (FolderItem* folder = AsFolderItem(item))
        folder->SetImages(normal, selected);
}

// The sub-folders of a folder (links not followed), sorted by label. The same
// read removes the stale temporary files a killed run left in the folder.
QStringList ChildFolders(const QString& path) {
    const std::filesystem::path folder = PlatformPaths::ToFs(path);
    // A folder of messages (the default folder may hold tens of thousands) is
    // not read only to learn that it has no sub-folder. No staging folder can
    // be in it, and its stale temporary files go at the first write into it,
    // when AtomicFile sweeps a folder once for the process.
    if (IsKnownLeafFolder(folder))
        return {};
    QStringList names;
    std::vector<std::string> staging;
    AtomicFile::RemoveStaleTemporaries(folder, [&names, &staging](std::string_view name) {
        // A copy still being built (or a killed copy's debris) is no folder of the store.
        if (StagingName::Parse(std::string(name)))
            staging.emplace_back(name);
        else // as QFile::decodeName (UTF-8 on Linux), without a copy of the bytes
            names.push_back(QString::fromUtf8(name.data(), qsizetype(name.size())));
    });
    for (const std::string& name : staging)
        StagingName::RemoveLeftover(folder, name);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

QString CDownDlg::GetFileName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QTreeWidgetItem* CDownDlg::InsertFolderItem(const QString& label, QTreeWidgetItem* parent) {
    const bool deep = parent && parent->parent();
    auto* item =
        new FolderItem(label, deep ? ImageDeep : ImageTop, deep ? ImageDeepSelected : ImageTopSelected);
    if (!parent) {
        m_tree->addTopLevelItem(item);
        return item;
    }
    // Siblings stay sorted by label.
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
    AddChildFolderItems(item, path);
    if (!parent)
        item->setExpanded(true);
}

void CDownDlg::AddChildFolderItems(QTreeWidgetItem* item, const QString& path) {
    const QStringList names = ChildFolders(path);
    const bool deep = item->parent() != nullptr;
    QList<QTreeWidgetItem*> children;
    children.reserve(names.size());
    for (const QString& name : names) {
        auto* child =
            new FolderItem(name, deep ? ImageDeep : ImageTop, deep ? ImageDeepSelected : ImageTopSelected);
        child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator); // not read yet
        children.append(child);
    }
    // In one step: the view lays the new rows out once, not once for each.
    item->addChildren(children);
    item->setChildIndicatorPolicy(names.isEmpty() ? QTreeWidgetItem::DontShowIndicator
                                                  : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void CDownDlg::ReadFolderItem(QTreeWidgetItem* item) {
    // Only an item not read yet shows the indicator whatever its children.
    if (item && item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator)
        AddChildFolderItems(item, GetTreeItemPath(item));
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
    ReadFolderItem(parent);
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    return nullptr;
}

QTreeWidgetItem* CDownDlg::FindTreeItemByPath(const QString& path, QTreeWidgetItem* start) {
    const QString target = path + QLatin1Char('/');
    // Each step goes one level down, so the depth of the tree bounds the walk.
    // Every folder passed is read, the one found too: it is about to be shown.
    while (start) {
        const QString here = GetTreeItemPath(start) + QLatin1Char('/');
        if (here == target) {
            ReadFolderItem(start);
            return start;
        }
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
    const FolderItem* folder = AsFolderItem(item);
    return folder && (folder->NormalImage() == ImageDefault || folder->NormalImage() == ImageDefaultSelected);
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
