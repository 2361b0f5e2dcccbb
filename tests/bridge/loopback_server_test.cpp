// The bridge over real loopback sockets: completion, keep-alive, addresses, limits and shutdown.

#include "HTTPServer.h"

#include "LoopbackClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <regex>
#include <span>
#include <vector>

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// 8 MB with a pattern that shows a lost, repeated or reordered piece.
const std::string& BigReply() {
    static const std::string reply = [] {
        std::string body = "abcdefghijklmnopqrstuvw"; // doubled whole periods keep the pattern
        while (body.size() < 8000000)
            body += body;
        body.resize(8000000);
        return "HTTP/1.1 200 OK\r\nContent-Length: 8000000\r\n\r\n" + body;
    }();
    return reply;
}

// Counts the requests it parses and notes their order; can answer with a large body to keep a
// sender busy, and can hold its thread on "/hold" until released.
class TestServer : public CHTTPServer {
public:
    ~TestServer() override { Shutdown(); }

    bool ParseRequest(const std::string& request, std::string& response, bool& keepAlive) override {
        ++parsed;
        {
            std::lock_guard lock(m_orderMutex);
            m_order.push_back(request.substr(0, request.find(' ', 4)));
        }
        if (request.find("/big") != std::string::npos) {
            response = BigReply();
            return true;
        }
        if (request.find("/hold") != std::string::npos) {
            std::unique_lock lock(m_orderMutex);
            m_released.wait_for(lock, kHeldAtMost, [this] { return m_release; });
        }
        return CHTTPServer::ParseRequest(request, response, keepAlive);
    }

    void Release() {
        {
            std::lock_guard lock(m_orderMutex);
            m_release = true;
        }
        m_released.notify_all();
    }

    // The request lines ("GET <target>") in the order they were parsed.
    std::vector<std::string> Order() {
        std::lock_guard lock(m_orderMutex);
        return m_order;
    }

    int Clients() const {
        ServerStats stats;
        GetStats(stats);
        return stats.clients;
    }

    std::atomic<int> parsed = 0;

private:
    static constexpr auto kHeldAtMost = std::chrono::seconds(30);
    std::mutex m_orderMutex;
    std::condition_variable m_released;
    bool m_release = false;
    std::vector<std::string> m_order;
};

// Ends a test whose server hangs; long enough for a machine under heavy load.
constexpr auto kHungAfter = 30s;
// Time-outs that a test must never wait for: far above kHungAfter, so that waiting for one fails
// the test instead of passing slowly.
constexpr int kNeverMs = 90000;

// Limits whose first-request deadline a test never waits for.
ServerLimits Limits(int maxClients, std::size_t maxRequestBytes) {
    return {maxClients, maxRequestBytes, kNeverMs};
}

std::string Request(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

class LoopbackServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ThreadSanitizer starts a helper thread of its own with the first thread: count after it.
        std::thread([] {}).join();
        m_threadsBefore = ProcessThreadCount();
        m_server.SetLogFolder(m_logFolder.Path());
    }

    void Start(int timeoutMs = 10000) {
        ASSERT_TRUE(m_server.Start("C:\\", "index.html", 0, timeoutMs));
        const auto addresses = m_server.GetListenAddresses();
        ASSERT_FALSE(addresses.empty());
        m_port = addresses.front().port;
    }

    std::string Log() const { return ReadUtf16LogAsAscii((m_logFolder.Path() / "RURodade.log").string()); }

    TempFolder m_logFolder;
    TestServer m_server;
    int m_port = 0;
    int m_threadsBefore = 0;
};

TEST_F(LoopbackServerTest, ListensOnLoopbackAddressesOnly) {
    Start();
    const auto addresses = m_server.GetListenAddresses();
    for (const ListenAddress& address : addresses) {
        EXPECT_THAT(address.address, ::testing::AnyOf("127.0.0.1", "::1"));
        EXPECT_EQ(address.port, m_port);
    }
    EXPECT_EQ(addresses.front().address, "127.0.0.1");
    if (addresses.size() == 2) {
        LoopbackClient client(m_port, true);
        ASSERT_TRUE(client.Connected());
        client.Send("GET /install HTTP/1.1\r\nHost: [::1]\r\n\r\n");
        EXPECT_THAT(client.ReadUntilClose(), HasSubstr("{\"install\": true}"));
    }
}

TEST_F(LoopbackServerTest, RequestInThreePiecesIsAnsweredOnce) {
    Start();
    LoopbackClient client(m_port);
    ASSERT_TRUE(client.Connected());
    for (const char* piece : {"GET /inst", "all HTTP/1.1\r\nHost: 127.0.0.1\r\n", "\r\n"}) {
        client.Send(piece);
        std::this_thread::sleep_for(30ms);
    }
    const std::string reply = client.ReadUntilClose();
    EXPECT_EQ(m_server.parsed, 1);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos);
}

TEST_F(LoopbackServerTest, KeepAliveServesTwoRequestsOnOneConnection) {
    Start();
    LoopbackClient client(m_port);
    ASSERT_TRUE(client.Connected());
    for (int i = 0; i < 2; ++i) {
        client.Send(Request("/install", "Connection: Keep-Alive\r\n"));
        const std::string reply = client.ReadReply();
        EXPECT_THAT(reply, HasSubstr("\r\nConnection: Keep-Alive\r\n"));
        EXPECT_TRUE(reply.ends_with("{\"install\": true}"));
    }
    EXPECT_EQ(m_server.parsed, 2);
    EXPECT_EQ(m_server.Clients(), 1);
}

