// Which store locks the component's folder methods take: changes that touch
// two stores take both in one order, so that two of them in opposite
// directions never wait on each other; a store nested in another is locked
// with every store around it, so that the component and the client never
// change the same folders at once, whichever of the two roots each one names.

#include "StoreAccess.h"
#include "StoreLock.h"
#include "StoreMethods.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

void write(const QString& path, const QByteArray& content) {
    QDir().mkpath(path.section('/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A child process in its own process group, ended with its group whatever
// way the test leaves.
class Child {
public:
    explicit Child(const std::function<int()>& body) {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::_exit(body());
        }
        if (m_pid > 0)
            ::setpgid(m_pid, m_pid);
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The child's exit code; -1 when it did not exit by itself.
    int exitCode() {
        int status = 0;
        const pid_t waited = ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
};

// Two programs, each changing both stores in the opposite direction of the
// other (one pastes from the first into the second, one renames from the
// second into the first), many rounds at once: none ever fails after the
// wait. Taking the source's lock and then the target's, they held one each
// while they waited for the other.
TEST(StoreLocksTest, ChangesInOppositeDirectionsBetweenTwoStoresNeverWaitOnEachOther) {
    QTemporaryDir tmp;
    const QString first = tmp.path() + "/first";
    const QString second = tmp.path() + "/second";
    constexpr int kRounds = 40;
    write(first + "/A/a.eml", "message a");
    write(first + "/A.idx", "index a");
    for (int round = 0; round < kRounds; ++round)
        write(second + QStringLiteral("/B%1/b.eml").arg(round), "message b");
    { const StoreLock opened(first); }
    { const StoreLock opened(second); }

    // Each child ends at its first failure: its exit code is the round that failed, plus one.
    Child pasting([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (!StoreMethods::PasteFolder(first + "/A", second + QStringLiteral("/A%1").arg(round), false,
                                           false))
                return round + 1;
        }
        return 0;
    });
    Child renaming([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (!StoreMethods::Rename(second + QStringLiteral("/B%1").arg(round),
                                      first + QStringLiteral("/B%1").arg(round)))
                return round + 1;
        }
        return 0;
    });
    EXPECT_EQ(pasting.exitCode(), 0);
    EXPECT_EQ(renaming.exitCode(), 0);
    QStringList missing;
    for (int round = 0; round < kRounds; ++round) {
        for (const QString& path : {second + QStringLiteral("/A%1/a.eml").arg(round),
                                    second + QStringLiteral("/A%1.idx").arg(round),
                                    first + QStringLiteral("/B%1/b.eml").arg(round)}) {
            if (!QFile::exists(path))
                missing << path;
        }
    }
    EXPECT_EQ(missing, QStringList());
}

// The client holds the store it opened (its lock, and the locks of the stores
// around it) while the component is asked to delete a folder that lies in it
// too: the component waits and refuses, and nothing is deleted. An outer store
// holds an inner store; the client's store and the folder are either.
TEST(StoreLocksTest, NestedStoresAreNeverChangedByTwoProgramsAtOnce) {
    QTemporaryDir tmp;
    const QString outer = tmp.path() + "/outer";
    const QString inner = outer + "/users/kim";
    const struct {
        const char* name;
        QString clientRoot;
        QString deleted;
    } cases[] = {
        {"client in the inner store, folder in the inner store", inner, inner + "/Inbox"},
        {"client in the outer store, folder in the inner store", outer, inner + "/Inbox"},
        {"client in the inner store, folder around it", inner, outer + "/users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(inner + "/Inbox/a.eml", "message");
        { const StoreLock opened(outer); }
        { const StoreLock opened(inner); }

        std::promise<void> taken;
        std::promise<void> release;
        std::thread client([&] {
            const StoreAccess store(c.clientRoot);
            taken.set_value();
            release.get_future().wait();
        });
        taken.get_future().wait();
        const auto wait = StoreLock::DefaultWait();
        StoreLock::SetDefaultWait(std::chrono::milliseconds(100));
        const bool deleted = StoreMethods::DeleteFolder(c.deleted, QString(), false, StoreMethods::Ui());
        StoreLock::SetDefaultWait(wait);
        release.set_value();
        client.join();

        EXPECT_FALSE(deleted);
        EXPECT_TRUE(QFile::exists(inner + "/Inbox/a.eml"));
    }
}

} // namespace
