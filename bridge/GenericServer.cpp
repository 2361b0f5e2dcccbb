#include "GenericServer.h"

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
constexpr int kMaxWaitingReserve = 1024;
constexpr std::chrono::milliseconds kReaperPeriod{100};
constexpr std::size_t kReaperBatch = 64;
constexpr std::chrono::milliseconds kAcceptBackoff{100};
// A connection thread waits this long for the next connection before it ends (unless it is the
// last one waiting): making a thread costs far more than serving a request, and pages open
// connections in bursts.
constexpr std::chrono::milliseconds kIdleThreadLinger{1000};
// How long a new connection waits for the slot of the connection that gives way to it; its
// thread wakes at once, so this bound only matters when that thread is starved of CPU.
constexpr std::chrono::milliseconds kGiveWayWait{500};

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

// One connection thread's wait for its next connection: the listening sockets and the stop
// signal in an epoll set of its own. The listening sockets are watched exclusively, so a new
// connection wakes one waiting thread instead of all of them; the stop signal wakes every one.
class ListenerWait {
public:
    static constexpr int kStop = -1;
    static constexpr int kTimedOut = -2;
    static constexpr int kFailed = -3; // errno tells why

    ListenerWait(const std::vector<int>& listenFds, int stopFd)
        : m_fd(::epoll_create1(EPOLL_CLOEXEC)), m_stopFd(stopFd) {
        bool added = m_fd >= 0 && Add(stopFd, EPOLLIN);
        for (int fd : listenFds)
            added = added && Add(fd, EPOLLIN | EPOLLEXCLUSIVE);
        if (!added)
            m_error = errno;
    }
    ~ListenerWait() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ListenerWait(const ListenerWait&) = delete;
    ListenerWait& operator=(const ListenerWait&) = delete;

    // A listening socket with a connection waiting, or one of the values above.
    int Next(std::chrono::milliseconds timeout) {
        if (m_error != 0) {
            errno = m_error;
            return kFailed;
        }
        epoll_event events[4];
        const int ready = ::epoll_wait(m_fd, events, 4, static_cast<int>(timeout.count()));
        if (ready < 0)
            return errno == EINTR ? kTimedOut : kFailed;
        int listener = kTimedOut;
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == m_stopFd)
                return kStop;
            listener = events[i].data.fd;
        }
        return listener;
    }

private:
    bool Add(int fd, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        return ::epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    int m_fd;
    int m_stopFd;
    int m_error = 0;
};

struct CGenericServer::Connection {
    Connection(int socket, char* receiveBuffer) : fd(socket), buffer(receiveBuffer) {}

