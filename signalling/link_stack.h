#ifndef SIGNALLING_LINK_STACK_H
#define SIGNALLING_LINK_STACK_H

// The protocol stack of a signalling link slot: exactly one link layer, an SS7 link, a Q.921
// link or the BRI network side, which the stack owns. Layer-3 messages from the controller go
// down into it with the answer the controller is owed; the frames the BRI network side sends
// (it has no channel of its own) leave the stack's bottom into a queue for the slot's channel.

#include "runtime/protocol.h"
#include "signalling/frame_queue.h"
#include "signalling/lapd.h"
#include "signalling/lapd_nt.h"
#include "signalling/mtp2.h"

#include <vector>

class LinkStack : public ProtocolsFamily {
public:
    // Frames of the BRI network side waiting for the channel.
    static constexpr unsigned frameQueueSize = 64;

    // Takes the link in as the stack's only layer.
    void setLink(SS7::SLC* link);
    void setLink(ISDN::LAPD* link);
    void setLink(ISDN::LAPD_NT* link);

    // Hands one layer-3 message down to the link. True when the link sent it or queued it;
    // false when it dropped it (its queue full, the packet budget spent, a length it does not
    // carry, an SS7 link not in service, no terminal for it on the BRI network side).
    bool Submit(std::vector<char> const& octets);

    // Stops the link. The BRI network side does not report its own stop; the stack reports it
    // for it (on_deactivated), once for every start.
    void StopLink();

    // The frames of the BRI network side go out through `channel`.
    void frameChannel(GenericHDLC* channel) { frames.channel(channel); }
    // The channel takes frames again.
    void framesReady() { frames.drain(); }

    SS7::SLC* slc = nullptr;
    ISDN::LAPD* lapd = nullptr;
    ISDN::LAPD_NT* lapd_nt = nullptr;

protected:
    // A frame the BRI network side sends.
    void transmit(Packet& frame) override;

private:
    FrameQueue<frameQueueSize> frames;
};

#endif
