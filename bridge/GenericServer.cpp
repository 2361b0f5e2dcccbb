#include "GenericServer.h"

#include "StopSignal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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
// A connection thread waits this long for the next connection before it ends: making a
// thread costs far more than serving a request, and pages open connections in bursts.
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
            TryStartThread([this] { m_acceptThread = std::thread(&CGenericServer::AcceptThread, this); })) {
        StopThreads();
        return StartFailed(u"_beginthreadex(...) failure, for Launch Thread", u"Run", "accept thread", error);
    }
    if (const int error =
            TryStartThread([this] { m_helperThread = std::thread(&CGenericServer::HelperThread, this); })) {
        StopThreads();
        return StartFailed(u"_beginthreadex(...) failure, for Helper Thread", u"Run", "helper thread", error);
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
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_helperThread.joinable())
        m_helperThread.join();
    CloseListeners();
    // Every connection thread wakes on the stop signal and hands itself to the finished list.
    {
        std::unique_lock lock(m_csFinished);
        m_finishedChanged.wait(lock, [this] { return m_pendingThreads == 0; });
    }
    // A connection handed over just as its thread stopped waiting.
    for (int fd : std::exchange(m_handOver, {}))
        CloseConnection(fd);
    JoinFinished();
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

void CGenericServer::AcceptThread() {
    std::vector<pollfd> fds;
    for (int fd : m_listenFds)
        fds.push_back({fd, POLLIN, 0});
    fds.push_back({m_stop->Fd(), POLLIN, 0});
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            Log(u"WaitForMultipleObjects(...) failure", u"AcceptThread", errno);
            return;
        }
        if (fds.back().revents != 0)
            return;
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if (fds[i].revents != 0)
                AcceptOne(fds[i].fd);
        }
    }
}

void CGenericServer::AcceptOne(int listenFd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (IsTransient(errno) || errno == ECONNABORTED)
            return;
        Log(u"WSAAccept(...) failure", u"AcceptThread", errno);
        // Out of descriptors or memory: give the system a moment instead of spinning.
        pollfd stop = {m_stop->Fd(), POLLIN, 0};
        ::poll(&stop, 1, static_cast<int>(kAcceptBackoff.count()));
        return;
    }
    if (!TakeSlot()) {
        ::close(fd);
        return;
    }
    StartWaiting(fd);
    int port = 0;
    const std::string address = AddressText(peer, port);
    AddClient(fd, address.c_str(), port);
}

bool CGenericServer::TakeSlot() {
    std::unique_lock lock(m_csIdle);
    if (m_openConnections >= m_limits.maxClients) {
        lock.unlock();
        if (!EvictOldestWaiting())
            return false;
        lock.lock();
        if (!m_slotFreed.wait_for(lock, m_stop->Token(), kGiveWayWait,
                                  [this] { return m_openConnections < m_limits.maxClients; }))
            return false;
    }
    ++m_openConnections;
    return true;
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

void CGenericServer::AddClient(int fd, const char* address, int port) {
    OnClientConnected(address, port);
    {
        std::lock_guard lock(m_csAddresses);
        if (m_addresses.size() < kMaxDistinctAddresses)
            m_addresses.insert(address);
    }
    ++m_totalConnections;
    if (HandToIdleThread(fd))
        return;
    {
        std::lock_guard lock(m_csFinished);
        ++m_pendingThreads;
    }
    int error = 0;
    {
        std::lock_guard lock(m_csClients);
        error =
            TryStartThread([this, fd] { m_clients.emplace_back(&CGenericServer::ClientThread, this, fd); });
    }
    if (error != 0) {
        Log(u"_beginthreadex(...) failure", u"AddClient", error);
        CloseConnection(fd);
        ThreadFinished(std::thread());
    }
}

bool CGenericServer::HandToIdleThread(int fd) {
    std::lock_guard lock(m_csIdle);
    if (m_idleThreads <= m_handOver.size())
        return false;
    m_handOver.push_back(fd);
    m_connectionWaiting.notify_one();
    return true;
}

// Closes the thread's connection and, in the same step, counts the thread as idle; then waits
// a moment to be handed the next connection. -1 when none came.
int CGenericServer::NextConnection(int fd) {
    std::unique_lock lock = ReleaseConnection(fd);
    ++m_idleThreads;
    const bool handed = m_connectionWaiting.wait_for(lock, m_stop->Token(), kIdleThreadLinger,
                                                     [this] { return !m_handOver.empty(); });
    --m_idleThreads;
    if (!handed)
        return -1;
    const int next = m_handOver.front();
    m_handOver.pop_front();
    return next;
}

void CGenericServer::CloseConnection(int fd) {
    ReleaseConnection(fd);
}

// Closes the connection and frees its slot. Answers with m_csIdle still held, so that a caller
// can change the idle count in the same step.
std::unique_lock<std::mutex> CGenericServer::ReleaseConnection(int fd) {
    StopWaiting(fd);
    ::close(fd);
    std::unique_lock lock(m_csIdle);
    --m_openConnections;
    m_slotFreed.notify_all();
    return lock;
}

void CGenericServer::ClientThread(int fd) {
    std::unique_ptr<char[]> buffer;
    try {
        buffer.reset(new char[kReceiveBufferBytes]);
    } catch (const std::bad_alloc&) {
    }
    if (!buffer) {
        CloseConnection(fd);
        fd = -1;
    }
    while (fd >= 0) {
        ServeConnection(fd, buffer.get());
        fd = NextConnection(fd);
    }
    RemoveClient();
}

void CGenericServer::ServeConnection(int fd, char* buffer) {
    try {
        Connection connection(fd, buffer);
        connection.deadline =
            std::chrono::steady_clock::now() +
            std::min(m_clientTimeout, std::chrono::milliseconds(m_limits.firstRequestTimeoutMs));
        for (;;) {
            const Wait wait = WaitFor(fd, connection.sending ? POLLOUT : POLLIN, connection.deadline);
            if (wait == Wait::Failed)
                Log(u"WSAWaitForMultipleEvents(...) failure", u"ClientThread", errno);
            if (wait != Wait::Ready)
                return;
            const bool goOn = connection.sending ? SendResponse(connection) : ReceiveRequest(connection);
            if (!goOn)
                return;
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
    const std::stop_token stop = m_stop->Token();
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(m_csFinished);
            m_finishedChanged.wait_for(lock, stop, kReaperPeriod,
                                       [this] { return m_finished.size() >= kReaperBatch; });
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
