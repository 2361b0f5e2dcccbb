// One instance per user: the lock and the local socket in a private folder,
// a later start that reaches the running one, and a lock left by a killed one.

#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// One QCoreApplication shared by every test and built on first use; argc and argv are static
// because Qt keeps referring to them while the application object lives.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "singleinstance_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Runs a later start's RaiseRunning on its own thread while this thread
// serves the running instance's socket; bounded.
bool RaiseFromLaterStart(SingleInstance& later) {
    // -1 means the thread has not finished yet; this thread has to keep processing events, because
    // the running instance's server answers through this thread's event loop and the later start
    // would otherwise wait for a reply that never comes.
    std::atomic<int> result{-1};
    std::thread thread([&] { result = later.RaiseRunning() ? 1 : 0; });
    // The loop stops after 30 seconds even if no result came, and join then waits for RaiseRunning
    // to return on its own.
    const QDeadlineTimer deadline(30000);
    while (result < 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    thread.join();
    return result == 1;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // Makes sure the application object exists before any SingleInstance in a test is used.
    SingleInstanceTest() { app(); }
    QTemporaryDir folder;
};

TEST_F(SingleInstanceTest, ALaterStartRaisesTheRunningWindow) {
    SingleInstance first(folder.path());
    ASSERT_FALSE(first.IsAlreadyRunning());
    // The holder of the lock asking a second time still gets false, so the check does not trip
    // over its own lock.
    ASSERT_FALSE(first.IsAlreadyRunning()) << "asking again keeps the lock";
    int raises = 0;
    bool hasWindow = true;
    first.SetRaiseHandler([&] {
        ++raises;
        return hasWindow;
    });

    SingleInstance later(folder.path());
    ASSERT_TRUE(later.IsAlreadyRunning());
    EXPECT_TRUE(RaiseFromLaterStart(later));
    EXPECT_EQ(raises, 1);

    // The handler's return value becomes the later start's RaiseRunning result, and the handler is
    // called and counted even when it returns false.
    hasWindow = false; // still starting up: nothing to raise
    EXPECT_FALSE(RaiseFromLaterStart(later));
    EXPECT_EQ(raises, 2);
}

TEST_F(SingleInstanceTest, TheNextStartAfterTheRunningOneEndedRuns) {
    SingleInstance first(folder.path());
    ASSERT_FALSE(first.IsAlreadyRunning());
    // After Release the lock is free, so a new instance on the same folder runs instead of
    // treating the old one as running.
    first.Release();
    SingleInstance next(folder.path());
    EXPECT_FALSE(next.IsAlreadyRunning());
}

TEST_F(SingleInstanceTest, ALockLeftByAKilledInstanceDoesNotBlock) {
    // The temporary SingleInstance only supplies the lock path; the forked child takes that lock
    // and kills itself, and it exits with 1 only if it could not take the lock, which then fails
    // the WIFSIGNALED check.
    const QString lockPath = SingleInstance(folder.path()).LockPath();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QLockFile lock(lockPath);
        if (lock.tryLock(0))
            ::raise(SIGKILL); // no destructor runs: the lock file stays behind
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(QFile::exists(lockPath));

    SingleInstance next(folder.path());
    // The killed instance's socket file is still there too.
    QFile socketFile(next.SocketPath());
    // An empty file at the socket path stands for the killed one's socket; next must still take
    // over and serve, which the later raise below confirms.
    ASSERT_TRUE(socketFile.open(QIODevice::WriteOnly));
    socketFile.close();

    ASSERT_FALSE(next.IsAlreadyRunning());
    bool raised = false;
    next.SetRaiseHandler([&] { return raised = true; });
    SingleInstance later(folder.path());
    ASSERT_TRUE(later.IsAlreadyRunning());
    EXPECT_TRUE(RaiseFromLaterStart(later));
    EXPECT_TRUE(raised);
}

// The peer sends "quit" instead of a raise request and must get back "0" while the handler is
// never called.
TEST_F(SingleInstanceTest, APeerThatSaysSomethingElseRaisesNothing) {
    SingleInstance first(folder.path());
    ASSERT_FALSE(first.IsAlreadyRunning());
    int raises = 0;
    first.SetRaiseHandler([&] { return ++raises > 0; });

    std::atomic<bool> done{false};
    QByteArray answer;
    std::thread peer([&] {
        QLocalSocket socket;
        socket.connectToServer(first.SocketPath());
        // Each wait is bounded to 10 seconds, and done is set on every path so the main loop below
        // stops pumping.
        if (socket.waitForConnected(10000)) {
            socket.write("quit\n");
            socket.waitForBytesWritten(10000);
            if (socket.waitForReadyRead(10000))
                answer = socket.readAll();
        }
        done = true;
    });
    const QDeadlineTimer deadline(30000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    peer.join();
    EXPECT_EQ(answer, "0\n");
    EXPECT_EQ(raises, 0);
}

} // namespace
