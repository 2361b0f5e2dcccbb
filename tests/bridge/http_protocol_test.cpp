// The local HTTP protocol as a pure request-to-reply function, and its checking rules.

#include "HTTPServer.h"
#include "RequestRules.h"

#include "LoopbackClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <regex>

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::ElementsAre;

namespace {

const char* const kDate = "[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT";

std::string Get(const std::string& target, const std::string& extraHeaders = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:7469\r\n" + extraHeaders + "\r\n";
}

std::string FullForm(const std::string& body, const std::string& type, const std::string& connection) {
    return "HTTP/1\\.1 200 OK\r\nDate: " + std::string(kDate) +
           "\r\nServer: X-Brimvault/3\\.5\r\n"
           "Accept-Ranges: bytes\r\nAccess-Control-Allow-Headers: Content-Type\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: " + connection + "\r\nContent-Type: " + type +
           "\r\n\r\n" + std::regex_replace(body, std::regex(R"([(){}$.])"), R"(\$&)");
}

std::string ShortForm(const std::string& status) {
    return "HTTP/1\\.0 " + status + "\r\nContent-Length: 0\r\nContent-Type: text/html\r\nDate: " + kDate +
           "\r\nServer: X-Brimvault/3\\.5\r\n\r\n";
}

struct Exchange {
    bool result;
    std::string response;
    bool keepAlive;
};

Exchange Parse(CHTTPServer& server, const std::string& request, bool keepAlive = false) {
    Exchange exchange{false, {}, keepAlive};
    exchange.result = server.ParseRequest(request, exchange.response, exchange.keepAlive);
    return exchange;
}

class HttpProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.SetLogFolder(m_logFolder.Path());
        // Started on a free port for the default page; requests below go to ParseRequest directly.
        ASSERT_TRUE(m_server.Start("C:\\", "index.html", 0, 1000));
    }
    void TearDown() override { m_server.Shutdown(); }

    TempFolder m_logFolder;
    CHTTPServer m_server;
};

struct ReplyCase {
    const char* name;
    std::string request;
    bool keepAliveBefore;
    std::string expected; // regular expression of the whole response
    bool keepAliveAfter;
};

