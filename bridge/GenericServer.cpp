#include "GenericServer.h"

#include "ConnectionLoop.h"
#include "StopSignal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

namespace {

constexpr std::size_t kReceiveBufferBytes = 100000;
constexpr std::size_t kSendPieceBytes = 200000;
constexpr std::size_t kMaxDistinctAddresses = 1024;
constexpr int kMaxConnectionReserve = 1024;
constexpr std::chrono::milliseconds kReaperPeriod{100};
constexpr std::size_t kReaperBatch = 64;
constexpr std::chrono::milliseconds kAcceptBackoff{100};
// A connection thread waits this long on the event loop for work before it ends (unless it is
// the last one waiting): making a thread costs far more than serving a request, and pages open
// connections in bursts.
constexpr std::chrono::milliseconds kIdleThreadLinger{1000};
// How long a new connection waits for the slot of the connection that gives way to it; its
// thread wakes at once, so this bound only matters when that thread is starved of CPU.
constexpr std::chrono::milliseconds kGiveWayWait{500};
// Items one wake of the event loop takes at most.
constexpr std::size_t kLoopBatch = 16;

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

} // namespace

struct CGenericServer::Connection {
    Connection(int socket, const Worker& worker) : fd(socket), buffer(worker.buffer), shard(worker.shard) {}

    int fd;
    char* buffer;
    std::size_t shard; // of the loop, where the connection waits between its requests
    std::string request;
    std::string response;
    std::size_t sent = 0;
    bool keepAlive = false;
    // Bounds the arrival of the whole request, then the sending of the reply.
    std::chrono::steady_clock::time_point deadline;
};

CGenericServer::CGenericServer() = default;

CGenericServer::~CGenericServer() {
    Shutdown();
}

void CGenericServer::Log(std::u16string_view text, const char16_t* function, int code) {
    WriteEntry(kLogFileName, text, function, code);
}

bool CGenericServer::StartFailed(std::u16string_view text, const char16_t* function, const char* step,
                                 int code) {
    Log(text, function, code);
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
    // One shard per two processors (more gave no more requests per second, only more idle
    // threads), at most one per slot and one more.
    const auto slots = static_cast<std::uint64_t>(std::max(m_limits.maxClients, 0));
    const auto shards = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(std::thread::hardware_concurrency() / 2, 1, slots + 1));
    // One thread more than slots for each shard: while every slot is busy, each shard still has a
    // thread waiting, so a new connection can make a waiting one of any shard give way.
    m_threadCount.Reset(slots + shards, shards);
    m_openConnections = 0;
    m_bytesSent = 0;
    m_bytesReceived = 0;
    {
        std::lock_guard lock(m_csAddresses);
        m_addresses.clear();
    }
    {
        // One entry per slot at most; bounded, so that a huge limit costs nothing up front.
        std::lock_guard lock(m_csWaiting);
        m_expiryAt = std::chrono::steady_clock::time_point::max();
        m_connections.reserve(std::size_t(std::clamp(m_limits.maxClients, 0, kMaxConnectionReserve)));
    }
    if (!OpenAcceptSide(port, shards)) {
        // The listener is opened here rather than on the accept thread, so its failure is known at once;
        // the log still closes with the start's verdict.
        Log(u"Unable to get response from Accept Thread withing specified Timeout ->", u"Run", 1000);
        return false;
    }

    if (const int error =
            TryStartThread([this] { m_helperThread = std::thread(&CGenericServer::HelperThread, this); })) {
        StopThreads();
        return StartFailed(u"_beginthreadex(...) failure, for Helper Thread", u"Run", "helper thread", error);
    }
    // The first threads to wait for connections, one per shard, take the accept thread's place.
    for (std::size_t shard = 0; shard < shards; ++shard) {
        m_threadCount.TryAdd(shard);
        if (const int error = StartClientThread(shard)) {
            StopThreads();
            return StartFailed(u"_beginthreadex(...) failure, for Launch Thread", u"Run", "accept thread",
                               error);
        }
    }
    m_running = true;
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
    // The waits on condition variables see the stop in their predicates; taking each lock
    // once makes sure none is between its check and its wait.
    { std::lock_guard lock(m_csSlots); }
    m_slotFreed.notify_all();
    { std::lock_guard lock(m_csFinished); }
    m_finishedChanged.notify_all();
    if (m_helperThread.joinable())
        m_helperThread.join();
    // Every connection thread wakes on the stop signal and hands itself to the finished list.
    {
        std::unique_lock lock(m_csFinished);
        m_finishedChanged.wait(lock, [this] { return m_pendingThreads == 0; });
    }
    JoinFinished();
    CloseParked();
    m_loop.reset();
    CloseListeners();
}

