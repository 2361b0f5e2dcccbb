// Folder tree benchmark, printed as ratios measured side by side in one run:
// the main dialog's fill of its folder tree from a store on disk (reading the
// folders, sorted insert, images, the sweep of stale temporary files) beside a
// plain QTreeWidget fill of the same names in the same shape. Rounds are
// interleaved; the median of the per-round ratios is printed with its min and max.
//
//   maindialog_foldertree_bench [rounds]     (default 9)

#include "DownDlg.h"
#include "PlatformPaths.h"
#include "RoundSpread.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

void AddPlain(QTreeWidgetItem* parent, const Folder& folder) {
    auto* item = new QTreeWidgetItem(parent, QStringList{folder.name});
    for (const Folder& child : folder.children)
        AddPlain(item, child);
}

void PlainFill(QTreeWidget& tree, const Folder& shape) {
    tree.clear();
    auto* top = new QTreeWidgetItem(&tree, QStringList{shape.name});
    for (const Folder& child : shape.children)
        AddPlain(top, child);
    top->setExpanded(true);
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

// Interleaved rounds of both fills; false when the two trees differ in size.
bool Measure(const char* label, const QString& root, int rounds) {
    const Folder shape = ReadShape(root);
    CDownDlg dialog;
    dialog.m_strRootPath = root;
    dialog.show(); // its first fill happens here, outside the rounds
    QTreeWidget plain;
    plain.setHeaderHidden(true);
    plain.show();
    std::vector<double> ratios;
    double dialogBest = 1e30;
    double plainBest = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const double plainTime = Seconds([&] { PlainFill(plain, shape); });
        const double dialogTime = Seconds([&] { dialog.RefreshFolderTree(); });
        ratios.push_back(dialogTime / plainTime);
        dialogBest = std::min(dialogBest, dialogTime);
        plainBest = std::min(plainBest, plainTime);
    }
    const int items = CountItems(plain.topLevelItem(0));
    if (dialog.m_tree->topLevelItemCount() != 1 || CountItems(dialog.m_tree->topLevelItem(0)) != items) {
        std::printf("%s: the dialog's tree does not hold the %d folders\n", label, items);
        return false;
    }
    const RoundSpread ratio = SpreadOf(ratios);
    std::printf("%-22s %6d items  dialog %7.1f ms  plain %7.1f ms (best)  ratio median %5.2f x  "
                "min %5.2f  max %5.2f\n",
                label, items, dialogBest * 1000, plainBest * 1000, ratio.median, ratio.min, ratio.max);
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
        "folder tree fill against a plain QTreeWidget fill of the same names, %d interleaved rounds\n",
        rounds);
    const bool ok =
        Measure("10000 sibling folders", flat, rounds) && Measure("100 x 100 nested", nested, rounds);
    return ok ? 0 : 1;
}
