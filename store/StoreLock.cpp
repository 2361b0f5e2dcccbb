#include "StoreLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

const char* const StoreLock::kLockFileName = ".brimvault.lock";

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};
std::atomic<std::chrono::milliseconds::rep> g_defaultWaitMs{30000};

using LockKey = std::pair<dev_t, ino_t>;

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// One lock file open in this process: its one descriptor, which thread holds
// the lock and how many times, and how many threads wait for it. Every thread
// of the process uses this one descriptor: where flock is carried out as a
// POSIX lock (NFS), closing any second descriptor of the file would let go of
// the lock.
struct StoreLock::Held {
    int fd = -1;
    LockKey key;
    std::thread::id owner; // none while no thread holds it
    int depth = 0;
    int waiting = 0;
    // Descriptors opened by a race with a rename onto the lock file's path;
    // closed with the first one only, for the reason above.
    std::vector<int> spare;
};

namespace {

// The lock files this process has open, so that a thread finds its own lock
// and other threads wait for it on the same descriptor.
struct Registry {
    std::mutex mutex;
    std::condition_variable released;
    std::map<LockKey, std::shared_ptr<StoreLock::Held>> open;

    // Closes a lock file that no thread holds or waits for any more.
    void closeUnused(const std::shared_ptr<StoreLock::Held>& held) {
        if (held->depth > 0 || held->waiting > 0)
            return;
        ::close(held->fd);
        for (int fd : held->spare)
            ::close(fd);
        const auto found = open.find(held->key);
        if (found != open.end() && found->second == held)
            open.erase(found);
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

std::optional<LockKey> KeyOfPath(const QByteArray& path) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return std::nullopt;
    return LockKey{info.st_dev, info.st_ino};
}

} // namespace

std::chrono::milliseconds StoreLock::DefaultWait() {
    return std::chrono::milliseconds(g_defaultWaitMs.load());
}

void StoreLock::SetDefaultWait(std::chrono::milliseconds wait) {
    g_defaultWaitMs = wait.count();
}

StoreLock::StoreLock(const QString& root) : StoreLock(root, DefaultWait()) {}

StoreLock::StoreLock(const QString& root, std::chrono::milliseconds wait, const WaitHook& between) {
    bool waited = false;
    acquire(root, wait, between, waited);
    if (waited)
        between(QString());
}

// The lock file that the path names, open once in this process: the one this
// process has open already when the path names it, else opened (and made).
// 0 or the errno of the failure.
int StoreLock::openLockFile(const QByteArray& path, std::shared_ptr<Held>& held) {
    auto& open = registry().open;
    if (const std::optional<LockKey> key = KeyOfPath(path)) {
        if (const auto found = open.find(*key); found != open.end()) {
            held = found->second;
            return 0;
        }
    }
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return error;
    }
    const LockKey key{info.st_dev, info.st_ino};
    if (const auto found = open.find(key); found != open.end()) {
        held = found->second;
        held->spare.push_back(fd);
        return 0;
    }
    held = std::make_shared<Held>();
    held->fd = fd;
    held->key = key;
    open[key] = held;
    return 0;
}

void StoreLock::acquire(const QString& root, std::chrono::milliseconds wait, const WaitHook& between,
                        bool& waited) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const QString lockPath = QDir(root).filePath(QString::fromLatin1(kLockFileName));
    const QByteArray lockFile = QFile::encodeName(lockPath);
    const QString where = QStringLiteral(" (") + lockPath + u')';
    const auto cannotLock = [&](int error) {
        m_refusal = QStringLiteral("the store cannot be locked: ") + errnoText(error) + where;
    };
    if (root.isEmpty() || !QDir().mkpath(root)) {
        cannotLock(root.isEmpty() ? EINVAL : errno);
        return;
    }
    Registry& shared = registry();
    std::unique_lock guard(shared.mutex);
    // The lock file this call waits for. It stays open between the tries, so
    // that a lock file removed under its holder keeps this call waiting for
    // that holder rather than granting a new file of the same name at once.
    std::shared_ptr<Held> file;
    const auto stopWaiting = [&] {
        if (!file)
            return;
        --file->waiting;
        shared.closeUnused(file);
        file.reset();
    };
    for (;;) {
        if (!file) {
            if (const int error = openLockFile(lockFile, file); error != 0) {
                cannotLock(error);
                return;
            }
            ++file->waiting;
        }
        if (file->depth > 0 && file->owner == std::this_thread::get_id()) {
            --file->waiting;
            ++file->depth;
            m_held = std::move(file);
            return;
        }
        const bool otherThread = file->depth > 0;
        if (!otherThread && ::flock(file->fd, LOCK_EX | LOCK_NB) == 0) {
            // Held only while the path still names the file locked: a lock file
            // removed or replaced meanwhile is given up and the path opened again.
            if (KeyOfPath(lockFile) != file->key) {
                ::flock(file->fd, LOCK_UN);
                stopWaiting();
                continue;
            }
            --file->waiting;
            file->owner = std::this_thread::get_id();
            file->depth = 1;
            m_held = std::move(file);
            return;
        }
        const int error = otherThread ? EWOULDBLOCK : errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            stopWaiting();
            cannotLock(error);
            return;
        }
        const QString busy = QStringLiteral("the store is busy: ") +
                             (otherThread ? QStringLiteral("another task of this program is changing it")
                                          : QStringLiteral("another program is changing it")) +
                             where;
        if (std::chrono::steady_clock::now() >= deadline) {
            stopWaiting();
            m_refusal = busy;
            return;
        }
        // Another thread lets go through the condition; another process is polled for.
        shared.released.wait_until(guard,
                                   std::min(deadline, std::chrono::steady_clock::now() + kPollInterval));
        if (!between)
            continue;
        // The hook may run anything (a window's events), other locks included.
        guard.unlock();
        waited = true;
        const bool keepWaiting = between(busy);
        guard.lock();
        if (!keepWaiting) {
            stopWaiting();
            m_cancelled = true;
            m_refusal = QStringLiteral("the wait for the store was cancelled") + where;
            return;
        }
    }
}

StoreLock::~StoreLock() {
    if (!m_held)
        return;
    Registry& shared = registry();
    std::lock_guard guard(shared.mutex);
    if (--m_held->depth > 0)
        return;
    m_held->owner = {};
    ::flock(m_held->fd, LOCK_UN);
    shared.closeUnused(m_held);
    shared.released.notify_all();
}

QString StoreLock::FindStoreRoot(const QString& path) {
    return EnclosingRoots(path).value(0);
}

QStringList StoreLock::EnclosingRoots(const QString& path) {
    QStringList roots;
    if (path.isEmpty())
        return roots;
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        struct stat info {};
        const QByteArray lockFile =
            QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kLockFileName)));
        if (::lstat(lockFile.constData(), &info) == 0 && S_ISREG(info.st_mode))
            roots.append(folder);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return roots;
        folder = parent;
    }
}
