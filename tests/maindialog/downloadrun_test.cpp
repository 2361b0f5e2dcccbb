// The download run without a window: a scripted list, the fixture server and
// the recording prompt. A row whose step throws fails alone, with its reason.

#include "DownloadRun.h"
#include "GroupwareFixture.h"
#include "HtmlPage.h"
#include "IdxFile.h"
#include "LanguageResources.h"
#include "OutStream.h"
#include "PlatformPaths.h"
#include "StoreLock.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class ScriptedRows : public DownloadRunView {
public:
    struct Row {
        int key;
        QString title;
        bool ticked = true;
        QString label{};
        QString reason{};
    };
    std::vector<Row> rows;
    std::vector<QString> deleted;
    bool indexFails = false;
    // Runs at each pump of the run: what other programs do to the store meanwhile.
    std::function<void()> meanwhile;

    void PumpMessages() override {
        if (meanwhile)
            meanwhile();
    }

    int RowCount() const override { return static_cast<int>(rows.size()); }
    bool IsRowChecked(int row) const override { return rows.at(row).ticked; }
    int RowKey(int row) const override { return rows.at(row).key; }
    QString RowTitle(int row) const override {
        if (rows.at(row).title.isEmpty())
            throw std::runtime_error("the row cannot be read");
        return rows.at(row).title;
    }
    void SetRowTitle(int row, const QString& title) override { rows.at(row).title = title; }
    void SetRowOutcome(int row, const QString& label, const QString& reason) override {
        rows.at(row).label = label;
        rows.at(row).reason = reason;
    }
    void SetProgressText(const QString&, int, int) override {}
    void SetProgress(qint64, int, int) override {}
    void EnsureRowVisible(int) override {}
    bool DeleteAfterDownload() const override { return true; }
    bool CheckFreeSpace() override { return true; }
    bool MakeDirectoryTree(const QString& path) override { return QDir().mkpath(path); }
    bool IsDuplicateEml(const QString&, const QString&, const QString&) override { return false; }
    bool AppendIndexLine(const QString& folder, const QString& fileName, const CHtmlPage& page,
                         qint64 size) override {
        if (indexFails)
            return false;
        return IdxFile::MakeIdxFile(folder, IdxFile::MakeIdxLine(fileName, page.m_strFrom, page.m_strTo,
                                                                 page.m_strAttachFlag, page.m_strDate, size));
    }
    bool DeleteDocumentOnServer(const QString& documentId) override {
        deleted.push_back(documentId);
        return true;
    }
    void NotifyViewRefresh() override {}
    void ShowReceivedColumn() override {}
};

class DownloadRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageResources::refillUiTexts();
        server.addDocument({.unid = "B2", .title = "two", .bodyHtml = "<p>body</p>"});
        data.m_strServerUrl = QString::fromStdString(server.baseUrl());
        data.m_strDbPath =
            QString::fromLatin1(GroupwareFixture::kDbPath.data(), GroupwareFixture::kDbPath.size());
        data.m_pszSeparator = "|";
        data.m_strRootPath = dir.path();
        data.m_strSelectedDftFolderPath = dir.path() + "/Inbox";
        ASSERT_TRUE(QDir().mkpath(data.m_strSelectedDftFolderPath));
    }

    QTemporaryDir dir;
    ScopedPlatformRoot platform{dir.path() + "/platform"};
    RecordingUiPrompt prompt;
    ScopedUiPrompt scoped{prompt};
    GroupwareFixture server;
    DownDlgData data;
    OutStream log;
};

TEST_F(DownloadRunTest, AnExceptionFailsOnlyItsRow) {
    data.m_mapIndexUnid = {{4, "A1"}, {7, "B2"}};
    ScriptedRows view;
    view.rows = {{.key = 4, .title = QString()}, {.key = 7, .title = "two"}};

    DownloadRun run(data, g_HtmlPage, view, log);
    const DownloadRun::Result result = run.Run();
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.stored, 1);
    EXPECT_EQ(result.storedKeys, QList<int>{7});
    EXPECT_EQ(result.end, DownloadRun::End::StayOpen);
    EXPECT_TRUE(view.rows[0].reason.contains("the row cannot be read"));
    EXPECT_EQ(view.rows[0].label, DownloadRun::Labels::Load().failure);
    EXPECT_EQ(view.deleted, std::vector<QString>{"B2"});
    EXPECT_EQ(data.m_mapUnidFailure.count("A1"), 1u);
    EXPECT_FALSE(data.m_bDownloading);
    EXPECT_EQ(QDir(data.m_strSelectedDftFolderPath).entryList({"*.eml"}), QStringList{"two.eml"});
}

// The summary names the first failure with its reason, which is otherwise only
// in the log and the row's tooltip.
TEST_F(DownloadRunTest, TheSummaryNamesTheFirstFailure) {
    data.m_mapIndexUnid = {{1, "A1"}, {2, "B2"}, {3, "C3"}};
    data.m_mapUnidTitle = {{"A1", "first"}, {"B2", "two"}, {"C3", "third"}};
    ScriptedRows view;
    view.rows = {{.key = 1, .title = "first"}, {.key = 2, .title = "two"}, {.key = 3, .title = "third"}};

    const DownloadRun::Result result = DownloadRun(data, g_HtmlPage, view, log).Run();
    EXPECT_EQ(result.failed, 2);
    EXPECT_EQ(result.firstFailure, "first: " + view.rows[0].reason);
    EXPECT_TRUE(result.firstFailure.contains("HTTP status 404")) << result.firstFailure.toStdString();
    EXPECT_TRUE(result.summary.endsWith("\r\n\r\n" + result.firstFailure)) << result.summary.toStdString();
    EXPECT_FALSE(result.summary.contains("third"));
    const auto box = std::find_if(prompt.boxes.begin(), prompt.boxes.end(),
                                  [](const auto& shown) { return shown.caption == "Info"; });
    ASSERT_NE(box, prompt.boxes.end());
    EXPECT_EQ(box->text, result.summary);
}

