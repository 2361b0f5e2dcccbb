#include "StoreLocks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>
#include <tuple>

namespace {

struct OrderedRoot {
    dev_t device = 0;
    ino_t inode = 0;
    QString path;
};

// A root that cannot be read yet (made by its lock) sorts first; its lock then
// tells why it fails, or it is the one folder of its name.
OrderedRoot Ordered(const QString& root) {
    OrderedRoot ordered;
    ordered.path = root;
    struct stat info {};
    if (::stat(QFile::encodeName(root).constData(), &info) == 0) {
        ordered.device = info.st_dev;
        ordered.inode = info.st_ino;
    }
    return ordered;
}

} // namespace

QStringList StoreLocks::LockOrder(const QStringList& roots, const QStringList& paths) {
    QStringList found;
    for (const QString& root : roots) {
        // An empty root stays empty: its lock refuses it.
        found.append(root.isEmpty() ? root : QDir::cleanPath(QFileInfo(root).absoluteFilePath()));
        found.append(StoreLock::EnclosingRoots(root));
    }
    for (const QString& path : paths)
        found.append(StoreLock::EnclosingRoots(path));
    std::vector<OrderedRoot> ordered;
    for (const QString& root : found)
        ordered.push_back(Ordered(root));
    const auto key = [](const OrderedRoot& root) { return std::tie(root.device, root.inode, root.path); };
    std::sort(ordered.begin(), ordered.end(),
              [&](const OrderedRoot& a, const OrderedRoot& b) { return key(a) < key(b); });
    // One folder reached under two names is one store; a root not made yet counts by its name.
    const auto same = [](const OrderedRoot& a, const OrderedRoot& b) {
        return a.device == b.device && a.inode == b.inode && (a.inode != 0 || a.path == b.path);
    };
    ordered.erase(std::unique(ordered.begin(), ordered.end(), same), ordered.end());
    QStringList order;
    for (const OrderedRoot& root : ordered)
        order.append(root.path);
    return order;
}

StoreLocks::StoreLocks(const QStringList& roots, const QStringList& paths, std::chrono::milliseconds wait,
                       const StoreLock::WaitHook& between) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Made first, so that every root is ordered by its device and inode.
    for (const QString& root : roots)
        QDir().mkpath(root);
    for (const QString& root : LockOrder(roots, paths)) {
        const auto left =
            std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       deadline - std::chrono::steady_clock::now()));
        auto lock = std::make_unique<StoreLock>(root, left, between);
        if (!lock->locked()) {
            m_refusal = lock->refusal();
            m_cancelled = lock->cancelled();
            m_locks.clear();
            return;
        }
        m_locks.push_back(std::move(lock));
    }
}
