#pragma once

#include "StoreLock.h"
#include "StoreRecovery.h"

#include <QString>

#include <chrono>
#include <optional>

// Holds the lock of one store and opens it: a change that a crash cut off
// (see StoreJournal) is settled by StoreRecovery before the caller changes
// anything. Every change of a store, by the dialog or by the store component,
// goes through one of these.
class StoreAccess {
public:
    // The store rooted at `root` (its folder and lock file are made when
    // missing), waiting at most `wait` for another holder.
    explicit StoreAccess(const QString& root, std::chrono::milliseconds wait = StoreLock::DefaultWait());
    // The store that holds `path` (see StoreLock::FindStoreRoot). A path in no
    // store needs no lock: it counts as locked, with no root.
    static StoreAccess Holding(const QString& path);

    StoreAccess(const StoreAccess&) = delete;
    StoreAccess& operator=(const StoreAccess&) = delete;

    bool locked() const { return !m_lock || m_lock->locked(); }
    // Why the lock was refused ("" once locked).
    QString refusal() const { return m_lock ? m_lock->refusal() : QString(); }
    // The store's root folder; "" for a path in no store.
    const QString& root() const { return m_root; }
    // What opening the store settled (nothing found when it was not locked).
    const StoreRecovery::Outcome& recovery() const { return m_recovery; }

private:
    struct Found {
        QString root; // "" for a path in no store
    };
    explicit StoreAccess(Found found);
    void open(std::chrono::milliseconds wait);

    QString m_root;
    std::optional<StoreLock> m_lock;
    StoreRecovery::Outcome m_recovery;
};