TEST_F(HttpProtocolTest, RepliesMatchTheProtocolTable) {
    const std::string install = "{\"install\": true}";
    const std::string json = "application/json";
    const std::string js = "application/javascript";
    const std::string longName(64, 'a');
    const ReplyCase cases[] = {
        {"plain install", Get("/install"), false, FullForm(install, json, "close"), false},
        {"jsonp with keep-alive", Get("/install?callback=cb1", "Connection: Keep-Alive\r\n"), false,
         FullForm("cb1(" + install + ")", js, "Keep-Alive"), true},
        {"keep-alive in a browser's spelling", Get("/install", "connection: keep-alive\r\n"), false,
         FullForm(install, json, "Keep-Alive"), true},
        {"keep-alive among other options", Get("/install", "CONNECTION: Upgrade,  KEEP-ALIVE \r\n"), false,
         FullForm(install, json, "Keep-Alive"), true},
        {"no keep-alive option", Get("/install", "Connection: close\r\nX-Connection: keep-alive\r\n"), false,
         FullForm(install, json, "close"), false},
        {"keep-alive only as a longer option", Get("/install", "Connection: keep-alived\r\n"), false,
         FullForm(install, json, "close"), false},
        {"a later request without keep-alive", Get("/install"), true, FullForm(install, json, "close"),
         false},
        {"close after keep-alive", Get("/install", "Connection: close\r\n"), true,
         FullForm(install, json, "close"), false},
        {"close wins over keep-alive", Get("/install", "Connection: keep-alive, close\r\n"), false,
         FullForm(install, json, "close"), false},
        {"close on a second Connection line",
         Get("/install", "Connection: Keep-Alive\r\nconnection:  CLOSE\r\n"), false,
         FullForm(install, json, "close"), false},
        {"HTTP/1.0 asking keep-alive", "GET /install HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false,
         FullForm(install, json, "Keep-Alive"), true},
        {"HTTP/1.0 after keep-alive", "GET /install HTTP/1.0\r\n\r\n", true, FullForm(install, json, "close"),
         false},
        {"favicon has an extension", Get("/favicon.ico"), true, ShortForm("404 Resource not found"), false},
        {"extension in the query", Get("/addUNID?callback=x.y"), false, ShortForm("404 Resource not found"),
         false},
        {"install wins over addUNID", Get("/addUNID?callback=installer"), false,
         FullForm("installer(" + install + ")", js, "close"), false},
        {"root becomes index.html", Get("/"), false, ShortForm("404 Resource not found"), false},
        {"only GET", "POST /install HTTP/1.1\r\nHost: localhost\r\n\r\n", false,
         ShortForm("404 Resource not found"), false},
        {"unknown target", Get("/x?a&=b&c=d&e="), false, ShortForm("500 ServerError"), false},
        {"pieces after the second are ignored", Get("/install?callback=f=g"), false,
         FullForm("f(" + install + ")", js, "close"), false},
        {"callback with markup", Get("/install?callback=%3Cscript%3E"), false,
         FullForm(install, json, "close"), false},
        {"callback with parentheses", Get("/install?callback=alert(1)//"), false,
         FullForm(install, json, "close"), false},
        {"callback starting with a digit", Get("/install?callback=1cb"), false,
         FullForm(install, json, "close"), false},
        {"callback of 64 characters", Get("/install?callback=" + longName), false,
         FullForm(longName + "(" + install + ")", js, "close"), false},
        {"callback of 65 characters", Get("/install?callback=" + longName + "b"), false,
         FullForm(install, json, "close"), false},
        {"callback with _ and $", Get("/install?callback=_jq$1"), false,
         FullForm("_jq$1(" + install + ")", js, "close"), false},
        {"foreign host", "GET /install HTTP/1.1\r\nHost: evil.example\r\n\r\n", true,
         ShortForm("403 Forbidden"), false},
        {"rebinding host with a loopback prefix",
         "GET /install HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n", false, ShortForm("403 Forbidden"),
         false},
        {"no host (HTTP/1.0 client)", "GET /install HTTP/1.0\r\n\r\n", false,
         FullForm(install, json, "close"), false},
        {"host cut short by a NUL", "GET /install HTTP/1.1\r\nHost: 127.0.0.1\0.evil\r\n\r\n"s, false,
         ShortForm("403 Forbidden"), false},
        {"two hosts", "GET /install HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", false,
         ShortForm("403 Forbidden"), false},
        {"host checked before the method", "PUT /install HTTP/1.1\r\nHost: 10.0.0.1\r\n\r\n", false,
         ShortForm("403 Forbidden"), false},
        {"absolute-form with a loopback authority",
         "GET http://127.0.0.1:7469/install?callback=cb HTTP/1.1\r\nHost: 127.0.0.1:7469\r\n\r\n", false,
         FullForm("cb(" + install + ")", js, "close"), false},
        {"absolute-form of the root", "GET HTTP://LocalHost HTTP/1.1\r\nHost: localhost\r\n\r\n", false,
         ShortForm("404 Resource not found"), false},
        {"absolute-form with a foreign authority", "GET http://intranet/addUNID?unid=ABC HTTP/1.1\r\n\r\n",
         false, ShortForm("403 Forbidden"), false},
        {"absolute-form with a foreign authority and a loopback Host",
         Get("http://evil.example:7469/addUNID?unid=ABC"), true, ShortForm("403 Forbidden"), false},
        {"absolute-form with a loopback prefix", Get("http://127.0.0.1.evil.example/install"), false,
         ShortForm("403 Forbidden"), false},
        {"absolute-form with user info", Get("http://localhost:7469@evil.example/install"), false,
         ShortForm("403 Forbidden"), false},
        {"absolute-form of another scheme", Get("ftp://evil.example/install"), false,
         ShortForm("403 Forbidden"), false},
        {"scheme without authority", Get("http:/install"), false, ShortForm("403 Forbidden"), false},
        {"authority cut short by a NUL", Get("http://localhost\0.evil/install"s), false,
         ShortForm("403 Forbidden"), false},
        {"absolute-form with a loopback authority and a foreign Host",
         "GET http://localhost/install HTTP/1.1\r\nHost: evil.example\r\n\r\n", false,
         ShortForm("403 Forbidden"), false},
        {"an address in the query is no authority", Get("/install?u=http://evil"), false,
         FullForm(install, json, "close"), false},
        {"blank before the colon of Host", "GET /install HTTP/1.1\r\nHost : evil.example\r\n\r\n", true,
         ShortForm("400 Bad Request"), false},
        {"tab before the colon of another header", Get("/install", "Accept\t: */*\r\n"), false,
         ShortForm("400 Bad Request"), false},
        {"folded header line", Get("/install", "X-Note: a\r\n evil.example\r\n"), false,
         ShortForm("400 Bad Request"), false},
        {"folded Host line", "GET /install HTTP/1.1\r\nHost: localhost\r\n\tevil.example\r\n\r\n", false,
         ShortForm("400 Bad Request"), false},
        {"browser host with port", "GET /install HTTP/1.1\r\nhost:  LocalHost:7469 \r\n\r\n", false,
         FullForm(install, json, "close"), false},
        {"bare CR inside a value", Get("/install", "X-Note: a\rb\r\n"), true, ShortForm("400 Bad Request"),
         false},
        {"bare CR ending the request line", "GET /install HTTP/1.1\rHost: localhost\r\n\r\n", false,
         ShortForm("400 Bad Request"), false},
        {"bare LF before a foreign Host", "GET /install HTTP/1.1\r\nX-Note: a\nHost: evil.example\r\n\r\n",
         true, ShortForm("400 Bad Request"), false},
        {"lines ended by bare LFs", "GET /install HTTP/1.1\nHost: localhost\n\n", false,
         ShortForm("400 Bad Request"), false},
        {"line without a colon", Get("/install", "Host localhost\r\n"), false, ShortForm("400 Bad Request"),
         false},
        {"empty field name", Get("/install", ": localhost\r\n"), false, ShortForm("400 Bad Request"), false},
        {"field name with a blank", Get("/install", "X Host: evil.example\r\n"), false,
         ShortForm("400 Bad Request"), false},
        {"GET announcing a body by its length", Get("/install", "Content-Length: 41\r\n"), true,
         ShortForm("400 Bad Request"), false},
        {"GET announcing a chunked body", Get("/addUNID?unid=ABC", "transfer-encoding: chunked\r\n"), false,
         ShortForm("400 Bad Request"), false},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Exchange exchange = Parse(m_server, c.request, c.keepAliveBefore);
        EXPECT_TRUE(exchange.result);
        EXPECT_TRUE(std::regex_match(exchange.response, std::regex(c.expected))) << exchange.response;
        EXPECT_EQ(exchange.keepAlive, c.keepAliveAfter);
    }
}

