/*
 * Takes the locks and, once they are held, runs the store's recovery for the root, keeping its
 * result; every other constructor and Holding go through the full one.
 */
#include "StoreAccess.h"

#include "PlatformPaths.h"

StoreAccess::StoreAccess(const QString& root, std::chrono::milliseconds wait, bool atStart)
    : StoreAccess(root, QStringList{root}, QStringList(), wait, {}, atStart) {}

StoreAccess::StoreAccess(const QString& root, const QStringList& touched, const StoreLock::WaitHook& between)
    : StoreAccess(root, QStringList{root}, touched, StoreLock::DefaultWait(), between, false) {}

StoreAccess::StoreAccess(const QString& root, const QStringList& roots, const QStringList& touched,
                         std::chrono::milliseconds wait, const StoreLock::WaitHook& between, bool atStart)
    : m_root(root), m_locks(roots, touched, wait, between) {
    // Recovery runs only under the lock, and not for an empty root.
    if (m_locks.locked() && !m_root.isEmpty())
        m_recovery = StoreRecovery::Recover(PlatformPaths::ToFs(m_root), atStart);
}

StoreAccess StoreAccess::Holding(const QStringList& paths) {
    // The paths go in as touched only, with no roots, under the root found from the first path.
    return StoreAccess(StoreLock::FindStoreRoot(paths.value(0)), QStringList(), paths,
                       StoreLock::DefaultWait(), {}, false);
}