// Between their requests, kept-alive connections wait on the server's event loop, not on a thread
// each; requests that arrive together on many of them are all answered.
TEST_F(LoopbackServerTest, KeptAliveConnectionsNeedNoThreadEach) {
    Start();
    const int serving = ProcessThreadCount();
    const std::string request = Request("/install", "Connection: Keep-Alive\r\n");
    constexpr int kConnections = 40;
    std::size_t replyBytes = 0;
    {
        std::vector<std::unique_ptr<LoopbackClient>> pages;
        for (int i = 0; i < kConnections; ++i) {
            pages.push_back(std::make_unique<LoopbackClient>(m_port));
            pages.back()->Send(request);
            const std::string reply = pages.back()->ReadReply();
            EXPECT_TRUE(reply.ends_with("{\"install\": true}"));
            replyBytes += reply.size();
        }
        for (const auto& page : pages)
            page->Send(request);
        for (const auto& page : pages) {
            const std::string reply = page->ReadReply();
            EXPECT_TRUE(reply.ends_with("{\"install\": true}"));
            replyBytes += reply.size();
        }
        EXPECT_EQ(m_server.Clients(), kConnections);
        EXPECT_LT(ProcessThreadCount(), serving + kConnections / 2);
    }
    EXPECT_TRUE(WaitUntil([this] { return m_server.Clients() == 0; }));
    EXPECT_TRUE(WaitUntil([serving] { return ProcessThreadCount() == serving; }));
    EXPECT_EQ(m_server.parsed, 2 * kConnections);
    // Counted by the threads that served the connections.
    ServerStats stats;
    m_server.GetStats(stats);
    EXPECT_EQ(stats.totalConnections, kConnections);
    EXPECT_EQ(stats.distinctAddresses, 1);
    EXPECT_DOUBLE_EQ(stats.kbSent * 1024, static_cast<double>(replyBytes));
    EXPECT_DOUBLE_EQ(stats.kbReceived * 1024, 2.0 * kConnections * static_cast<double>(request.size()));
}

TEST_F(LoopbackServerTest, KeptAliveConnectionClosesAtTheClientTimeOut) {
    Start(300);
    LoopbackClient page(m_port);
    page.Send(Request("/install", "Connection: Keep-Alive\r\n"));
    EXPECT_THAT(page.ReadReply(), StartsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(page.WaitClosed(kHungAfter));
    EXPECT_TRUE(WaitUntil([this] { return m_server.Clients() == 0; }));
}

TEST_F(LoopbackServerTest, BrowserStyleJsonpRequest) {
    Start();
    LoopbackClient client(m_port);
    ASSERT_TRUE(client.Connected());
    client.Send("GET /install?callback=cb HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) +
                "\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nReferer: https://groupware.example/mail\r\n"
                "Connection: keep-alive\r\n\r\n");
    const std::string reply = client.ReadReply();
    const std::regex expected(
        "HTTP/1\\.1 200 OK\r\nDate: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT\r\n"
        "Server: X-Brimvault/3\\.5\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
        "Content-Length: 21\r\nConnection: Keep-Alive\r\nContent-Type: application/javascript\r\n\r\n"
        "cb\\(\\{\"install\": true\\}\\)");
    EXPECT_TRUE(std::regex_match(reply, expected)) << reply;
}

TEST_F(LoopbackServerTest, AddUnidOverTheSocketReachesTheSink) {
    std::string received;
    m_server.SetNotifySink([&received](const std::string& ids) { return received = ids, 1; });
    Start();
    LoopbackClient client(m_port);
    client.Send(Request("/addUNID?unid=ABC%7CDEF&callback=f"));
    EXPECT_TRUE(client.ReadUntilClose().ends_with("f({\"addunid\": true})"));
    EXPECT_EQ(received, "ABC%7CDEF");
}

// A body announced by a GET is never read as the next request: the request is refused and the
// connection closed, so the ids inside the body reach no one.
TEST_F(LoopbackServerTest, ABodyIsNeverReadAsARequest) {
    int sinkCalls = 0;
    m_server.SetNotifySink([&sinkCalls](const std::string&) { return ++sinkCalls, 1; });
    Start();
    const std::string smuggled = Request("/addUNID?unid=SMUGGLED", "Connection: Keep-Alive\r\n");
    for (const std::string& announce : {"Content-Length: " + std::to_string(smuggled.size()) + "\r\n",
                                        std::string("Transfer-Encoding: chunked\r\n")}) {
        LoopbackClient client(m_port);
        client.Send(Request("/install", "Connection: Keep-Alive\r\n" + announce) + smuggled);
        const std::string replies = client.ReadUntilClose();
        EXPECT_THAT(replies, StartsWith("HTTP/1.0 400 Bad Request\r\n"));
        EXPECT_EQ(replies.find("HTTP/", 1), std::string::npos) << replies;
    }
    EXPECT_EQ(sinkCalls, 0);
}

// A stand-in for a UI thread that is busy: posted tasks wait until the test runs them.
struct HeldTasks {
    NotifySink::Poster Poster() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        };
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return tasks.size();
    }
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

