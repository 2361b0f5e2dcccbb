// The folder-mode reader against the groupware fixture over real loopback sockets.

#include "GroupwareFixture.h"
#include "MailDirectoryBuilder.h"
#include "UiPrompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Fault = GroupwareFixture::Fault;
const std::string kCookie = "SessionId=t0k3n";
const std::string kView = std::string(GroupwareFixture::kDbPath);

std::u16string u16(const std::string& text) {
    return QString::fromStdString(text).toStdU16String();
}
std::string u8(const std::u16string& text) {
    return QString::fromStdU16String(text).toStdString();
}

struct Delivered {
    std::string unid;
    std::string subject;
    std::string folder;
    int index;
};

// Runs one load the way the main dialog does: folder list, then the named folder.
class Load {
public:
    explicit Load(GroupwareFixture& fixture) : server(fixture) {
        builder.SetProgressCallback([this](int total, int requested) {
            progress.emplace_back(total, requested);
            if (onProgress)
                onProgress();
        });
    }

    void Run(const std::string& folder, const std::string& pattern = GroupwareFixture::viewPattern()) {
        builder.Request(u16(server.baseUrl() + GroupwareFixture::folderListPath()), u16(kCookie));
        builder.ReadFolders();
        builder.DownloadFolders(u16(folder), u16(server.baseUrl() + pattern), [this](MailMetaData& mail) {
            mails.push_back({u8(mail.unid), u8(mail.subject), u8(mail.folder), mail.index});
        });
    }

    // "count" and "start" of each view request of a folder, in arrival order ("-" when absent).
    std::vector<std::string> ViewRequests(const std::string& folder) const {
        std::vector<std::string> seen;
        for (const auto& request : server.requests()) {
            if (request.path != kView + folder)
                continue;
            EXPECT_EQ(request.cookie, kCookie);
            seen.push_back(request.param("count").value_or("-") + "/" + request.param("start").value_or("-"));
        }
        return seen;
    }

    GroupwareFixture& server;
    MailDirectoryBuilder builder;
    std::vector<Delivered> mails;
    std::vector<std::pair<int, int>> progress;
    std::function<void()> onProgress;
};

// What the reader must ask for a folder of total entries: the count, then each page.
std::vector<std::string> expectedRequests(int total) {
    std::vector<std::string> expected{"0/-"};
    for (int start = 0; start < total; start += 200)
        expected.push_back(std::to_string(std::min(200, total - start)) + "/" +
                           (start == 0 ? "-" : std::to_string(start)));
    return expected;
}

void expectWholeFolder(const std::vector<Delivered>& mails, std::size_t from, const std::string& folder,
                       const std::vector<GroupwareFixture::ViewEntry>& entries) {
    ASSERT_GE(mails.size(), from + entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Delivered& mail = mails[from + i];
        ASSERT_EQ(mail.unid, entries[i].unid) << folder << " entry " << i;
        EXPECT_EQ(mail.subject, entries[i].subject);
        EXPECT_EQ(mail.folder, folder);
        EXPECT_EQ(mail.index, static_cast<int>(i));
    }
}

class MailReaderTest : public ::testing::Test {
protected:
    GroupwareFixture server;
    RecordingUiPrompt prompt;
    ScopedUiPrompt scopedPrompt{prompt};
};

