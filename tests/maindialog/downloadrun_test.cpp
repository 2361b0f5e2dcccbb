// The download run without a window: a scripted list, the fixture server and
// the recording prompt. A row whose step throws fails alone, with its reason.

#include "DownloadRun.h"
#include "GroupwareFixture.h"
#include "HtmlPage.h"
#include "IdxFile.h"
#include "LanguageResources.h"
#include "MimeDecoder.h"
#include "MimeDocument.h"
#include "OutStream.h"
#include "PlatformPaths.h"
#include "ScopedFileSizeLimit.h"
#include "ScriptedRows.h"
#include "StoreHeldElsewhere.h"
#include "StoreLock.h"
#include "UiPrompt.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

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

    // Whether a box began with the text.
    bool shown(const QString& text) const {
        return std::any_of(prompt.boxes.begin(), prompt.boxes.end(),
                           [&](const auto& box) { return box.text.startsWith(text); });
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

// The summary names each failure with its reason, which is otherwise only in
// the log and the row's tooltip; beyond the first few it gives their number.
TEST_F(DownloadRunTest, TheSummaryNamesEachFailure) {
    for (const int failing : {3, int(DownloadRun::kNamedFailures) + 2}) {
        SCOPED_TRACE(failing);
        prompt.boxes.clear();
        data.m_bDownloading = false;
        data.m_mapIndexUnid = {{0, "B2"}};
        data.m_mapUnidTitle = {{"B2", "two"}};
        ScriptedRows view;
        view.deleteAfterDownload = false;
        view.rows = {{.key = 0, .title = "two"}};
        for (int i = 1; i <= failing; ++i) {
            const QString id = QStringLiteral("F%1").arg(i);
            data.m_mapIndexUnid[i] = id;
            data.m_mapUnidTitle[id] = QStringLiteral("lost %1").arg(i);
            view.rows.push_back({.key = i, .title = QStringLiteral("lost %1").arg(i)});
        }

        const DownloadRun::Result result = DownloadRun(data, g_HtmlPage, view, log).Run();
        EXPECT_EQ(result.failed, failing);
        ASSERT_EQ(result.failures.size(), failing);
        const qsizetype named = std::min<qsizetype>(failing, DownloadRun::kNamedFailures);
        for (int i = 1; i <= failing; ++i) {
            EXPECT_EQ(result.failures[i - 1], QStringLiteral("lost %1: ").arg(i) + view.rows[i].reason);
            EXPECT_TRUE(view.rows[i].reason.contains("HTTP status 404")) << view.rows[i].reason.toStdString();
            EXPECT_EQ(result.summary.contains(result.failures[i - 1]), i <= named)
                << result.summary.toStdString();
        }
        EXPECT_EQ(result.summary.endsWith(QStringLiteral("... and %1 more").arg(failing - named)),
                  failing > named)
            << result.summary.toStdString();
        const auto box = std::find_if(prompt.boxes.begin(), prompt.boxes.end(),
                                      [](const auto& shown) { return shown.caption == "Info"; });
        ASSERT_NE(box, prompt.boxes.end());
        EXPECT_EQ(box->text, result.summary);
    }
}

// An image the server says is gone (404) no longer blocks its document: the
// message is stored with the image's address in place, the row names the
// image (the cell counts it, the tooltip names it), and the document is
// deleted after download like any stored one. An
// image that fails otherwise (500) fails its document, which stays on the server.
TEST_F(DownloadRunTest, AnImageTheServerNoLongerHasDoesNotBlockItsDocument) {
    const auto file = [](const char* unid, const char* name) {
        return std::string(GroupwareFixture::filePath(unid, name));
    };
    const GroupwareFixture::Doc gone{.unid = "G1",
                                     .title = "gone image",
                                     .bodyHtml = "<p><img src=\"" + file("G1", "gone.png") +
                                                 "\"><img src=\"" + file("G1", "pic.png") + "\"></p>",
                                     .images = {{"pic.png", "\x89PNG pic", "image/png"}}};
    server.addDocument(gone);
    server.addDocument({.unid = "F1",
                        .title = "broken image",
                        .bodyHtml = "<p><img src=\"" + file("F1", "gone.png") + "\"><img src=\"" +
                                    file("F1", "broken.png") + "\"></p>"});
    server.failAlways(file("F1", "broken.png"), GroupwareFixture::Fault::ServerError);
    const QString inbox = data.m_strSelectedDftFolderPath;
    const QString goneAddress = data.m_strServerUrl + QString::fromStdString(file("G1", "gone.png"));

    for (const bool deleteAfter : {false, true}) {
        SCOPED_TRACE(deleteAfter);
        ASSERT_TRUE(QDir(inbox).removeRecursively() && QDir().mkpath(inbox));
        QFile::remove(IdxFile::SideFilePath(inbox));
        data.m_mapIndexUnid = {{1, "G1"}, {2, "F1"}};
        data.m_mapUnidTitle = {{"G1", "gone image"}, {"F1", "broken image"}};
        ScriptedRows view;
        view.deleteAfterDownload = deleteAfter;
        view.rows = {{.key = 1, .title = "gone image"}, {.key = 2, .title = "broken image"}};

        const DownloadRun::Result result = DownloadRun(data, g_HtmlPage, view, log).Run();
        EXPECT_EQ(result.stored, 1);
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(view.rows[0].note, "missing 1");
        EXPECT_TRUE(view.rows[0].noteDetails.contains(goneAddress + " (HTTP status 404)"))
            << view.rows[0].noteDetails.toStdString();
        EXPECT_TRUE(result.summary.contains("gone image: image gone.png")) << result.summary.toStdString();
        EXPECT_TRUE(view.rows[1].note.isEmpty());
        EXPECT_TRUE(view.rows[1].reason.contains("broken.png (HTTP status 500)"))
            << view.rows[1].reason.toStdString();
        EXPECT_EQ(view.deleted, deleteAfter ? std::vector<QString>{"G1"} : std::vector<QString>{});

        const QStringList stored = QDir(inbox).entryList({"*.eml"});
        ASSERT_EQ(stored, QStringList{"gone image.eml"});
        MimeDocument message;
        MimeDecoder().ParseMessage(MimeDecoder::ReadTextFile(inbox + "/" + stored[0]), message);
        // Whole, so that a reader of the message can still follow it.
        EXPECT_TRUE(message.GetHtml().contains("src=\"" + goneAddress + "\""))
            << message.GetHtml().toStdString();
        EXPECT_EQ(message.GetInlineCount(), 1);
        EXPECT_EQ(IdxFile::RecordNames(inbox), QSet<QString>{"gone image"});
    }
}

// A page with one byte that is not text of its declared charset is stored
// with U+FFFD in its place, but its server copy stays; the row and the summary
// say so, and count it apart from the clean page of the same run, which goes.
TEST_F(DownloadRunTest, APageStoredWithReplacedBytesStaysOnTheServer) {
    server.addDocument({.unid = "E1", .title = "bad byte", .bodyHtml = "<p>a\xFF</p>"});
    data.m_mapIndexUnid = {{1, "E1"}, {2, "B2"}};
    data.m_mapUnidTitle = {{"E1", "bad byte"}, {"B2", "two"}};
    ScriptedRows view;
    view.rows = {{.key = 1, .title = "bad byte"}, {.key = 2, .title = "two"}};

    const DownloadRun::Result result = DownloadRun(data, g_HtmlPage, view, log).Run();
    EXPECT_EQ(result.stored, 2);
    EXPECT_EQ(result.storedUnfaithful, QStringList{"bad byte: bytes that are not UTF-8"});
    EXPECT_EQ(view.deleted, std::vector<QString>{"B2"});
    EXPECT_EQ(view.rows[0].note, "stored; kept on the server: bytes that are not UTF-8");
    EXPECT_TRUE(view.rows[1].note.isEmpty());
    EXPECT_TRUE(
        result.summary.contains(DownloadRun::Labels::Load().success + ": 1\n") &&
        result.summary.contains("Stored, kept on the server (bytes replaced or charset guessed): 1\r\n"
                                "bad byte: bytes that are not UTF-8"))
        << result.summary.toStdString();
    EXPECT_EQ(QDir(data.m_strSelectedDftFolderPath).entryList({"*.eml"}, QDir::Files, QDir::Name),
              (QStringList{"bad byte.eml", "two.eml"}));
}

// Folder mode lists a mail without a subject in its view as "Untitled": the
// page's subject names it then, as in document mode (without the blank after
// the header's colon). A page without a subject leaves the view's name, and in
// document mode "Untitled" is a title.
TEST_F(DownloadRunTest, AnUntitledFolderViewEntryTakesThePagesSubject) {
    server.addDocument({.unid = "S1", .title = "회의록", .bodyHtml = "<p>b</p>"});
    server.addDocument({.unid = "E1", .title = "", .bodyHtml = "<p>b</p>"});
    const struct {
        const char* type;
        const char* unid;
        QString listed;
        QString name;
    } cases[] = {{"F", "S1", "Untitled", "회의록"},
                 {"F", "E1", "Untitled", "Untitled"},
                 {"D", "S1", "Untitled", "Untitled"},
                 {"D", "S1", DownDlgData::kSearchErrorMarker, "회의록"}};
    const QString inbox = data.m_strSelectedDftFolderPath;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.unid);
        ASSERT_TRUE(QDir(inbox).removeRecursively() && QDir().mkpath(inbox));
        QFile::remove(IdxFile::SideFilePath(inbox));
        data.m_strType = c.type;
        data.m_bDownloading = false; // a run that stored every row leaves it set for the closing dialog
        data.m_mapIndexUnid = {{1, c.unid}};
        data.m_mapUnidTitle = {{c.unid, c.listed}};
        ScriptedRows view;
        view.deleteAfterDownload = false;
        view.rows = {{.key = 1, .title = c.listed}};

        EXPECT_EQ(DownloadRun(data, g_HtmlPage, view, log).Run().stored, 1);
        EXPECT_EQ(QDir(inbox).entryList({"*.eml"}), QStringList{c.name + ".eml"});
        EXPECT_EQ(IdxFile::RecordNames(inbox), QSet<QString>{c.name});
        EXPECT_EQ(view.rows[0].title, c.name);
        EXPECT_EQ(data.m_mapUnidTitle[c.unid], c.name);
    }
}