// Every wait of the server is far longer than the bound on Shutdown, so a thread that the stop does
// not wake fails the test whatever the machine's speed.
TEST_F(LoopbackServerTest, ShutdownIsPromptWhateverTheClientsAreDoing) {
    HeldTasks ui;
    int sinkCalls = 0;
    m_server.SetNotifySink([&sinkCalls](const std::string&) { return ++sinkCalls, 1; }, ui.Poster());
    m_server.SetNotifyTimeout(std::chrono::milliseconds(kNeverMs));
    m_server.SetLimits(Limits(64, 1024));
    Start(kNeverMs);

    LoopbackClient idle(m_port);
    LoopbackClient keptAlive(m_port);
    keptAlive.Send(Request("/install", "Connection: Keep-Alive\r\n"));
    ASSERT_THAT(keptAlive.ReadReply(), StartsWith("HTTP/1.1 200 OK"));
    LoopbackClient halfSent(m_port);
    halfSent.Send("GET /install HTTP/1.1\r\nHost: 127.0");
    LoopbackClient blocked(m_port); // never reads its 8 MB reply
    blocked.Send(Request("/big"));
    LoopbackClient waitingForSink(m_port);
    waitingForSink.Send(Request("/addUNID?unid=ABC"));
    // The blocked one sends its last reply and no longer counts.
    ASSERT_TRUE(WaitUntil([&] { return m_server.Clients() == 4 && ui.Count() == 1; }));
    ASSERT_TRUE(blocked.WaitReadable(kHungAfter)); // its reply is on the way

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_server.Shutdown());
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHungAfter);
    EXPECT_EQ(ProcessThreadCount(), m_threadsBefore);
    EXPECT_TRUE(idle.WaitClosed(kHungAfter));
    EXPECT_TRUE(keptAlive.WaitClosed(kHungAfter));

    ui.tasks.front()(); // the UI thread gets to the call after the bridge stopped
    EXPECT_EQ(sinkCalls, 0);
}

// Requests that arrive together on kept-alive connections are often reported in one wake; the one
// that waits for the receiver (which the test never runs) must not hold the others back.
TEST_F(LoopbackServerTest, ARequestWaitingForTheReceiverHoldsNoOtherConnection) {
    HeldTasks ui;
    m_server.SetNotifySink([](const std::string&) { return 1; }, ui.Poster());
    m_server.SetNotifyTimeout(std::chrono::milliseconds(kNeverMs));
    Start(kNeverMs);
    const std::string keepAlive = "Connection: Keep-Alive\r\n";
    std::vector<std::unique_ptr<LoopbackClient>> pages;
    for (int i = 0; i < 8; ++i) {
        pages.push_back(std::make_unique<LoopbackClient>(m_port));
        pages.back()->Send(Request("/install", keepAlive));
        EXPECT_THAT(pages.back()->ReadReply(), StartsWith("HTTP/1.1 200 OK"));
    }
    for (int round = 0; round < 3; ++round) {
        pages[round]->Send(Request("/addUNID?unid=ABC", keepAlive));
        for (std::size_t i = round + 1; i < pages.size(); ++i)
            pages[i]->Send(Request("/install", keepAlive));
        for (std::size_t i = round + 1; i < pages.size(); ++i)
            EXPECT_THAT(pages[i]->ReadReply(), StartsWith("HTTP/1.1 200 OK")) << round << " " << i;
    }
    // The requests for the receiver may come last.
    EXPECT_TRUE(WaitUntil([&] { return ui.Count() == 3; }));
    m_server.Shutdown();
}

// As many calls as there are slots, all for a receiver that never answers: only a few wait for
// it, the others are answered busy at once and leave their slots, so the page still gets through.
TEST_F(LoopbackServerTest, CallsWaitingForTheReceiverLeaveRoomForThePage) {
    HeldTasks ui;
    m_server.SetNotifySink([](const std::string&) { return 1; }, ui.Poster());
    m_server.SetNotifyTimeout(std::chrono::milliseconds(kNeverMs));
    constexpr int kSlots = 16;
    m_server.SetLimits(Limits(kSlots, 1024));
    Start(kNeverMs);
    std::vector<std::unique_ptr<LoopbackClient>> calls;
    for (int i = 0; i < kSlots; ++i) {
        calls.push_back(std::make_unique<LoopbackClient>(m_port));
        calls.back()->Send(Request("/addUNID?unid=ABC", "Connection: Keep-Alive\r\n"));
    }
    const int waiting = NotifySink::kDefaultMaxWaitingCalls;
    const auto answered = [&calls] {
        return std::count_if(calls.begin(), calls.end(),
                             [](const auto& call) { return call->WaitReadable(0ms); });
    };
    ASSERT_TRUE(WaitUntil([&] { return answered() == kSlots - waiting; }));
    for (const auto& call : calls) {
        if (!call->WaitReadable(0ms))
            continue;
        const std::string reply = call->ReadUntilClose(kHungAfter);
        EXPECT_THAT(reply, StartsWith("HTTP/1.0 503 Service Unavailable\r\n"));
        EXPECT_THAT(reply, HasSubstr("\r\nRetry-After: 1\r\n"));
    }
    EXPECT_EQ(ui.Count(), static_cast<std::size_t>(waiting));
    for (int i = 0; i < kSlots; ++i) {
        LoopbackClient page(m_port);
        page.Send(Request("/install"));
        EXPECT_TRUE(page.ReadUntilClose(kHungAfter).ends_with("{\"install\": true}")) << i;
    }
    m_server.Shutdown();
}