// Closes the connections left parked on the loop once no thread runs any more.
void CGenericServer::CloseParked() {
    std::lock_guard lock(m_csWaiting);
    for (const auto& [fd, entry] : m_connections) {
        ::close(fd);
        --m_openConnections;
    }
    m_connections.clear();
}

bool CGenericServer::OpenAcceptSide(int port, std::size_t shards) {
    try {
        m_stop = std::make_unique<StopSignal>();
    } catch (const std::system_error& error) {
        return StartFailed(u"WSACreateEvent(...) failure for ShutdownEvent", u"AcceptThread", "stop signal",
                           error.code().value());
    }
    if (!OpenListeners(port))
        return false;
    try {
        m_loop = std::make_unique<ConnectionLoop>(m_listenFds, m_stop->Fd(), shards);
    } catch (const std::system_error& error) {
        CloseListeners();
        return StartFailed(u"WSAEventSelect(...) failure", u"AcceptThread", "event loop",
                           error.code().value());
    }
    return true;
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
            Log(u"bind(...) failure", u"AcceptThread", errno);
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
    stats.clients = m_openConnections;
    stats.totalConnections = m_totalConnections;
    stats.kbSent = static_cast<double>(m_bytesSent) / 1024;
    stats.kbReceived = static_cast<double>(m_bytesReceived) / 1024;
    std::lock_guard lock(m_csAddresses);
    stats.distinctAddresses = static_cast<int>(m_addresses.size());
}

CGenericServer::Wait CGenericServer::WaitFor(int fd, short events,
                                             std::chrono::steady_clock::time_point deadline) const {
    pollfd fds[2] = {{fd, events, 0}, {m_stop->Fd(), POLLIN, 0}};
    for (;;) {
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return Wait::TimedOut;
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(remaining.count(), 60000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Wait::Failed;
        if (fds[1].revents != 0)
            return Wait::Stop;
        if (fds[0].revents != 0)
            return Wait::Ready;
    }
}

void ConnectionThreadCount::Reset(std::uint64_t maxThreads, std::size_t shards) {
    m_threads = 0;
    m_maxThreads = maxThreads;
    m_waiting = std::make_unique<Waiting[]>(shards);
}

bool ConnectionThreadCount::TryAddThread() {
    std::uint64_t threads = m_threads.load();
    do {
        if (threads >= m_maxThreads)
            return false;
    } while (!m_threads.compare_exchange_weak(threads, threads + 1));
    return true;
}

bool ConnectionThreadCount::TryAdd(std::size_t shard) {
    if (!TryAddThread())
        return false;
    ++m_waiting[shard].value;
    return true;
}

bool ConnectionThreadCount::Busy(std::size_t shard) {
    // Only the last waiting thread of the shard takes the count to 0, so only it starts another.
    if (m_waiting[shard].value.fetch_sub(1) != 1)
        return false;
    return TryAdd(shard);
}

bool ConnectionThreadCount::TryRetire(std::size_t shard) {
    std::atomic<std::uint64_t>& waiting = m_waiting[shard].value;
    std::uint64_t value = waiting.load();
    do {
        if (value <= 1)
            return false;
    } while (!waiting.compare_exchange_weak(value, value - 1));
    --m_threads;
    return true;
}

// Starts a connection thread, counted already, that begins by waiting for a connection; 0 or the
// error number.
int CGenericServer::StartClientThread(std::size_t shard) {
    {
        std::lock_guard lock(m_csFinished);
        ++m_pendingThreads;
    }
    int error = 0;
    {
        std::lock_guard lock(m_csClients);
        error = TryStartThread(
            [this, shard] { m_clients.emplace_back(&CGenericServer::ClientThread, this, shard); });
    }
    if (error != 0) {
        m_threadCount.Retire(shard);
        ThreadFinished(std::thread());
    }
    return error;
}

void CGenericServer::ClientThread(std::size_t shard) {
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReceiveBufferBytes]);
    if (buffer)
        ServeLoop({shard, buffer.get()});
    else
        m_threadCount.Retire(shard);
    RemoveClient();
}