TEST_F(HttpProtocolTest, RequestWithoutBlankClosesSilentlyAndLogsOnce) {
    const Exchange exchange = Parse(m_server, "GET\r\n\r\n");
    EXPECT_FALSE(exchange.result);
    EXPECT_TRUE(exchange.response.empty());
    const std::string log = ReadUtf16LogAsAscii((m_logFolder.Path() / "RURodade.log").string());
    EXPECT_TRUE(std::regex_match(
        log, std::regex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} - "
                        "No 'space' found in Request String #2\\.\t\\[ParseRequest\\]\t\\[0\\]\n")))
        << log;
}

TEST_F(HttpProtocolTest, CompletenessNeedsTheEmptyLine) {
    EXPECT_EQ(m_server.CompleteLength(""), 0u);
    EXPECT_EQ(m_server.CompleteLength("\r\n\r"), 0u);
    EXPECT_EQ(m_server.CompleteLength("\r\n\r\n"), 4u);
    EXPECT_EQ(m_server.CompleteLength("GET /install HTTP/1.1\r\nHost: localhost\r\n"), 0u);
    const std::string first = "GET /install HTTP/1.1\r\nHost: localhost\r\n\r\n";
    EXPECT_EQ(m_server.CompleteLength(first), first.size());
    EXPECT_EQ(m_server.CompleteLength(first + "GET /ins"), first.size()); // pipelined: the first one
    // Bare line feeds end the head too, so that it is refused at once rather than at the time-out.
    const std::string bare = "GET /install HTTP/1.1\nHost: localhost\n\n";
    EXPECT_EQ(m_server.CompleteLength(bare + "GET /x"), bare.size());
    EXPECT_EQ(m_server.CompleteLength("GET /install HTTP/1.1\r\nHost: localhost\n\r\nX"), 41u);
}