// The next request of a kept-alive connection may arrive while its thread still answers the one
// before (here, until the test runs the receiver); it is answered next.
TEST_F(LoopbackServerTest, ARequestArrivingDuringAnAnswerIsAnsweredNext) {
    HeldTasks ui;
    m_server.SetNotifySink([](const std::string&) { return 1; }, ui.Poster());
    m_server.SetNotifyTimeout(std::chrono::milliseconds(kNeverMs));
    Start(kNeverMs);
    const std::string keepAlive = "Connection: Keep-Alive\r\n";
    LoopbackClient page(m_port);
    page.Send(Request("/install", keepAlive));
    EXPECT_THAT(page.ReadReply(), StartsWith("HTTP/1.1 200 OK"));
    page.Send(Request("/addUNID?unid=ABC", keepAlive));
    ASSERT_TRUE(WaitUntil([&] { return ui.Count() == 1; }));
    page.Send(Request("/install", keepAlive));
    std::this_thread::sleep_for(100ms); // time for the server to see the request arrive
    ui.tasks.front()();
    EXPECT_TRUE(page.ReadReply().ends_with("{\"addunid\": true}"));
    EXPECT_TRUE(page.ReadReply().ends_with("{\"install\": true}"));
    m_server.Shutdown();
}

// Kept-alive connections wait on several event loops, each connection on the loop of the thread
// that accepted it. Requests that wait for the receiver take threads of every loop; the other
// connections of each loop are still answered, so each loop keeps a thread waiting.
TEST_F(LoopbackServerTest, EveryLoopAnswersWhileItsThreadsWaitForTheReceiver) {
    HeldTasks ui;
    m_server.SetNotifySink([](const std::string&) { return 1; }, ui.Poster());
    m_server.SetNotifyTimeout(std::chrono::milliseconds(kNeverMs));
    // A new connection goes to a loop whose thread is waiting at that moment: connections opened
    // together spread over the loops; enough of them that each loop is likely to hold both kinds.
    const std::size_t connections = 4 * std::max(1u, std::thread::hardware_concurrency());
    m_server.SetLimits(Limits(static_cast<int>(2 * connections), 1024));
    m_server.SetMaxWaitingCalls(static_cast<int>(connections));
    Start(kNeverMs);
    const std::string keepAlive = "Connection: Keep-Alive\r\n";
    std::vector<std::unique_ptr<LoopbackClient>> opened(2 * connections);
    std::vector<std::thread> openers;
    for (auto& connection : opened) {
        openers.emplace_back([&] {
            connection = std::make_unique<LoopbackClient>(m_port);
            connection->Send(Request("/install", keepAlive));
            EXPECT_THAT(connection->ReadReply(), StartsWith("HTTP/1.1 200 OK"));
        });
    }
    for (std::thread& opener : openers)
        opener.join();
    const std::span waiting(opened.data(), connections);
    const std::span pages(opened.data() + connections, connections);
    for (const auto& connection : waiting)
        connection->Send(Request("/addUNID?unid=ABC", keepAlive));
    ASSERT_TRUE(WaitUntil([&] { return ui.Count() == connections; }));
    for (const auto& page : pages)
        page->Send(Request("/install", keepAlive));
    for (const auto& page : pages)
        EXPECT_TRUE(page->ReadReply().ends_with("{\"install\": true}"));
    m_server.Shutdown();
}

// The deadline holds for the whole request: a byte every 50 ms would take 20 s for the request
// below, far longer than the 300 ms time-out.
TEST_F(LoopbackServerTest, IdleAndTricklingClientsAreDropped) {
    Start(300);
    LoopbackClient idle(m_port);
    LoopbackClient trickling(m_port);
    ASSERT_TRUE(idle.Connected() && trickling.Connected());
    const std::string request = Request("/install") + std::string(400, ' ');
    bool dropped = false;
    for (std::size_t i = 0; i < request.size() && !dropped; ++i) {
        dropped = !trickling.Send(request.substr(i, 1)) || trickling.WaitClosed(50ms);
    }
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(idle.WaitClosed(kHungAfter));
    EXPECT_EQ(m_server.parsed, 0);
}

