#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// Names one connection for as long as it is open: its slot in the table and the slot's
// generation, which moves on when the connection is removed. A report or a result that names
// a generation the slot no longer has is about an earlier connection, and is dropped.
struct ConnectionId {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;

    bool operator==(const ConnectionId&) const = default;
};

// The one state of every open connection, and the cap on the connections that may still take
// a request. The thread of the connection's shard moves it from state to state and is the only
// one that closes it; another thread only ever shuts down a waiting connection that gives way.
//
//   accepted ──> Waiting ──request complete──> Answering ──reply ready──> Replying ─┐
//                  ^  │                                       │                        │
//                  │  │ newer connection needs the slot       └──last reply──> Closing │
//                  │  v                                                          │     │
//                  │ GaveWay ──────────────> closed (Remove) <───────────────────┘     │
//                  └────────────────────────reply sent, kept alive────────────────────┘
//
// From any state, a connection whose client has gone, whose time has run out or whose socket
// failed is removed too. Waiting, Answering and Replying count against the cap. A closing connection does
// not: its client may read the reply and connect anew before the close, and that new connection must find the
// slot free rather than make a waiting one give way.
//
// A waiting connection is idle when it has been answered and kept alive and holds nothing of a next
// request: neither bytes its thread has read nor bytes the system holds for it. An idle connection
// is the first to give way; a waiting one whose bytes the system holds is about to be read, and
// counts as busy.
class ConnectionTable {
public:
    enum class State { Free, Waiting, Answering, Replying, Closing, GaveWay };
    using Clock = std::chrono::steady_clock;

    void Reset(int maxCounted);

    // Lists fd, waiting for its request. When as many connections count as allowed, a waiting
    // one gives way: the idle one that has waited longest, else the waiting one that has waited
    // longest. Its socket is shut down for reading (its thread sees that, may still answer a
    // request it has begun, and closes it) and the new connection takes its place. Nothing when
    // every counted connection is busy.
    std::optional<ConnectionId> Open(int fd);
    State StateOf(ConnectionId id) const;
    // Waiting -> Answering; false when the connection gave way meanwhile.
    bool TakeRequest(ConnectionId id);
    // Answering -> Replying, or Closing when the reply is its last.
    void StartReply(ConnectionId id, bool last);
    // Replying -> Waiting, for the next request; idle unless bytes of it were read already.
    void WaitForNext(ConnectionId id, bool nextBegun);
    // Bytes of the next request were read: the waiting connection is no longer idle.
    void NextBegun(ConnectionId id);
    // Frees the slot before the socket is closed: from then on no other thread touches it.
    void Remove(ConnectionId id);
    int Counted() const;

private:
    struct Entry {
        std::uint32_t generation = 0;
        State state = State::Free;
        int fd = -1;
        bool idle = false; // answered, kept alive, nothing of a next request read
        Clock::time_point waitingSince;
    };

    static bool Counts(State state) {
        return state == State::Waiting || state == State::Answering || state == State::Replying;
    }
    Entry& At(ConnectionId id) { return m_entries[id.slot]; }
    bool GiveWay();
    static bool SystemHoldsBytes(int fd);
    void SetState(Entry& entry, State state);

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_free;
    int m_counted = 0;
    int m_maxCounted = 0;
};
