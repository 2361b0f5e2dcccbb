// When index records become durable. This test runs in its own program because
// it stands in for fsync to see which files and folders are synced, and when.

#include "DownloadRun.h"
#include "GroupwareFixture.h"
#include "HtmlPage.h"
#include "IdxFile.h"
#include "LanguageResources.h"
#include "OutStream.h"
#include "PlatformPaths.h"
#include "ScriptedRows.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

std::mutex g_eventsMutex;
std::vector<std::string> g_events; // "sync <path>" per fsync, "delete <id>" per server delete, in order

std::string pathOf(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    return size > 0 ? std::string(target, std::size_t(size)) : std::string();
}

void note(const std::string& event) {
    std::lock_guard lock(g_eventsMutex);
    g_events.push_back(event);
}

// The syncs of the given paths and every delete, in order; all events are taken.
std::vector<std::string> takeEvents(const std::vector<std::string>& paths = {}) {
    std::lock_guard lock(g_eventsMutex);
    std::vector<std::string> kept;
    for (const std::string& event : std::exchange(g_events, {})) {
        bool named = event.starts_with("delete ");
        for (const std::string& path : paths)
            named = named || event == "sync " + path;
        if (named)
            kept.push_back(event);
    }
    return kept;
}

} // namespace

// Records the path, then syncs as the system does.
extern "C" int fsync(int fd) {
    note("sync " + pathOf(fd));
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

class IdxFileSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageResources::refillUiTexts();
        root = QDir(dir.path()).canonicalPath();
        inbox = root + "/Inbox";
        ASSERT_TRUE(QDir().mkpath(inbox));
        takeEvents();
    }
    std::string side() const { return IdxFile::SideFilePath(inbox).toStdString(); }

    QTemporaryDir dir;
    QString root;
    QString inbox;
};

// A new side file's name is made durable with its first record: the folder
// that holds it is synced after the file. A later record syncs the file alone.
TEST_F(IdxFileSyncTest, ANewSideFileHasItsFolderSynced) {
    const QString line = IdxFile::MakeIdxLine("m", "a", "b", "0", "d", 1);
    const std::string syncFile = "sync " + side();
    const std::string syncFolder = "sync " + root.toStdString();
    for (const bool sync : {true, false}) {
        QFile::remove(IdxFile::SideFilePath(inbox));
        takeEvents();
        const std::vector<std::string> created =
            sync ? std::vector<std::string>{syncFile, syncFolder} : std::vector<std::string>{syncFolder};
        const std::vector<std::string> appended =
            sync ? std::vector<std::string>{syncFile} : std::vector<std::string>{};
        ASSERT_TRUE(IdxFile::MakeIdxFile(inbox, line, sync));
        EXPECT_EQ(takeEvents({side(), root.toStdString()}), created);
        ASSERT_TRUE(IdxFile::MakeIdxFile(inbox, line, sync));
        EXPECT_EQ(takeEvents({side(), root.toStdString()}), appended);
    }
}

// The run syncs the side file before each server delete, and otherwise once at
// its end instead of after every record.
TEST_F(IdxFileSyncTest, TheRunSyncsBeforeEachDeleteAndOnceAtItsEnd) {
    ScopedPlatformRoot platform{root + "/platform"};
    RecordingUiPrompt prompt;
    ScopedUiPrompt scoped{prompt};
    GroupwareFixture server;
    server.addDocument({.unid = "A1", .title = "one", .bodyHtml = "<p>1</p>"});
    server.addDocument({.unid = "B2", .title = "two", .bodyHtml = "<p>2</p>"});
    DownDlgData data;
    data.m_strServerUrl = QString::fromStdString(server.baseUrl());
    data.m_strDbPath =
        QString::fromLatin1(GroupwareFixture::kDbPath.data(), GroupwareFixture::kDbPath.size());
    data.m_pszSeparator = "|";
    data.m_strRootPath = root;
    data.m_strSelectedDftFolderPath = inbox;
    OutStream log;

    for (const bool deleteAfter : {true, false}) {
        data.m_mapIndexUnid = {{1, "A1"}, {2, "B2"}};
        ScriptedRows view;
        view.rows = {{.key = 1, .title = "one"}, {.key = 2, .title = "two"}};
        view.deleteAfterDownload = deleteAfter;
        data.m_bDownloading = false; // a run that stored every row ends the dialog
        view.onDelete = [](const QString& id) { note("delete " + id.toStdString()); };
        takeEvents();
        ASSERT_EQ(DownloadRun(data, g_HtmlPage, view, log).Run().stored, 2);
        const std::vector<std::string> expected =
            deleteAfter
                ? std::vector<std::string>{"sync " + side(), "delete A1", "sync " + side(), "delete B2"}
                : std::vector<std::string>{"sync " + side()};
        EXPECT_EQ(takeEvents({side()}), expected) << deleteAfter;
    }
}

} // namespace
