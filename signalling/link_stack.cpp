/*
 * Holds one link layer, an SS7 link, a Q.921 link or the BRI network side, with setLink adding it
 * as the protocol tail. Submit copies a message into a pool buffer with room for the stack's
 * headers and hands it down, then tells acceptance from the link's return value or its counters.
 * StopLink deactivates the stack and reports the network side's stop, and transmit queues that
 * side's frames for the channel.
 */
#include "signalling/link_stack.h"

#include "runtime/ext.h"
#include "signalling/q921_frame.h"

#include <iostream>

void LinkStack::setLink(SS7::SLC* link)
{
    slc = link;
    add_protocol_tail(link);
}

void LinkStack::setLink(ISDN::LAPD* link)
{
    lapd = link;
    add_protocol_tail(link);
}

void LinkStack::setLink(ISDN::LAPD_NT* link)
{
    lapd_nt = link;
    add_protocol_tail(link);
}

bool LinkStack::Submit(std::vector<char> const& octets)
{
    // Without a link there is nowhere to send, so the message is refused.
    if (!slc && !lapd && !lapd_nt)
        return false;
    Packet p;
    // with_pool_buffer returns false when no buffer is free, and the message is then refused.
    bool const built = with_pool_buffer([&] {
        prepare_head(p);
        unsigned char* at = p.put(static_cast<unsigned>(octets.size()));
        for (char c : octets)
            *at++ = static_cast<unsigned char>(c);
    });
    if (!built)
        return false;
    if (slc)
        return slc->submit(p) == SS7::SLC::Acceptance::accepted;
    if (lapd) {
        // The link counts what it does not queue: an empty request, a full queue, a spent budget.
        ISDN::LAPD::Stats const before = lapd->statistics();
        message(p);
        ISDN::LAPD::Stats const& after = lapd->statistics();
        // The tx counter grows on every request, so only the two refusal counters are compared.
        return after.empty == before.empty && after.out_overflows == before.out_overflows;
    }
    // The network side carries layer-3 messages of at least four octets in one frame.
    if (octets.size() < 4 || octets.size() > ISDN::q921::N201)
        return false;
    // A change in the refusal count during the hand-down marks this message as refused.
    std::uint32_t const before = lapd_nt->refused();
    message(p);
    return lapd_nt->refused() == before;
}

void LinkStack::StopLink()
{
    // This is read before deactivate(), so the report goes out only when the network side was
    // running at the stop.
    bool const networkSideUp = lapd_nt && lapd_nt->started();
    deactivate();
    if (networkSideUp)
        on_deactivated(lapd_nt, Status(new Protocol_status_success(lapd_nt, "success (deactivated locally)")));
}

void LinkStack::transmit(Packet& frame)
{
    Admission const a = frames.send(frame);
    // A refusal is logged once per episode, but the running refusal total is included in each log
    // line.
    if (!a && a.firstOfEpisode)
        std::cerr << "LAPD(NT BRI): frame for the channel dropped: " << a.text() << " (" << frames.refused()
                  << " so far)" << std::endl;
}
