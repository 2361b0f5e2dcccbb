// The component's folder methods hold the lock of the store they change, so
// that they never interleave with the client's own changes of that store.

#include "AtomicFile.h"
#include "PlatformPaths.h"
#include "StoreJournal.h"
#include "StoreLock.h"
#include "StoreMethods.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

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

} // namespace
