#pragma once

#include "Log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class ConnectionLoop;
class StopSignal;
struct epoll_event;
struct sockaddr_storage;

// Bounds that keep a local client from tying the server up.
struct ServerLimits {
    // When every slot is taken, the connection that has waited longest for a request gives
    // way to the new one; when every connection is busy with a request, the new one is closed.
    int maxClients = 64;
    std::size_t maxRequestBytes = 256 * 1024; // a longer request drops the connection
    // A page sends its request as soon as it connects; a connection that sends nothing
    // holds its slot this long at most (never longer than the client time-out).
    int firstRequestTimeoutMs = 2000;
};

// The number of connection threads, and how many of them wait on each shard of the event loop.
// A thread that ends because others of its shard wait and a thread that starts another because
// none of its shard waits any more never miss each other (both decide on the shard's one
// counter), and the cap holds.
class ConnectionThreadCount {
public:
    // Only while no connection thread runs.
    void Reset(std::uint64_t maxThreads, std::size_t shards);
    // Counts one more thread, waiting on shard, unless there are as many threads as allowed already.
    bool TryAdd(std::size_t shard);
    // The calling thread stops waiting on shard. True when it was the last one waiting there and
    // there is room for one more thread, which is then counted already, as waiting: start it.
    bool Busy(std::size_t shard);
    void Idle(std::size_t shard) { ++m_waiting[shard].value; }
    // Ends the calling waiting thread's count unless it is the last one waiting on its shard.
    bool TryRetire(std::size_t shard);
    void Retire(std::size_t shard) {
        --m_waiting[shard].value;
        --m_threads;
    }

private:
    bool TryAddThread();

    // One cache line per shard: the threads of one shard do not slow down those of another.
    struct alignas(64) Waiting {
        std::atomic<std::uint64_t> value{0};
    };

    std::atomic<std::uint64_t> m_threads{0};
    std::uint64_t m_maxThreads = 0;
    std::unique_ptr<Waiting[]> m_waiting;
};

struct ServerStats {
    int clients = 0;
    long long totalConnections = 0;
    double kbSent = 0;
    double kbReceived = 0;
    int distinctAddresses = 0;
};

struct ListenAddress {
    std::string address; // numeric, as read back from the listening socket
    int port = 0;
};

// TCP server on the loopback addresses. Idle connection threads wait on the shards of one event
// loop (the listening sockets, and the kept-alive connections of the shard between their requests),
// each thread on the shard it was started for, and one reaper thread joins ended connection
// threads. A thread that a new connection wakes accepts it and serves it itself, so a connection
// costs no hand-over between threads; a thread that kept-alive connections wake answers every ready
// one at once when it can, and keeps one of them to itself only for a step that may wait (the rest
// of a request, a reply to a slow reader, a request the derived class answers only after waiting).
// It collects the bytes of a request, asks the derived class whether the request is complete and
// what to answer, and sends the answer. Every thread also waits on one stop signal, so Shutdown
// ends them all promptly.
class CGenericServer : public CLog {
public:
    static constexpr std::u16string_view kLogFileName = u"RURodade.log";
    // Used when Run is given no client time-out: a request must always arrive in bounded time.
    static constexpr int kDefaultClientTimeoutMs = 10000;

    CGenericServer();
    // A derived class must call Shutdown in its own destructor: connection threads call its overrides.
    ~CGenericServer() override;

    // Listens on 127.0.0.1 and, when available, ::1 at port (0: a free port, the same on both).
    // clientTimeoutMs bounds the arrival of each request and the sending of each reply.
    bool Run(int port, int clientTimeoutMs);
    // Why the last Run failed, as "<step>: <system error text>" ("bind: Address
    // already in use"); empty after a Run that succeeded.
    std::string StartError() const;
    // Ends every thread and closes every socket; false when the server was not running.
    bool Shutdown();

    void GetStats(ServerStats& stats) const;
    std::vector<ListenAddress> GetListenAddresses() const;
    void SetLimits(const ServerLimits& limits); // ignored while running

protected:
    virtual int OnClientConnected(const char* address, int port) = 0;
    virtual int OnDataSent(int bytes) = 0;
    virtual bool IsComplete(const std::string& request) = 0;
    // False closes the connection without a reply.
    virtual bool ParseRequest(const std::string& request, std::string& response, bool& keepAlive) = 0;
    // True when ParseRequest answers this complete request without waiting for anything: a thread
    // that answers several kept-alive connections in turn then answers it among them.
    virtual bool AnswersAtOnce(const std::string& /*request*/) { return false; }

    // Stops once Shutdown begins; never stops before the first Run.
    std::stop_token StopToken() const;
    void Log(std::u16string_view text, const char16_t* function, int code);

private:
    struct Connection;
    // A connection thread: the shard of the loop it waits on, and its receive buffer.
    struct Worker {
        std::size_t shard;
        char* buffer;
    };
    // What the connection needs next.
    enum class Next { Read, Answer, Write, Park, Close };
    enum class Wait { Ready, Stop, TimedOut, Failed };
    // An open connection, listed from its accept to its close.
    struct OpenConnection {
        std::chrono::steady_clock::time_point waitingSince;
        std::chrono::steady_clock::time_point deadline; // for the request's arrival
        bool waiting = true;                            // for a request, and may be made to give way
        bool parked = false;                            // on the event loop, owned by no thread
        bool pending = false;                           // reported by the loop while a thread owned it
        bool watched = false;                           // added to the loop, in shard
        std::size_t shard = 0;
    };

