#pragma once
// For the standalone servers of the tools and benchmarks: SIGINT and SIGTERM are
// blocked before any thread starts, so that only the main thread's wait() takes them.

#include <signal.h>

class StopSignals {
public:
    StopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    }
    // Returns the stop signal that arrived.
    int wait() const {
        int received = 0;
        sigwait(&m_set, &received);
        return received;
    }

private:
    sigset_t m_set;
};