    int fd;
    char* buffer;
    std::string request;
    std::string response;
    std::size_t sent = 0;
    bool keepAlive = false;
    bool sending = false;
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
    // One thread more than slots lets a new connection make a waiting one give way.
    m_threadCount.Reset(static_cast<std::uint64_t>(std::max(m_limits.maxClients, 0)) + 1);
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
        m_waiting.reserve(std::size_t(std::clamp(m_limits.maxClients, 0, kMaxWaitingReserve)));
    }
    if (!OpenAcceptSide(port)) {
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
    // The first thread to wait for connections takes the accept thread's place.
    m_threadCount.TryAdd();
    if (const int error = StartClientThread()) {
        StopThreads();
        return StartFailed(u"_beginthreadex(...) failure, for Launch Thread", u"Run", "accept thread", error);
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
    CloseListeners();
}

bool CGenericServer::OpenAcceptSide(int port) {
    try {
        m_stop = std::make_unique<StopSignal>();
    } catch (const std::system_error& error) {
        return StartFailed(u"WSACreateEvent(...) failure for ShutdownEvent", u"AcceptThread", "stop signal",
                           error.code().value());
    }
    return OpenListeners(port);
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

bool ConnectionThreadCount::TryAdd() {
    std::uint64_t value = m_value.load();
    do {
        if (value / kThread >= m_maxThreads)
            return false;
    } while (!m_value.compare_exchange_weak(value, value + kThread + 1));
    return true;
}

bool ConnectionThreadCount::Busy() {
    std::uint64_t value = m_value.load();
    std::uint64_t next = 0;
    do {
        next = value - 1;
        if (next % kThread == 0 && value / kThread < m_maxThreads)
            next += kThread + 1;
    } while (!m_value.compare_exchange_weak(value, next));
    return next / kThread > value / kThread;
}

bool ConnectionThreadCount::TryRetire() {
    std::uint64_t value = m_value.load();
    do {
        if (value % kThread <= 1)
            return false;
    } while (!m_value.compare_exchange_weak(value, value - kThread - 1));
    return true;
}

// Starts a connection thread, counted already, that begins by waiting for a connection; 0 or the
// error number.
int CGenericServer::StartClientThread() {
    {
        std::lock_guard lock(m_csFinished);
        ++m_pendingThreads;
    }
    int error = 0;
    {
        std::lock_guard lock(m_csClients);
        error = TryStartThread([this] { m_clients.emplace_back(&CGenericServer::ClientThread, this); });
    }
    if (error != 0) {
        m_threadCount.Retire();
        ThreadFinished(std::thread());
    }
    return error;
}

void CGenericServer::ClientThread() {
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReceiveBufferBytes]);
    ListenerWait listeners(m_listenFds, m_stop->Fd());
    int fd = -1;
    if (!buffer)
        m_threadCount.Retire();
    while (buffer && (fd = AcceptNext(listeners)) >= 0) {
        ServeConnection(fd, buffer.get());
        CloseConnection(fd);
        m_threadCount.Idle();
    }
    RemoveClient();
}

// Waits for the next connection and accepts it, its slot taken; -1 when the thread is to end,
// no longer counted as idle or as a connection thread.
int CGenericServer::AcceptNext(ListenerWait& listeners) {
    for (;;) {
        const int listener = listeners.Next(kIdleThreadLinger);
        if (listener == ListenerWait::kTimedOut) {
            if (m_threadCount.TryRetire())
                return -1;
            continue;
        }
        if (listener == ListenerWait::kFailed)
            Log(u"WaitForMultipleObjects(...) failure", u"AcceptThread", errno);
        if (listener < 0) {
            m_threadCount.Retire();
            return -1;
        }
        if (const int fd = AcceptOne(listener); fd >= 0)
            return fd;
    }
}

// The accepted connection with its slot taken, or -1 (nothing to accept, or the connection was
// refused); the thread then counts as idle again.
int CGenericServer::AcceptOne(int listenFd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (IsTransient(errno) || errno == ECONNABORTED)
            return -1;
        Log(u"WSAAccept(...) failure", u"AcceptThread", errno);
        // Out of descriptors or memory: give the system a moment instead of spinning.
        pollfd stop = {m_stop->Fd(), POLLIN, 0};
        ::poll(&stop, 1, static_cast<int>(kAcceptBackoff.count()));
        return -1;
    }
    // This thread no longer waits for connections; when it was the last, another one takes over.
    if (m_threadCount.Busy()) {
        if (const int error = StartClientThread())
            Log(u"_beginthreadex(...) failure", u"AddClient", error);
    }
    if (!TakeSlot()) {
        ::close(fd);
        m_threadCount.Idle();
        return -1;
    }
    StartWaiting(fd);
    int port = 0;
    const std::string address = AddressText(peer, port);
    AddClient(address.c_str(), port);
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

// Shutting the socket down wakes its thread, which sees the end of the stream, closes the
// connection and frees the slot. A client that sends nothing thus cannot hold a slot that a
// page needs; a browser retries a request whose idle keep-alive connection was closed.
bool CGenericServer::EvictOldestWaiting() {
    std::lock_guard lock(m_csWaiting);
    // Equal times go to the lowest socket number, whatever the table's order.
    const auto oldest =
        std::min_element(m_waiting.begin(), m_waiting.end(), [](const auto& a, const auto& b) {
            return std::pair(a.second, a.first) < std::pair(b.second, b.first);
        });
    if (oldest == m_waiting.end())
        return false;
    ::shutdown(oldest->first, SHUT_RDWR);
    m_waiting.erase(oldest);
    return true;
}

