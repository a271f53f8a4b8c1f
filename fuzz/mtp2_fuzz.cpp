// Arbitrary signal units, owner's MSUs, requests and clock steps into one MTP level 2 link.
// Whatever comes, nothing may crash or throw, every unit the link sends must be a well-formed
// Q.703 signal unit, and after every step the link must hold together: a state of 0..5, at
// most 127 MSUs unacknowledged, the transmission buffer within its ring, both buffers empty
// outside service, and the packet budget holding exactly what the two buffers hold.
//
// Input: byte 0 sets the link up (bit 0 emergency, bit 1 every trace switch on); then
// operations, each one byte followed by its operands:
//   0 len octets   a unit from the channel         1 len octets   an MSU body from the owner
//   2 n            the clock moves n * 97 ms        3 activate     4 deactivate
//   5              the channel refuses / takes units (toggles)     6 the channel is ready
//   7              transport down                   8 transport up
//   9 s            a status unit with status s      10 b f         a FISU with BSN/BIB b, FSN/FIB f

#include "signalling/mtp2.h"

#include "fuzz/link_fuzz.h"
#include "runtime/multiplexer.h"
#include "signalling/packet_budget.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>

namespace {

using link_fuzz::check;

void look(Packet& unit)
{
    unsigned char const* u = unit.bytes();
    unsigned const n = unit.length();
    check(n >= 3, "a unit shorter than its header");
    unsigned const body = n - 3;
    if (u[2] == 1 && n == 4) {
        check(u[0] == 0xFF && u[1] == 0xFF && u[3] <= 3, "a status unit other than SIO, SIN, SIE, SIOS");
    } else {
        check(u[2] == (body <= 62 ? body : 63u), "a length indicator that is not the body's");
        check(body == 0 || (body >= SS7::SLC::min_msu_body && body <= SS7::SLC::max_msu_body),
              "an MSU body of a length Q.703 does not allow");
    }
}

void invariants(SS7::SLC const& link)
{
    unsigned const state = link.get_state_id();
    check(state <= 5, "state out of range");
    check(link.get_rtb_count() >= 0 && link.get_rtb_count() <= 127, "more than 127 MSUs unacknowledged");
    check(link.tb_count() <= 327, "transmission buffer past its ring");
    check(PacketBudget::links().held() == link.tb_count() + unsigned(link.get_rtb_count()),
          "budget does not match the buffers");
    if (state != SS7::SLC::State::worked)
        check(link.tb_count() == 0 && link.get_rtb_count() == 0, "buffers hold MSUs outside service");
}

link_fuzz::Operations<SS7::SLC> const operations{
    11, 97, 3,
    [](SS7::SLC& link, Packet& p) { link.submit(p); },
    [](SS7::SLC& link, unsigned op, link_fuzz::Input& in) {
        switch (op) {
        case 7:
            link.OnTrunkHardStatus(false);
            break;
        case 8:
            link.OnTrunkHardStatus(true);
            break;
        case 9: {
            Packet p;
            p.reserve_head(0);
            p.put8(0xFF);
            p.put8(0xFF);
            p.put8(0x01);
            p.put8(in.next());
            link.on_hdlc_receive(p);
            break;
        }
        case 10: {
            Packet p;
            p.reserve_head(0);
            p.put8(in.next());
            p.put8(in.next());
            p.put8(0x00);
            link.on_hdlc_receive(p);
            break;
        }
        }
    },
    invariants,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static bool once = [] {
        link_fuzz::target = "mtp2";
        Mux::setTimeSource(&link_fuzz::virtualClock);
        // The link's log and error lines are not looked at here.
        std::clog.rdbuf(nullptr);
        std::cerr.rdbuf(nullptr);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;

    link_fuzz::Channel channel(look);
    {
        auto stack = std::make_unique<ProtocolsList>();
        auto* link = new SS7::SLC;
        link->hdlc(&channel);
        link->set_emergency(data[0] & 1);
        if (data[0] & 2)
            link->trace = SS7::SLC::Trace{true, true, true, true, true, true, true, true};
        stack->add_protocol_tail(link);

        link_fuzz::Input in(data + 1, size - 1);
        link_fuzz::run(in, *link, channel, operations);
    }
    check(PacketBudget::links().held() == 0, "budget not given back");
    check(multiplexer.pendingTimers() == 0, "timer left behind");
    return 0;
}
