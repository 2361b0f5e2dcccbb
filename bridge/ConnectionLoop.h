#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Epoll sets (shards) that the idle connection threads wait on, each thread on the one of its
// shard, so that waiting threads do not contend for one set's lock. Every set holds the stop
// signal, the listening sockets and one shared timer that ends the wait of those that waited too
// long; a set also holds the kept-alive connections of its shard, waiting for their next request.
// A new connection wakes one set that has a waiting thread (EPOLLEXCLUSIVE); the listening
// sockets stay reported while a connection waits to be accepted, so a set that was not woken
// still sees it once its thread waits again. A connection, added once, is reported to one
// thread of its shard each time bytes (or its end) arrive (EPOLLET): the server decides which
// thread owns it, so it needs no system call to be watched again. The stop signal and the timer
// stay readable until read, so every waiting thread sees them.
//
// A wake reports every item ready at that moment, so one thread answers several kept-alive
// connections per wake instead of one thread per connection waking for each request.
class ConnectionLoop {
public:
    // Throws std::system_error when a set or the timer cannot be made.
    ConnectionLoop(const std::vector<int>& listenFds, int stopFd, std::size_t shards);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    std::size_t Shards() const { return m_fds.size(); }

    // Fills events with the ready items of the shard: their count, 0 when the time-out passed or
    // a signal interrupted the wait, -1 on failure (errno tells why).
    int Wait(std::size_t shard, std::span<epoll_event> events, std::chrono::milliseconds timeout);

    bool IsStop(int fd) const { return fd == m_stopFd; }
    bool IsTimer(int fd) const { return fd == m_timerFd; }
    bool IsListener(int fd) const;

    // Reports a connection to the shard from now on; false when the set refused it (errno tells why).
    bool AddConnection(std::size_t shard, int fd);
    // Stops reporting a connection before it is closed: a copy of its descriptor in a child
    // process would keep it in the set.
    void RemoveConnection(std::size_t shard, int fd);
    // Reports a connection that was reported to a thread that did not read it again when it is
    // readable; false when the set refused it (errno tells why).
    bool Rearm(std::size_t shard, int fd);

    // The timer becomes readable at when (at once when when has passed).
    void ArmTimer(std::chrono::steady_clock::time_point when);
    // True for the one caller that takes a timer expiry; false when there was none to take.
    bool TakeTimerExpiry();

private:
    bool Add(int set, int fd, std::uint32_t events);
    void Close();

    std::vector<int> m_listenFds;
    int m_stopFd;
    std::vector<int> m_fds;
    int m_timerFd = -1;
};
