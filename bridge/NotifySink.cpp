/*
 * Passes id text from connection threads to one registered sink and brings back its result.
 * Register swaps the shared Registration under m_mutex, then marks the old one inactive under its
 * call mutex, which waits out a sink call already under way. Deliver takes a WaitingPlace, which
 * bounds the calls in flight, and then waits for a registration. It then either calls the sink on
 * its own thread or posts a task and waits on a shared Call for the result.
 */
#include "NotifySink.h"

#include <utility>

struct NotifySink::Registration {
    Sink sink;
    Poster poster;
    // Held for every sink call; recursive so that the sink itself may unregister.
    std::recursive_mutex callMutex;
    // Cleared by Register under callMutex; once cleared, this registration's sink is not called
    // again.
    bool active = true;
};

struct NotifySink::Call {
    // Queued until the task starts, Abandoned when Deliver gives up first; a task that finds
    // Abandoned skips the sink.
    enum class State { Queued, Running, Done, Abandoned };
    std::mutex mutex;
    std::condition_variable_any finished;
    State state = State::Queued;
    int result = 0;
};

namespace {

// One place among the calls that wait for the receiver, given back by the last of its owners
// (the call and its task).
class WaitingPlace {
public:
    explicit WaitingPlace(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) {}
    ~WaitingPlace() { --*m_count; }
    WaitingPlace(const WaitingPlace&) = delete;
    WaitingPlace& operator=(const WaitingPlace&) = delete;

    // A place, or nothing when max calls hold one already.
    static std::shared_ptr<WaitingPlace> Take(const std::shared_ptr<std::atomic<int>>& count, int max) {
        // Example with max 4: a fifth caller sees fetch_add return 4, takes its increment back and
        // gets nothing.
        if (count->fetch_add(1) >= max) {
            --*count;
            return nullptr;
        }
        try {
            return std::make_shared<WaitingPlace>(count);
        } catch (...) {
            --*count;
            throw;
        }
    }

private:
    std::shared_ptr<std::atomic<int>> m_count;
};

} // namespace

NotifySink::~NotifySink() {
    Unregister();
}

void NotifySink::Register(Sink sink, Poster poster) {
    std::shared_ptr<Registration> next;
    if (sink) {
        next = std::make_shared<Registration>();
        next->sink = std::move(sink);
        next->poster = std::move(poster);
    }
    std::shared_ptr<Registration> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_current, next);
    }
    m_registered.notify_all();
    // Taking the previous call mutex waits for a sink call running on another thread; on the
    // sink's own thread the recursive mutex lets Unregister through.
    if (previous) {
        std::lock_guard callLock(previous->callMutex);
        previous->active = false;
    }
}

void NotifySink::Unregister() {
    Register({});
}

void NotifySink::SetResultTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(m_mutex);
    m_resultTimeout = timeout;
}

void NotifySink::SetMaxWaitingCalls(int count) {
    m_maxWaitingCalls = count;
}

int NotifySink::CallSink(Registration& registration, const std::string& ids) {
    std::lock_guard callLock(registration.callMutex);
    if (!registration.active)
        return 0;
    try {
        const int result = registration.sink(ids);
        // A sink returning kBusy is read as failure, so kBusy from Deliver only ever means the
        // bound was reached.
        return result == kBusy ? 0 : result;
    } catch (...) {
        return 0;
    }
}

std::shared_ptr<NotifySink::Registration> NotifySink::WaitForRegistration(std::stop_token stop,
                                                                          std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    // Ends early on a stop request; the returned registration may still be null.
    m_registered.wait_for(lock, stop, wait, [this] { return m_current != nullptr; });
    return m_current;
}

int NotifySink::Deliver(const std::string& ids, std::stop_token stop,
                        std::chrono::milliseconds registrationWait) {
    const std::shared_ptr<WaitingPlace> place = WaitingPlace::Take(m_waitingCalls, m_maxWaitingCalls);
    if (!place)
        return kBusy;
    const std::shared_ptr<Registration> registration = WaitForRegistration(stop, registrationWait);
    if (!registration || stop.stop_requested())
        return 0;
    if (!registration->poster)
        return CallSink(*registration, ids);

    std::chrono::milliseconds timeout;
    {
        std::lock_guard lock(m_mutex);
        timeout = m_resultTimeout;
    }
    auto call = std::make_shared<Call>();
    // The task holds place, so the count drops only when the task itself is destroyed, whether it
    // ran, skipped the sink or was dropped by the queue.
    auto task = [registration, call, ids, place] {
        {
            std::lock_guard lock(call->mutex);
            if (call->state == Call::State::Abandoned)
                return;
            call->state = Call::State::Running;
        }
        const int result = CallSink(*registration, ids);
        std::lock_guard lock(call->mutex);
        call->result = result;
        call->state = Call::State::Done;
        call->finished.notify_all();
    };
    try {
        registration->poster(std::move(task));
    } catch (...) {
        return 0;
    }

    std::unique_lock lock(call->mutex);
    const bool done =
        call->finished.wait_for(lock, stop, timeout, [&call] { return call->state == Call::State::Done; });
    if (done)
        return call->result;
    // A task that has not started yet will not call the sink any more.
    call->state = Call::State::Abandoned;
    return 0;
}