TEST_F(LoopbackServerTest, FirstRequestHasAShorterDeadlineThanLaterOnes) {
    ServerLimits limits;
    limits.firstRequestTimeoutMs = 1000;
    m_server.SetLimits(limits);
    Start(kNeverMs);
    LoopbackClient silent(m_port);
    LoopbackClient page(m_port);
    page.Send(Request("/install", "Connection: Keep-Alive\r\n"));
    EXPECT_THAT(page.ReadReply(), StartsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(silent.WaitClosed(kHungAfter));
    // Between requests of a kept-alive connection the client time-out holds: the page answered before
    // the silent client was dropped is still open a first-request deadline later.
    EXPECT_FALSE(page.WaitClosed(1000ms));
    page.Send(Request("/install"));
    EXPECT_THAT(page.ReadReply(), StartsWith("HTTP/1.1 200 OK"));
}

TEST_F(LoopbackServerTest, WaitingConnectionsGiveWayOldestFirstBusyOnesNever) {
    HeldTasks ui;
    m_server.SetNotifySink([](const std::string&) { return 1; }, ui.Poster());
    m_server.SetLimits(Limits(3, 1024));
    Start(kNeverMs);
    LoopbackClient oldest(m_port);
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 1; }));
    LoopbackClient trickling(m_port);
    trickling.Send("GET /inst");
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 2; }));
    LoopbackClient busy(m_port); // waits for the receiver, which the test never runs
    busy.Send(Request("/addUNID?unid=ABC"));
    ASSERT_TRUE(WaitUntil([&] { return ui.Count() == 1; }));

    const auto pageIsServed = [this] {
        LoopbackClient page(m_port);
        page.Send(Request("/install"));
        return page.ReadUntilClose().starts_with("HTTP/1.1 200 OK");
    };
    EXPECT_TRUE(pageIsServed());
    EXPECT_TRUE(oldest.WaitClosed(kHungAfter));
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 2; }));
    LoopbackClient newer(m_port); // fills the slot again
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 3; }));
    EXPECT_TRUE(pageIsServed());
    // Its request had begun: it is told to come back rather than closed unanswered.
    EXPECT_THAT(trickling.ReadUntilClose(), StartsWith("HTTP/1.0 503 Service Unavailable\r\n"));
    EXPECT_FALSE(newer.WaitClosed(50ms));
    newer.Close();
    // Every slot but the busy one is free again; fill them with requests in progress.
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 1; }));
    LoopbackClient second(m_port);
    second.Send(Request("/addUNID?unid=DEF"));
    LoopbackClient third(m_port);
    third.Send(Request("/addUNID?unid=GHI"));
    ASSERT_TRUE(WaitUntil([&] { return ui.Count() == 3; }));
    for (const bool sendsFirst : {false, true}) {
        LoopbackClient refused(m_port);
        if (sendsFirst)
            refused.Send(Request("/install"));
        const std::string reply = refused.ReadUntilClose();
        EXPECT_THAT(reply, StartsWith("HTTP/1.0 503 Service Unavailable\r\n"));
        EXPECT_THAT(reply, HasSubstr("\r\nRetry-After: 1\r\nConnection: close\r\n"));
    }
    EXPECT_FALSE(busy.WaitClosed(50ms));
    m_server.Shutdown();
}

// A program keeping many connections alive must not keep a page out: with every slot held by an
// idle kept-alive connection but one older connection that has not sent its first request yet, the
// next one is served and an idle one makes room (which one, the table's own test shows).
TEST_F(LoopbackServerTest, AFullTableOfIdleKeptAliveConnectionsServesTheNextOne) {
    const int slots = 64;
    m_server.SetLimits(Limits(slots, 1024));
    Start(kNeverMs);
    LoopbackClient silent(m_port);
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 1; }));
    std::vector<std::unique_ptr<LoopbackClient>> keptAlive;
    for (int i = 1; i < slots; ++i) {
        keptAlive.push_back(std::make_unique<LoopbackClient>(m_port));
        keptAlive.back()->Send(Request("/install", "Connection: keep-alive\r\n"));
        ASSERT_THAT(keptAlive.back()->ReadReply(), StartsWith("HTTP/1.1 200 OK"));
    }
    ASSERT_TRUE(WaitUntil([&] { return m_server.Clients() == slots; }));

    LoopbackClient page(m_port);
    page.Send(Request("/install"));
    EXPECT_THAT(page.ReadUntilClose(), StartsWith("HTTP/1.1 200 OK"));
    // Which idle one waited longest depends on when the server's threads ran: one of them is closed
    // (nothing else makes one readable), the connection without a request is not.
    const auto closedCount = [&] {
        return std::count_if(keptAlive.begin(), keptAlive.end(),
                             [](const auto& client) { return client->WaitReadable(0ms); });
    };
    EXPECT_TRUE(WaitUntil([&] { return closedCount() > 0; }));
    EXPECT_EQ(closedCount(), 1);
    EXPECT_FALSE(silent.WaitClosed(50ms));
    const auto open = std::find_if(keptAlive.begin(), keptAlive.end(),
                                   [](const auto& client) { return !client->WaitReadable(0ms); });
    ASSERT_NE(open, keptAlive.end());
    (*open)->Send(Request("/install"));
    EXPECT_THAT((*open)->ReadUntilClose(), StartsWith("HTTP/1.1 200 OK"));
}

