#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

// The one epoll set that every idle connection thread waits on: the stop signal, the listening
// sockets, the kept-alive connections waiting for their next request, and a timer that ends the
// wait of those that waited too long. A listening socket is reported to one thread only
// (EPOLLONESHOT) and is watched again once that thread calls Rearm. A connection, added once,
// is reported to one thread each time bytes (or its end) arrive (EPOLLET): the server decides
// which thread owns it, so it needs no system call to be watched again. The stop signal and the
// timer stay readable until read, so every waiting thread sees them.
//
// A wake reports every item ready at that moment, so one thread answers several kept-alive
// connections per wake instead of one thread per connection waking for each request.
class ConnectionLoop {
public:
    // Throws std::system_error when the set or the timer cannot be made.
    ConnectionLoop(const std::vector<int>& listenFds, int stopFd);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // Fills events with the ready items: their count, 0 when the time-out passed or a signal
    // interrupted the wait, -1 on failure (errno tells why).
    int Wait(std::span<epoll_event> events, std::chrono::milliseconds timeout);

    bool IsStop(int fd) const { return fd == m_stopFd; }
    bool IsTimer(int fd) const { return fd == m_timerFd; }
    bool IsListener(int fd) const;

    // Reports a connection from now on; false when the set refused it (errno tells why).
    bool AddConnection(int fd);
    // Stops reporting a connection before it is closed: a copy of its descriptor in a child
    // process would keep it in the set.
    void RemoveConnection(int fd);
    // Reports fd (a listening socket, or a connection reported to a thread that did not read it)
    // again when it is readable; false when the set refused it (errno tells why).
    bool Rearm(int fd);

    // The timer becomes readable at when (at once when when has passed).
    void ArmTimer(std::chrono::steady_clock::time_point when);
    // True for the one caller that takes a timer expiry; false when there was none to take.
    bool TakeTimerExpiry();

private:
    bool Add(int fd, std::uint32_t events);
    void Close();

    std::vector<int> m_listenFds;
    int m_stopFd;
    int m_fd = -1;
    int m_timerFd = -1;
};
