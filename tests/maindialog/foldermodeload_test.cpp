// The folder-mode load against the groupware fixture over real loopback sockets.

#include "DownDlgData.h"
#include "FolderModeLoad.h"
#include "GroupwareFixture.h"
#include "UiPrompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString kCookie = QStringLiteral("SessionId=f0ld3r");

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

class FolderModeLoadTest : public ::testing::Test {
protected:
    FolderModeLoadTest() { server.setRequiredCookie(kCookie.toStdString()); }

    FolderModeLoad::Source Source(const std::string& folder) const {
        return {q(server.baseUrl() + GroupwareFixture::folderListPath()),
                q(server.baseUrl() + GroupwareFixture::viewPattern()), q(folder), kCookie};
    }
    void Load(const std::string& folder) {
        load.Load(
            Source(folder), [this](int total, int requested) { OnProgress(total, requested); },
            [this](const MailMetaData& mail) { FolderModeLoad::AddMail(mail, data); });
    }
    virtual void OnProgress(int total, int requested) {
        progress.push_back(FolderModeLoad::ProgressText(total, requested));
    }

    GroupwareFixture server;
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt{prompt};
    FolderModeLoad load;
    DownDlgData data;
    std::map<int, QString>& indexUnid = data.m_mapIndexUnid;
    std::map<QString, QString>& unidTitle = data.m_mapUnidTitle;
    std::map<QString, QString>& unidFolder = data.m_mapUnidFolder;
    std::vector<QString> progress;
};

TEST_F(FolderModeLoadTest, ListsEveryMailOfTheFolderAndItsSubFolders) {
    const auto inbox = GroupwareFixture::makeEntries(450, "in");
    const auto project = GroupwareFixture::makeEntries(3, "pr");
    server.addFolder("Inbox", inbox);
    server.addFolder("Project", project, "Inbox\\Project");
    server.addFolder("Other", GroupwareFixture::makeEntries(4, "ot"));

    Load("Inbox");
    ASSERT_EQ(indexUnid.size(), 453u);
    EXPECT_EQ(indexUnid.begin()->first, 0);
    EXPECT_EQ(indexUnid.rbegin()->first, 452);
    EXPECT_EQ(indexUnid[0], q(inbox[0].unid));
    EXPECT_EQ(indexUnid[449], q(inbox[449].unid));
    EXPECT_EQ(indexUnid[450], q(project[0].unid));
    EXPECT_EQ(unidTitle[q(inbox[7].unid)], q(inbox[7].subject));
    EXPECT_EQ(unidFolder[q(inbox[7].unid)], "Inbox");
    EXPECT_EQ(unidFolder[q(project[2].unid)], "Project");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "Loading 3 of 3");
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Loading 450 of 450"), progress.end());
    for (const auto& request : server.requests())
        EXPECT_EQ(request.cookie, kCookie.toStdString()) << request.target;
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(FolderModeLoadTest, KeysFollowTheLargestKeyAndRepeatedMailsGetRowsOfTheirOwn) {
    server.addFolder("Box", {{"U1", "first", ""}, {"U2", "", ""}, {"U1", "first again", ""}});
    indexUnid = {{0, "OLD"}, {7, "KEPT"}}; // listed before the load
    Load("Box");
    ASSERT_EQ(indexUnid.size(), 5u);
    EXPECT_EQ(indexUnid[8], "U1");
    EXPECT_EQ(indexUnid[9], "U2");
    EXPECT_EQ(indexUnid[10], "U1");
    EXPECT_EQ(unidTitle["U1"], "first again");
    EXPECT_EQ(unidTitle["U2"], "Untitled");
}

