#pragma once

#include "StoreLocks.h"
#include "StoreRecovery.h"

#include <QString>
#include <QStringList>

#include <chrono>

// Holds the locks of a change (see StoreLocks) and opens its store: a change
// that a crash cut off (see StoreJournal) is settled by StoreRecovery before
// the caller changes anything. Every change of a store, by the dialog or by the
// store component, goes through one of these.
class StoreAccess {
public:
    // The store rooted at `root` (its folder and lock file are made when
    // missing), waiting at most `wait` for another holder. atStart: the
    // program's start opens it, which settles a relocation too (see
    // StoreRecovery).
    explicit StoreAccess(const QString& root, std::chrono::milliseconds wait = StoreLock::DefaultWait(),
                         bool atStart = false);
    // The same, also holding the stores of the paths the change touches;
    // `between` runs while another holder keeps one of them.
    StoreAccess(const QString& root, const QStringList& touched, const StoreLock::WaitHook& between = {});
    // The stores that hold the paths; the store opened (whose journal notes
    // the change) is the innermost one that holds the first path. A change in
    // no store needs no lock: it counts as locked, with no root.
    static StoreAccess Holding(const QStringList& paths);
    static StoreAccess Holding(const QString& path) { return Holding(QStringList{path}); }

    StoreAccess(const StoreAccess&) = delete;
    StoreAccess& operator=(const StoreAccess&) = delete;

    bool locked() const { return m_locks.locked(); }
    // Why the lock was refused ("" once locked).
    const QString& refusal() const { return m_locks.refusal(); }
    // Whether the wait ended because `between` stopped it.
    bool cancelled() const { return m_locks.cancelled(); }
    // The store's root folder; "" for a path in no store.
    const QString& root() const { return m_root; }
    // What opening the store settled (nothing found when it was not locked).
    const StoreRecovery::Outcome& recovery() const { return m_recovery; }

private:
    StoreAccess(const QString& root, const QStringList& roots, const QStringList& touched,
                std::chrono::milliseconds wait, const StoreLock::WaitHook& between, bool atStart);

    QString m_root;
    StoreLocks m_locks;
    StoreRecovery::Outcome m_recovery;
};
