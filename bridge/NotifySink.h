#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

// Hands document ids from connection threads to the one registered receiver (the main
// dialog) and brings its result back. The receiver may run on its own thread: the
// poster given at registration queues a task there (for the dialog: its UI thread),
// and the connection thread waits for the result with a bounded wait that a stop
// request ends at once. Without a poster the sink runs on the connection thread, and
// Shutdown waits for it: such a sink must never wait for the thread that stops the server.
//
// Only a few calls may wait for the receiver at once: one counts from its Deliver until it
// has returned and its task has left the receiver's queue (run, skipped or dropped). Beyond
// that bound a call is refused at once, without queuing, so that a flood of calls never
// queues more than that on the receiver's thread.
class NotifySink {
public:
    // Deliver's result when the bound of waiting calls was reached; no sink returns it.
    static constexpr int kBusy = -503;
    static constexpr int kDefaultMaxWaitingCalls = 4;

    // Takes the raw id text; 1 means the ids were taken over, anything else failure.
    using Sink = std::function<int(const std::string& ids)>;
    // Runs the given task later on the receiver's thread.
    using Poster = std::function<void(std::function<void()> task)>;

    NotifySink() = default;
    ~NotifySink();
    NotifySink(const NotifySink&) = delete;
    NotifySink& operator=(const NotifySink&) = delete;

    // Replaces any earlier receiver. An empty sink unregisters.
    void Register(Sink sink, Poster poster = {});
    // After this returns no sink call is under way on another thread and none starts;
    // safe from any thread, also from inside the sink.
    void Unregister();

    // Waits up to registrationWait for a receiver, then delivers the ids and waits up to
    // the result time-out. Returns the sink's result, or 0 when there is no receiver,
    // the time ran out, the poster failed or stop was requested; kBusy at once when as
    // many calls as allowed wait already.
    int Deliver(const std::string& ids, std::stop_token stop,
                std::chrono::milliseconds registrationWait = std::chrono::milliseconds(1000));

    void SetResultTimeout(std::chrono::milliseconds timeout);
    void SetMaxWaitingCalls(int count);

private:
    struct Registration;
    struct Call;

    static int CallSink(Registration& registration, const std::string& ids);
    std::shared_ptr<Registration> WaitForRegistration(std::stop_token stop, std::chrono::milliseconds wait);

    std::mutex m_mutex;
    std::condition_variable_any m_registered;
    std::shared_ptr<Registration> m_current;
    std::chrono::milliseconds m_resultTimeout{30000};
    // Shared with the tasks, which may outlive this object in the receiver's queue.
    std::shared_ptr<std::atomic<int>> m_waitingCalls = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> m_maxWaitingCalls{kDefaultMaxWaitingCalls};
};
