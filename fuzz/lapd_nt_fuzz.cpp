// Arbitrary traffic into the BRI network side: frames from the line, messages from above, the
// passing of time and the stack's activation, in any order. Whatever comes, the link must not
// fail, and after every step: each assigned terminal has exactly V(S) - V(A) frames
// outstanding, never more than 7, at most 128 messages waiting, and the shared packet budget
// holds exactly what the queues hold; once the link is gone the budget holds nothing.
//
// Input: records of one operation octet and, for frames and messages, one length octet and
// that many octets. Operation & 3: 0 a frame from the line, 1 a message from above, 2 time
// passes (operation >> 2 times 250 ms), 3 activate / deactivate / a log level.

#include "fuzz/link_fuzz.h"
#include "runtime/multiplexer.h"
#include "signalling/lapd_nt.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <streambuf>

namespace {

using link_fuzz::advance;
using link_fuzz::check;

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

class Owner : public ProtocolsList {
public:
    void transmit(Packet& p) override { check(p.length() >= 3, "a frame shorter than its header"); }
    void on_message(Packet&) override {}
};

Packet octets(std::uint8_t const* data, std::size_t n)
{
    Packet p;
    p.reserve_head(8);
    for (std::size_t i = 0; i < n; ++i)
        p.put8(data[i]);
    return p;
}

void checkInvariants(ISDN::LAPD_NT const& link)
{
    unsigned queued = 0;
    for (unsigned i = 0; i < ISDN::LAPD_NT::kTerminals; ++i) {
        ISDN::LAPD_NT_user const& u = link.terminal(i);
        queued += u.held() + u.outstanding();
        check(u.outstanding() <= ISDN::LAPD_NT_user::k, "more than the window outstanding");
        check(u.held() <= ISDN::LAPD_NT_user::kBusyHold, "more than 128 messages waiting");
        if (u.is_assigned())
            check(u.outstanding() == ((u.VS() - u.VA()) & 0x7F), "outstanding frames and V(S) - V(A) differ");
    }
    check(queued == PacketBudget::links().held(), "the budget and the queues disagree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static NullBuffer sink;
    static bool once = [] {
        link_fuzz::target = "lapd_nt";
        Mux::setTimeSource(&link_fuzz::virtualClock);
        std::clog.rdbuf(&sink);
        return true;
    }();
    (void)once;

    auto* stack = new Owner;
    auto* link = new ISDN::LAPD_NT;
    stack->add_protocol_tail(link);

    std::size_t i = 0;
    while (i < size) {
        std::uint8_t const op = data[i++];
        switch (op & 3) {
        case 0:
        case 1: {
            if (i >= size)
                break;
            std::size_t n = data[i++];
            if (n > size - i)
                n = size - i;
            Packet p = octets(data + i, n);
            i += n;
            if ((op & 3) == 0)
                link->receive(p);
            else
                link->message(p);
            break;
        }
        case 2:
            advance((op >> 2) * 250u);
            break;
        default:
            switch ((op >> 2) & 3) {
            case 0:
                link->activate();
                break;
            case 1:
                link->deactivate();
                break;
            default:
                link->set_log(op >> 4 & 3);
                break;
            }
            break;
        }
        checkInvariants(*link);
    }
    delete stack;
    check(PacketBudget::links().held() == 0, "the budget keeps packets of a link that is gone");
    return 0;
}
