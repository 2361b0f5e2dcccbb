// The component's folder methods change a store through the store's own code:
// they hold the lock of the store they change, so that they never interleave
// with the client's own changes of that store, open it first, and move folders
// with the store's transfer, whose journal the next opening settles. Changes
// that touch two stores take both locks in one order, and a store nested in
// another is locked with every store around it.

#include "AtomicFile.h"
#include "FileOps.h"
#include "IdxFile.h"
#include "PlatformPaths.h"
#include "StagingName.h"
#include "StoreAccess.h"
#include "StoreJournal.h"
#include "StoreLock.h"
#include "StoreMethods.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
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

// Runs each file operation with the fault hook.
FolderTransfer::Runner WithFaultHook(const FileOps::FaultHook& hook) {
    return [hook](const FolderTransfer::Operation& operation) {
        FileOps ops;
        ops.setFaultHook(hook);
        return operation(ops);
    };
}

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(StoreLockedMethodsTest, MethodsWaitForTheStoreAndChangeNothingWhileItStaysBusy) {
    QTemporaryDir tmp;
    const QString store = tmp.path() + "/kim";
    const QByteArray kMessage = "Subject: hello\r\nV-Ader-ReadCount:0\r\n\r\nmessage\r\n";
    const QByteArray kPage = "<meta http-equiv=\"Content-Type\" content=\"text/html\">\r\n</head>\r\n";
    write(store + "/A/a.eml", kMessage);
    write(store + "/A/page.html", kPage);
    write(store + "/A.idx", "index");
    QDir().mkpath(store + "/B");
    { const StoreLock opened(store); } // the client has opened this store

    std::promise<void> taken;
    std::promise<void> release;
    std::thread client([&] {
        const StoreLock lock(store);
        taken.set_value();
        release.get_future().wait();
    });
    taken.get_future().wait();
    const auto wait = StoreLock::DefaultWait();
    StoreLock::SetDefaultWait(std::chrono::milliseconds(100));
    const StoreMethods::Ui ui;
    EXPECT_FALSE(StoreMethods::PasteFolder(store + "/A", store + "/B/A", true, false));
    EXPECT_FALSE(StoreMethods::Rename(store + "/A", store + "/C"));
    EXPECT_FALSE(StoreMethods::DeleteFolder(store + "/A", QString(), false, ui));
    EXPECT_FALSE(StoreMethods::MakeIdxFile(store + "/A", "more", false));
    EXPECT_FALSE(StoreMethods::DeleteAllIdx(store));
    EXPECT_FALSE(StoreMethods::MakeFolder(store + "/D", false, ui));
    // The writers of single files too.
    EXPECT_FALSE(StoreMethods::ChangeReadStatus(store + "/A/a.eml", 1));
    EXPECT_FALSE(StoreMethods::ChangeSubject(store + "/A/a.eml", "renamed"));
    EXPECT_FALSE(StoreMethods::WriteTextFile(store + "/A/a.eml", "text"));
    EXPECT_FALSE(StoreMethods::WriteBinaryFile(store + "/A/a.eml", "raw", false));
    EXPECT_FALSE(StoreMethods::SaveFileB64("aGk=", store + "/A/a.eml"));
    EXPECT_FALSE(StoreMethods::CopyFile(store + "/A.idx", store + "/A/a.eml", false));
    EXPECT_FALSE(StoreMethods::RemoveMetaTagFromFile(store + "/A.idx", store + "/A/a.eml"));
    EXPECT_FALSE(StoreMethods::RemoveMetaTagFromFile2(store + "/A/page.html"));
    EXPECT_FALSE(StoreMethods::SetFileStatus(store + "/A", 1));
    EXPECT_FALSE(StoreMethods::DeleteFile(store + "/A/a.eml"));
    StoreLock::SetDefaultWait(wait);
    release.set_value();
    client.join();
    EXPECT_EQ(read(store + "/A/a.eml"), kMessage);
    EXPECT_EQ(read(store + "/A/page.html"), kPage);
    EXPECT_TRUE(QFileInfo(store + "/A.idx").isWritable());
    EXPECT_TRUE(QFile::exists(store + "/A.idx"));
    EXPECT_FALSE(QFile::exists(store + "/D"));

    // Once the store is free the same call goes ahead.
    EXPECT_TRUE(StoreMethods::PasteFolder(store + "/A", store + "/B/A", true, false));
    EXPECT_TRUE(QFile::exists(store + "/B/A/a.eml"));
    EXPECT_TRUE(QFile::exists(store + "/B/A.idx"));
}

