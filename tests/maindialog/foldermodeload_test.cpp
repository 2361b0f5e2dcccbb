// The folder-mode load against the groupware fixture over real loopback sockets.

#include "DownDlgData.h"
#include "FolderModeLoad.h"
#include "GroupwareFixture.h"
#include "UiPrompt.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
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

class CancellingLoadTest : public FolderModeLoadTest {
protected:
    void OnProgress(int total, int requested) override {
        FolderModeLoadTest::OnProgress(total, requested);
        // Cancel pressed while the reader waits, and a second start that must not drop it.
        load.Cancel();
        Load("Other");
    }
};

TEST_F(CancellingLoadTest, CancelStopsTheLoadAfterTheBatchUnderWay) {
    server.addFolder("Big", GroupwareFixture::makeEntries(2400, "bg"));
    server.addFolder("Other", GroupwareFixture::makeEntries(2, "ot"));
    Load("Big");
    EXPECT_GT(indexUnid.size(), 0u);
    EXPECT_LT(indexUnid.size(), 2400u);
    for (const auto& [key, id] : indexUnid)
        EXPECT_EQ(unidFolder[id], "Big");
    EXPECT_TRUE(load.HasReader());
    EXPECT_TRUE(prompt.boxes.empty());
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

} // namespace