    // Logs a failure of Run, keeps its reason for StartError; false.
    bool StartFailed(std::u16string_view text, const char16_t* function, const char* step, int code);
    bool OpenAcceptSide(int port, std::size_t shards);
    bool OpenListeners(int port);
    void OpenIpv6Listener(int port);
    void CloseListeners();
    void StopThreads();
    void CloseParked();
    Wait WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const;

    int StartClientThread(std::size_t shard);
    void ClientThread(std::size_t shard);
    void ServeLoop(const Worker& worker);
    void StartThreadOrLog(std::size_t shard);
    void ServeReady(std::span<const epoll_event> ready, const Worker& worker);
    void HandBack(std::size_t shard, std::span<const epoll_event> ready);
    void LeaveLoop(std::size_t shard, std::span<const epoll_event> rest);
    bool ServeNew(int listenFd, const Worker& worker, std::span<const epoll_event> rest);
    bool ServeParked(int fd, const Worker& worker, std::span<const epoll_event> rest);
    bool Keep(Connection& connection, std::span<const epoll_event> rest, bool left);
    int AcceptOne(int listenFd, sockaddr_storage& peer);
    bool TakeSlot();
    bool TryTakeSlot();
    void FreeSlot();
    bool EvictOldestWaiting();
    void CloseExpired();
    void StartWaiting(int fd, std::chrono::steady_clock::time_point deadline);
    bool ClearMark(int fd, bool OpenConnection::*mark);
    // False when the connection was made to give way meanwhile.
    bool StopWaiting(int fd) { return ClearMark(fd, &OpenConnection::waiting); }
    // The calling thread owns the parked connection from now on; false when it was not parked.
    bool TakeParked(int fd) { return ClearMark(fd, &OpenConnection::parked); }
    bool TakeReported(int fd, std::chrono::steady_clock::time_point& deadline);
    bool Park(const Connection& connection, bool replied, std::chrono::steady_clock::time_point& deadline);
    void AddClient(const char* address, int port);
    void CloseConnection(int fd);
    Next ServeAtOnce(Connection& connection);
    Next Serve(Connection& connection, Next next);
    Next Await(const Connection& connection, short events, Next next);
    Next ReceiveRequest(Connection& connection);
    Next Answer(Connection& connection);
    Next SendResponse(Connection& connection);
    void RemoveClient();
    void ThreadFinished(std::thread thread);
    void HelperThread();
    void JoinFinished();

    std::vector<int> m_listenFds;
    std::unique_ptr<StopSignal> m_stop;
    std::chrono::milliseconds m_clientTimeout{kDefaultClientTimeoutMs};
    ServerLimits m_limits;
    bool m_running = false;
    std::string m_startError;
    std::thread m_helperThread;

    // Connection threads. A thread waits on its shard of the event loop and answers what it
    // reports, still counted as waiting while it answers at once. A thread that leaves the loop
    // for a step that may wait while no other thread waits on its shard starts another one for
    // that shard first, so every shard always has a thread waiting: its kept-alive connections
    // are reported to its threads only. One more thread than slots lets a new connection make a
    // waiting one give way when every slot is taken. A thread that waited a moment for nothing
    // ends, unless it is the last of its shard.
    std::unique_ptr<ConnectionLoop> m_loop;
    mutable std::mutex m_csClients;
    std::list<std::thread> m_clients;
    ConnectionThreadCount m_threadCount;

    // Open connections (slots). A new connection that waits for a slot to be freed counts
    // itself in m_slotWaiters under m_csSlots; a freed slot wakes it only then.
    std::atomic<int> m_openConnections{0};
    std::atomic<int> m_slotWaiters{0};
    std::mutex m_csSlots;
    std::condition_variable m_slotFreed;

    // Open connections. The owning thread removes its entry before it closes the socket, so
    // under m_csWaiting every listed socket is open and may be shut down: that makes a connection
    // waiting for a request give way, or ends the wait of a kept-alive one whose time ran out
    // (the loop's timer, armed while any parked connection waits).
    std::mutex m_csWaiting;
    std::unordered_map<int, OpenConnection> m_connections;
    // When the armed timer fires; max() while it is not armed.
    std::chrono::steady_clock::time_point m_expiryAt = std::chrono::steady_clock::time_point::max();

    // Threads started and not yet handed to the finished list count as pending, so that
    // Shutdown also waits for a thread between the two lists.
    std::mutex m_csFinished;
    std::condition_variable m_finishedChanged;
    std::vector<std::thread> m_finished;
    std::size_t m_pendingThreads = 0;

    std::atomic<long long> m_totalConnections{0};
    std::atomic<std::uint64_t> m_bytesSent{0};
    std::atomic<std::uint64_t> m_bytesReceived{0};
    mutable std::mutex m_csAddresses;
    std::set<std::string> m_addresses;
};