// Whether the connection stays open is decided by each request alone; a request that does not ask
// for keep-alive has its connection closed after the reply, not held for the client time-out.
TEST_F(LoopbackServerTest, KeepAliveIsDecidedForEveryRequest) {
    Start(kNeverMs);
    const std::string keepAlive = Request("/install", "Connection: Keep-Alive\r\n");
    struct Step {
        std::string request;
        bool keptAlive;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{keepAlive, true}, {Request("/install", "Connection: close\r\n"), false}},
        {{keepAlive, true}, {keepAlive, true}, {"GET /install HTTP/1.0\r\n\r\n", false}},
        {{keepAlive, true}, {Request("/install"), false}},
        {{Request("/install", "Connection: keep-alive, close\r\n"), false}},
        {{keepAlive, true}, {Request("/install", "Connection: keep-alive\r\nConnection: close\r\n"), false}},
        {{"GET /install HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true}, {Request("/x.y"), false}},
    };
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        SCOPED_TRACE("sequence " + std::to_string(i));
        LoopbackClient client(m_port);
        for (const Step& step : sequences[i]) {
            client.Send(step.request);
            const std::string reply = client.ReadReply();
            if (step.keptAlive)
                EXPECT_THAT(reply, HasSubstr("\r\nConnection: Keep-Alive\r\n"));
            else
                EXPECT_THAT(reply, ::testing::Not(HasSubstr("Keep-Alive")));
        }
        EXPECT_TRUE(client.WaitClosed(kHungAfter));
    }
}

// A client that has read the last reply of its connection may connect anew before the server has
// closed the old one; the new connection must find that slot free, not make a waiting one give way.
TEST_F(LoopbackServerTest, AConnectionSendingItsLastReplyLeavesItsSlotToTheNextOne) {
    m_server.SetLimits(Limits(2, 1024));
    Start(kNeverMs);
    LoopbackClient waiting(m_port);
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 1; }));
    LoopbackClient closing(m_port); // its reply fills the socket buffers: the server is still sending
    closing.Send(Request("/big"));
    ASSERT_TRUE(WaitUntil([this] { return m_server.parsed == 1; }));
    EXPECT_TRUE(WaitUntil([this] { return m_server.Clients() == 1; })); // the waiting one only

    LoopbackClient next(m_port);
    next.Send(Request("/install"));
    EXPECT_THAT(next.ReadUntilClose(), StartsWith("HTTP/1.1 200 OK"));
    EXPECT_FALSE(waiting.WaitClosed(500ms));
    EXPECT_EQ(closing.ReadUntilClose(2 * kHungAfter).size(), BigReply().size());
}

TEST_F(LoopbackServerTest, ThreadsNeverOutnumberTheSlots) {
    const int maxClients = 4;
    m_server.SetLimits(Limits(maxClients, 1024));
    Start(kNeverMs);
    const int clientThreads = 8;
    // The accept and reaper threads, the clients below and the sampler.
    const int bound = ProcessThreadCount() + clientThreads + 1 + maxClients;
    std::atomic<bool> done = false;
    std::atomic<int> most = 0;
    std::thread sampler([&] {
        while (!done) {
            most = std::max(most.load(), ProcessThreadCount());
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> clients;
    std::atomic<int> answered = 0;
    for (int i = 0; i < clientThreads; ++i) {
        clients.emplace_back([&] {
            for (int round = 0; round < 150; ++round) {
                // Like a browser, a client retries a request whose connection gave way to a newer one
                // or was refused while every slot was busy, after a pause that grows.
                for (int attempt = 1; attempt <= 50; ++attempt) {
                    LoopbackClient client(m_port);
                    client.Send(Request("/install"));
                    if (client.ReadUntilClose().starts_with("HTTP/1.1 200 OK")) {
                        ++answered;
                        break;
                    }
                    std::this_thread::sleep_for(std::min(attempt, 20) * 1ms);
                }
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    done = true;
    sampler.join();
    EXPECT_LE(most, bound);
    EXPECT_EQ(answered, clientThreads * 150);
}

TEST_F(LoopbackServerTest, RequestSizeIsBounded) {
    m_server.SetLimits(Limits(2, 1024));
    Start(kNeverMs);
    LoopbackClient first(m_port);
    LoopbackClient second(m_port);
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 2; }));

    first.Send(std::string(2000, 'x')); // too long, never complete
    EXPECT_TRUE(first.WaitClosed(kHungAfter));
    EXPECT_EQ(m_server.parsed, 0);

    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 1; }));
    LoopbackClient fourth(m_port);
    fourth.Send(Request("/install"));
    EXPECT_THAT(fourth.ReadUntilClose(), StartsWith("HTTP/1.1 200 OK"));
}

TEST_F(LoopbackServerTest, LargeReplyReachesASlowReaderWhole) {
    Start();
    LoopbackClient client(m_port);
    client.Send(Request("/big"));
    ASSERT_TRUE(WaitUntil([this] { return m_server.parsed == 1; }));
    std::this_thread::sleep_for(100ms); // the socket buffers fill and the sender has to wait
    const std::string reply = client.ReadUntilClose(2 * kHungAfter);
    EXPECT_EQ(reply.size(), BigReply().size());
    EXPECT_TRUE(reply == BigReply());
}

TEST_F(LoopbackServerTest, PeerResettingMidReplyEndsOnlyItsConnection) {
    Start();
    {
        LoopbackClient resetter(m_port);
        resetter.Send(Request("/big"));
        ASSERT_TRUE(WaitUntil([this] { return m_server.parsed == 1; }));
        // A half-close first: the reset then meets a closing connection, whose next send fails with a broken
        // pipe.
        shutdown(resetter.Fd(), SHUT_WR);
        std::this_thread::sleep_for(20ms);
        const linger abort{1, 0};
        setsockopt(resetter.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 0; }));
    LoopbackClient next(m_port);
    next.Send(Request("/install"));
    EXPECT_THAT(next.ReadUntilClose(), StartsWith("HTTP/1.1 200 OK"));
}

