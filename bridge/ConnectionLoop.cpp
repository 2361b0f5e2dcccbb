#include "ConnectionLoop.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {

// A new connection wakes the waiters of one set only.
constexpr std::uint32_t kReportToOne = EPOLLIN | EPOLLEXCLUSIVE;
constexpr std::uint32_t kReportArrivals = EPOLLIN | EPOLLRDHUP | EPOLLET;

} // namespace

ConnectionLoop::ConnectionLoop(const std::vector<int>& listenFds, int stopFd, std::size_t shards)
    : m_listenFds(listenFds), m_stopFd(stopFd) {
    try {
        // CLOCK_MONOTONIC is the clock of std::chrono::steady_clock.
        m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (m_timerFd < 0)
            throw std::system_error(errno, std::generic_category(), "timerfd_create");
        m_fds.reserve(std::max<std::size_t>(shards, 1));
        while (m_fds.size() < std::max<std::size_t>(shards, 1)) {
            const int set = ::epoll_create1(EPOLL_CLOEXEC);
            if (set < 0)
                throw std::system_error(errno, std::generic_category(), "epoll_create1");
            m_fds.push_back(set);
            bool added = Add(set, stopFd, EPOLLIN) && Add(set, m_timerFd, EPOLLIN);
            for (int fd : listenFds)
                added = added && Add(set, fd, kReportToOne);
            if (!added)
                throw std::system_error(errno, std::generic_category(), "epoll_ctl");
        }
    } catch (...) {
        Close();
        throw;
    }
}

ConnectionLoop::~ConnectionLoop() {
    Close();
}

void ConnectionLoop::Close() {
    for (int set : m_fds)
        ::close(set);
    m_fds.clear();
    if (m_timerFd >= 0)
        ::close(m_timerFd);
    m_timerFd = -1;
}

bool ConnectionLoop::Add(int set, int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0;
}

int ConnectionLoop::Wait(std::size_t shard, std::span<epoll_event> events,
                         std::chrono::milliseconds timeout) {
    const int ready = ::epoll_wait(m_fds[shard], events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR)
        return 0;
    return ready;
}

bool ConnectionLoop::IsListener(int fd) const {
    return std::find(m_listenFds.begin(), m_listenFds.end(), fd) != m_listenFds.end();
}

bool ConnectionLoop::AddConnection(std::size_t shard, int fd) {
    return Add(m_fds[shard], fd, kReportArrivals);
}

void ConnectionLoop::RemoveConnection(std::size_t shard, int fd) {
    ::epoll_ctl(m_fds[shard], EPOLL_CTL_DEL, fd, nullptr);
}

bool ConnectionLoop::Rearm(std::size_t shard, int fd) {
    epoll_event event{};
    event.events = kReportArrivals;
    event.data.fd = fd;
    // Re-reads the state: a connection that is ready now is reported again.
    return ::epoll_ctl(m_fds[shard], EPOLL_CTL_MOD, fd, &event) == 0;
}

void ConnectionLoop::ArmTimer(std::chrono::steady_clock::time_point when) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    itimerspec value{};
    // A zero time would disarm the timer instead of firing it at once.
    const long long at = std::max<long long>(since, 1);
    value.it_value.tv_sec = static_cast<time_t>(at / 1000000000);
    value.it_value.tv_nsec = static_cast<long>(at % 1000000000);
    ::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &value, nullptr);
}

bool ConnectionLoop::TakeTimerExpiry() {
    std::uint64_t expiries = 0;
    return ::read(m_timerFd, &expiries, sizeof expiries) == sizeof expiries;
}