// A folder change that a crash cut off is settled before the component's next
// change of that store; a paste is journaled with the place it picked.
TEST(StoreLockedMethodsTest, FolderMethodsOpenTheStoreFirstAndJournalTheirChange) {
    QTemporaryDir tmp;
    const QString store = tmp.path() + "/kim";
    write(store + "/A/a.eml", "message");
    write(store + "/A.idx", "index");
    write(store + "/B/A/a.eml", "message"); // the copy of a move cut off while removing its source
    { const StoreLock opened(store); }
    const std::filesystem::path root = PlatformPaths::ToFs(store);
    ASSERT_EQ(
        AtomicFile::WriteWhole(root / StoreJournal::kFileName,
                               StoreJournal::Format({StoreJournal::What::Move, root / "A", root / "B" / "A",
                                                     StoreJournal::Step::RemovingSource})),
        0);

    EXPECT_TRUE(StoreMethods::PasteFolder(store + "/B", store + "/C", false, false));
    EXPECT_FALSE(QFile::exists(store + "/A"));
    EXPECT_FALSE(QFile::exists(store + "/A.idx"));
    EXPECT_TRUE(QFile::exists(store + "/C/A/a.eml"));
    EXPECT_TRUE(QFile::exists(store + "/B/A.idx"));
    EXPECT_TRUE(QFile::exists(store + "/C/A.idx"));
    EXPECT_FALSE(QFile::exists(store + "/" + StoreJournal::kFileName));
}

class StoreRenameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        store = tmp.path() + "/kim";
        write(store + "/A/a.eml", "message a");
        write(store + "/A/Sub/b.eml", "message b");
        write(store + "/A.idx", "index of A");
        { const StoreLock opened(store); }
    }

    // The folder renamed to C: its messages and its index there, nothing left at A.
    void ExpectRenamed() {
        EXPECT_EQ(read(store + "/C/a.eml"), "message a");
        EXPECT_EQ(read(store + "/C/Sub/b.eml"), "message b");
        EXPECT_EQ(read(store + "/C.idx"), "index of A");
        EXPECT_FALSE(QFile::exists(store + "/A"));
        EXPECT_FALSE(QFile::exists(store + "/A.idx"));
        EXPECT_FALSE(QFile::exists(store + "/" + StoreJournal::kFileName));
    }

    // Runs each file operation with the first rename failing as across file systems; `kill` ends the
    // process at the first removal of a source entry.
    static FolderTransfer::Runner AcrossFileSystems(bool kill) {
        return [kill](const FolderTransfer::Operation& operation) {
            FileOps ops;
            bool renamed = false;
            ops.setFaultHook([&renamed, kill](FileOps::Step step, const std::filesystem::path&) {
                if (step == FileOps::Step::Rename && !renamed) {
                    renamed = true;
                    return EXDEV;
                }
                if (kill && step == FileOps::Step::Remove)
                    ::raise(SIGKILL);
                return 0;
            });
            return operation(ops);
        };
    }

    QTemporaryDir tmp;
    QString store;
};

TEST_F(StoreRenameTest, FolderTakesItsIndexAlongOnOneFileSystemAndAcrossFileSystems) {
    ASSERT_TRUE(StoreMethods::Rename(store + "/A", store + "/C"));
    ExpectRenamed();
    ASSERT_TRUE(QDir().rename(store + "/C", store + "/A") &&
                QFile::rename(store + "/C.idx", store + "/A.idx"));
    ASSERT_TRUE(StoreMethods::Rename(store + "/A", store + "/C", AcrossFileSystems(false)));
    ExpectRenamed();
}

// A delete that fails halfway keeps the index of every message it leaves, as
// the dialog's delete does: one delete policy for both.
TEST(StoreFileMethodsTest, FailedDeleteKeepsTheIndexOfTheMessagesLeft) {
    QTemporaryDir tmp;
    const QString store = tmp.path() + "/kim";
    write(store + "/A/B/b.eml", "b");
    write(store + "/A/B.idx", "index of B");
    write(store + "/A/C/c.eml", "c");
    write(store + "/A/C.idx", "index of C");
    const FolderTransfer::Runner failing =
        WithFaultHook([](FileOps::Step step, const std::filesystem::path& path) {
            return step == FileOps::Step::Remove && path.filename() == "c.eml" ? EACCES : 0;
        });
    EXPECT_FALSE(StoreMethods::DeleteFolder(store + "/A", QString(), false, StoreMethods::Ui(), failing));
    EXPECT_TRUE(QFile::exists(store + "/A/C/c.eml"));
    EXPECT_TRUE(QFile::exists(store + "/A/C.idx"));
    EXPECT_FALSE(QFile::exists(store + "/A/B"));
    EXPECT_FALSE(QFile::exists(store + "/A/B.idx"));
}