// Runs the server on the one processor the calling thread is then pinned to; the thread's own
// mask comes back afterwards (the server's threads keep the single processor).
class OneProcessorServerTest : public LoopbackServerTest {
protected:
    void StartPinned(int timeoutMs) {
        ASSERT_TRUE(WithOneProcessor([&] { Start(timeoutMs); }));
    }
};

TEST_F(OneProcessorServerTest, ShardsFollowTheProcessorsTheProcessMayUse) {
    StartPinned(10000);
    EXPECT_EQ(m_server.Shards(), 1u);
    m_server.Shutdown();
    Start();
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(m_server.Shards(),
              static_cast<std::size_t>(std::min(CPU_COUNT(&all), ServerLimits().maxClients)));
}

// A connection that ends while its request waits for the receiver frees its slot, and the next
// connection takes that slot over. The reply made for the first one afterwards must not reach it.
TEST_F(OneProcessorServerTest, AReplyForAClosedConnectionNeverReachesTheNextOneInItsSlot) {
    HeldTasks ui;
    m_server.SetNotifySink([](const std::string&) { return 1; }, ui.Poster());
    m_server.SetNotifyTimeout(std::chrono::milliseconds(kNeverMs));
    StartPinned(kNeverMs);
    const int threadsServing = ProcessThreadCount();
    {
        LoopbackClient first(m_port);
        first.Send(Request("/addUNID?unid=ABC", "Connection: Keep-Alive\r\n"));
        ASSERT_TRUE(WaitUntil([&] { return ui.Count() == 1; }));
        const linger reset{1, 0};
        setsockopt(first.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 0; }));
    LoopbackClient second(m_port);
    second.Send("GET /install?callback=second HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 1; }));

    ui.tasks.front()(); // the receiver takes the first connection's ids after all
    ASSERT_TRUE(WaitUntil([&] { return ProcessThreadCount() == threadsServing; }));
    EXPECT_FALSE(second.WaitReadable(200ms));
    second.Send("\r\n");
    EXPECT_TRUE(std::regex_match(second.ReadUntilClose(), std::regex("HTTP/1\\.1 200 OK\r\n[^]*\r\n\r\n"
                                                                     "second\\(\\{\"install\": true\\}\\)")));
}

// A connection's pipelined backlog is answered a few requests per turn: a request on another
// connection of the same loop, arriving together with the backlog, is answered long before the
// backlog's end.
TEST_F(OneProcessorServerTest, APipelinedBacklogLetsOtherConnectionsTakeTurns) {
    StartPinned(kNeverMs);
    const std::string keepAlive = "Connection: Keep-Alive\r\n";
    LoopbackClient backlog(m_port);
    LoopbackClient probe(m_port);
    LoopbackClient holder(m_port);
    for (LoopbackClient* client : {&backlog, &probe, &holder}) {
        client->Send(Request("/install", keepAlive));
        ASSERT_THAT(client->ReadReply(), StartsWith("HTTP/1.1 200 OK"));
    }
    // The loop's one thread waits in "/hold" while the backlog and the probe arrive.
    holder.Send(Request("/install/hold", keepAlive));
    ASSERT_TRUE(WaitUntil([this] { return m_server.parsed == 4; }));
    constexpr int kBacklog = 100;
    std::string requests;
    for (int i = 0; i < kBacklog; ++i)
        requests += Request("/install?callback=b" + std::to_string(i), keepAlive);
    ASSERT_TRUE(backlog.Send(requests));
    ASSERT_TRUE(probe.Send(Request("/install?callback=probe", keepAlive)));
    m_server.Release();

    EXPECT_TRUE(probe.ReadReply().ends_with("probe({\"install\": true})"));
    for (int i = 0; i < kBacklog; ++i)
        ASSERT_TRUE(backlog.ReadReply().ends_with("b" + std::to_string(i) + "({\"install\": true})")) << i;
    const std::vector<std::string> order = m_server.Order();
    const auto at = [&order](const std::string& target) {
        return std::find(order.begin(), order.end(), "GET " + target) - order.begin();
    };
    EXPECT_LT(at("/install?callback=probe"), at("/install?callback=b" + std::to_string(kBacklog / 2)));
    m_server.Shutdown();
}

// A client that resets its connection in the middle of a request ends only that connection; the
// log names the failing call and its error.
TEST_F(LoopbackServerTest, ResetMidRequestIsLoggedWithTheCallAndItsError) {
    Start();
    {
        LoopbackClient resetter(m_port);
        ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 1; }));
        const linger reset{1, 0};
        setsockopt(resetter.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        resetter.Send("GET /inst");
    }
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 0; }));
    EXPECT_THAT(Log(),
                HasSubstr("WSARecv(...) failure (recv: Connection reset by peer).\t[ClientThread]\t[104]"));
    LoopbackClient next(m_port);
    next.Send(Request("/install"));
    EXPECT_THAT(next.ReadUntilClose(), StartsWith("HTTP/1.1 200 OK"));
}

