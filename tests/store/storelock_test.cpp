#include "StoreLock.h"
#include "StoreLocks.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <condition_variable>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Long enough for any machine; only a failing test waits it out.
constexpr auto kGenerous = 30s;

class StoreLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = FreshTestFolder("storelock");
        fs::create_directories(dir / "store");
        root = QString::fromStdString((dir / "store").string());
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    QString root;
};

// Another process holding a lock: a child that takes it, tells the parent,
// and lets go when the parent closes the pipe. By default it flocks the lock
// file alone, as another version of this program does.
class OtherProcessHolding {
public:
    // Takes the lock in the child; what it answers keeps it held (nothing: not held).
    using Take = std::function<std::shared_ptr<void>()>;

    explicit OtherProcessHolding(const fs::path& lockFile)
        : OtherProcessHolding([lockFile]() -> std::shared_ptr<void> {
              const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
              return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? std::make_shared<int>(fd) : nullptr;
          }) {}
    explicit OtherProcessHolding(const Take& take) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::setpgid(0, 0);
            const std::shared_ptr<void> lock = take();
            const char held = lock ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            char ignored;
            ::close(release[1]);
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::setpgid(m_child, m_child);
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char held = 'n';
        m_holding = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~OtherProcessHolding() { letGo(); }
    bool holding() const { return m_holding; }
    void letGo() {
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        if (m_child > 0) {
            ::kill(-m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
        m_child = -1;
    }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_holding = false;
};

TEST_F(StoreLockTest, AnotherProcessMakesItWaitThenRefuse) {
    OtherProcessHolding other(dir / "store" / StoreLock::kLockFileName);
    ASSERT_TRUE(other.holding());
    StoreLock refused(root, 100ms);
    EXPECT_FALSE(refused.locked());
    EXPECT_TRUE(refused.refusal().startsWith(QStringLiteral("the store is busy: another program")))
        << refused.refusal().toStdString();

    // A waiting lock gets the store as soon as the other process lets go.
    auto waiting = std::async(std::launch::async, [&] { return StoreLock(root, kGenerous).locked(); });
    other.letGo();
    EXPECT_TRUE(waiting.get());
}

TEST_F(StoreLockTest, NestedOnOneThreadOtherThreadsWait) {
    {
        StoreLock outer(root, 0ms);
        ASSERT_TRUE(outer.locked()) << outer.refusal().toStdString();
        {
            StoreLock inner(root + QStringLiteral("/"), 0ms); // the same store, named a little differently
            EXPECT_TRUE(inner.locked()) << inner.refusal().toStdString();
        }
        // Still held after the inner one ends: another thread is refused.
        const QString refusal =
            std::async(std::launch::async, [&] { return StoreLock(root, 100ms).refusal(); }).get();
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("the store is busy: another task")))
            << refusal.toStdString();

        // And another process too.
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open((dir / "store" / StoreLock::kLockFileName).c_str(), O_RDWR);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Let go whole: another thread gets it at once.
    EXPECT_TRUE(std::async(std::launch::async, [&] { return StoreLock(root, kGenerous).locked(); }).get());
}

TEST_F(StoreLockTest, WaitingThreadGetsTheStoreWhenItIsFree) {
    std::promise<void> taken;
    std::promise<void> release;
    std::thread holder([&] {
        StoreLock lock(root, kGenerous);
        taken.set_value();
        release.get_future().wait();
    });
    taken.get_future().wait();
    auto waiting = std::async(std::launch::async, [&] { return StoreLock(root, kGenerous).locked(); });
    release.set_value();
    EXPECT_TRUE(waiting.get());
    holder.join();
}

TEST_F(StoreLockTest, EnclosingRootsAreEveryFolderAboveWithALockFileInnermostFirst) {
    fs::create_directories(dir / "store" / "user" / "Inbox" / "deep");
    EXPECT_EQ(StoreLock::FindStoreRoot(root + QStringLiteral("/user/Inbox")), QString());
    { StoreLock lock(root + QStringLiteral("/user"), 0ms); }
    { StoreLock lock(root + QStringLiteral("/user/Inbox"), 0ms); }
    const QStringList both{root + QStringLiteral("/user/Inbox"), root + QStringLiteral("/user")};
    EXPECT_EQ(StoreLock::EnclosingRoots(root + QStringLiteral("/user/Inbox/deep")), both);
    EXPECT_EQ(StoreLock::EnclosingRoots(root + QStringLiteral("/user/Inbox/not-yet")), both);
    EXPECT_EQ(StoreLock::FindStoreRoot(root + QStringLiteral("/user/Inbox/deep")), both.first());
    EXPECT_EQ(StoreLock::EnclosingRoots(root + QStringLiteral("/user/Sent")), QStringList{both.last()});
    EXPECT_EQ(StoreLock::FindStoreRoot(root), QString());
}

// A lock file that cannot be made or locked is no busy store: the refusal says why.
TEST_F(StoreLockTest, RefusesWithTheReasonWhenNoLockFileCanBeMade) {
    fs::create_directories(dir / "store" / StoreLock::kLockFileName); // a folder in the lock file's place
    StoreLock lock(root, kGenerous);
    EXPECT_FALSE(lock.locked());
    EXPECT_TRUE(lock.refusal().startsWith(QStringLiteral("the store cannot be locked: ") +
                                          QString::fromLocal8Bit(std::strerror(EISDIR))))
        << lock.refusal().toStdString();
    EXPECT_TRUE(lock.refusal().contains(QString::fromStdString((dir / "store").string())));
}

// While another program keeps the store, the hook runs between the tries with
// the reason; its answer may end the wait as cancelled, and it hears once,
// with an empty text, that the wait is over. A free store never runs it.
TEST_F(StoreLockTest, WaitHookSeesTheBusyStoreAndMayCancelTheWait) {
    OtherProcessHolding other(dir / "store" / StoreLock::kLockFileName);
    ASSERT_TRUE(other.holding());
    QStringList seen;
    const auto hook = [&seen](const QString& busy) {
        seen << busy;
        return seen.size() < 3;
    };
    StoreLock cancelled(root, kGenerous, hook);
    EXPECT_FALSE(cancelled.locked());
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_TRUE(cancelled.refusal().startsWith(QStringLiteral("the wait for the store was cancelled")))
        << cancelled.refusal().toStdString();
    ASSERT_EQ(seen.size(), 4);
    EXPECT_TRUE(seen[0].startsWith(QStringLiteral("the store is busy: another program")))
        << seen[0].toStdString();
    EXPECT_EQ(seen[3], QString());

    other.letGo();
    seen.clear();
    StoreLock free(root, kGenerous, hook);
    EXPECT_TRUE(free.locked());
    EXPECT_EQ(seen, QStringList());
}

// Whether another process is refused the lock file that the path names now
// (made when missing, as a newcomer would).
bool OtherProcessIsRefused(const fs::path& lockFile) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lock file is removed while another process holds it and this one waits:
// the waiting lock keeps waiting for that holder (it is not granted a new file
// of the same name), and once the holder lets go it holds the file that the
// path names, so that a third process is refused.
TEST_F(StoreLockTest, LockFileRemovedUnderItsHolderIsNeverHeldTwice) {
    const fs::path lockFile = dir / "store" / StoreLock::kLockFileName;
    OtherProcessHolding other(lockFile);
    ASSERT_TRUE(other.holding());

    std::mutex mutex;
    std::condition_variable changed;
    int triesAfterRemoval = -1; // counted from the removal on
    bool waiting = false;
    bool done = false;
    std::promise<void> release;
    std::thread waiter([&] {
        StoreLock lock(root, kGenerous, [&](const QString& busy) {
            std::lock_guard hold(mutex);
            waiting = !busy.isEmpty();
            if (triesAfterRemoval >= 0)
                ++triesAfterRemoval;
            changed.notify_all();
            return true;
        });
        {
            std::lock_guard hold(mutex);
            done = lock.locked();
            changed.notify_all();
        }
        release.get_future().wait();
    });
    std::unique_lock guard(mutex);
    ASSERT_TRUE(changed.wait_for(guard, kGenerous, [&] { return waiting || done; }));
    ASSERT_FALSE(done);
    ASSERT_EQ(::unlink(lockFile.c_str()), 0);
    triesAfterRemoval = 0;
    changed.wait_for(guard, kGenerous, [&] { return triesAfterRemoval >= 3 || done; });
    EXPECT_FALSE(done) << "granted while the other process still holds the removed lock file";
    guard.unlock();

    other.letGo();
    guard.lock();
    EXPECT_TRUE(changed.wait_for(guard, kGenerous, [&] { return done; }));
    guard.unlock();
    EXPECT_TRUE(OtherProcessIsRefused(lockFile));
    release.set_value();
    waiter.join();
}

// What a sync tool or a user cleaning dot-files may do to the lock file of a held store.
struct LockFileChange {
    const char* name;
    std::function<void(const fs::path& lockFile)> apply;
};

const LockFileChange kLockFileChanges[] = {
    {"removed", [](const fs::path& lockFile) { fs::remove(lockFile); }},
    {"renamed away", [](const fs::path& lockFile) { fs::rename(lockFile, lockFile.string() + ".old"); }},
    {"replaced",
     [](const fs::path& lockFile) {
         const fs::path other = lockFile.string() + ".new";
         QFile(QString::fromStdString(other.string())).open(QIODevice::WriteOnly);
         fs::rename(other, lockFile);
     }},
};

// A lock file removed, renamed away or replaced under its holder splits no
// lock: a newcomer, in another process or on another thread, is refused the
// store while the holder keeps it, and gets it once the holder lets go.
TEST_F(StoreLockTest, ALockFileChangedUnderItsHolderLetsNoNewcomerIn) {
    const fs::path lockFile = dir / "store" / StoreLock::kLockFileName;
    for (const LockFileChange& change : kLockFileChanges) {
        SCOPED_TRACE(change.name);
        fs::remove_all(dir / "store");
        fs::create_directories(dir / "store");
        {
            OtherProcessHolding other([this]() -> std::shared_ptr<void> {
                auto lock = std::make_shared<StoreLock>(root, 0ms);
                return lock->locked() ? lock : nullptr;
            });
            ASSERT_TRUE(other.holding());
            change.apply(lockFile);
            StoreLock newcomer(root, 100ms);
            EXPECT_FALSE(newcomer.locked()) << "granted while another process holds the store";
            EXPECT_TRUE(newcomer.refusal().startsWith(QStringLiteral("the store is busy: another program")))
                << newcomer.refusal().toStdString();
        }
        EXPECT_TRUE(StoreLock(root, kGenerous).locked());

        fs::remove_all(dir / "store");
        fs::create_directories(dir / "store");
        {
            StoreLock holder(root, 0ms);
            ASSERT_TRUE(holder.locked());
            change.apply(lockFile);
            const QString refusal =
                std::async(std::launch::async, [&] { return StoreLock(root, 100ms).refusal(); }).get();
            EXPECT_TRUE(refusal.startsWith(QStringLiteral("the store is busy: another task")))
                << refusal.toStdString();
        }
        EXPECT_TRUE(
            std::async(std::launch::async, [&] { return StoreLock(root, kGenerous).locked(); }).get());
    }
}

// A process has each lock file open once: a thread that waits for another
// thread of it, or takes the lock again under another name, opens no second
// descriptor (closing one would let go of the lock where flock is a POSIX lock).
TEST_F(StoreLockTest, OneDescriptorPerLockFileInAProcess) {
    StoreLock held(root, 0ms);
    ASSERT_TRUE(held.locked());
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir / "store" / StoreLock::kLockFileName).c_str(), IN_OPEN), 0);
    {
        StoreLock nested(root + QStringLiteral("/."), 0ms);
        EXPECT_TRUE(nested.locked());
    }
    int tries = 0;
    std::async(std::launch::async, [&] {
        StoreLock waiting(root, kGenerous,
                          [&](const QString& busy) { return busy.isEmpty() || ++tries < 4; });
        EXPECT_TRUE(waiting.cancelled());
    }).get();
    EXPECT_EQ(tries, 4);
    alignas(inotify_event) char events[4096];
    EXPECT_EQ(::read(watch, events, sizeof events), -1) << "the lock file was opened again";
    ::close(watch);
}