// A message whose index line cannot be written is removed again and its server
// copy kept, so the next run stores it under its own name, indexed.
TEST_F(DownloadRunTest, AMessageWithoutItsIndexLineIsRemoved) {
    data.m_mapIndexUnid = {{7, "B2"}};
    ScriptedRows view;
    view.rows = {{.key = 7, .title = "two"}};
    view.indexFails = true;
    const QDir inbox(data.m_strSelectedDftFolderPath);

    DownloadRun::Result result = DownloadRun(data, g_HtmlPage, view, log).Run();
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.stored, 0);
    EXPECT_TRUE(view.rows[0].reason.contains("index line")) << view.rows[0].reason.toStdString();
    EXPECT_TRUE(view.rows[0].reason.contains("removed again")) << view.rows[0].reason.toStdString();
    EXPECT_TRUE(view.deleted.empty());
    EXPECT_TRUE(inbox.entryList({"*.eml"}).isEmpty());

    view.indexFails = false;
    result = DownloadRun(data, g_HtmlPage, view, log).Run();
    EXPECT_EQ(result.stored, 1);
    EXPECT_EQ(inbox.entryList({"*.eml"}), QStringList{"two.eml"});
    QFile side(IdxFile::SideFilePath(data.m_strSelectedDftFolderPath));
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    const QString records = QString::fromUtf8(side.readAll());
    EXPECT_EQ(records.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(records.contains(QString(IdxFile::kFieldSeparator) + "two" + IdxFile::kFieldSeparator));
    EXPECT_EQ(view.deleted, std::vector<QString>{"B2"});
}

// A taken name is never replaced: the message gets the next free one, and its
// index line carries that name.
TEST_F(DownloadRunTest, ATakenNameGetsTheNextFreeOne) {
    const QDir inbox(data.m_strSelectedDftFolderPath);
    for (const char* taken : {"two.eml", "two(0).eml"}) {
        QFile file(inbox.filePath(taken));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    data.m_mapIndexUnid = {{7, "B2"}};
    ScriptedRows view;
    view.rows = {{.key = 7, .title = "two"}};

    EXPECT_EQ(DownloadRun(data, g_HtmlPage, view, log).Run().stored, 1);
    EXPECT_EQ(inbox.entryList({"*.eml"}).size(), 3);
    QFile side(IdxFile::SideFilePath(data.m_strSelectedDftFolderPath));
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(side.readAll())
                    .contains(QString(IdxFile::kFieldSeparator) + "two(1)" + IdxFile::kFieldSeparator));
}

// While another task changes the store the run waits for it, then gives up on
// the row: nothing is stored and the document stays on the server.
TEST_F(DownloadRunTest, ARowWaitsForTheStoreLockAndFailsWhenItStaysBusy) {
    data.m_mapIndexUnid = {{7, "B2"}};
    ScriptedRows view;
    view.rows = {{.key = 7, .title = "two"}};
    std::promise<void> taken;
    std::promise<void> release;
    std::thread other([&] {
        const StoreLock lock(dir.path());
        taken.set_value();
        release.get_future().wait();
    });
    taken.get_future().wait();
    const auto wait = StoreLock::DefaultWait();
    StoreLock::SetDefaultWait(std::chrono::milliseconds(100));
    const DownloadRun::Result result = DownloadRun(data, g_HtmlPage, view, log).Run();
    StoreLock::SetDefaultWait(wait);
    release.set_value();
    other.join();

    EXPECT_EQ(result.failed, 1);
    EXPECT_TRUE(view.rows[0].reason.contains("the store is busy")) << view.rows[0].reason.toStdString();
    EXPECT_TRUE(view.deleted.empty());
    EXPECT_TRUE(QDir(data.m_strSelectedDftFolderPath).entryList({"*.eml"}).isEmpty());
}

// A stored message that another program moved away, or whose record went,
// before the run deletes its document on the server is not deleted there.
TEST_F(DownloadRunTest, TheServerCopyStaysWhenTheStoredMessageIsNoLongerInPlace) {
    const QString inbox = data.m_strSelectedDftFolderPath;
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"message moved away", [&] { QFile::rename(inbox + "/two.eml", dir.path() + "/elsewhere.eml"); }},
        {"record gone", [&] { QFile::remove(IdxFile::SideFilePath(inbox)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(inbox + "/two.eml");
        QFile::remove(IdxFile::SideFilePath(inbox));
        data.m_mapIndexUnid = {{7, "B2"}};
        data.m_bDownloading = false; // a run that stored every row leaves the dialog to close
        ScriptedRows view;
        view.rows = {{.key = 7, .title = "two"}};
        view.meanwhile = [&] {
            if (QFile::exists(IdxFile::SideFilePath(inbox)) && QFile::exists(inbox + "/two.eml"))
                c.change();
        };
        EXPECT_EQ(DownloadRun(data, g_HtmlPage, view, log).Run().stored, 1);
        EXPECT_TRUE(view.deleted.empty());
    }
}

} // namespace
