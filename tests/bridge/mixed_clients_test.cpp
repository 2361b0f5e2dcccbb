// The bridge under many clients at once, of every kind a page or a stray program may be: kept-alive
// ones, ones that close after each request, ones that reset in the middle, ones that pipeline.
// Every request must get its own reply, and Shutdown must stay prompt while they all go on.

#include "HTTPServer.h"

#include "LoopbackClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kHungAfter = 30s;

std::string Request(const std::string& target, bool keepAlive) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (keepAlive ? "Connection: keep-alive\r\n" : "") + "\r\n";
}

// A request whose reply names it: the callback is unique to the client and the round.
struct Call {
    std::string target;
    std::string body;
};

Call MakeCall(const std::string& client, int round) {
    const std::string callback = "c" + client + "_" + std::to_string(round);
    if (round % 3 == 1) {
        const std::string id = "ID" + client + "x" + std::to_string(round);
        return {"/addUNID?unid=" + id + "&callback=" + callback, callback + "({\"addunid\": true})"};
    }
    return {"/install?callback=" + callback, callback + "({\"install\": true})"};
}

// The server on every processor the process may use, or on one: with one shard, a slot that one
// connection frees is soon taken by another of the same shard.
class MixedClientsTest : public ::testing::TestWithParam<bool> {
public:
    void SetUp() override {
        m_server.SetLogFolder(m_logFolder.Path());
        // Runs on the threads that answer ids, as the dialog's share would run on its own, and takes a
        // moment as the dialog does: clients that reset meanwhile leave their slots to others.
        m_server.SetNotifySink([this](const std::string& ids) {
            std::this_thread::sleep_for(2ms);
            std::lock_guard lock(m_idsMutex);
            m_ids.insert(ids);
            return 1;
        });
        // Slots for every client and for the reset connections the server has yet to see, and time
        // for a first request even on a slow machine: no connection gives way or runs out of time.
        m_server.SetLimits({256, 256 * 1024, 30000});
        // Every call reaches the receiver: the bound on calls waiting for it is not what is tested here.
        m_server.SetMaxWaitingCalls(256);
        const auto start = [this] { ASSERT_TRUE(m_server.Start("C:\\", "index.html", 0, 10000)); };
        if (GetParam())
            ASSERT_TRUE(WithOneProcessor(start));
        else
            start();
        m_port = m_server.GetListenAddresses().front().port;
    }

    // The server's log tells why a connection ended early.
    void TearDown() override {
        m_server.Shutdown();
        if (HasFailure())
            std::cerr << ReadUtf16LogAsAscii((m_logFolder.Path() / "RURodade.log").string());
    }

    // Each call's reply on one kept-alive connection, one request at a time.
    void KeptAlive(const std::string& client, int rounds) {
        LoopbackClient connection(m_port);
        for (int round = 0; round < rounds; ++round) {
            const Call call = MakeCall(client, round);
            connection.Send(Request(call.target, true));
            Expect(connection.ReadReply(kHungAfter), call, "Keep-Alive");
        }
    }

    void Closing(const std::string& client, int rounds) {
        for (int round = 0; round < rounds; ++round) {
            const Call call = MakeCall(client, round);
            LoopbackClient connection(m_port);
            connection.Send(Request(call.target, false));
            Expect(connection.ReadUntilClose(kHungAfter), call, "close");
        }
    }

    // Three requests in one piece, then their three replies in order.
    void Pipelining(const std::string& client, int rounds) {
        LoopbackClient connection(m_port);
        for (int round = 0; round < rounds; round += 3) {
            std::string requests;
            for (int i = round; i < round + 3; ++i)
                requests += Request(MakeCall(client, i).target, true);
            connection.Send(requests);
            for (int i = round; i < round + 3; ++i) {
                const std::string reply = connection.ReadReply(kHungAfter);
                Expect(reply, MakeCall(client, i), "Keep-Alive");
            }
        }
    }

    // Half a request, or a whole one whose reply it never reads, then a reset.
    void Resetting(const std::string& client, int rounds) {
        for (int round = 0; round < rounds; ++round) {
            LoopbackClient connection(m_port);
            const std::string request = Request(MakeCall(client, round).target, round % 2 == 0);
            const bool whole = round % 4 >= 2;
            connection.Send(whole ? request : request.substr(0, request.size() / 2));
            if (whole) // it is read and being answered by now, mostly
                std::this_thread::sleep_for(1ms);
            const linger reset{1, 0};
            setsockopt(connection.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
    }

    void Expect(const std::string& reply, const Call& call, const char* connection) {
        const bool whole =
            reply.starts_with("HTTP/1.1 200 OK\r\n") &&
            reply.find(std::string("\r\nConnection: ") + connection + "\r\n") != std::string::npos &&
            reply.ends_with("\r\n\r\n" + call.body);
        if (whole)
            ++m_answered;
        else
            ADD_FAILURE() << call.target << " got: " << reply;
    }

    TempFolder m_logFolder;
    CHTTPServer m_server;
    int m_port = 0;
    std::atomic<int> m_answered = 0;
    std::mutex m_idsMutex;
    std::set<std::string> m_ids;
};

TEST_P(MixedClientsTest, EveryRequestGetsItsOwnReply) {
    constexpr int kRounds = 60;
    struct Kind {
        void (MixedClientsTest::*run)(const std::string&, int);
        int clients;
        bool answered;
    };
    // 50 clients at once.
    const Kind kinds[] = {{&MixedClientsTest::KeptAlive, 24, true},
                          {&MixedClientsTest::Closing, 12, true},
                          {&MixedClientsTest::Pipelining, 6, true},
                          {&MixedClientsTest::Resetting, 8, false}};
    std::vector<std::thread> clients;
    int expected = 0;
    for (const Kind& kind : kinds) {
        for (int i = 0; i < kind.clients; ++i) {
            const std::string name = std::to_string(clients.size());
            clients.emplace_back([this, kind, name] { (this->*kind.run)(name, kRounds); });
            expected += kind.answered ? kRounds : 0;
        }
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(m_answered, expected);
    EXPECT_TRUE(WaitUntil([this] {
        ServerStats stats;
        m_server.GetStats(stats);
        return stats.clients == 0;
    }));
    std::lock_guard lock(m_idsMutex);
    EXPECT_TRUE(m_ids.contains("ID0x1"));
    EXPECT_TRUE(m_ids.contains("ID36x58")); // a pipelining client's last addUNID round
}

// Clients keep sending until the server is gone; Shutdown must not wait for them.
TEST_P(MixedClientsTest, ShutdownIsPromptUnderLoad) {
    std::atomic<bool> stopped = false;
    std::vector<std::thread> clients;
    for (int i = 0; i < 32; ++i) {
        clients.emplace_back([this, i, &stopped] {
            for (int round = 0; !stopped; ++round) {
                LoopbackClient connection(m_port);
                const bool keepAlive = i % 2 == 0;
                for (int n = 0; n < 5 && !stopped; ++n) {
                    if (!connection.Send(Request(MakeCall(std::to_string(i), round).target, keepAlive)) ||
                        connection.ReadReply(kHungAfter).empty() || !keepAlive)
                        break;
                }
            }
        });
    }
    ASSERT_TRUE(WaitUntil([this] {
        ServerStats stats;
        m_server.GetStats(stats);
        return stats.totalConnections >= 200;
    }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_server.Shutdown());
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHungAfter);
    stopped = true;
    for (std::thread& client : clients)
        client.join();
}

INSTANTIATE_TEST_SUITE_P(Processors, MixedClientsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OneProcessor" : "AllProcessors"; });

} // namespace
