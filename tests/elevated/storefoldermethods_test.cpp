// The component's folder methods change a store through the store's own code:
// they hold the lock of the store they change, so that they never interleave
// with the client's own changes of that store, open it first, and move folders
// with the store's transfer, whose journal the next opening settles.

#include "AtomicFile.h"
#include "FileOps.h"
#include "PlatformPaths.h"
#include "StoreAccess.h"
#include "StoreJournal.h"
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

TEST(StoreLockedMethodsTest, FolderMethodsWaitForTheStoreAndChangeNothingWhileItStaysBusy) {
    QTemporaryDir tmp;
    const QString store = tmp.path() + "/kim";
    write(store + "/A/a.eml", "message");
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
    StoreLock::SetDefaultWait(wait);
    release.set_value();
    client.join();
    EXPECT_TRUE(QFile::exists(store + "/A/a.eml"));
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

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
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

} // namespace
