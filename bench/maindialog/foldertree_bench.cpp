// Folder tree benchmark, printed as ratios measured side by side in one run.
// The dialog reads a folder only when its item is first needed: its fill reads
// the storage root and lists the root's folders, unread. So two lines compare
// like with like:
//   shown levels  the dialog's fill (RefreshFolderTree: reading the root, sorted
//                 items, images, the sweep of stale temporary files) beside a plain
//                 QTreeWidget fill, in memory, of the same names: the root and
//                 the folders right below it. This is what opening the dialog
//                 and the refresh after every folder command cost;
//   every level   the same fill followed by expanding every item, which reads
//                 every folder of the store, beside a plain in-memory fill of the
//                 whole store with every item expanded too.
// For context the second line also gives the ratio to a plain fill that reads
// every folder from disk (opendir/readdir) before expanding all.
// Rounds are interleaved; the median of the per-round ratios is printed with
// its min and max, and each fill's best time.
//
//   maindialog_foldertree_bench [rounds]     (default 9)

#include "DownDlg.h"
#include "PlatformPaths.h"
#include "RoundSpread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The names below one folder, read once before any round; the plain fill
// inserts them in this order.
struct Folder {
    QString name;
    std::vector<Folder> children;
};

Folder ReadShape(const QString& path) {
    Folder folder{QDir(path).dirName(), {}};
    for (const QString& child : QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted))
        folder.children.push_back(ReadShape(path + QLatin1Char('/') + child));
    return folder;
}

// A store of `width` folders, each with `depth` levels below it of `inner` folders each.
bool MakeStore(const QString& root, int width, int inner) {
    for (int i = 0; i < width; ++i) {
        const QString top = root + QStringLiteral("/Folder %1").arg(i, 5, 10, QLatin1Char('0'));
        if (!QDir().mkpath(top))
            return false;
        for (int j = 0; j < inner; ++j)
            if (!QDir().mkpath(top + QStringLiteral("/Sub %1").arg(j, 3, 10, QLatin1Char('0'))))
                return false;
    }
    return true;
}

void AddPlain(QTreeWidgetItem* parent, const Folder& folder, int levels) {
    auto* item = new QTreeWidgetItem(parent, QStringList{folder.name});
    if (levels != 0)
        for (const Folder& child : folder.children)
            AddPlain(item, child, levels - 1);
}

// The shape's names down to `levels` below the top (all with a negative count).
void PlainFill(QTreeWidget& tree, const Folder& shape, int levels) {
    tree.clear();
    auto* top = new QTreeWidgetItem(&tree, QStringList{shape.name});
    for (const Folder& child : shape.children)
        AddPlain(top, child, levels - 1);
    top->setExpanded(true);
}

// A plain fill that reads every folder from disk, in readdir's order.
void AddFromDisk(QTreeWidgetItem* item, const QByteArray& path) {
    DIR* folder = ::opendir(path.constData());
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (entry->d_type != DT_DIR || name == "." || name == "..")
            continue;
        auto* child = new QTreeWidgetItem(item, QStringList{QFile::decodeName(entry->d_name)});
        AddFromDisk(child, path + '/' + entry->d_name);
    }
    ::closedir(folder);
}

void PlainFillFromDisk(QTreeWidget& tree, const QString& root) {
    tree.clear();
    auto* top = new QTreeWidgetItem(&tree, QStringList{QDir(root).dirName()});
    AddFromDisk(top, QFile::encodeName(root));
    tree.expandAll();
}

// Expands every item, level by level: each expansion reads its folder, which
// adds the items of the next level.
void ExpandEveryItem(QTreeWidgetItem* top) {
    std::vector<QTreeWidgetItem*> level{top};
    while (!level.empty()) {
        std::vector<QTreeWidgetItem*> next;
        for (QTreeWidgetItem* item : level) {
            item->setExpanded(true);
            for (int i = 0; i < item->childCount(); ++i)
                next.push_back(item->child(i));
        }
        level = std::move(next);
    }
}

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    QCoreApplication::processEvents();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int CountItems(const QTreeWidgetItem* item) {
    int count = 1;
    for (int i = 0; i < item->childCount(); ++i)
        count += CountItems(item->child(i));
    return count;
}

