#include "ConnectionLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

// The item's data: a connection's generation above its slot; the other items use slots that
// no table reaches.
constexpr std::uint32_t kStopSlot = 0xFFFFFFFF;
// The wake slot sits just below the stop slot, and both lie above the listener range, so Read has
// to test them before that range.
constexpr std::uint32_t kWakeSlot = 0xFFFFFFFE;
// Listener i gets slot kFirstListenerSlot + i, so the second socket gets 0xFFFF0001; connection
// slots stay below this value, so Read tells them apart.
constexpr std::uint32_t kFirstListenerSlot = 0xFFFF0000;

// With generation 3 and slot 5 this gives 0x0000000300000005; Read takes the low 32 bits back as
// the slot and the high 32 as the generation.
std::uint64_t Data(std::uint32_t slot, std::uint32_t generation = 0) {
    return (std::uint64_t(generation) << 32) | slot;
}

} // namespace

ConnectionLoop::ConnectionLoop(const std::vector<int>& listenFds, int stopFd) {
    try {
        m_fd = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_fd < 0)
            throw std::system_error(errno, std::generic_category(), "epoll_create1");
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        // The && chain stops at the first refused add, so errno still holds that call's failure
        // when it is thrown.
        bool added = AddItem(stopFd, EPOLLIN, Data(kStopSlot)) && AddItem(m_wakeFd, EPOLLIN, Data(kWakeSlot));
        for (std::uint32_t i = 0; i < listenFds.size(); ++i)
            added = added && AddItem(listenFds[i], EPOLLIN | EPOLLEXCLUSIVE, Data(kFirstListenerSlot + i));
        if (!added)
            throw std::system_error(errno, std::generic_category(), "epoll_ctl(EPOLL_CTL_ADD)");
    } catch (...) {
        // A throwing constructor runs no destructor, so Close releases whichever descriptors were
        // already made.
        Close();
        throw;
    }
}

ConnectionLoop::~ConnectionLoop() {
    Close();
}

void ConnectionLoop::Close() {
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_fd >= 0)
        ::close(m_fd);
    // Resetting both to -1 makes a later Close, such as the destructor's, do nothing.
    m_wakeFd = m_fd = -1;
}

bool ConnectionLoop::AddItem(int fd, std::uint32_t events, std::uint64_t data) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = data;
    return ::epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

int ConnectionLoop::Wait(std::span<epoll_event> events, std::chrono::milliseconds timeout) {
    const int ready =
        ::epoll_wait(m_fd, events.data(), static_cast<int>(events.size()), static_cast<int>(timeout.count()));
    // An interrupted wait reads as a time-out, so the caller just loops.
    if (ready < 0 && errno == EINTR)
        return 0;
    return ready;
}

ConnectionLoop::Item ConnectionLoop::Read(const epoll_event& event) {
    const auto slot = static_cast<std::uint32_t>(event.data.u64);
    const auto generation = static_cast<std::uint32_t>(event.data.u64 >> 32);
    if (slot == kStopSlot)
        return {Kind::Stop, 0, {}, event.events};
    if (slot == kWakeSlot)
        return {Kind::Wake, 0, {}, event.events};
    if (slot >= kFirstListenerSlot)
        return {Kind::Listener, slot - kFirstListenerSlot, {}, event.events};
    return {Kind::Connection, 0, {slot, generation}, event.events};
}

bool ConnectionLoop::Add(ConnectionId id, int fd) {
    // Edge-triggered, so a new report comes only after the socket changes again; the reader must
    // drain what it can.
    return AddItem(fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, Data(id.slot, id.generation));
}

void ConnectionLoop::Remove(int fd) {
    ::epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr);
}

void ConnectionLoop::Wake() {
    const std::uint64_t one = 1;
    // A full counter already wakes the thread.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void ConnectionLoop::TakeWake() {
    // Reading the eventfd resets its counter to zero, so the next Wake reports again.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
}
