// The all-or-nothing append: it waits for the file's lock, and its roll-back never makes a file longer.

#include "AppendWhole.h"
#include "ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A child process in its own process group, killed and reaped on every way out of the test.
class Child {
public:
    template <typename Work> explicit Child(Work work) {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::_exit(work());
        }
    }
    ~Child() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // True once the child has ended; its exit code then in *code.
    bool ended(int* code) {
        int status = 0;
        if (m_reaped || ::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return m_reaped;
        m_reaped = true;
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// Whether the process waits for a flock (the kernel lists a waiter with "->").
bool waitsForFlock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    const std::string mark = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(mark) != std::string::npos)
            return true;
    return false;
}

// Another appender holds the lock across its append and roll-back: the second
// appender waits, so it never writes between the first one's noted size and
// its roll-back (which would cut the second one's record away).
TEST(AppendWholeTest, AnAppendWaitsWhileAnotherHoldsTheLock) {
    QTemporaryDir tmp;
    const std::string path = tmp.path().toStdString() + "/Inbox.idx";
    put(path, "first\n");
    const int holder = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    Child child([&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        return fd >= 0 && AppendWhole(fd, "child\n", false) == 0 ? 0 : 1;
    });
    ASSERT_GT(child.pid(), 0);
    int code = -1;
    // Bounded only to end a hung test: either the child waits for the lock or it has written already.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!child.ended(&code) && !waitsForFlock(child.pid()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(contents(path), "first\n") << "the child appended while the lock was held";

    // The holder's own record (as its roll-back would have cut back) goes in first.
    ASSERT_EQ(::write(holder, "second\n", 7), 7);
    ::flock(holder, LOCK_UN);
    ::close(holder);
    while (!child.ended(&code) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(contents(path), "first\nsecond\nchild\n");
}

int g_shrinkFd = -1;

// Stands in for a writer that does not lock and cuts the file while an append fails.
void shrinkOnFullDisk(int) {
    ::ftruncate(g_shrinkFd, 4);
}

// The noted size is larger than the file once the roll-back comes: the file
// is left as it is, not extended with NUL bytes up to the noted size.
TEST(AppendWholeTest, ARollBackNeverExtendsTheFile) {
    QTemporaryDir tmp;
    const std::string path = tmp.path().toStdString() + "/Inbox.idx";
    put(path, "0123456789");
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    {
        const ScopedFileSizeLimit fullDisk(15);
        g_shrinkFd = fd;
        struct sigaction action {};
        action.sa_handler = shrinkOnFullDisk;
        ASSERT_EQ(::sigaction(SIGXFSZ, &action, nullptr), 0);
        EXPECT_EQ(AppendWhole(fd, "abcdefghij", false), EFBIG);
    }
    ::close(fd);
    EXPECT_EQ(contents(path), "0123");

    // The usual case: the part written is cut away again.
    put(path, "0123456789");
    const int again = ::open(path.c_str(), O_WRONLY | O_APPEND);
    {
        const ScopedFileSizeLimit fullDisk(15);
        EXPECT_EQ(AppendWhole(again, "abcdefghij", false), EFBIG);
    }
    ::close(again);
    EXPECT_EQ(contents(path), "0123456789");
}

} // namespace
