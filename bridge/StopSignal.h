#pragma once

#include <stop_token>

// A one-shot stop request that server threads can both poll (a readable eventfd
// next to their sockets) and wait on (a stop token for condition variables).
class StopSignal {
public:
    StopSignal(); // throws std::system_error when no eventfd can be made
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise();
    bool IsRaised() const { return m_source.stop_requested(); }
    int Fd() const { return m_fd; }
    std::stop_token Token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
    int m_fd = -1;
};
