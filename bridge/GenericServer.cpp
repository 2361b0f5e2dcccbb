#include "GenericServer.h"

#include "ConnectionLoop.h"
#include "StopSignal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReceiveBufferBytes = 100000;
constexpr std::size_t kSendPieceBytes = 200000;
constexpr std::size_t kMaxDistinctAddresses = 1024;
constexpr std::chrono::milliseconds kReaperPeriod{100};
constexpr std::size_t kReaperBatch = 64;
constexpr std::chrono::milliseconds kAcceptBackoff{100};
// Items one wake of a shard takes at most.
constexpr std::size_t kLoopBatch = 64;
// Requests of one connection answered in one turn of its shard at most: the rest of a pipelined
// backlog waits for the next turn, after the other connections' news of that turn.
constexpr int kRequestsPerTurn = 4;

bool IsTransient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// 0, or the error number of a thread that could not be started. Failing to allocate the
// thread's state counts too: a half-started server must be stopped, never left joinable.
template <typename Start> int TryStartThread(Start start) {
    try {
        start();
        return 0;
    } catch (const std::system_error& failure) {
        return failure.code().value();
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

std::string AddressText(const sockaddr_storage& address, int& port) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        const std::uint32_t ip = ntohl(v4.sin_addr.s_addr);
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                      ip & 0xFF);
        port = ntohs(v4.sin_port);
        return text;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
    return text;
}

// The processors the process may run on: a server pinned to one core gets one shard.
std::size_t UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

std::chrono::milliseconds TimeUntil(Clock::time_point when) {
    if (when == Clock::time_point::max())
        return std::chrono::milliseconds(-1);
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()),
                    std::chrono::milliseconds(0));
}

} // namespace

// What the shard's thread keeps of one of its connections.
struct CGenericServer::Connection {
    ConnectionId id;
    int fd = -1;
    std::string received; // bytes after the last request taken
    std::string response;
    std::size_t sent = 0;
    bool keepAlive = false;
    bool peerEnded = false; // the client sends no more
    bool unread = false;    // bytes arrived while a request was being answered, or while queued
    bool idle = false;      // kept alive with nothing of a next request read, as the table knows
    bool queued = false;    // in the shard's queue: complete requests wait for the next turn
    // Bounds the arrival of the whole request, then the sending of the reply; none while a
    // request is being answered.
    Clock::time_point deadline = Clock::time_point::max();
};

// A reply made by an answer thread, for the shard to send.
struct CGenericServer::Answer {
    ConnectionId id;
    std::string response;
    bool keepAlive = false;
    bool answered = false;
};

struct CGenericServer::Shard {
    Shard(const std::vector<int>& listenFds, int stopFd) : loop(listenFds, stopFd) {}

    ConnectionLoop loop;
    std::thread thread;
    // Everything below but the answers is the shard thread's own.
    std::unordered_map<std::uint32_t, Connection> connections; // by slot
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kReceiveBufferBytes);
    Clock::time_point nextExpiry = Clock::time_point::max(); // no deadline is earlier
    std::vector<ConnectionId> queue; // connections with requests left for the next turn
    std::mutex csAnswers;
    std::vector<Answer> answers;
};

CGenericServer::CGenericServer() = default;

CGenericServer::~CGenericServer() {
    Shutdown();
}

void CGenericServer::Log(std::u16string_view text, const char16_t* function, int code) {
    WriteEntry(kLogFileName, text, function, code);
}

void CGenericServer::LogFailure(std::u16string_view text, const char16_t* function, const char* call,
                                int error) {
    const std::string detail = std::string(" (") + call + ": " + std::generic_category().message(error) + ")";
    std::u16string line(text);
    line.append(detail.begin(), detail.end()); // ASCII: the C locale's texts
    Log(line, function, error);
}

bool CGenericServer::StartFailed(std::u16string_view text, const char16_t* function, const char* step,
                                 int code) {
    LogFailure(text, function, step, code);
    m_startError = std::string(step) + ": " + std::generic_category().message(code);
    return false;
}