// Serves what the event loop reports until the thread is to end; it then no longer counts as
// waiting or as a connection thread.
void CGenericServer::ServeLoop(const Worker& worker) {
    epoll_event events[kLoopBatch];
    for (;;) {
        const int count = m_loop->Wait(worker.shard, events, kIdleThreadLinger);
        if (count == 0 && m_threadCount.TryRetire(worker.shard))
            return;
        if (count < 0)
            Log(u"WaitForMultipleObjects(...) failure", u"AcceptThread", errno);
        const std::span<const epoll_event> ready(events, static_cast<std::size_t>(std::max(count, 0)));
        // On the stop, the connections taken stay parked; Shutdown closes them.
        if (count < 0 || std::any_of(ready.begin(), ready.end(), [this](const epoll_event& event) {
                return m_loop->IsStop(event.data.fd);
            })) {
            m_threadCount.Retire(worker.shard);
            return;
        }
        ServeReady(ready, worker);
    }
}

void CGenericServer::StartThreadOrLog(std::size_t shard) {
    if (const int error = StartClientThread(shard))
        Log(u"_beginthreadex(...) failure", u"AddClient", error);
}

// Serves the items of one wake. Most are answered at once, and the thread still counts as
// waiting meanwhile; for a step that may wait it leaves the loop (see Keep).
void CGenericServer::ServeReady(std::span<const epoll_event> ready, const Worker& worker) {
    for (auto item = ready.begin(); item != ready.end(); ++item) {
        const int fd = item->data.fd;
        const std::span<const epoll_event> rest(item + 1, ready.end());
        if (m_loop->IsTimer(fd))
            CloseExpired();
        else if (!(m_loop->IsListener(fd) ? ServeNew(fd, worker, rest) : ServeParked(fd, worker, rest)))
            return;
    }
}

// Makes connections that this thread took but will not serve ready for the other threads of its
// shard again. The timer and the listening sockets stay readable until taken: the other threads
// see them anyway.
void CGenericServer::HandBack(std::size_t shard, std::span<const epoll_event> ready) {
    for (const epoll_event& event : ready) {
        const int fd = event.data.fd;
        if (m_loop->IsTimer(fd) || m_loop->IsListener(fd) || m_loop->Rearm(shard, fd))
            continue;
        Log(u"WSAEventSelect(...) failure", u"AcceptThread", errno);
        if (TakeParked(fd))
            CloseConnection(fd);
    }
}

// The thread leaves the loop for a step that may wait and hands the rest of its wake back; when
// it was the last one waiting on its shard, another one takes over there.
void CGenericServer::LeaveLoop(std::size_t shard, std::span<const epoll_event> rest) {
    if (m_threadCount.Busy(shard))
        StartThreadOrLog(shard);
    HandBack(shard, rest);
}

// Accepts a connection and answers it; false when this thread left the loop for it (see Keep).
bool CGenericServer::ServeNew(int listenFd, const Worker& worker, std::span<const epoll_event> rest) {
    sockaddr_storage peer{};
    const int fd = AcceptOne(listenFd, peer);
    if (fd < 0)
        return true;
    bool left = false;
    if (!TryTakeSlot()) {
        // Waiting for the slot of a connection that gives way takes a moment.
        left = true;
        LeaveLoop(worker.shard, rest);
        if (!TakeSlot()) {
            ::close(fd);
            m_threadCount.Idle(worker.shard);
            return false;
        }
    }
    Connection connection(fd, worker);
    connection.deadline =
        std::chrono::steady_clock::now() +
        std::min(m_clientTimeout, std::chrono::milliseconds(m_limits.firstRequestTimeoutMs));
    StartWaiting(fd, connection.deadline);
    int port = 0;
    const std::string address = AddressText(peer, port);
    AddClient(address.c_str(), port);
    // A page sends its request with the connection, so the first read is tried at once.
    return Keep(connection, rest, left);
}