// The table alone, over socket pairs: which waiting connection gives way to a new one.
TEST(ConnectionTableTest, IdleConnectionsGiveWayFirstAndOnesWithBytesArrivingNever) {
    struct SocketPair {
        SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds); }
        ~SocketPair() {
            ::close(fds[0]);
            ::close(fds[1]);
        }
        int Server() const { return fds[0]; }
        int Client() const { return fds[1]; }
        int fds[2] = {-1, -1};
    };
    using State = ConnectionTable::State;
    const auto answerOnce = [](ConnectionTable& table, ConnectionId id) {
        ASSERT_TRUE(table.TakeRequest(id));
        table.StartReply(id, false);
        table.WaitForNext(id, false);
    };
    std::array<SocketPair, 6> sockets;
    ConnectionTable table;
    table.Reset(3);
    const auto fresh = table.Open(sockets[0].Server()); // waits longest, for its first request
    const auto begun = table.Open(sockets[1].Server());
    const auto idle = table.Open(sockets[2].Server());
    ASSERT_TRUE(fresh && begun && idle);
    answerOnce(table, *begun);
    table.NextBegun(*begun);
    answerOnce(table, *idle);

    const auto first = table.Open(sockets[3].Server());
    ASSERT_TRUE(first);
    EXPECT_EQ(table.StateOf(*idle), State::GaveWay);
    char byte = 0;
    EXPECT_EQ(::recv(sockets[2].Server(), &byte, 1, 0), 0);          // shut down for reading
    EXPECT_EQ(::send(sockets[2].Server(), "x", 1, MSG_NOSIGNAL), 1); // but it may still answer

    ASSERT_EQ(::send(sockets[0].Client(), "G", 1, MSG_NOSIGNAL), 1); // the first request is arriving
    const auto newer = table.Open(sockets[4].Server());
    ASSERT_TRUE(newer);
    EXPECT_EQ(table.StateOf(*begun), State::GaveWay);
    EXPECT_EQ(table.StateOf(*fresh), State::Waiting);

    ASSERT_TRUE(table.TakeRequest(*first) && table.TakeRequest(*newer));
    EXPECT_FALSE(table.Open(sockets[5].Server())); // the rest are busy
    ASSERT_EQ(::recv(sockets[0].Server(), &byte, 1, 0), 1);
    ASSERT_TRUE(table.Open(sockets[5].Server()));
    EXPECT_EQ(table.StateOf(*fresh), State::GaveWay);
}

TEST_F(LoopbackServerTest, EverySocketIsCloseOnExec) {
    Start();
    LoopbackClient client(m_port);
    ASSERT_TRUE(WaitUntil([this] { return m_server.Clients() == 1; }));
    int checked = 0;
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (dirent* entry = readdir(fds)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0)
            continue;
        const std::string kind = target;
        if (kind.rfind("socket:", 0) != 0 && kind != "anon_inode:[eventfd]")
            continue;
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        std::string line;
        while (std::getline(info, line)) {
            if (line.rfind("flags:", 0) == 0) {
                EXPECT_NE(std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC, 0u) << kind;
                ++checked;
            }
        }
    }
    closedir(fds);
    EXPECT_GE(checked, 4); // listener, eventfd, accepted socket, test client
}

TEST_F(LoopbackServerTest, FailedRunLeavesNothingRunning) {
    const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t length = sizeof address;
    getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);

    EXPECT_FALSE(m_server.Start("C:\\", "index.html", ntohs(address.sin_port), 10000));
    EXPECT_EQ(m_server.StartError(), "bind: Address already in use");
    EXPECT_EQ(ProcessThreadCount(), m_threadsBefore);
    EXPECT_FALSE(m_server.Shutdown());
    // The listener's own failure, then the start's verdict.
    EXPECT_TRUE(std::regex_search(
        Log(), std::regex("bind\\(\\.\\.\\.\\) failure \\(bind: Address already in use\\)\\.\t"
                          "\\[AcceptThread\\]\t\\[98\\]\n"
                          "[^\n]+ - Unable to get response from Accept Thread withing "
                          "specified Timeout ->\\.\t\\[Run\\]\t\\[1000\\]\n")))
        << Log();
    close(busy);
    EXPECT_FALSE(m_server.Start("C:\\", "index.html", 70000, 10000));
    EXPECT_EQ(m_server.StartError(), "bind: Invalid argument");
    EXPECT_EQ(ProcessThreadCount(), m_threadsBefore);

    Start();
    EXPECT_EQ(m_server.StartError(), "");
    EXPECT_FALSE(m_server.Start("C:\\", "index.html", 0, 10000));
    EXPECT_EQ(m_server.StartError(), "start: Operation already in progress");
    EXPECT_THAT(Log(), HasSubstr("_beginthreadex(...) failure, for Launch Thread (start: Operation already "
                                 "in progress).\t[Run]\t[114]"));
    EXPECT_TRUE(m_server.Shutdown());
    EXPECT_FALSE(m_server.Shutdown());
    EXPECT_EQ(ProcessThreadCount(), m_threadsBefore);
}

} // namespace
