#include "ConnectionTable.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <tuple>

void ConnectionTable::Reset(int maxCounted) {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_free.clear();
    m_counted = 0;
    m_maxCounted = maxCounted;
}

std::optional<ConnectionId> ConnectionTable::Open(int fd) {
    std::lock_guard lock(m_mutex);
    if (m_counted >= m_maxCounted && !GiveWay())
        return std::nullopt;
    std::uint32_t slot = 0;
    if (m_free.empty()) {
        slot = static_cast<std::uint32_t>(m_entries.size());
        m_entries.emplace_back();
    } else {
        slot = m_free.back();
        m_free.pop_back();
    }
    Entry& entry = m_entries[slot];
    entry.fd = fd;
    entry.waitingSince = Clock::now();
    SetState(entry, State::Waiting);
    return ConnectionId{slot, entry.generation};
}

// Shutting the socket down for reading makes its thread see the end of the stream; the
// connection no longer counts from now on. A client that sends nothing thus cannot hold a slot
// that a page needs; a browser retries a request whose idle keep-alive connection was closed. The
// thread can still send: a client whose request it had begun to read is told to retry.
bool ConnectionTable::GiveWay() {
    Entry* chosen = nullptr;
    // Idle ones first, then the longest waiting; equal times go to the lowest socket number,
    // whatever the table's order.
    const auto key = [](const Entry& entry) { return std::tuple(!entry.idle, entry.waitingSince, entry.fd); };
    for (Entry& entry : m_entries) {
        if (entry.state == State::Waiting && (!chosen || key(entry) < key(*chosen)) &&
            !SystemHoldsBytes(entry.fd))
            chosen = &entry;
    }
    if (!chosen)
        return false;
    ::shutdown(chosen->fd, SHUT_RD);
    SetState(*chosen, State::GaveWay);
    return true;
}

// Bytes that arrived and wait for the connection's thread to read them: a request on its way in.
// A socket whose count cannot be read counts as holding some.
bool ConnectionTable::SystemHoldsBytes(int fd) {
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting > 0;
}

ConnectionTable::State ConnectionTable::StateOf(ConnectionId id) const {
    std::lock_guard lock(m_mutex);
    const Entry& entry = m_entries[id.slot];
    return entry.generation == id.generation ? entry.state : State::Free;
}

bool ConnectionTable::TakeRequest(ConnectionId id) {
    std::lock_guard lock(m_mutex);
    Entry& entry = At(id);
    if (entry.state != State::Waiting)
        return false;
    SetState(entry, State::Answering);
    return true;
}

void ConnectionTable::StartReply(ConnectionId id, bool last) {
    std::lock_guard lock(m_mutex);
    SetState(At(id), last ? State::Closing : State::Replying);
}

void ConnectionTable::WaitForNext(ConnectionId id, bool nextBegun) {
    std::lock_guard lock(m_mutex);
    Entry& entry = At(id);
    entry.waitingSince = Clock::now();
    SetState(entry, State::Waiting);
    entry.idle = !nextBegun;
}

void ConnectionTable::NextBegun(ConnectionId id) {
    std::lock_guard lock(m_mutex);
    At(id).idle = false;
}

void ConnectionTable::Remove(ConnectionId id) {
    std::lock_guard lock(m_mutex);
    Entry& entry = At(id);
    SetState(entry, State::Free);
    entry.fd = -1;
    ++entry.generation;
    m_free.push_back(id.slot);
}

int ConnectionTable::Counted() const {
    std::lock_guard lock(m_mutex);
    return m_counted;
}

void ConnectionTable::SetState(Entry& entry, State state) {
    m_counted += (Counts(state) ? 1 : 0) - (Counts(entry.state) ? 1 : 0);
    entry.state = state;
    entry.idle = false;
}