// Answers a kept-alive connection that the loop reported ready; false when this thread left the
// loop for it (see Keep).
bool CGenericServer::ServeParked(int fd, const Worker& worker, std::span<const epoll_event> rest) {
    Connection connection(fd, worker);
    if (!TakeReported(fd, connection.deadline))
        return true; // its owner reads it
    return Keep(connection, rest, false);
}

// Reads what arrived and answers it when that needs no wait; a connection still waiting for its
// request goes back to the loop. A step that may wait (the rest of a request, a reply to a slow
// reader, a request answered only after a wait) keeps the connection on this thread, which then
// leaves the loop unless it has left already (left). False when it left.
bool CGenericServer::Keep(Connection& connection, std::span<const epoll_event> rest, bool left) {
    for (;;) {
        Next next = ServeAtOnce(connection);
        const bool stillWaiting = next == Next::Read && connection.request.empty();
        if (stillWaiting)
            next = Next::Park;
        if (next != Next::Park && next != Next::Close) {
            if (!left)
                LeaveLoop(connection.shard, rest);
            left = true;
            next = Serve(connection, next);
        }
        if (next != Next::Park) {
            CloseConnection(connection.fd);
            break;
        }
        if (Park(connection, !stillWaiting, connection.deadline))
            break;
    }
    if (left)
        m_threadCount.Idle(connection.shard);
    return !left;
}

// The accepted connection, or -1.
int CGenericServer::AcceptOne(int listenFd, sockaddr_storage& peer) {
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    const int acceptError = errno;
    if (fd < 0 && !IsTransient(acceptError) && acceptError != ECONNABORTED) {
        Log(u"WSAAccept(...) failure", u"AcceptThread", acceptError);
        // Out of descriptors or memory: give the system a moment instead of spinning.
        pollfd stop = {m_stop->Fd(), POLLIN, 0};
        ::poll(&stop, 1, static_cast<int>(kAcceptBackoff.count()));
    }
    return fd;
}

bool CGenericServer::TryTakeSlot() {
    int open = m_openConnections.load();
    do {
        if (open >= m_limits.maxClients)
            return false;
    } while (!m_openConnections.compare_exchange_weak(open, open + 1));
    return true;
}

bool CGenericServer::TakeSlot() {
    if (TryTakeSlot())
        return true;
    if (!EvictOldestWaiting())
        return false;
    bool taken = false;
    std::unique_lock lock(m_csSlots);
    ++m_slotWaiters;
    m_slotFreed.wait_for(lock, kGiveWayWait,
                         [this, &taken] { return m_stop->IsRaised() || (taken = TryTakeSlot()); });
    --m_slotWaiters;
    return taken;
}

void CGenericServer::FreeSlot() {
    --m_openConnections;
    // Only a new connection whose waiting connection gave way waits here; rarely anyone.
    if (m_slotWaiters > 0) {
        { std::lock_guard lock(m_csSlots); }
        m_slotFreed.notify_all();
    }
}

// Shutting the socket down wakes its thread, or makes the loop report it, and the connection is
// closed at the end of its stream, its slot freed. A client that sends nothing thus cannot hold
// a slot that a page needs; a browser retries a request whose idle keep-alive connection was closed.
bool CGenericServer::EvictOldestWaiting() {
    std::lock_guard lock(m_csWaiting);
    auto oldest = m_connections.end();
    // Equal times go to the lowest socket number, whatever the table's order.
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->second.waiting &&
            (oldest == m_connections.end() || std::pair(it->second.waitingSince, it->first) <
                                                  std::pair(oldest->second.waitingSince, oldest->first)))
            oldest = it;
    }
    if (oldest == m_connections.end())
        return false;
    ::shutdown(oldest->first, SHUT_RDWR);
    oldest->second.waiting = false;
    return true;
}

