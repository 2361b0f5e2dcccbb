#pragma once

#include "ConnectionTable.h"
#include "Log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class StopSignal;
struct sockaddr_storage;

// Bounds that keep a local client from tying the server up.
struct ServerLimits {
    // When every slot is taken, a connection waiting for a request gives way to the new one (see
    // ConnectionTable::Open); when every connection is busy, the new one gets the refusal reply.
    int maxClients = 64;
    std::size_t maxRequestBytes = 256 * 1024; // a longer request drops the connection
    // A page sends its request as soon as it connects; a connection that sends nothing
    // holds its slot this long at most (never longer than the client time-out).
    int firstRequestTimeoutMs = 2000;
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

// TCP server on the loopback addresses. The connections are spread over shards, one per
// processor the process may run on: a shard's one thread accepts a connection, reads its
// requests, answers them and sends the replies, all without blocking, so that a request costs
// no hand-over between threads. A request that the derived class answers only after waiting
// (AnswersAtOnce) goes to a thread of its own, which hands the reply back to the shard. One
// reaper thread joins those threads. Every thread also waits on one stop signal, so Shutdown
// ends them all promptly.
class CGenericServer : public CLog {
public:
    static constexpr std::u16string_view kLogFileName = u"RURodade.log";
    // Used when Run is given no client time-out: a request must always arrive in bounded time.
    static constexpr int kDefaultClientTimeoutMs = 10000;

    CGenericServer();
    // A derived class must call Shutdown in its own destructor: server threads call its overrides.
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
    // How many shards the last Run made: one per processor in the process's CPU affinity mask.
    std::size_t Shards() const { return m_shards.size(); }

protected:
    virtual int OnClientConnected(const char* address, int port) = 0;
    virtual int OnDataSent(int bytes) = 0;
    // The length of the first complete request at the start of the bytes received, 0 while
    // it is incomplete. Bytes after it are the start of the next request.
    virtual std::size_t CompleteLength(const std::string& received) = 0;
    // False closes the connection without a reply.
    virtual bool ParseRequest(const std::string& request, std::string& response, bool& keepAlive) = 0;
    // True when ParseRequest answers this complete request without waiting for anything: the
    // shard's thread then answers it itself.
    virtual bool AnswersAtOnce(const std::string& /*request*/) { return false; }
    // The reply to a client whose request no slot can take, sent before its connection is
    // closed: it tells the client to come back later. Empty closes the connection without one.
    virtual std::string RefusalReply() = 0;

    // Stops once Shutdown begins; never stops before the first Run.
    std::stop_token StopToken() const;
    void Log(std::u16string_view text, const char16_t* function, int code);
    // Logs text followed by the failing call and the system's text for error, with error as code.
    void LogFailure(std::u16string_view text, const char16_t* function, const char* call, int error);

private:
    struct Shard;
    struct Connection;
    struct Answer;

    // Logs a failure of Run, keeps its reason for StartError; false.
    bool StartFailed(std::u16string_view text, const char16_t* function, const char* step, int code);
    bool OpenListeners(int port);
    void OpenIpv6Listener(int port);
    void CloseListeners();
    bool StartShards(std::size_t count);
    void StopThreads();

    void ShardThread(Shard& shard);
    void AcceptConnection(Shard& shard, std::size_t listener);
    int AcceptOne(int listenFd, sockaddr_storage& peer);
    void AddClient(const sockaddr_storage& peer);
    void OnConnectionEvent(Shard& shard, ConnectionId id, std::uint32_t events);
    void ReadRequests(Shard& shard, Connection& connection, bool toTheEnd);
    void CloseGivenWay(Shard& shard, Connection& connection);
    std::size_t ReadAndDiscard(Shard& shard, int fd);
    void SendRefusal(int fd);
    void AnswerReceived(Shard& shard, Connection& connection);
    bool AnswerAtOnce(Shard& shard, Connection& connection, const std::string& request);
    void StartAnswerThread(Shard& shard, Connection& connection, std::string request);
    void AnswerThread(Shard& shard, ConnectionId id, const std::string& request, bool keepAlive);
    void TakeAnswers(Shard& shard);
    bool StartReply(Shard& shard, Connection& connection);
    bool SendReply(Shard& shard, Connection& connection);
    void ContinueAfterReply(Shard& shard, Connection& connection);
    void AnswerQueued(Shard& shard);
    void SetDeadline(Shard& shard, Connection& connection, std::chrono::milliseconds from);
    void CloseExpired(Shard& shard);
    void CloseConnection(Shard& shard, Connection& connection);
    void CloseAll(Shard& shard);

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

    std::vector<std::unique_ptr<Shard>> m_shards;
    ConnectionTable m_table;

    // Threads that answer a request each.
    mutable std::mutex m_csClients;
    std::list<std::thread> m_clients;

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