TEST_F(MailReaderTest, DeliversEveryEntryOnceInOrderWithExactPaging) {
    for (int size : {1, 201, 1200, 2401}) {
        const std::string name = "Size" + std::to_string(size);
        const auto entries = GroupwareFixture::makeEntries(static_cast<std::size_t>(size), name);
        server.addFolder(name, entries);
        server.clearRequests();

        Load load(server);
        load.Run(name);
        EXPECT_EQ(load.mails.size(), entries.size()) << name;
        expectWholeFolder(load.mails, 0, name, entries);
        EXPECT_EQ(load.ViewRequests(name), expectedRequests(size)) << name;
        ASSERT_FALSE(load.progress.empty());
        EXPECT_EQ(load.progress.back(), std::make_pair(size, size));
        EXPECT_TRUE(load.builder.Failures().isEmpty());
    }
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(MailReaderTest, ReadsAFolderWithItsSubFoldersAndNothingElse) {
    const auto inbox = GroupwareFixture::makeEntries(450, "in");
    const auto project = GroupwareFixture::makeEntries(3, "pr");
    const auto deep = GroupwareFixture::makeEntries(2, "dp");
    server.addFolder("Inbox", inbox);
    server.addFolder("Project", project, "Inbox\\Project");
    server.addFolder("Deep", deep, "Inbox\\Project\\Deep");
    server.addFolder("Other", GroupwareFixture::makeEntries(5, "ot"));

    Load load(server);
    load.Run("Inbox");
    ASSERT_EQ(load.mails.size(), 455u);
    expectWholeFolder(load.mails, 0, "Inbox", inbox);
    expectWholeFolder(load.mails, 450, "Project", project);
    expectWholeFolder(load.mails, 453, "Deep", deep);
    EXPECT_TRUE(load.ViewRequests("Other").empty());
}

TEST_F(MailReaderTest, ReadsAFolderTheListLacksOnItsOwn) {
    const auto entries = GroupwareFixture::makeEntries(3, "al");
    server.addFolder("Alone", entries);
    server.failNext(GroupwareFixture::folderListPath(), Fault::ServerError);

    Load load(server);
    load.Run("Alone");
    expectWholeFolder(load.mails, 0, "Alone", entries);
    // The missing folder list is reported once, at the end of the load.
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(prompt.boxes[0].text.contains(QStringLiteral("folder list")));
}

TEST_F(MailReaderTest, FolderNamesGoIntoTheAddressLiterally) {
    for (const std::string name : {"100%s & 기타 #1", "a%25b?c=d", "2026/12"}) {
        const auto entries = GroupwareFixture::makeEntries(2, "lit");
        server.addFolder(name, entries);
        server.clearRequests();

        Load load(server);
        load.Run(name);
        expectWholeFolder(load.mails, 0, name, entries);
        EXPECT_EQ(load.ViewRequests(name), expectedRequests(2)) << name;
    }
}

TEST_F(MailReaderTest, BuildsPageAddressesFromThePattern) {
    MailDirectory folder;
    folder.SetName(u"Inbox");
    const struct {
        const char16_t* pattern;
        int start;
        int count;
        const char16_t* address;
    } cases[] = {
        {u"http://h/db/%s?ReadViewEntries&count=30", 0, 0, u"http://h/db/Inbox?ReadViewEntries&count=0"},
        {u"http://h/db/%s?ReadViewEntries&count=30", 400, 200,
         u"http://h/db/Inbox?ReadViewEntries&count=200&start=400"},
        {u"http://h/db/%s?ReadViewEntries", 0, 200,
         u"http://h/db/Inbox?ReadViewEntries&count=200"},                    // count always sent
        {u"http://h/db/%s", 200, 1, u"http://h/db/Inbox?count=1&start=200"}, // no "?": the text is kept
        {u"http://h/%7E/%s?view=%s&start=9&count=1", 0, 5, u"http://h/%7E/Inbox?view=Inbox&start=9&count=5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folder.BuildPageUrl(c.pattern, c.start, c.count), c.address) << u8(c.pattern);
}

TEST_F(MailReaderTest, FolderPathsAreCleanedAndSplitAtTheLastBackslash) {
    MailDirectory folder;
    folder.SetPath(u"Inbox\\Pro:ject|2");
    EXPECT_EQ(folder.Path(), u"Inbox\\Pro ject 2");
    EXPECT_EQ(folder.ParentPath(), u"Inbox");
    EXPECT_EQ(folder.Leaf(), u"Pro ject 2");
    folder.SetPath(u"Top");
    EXPECT_EQ(folder.ParentPath(), u"");
    EXPECT_EQ(folder.Leaf(), u"Top");
}

TEST_F(MailReaderTest, MissingSubjectsReadAsUntitled) {
    CXmlDom document;
    ASSERT_TRUE(document.InitXMLDom(QStringLiteral(
        "<viewentries toplevelentries='2'>"
        "<viewentry unid='A'><entrydata><text>d</text></entrydata><entrydata><text>f</text></entrydata>"
        "<entrydata><text>three columns</text></entrydata></viewentry>"
        "<viewentry unid='B'><entrydata><text>d</text></entrydata><entrydata><text>f</text></entrydata>"
        "<entrydata><text></text></entrydata><entrydata><text>c3</text></entrydata></viewentry>"
        "</viewentries>")));
    MailDirectory::ReadMailResult page;
    page.start = 400;
    ASSERT_EQ(MailDirectory::ParsePage(document, page, u"F"), MailDirectory::PageParse::Ok);
    ASSERT_EQ(page.entries.size(), 2u);
    EXPECT_EQ(page.entries[0]->subject, u"Untitled");
    EXPECT_EQ(page.entries[0]->column3, u"");
    EXPECT_EQ(page.entries[0]->index, 400);
    EXPECT_EQ(page.entries[1]->subject, u"Untitled");
    EXPECT_EQ(page.entries[1]->column3, u"c3");
    EXPECT_EQ(page.entries[1]->unid, u"B");
}

// A page's rows are used only when every entry has both its columns and its id,
// so an id can never end up on the row of another entry.
TEST_F(MailReaderTest, PagesWithIncompleteEntriesGiveNoMails) {
    const QString columns =
        QStringLiteral("<entrydata><text>d</text></entrydata><entrydata><text>f</text></entrydata>"
                       "<entrydata><text>s</text></entrydata><entrydata><text>c</text></entrydata>");
    const struct {
        const char* label;
        QString entries;
        MailDirectory::PageParse expected;
    } cases[] = {
        {"complete",
         "<viewentry unid='A'>" + columns + "</viewentry><viewentry unid='B'>" + columns + "</viewentry>",
         MailDirectory::PageParse::Ok},
        {"no entries", QString(), MailDirectory::PageParse::NoRows},
        {"an id missing",
         "<viewentry unid='A'>" + columns + "</viewentry><viewentry>" + columns + "</viewentry>",
         MailDirectory::PageParse::MissingIds},
        // Two entries with an id and two rows, but not from the same entries.
        {"id and row on different entries",
         "<viewentry unid='A'>" + columns + "</viewentry><viewentry>" + columns +
             "</viewentry><viewentry unid='C'></viewentry>",
         MailDirectory::PageParse::MissingIds},
    };
    for (const auto& c : cases) {
        CXmlDom document;
        ASSERT_TRUE(document.InitXMLDom("<viewentries toplevelentries='3'>" + c.entries + "</viewentries>"));
        MailDirectory::ReadMailResult page;
        EXPECT_EQ(MailDirectory::ParsePage(document, page, u"F"), c.expected) << c.label;
        EXPECT_EQ(page.entries.size(), c.expected == MailDirectory::PageParse::Ok ? 2u : 0u) << c.label;
    }
}

// A fault on one page or one folder costs only that page or folder; the user is told once.
TEST_F(MailReaderTest, FaultsCostOnlyTheirPageOrFolder) {
    const auto big = GroupwareFixture::makeEntries(1000, "bg");
    const auto sub = GroupwareFixture::makeEntries(250, "sb");
    server.addFolder("Big", big);
    server.addFolder("Sub", sub, "Big\\Sub");
    const std::string bigPage = kView + "Big?ReadViewEntries&count=200&start=";

    const struct {
        const char* label;
        std::string key;
        Fault fault;
        std::size_t bigDelivered; // of the 1000 mails of Big
        bool told;
        const char* why; // what the message says of the cause
    } cases[] = {
        {"missing unid", bigPage + "200", Fault::MissingUnid, 800, true, ""},
        {"server error", bigPage + "400", Fault::ServerError, 800, true, "HTTP 500"},
        {"not found", bigPage + "400", Fault::NotFound, 800, true, "HTTP 404"},
        {"redirect", bigPage + "400", Fault::Redirect, 800, true, ""}, // to "/", which is not found
        // The transfer's own error text, not only "could not be reached".
        {"truncated", bigPage + "600", Fault::TruncatedBody, 800, true, "transfer closed"},
        {"indented", bigPage + "200", Fault::IndentedXml, 1000, false, ""},
        {"login page", bigPage + "800", Fault::LoginPage, 800, true, ""},
        // A page without mails costs only that page: the pages after it are still read.
        {"login page early", bigPage + "200", Fault::LoginPage, 800, true, ""},
        {"no count", kView + "Big?ReadViewEntries&count=0", Fault::MissingTopLevelEntries, 0, true, ""},
    };
    for (const auto& c : cases) {
        server.failNext(c.key, c.fault);
        prompt.boxes.clear();
        Load load(server);
        load.Run("Big");

        std::map<std::string, std::size_t> perFolder;
        for (const Delivered& mail : load.mails)
            ++perFolder[mail.folder];
        EXPECT_EQ(perFolder["Big"], c.bigDelivered) << c.label;
        EXPECT_EQ(perFolder["Sub"], sub.size()) << c.label; // the load goes on
        expectWholeFolder(load.mails, perFolder["Big"], "Sub", sub);
        ASSERT_EQ(prompt.boxes.size(), c.told ? 1u : 0u) << c.label;
        if (c.told) {
            EXPECT_TRUE(prompt.boxes[0].text.contains(QStringLiteral("Big"))) << c.label;
            EXPECT_TRUE(prompt.boxes[0].text.contains(QLatin1String(c.why), Qt::CaseInsensitive))
                << c.label << ": " << prompt.boxes[0].text.toStdString();
        }
        // The pages around a failed page arrive in order.
        for (std::size_t i = 1; i < load.mails.size(); ++i) {
            if (load.mails[i].folder == load.mails[i - 1].folder) {
                EXPECT_LT(load.mails[i - 1].index, load.mails[i].index) << c.label;
            }
        }
    }
}

// A view that ends before the count it announced (mails deleted meanwhile, or a
// wrong count) ends the folder quietly: no request for every page it claimed.
TEST_F(MailReaderTest, AViewThatEndsEarlyEndsTheFolder) {
    server.addResource(kView + "Shrunk",
                       "<?xml version=\"1.0\"?><viewentries toplevelentries=\"100000\"></viewentries>",
                       "text/xml; charset=utf-8");
    const auto next = GroupwareFixture::makeEntries(3, "nx");
    server.addFolder("Next", next, "Shrunk\\Next");
    server.addFolder("Shrunk", {});

    Load load(server);
    load.Run("Shrunk");
    expectWholeFolder(load.mails, 0, "Next", next);
    // The count, the first page, and at most the pages already under way when it came back.
    EXPECT_LE(load.ViewRequests("Shrunk").size(), 1u + 3u);
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(MailReaderTest, CancelStopsFurtherRequests) {
    server.addFolder("Root", GroupwareFixture::makeEntries(3000, "rt"));
    for (const char* child : {"C1", "C2", "C3", "C4"})
        server.addFolder(child, GroupwareFixture::makeEntries(10, child), std::string("Root\\") + child);

    Load load(server);
    std::size_t requestsAtCancel = 0;
    MailDirectory::RunToken taken;
    load.onProgress = [&] {
        if (!taken) {
            taken = load.builder.TakeRunToken();
            requestsAtCancel = server.requests().size();
        }
    };
    load.Run("Root");
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);

    // Only requests already under way when Cancel came (one per open folder) still arrive.
    EXPECT_LE(server.requests().size(), requestsAtCancel + 3);
    EXPECT_LE(load.ViewRequests("Root").size(), 1u + 12u);
    EXPECT_TRUE(load.ViewRequests("C3").empty());
    EXPECT_TRUE(load.ViewRequests("C4").empty());
    EXPECT_LE(load.mails.size(), 12u * 200u);
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(MailReaderTest, ACallbackThatThrowsLeavesNoTaskBehind) {
    server.addFolder("Root", GroupwareFixture::makeEntries(2000, "rt"));
    server.addFolder("Child", GroupwareFixture::makeEntries(900, "ch"), "Root\\Child");
    server.setLatency(std::chrono::milliseconds(20));

    // The callback is the builder's to the end: its last copy goes after the
    // builder has ended the run. Until then the server holds back the first page
    // of Root's second batch, which was requested while the first batch was
    // delivered; so the pages behind it find the run over, whatever the timing.
    struct RunOver {
        std::mutex mutex;
        std::condition_variable changed;
        bool over = false;
    };
    const auto runOver = std::make_shared<RunOver>();
    std::shared_ptr<void> callbackAlive(nullptr, [runOver](void*) {
        std::lock_guard lock(runOver->mutex);
        runOver->over = true;
        runOver->changed.notify_all();
    });
    server.setRequestListener([runOver](const GroupwareFixture::RecordedRequest& request) {
        if (request.path != kView + "Root" || request.param("start") != "1200")
            return;
        std::unique_lock lock(runOver->mutex);
        runOver->changed.wait_for(lock, std::chrono::seconds(60), [&] { return runOver->over; });
    });
    {
        MailDirectoryBuilder builder;
        builder.Request(u16(server.baseUrl() + GroupwareFixture::folderListPath()), u16(kCookie));
        ASSERT_TRUE(builder.ReadFolders());
        EXPECT_THROW(builder.DownloadFolders(u"Root", u16(server.baseUrl() + GroupwareFixture::viewPattern()),
                                             [alive = std::move(callbackAlive)](MailMetaData&) {
                                                 throw std::runtime_error("dialog gone");
                                             }),
                     std::runtime_error);
    } // the builder waits here for the page reads it started, which skip their requests
    EXPECT_TRUE(runOver->over);
    const std::size_t settled = server.requests().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.requests().size(), settled);

    Load seen(server);
    // Root: the count, the first batch, and the one page under way when the
    // callback threw; the rest of the second batch is skipped.
    EXPECT_LE(seen.ViewRequests("Root").size(), 1u + 6u + 1u);
    EXPECT_GE(seen.ViewRequests("Root").size(), 1u + 6u);
    // Child is counted ahead; its pages start only once its count is in while
    // Root is read, and then fit in one batch.
    EXPECT_LE(seen.ViewRequests("Child").size(), 1u + 5u);
}

} // namespace