// The folder list's path column becomes each folder's local path; a path that
// could lead out of the base folder is refused and named, and its folder's
// mails are still listed (they go to the base folder).
TEST_F(FolderModeLoadTest, FolderListGivesEachFolderItsLocalPath) {
    server.addFolder("Inbox", GroupwareFixture::makeEntries(2, "in"));
    server.addFolder("Project", GroupwareFixture::makeEntries(1, "pr"), "Inbox\\Project");
    server.addFolder("2026", {}, "Inbox\\Project\\2026");
    server.addFolder("Slashed", {}, "Inbox\\a/b"); // "/" arrives as a blank
    server.addFolder("Up", GroupwareFixture::makeEntries(1, "up"), "Inbox\\..");
    server.addFolder("Dot", {}, "Inbox\\.");
    server.addFolder("Gap", {}, "Inbox\\\\Gap");
    server.addFolder("Rooted", {}, "\\Rooted");
    server.addFolder("Trailing", {}, "Inbox\\");

    FolderModeLoad::FolderPaths folders;
    int calls = 0;
    load.Load(
        Source("Inbox"), [](int, int) {},
        [this](const MailMetaData& mail) { FolderModeLoad::AddMail(mail, data); },
        [&](const FolderModeLoad::FolderPaths& found) {
            folders = found;
            ++calls;
            EXPECT_TRUE(indexUnid.empty()); // known before the first mail arrives
        });
    EXPECT_EQ(calls, 1);
    const std::map<QString, QString> expected{{"Inbox", "Inbox"},
                                              {"Project", "Inbox\\Project"},
                                              {"2026", "Inbox\\Project\\2026"},
                                              {"Slashed", "Inbox\\a b"}};
    EXPECT_EQ(folders.paths, expected);
    ASSERT_EQ(folders.refused.size(), 5);
    for (const char* name : {"Up", "Dot", "Gap", "Rooted", "Trailing"})
        EXPECT_EQ(folders.refused.filter(QStringLiteral("\"%1\"").arg(name)).size(), 1) << name;
    EXPECT_EQ(unidFolder.size(), 4u); // Up's mail is listed too
    EXPECT_TRUE(prompt.boxes.empty());
}

class CancellingLoadTest : public FolderModeLoadTest {
protected:
    static constexpr int kSecondBatch = 6 * 200; // first mail of the second batch of six pages