// Ends the wait of the parked connections whose deadline has passed, the same way as giving
// way, and arms the timer for the next one.
void CGenericServer::CloseExpired() {
    if (!m_loop->TakeTimerExpiry())
        return; // another thread took it
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_csWaiting);
    m_expiryAt = std::chrono::steady_clock::time_point::max();
    for (auto& [fd, entry] : m_connections) {
        if (!entry.parked || !entry.waiting)
            continue;
        if (entry.deadline <= now) {
            ::shutdown(fd, SHUT_RDWR);
            entry.waiting = false;
        } else {
            m_expiryAt = std::min(m_expiryAt, entry.deadline);
        }
    }
    if (m_expiryAt != std::chrono::steady_clock::time_point::max())
        m_loop->ArmTimer(m_expiryAt);
}

// Lists a new connection, owned by the calling thread, waiting for its request until deadline.
void CGenericServer::StartWaiting(int fd, std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(m_csWaiting);
    OpenConnection& entry = m_connections[fd];
    entry = OpenConnection();
    entry.waitingSince = std::chrono::steady_clock::now();
    entry.deadline = deadline;
}

// Clears the connection's mark; false when it was not set (or the connection is not listed).
bool CGenericServer::ClearMark(int fd, bool OpenConnection::*mark) {
    std::lock_guard lock(m_csWaiting);
    const auto it = m_connections.find(fd);
    if (it == m_connections.end() || !(it->second.*mark))
        return false;
    it->second.*mark = false;
    return true;
}

// The loop reported the connection: the calling thread owns it from now on, and deadline
// receives the time by which its request must arrive. False when a thread owns it already; that
// thread then reads it once more before it parks it.
bool CGenericServer::TakeReported(int fd, std::chrono::steady_clock::time_point& deadline) {
    std::lock_guard lock(m_csWaiting);
    const auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return false;
    OpenConnection& entry = it->second;
    entry.pending = !entry.parked;
    if (!entry.parked)
        return false;
    entry.parked = false;
    deadline = entry.deadline;
    return true;
}

// Hands the connection to the loop until its request arrives. After a reply (replied) the
// connection waits anew for the next request, within the client time-out; deadline receives the
// time by which it must arrive. False when the loop reported the connection meanwhile: the
// calling thread keeps it and reads it again.
bool CGenericServer::Park(const Connection& connection, bool replied,
                          std::chrono::steady_clock::time_point& deadline) {
    const int fd = connection.fd;
    bool add = false;
    {
        std::lock_guard lock(m_csWaiting);
        OpenConnection& entry = m_connections[fd];
        if (replied) {
            entry.waitingSince = std::chrono::steady_clock::now();
            entry.deadline = entry.waitingSince + m_clientTimeout;
            entry.waiting = true;
        }
        deadline = entry.deadline;
        if (entry.pending) {
            entry.pending = false;
            return false;
        }
        entry.parked = true;
        add = !entry.watched;
        entry.watched = true;
        entry.shard = connection.shard;
        if (entry.waiting && entry.deadline < m_expiryAt) {
            m_loop->ArmTimer(entry.deadline);
            m_expiryAt = entry.deadline;
        }
    }
    // From here on another thread may own the connection.
    if (!add || m_loop->AddConnection(connection.shard, fd))
        return true;
    Log(u"WSAEventSelect(...) failure", u"ClientThread", errno);
    if (TakeParked(fd))
        CloseConnection(fd);
    return true;
}

void CGenericServer::AddClient(const char* address, int port) {
    OnClientConnected(address, port);
    {
        std::lock_guard lock(m_csAddresses);
        if (m_addresses.size() < kMaxDistinctAddresses)
            m_addresses.insert(address);
    }
    ++m_totalConnections;
}

// Closes the connection and frees its slot.
void CGenericServer::CloseConnection(int fd) {
    bool watched = false;
    std::size_t shard = 0;
    {
        std::lock_guard lock(m_csWaiting);
        const auto it = m_connections.find(fd);
        if (it != m_connections.end()) {
            watched = it->second.watched;
            shard = it->second.shard;
            m_connections.erase(it);
        }
    }
    if (watched)
        m_loop->RemoveConnection(shard, fd);
    ::close(fd);
    FreeSlot();
}