void CGenericServer::StartWaiting(int fd) {
    std::lock_guard lock(m_csWaiting);
    m_waiting[fd] = std::chrono::steady_clock::now();
}

// False when the connection was made to give way meanwhile.
bool CGenericServer::StopWaiting(int fd) {
    std::lock_guard lock(m_csWaiting);
    return m_waiting.erase(fd) == 1;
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
    StopWaiting(fd);
    ::close(fd);
    FreeSlot();
}

void CGenericServer::ServeConnection(int fd, char* buffer) {
    try {
        Connection connection(fd, buffer);
        connection.deadline =
            std::chrono::steady_clock::now() +
            std::min(m_clientTimeout, std::chrono::milliseconds(m_limits.firstRequestTimeoutMs));
        // A page sends its request with the connection, so the first read is tried at once.
        Wait wait = m_stop->IsRaised() ? Wait::Stop : Wait::Ready;
        for (;;) {
            if (wait == Wait::Failed)
                Log(u"WSAWaitForMultipleEvents(...) failure", u"ClientThread", errno);
            if (wait != Wait::Ready)
                return;
            const bool goOn = connection.sending ? SendResponse(connection) : ReceiveRequest(connection);
            if (!goOn)
                return;
            wait = WaitFor(fd, connection.sending ? POLLOUT : POLLIN, connection.deadline);
        }
    } catch (...) {
        // Out of memory or a failing override: only this connection ends.
    }
}

bool CGenericServer::ReceiveRequest(Connection& connection) {
    const ssize_t received = ::recv(connection.fd, connection.buffer, kReceiveBufferBytes, 0);
    if (received == 0)
        return false;
    if (received < 0) {
        if (IsTransient(errno))
            return true;
        Log(u"WSARecv(...) failure", u"ClientThread", errno);
        return false;
    }
    m_bytesReceived += static_cast<std::uint64_t>(received);
    if (connection.request.size() + static_cast<std::size_t>(received) > m_limits.maxRequestBytes) {
        Log(u"Request exceeds the size limit, connection closed", u"ClientThread",
            static_cast<int>(connection.request.size() + static_cast<std::size_t>(received)));
        return false;
    }
    connection.request.append(connection.buffer, static_cast<std::size_t>(received));
    if (!IsComplete(connection.request))
        return true;
    if (!StopWaiting(connection.fd))
        return false; // it gave way to a newer connection

    connection.response.clear();
    if (!ParseRequest(connection.request, connection.response, connection.keepAlive))
        return false;
    connection.sent = 0;
    connection.sending = true;
    connection.deadline = std::chrono::steady_clock::now() + m_clientTimeout;
    return SendResponse(connection);
}

bool CGenericServer::SendResponse(Connection& connection) {
    const std::string& response = connection.response;
    while (connection.sent < response.size()) {
        if (m_stop->IsRaised())
            return false; // a reader that keeps up must not hold Shutdown back either
        const std::size_t piece = std::min(kSendPieceBytes, response.size() - connection.sent);
        const ssize_t sent = ::send(connection.fd, response.data() + connection.sent, piece, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && IsTransient(errno))
            return true; // the rest goes when the socket is writable again
        if (sent < 0) {
            Log(u"WSASend(...) failure", u"ClientThread, Primary Send", errno);
            connection.keepAlive = false;
            return false;
        }
        connection.sent += static_cast<std::size_t>(sent);
    }
    m_bytesSent += response.size();
    OnDataSent(static_cast<int>(response.size()));
    connection.sending = false;
    if (!connection.keepAlive)
        return false;
    connection.request.clear();
    connection.deadline = std::chrono::steady_clock::now() + m_clientTimeout;
    StartWaiting(connection.fd);
    return true;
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
