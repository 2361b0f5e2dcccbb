#pragma once

#include "ConnectionTable.h"

#include <sys/epoll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The epoll set of one shard: the stop signal, the listening sockets, a wake-up for results
// handed back by other threads, and the connections the shard's thread owns. Every shard holds
// the listening sockets; a new connection wakes one shard only (EPOLLEXCLUSIVE) and is accepted
// and served by that shard's thread from then on. A connection is watched for arrivals, its
// end and room to send, edge-triggered, from its accept to its close: serving it needs no
// further call on the set. Each item carries what it is, for a connection its ConnectionId.
class ConnectionLoop {
public:
    enum class Kind { Stop, Wake, Listener, Connection };
    struct Item {
        Kind kind;
        std::size_t listener; // Listener: which listening socket
        ConnectionId id;      // Connection
        std::uint32_t events;
    };

    // Throws std::system_error (with the failing call in its text) when the set or the wake-up
    // cannot be made.
    ConnectionLoop(const std::vector<int>& listenFds, int stopFd);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // Waits for ready items: their count, 0 when the time-out passed or a signal interrupted the
    // wait, -1 on failure (errno tells why).
    int Wait(std::span<epoll_event> events, std::chrono::milliseconds timeout);
    static Item Read(const epoll_event& event);

    // False when the set refused the connection (errno tells why).
    bool Add(ConnectionId id, int fd);
    // Before the connection is closed: a copy of the descriptor in a child process that has not
    // yet replaced its image would keep it in the set.
    void Remove(int fd);

    // Makes the shard's thread wake; safe from any thread.
    void Wake();
    // Clears the wake-up once the thread has seen it.
    void TakeWake();

private:
    bool AddItem(int fd, std::uint32_t events, std::uint64_t data);
    void Close();

    int m_fd = -1;
    int m_wakeFd = -1;
};
