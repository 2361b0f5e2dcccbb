#pragma once

#include <QString>

#include <chrono>
#include <memory>

// The lock of one mail store: an exclusive flock on the lock file
// ".brimvault.lock" in the store's root folder. Every change to the store (a
// message and its index record, a folder command, a relocation, the store
// component's folder methods) holds it, so that two processes never
// interleave their changes.
//
// The lock waits a bounded time for another process (or another thread of this
// one) to let go, then refuses with the reason. Acquiring it again on the same
// thread while that thread already holds it (a folder command that calls
// another one) just counts, so nested acquisitions never deadlock.
class StoreLock {
public:
    static const char* const kLockFileName; // ".brimvault.lock"

    // Locks the store rooted at `root` (made when missing), waiting at most
    // DefaultWait() (or `wait`) for it.
    explicit StoreLock(const QString& root);
    StoreLock(const QString& root, std::chrono::milliseconds wait);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool locked() const { return m_held != nullptr; }
    // Why the lock was refused: "the store is busy: <reason>"; "" once locked.
    const QString& refusal() const { return m_refusal; }

    // The root folder of the store that holds `path`: the outermost folder above
    // it (or itself) that has a lock file; "" when no folder above it has one.
    static QString FindStoreRoot(const QString& path);

    // How long a lock waits when the caller names no time (tens of seconds);
    // tests may shorten it for the whole process.
    static std::chrono::milliseconds DefaultWait();
    static void SetDefaultWait(std::chrono::milliseconds wait);

    // One lock file held by this process (internal to the lock's own code).
    struct Held;

private:
    std::shared_ptr<Held> m_held;
    QString m_refusal;
};
