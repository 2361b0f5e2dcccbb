// How long the receiver's thread (the dialog's, in the client) takes to get to a task posted right
// after a flood of addUNID calls, with the bridge's bound on calls that wait for the receiver and,
// side by side in each round, with the bound lifted. The receiver takes 20 ms per call.
//   bridge_flood_bench [rounds] [calls]

#include "HTTPServer.h"
#include "LoopbackClient.h"
#include "RoundSpread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A stand-in for the UI thread: runs posted tasks one after the other.
class TaskThread {
public:
    TaskThread() : m_thread([this] { Run(); }) {}
    ~TaskThread() {
        Post({});
        m_thread.join();
    }

    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
            ++m_posted;
        }
        m_changed.notify_all();
    }
    long Posted() {
        std::lock_guard lock(m_mutex);
        return m_posted;
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            if (!task)
                return;
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    long m_posted = 0;
    std::thread m_thread;
};

// Milliseconds from the moment the flood has reached the bridge until a task posted then runs.
double CloseDelayMs(CHTTPServer& server, TaskThread& ui, int port, int calls, int maxWaiting) {
    server.SetMaxWaitingCalls(maxWaiting);
    const long postedBefore = ui.Posted();
    std::atomic<int> refused = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < calls; ++i) {
        clients.emplace_back([&refused, port, i] {
            LoopbackClient client(port);
            client.Send("GET /addUNID?unid=X" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            if (client.ReadUntilClose(60s).starts_with("HTTP/1.0 503"))
                ++refused;
        });
    }
    // Every call either queued a task or was refused.
    WaitUntil([&] { return ui.Posted() - postedBefore + refused >= calls; }, 60s);
    const auto posted = Clock::now();
    std::atomic<bool> ran = false;
    Clock::time_point ranAt;
    ui.Post([&] {
        ranAt = Clock::now();
        ran = true;
    });
    WaitUntil([&] { return ran.load(); }, 120s);
    for (std::thread& client : clients)
        client.join();
    return std::chrono::duration<double, std::milli>(ranAt - posted).count();
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    TempFolder logFolder;
    TaskThread ui;
    CHTTPServer server;
    server.SetLogFolder(logFolder.Path().string());
    server.SetNotifySink(
        [](const std::string&) {
            std::this_thread::sleep_for(20ms);
            return 0; // unknown ids
        },
        [&ui](std::function<void()> task) { ui.Post(std::move(task)); });
    server.SetLimits({calls + 16, 256 * 1024, 30000});
    if (!server.Start("/", "index.html", 0, 60000)) {
        std::fprintf(stderr, "the bridge did not start: %s\n", server.StartError().c_str());
        return 1;
    }
    const int port = server.GetListenAddresses().front().port;

    std::vector<double> bounded, unbounded, ratios;
    for (int round = 0; round < rounds; ++round) {
        // The order flips each round.
        const bool boundFirst = round % 2 == 0;
        double withBound = 0, without = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == boundFirst)
                withBound = CloseDelayMs(server, ui, port, calls, NotifySink::kDefaultMaxWaitingCalls);
            else
                without = CloseDelayMs(server, ui, port, calls, calls + 16);
        }
        bounded.push_back(withBound);
        unbounded.push_back(without);
        ratios.push_back(without / std::max(withBound, 0.001));
    }
    server.Shutdown();
    const RoundSpread b = SpreadOf(bounded), u = SpreadOf(unbounded), r = SpreadOf(ratios);
    std::printf("a task posted after %d addUNID calls (receiver 20 ms each) runs after, median (min-max):\n",
                calls);
    std::printf("  with the bound of %d waiting calls: %.0f ms (%.0f-%.0f)\n",
                NotifySink::kDefaultMaxWaitingCalls, b.median, b.min, b.max);
    std::printf("  without it:                      %.0f ms (%.0f-%.0f)\n", u.median, u.min, u.max);
    std::printf("  ratio without/with: %.1fx (%.1f-%.1f)\n", r.median, r.min, r.max);
    return 0;
}