// Reads what arrived and answers it when that needs no wait: Park or Close when done, else the
// step that may wait.
CGenericServer::Next CGenericServer::ServeAtOnce(Connection& connection) {
    try {
        Next next = ReceiveRequest(connection);
        if (next == Next::Answer && AnswersAtOnce(connection.request))
            next = Answer(connection);
        return next;
    } catch (...) {
        return Next::Close; // out of memory or a failing override: only this connection ends
    }
}

// Serves the connection from the step next until it is to be parked or closed.
CGenericServer::Next CGenericServer::Serve(Connection& connection, Next next) {
    try {
        while (next != Next::Park && next != Next::Close) {
            if (m_stop->IsRaised())
                return Next::Close;
            switch (next) {
            case Next::Read:
                next = ReceiveRequest(connection);
                if (next == Next::Read)
                    next = Await(connection, POLLIN, Next::Read);
                break;
            case Next::Answer:
                next = Answer(connection);
                break;
            default:
                next = SendResponse(connection);
                if (next == Next::Write)
                    next = Await(connection, POLLOUT, Next::Write);
                break;
            }
        }
        return next;
    } catch (...) {
        return Next::Close; // out of memory or a failing override: only this connection ends
    }
}

// next once the socket is ready for events; Close on the stop, the deadline or a failure.
CGenericServer::Next CGenericServer::Await(const Connection& connection, short events, Next next) {
    const Wait wait = WaitFor(connection.fd, events, connection.deadline);
    if (wait == Wait::Failed)
        Log(u"WSAWaitForMultipleEvents(...) failure", u"ClientThread", errno);
    return wait == Wait::Ready ? next : Next::Close;
}

CGenericServer::Next CGenericServer::ReceiveRequest(Connection& connection) {
    const ssize_t received = ::recv(connection.fd, connection.buffer, kReceiveBufferBytes, 0);
    if (received == 0)
        return Next::Close;
    if (received < 0) {
        if (IsTransient(errno))
            return Next::Read;
        Log(u"WSARecv(...) failure", u"ClientThread", errno);
        return Next::Close;
    }
    m_bytesReceived += static_cast<std::uint64_t>(received);
    if (connection.request.size() + static_cast<std::size_t>(received) > m_limits.maxRequestBytes) {
        Log(u"Request exceeds the size limit, connection closed", u"ClientThread",
            static_cast<int>(connection.request.size() + static_cast<std::size_t>(received)));
        return Next::Close;
    }
    connection.request.append(connection.buffer, static_cast<std::size_t>(received));
    if (!IsComplete(connection.request))
        return Next::Read;
    if (!StopWaiting(connection.fd))
        return Next::Close; // it gave way to a newer connection
    return Next::Answer;
}

CGenericServer::Next CGenericServer::Answer(Connection& connection) {
    connection.response.clear();
    if (!ParseRequest(connection.request, connection.response, connection.keepAlive))
        return Next::Close;
    connection.sent = 0;
    connection.deadline = std::chrono::steady_clock::now() + m_clientTimeout;
    return SendResponse(connection);
}

CGenericServer::Next CGenericServer::SendResponse(Connection& connection) {
    const std::string& response = connection.response;
    while (connection.sent < response.size()) {
        if (m_stop->IsRaised())
            return Next::Close; // a reader that keeps up must not hold Shutdown back either
        const std::size_t piece = std::min(kSendPieceBytes, response.size() - connection.sent);
        const ssize_t sent = ::send(connection.fd, response.data() + connection.sent, piece, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && IsTransient(errno))
            return Next::Write; // the rest goes when the socket is writable again
        if (sent < 0) {
            Log(u"WSASend(...) failure", u"ClientThread, Primary Send", errno);
            return Next::Close;
        }
        connection.sent += static_cast<std::size_t>(sent);
    }
    m_bytesSent += response.size();
    OnDataSent(static_cast<int>(response.size()));
    if (!connection.keepAlive)
        return Next::Close;
    connection.request.clear();
    return Next::Park;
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