// A copy that replaces its target is built under a staging name, the name
// that the store's opening sweeps when a killed call leaves it behind, and
// leaves no other name in the folder.
TEST(StoreFileMethodsTest, CopyOverATargetIsBuiltUnderAStagingName) {
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/kim/Inbox";
    write(folder + "/a.eml", "new message");
    write(folder + "/b.eml", "old message");
    std::vector<std::filesystem::path> built;
    const FolderTransfer::Runner recording =
        WithFaultHook([&built](FileOps::Step step, const std::filesystem::path& path) {
            if (step == FileOps::Step::CreateFile)
                built.push_back(path);
            return 0;
        });
    ASSERT_TRUE(StoreMethods::CopyFile(folder + "/a.eml", folder + "/b.eml", false, recording));
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(PlatformPaths::FromFs(built[0].parent_path()), folder);
    EXPECT_TRUE(StagingName::Parse(built[0].filename().string())) << built[0];
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"a.eml", "b.eml"}));
    QFile copy(folder + "/b.eml");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "new message");
}

// Killed while it removes the source of its copy: the store's next opening finishes the rename.
TEST_F(StoreRenameTest, RenameCutOffAcrossFileSystemsIsFinishedWhenTheStoreOpens) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setpgid(0, 0);
        ::_exit(StoreMethods::Rename(store + "/A", store + "/C", AcrossFileSystems(true)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(QFile::exists(store + "/" + StoreJournal::kFileName));
    const StoreAccess opened(store);
    EXPECT_TRUE(opened.recovery().finished);
    ExpectRenamed();
}

// A move across file systems whose source removal leaves messages behind (they
// could not be removed) is no success, and each side file indexes its own
// folder: the new place's the messages there, the source's those that stayed,
// whether the source's side file stayed too or went.
TEST(StoreMoveAcrossFileSystemsTest, MessagesLeftAtTheSourceFailTheCallAndStayIndexed) {
    const struct {
        const char* name;
        bool paste;
        bool indexStays;
    } cases[] = {
        {"paste, its index stays", true, true},
        {"paste, its index goes", true, false},
        {"rename, its index stays", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString store = tmp.path() + "/kim";
        QSet<QString> all;
        QSet<QString> staying;
        for (int i = 0; i < 20; ++i) {
            const QString name = QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
            write(store + "/A/Deep/" + name + ".eml", "message " + name.toUtf8());
            ASSERT_EQ(IdxFile::AppendRecord(store + "/A/Deep",
                                            IdxFile::MakeIdxLine(name, "kim", "lee", "0", "today", 10),
                                            false),
                      0);
            all << name;
            if (i < 15)
                staying << name;
        }
        write(store + "/A.idx", "index of A");
        { const StoreLock opened(store); }
        const FolderTransfer::Runner runner = [&](const FolderTransfer::Operation& operation) {
            FileOps ops;
            bool renamed = false;
            ops.setFaultHook([&](FileOps::Step step, const std::filesystem::path& path) {
                if (step == FileOps::Step::Rename && !renamed) {
                    renamed = true;
                    return EXDEV;
                }
                const QString name = PlatformPaths::FromFs(path.stem());
                const bool kept = staying.contains(name) && path.extension() == ".eml";
                if (step == FileOps::Step::Remove &&
                    (kept || (c.indexStays && path.filename() == "Deep.idx")))
                    return EPERM;
                return 0;
            });
            return operation(ops);
        };
        EXPECT_FALSE(c.paste ? StoreMethods::PasteFolder(store + "/A", store + "/C", true, false, runner)
                             : StoreMethods::Rename(store + "/A", store + "/C", runner));
        EXPECT_EQ(IdxFile::RecordNames(store + "/C/Deep"), all);
        EXPECT_EQ(QDir(store + "/C/Deep").entryList(QDir::Files).size(), 20);
        EXPECT_EQ(IdxFile::RecordNames(store + "/A/Deep"), staying);
        EXPECT_EQ(QDir(store + "/A/Deep").entryList(QDir::Files).size(), 15);
        EXPECT_EQ(read(store + "/C.idx"), "index of A");
        EXPECT_FALSE(QFile::exists(store + "/" + StoreJournal::kFileName));
    }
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
