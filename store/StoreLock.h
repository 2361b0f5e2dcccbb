#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// The lock of one mail store: an exclusive flock on the store's root folder
// and on the lock file ".brimvault.lock" in it. Every change to the store (a
// message and its index record, a folder command, a relocation, the store
// component's folder methods) holds it, so that two processes never
// interleave their changes.
//
// The folder's lock is what a lock file removed, renamed away or replaced
// under its holder cannot split: a newcomer of this version waits for the
// folder however its lock file changed. The file's lock keeps other versions
// out, and is the whole lock where folders cannot be flocked (NFS). The lock
// is held only while the paths still name the folder and the file that were
// locked: a lock file or root replaced while another holder kept it is
// noticed once that holder lets go, and the paths are opened again. A waiting
// lock keeps the store it waits for open. The relocation of a store removes
// its held lock file last, this way. The kernel lets go of a killed holder's
// flock, so no lock outlives its process.
//
// The lock waits a bounded time for another process (or another thread of this
// one) to let go, then refuses with the reason. Acquiring it again on the same
// thread while that thread already holds it (a folder command that calls
// another one) just counts, so nested acquisitions never deadlock. A change
// that touches several stores takes their locks through StoreLocks, in one
// fixed order.
class StoreLock {
public:
    static const char* const kLockFileName; // ".brimvault.lock"

    // Runs between two tries while another holder keeps the store, with the
    // reason the store is busy: a window handles its events and shows that the
    // store is busy. Answers false to stop waiting (the user cancelled). Once
    // a wait that ran it is over (held, refused or cancelled), it runs once
    // more with an empty text, so that a window hides what it showed; that
    // answer does not count.
    using WaitHook = std::function<bool(const QString& busy)>;

    // Locks the store rooted at `root` (made when missing), waiting at most
    // DefaultWait() (or `wait`) for it.
    explicit StoreLock(const QString& root);
    StoreLock(const QString& root, std::chrono::milliseconds wait, const WaitHook& between = {});
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool locked() const { return m_held != nullptr; }
    // Why the lock was refused, "" once locked: "the store is busy: ..." while
    // another holder kept it, "the store cannot be locked: <errno text>" when
    // its lock file cannot be made or locked, "the wait for the store was
    // cancelled" when the wait hook stopped it.
    const QString& refusal() const { return m_refusal; }
    bool cancelled() const { return m_cancelled; }

    // The root folder of the store that holds `path`: the innermost folder above
    // it (or itself) that has a lock file; "" when no folder above it has one.
    static QString FindStoreRoot(const QString& path);
    // Every folder above `path` (or itself) that has a lock file, innermost first:
    // the roots of the store that holds it and of the stores around that one
    // (none for an empty path).
    static QStringList EnclosingRoots(const QString& path);

    // How long a lock waits when the caller names no time (tens of seconds);
    // tests may shorten it for the whole process.
    static std::chrono::milliseconds DefaultWait();
    static void SetDefaultWait(std::chrono::milliseconds wait);

    // One store open in this process (internal to the lock's own code).
    struct Held;

private:
    static int openStore(const QByteArray& root, std::shared_ptr<Held>& held);
    // Takes the lock; waited tells whether `between` ran.
    void acquire(const QString& root, std::chrono::milliseconds wait, const WaitHook& between, bool& waited);

    std::shared_ptr<Held> m_held;
    QString m_refusal;
    bool m_cancelled = false;
};