// The ratios of one line, each round's dialog time over its baseline.
struct Line {
    std::vector<double> ratios;
    double dialogBest = 1e30;
    double plainBest = 1e30;

    void Add(double dialogTime, double plainTime) {
        ratios.push_back(dialogTime / plainTime);
        dialogBest = std::min(dialogBest, dialogTime);
        plainBest = std::min(plainBest, plainTime);
    }
    void Print(const char* label, int items) const {
        const RoundSpread ratio = SpreadOf(ratios);
        std::printf("  %-24s %6d items  dialog %7.1f ms  plain %7.1f ms (best)  ratio median %5.2f x  "
                    "min %5.2f  max %5.2f\n",
                    label, items, dialogBest * 1000, plainBest * 1000, ratio.median, ratio.min, ratio.max);
    }
};

bool SameSize(const char* what, const QTreeWidget& dialogTree, const QTreeWidget& plain) {
    const int items = CountItems(plain.topLevelItem(0));
    if (dialogTree.topLevelItemCount() == 1 && CountItems(dialogTree.topLevelItem(0)) == items)
        return true;
    std::printf("%s: the dialog's tree does not hold the plain tree's %d folders\n", what, items);
    return false;
}

// Interleaved rounds of every fill; false when the trees compared differ in size.
bool Measure(const char* label, const QString& root, int rounds) {
    const Folder shape = ReadShape(root);
    CDownDlg dialog;
    dialog.m_strRootPath = root;
    dialog.show(); // its first fill happens here, outside the rounds
    QTreeWidget plain;
    plain.setHeaderHidden(true);
    plain.show();
    Line shown;
    Line every;
    Line everyFromDisk;
    int shownItems = 0;
    // Round -1 warms both trees up (their first layouts) and is not counted.
    for (int round = -1; round < rounds; ++round) {
        if (round == 0) {
            shown = {};
            every = {};
            everyFromDisk = {};
        }
        const double plainShown = Seconds([&] { PlainFill(plain, shape, 1); });
        const double dialogShown = Seconds([&] { dialog.RefreshFolderTree(); });
        shown.Add(dialogShown, plainShown);
        if (!SameSize("shown levels", *dialog.m_tree, plain))
            return false;
        shownItems = CountItems(plain.topLevelItem(0));
        const double plainEvery = Seconds([&] {
            PlainFill(plain, shape, -1);
            plain.expandAll();
        });
        const double dialogEvery = Seconds([&] {
            dialog.RefreshFolderTree();
            ExpandEveryItem(dialog.m_tree->topLevelItem(0));
        });
        const double diskEvery = Seconds([&] { PlainFillFromDisk(plain, root); });
        every.Add(dialogEvery, plainEvery);
        everyFromDisk.Add(dialogEvery, diskEvery);
        if (!SameSize("every level", *dialog.m_tree, plain))
            return false;
    }
    std::printf("%s\n", label);
    shown.Print("shown levels", shownItems);
    const int allItems = CountItems(plain.topLevelItem(0));
    every.Print("every level", allItems);
    everyFromDisk.Print("every level, plain: disk", allItems);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    QTemporaryDir scratch;
    ScopedPlatformRoot platform(scratch.path() + QStringLiteral("/platform"));

    const QString flat = scratch.path() + QStringLiteral("/flat/kim");
    const QString nested = scratch.path() + QStringLiteral("/nested/kim");
    if (!MakeStore(flat, 10000, 0) || !MakeStore(nested, 100, 100)) {
        std::printf("the stores could not be made in %s\n", qPrintable(scratch.path()));
        return 1;
    }
    std::printf(
        "folder tree fill against a plain QTreeWidget fill of the same names, %d interleaved rounds\n"
        "(shown levels: the root and its folders, as the dialog fills them; every level: all folders read\n"
        "and every item expanded on both sides; plain: disk reads the folders with readdir)\n",
        rounds);
    const bool ok =
        Measure("10000 sibling folders", flat, rounds) && Measure("100 x 100 nested", nested, rounds);
    return ok ? 0 : 1;
}
