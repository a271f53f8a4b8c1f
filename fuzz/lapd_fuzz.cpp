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

using link_fuzz::advance;
using link_fuzz::check;

class Channel : public GenericHDLC {
public:
    bool hdlc_transmit(Packet& frame) override
    {
        check(frame.length() >= 3, "a frame shorter than address and control");
        return accept;
    }
    bool is_open() const override { return true; }
    bool is_ready() const override { return accept; }
    bool accept = true;
};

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

    Channel channel;
    {
        auto stack = std::make_unique<ProtocolsList>();
        auto* link = new ISDN::LAPD(ISDN::Side::user, 0);
        link->hdlc(&channel);
        link->set_side(data[0] & 1 ? ISDN::Side::network : ISDN::Side::user);
        if (data[0] & 2)
            link->change_to_bri();
        link->set_log(((data[0] >> 2) & 7) % 5);
        stack->add_protocol_tail(link);

        std::size_t i = 1;
        auto octets = [&](Packet& p) {
            std::size_t const len = i < size ? data[i++] : 0;
            p.reserve_head(8);
            for (std::size_t n = 0; n < len && i < size; ++n)
                p.put8(data[i++]);
        };
        while (i < size) {
            std::uint8_t const op = data[i++] % 9;
            switch (op) {
            case 0: {
                Packet p;
                octets(p);
                link->on_hdlc_receive(p);
                break;
            }
            case 1: {
                Packet p;
                octets(p);
                link->message(p);
                break;
            }
            case 2:
                advance((i < size ? data[i++] : 0) * 37u);
                break;
            case 3:
                link->activate();
                break;
            case 4:
                link->deactivate();
                break;
            case 5:
                channel.accept = !channel.accept;
                break;
            case 6:
                link->on_hdlc_ready();
                break;
            case 7:
                link->mdl_remove();
                break;
            case 8:
                link->mdl_assign(static_cast<unsigned char>((i < size ? data[i++] : 0) & 0x7F));
                break;
            }
            invariants(*link);
        }
    }
    check(PacketBudget::links().held() == 0, "budget not given back");
    check(multiplexer.pendingTimers() == 0, "timer left behind");
    return 0;
}