// A mail titled ".." or "." is stored under a name the store can hold, and so
// is one whose title holds nothing a file name can (it takes its document id);
// its server copy goes after download like any stored one.
TEST_F(DownloadRunTest, AMailTitledLikeAFolderIsStored) {
    for (const auto& [title, name] : {std::pair{"..", "__"}, std::pair{".", "_"}, std::pair{"/", "D1"},
                                      std::pair{"*?<>|\"", "D1"}, std::pair{"\u00A0\u00A0", "D1"}}) {
        SCOPED_TRACE(title);
        const QString inbox = data.m_strSelectedDftFolderPath;
        ASSERT_TRUE(QDir(inbox).removeRecursively() && QDir().mkpath(inbox));
        QFile::remove(IdxFile::SideFilePath(inbox));
        server.addDocument({.unid = "D1", .title = title, .bodyHtml = "<p>b</p>"});
        data.m_bDownloading = false;
        data.m_mapIndexUnid = {{1, "D1"}};
        data.m_mapUnidTitle = {{"D1", title}};
        ScriptedRows view;
        view.rows = {{.key = 1, .title = title}};

        const DownloadRun::Result result = DownloadRun(data, g_HtmlPage, view, log).Run();
        EXPECT_EQ(result.stored, 1) << view.rows[0].reason.toStdString();
        EXPECT_EQ(QDir(inbox).entryList({"*.eml"}), QStringList{name + QStringLiteral(".eml")});
        EXPECT_EQ(IdxFile::RecordNames(inbox), QSet<QString>{name});
        EXPECT_EQ(view.deleted, std::vector<QString>{"D1"});
    }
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
    EXPECT_FALSE(shown("MakeIdxFile:"));

    // With the debug switch the missing side file is told.
    data.m_bDebug = true;
    DownloadRun(data, g_HtmlPage, view, log).Run();
    EXPECT_TRUE(shown("MakeIdxFile: " + data.m_strSelectedDftFolderPath + ".idx Not Found"));
    data.m_bDebug = false;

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
    // An own message without its record, which the run's first store into the
    // folder would give one: not while another program changes the store.
    const QString inbox = data.m_strSelectedDftFolderPath;
    ASSERT_EQ(DownloadRun(data, g_HtmlPage, view, log).Run().stored, 1);
    ASSERT_TRUE(QFile::remove(IdxFile::SideFilePath(inbox)));
    ASSERT_TRUE(QFile::rename(inbox + "/two.eml", inbox + "/left.eml"));
    data.m_bDownloading = false;
    view.deleted.clear();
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
    EXPECT_EQ(QDir(inbox).entryList({"*.eml"}), QStringList{"left.eml"});
    EXPECT_FALSE(QFile::exists(IdxFile::SideFilePath(inbox)));
}