std::string CGenericServer::StartError() const {
    return m_startError;
}

std::stop_token CGenericServer::StopToken() const {
    return m_stop ? m_stop->Token() : std::stop_token{};
}

void CGenericServer::SetLimits(const ServerLimits& limits) {
    if (!m_running) // running threads read the limits without a lock
        m_limits = limits;
}

bool CGenericServer::Run(int port, int clientTimeoutMs) {
    if (m_running)
        return StartFailed(u"_beginthreadex(...) failure, for Launch Thread", u"Run", "start", EALREADY);
    m_startError.clear();
    m_clientTimeout =
        std::chrono::milliseconds(clientTimeoutMs > 0 ? clientTimeoutMs : kDefaultClientTimeoutMs);
    m_totalConnections = 0;
    m_bytesSent = 0;
    m_bytesReceived = 0;
    m_table.Reset(std::max(m_limits.maxClients, 0));
    {
        std::lock_guard lock(m_csAddresses);
        m_addresses.clear();
    }
    try {
        m_stop = std::make_unique<StopSignal>();
    } catch (const std::system_error& error) {
        return StartFailed(u"WSACreateEvent(...) failure for ShutdownEvent", u"AcceptThread", "eventfd",
                           error.code().value());
    }
    // The listeners are opened here rather than on a thread, so their failure is known at once;
    // the log still closes with the start's verdict.
    if (!OpenListeners(port)) {
        Log(u"Unable to get response from Accept Thread withing specified Timeout ->", u"Run", 1000);
        return false;
    }
    if (const int error =
            TryStartThread([this] { m_helperThread = std::thread(&CGenericServer::HelperThread, this); })) {
        StopThreads();
        return StartFailed(u"_beginthreadex(...) failure, for Helper Thread", u"Run", "helper thread", error);
    }
    // More shards than slots would only wait.
    const auto slots = static_cast<std::size_t>(std::max(m_limits.maxClients, 1));
    if (!StartShards(std::min(UsableProcessors(), slots)))
        return false;
    m_running = true;
    return true;
}

// The shards take the accept thread's place: each accepts and serves its own connections.
bool CGenericServer::StartShards(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        try {
            m_shards.push_back(std::make_unique<Shard>(m_listenFds, m_stop->Fd()));
        } catch (const std::system_error& error) {
            StopThreads();
            return StartFailed(u"WSAEventSelect(...) failure", u"AcceptThread", error.what(),
                               error.code().value());
        } catch (const std::bad_alloc&) {
            StopThreads();
            return StartFailed(u"WSAEventSelect(...) failure", u"AcceptThread", "event loop", ENOMEM);
        }
        Shard& shard = *m_shards.back();
        if (const int error = TryStartThread([this, &shard] {
                shard.thread = std::thread(&CGenericServer::ShardThread, this, std::ref(shard));
            })) {
            StopThreads();
            return StartFailed(u"_beginthreadex(...) failure, for Launch Thread", u"Run", "accept thread",
                               error);
        }
    }
    return true;
}

bool CGenericServer::Shutdown() {
    if (!m_running)
        return false;
    StopThreads();
    m_running = false;
    return true;
}

void CGenericServer::StopThreads() {
    m_stop->Raise();
    // Each shard's thread closes its connections on its way out.
    for (const auto& shard : m_shards) {
        if (shard->thread.joinable())
            shard->thread.join();
    }
    // The waits on condition variables see the stop in their predicates; taking the lock once
    // makes sure none is between its check and its wait.
    { std::lock_guard lock(m_csFinished); }
    m_finishedChanged.notify_all();
    if (m_helperThread.joinable())
        m_helperThread.join();
    // Every answer thread wakes on the stop signal and hands itself to the finished list; its
    // shard must outlive it.
    {
        std::unique_lock lock(m_csFinished);
        m_finishedChanged.wait(lock, [this] { return m_pendingThreads == 0; });
    }
    JoinFinished();
    m_shards.clear();
    CloseListeners();
}