// Stores are locked in one order, by their roots' device and inode, whatever
// order a change names them in; a path brings the stores around it along.
TEST_F(StoreLockTest, LockOrderIsTheOrderOfTheRootsDeviceAndInode) {
    QStringList roots;
    for (const char* name : {"c", "a", "d", "b"}) {
        roots << root + QStringLiteral("/") + QLatin1String(name);
        { StoreLock made(roots.last(), 0ms); }
    }
    const QString inner = roots[0] + QStringLiteral("/users/kim");
    { StoreLock made(inner, 0ms); }
    QStringList expected = roots + QStringList{inner};
    const auto inode = [](const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_ino;
    };
    std::sort(expected.begin(), expected.end(),
              [&](const QString& a, const QString& b) { return inode(a) < inode(b); });
    QStringList named = roots;
    std::sort(named.begin(), named.end());
    do {
        EXPECT_EQ(StoreLocks::LockOrder(named, {inner + QStringLiteral("/Inbox")}), expected)
            << named.join(u' ').toStdString();
    } while (std::next_permutation(named.begin(), named.end()));
    // The same store named twice, or through its own name with a slash, counts once.
    EXPECT_EQ(StoreLocks::LockOrder({inner, inner + QStringLiteral("/")}, {}),
              (inode(inner) < inode(roots[0]) ? QStringList{inner, roots[0]} : QStringList{roots[0], inner}));
}

} // namespace
