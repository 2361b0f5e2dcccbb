#include "StoreAccess.h"

#include "PlatformPaths.h"

StoreAccess::StoreAccess(const QString& root, std::chrono::milliseconds wait) : m_root(root) {
    open(wait);
}

StoreAccess::StoreAccess(Found found) : m_root(std::move(found.root)) {
    if (!m_root.isEmpty())
        open(StoreLock::DefaultWait());
}

StoreAccess StoreAccess::Holding(const QString& path) {
    return StoreAccess(Found{StoreLock::FindStoreRoot(path)});
}

void StoreAccess::open(std::chrono::milliseconds wait) {
    m_lock.emplace(m_root, wait);
    if (m_lock->locked())
        m_recovery = StoreRecovery::Recover(PlatformPaths::ToFs(m_root));
}