bool CGenericServer::OpenListeners(int port) {
    if (port < 0 || port > 65535)
        return StartFailed(u"bind(...) failure", u"AcceptThread", "bind", EINVAL);
    const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (v4 < 0)
        return StartFailed(u"WSASocket(...) failure", u"AcceptThread", "socket", errno);
    m_listenFds.push_back(v4);
    const int on = 1;
    ::setsockopt(v4, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(v4, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        CloseListeners();
        return StartFailed(u"bind(...) failure", u"AcceptThread", "bind", error);
    }
    if (::listen(v4, SOMAXCONN) != 0) {
        const int error = errno;
        CloseListeners();
        return StartFailed(u"listen(...) failure", u"AcceptThread", "listen", error);
    }
    socklen_t length = sizeof address;
    ::getsockname(v4, reinterpret_cast<sockaddr*>(&address), &length);
    OpenIpv6Listener(ntohs(address.sin_port));
    return true;
}

void CGenericServer::OpenIpv6Listener(int port) {
    const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (v6 < 0)
        return; // no IPv6 on this machine
    const int on = 1;
    ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    ::setsockopt(v6, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(v6, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(v6, SOMAXCONN) != 0) {
        // Pages still reach the client through 127.0.0.1.
        if (errno != EADDRNOTAVAIL && errno != EAFNOSUPPORT)
            LogFailure(u"bind(...) failure", u"AcceptThread", "bind", errno);
        ::close(v6);
        return;
    }
    m_listenFds.push_back(v6);
}

void CGenericServer::CloseListeners() {
    for (int fd : m_listenFds)
        ::close(fd);
    m_listenFds.clear();
}

std::vector<ListenAddress> CGenericServer::GetListenAddresses() const {
    std::vector<ListenAddress> addresses;
    for (int fd : m_listenFds) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        ListenAddress entry;
        entry.address = AddressText(address, entry.port);
        addresses.push_back(entry);
    }
    return addresses;
}

void CGenericServer::GetStats(ServerStats& stats) const {
    stats.clients = m_table.Counted();
    stats.totalConnections = m_totalConnections;
    stats.kbSent = static_cast<double>(m_bytesSent) / 1024;
    stats.kbReceived = static_cast<double>(m_bytesReceived) / 1024;
    std::lock_guard lock(m_csAddresses);
    stats.distinctAddresses = static_cast<int>(m_addresses.size());
}

// Serves what the shard's set reports until the stop, then closes the shard's connections.
void CGenericServer::ShardThread(Shard& shard) {
    epoll_event events[kLoopBatch];
    for (;;) {
        // Queued requests are answered in the next turn, after a look at what else is ready.
        const int count = shard.loop.Wait(events, shard.queue.empty() ? TimeUntil(shard.nextExpiry)
                                                                      : std::chrono::milliseconds(0));
        if (count < 0) {
            LogFailure(u"WaitForMultipleObjects(...) failure", u"AcceptThread", "epoll_wait", errno);
            break;
        }
        bool stop = false;
        for (int i = 0; i < count && !stop; ++i) {
            const ConnectionLoop::Item item = ConnectionLoop::Read(events[i]);
            switch (item.kind) {
            case ConnectionLoop::Kind::Stop:
                stop = true;
                break;
            case ConnectionLoop::Kind::Wake:
                shard.loop.TakeWake();
                TakeAnswers(shard);
                break;
            case ConnectionLoop::Kind::Listener:
                AcceptConnection(shard, item.listener);
                break;
            case ConnectionLoop::Kind::Connection:
                OnConnectionEvent(shard, item.id, item.events);
                break;
            }
        }
        if (stop)
            break;
        AnswerQueued(shard);
        if (Clock::now() >= shard.nextExpiry)
            CloseExpired(shard);
    }
    CloseAll(shard);
}

void CGenericServer::AcceptConnection(Shard& shard, std::size_t listener) {
    sockaddr_storage peer{};
    const int fd = AcceptOne(m_listenFds[listener], peer);
    if (fd < 0)
        return;
    const std::optional<ConnectionId> id = m_table.Open(fd);
    if (!id) { // every connection is busy
        ReadAndDiscard(shard, fd);
        SendRefusal(fd);
        ::close(fd);
        return;
    }
    if (!shard.loop.Add(*id, fd)) {
        LogFailure(u"WSAEventSelect(...) failure", u"AcceptThread", "epoll_ctl(EPOLL_CTL_ADD)", errno);
        m_table.Remove(*id);
        ::close(fd);
        return;
    }
    Connection& connection = shard.connections[id->slot];
    connection = Connection();
    connection.id = *id;
    connection.fd = fd;
    SetDeadline(shard, connection,
                std::min(m_clientTimeout, std::chrono::milliseconds(m_limits.firstRequestTimeoutMs)));
    AddClient(peer);
    // The set reports the request when it has arrived, also when it arrived before the socket
    // was added.
}

// The accepted connection, or -1.
int CGenericServer::AcceptOne(int listenFd, sockaddr_storage& peer) {
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    const int acceptError = errno;
    if (fd < 0 && !IsTransient(acceptError) && acceptError != ECONNABORTED) {
        LogFailure(u"WSAAccept(...) failure", u"AcceptThread", "accept4", acceptError);
        // Out of descriptors or memory: give the system a moment instead of spinning.
        pollfd stop = {m_stop->Fd(), POLLIN, 0};
        ::poll(&stop, 1, static_cast<int>(kAcceptBackoff.count()));
    }
    return fd;
}

void CGenericServer::AddClient(const sockaddr_storage& peer) {
    int port = 0;
    const std::string address = AddressText(peer, port);
    OnClientConnected(address.c_str(), port);
    {
        std::lock_guard lock(m_csAddresses);
        if (m_addresses.size() < kMaxDistinctAddresses)
            m_addresses.insert(address);
    }
    ++m_totalConnections;
}

// Acts on a report of the set for one of the shard's connections, unless the report is about an
// earlier connection whose slot this one took over.
void CGenericServer::OnConnectionEvent(Shard& shard, ConnectionId id, std::uint32_t events) {
    const auto found = shard.connections.find(id.slot);
    if (found == shard.connections.end() || found->second.id != id)
        return;
    Connection& connection = found->second;
    const bool gone = (events & (EPOLLHUP | EPOLLERR)) != 0;
    const bool ended = gone || (events & EPOLLRDHUP) != 0;
    const bool arrived = ended || (events & EPOLLIN) != 0;
    switch (m_table.StateOf(id)) {
    case ConnectionTable::State::Waiting:
        if (connection.queued) {
            // Read once the requests received are answered: a backlog never grows unanswered.
            connection.unread = connection.unread || arrived;
            if (gone)
                CloseConnection(shard, connection);
        } else if (arrived) {
            ReadRequests(shard, connection, ended);
        }
        break;
    case ConnectionTable::State::Answering:
        // What else arrives is read once the reply has gone out.
        connection.unread = connection.unread || arrived;
        if (gone)
            CloseConnection(shard, connection);
        break;
    case ConnectionTable::State::Replying:
    case ConnectionTable::State::Closing:
        connection.unread = connection.unread || arrived;
        if (gone)
            CloseConnection(shard, connection);
        else if ((events & EPOLLOUT) != 0 && SendReply(shard, connection))
            ContinueAfterReply(shard, connection);
        break;
    case ConnectionTable::State::GaveWay:
        CloseGivenWay(shard, connection);
        break;
    case ConnectionTable::State::Free:
        CloseConnection(shard, connection);
        break;
    }
}

// A connection that gave way to a newer one: when its client had begun a request, it is told to
// come back later rather than left with a connection closed unanswered.
void CGenericServer::CloseGivenWay(Shard& shard, Connection& connection) {
    if (ReadAndDiscard(shard, connection.fd) > 0 || !connection.received.empty())
        SendRefusal(connection.fd);
    CloseConnection(shard, connection);
}

// Reads what the client has sent so far, up to the request size limit, for a connection about to
// close: a socket closed with unread bytes resets the connection, and the reset may destroy the
// reply before the client reads it. The number of bytes read.
std::size_t CGenericServer::ReadAndDiscard(Shard& shard, int fd) {
    std::size_t total = 0;
    while (total <= m_limits.maxRequestBytes) {
        const ssize_t received = ::recv(fd, shard.buffer.get(), kReceiveBufferBytes, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        total += static_cast<std::size_t>(received);
    }
    m_bytesReceived += total;
    return total;
}

// What the socket takes of the refusal at once, then the end of the stream.
void CGenericServer::SendRefusal(int fd) {
    std::string reply;
    try {
        reply = RefusalReply();
    } catch (...) {
        // out of memory or a failing override: the connection closes without a reply
    }
    if (reply.empty())
        return;
    ssize_t sent = -1;
    do {
        sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent > 0)
        m_bytesSent += static_cast<std::uint64_t>(sent);
    ::shutdown(fd, SHUT_WR);
}

// Reads what arrived and answers the requests it completes. Unless told to read to the end (the
// stream's end or an error was reported, and must be seen now), a short read ends the reading.
void CGenericServer::ReadRequests(Shard& shard, Connection& connection, bool toTheEnd) {
    for (;;) {
        const ssize_t received = ::recv(connection.fd, shard.buffer.get(), kReceiveBufferBytes, 0);
        if (received == 0) {
            connection.peerEnded = true;
            break;
        }
        if (received < 0) {
            if (IsTransient(errno))
                break;
            LogFailure(u"WSARecv(...) failure", u"ClientThread", "recv", errno);
            CloseConnection(shard, connection);
            return;
        }
        m_bytesReceived += static_cast<std::uint64_t>(received);
        const std::size_t total = connection.received.size() + static_cast<std::size_t>(received);
        if (total > m_limits.maxRequestBytes) {
            Log(u"Request exceeds the size limit, connection closed", u"ClientThread",
                static_cast<int>(total));
            CloseConnection(shard, connection);
            return;
        }
        connection.received.append(shard.buffer.get(), static_cast<std::size_t>(received));
        if (std::exchange(connection.idle, false))
            m_table.NextBegun(connection.id);
        // A shorter read emptied the socket: the set reports what arrives next.
        if (!toTheEnd && static_cast<std::size_t>(received) < kReceiveBufferBytes)
            break;
    }
    AnswerReceived(shard, connection);
}

// Answers the complete requests received, one after the other, as long as each reply goes out
// at once and at most kRequestsPerTurn of them; the connection then waits in the shard's queue
// for its next turn. Reads what arrived meanwhile once no complete request is left, and closes
// the connection once its client has ended and nothing is left.
void CGenericServer::AnswerReceived(Shard& shard, Connection& connection) {
    for (int answered = 0;; ++answered) {
        std::size_t length = 0;
        try {
            length = CompleteLength(connection.received);
        } catch (...) {
            CloseConnection(shard, connection); // a failing override: only this connection ends
            return;
        }
        if (length == 0) {
            if (std::exchange(connection.unread, false))
                ReadRequests(shard, connection, true);
            else if (connection.peerEnded)
                CloseConnection(shard, connection);
            return;
        }
        if (answered == kRequestsPerTurn) {
            connection.queued = true;
            shard.queue.push_back(connection.id);
            return;
        }
        if (!m_table.TakeRequest(connection.id)) {
            CloseGivenWay(shard, connection);
            return;
        }
        std::string request = connection.received.substr(0, length);
        connection.received.erase(0, length);
        bool atOnce = false;
        try {
            atOnce = AnswersAtOnce(request);
        } catch (...) {
        }
        if (!atOnce) {
            StartAnswerThread(shard, connection, std::move(request));
            return;
        }
        if (!AnswerAtOnce(shard, connection, request))
            return;
    }
}

// True when the reply went out whole and the connection waits for its next request.
bool CGenericServer::AnswerAtOnce(Shard& shard, Connection& connection, const std::string& request) {
    bool answered = false;
    try {
        connection.response.clear();
        answered = ParseRequest(request, connection.response, connection.keepAlive);
    } catch (...) {
        // out of memory or a failing override: only this connection ends
    }
    if (!answered) {
        CloseConnection(shard, connection);
        return false;
    }
    return StartReply(shard, connection);
}

void CGenericServer::StartAnswerThread(Shard& shard, Connection& connection, std::string request) {
    connection.deadline = Clock::time_point::max(); // the derived class bounds its own wait
    {
        std::lock_guard lock(m_csFinished);
        ++m_pendingThreads;
    }
    int error = 0;
    {
        std::lock_guard lock(m_csClients);
        error = TryStartThread([&] {
            m_clients.emplace_back(&CGenericServer::AnswerThread, this, std::ref(shard), connection.id,
                                   std::move(request), connection.keepAlive);
        });
    }
    if (error != 0) {
        LogFailure(u"_beginthreadex(...) failure", u"AddClient", "std::thread", error);
        ThreadFinished(std::thread());
        CloseConnection(shard, connection);
    }
}

// Answers one request that may wait, and hands the reply to the connection's shard.
void CGenericServer::AnswerThread(Shard& shard, ConnectionId id, const std::string& request, bool keepAlive) {
    Answer answer{id, {}, keepAlive, false};
    try {
        answer.answered = ParseRequest(request, answer.response, answer.keepAlive);
    } catch (...) {
        // out of memory or a failing override: only this connection ends
    }
    try {
        std::lock_guard lock(shard.csAnswers);
        shard.answers.push_back(std::move(answer));
    } catch (const std::bad_alloc&) {
        // The connection stays without a reply until the stop closes it.
    }
    shard.loop.Wake();
    RemoveClient();
}

// Sends the replies the answer threads handed back. A reply for a connection that was closed
// meanwhile is dropped: its slot may already hold another connection, of this shard or another.
void CGenericServer::TakeAnswers(Shard& shard) {
    std::vector<Answer> answers;
    {
        std::lock_guard lock(shard.csAnswers);
        answers.swap(shard.answers);
    }
    for (Answer& answer : answers) {
        const auto found = shard.connections.find(answer.id.slot);
        if (found == shard.connections.end() || found->second.id != answer.id)
            continue;
        Connection& connection = found->second;
        if (!answer.answered) {
            CloseConnection(shard, connection);
            continue;
        }
        connection.response = std::move(answer.response);
        connection.keepAlive = answer.keepAlive;
        if (StartReply(shard, connection))
            ContinueAfterReply(shard, connection);
    }
}

// True when the reply went out whole and the connection waits for its next request.
bool CGenericServer::StartReply(Shard& shard, Connection& connection) {
    m_table.StartReply(connection.id, !connection.keepAlive || connection.peerEnded);
    connection.sent = 0;
    SetDeadline(shard, connection, m_clientTimeout);
    return SendReply(shard, connection);
}

// Sends what the socket takes of the reply. True when it went out whole and the connection
// waits for its next request; false while the rest waits for room, or when it was closed.
bool CGenericServer::SendReply(Shard& shard, Connection& connection) {
    const std::string& response = connection.response;
    while (connection.sent < response.size()) {
        const std::size_t piece = std::min(kSendPieceBytes, response.size() - connection.sent);
        const ssize_t sent = ::send(connection.fd, response.data() + connection.sent, piece, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && IsTransient(errno))
            return false; // the set reports room for the rest
        if (sent < 0) {
            LogFailure(u"WSASend(...) failure", u"ClientThread, Primary Send", "send", errno);
            CloseConnection(shard, connection);
            return false;
        }
        connection.sent += static_cast<std::size_t>(sent);
    }
    m_bytesSent += response.size();
    OnDataSent(static_cast<int>(response.size()));
    if (!connection.keepAlive || connection.peerEnded) {
        CloseConnection(shard, connection);
        return false;
    }
    connection.idle = connection.received.empty();
    m_table.WaitForNext(connection.id, !connection.idle);
    connection.response.clear();
    SetDeadline(shard, connection, m_clientTimeout);
    return true;
}

// After a reply that went out later than its request: the requests received meanwhile are
// answered, and what arrived is read once none is left, as the set reported it already (its end
// too, perhaps).
void CGenericServer::ContinueAfterReply(Shard& shard, Connection& connection) {
    AnswerReceived(shard, connection);
}

// One turn for each connection queued in the turn before, unless it was closed meanwhile.
void CGenericServer::AnswerQueued(Shard& shard) {
    std::vector<ConnectionId> queued;
    queued.swap(shard.queue);
    for (const ConnectionId id : queued) {
        const auto found = shard.connections.find(id.slot);
        if (found == shard.connections.end() || found->second.id != id)
            continue;
        found->second.queued = false;
        AnswerReceived(shard, found->second);
    }
}

void CGenericServer::SetDeadline(Shard& shard, Connection& connection, std::chrono::milliseconds from) {
    connection.deadline = Clock::now() + from;
    shard.nextExpiry = std::min(shard.nextExpiry, connection.deadline);
}

// Closes the connections whose request or reply is late, and finds the next deadline.
void CGenericServer::CloseExpired(Shard& shard) {
    const auto now = Clock::now();
    shard.nextExpiry = Clock::time_point::max();
    for (auto it = shard.connections.begin(); it != shard.connections.end();) {
        Connection& connection = (it++)->second; // closing it erases it
        if (connection.deadline <= now)
            CloseConnection(shard, connection);
        else
            shard.nextExpiry = std::min(shard.nextExpiry, connection.deadline);
    }
}

// The connection leaves the set and the table before its socket is closed, by its shard's
// thread only: no report and no other thread can reach the socket's number once it is reused.
void CGenericServer::CloseConnection(Shard& shard, Connection& connection) {
    const int fd = connection.fd;
    shard.loop.Remove(fd);
    m_table.Remove(connection.id);
    ::close(fd);
    shard.connections.erase(connection.id.slot);
}

void CGenericServer::CloseAll(Shard& shard) {
    while (!shard.connections.empty())
        CloseConnection(shard, shard.connections.begin()->second);
}

void CGenericServer::RemoveClient() {
    std::thread self;
    {
        std::lock_guard lock(m_csClients);
        const auto it = std::find_if(m_clients.begin(), m_clients.end(), [](const std::thread& thread) {
            return thread.get_id() == std::this_thread::get_id();
        });
        if (it != m_clients.end()) {
            self = std::move(*it);
            m_clients.erase(it);
        }
    }
    if (!self.joinable())
        Log(u"Thread not found in the list", u"ClientThread", 0);
    ThreadFinished(std::move(self));
}

void CGenericServer::ThreadFinished(std::thread thread) {
    bool wake = false;
    {
        std::lock_guard lock(m_csFinished);
        if (thread.joinable())
            m_finished.push_back(std::move(thread));
        --m_pendingThreads;
        wake = m_pendingThreads == 0 || m_finished.size() >= kReaperBatch;
    }
    if (wake)
        m_finishedChanged.notify_all();
}

void CGenericServer::HelperThread() {
    while (!m_stop->IsRaised()) {
        {
            std::unique_lock lock(m_csFinished);
            m_finishedChanged.wait_for(lock, kReaperPeriod, [this] {
                return m_finished.size() >= kReaperBatch || m_stop->IsRaised();
            });
        }
        JoinFinished();
    }
}

void CGenericServer::JoinFinished() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(m_csFinished);
        ended.swap(m_finished);
    }
    // These threads have done their last step; joining them takes no time.
    for (std::thread& thread : ended)
        thread.join();
}
