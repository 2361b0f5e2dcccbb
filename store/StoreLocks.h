#pragma once

#include "StoreLock.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

// The store locks one change needs, taken in one fixed order: by the device
// and inode of each root folder. Two changes that touch the same stores (two
// pastes in opposite directions) therefore never each hold one lock while they
// wait for the other's.
//
// A store nested in another one is part of both: a change locks the store
// that holds its paths and every store around that one, so that a program that
// locks the outer store and one that locks the inner store never change the
// same folders at once.
class StoreLocks {
public:
    // roots: stores to lock (their lock files are made when missing); paths:
    // the stores that hold them are locked too. The stores around each of
    // them are always added. Waits at most `wait` in all.
    StoreLocks(const QStringList& roots, const QStringList& paths,
               std::chrono::milliseconds wait = StoreLock::DefaultWait(),
               const StoreLock::WaitHook& between = {});

    // True once every lock is held; also when no path lies in any store.
    bool locked() const { return m_refusal.isEmpty(); }
    // Why a lock was refused (see StoreLock::refusal); "" once locked.
    const QString& refusal() const { return m_refusal; }
    bool cancelled() const { return m_cancelled; }

    // The roots to lock for these roots and paths, in the order they are locked.
    static QStringList LockOrder(const QStringList& roots, const QStringList& paths);

private:
    std::vector<std::unique_ptr<StoreLock>> m_locks;
    QString m_refusal;
    bool m_cancelled = false;
};
