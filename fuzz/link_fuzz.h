// What the link fuzz targets share: a clock that moves only when the input says so, a check
// that stops the run with a line naming what broke, and, for the links over an HDLC channel, a
// channel that takes or refuses frames as the input toggles it and the run of the operations
// they have in common.
#pragma once

#include "hardware/hdlc.h"
#include "runtime/clock.h"
#include "runtime/multiplexer.h"
#include "runtime/packet.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace link_fuzz {

// The target's name, in front of every line check() prints.
inline char const* target = "link";

inline std::uint64_t nowUs = 1'000'000'000;

inline int virtualClock(Mux::timeval& tv)
{
    tv = Mux::timeval(static_cast<int>(nowUs / 1000000), static_cast<int>(nowUs % 1000000));
    return 0;
}

// Moves the clock by ms, firing every timer that falls due on the way at its own time.
inline void advance(unsigned ms)
{
    std::uint64_t const target = nowUs + std::uint64_t{ms} * 1000;
    for (;;) {
        int const wait = multiplexer.timers_schedule();
        if (wait < 0 || nowUs + std::uint64_t(wait) * 1000 > target)
            break;
        nowUs += std::uint64_t(wait) * 1000;
    }
    nowUs = target;
    multiplexer.timers_schedule();
}

inline void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", target, what);
        std::abort();
    }
}

// A channel under the link: it takes frames or refuses them as the input toggles it, and shows
// every frame the link sends to `look` first.
class Channel : public GenericHDLC {
public:
    explicit Channel(void (*look)(Packet& frame)) : look(look) {}

    bool hdlc_transmit(Packet& frame) override
    {
        look(frame);
        return accept;
    }
    bool is_open() const override { return true; }
    bool is_ready() const override { return accept; }

    bool accept = true;

private:
    void (*look)(Packet&);
};

// The input after its set-up byte, read from the front; past its end every byte reads 0.
class Input {
public:
    Input(std::uint8_t const* data, std::size_t size) : data(data), size(size) {}

    bool more() const { return at < size; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }
    // A length byte and that many bytes (fewer at the end), after `headRoom` bytes kept free.
    void octets(Packet& p, unsigned headRoom)
    {
        std::size_t const length = next();
        p.reserve_head(headRoom);
        for (std::size_t n = 0; n < length && at < size; ++n)
            p.put8(data[at++]);
    }

private:
    std::uint8_t const* data;
    std::size_t size;
    std::size_t at = 0;
};

// What a link target adds to the common operations.
template <class Link>
struct Operations {
    unsigned count;                              // an operation byte is taken modulo this
    unsigned stepMs;                             // the clock moves by the operand times this
    unsigned headRoom;                           // kept free in front of a frame from the input
    std::function<void(Link&, Packet&)> fromOwner;
    std::function<void(Link&, unsigned, Input&)> own; // operations 7 and above
    std::function<void(Link const&)> invariants;      // checked after every operation
};

// Runs the input's operations, each one byte followed by its operands:
//   0 len octets   a frame from the channel      1 len octets   a frame from the link's owner
//   2 n            the clock moves n steps        3 activate     4 deactivate
//   5              the channel refuses / takes frames (toggles)  6 the channel is ready
// and from 7 on the target's own.
template <class Link>
void run(Input& in, Link& link, Channel& channel, Operations<Link> const& ops)
{
    while (in.more()) {
        unsigned const op = in.next() % ops.count;
        switch (op) {
        case 0: {
            Packet p;
            in.octets(p, ops.headRoom);
            link.on_hdlc_receive(p);
            break;
        }
        case 1: {
            Packet p;
            in.octets(p, ops.headRoom);
            ops.fromOwner(link, p);
            break;
        }
        case 2:
            advance(in.next() * ops.stepMs);
            break;
        case 3:
            link.activate();
            break;
        case 4:
            link.deactivate();
            break;
        case 5:
            channel.accept = !channel.accept;
            break;
        case 6:
            link.on_hdlc_ready();
            break;
        default:
            ops.own(link, op, in);
            break;
        }
        ops.invariants(link);
    }
}

} // namespace link_fuzz