    CancellingLoadTest() {
        server.setRequestListener([this](const GroupwareFixture::RecordedRequest& request) {
            HoldSecondBatchUntilCancelled(request);
        });
    }
    void OnProgress(int total, int requested) override {
        FolderModeLoadTest::OnProgress(total, requested);
        // Cancel pressed while the reader waits, and a second start that must not drop it.
        load.Cancel();
        cancelled = true;
        Load("Other");
    }
    // The pages of "Big" after its first batch are answered only once the cancel
    // has been given, so however slow the side that delivers the first batch,
    // the reader cannot have read the whole folder before the cancel.
    void HoldSecondBatchUntilCancelled(const GroupwareFixture::RecordedRequest& request) {
        const std::optional<std::string> start = request.param("start");
        if (request.path != std::string(GroupwareFixture::kDbPath) + "Big" || !start ||
            std::stoi(*start) < kSecondBatch)
            return;
        WaitFor(cancelled);
    }
    // Bounded only so that a broken reader ends the test instead of hanging it.
    static void WaitFor(const std::atomic<bool>& flag) {
        for (int waited = 0; !flag && waited < 3000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::atomic<bool> cancelled{false};
};

TEST_F(CancellingLoadTest, CancelStopsTheLoadAfterTheBatchUnderWay) {
    server.addFolder("Big", GroupwareFixture::makeEntries(2400, "bg"));
    server.addFolder("Other", GroupwareFixture::makeEntries(2, "ot"));
    Load("Big");
    // The first batch, and at most the one page of the next that was asked for before the cancel.
    EXPECT_GE(indexUnid.size(), std::size_t(kSecondBatch));
    EXPECT_LE(indexUnid.size(), std::size_t(kSecondBatch + 200));
    for (const auto& [key, id] : indexUnid)
        EXPECT_EQ(unidFolder[id], "Big");
    EXPECT_TRUE(load.HasReader());
    EXPECT_TRUE(prompt.boxes.empty());
}

// A cancelled load returns while the count of the folder it read ahead may
// still be on its way; Finish waits for it, so nothing runs on afterwards.
TEST_F(CancellingLoadTest, FinishWaitsForTheRequestsOfTheFoldersReadAhead) {
    server.addFolder("Big", GroupwareFixture::makeEntries(2400, "bg"));
    server.addFolder("Ahead", GroupwareFixture::makeEntries(2, "ah"), "Big\\Ahead");
    const std::string big = std::string(GroupwareFixture::kDbPath) + "Big";
    const std::string ahead = std::string(GroupwareFixture::kDbPath) + "Ahead";
    std::atomic<bool> aheadAsked{false};
    std::atomic<bool> loadReturned{false};
    std::atomic<bool> answered{false};
    server.setRequestListener([&](const GroupwareFixture::RecordedRequest& request) {
        HoldSecondBatchUntilCancelled(request);
        // The first batch ends only once the folder after "Big" has been asked for its count.
        if (request.path == big && request.param("start") == std::to_string(kSecondBatch - 200))
            WaitFor(aheadAsked);
        if (request.path != ahead)
            return;
        aheadAsked = true;
        // Held back until after the cancelled load has returned, and a while
        // longer, so that only a Finish that waits sees it answered.
        WaitFor(loadReturned);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        answered = true;
    });
    Load("Big");
    loadReturned = true;
    ASSERT_LT(indexUnid.size(), 2400u);
    ASSERT_TRUE(aheadAsked);
    load.Finish();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(load.HasReader());
}

TEST(FolderModeLoadRules, FolderModeAndProgressText) {
    EXPECT_TRUE(FolderModeLoad::IsFolderMode("F"));
    EXPECT_FALSE(FolderModeLoad::IsFolderMode("f"));
    EXPECT_FALSE(FolderModeLoad::IsFolderMode("FF"));
    EXPECT_EQ(FolderModeLoad::ProgressText(453, 200), "Loading 200 of 453");

    FolderModeLoad idle;
    idle.Cancel(); // no load yet: nothing to stop
    EXPECT_FALSE(idle.HasReader());
}

TEST(FolderModeLoadRules, LocalFolderPathRefusesLevelsThatLeaveTheBaseFolder) {
    const std::pair<QString, QString> cases[] = {
        {"Inbox", "Inbox"},
        {"Inbox\\Project\\2026", "Inbox\\Project\\2026"},
        {"..", ""},
        {"Inbox\\..\\..\\etc", ""},
        {"Inbox\\.", ""},
        {"", ""},
        {"\\Inbox", ""},
        {"Inbox\\", ""},
        {"Inbox\\\\Project", ""},
        {"Inbox/../../etc", ""},
        {QString("In") + QChar(0) + "box", ""},
        {"..Inbox\\a..b", "..Inbox\\a..b"},
    };
    for (const auto& [server, local] : cases)
        EXPECT_EQ(FolderModeLoad::LocalFolderPath(server), local) << server.toStdString();
}

// Step into a server folder's mirror only once: a selected folder that is a
// mirror already gives way to the folder above it, whichever folder is read,
// so that a mail of "Inbox\Project" has one place.
TEST(FolderModeLoadRules, RunBaseFolderCutsTheMirrorWhicheverFolderIsRead) {
    const std::pair<const char*, const char*> cases[] = {
        {"/s/kim/Inbox", "/s/kim"},           {"/s/kim/Inbox/", "/s/kim"},
        {"/s/kim/MyInbox", "/s/kim/MyInbox"},                       // whole levels only
        {"/s/kim/inbox", "/s/kim/inbox"},                           // names differ by case
        {"/s/kim/Sent", "/s/kim/Sent"},       {"/Inbox", "/Inbox"}, // nothing would be left
        {"/s/kim/Inbox/Project", "/s/kim"},   {"/s/kim/Project", "/s/kim/Project"},
        {"/s/kim/Missing", "/s/kim/Missing"},
    };
    DownDlgData data;
    data.m_mapFolderPath = {{"Inbox", "Inbox"}, {"Project", "Inbox\\Project"}, {"Empty", ""}};
    for (const char* key : {"Inbox", "Project", "Missing"}) {
        data.m_strFolderKey = key;
        for (const auto& [selected, base] : cases)
            EXPECT_EQ(FolderModeLoad::RunBaseFolder(selected, data), base) << key << " " << selected;
    }
}

} // namespace