// Another task keeps the store while the run waits for it, at each of the
// run's three waits: the row says that the store is busy (the window's events
// run through the pumps meanwhile) and Cancel ends the wait. Nothing is stored
// without the lock, no document whose message could not be checked goes on the
// server, and no row fails.
TEST_F(DownloadRunTest, ARowShowsThatTheStoreIsBusyAndCancelEndsTheWait) {
    server.addDocument({.unid = "C3", .title = "three", .bodyHtml = "<p>body</p>"});
    const QString inbox = data.m_strSelectedDftFolderPath;
    const struct {
        const char* name;
        bool heldFromTheStart; // else from when the first message is on disk
        bool deleteAfterDownload;
        int busyRow;
        QStringList stored;
    } cases[] = {
        {"the folder scan", true, true, 0, {}},
        {"the check before the server delete", false, true, 0, {"two.eml"}},
        {"the message and its record", false, false, 1, {"two.eml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(inbox).removeRecursively() && QDir().mkpath(inbox));
        data.m_bDownloading = false;
        data.m_mapIndexUnid = {{7, "B2"}, {8, "C3"}};
        ScriptedRows view;
        view.rows = {{.key = 7, .title = "two"}, {.key = 8, .title = "three"}};
        view.deleteAfterDownload = c.deleteAfterDownload;
        StoreHeldElsewhere other(data.m_strRootPath);
        if (c.heldFromTheStart)
            other.hold();
        int busyRow = -1;
        view.meanwhile = [&] {
            if (!other.holding() && QFile::exists(inbox + "/two.eml"))
                other.hold();
            for (int row = 0; row < 2; ++row) {
                if (view.rows[row].progress.startsWith("the store is busy")) {
                    busyRow = row;
                    data.m_bKeepRunning = false;
                }
            }
        };
        const auto wait = StoreLock::DefaultWait();
        StoreLock::SetDefaultWait(std::chrono::minutes(10)); // only the cancel ends the wait
        const DownloadRun::Result result = DownloadRun(data, g_HtmlPage, view, log).Run();
        StoreLock::SetDefaultWait(wait);
        other.release();

        EXPECT_EQ(busyRow, c.busyRow);
        EXPECT_EQ(result.failed, 0);
        EXPECT_EQ(QDir(inbox).entryList({"*.eml"}), c.stored);
        EXPECT_TRUE(view.deleted.empty());
    }
}

// A store whose lock cannot be taken for another reason than another holder
// (here a folder where its lock file belongs) fails the row with that reason.
TEST_F(DownloadRunTest, ARowThatCannotLockTheStoreSaysWhy) {
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/" + StoreLock::kLockFileName));
    data.m_mapIndexUnid = {{7, "B2"}};
    ScriptedRows view;
    view.rows = {{.key = 7, .title = "two"}};
    const DownloadRun::Result result = DownloadRun(data, g_HtmlPage, view, log).Run();
    EXPECT_EQ(result.failed, 1);
    EXPECT_TRUE(view.rows[0].reason.startsWith(QStringLiteral("write: the store cannot be locked: ") +
                                               QString::fromLocal8Bit(std::strerror(EISDIR))))
        << view.rows[0].reason.toStdString();
    EXPECT_TRUE(view.deleted.empty());
    EXPECT_EQ(QDir(data.m_strSelectedDftFolderPath).entryList({"*.eml"}), QStringList());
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

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A nearly full disk: the message fits, its index record does not. The record
// is reported unwritten, so the message goes again and the server copy stays.
TEST_F(DownloadRunTest, ARecordThatDoesNotFitKeepsTheServerCopy) {
    const QString inbox = data.m_strSelectedDftFolderPath;
    const QString line = IdxFile::MakeIdxLine(QString(200, 'x'), "a", "b", "0", "d", 1);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(IdxFile::MakeIdxFile(inbox, line, false));
    const QByteArray records = readAll(IdxFile::SideFilePath(inbox));
    ASSERT_GT(records.size(), 60000); // far larger than the message
    data.m_mapIndexUnid = {{7, "B2"}};
    ScriptedRows view;
    view.rows = {{.key = 7, .title = "two"}};
    DownloadRun::Result result;
    {
        const ScopedFileSizeLimit fullDisk(records.size() + 10);
        result = DownloadRun(data, g_HtmlPage, view, log).Run();
    }
    EXPECT_EQ(result.stored, 0);
    EXPECT_EQ(result.failed, 1);
    EXPECT_TRUE(view.deleted.empty());
    EXPECT_TRUE(QDir(inbox).entryList({"*.eml"}).isEmpty());
    EXPECT_EQ(readAll(IdxFile::SideFilePath(inbox)), records);
}

// The record names the file written: a title stored twice keeps its "(0)" in
// the second record, and a title holding the field separator is stored under
// the name its record gives.
TEST_F(DownloadRunTest, EveryRecordNamesTheFileWritten) {
    const QString title80 = QString(80, QChar(0xD55C));
    const QString separated = QString("plan") + QChar(IdxFile::kFieldSeparator) + "review";
    data.m_mapIndexUnid = {{1, "B2"}, {2, "B2"}, {3, "B2"}};
    ScriptedRows view;
    view.rows = {{.key = 1, .title = title80}, {.key = 2, .title = title80}, {.key = 3, .title = separated}};
    ASSERT_EQ(DownloadRun(data, g_HtmlPage, view, log).Run().stored, 3);

    QStringList files = QDir(data.m_strSelectedDftFolderPath).entryList({"*.eml"});
    for (QString& file : files)
        file.chop(4);
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()),
              (QSet<QString>{title80, title80 + "(0)", "plan review"}));
    EXPECT_EQ(IdxFile::RecordNames(data.m_strSelectedDftFolderPath),
              QSet<QString>(files.begin(), files.end()));
}

// A run ended between the message's name and its record (killed) leaves a
// message without a record and the server copy in place. The next run gives
// the message its record from its own headers and counts the document as
// stored, without a second copy; messages of other programs get no record.
TEST_F(DownloadRunTest, AMessageLeftWithoutItsRecordGetsItAndIsNotStoredTwice) {
    const QString inbox = data.m_strSelectedDftFolderPath;
    const QString side = IdxFile::SideFilePath(inbox);
    data.m_mapIndexUnid = {{7, "B2"}};
    ScriptedRows view;
    view.rows = {{.key = 7, .title = "two"}};
    ASSERT_EQ(DownloadRun(data, g_HtmlPage, view, log).Run().stored, 1);
    const QByteArray record = readAll(side);
    ASSERT_FALSE(record.isEmpty());

    // As a kill leaves it: the message, no record, the server copy.
    ASSERT_TRUE(QFile::remove(side));
    ASSERT_TRUE(QFile::copy(inbox + "/two.eml", inbox + "/left.eml"));
    {
        QFile foreign(inbox + "/foreign.eml");
        ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
        foreign.write("From: x@y\r\nSubject: not ours\r\n\r\nbody\r\n");
    }
    view.deleted.clear();
    data.m_bDownloading = false; // the first run ended the dialog
    const DownloadRun::Result result = DownloadRun(data, g_HtmlPage, view, log).Run();
    EXPECT_EQ(result.stored, 1);
    EXPECT_EQ(view.deleted, std::vector<QString>{"B2"});
    EXPECT_EQ(QDir(inbox).entryList({"two*.eml"}), QStringList{"two.eml"});
    EXPECT_EQ(IdxFile::RecordNames(inbox), (QSet<QString>{"two", "left"}));
    // The record made from the headers is the one the run wrote.
    EXPECT_TRUE(readAll(side).contains(record)) << readAll(side).toStdString() << "\nwritten by the run:\n"
                                                << record.toStdString();

    // Every message now has its record: a further run adds only its own.
    data.m_bDownloading = false;
    ASSERT_EQ(DownloadRun(data, g_HtmlPage, view, log).Run().stored, 1);
    EXPECT_EQ(readAll(side).count('\n'), 3);
    EXPECT_EQ(IdxFile::RecordNames(inbox), (QSet<QString>{"two", "left", "two(0)"}));
}

} // namespace