TEST_F(HttpProtocolTest, AddUnidHandsTheRawIdsToTheSink) {
    std::vector<std::string> received;
    m_server.SetNotifySink([&received](const std::string& ids) {
        received.push_back(ids);
        return 1;
    });
    const Exchange exchange = Parse(m_server, Get("/addUNID?unid=ABC%7CDEF&callback=f"));
    EXPECT_THAT(received, ElementsAre("ABC%7CDEF"));
    EXPECT_TRUE(std::regex_match(
        exchange.response, std::regex(FullForm("f({\"addunid\": true})", "application/javascript", "close"))))
        << exchange.response;
}

TEST_F(HttpProtocolTest, SinkFailureGivesServerError) {
    m_server.SetNotifySink([](const std::string&) { return 0; });
    Exchange exchange = Parse(m_server, Get("/addUNID?unid=ABC"), true);
    EXPECT_TRUE(std::regex_match(exchange.response, std::regex(ShortForm("500 ServerError"))));
    EXPECT_FALSE(exchange.keepAlive);

    m_server.SetNotifySink([](const std::string&) -> int { throw std::runtime_error("handler failed"); });
    exchange = Parse(m_server, Get("/addUNID?unid=ABC"));
    EXPECT_TRUE(std::regex_match(exchange.response, std::regex(ShortForm("500 ServerError"))));
}

TEST_F(HttpProtocolTest, UnsoundIdsAreRefusedWithoutCallingTheSink) {
    int calls = 0;
    m_server.SetNotifySink([&calls](const std::string&) { return ++calls, 1; });
    for (const char* query : {"unid=AB-C", "unid=ABC%20", "unid=%2E%2E%2Fetc", "unid=%7C", "unid=ABC%7cDEF",
                              "unid=A%00B", "callback=f", "unid=ABC%7C%3Cx%3E"}) {
        SCOPED_TRACE(query);
        const Exchange exchange = Parse(m_server, Get(std::string("/addUNID?") + query));
        EXPECT_TRUE(std::regex_match(exchange.response, std::regex(ShortForm("400 Bad Request"))));
    }
    EXPECT_EQ(calls, 0);
    const Exchange exchange = Parse(m_server, Get("/addUNID?unid=0A1B%7C%7CC3|d4|"));
    EXPECT_EQ(calls, 1);
    EXPECT_THAT(exchange.response, ::testing::HasSubstr("{\"addunid\": true}"));
}

