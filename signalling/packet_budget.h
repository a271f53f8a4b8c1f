#ifndef SIGNALLING_PACKET_BUDGET_H
#define SIGNALLING_PACKET_BUDGET_H

// The one packet budget of the link engines (Q.921, MTP level 2, the BRI network side).
//
// Every packet comes from one pool of 1024 buffers, and a buffer the pool cannot give ends in
// std::bad_alloc. The queues of a few links whose peers have gone silent could between them
// hold the whole pool, and then the next receive anywhere in the server would fail. So the
// link queues share one budget: together they hold at most `limit` packets, and a new message
// is only queued while the pool keeps at least `reserve` buffers free for everybody else.
//
// A queue that is full, or whose message would break the budget, refuses it: the queue counts
// the refusal and says whether it is the first one of an episode (the engine logs that one
// line; an episode ends when the queue next accepts a message), and the engine tells its own
// caller (flow status, congestion, a return value). Nothing here throws.
//
// Only new messages are checked (`admit`). Moving a packet from one queue of the budget to
// another (out queue to acknowledgement queue, back for retransmission) keeps the total and is
// never refused by the budget.

#include "runtime/clean_queue.h"
#include "runtime/packet.h"

#include <cstdint>

class PacketBudget {
public:
    // Half the pool for all link queues together; at least 128 buffers left free in the pool.
    static constexpr unsigned kDefaultLimit = packet_pool_size / 2;
    static constexpr unsigned kDefaultReserve = packet_pool_size / 8;

    explicit PacketBudget(unsigned limit = kDefaultLimit, unsigned reserve = kDefaultReserve)
        : limit_(limit), reserve_(reserve) {}
    PacketBudget(PacketBudget const&) = delete;
    PacketBudget& operator=(PacketBudget const&) = delete;

    // The budget every link engine of the process uses unless given another.
    static PacketBudget& links();

    // Room for one more new packet: under the limit, and the pool keeps its reserve.
    bool has_room() const;
    // Takes one unit when there is room; false otherwise.
    bool take();
    // Takes one unit whatever the room (a packet moving between queues of this budget).
    void hold() { ++held_; }
    // Gives n units back.
    void release(unsigned n = 1) { held_ = n > held_ ? 0 : held_ - n; }

    unsigned held() const { return held_; }
    unsigned limit() const { return limit_; }
    unsigned reserve() const { return reserve_; }
    // Packets refused for the budget (not for a full queue), all queues together.
    std::uint32_t refused() const { return refused_; }

private:
    friend class PacketQueueBase;
    unsigned limit_;
    unsigned reserve_;
    unsigned held_ = 0;
    std::uint32_t refused_ = 0;
};

// Why a queue took or refused a new message.
struct Admission {
    enum Kind { accepted, queueFull, overBudget };
    Kind kind = accepted;
    // The first refusal since the queue last accepted: the one to log.
    bool firstOfEpisode = false;

    explicit operator bool() const { return kind == accepted; }
    // "queue full" or "packet budget exhausted".
    char const* text() const;
};

// The part of a budgeted queue that does not depend on its size.
class PacketQueueBase {
public:
    PacketBudget& budget() const { return *budget_; }
    // New messages refused, for either reason.
    std::uint32_t refused() const { return refused_; }
    // A refusal was made and no message has been accepted since.
    bool in_refusal_episode() const { return episode_; }

protected:
    explicit PacketQueueBase(PacketBudget& budget) : budget_(&budget) {}
    // Counts a refusal and says whether it begins an episode.
    Admission refuse(Admission::Kind kind);
    Admission accept();

    PacketBudget* budget_;
    std::uint32_t refused_ = 0;
    bool episode_ = false;
};

// A fixed ring of N packet handles whose entries are counted against a budget. `admit` takes a
// new message while fewer than `admitLimit` are held and the budget has room; `put` and
// `append` take a packet that is already counted elsewhere in the budget (or that must not be
// lost, such as a frame moved back for retransmission) and only fail when the ring is full.
template <unsigned N>
class PacketQueue : public PacketQueueBase {
public:
    explicit PacketQueue(unsigned admitLimit = N, PacketBudget& budget = PacketBudget::links())
        : PacketQueueBase(budget), admitLimit_(admitLimit < N ? admitLimit : N) {}
    PacketQueue(PacketQueue const&) = delete;
    PacketQueue& operator=(PacketQueue const&) = delete;
    ~PacketQueue() { clear(); }

    Admission admit(Packet const& p)
    {
        if (ring.count() >= admitLimit_)
            return refuse(Admission::queueFull);
        if (!budget_->take())
            return refuse(Admission::overBudget);
        ring.put(p);
        return accept();
    }

    // Newest / oldest entry for a packet already counted; false when the ring is full.
    bool put(Packet const& p)
    {
        if (!ring.put(p))
            return false;
        budget_->hold();
        return true;
    }
    bool append(Packet const& p)
    {
        if (!ring.append(p))
            return false;
        budget_->hold();
        return true;
    }

    bool get(Packet* out)
    {
        if (!ring.get(out))
            return false;
        budget_->release();
        return true;
    }
    bool get(Packet& out) { return get(&out); }
    bool get_last(Packet* out)
    {
        if (!ring.get_last(out))
            return false;
        budget_->release();
        return true;
    }
    bool preview(Packet* out) const { return ring.preview(out); }

    void clear()
    {
        budget_->release(ring.count());
        ring.clear();
    }

    unsigned count() const { return ring.count(); }
    bool empty() const { return ring.empty(); }
    static constexpr unsigned size() { return N; }
    unsigned admit_limit() const { return admitLimit_; }

private:
    unsigned admitLimit_;
    CleanQueue<Packet, N> ring;
};

// Runs a packet-building step that may need a pool buffer; false instead of an exception when
// the pool has none, so an exhausted pool costs one frame, not the process.
template <class F>
bool with_pool_buffer(F&& step) noexcept
{
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

#endif
