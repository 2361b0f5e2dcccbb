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

const char* const StoreLock::kLockFileName = ".brimvault.lock";

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};
std::atomic<std::chrono::milliseconds::rep> g_defaultWaitMs{30000};

using LockKey = std::pair<dev_t, ino_t>;

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// One store locked by this process: its root folder and its lock file, open
// once, which thread holds the lock and how many times, and how many threads
// wait for it. Every thread of the process uses these descriptors: where flock
// is carried out as a POSIX lock (NFS), closing any second descriptor of the
// file would let go of the lock.
//
// Both the folder and the file are locked. The file is what other versions of
// this program lock; the folder is what a removed, renamed or replaced lock
// file cannot take along: a newcomer locks the same folder whatever its lock
// file is now. Where a folder cannot be flocked (NFS), the file alone is the lock.
struct StoreLock::Held {
    int folderFd = -1;
    int fd = -1;
    LockKey folderKey;
    LockKey key; // the lock file's
    bool locksFolder = true;
    std::thread::id owner; // none while no thread holds it
    int depth = 0;
    int waiting = 0;
};

namespace {

// The stores this process has open, by their root folder, so that a thread
// finds its own lock and other threads wait for it on the same descriptors,
// whatever the lock file's path names meanwhile.
struct Registry {
    std::mutex mutex;
    std::condition_variable released;
    std::map<LockKey, std::shared_ptr<StoreLock::Held>> open;

    // Closes a store that no thread holds or waits for any more.
    void closeUnused(const std::shared_ptr<StoreLock::Held>& held) {
        if (held->depth > 0 || held->waiting > 0)
            return;
        ::close(held->fd);
        ::close(held->folderFd);
        forget(held);
    }
    // Later lockers of the store open it afresh.
    void forget(const std::shared_ptr<StoreLock::Held>& held) {
        const auto found = open.find(held->folderKey);
        if (found != open.end() && found->second == held)
            open.erase(found);
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

LockKey KeyOf(const struct stat& info) {
    return LockKey{info.st_dev, info.st_ino};
}

std::optional<LockKey> KeyOf(const QByteArray& path, bool followLink) {
    struct stat info {};
    if ((followLink ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info)) != 0)
        return std::nullopt;
    return KeyOf(info);
}

// Whether the paths still name the folder and the file that were locked.
bool StillNamed(const StoreLock::Held& held, const QByteArray& root, const QByteArray& lockFile) {
    return KeyOf(root, true) == held.folderKey && KeyOf(lockFile, false) == held.key;
}

// Errors of a folder's flock that mean the file system cannot lock folders.
bool FolderLockUnsupported(int error) {
    return error == EBADF || error == EINVAL || error == ENOLCK || error == EOPNOTSUPP;
}

// Locks the file and then the folder without waiting: 0, or the errno of the
// one that failed (the other is let go then).
int TryLock(StoreLock::Held& held) {
    if (::flock(held.fd, LOCK_EX | LOCK_NB) != 0)
        return errno;
    if (!held.locksFolder || ::flock(held.folderFd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    const int error = errno;
    if (FolderLockUnsupported(error)) {
        held.locksFolder = false;
        return 0;
    }
    ::flock(held.fd, LOCK_UN);
    return error;
}

void Unlock(const StoreLock::Held& held) {
    if (held.locksFolder)
        ::flock(held.folderFd, LOCK_UN);
    ::flock(held.fd, LOCK_UN);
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

// The store rooted at `root`, open once in this process: the one this process
// has open already when the root names its folder, else its folder and lock
// file are opened (the file made). 0 or the errno of the failure.
int StoreLock::openStore(const QByteArray& root, std::shared_ptr<Held>& held) {
    auto& open = registry().open;
    if (const std::optional<LockKey> key = KeyOf(root, true)) {
        if (const auto found = open.find(*key); found != open.end()) {
            held = found->second;
            return 0;
        }
    }
    const int folderFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat folder {};
    if (folderFd < 0 || ::fstat(folderFd, &folder) != 0) {
        const int error = errno;
        if (folderFd >= 0)
            ::close(folderFd);
        return error;
    }
    if (const auto found = open.find(KeyOf(folder)); found != open.end()) {
        // The root was replaced by one this process has open; no lock rests on this descriptor.
        ::close(folderFd);
        held = found->second;
        return 0;
    }
    const int fd = ::openat(folderFd, kLockFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat file {};
    if (fd < 0 || ::fstat(fd, &file) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        ::close(folderFd);
        return error;
    }
    held = std::make_shared<Held>();
    held->folderFd = folderFd;
    held->fd = fd;
    held->folderKey = KeyOf(folder);
    held->key = KeyOf(file);
    open[held->folderKey] = held;
    return 0;
}

void StoreLock::acquire(const QString& root, std::chrono::milliseconds wait, const WaitHook& between,
                        bool& waited) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const QString lockPath = QDir(root).filePath(QString::fromLatin1(kLockFileName));
    const QByteArray lockFile = QFile::encodeName(lockPath);
    const QByteArray rootFolder = QFile::encodeName(root);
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
    // The store this call waits for. It stays open between the tries, so that
    // this call keeps waiting for its holder whatever happens to the paths.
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
            if (const int error = openStore(rootFolder, file); error != 0) {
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
        const int error = otherThread ? EWOULDBLOCK : TryLock(*file);
        if (error == 0) {
            // Held only while the paths still name the folder and the file
            // locked: a lock file or root replaced meanwhile is given up, and
            // the paths are opened again.
            if (!StillNamed(*file, rootFolder, lockFile)) {
                Unlock(*file);
                shared.forget(file);
                stopWaiting();
                continue;
            }
            --file->waiting;
            file->owner = std::this_thread::get_id();
            file->depth = 1;
            m_held = std::move(file);
            return;
        }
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
    Unlock(*m_held);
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
