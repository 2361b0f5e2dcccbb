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
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

const char* const StoreLock::kLockFileName = ".brimvault.lock";

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};
std::atomic<std::chrono::milliseconds::rep> g_defaultWaitMs{30000};

using LockKey = std::pair<dev_t, ino_t>;

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// One lock file held by this process: by which thread and how many times.
struct StoreLock::Held {
    int fd = -1;
    LockKey key;
    std::thread::id owner;
    int depth = 0;
};

namespace {

// The locks this process holds, so that a thread finds its own and other
// threads wait for it (flock alone would block a second descriptor of the
// same process on the first one).
struct Registry {
    std::mutex mutex;
    std::condition_variable released;
    std::map<LockKey, std::shared_ptr<StoreLock::Held>> held;
};

Registry& registry() {
    static Registry instance;
    return instance;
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

void StoreLock::acquire(const QString& root, std::chrono::milliseconds wait, const WaitHook& between,
                        bool& waited) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const QString lockPath = QDir(root).filePath(QString::fromLatin1(kLockFileName));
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
    for (;;) {
        const int fd =
            ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            cannotLock(error);
            return;
        }
        const LockKey key{info.st_dev, info.st_ino};
        const auto mine = shared.held.find(key);
        if (mine != shared.held.end() && mine->second->owner == std::this_thread::get_id()) {
            ::close(fd);
            ++mine->second->depth;
            m_held = mine->second;
            return;
        }
        if (mine == shared.held.end() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            auto held = std::make_shared<Held>();
            held->fd = fd;
            held->key = key;
            held->owner = std::this_thread::get_id();
            held->depth = 1;
            shared.held[key] = held;
            m_held = std::move(held);
            return;
        }
        const bool otherThread = mine != shared.held.end();
        const int error = otherThread ? EWOULDBLOCK : errno;
        ::close(fd);
        if (!otherThread && error != EWOULDBLOCK && error != EINTR) {
            cannotLock(error);
            return;
        }
        const QString busy = QStringLiteral("the store is busy: ") +
                             (otherThread ? QStringLiteral("another task of this program is changing it")
                                          : QStringLiteral("another program is changing it")) +
                             where;
        if (std::chrono::steady_clock::now() >= deadline) {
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
    ::flock(m_held->fd, LOCK_UN);
    ::close(m_held->fd);
    shared.held.erase(m_held->key);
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