// A call with more ids than the dialog takes at once is refused before the receiver sees it.
TEST_F(HttpProtocolTest, IdListBeyondTheCapIsRefusedWithoutCallingTheSink) {
    int calls = 0;
    m_server.SetNotifySink([&calls](const std::string&) { return ++calls, 1; });
    const auto ids = [](std::size_t count, const std::string& id) {
        std::string list = id;
        for (std::size_t i = 1; i < count; ++i)
            list += "%7C" + id;
        return list;
    };
    const std::size_t cap = RequestRules::kMaxIdsPerCall;
    const std::string longId(RequestRules::kMaxIdListBytes / 2, 'A');
    const struct {
        std::string list;
        const char* status;
    } cases[] = {
        {ids(cap, "A1"), "200 OK"},
        {ids(cap + 1, "A1"), "413 Too Many Ids"},
        {ids(8000, "ABCDEF0123"), "413 Too Many Ids"},
        {longId + "|" + longId, "413 Too Many Ids"},
        {ids(cap + 1, "A-1"), "400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const Exchange exchange = Parse(m_server, Get("/addUNID?unid=" + c.list));
        EXPECT_THAT(exchange.response, ::testing::HasSubstr(std::string(" ") + c.status + "\r\n"));
    }
    EXPECT_EQ(calls, 1);
}

TEST_F(HttpProtocolTest, WithoutReceiverWaitsAboutASecondThenFails) {
    const auto start = std::chrono::steady_clock::now();
    const Exchange exchange = Parse(m_server, Get("/addUNID?unid=ABC"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_TRUE(std::regex_match(exchange.response, std::regex(ShortForm("500 ServerError"))));
}

// The waits below are far longer than the bound on the test, so one that a stop does not end
// fails it whatever the machine's speed.
constexpr auto kLongWait = 90s;
constexpr auto kHungAfter = 30s;

TEST(NotifySinkTest, StopEndsTheWaitForAReceiverAlsoWhenItCameFirst) {
    NotifySink sink;
    std::stop_source stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sink.Deliver("ABC", stop.get_token(), kLongWait), 0);
    stopper.join();
    EXPECT_EQ(sink.Deliver("ABC", stop.get_token(), kLongWait), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHungAfter);
}

TEST(NotifySinkTest, ReceiverRegisteredDuringTheWaitGetsTheIds) {
    NotifySink sink;
    std::thread late([&sink] {
        std::this_thread::sleep_for(200ms);
        sink.Register([](const std::string& ids) { return ids == "ABC" ? 1 : 0; });
    });
    EXPECT_EQ(sink.Deliver("ABC", {}, kLongWait), 1);
    late.join();
}

// A stand-in for the UI thread: runs posted tasks one after the other when told to.
class TaskQueue {
public:
    NotifySink::Poster Poster() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
            m_posted.notify_all();
        };
    }
    bool RunOne(std::chrono::milliseconds limit = 30000ms) {
        std::unique_lock lock(m_mutex);
        if (!m_posted.wait_for(lock, limit, [this] { return !m_tasks.empty(); }))
            return false;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        return true;
    }

    std::size_t Queued() {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

TEST_F(HttpProtocolTest, PostedSinkRunsOnTheReceiverThread) {
    TaskQueue ui;
    std::thread::id sinkThread;
    m_server.SetNotifySink(
        [&sinkThread](const std::string&) { return sinkThread = std::this_thread::get_id(), 1; },
        ui.Poster());
    std::thread runner([&ui] { ui.RunOne(); });
    const std::thread::id runnerId = runner.get_id();
    const Exchange exchange = Parse(m_server, Get("/addUNID?unid=ABC"));
    runner.join();
    EXPECT_EQ(sinkThread, runnerId);
    EXPECT_THAT(exchange.response, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(HttpProtocolTest, ReceiverThatNeverAnswersTimesOutAndLaterSkipsTheCall) {
    TaskQueue ui;
    int calls = 0;
    m_server.SetNotifySink([&calls](const std::string&) { return ++calls, 1; }, ui.Poster());
    m_server.SetNotifyTimeout(200ms);
    const Exchange exchange = Parse(m_server, Get("/addUNID?unid=ABC"));
    EXPECT_TRUE(std::regex_match(exchange.response, std::regex(ShortForm("500 ServerError"))));
    ASSERT_TRUE(ui.RunOne(0ms)); // the request was answered already: the late task does nothing
    EXPECT_EQ(calls, 0);
}

// Calls beyond the bound are answered busy at once and queue nothing; a call that gave up waiting
// keeps its place until its task has left the receiver's queue, so the queue never grows either.
TEST_F(HttpProtocolTest, OnlyAFewCallsWaitForTheReceiverTheNextAreBusyAtOnce) {
    TaskQueue ui;
    int calls = 0;
    m_server.SetNotifySink([&calls](const std::string&) { return ++calls, 1; }, ui.Poster());
    m_server.SetMaxWaitingCalls(2);
    m_server.SetNotifyTimeout(200ms);
    std::vector<std::thread> waiting;
    std::atomic<int> failed = 0;
    for (int i = 0; i < 2; ++i) {
        waiting.emplace_back([this, &failed] {
            failed += Parse(m_server, Get("/addUNID?unid=ABC")).response.starts_with("HTTP/1.0 500 ") ? 1 : 0;
        });
    }
    ASSERT_TRUE(WaitUntil([&ui] { return ui.Queued() == 2; }));
    const std::string busy = ShortForm("503 Service Unavailable");
    const std::string busyWithRetry =
        busy.substr(0, busy.size() - 2) + "Retry-After: 1\r\nConnection: close\r\n\r\n";
    const Exchange refused = Parse(m_server, Get("/addUNID?unid=DEF", "Connection: keep-alive\r\n"));
    EXPECT_TRUE(std::regex_match(refused.response, std::regex(busyWithRetry))) << refused.response;
    EXPECT_FALSE(refused.keepAlive);
    for (std::thread& thread : waiting)
        thread.join();
    EXPECT_EQ(failed, 2); // they gave up; their tasks still wait in the queue
    EXPECT_THAT(Parse(m_server, Get("/addUNID?unid=DEF")).response, ::testing::StartsWith("HTTP/1.0 503 "));
    EXPECT_EQ(ui.Queued(), 2u);

    ASSERT_TRUE(ui.RunOne(0ms));
    ASSERT_TRUE(ui.RunOne(0ms));
    EXPECT_EQ(calls, 0);
    std::thread runner([&ui] { ui.RunOne(); });
    EXPECT_THAT(Parse(m_server, Get("/addUNID?unid=GHI")).response, ::testing::StartsWith("HTTP/1.1 200 OK"));
    runner.join();
    EXPECT_EQ(calls, 1);
}

TEST_F(HttpProtocolTest, UnregisterIsSafeFromInsideTheSinkAndStopsQueuedCalls) {
    m_server.SetNotifySink([this](const std::string&) {
        m_server.ClearNotifySink();
        return 1;
    });
    EXPECT_THAT(Parse(m_server, Get("/addUNID?unid=ABC")).response, ::testing::StartsWith("HTTP/1.1 200 OK"));

    NotifySink sink;
    TaskQueue ui;
    int calls = 0;
    sink.Register([&calls](const std::string&) { return ++calls, 1; }, ui.Poster());
    int result = -1;
    std::thread waiter([&sink, &result] { result = sink.Deliver("ABC", {}); });
    ASSERT_TRUE(WaitUntil([&ui] { return ui.Queued() == 1; }));
    sink.Unregister();
    ASSERT_TRUE(ui.RunOne()); // the queued call finds no receiver any more
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls, 0);
}

TEST(NotifySinkTest, UnregisterWaitsForACallUnderWayOnAnotherThread) {
    NotifySink sink;
    TaskQueue ui;
    std::atomic<bool> inside = false;
    std::atomic<bool> finished = false;
    sink.Register(
        [&](const std::string&) {
            inside = true;
            std::this_thread::sleep_for(200ms);
            finished = true;
            return 1;
        },
        ui.Poster());
    std::thread waiter([&sink] { EXPECT_EQ(sink.Deliver("ABC", {}), 1); });
    std::thread runner([&ui] { ui.RunOne(); });
    ASSERT_TRUE(WaitUntil([&inside] { return inside.load(); }));
    sink.Unregister();
    EXPECT_TRUE(finished);
    runner.join();
    waiter.join();
}

TEST(RequestRulesTest, QueryKeepsRawValuesAndTheLastOfAName) {
    using RequestRules::QueryValue;
    const std::string target = "/addUNID?unid=A%7CB&&x&=y&unid=C%7CD&cb=f=g&e=&unid=";
    EXPECT_EQ(QueryValue(target, "unid"), "C%7CD");
    EXPECT_EQ(QueryValue(target, "cb"), "f");
    for (const char* absent : {"e", "x", "", "y", "addUNID"})
        EXPECT_EQ(QueryValue(target, absent), std::nullopt) << absent;
    EXPECT_EQ(QueryValue("/install", "callback"), std::nullopt);
    EXPECT_EQ(QueryValue("/install?a=1?callback=f", "callback"),
              std::nullopt); // only the first "?" starts it
    EXPECT_EQ(QueryValue("/x?callback=", "callback"), std::nullopt);
}

TEST(RequestRulesTest, LoopbackHosts) {
    for (const char* host : {"localhost", "LOCALHOST:7469", "127.0.0.1", "127.0.0.1:7469", "127.255.3.4:1",
                             "[::1]", "[::1]:7469", "[0:0:0:0:0:0:0:1]"}) {
        EXPECT_TRUE(RequestRules::IsLoopbackHost(host)) << host;
    }
    for (const char* host :
         {"", "evil.example", "localhost.evil.example", "127.0.0.1.evil.example", "10.0.0.1", "128.0.0.1",
          "127.1", "0x7f.0.0.1", "[::2]", "::1", "[::1", "localhost:", "localhost:port", "localhost:123456",
          "127.0.0.1:80 x", "[::ffff:127.0.0.1]x", "local\x7fhost", "127.0.0.1\t"}) {
        EXPECT_FALSE(RequestRules::IsLoopbackHost(host)) << host;
    }
    using namespace std::string_view_literals;
    for (const std::string_view host : {"127.0.0.1\0.evil"sv, "localhost\0"sv, "[::1\0]"sv, "[::1]\0:80"sv})
        EXPECT_FALSE(RequestRules::IsLoopbackHost(host)) << host.substr(0, host.find('\0'));
}

TEST(RequestRulesTest, HostHeaderMayBeAbsentButNeverTwiceOrForeign) {
    struct Case {
        const char* request;
        bool acceptable;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nAccept: */*\r\nHOST:\tlocalhost \r\n\r\n", true},
        {"GET / HTTP/1.0\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nX-Host: evil.example\r\n\r\n", true},
        {"GET /Host: evil.example HTTP/1.1\r\n\r\n", true},         // in the request line, not a header
        {"GET / HTTP/1.1\r\n\r\nHost: evil.example\r\n\r\n", true}, // after the header block
        {"GET / HTTP/1.1\r\nHost: a.example\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nhost: localhost\r\nHOST: evil.example\r\n\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RequestRules::IsHostAcceptable(c.request), c.acceptable) << c.request;
}

TEST(RequestRulesTest, JsIdentifiers) {
    for (const char* name : {"cb", "_", "$", "jQuery123_456", "a1$"})
        EXPECT_TRUE(RequestRules::IsJsIdentifier(name)) << name;
    for (const char* name : {"", "1a", "a.b", "a-b", "a(b)", "a%20", "\xc3\xa9"})
        EXPECT_FALSE(RequestRules::IsJsIdentifier(name)) << name;
}

} // namespace
