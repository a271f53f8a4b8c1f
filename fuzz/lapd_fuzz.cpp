// Arbitrary frames, layer-3 messages, requests and clock steps into one Q.921 link. Whatever
// comes, nothing may crash or throw, and after every step the link must hold together: a state
// of 0..7, at most k = 7 frames outstanding (V(S) - V(A) modulo 128), no more frames kept for
// retransmission than are outstanding, queues within their rings, and the packet budget
// holding exactly what the link's queues hold.
//
// Input: byte 0 sets the link up (bit 0 network side, bit 1 BRI mode, bits 2-4 log level
// 0..4); then operations, each one byte followed by its operands:
//   0 len octets   a frame from the channel      1 len octets   a DL-DATA request
//   2 n            the clock moves n * 37 ms      3 DL-ESTABLISH   4 DL-RELEASE
//   5              the channel refuses / takes frames (toggles)   6 the channel is ready
//   7              MDL-REMOVE                     8 n            MDL-ASSIGN of TEI n & 0x7F

#include "signalling/lapd.h"

#include "fuzz/link_fuzz.h"
#include "runtime/multiplexer.h"
#include "signalling/packet_budget.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>

namespace {

using link_fuzz::check;

void look(Packet& frame)
{
    check(frame.length() >= 3, "a frame shorter than address and control");
}

void invariants(ISDN::LAPD const& link)
{
    ISDN::LAPDFullState const& s = link.full_state();
    unsigned const outstanding = ISDN::SeqNo(s.VS - s.VA);
    check(s.state <= 7, "state out of range");
    check(outstanding <= ISDN::LAPD::k, "more than k frames outstanding");
    check(link.ack_queue_count() <= outstanding, "ack queue holds acknowledged frames");
    check(link.out_queue_count() <= 135, "out queue past its ring");
    check(PacketBudget::links().held() == link.out_queue_count() + link.ack_queue_count(),
          "budget does not match the queues");
    check(int(s.T200_running) + int(s.T202_running) + int(s.T203_running) <= 1, "two timers on one event");
}

link_fuzz::Operations<ISDN::LAPD> const operations{
    9, 37, 8,
    [](ISDN::LAPD& link, Packet& p) { link.message(p); },
    [](ISDN::LAPD& link, unsigned op, link_fuzz::Input& in) {
        if (op == 7)
            link.mdl_remove();
        else
            link.mdl_assign(static_cast<unsigned char>(in.next() & 0x7F));
    },
    invariants,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static bool once = [] {
        link_fuzz::target = "lapd";
        Mux::setTimeSource(&link_fuzz::virtualClock);
        std::clog.rdbuf(nullptr); // the link's log lines are not looked at here
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;

    link_fuzz::Channel channel(look);
    {
        auto stack = std::make_unique<ProtocolsList>();
        auto* link = new ISDN::LAPD(ISDN::Side::user, 0);
        link->hdlc(&channel);
        link->set_side(data[0] & 1 ? ISDN::Side::network : ISDN::Side::user);
        if (data[0] & 2)
            link->change_to_bri();
        link->set_log(((data[0] >> 2) & 7) % 5);
        stack->add_protocol_tail(link);

        link_fuzz::Input in(data + 1, size - 1);
        link_fuzz::run(in, *link, channel, operations);
    }
    check(PacketBudget::links().held() == 0, "budget not given back");
    check(multiplexer.pendingTimers() == 0, "timer left behind");
    return 0;
}
