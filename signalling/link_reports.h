#ifndef SIGNALLING_LINK_REPORTS_H
#define SIGNALLING_LINK_REPORTS_H

// The link reports the signalling slots send the controller as ioctl signals.

#include "hardware/hdlc.h"
#include "signalling/lapd.h"
#include "signalling/lapd_nt.h"
#include "signalling/mtp2.h"

#include "messages/LGCP.h"

class Slot;

// hdlcLinkInfo: the channel's counters {txSU, txDiscard, txError, txOverflow, rxSU}; always sent.
void SendHdlcLinkInfo(Slot& slot, HDLC const& channel);
LGCP::IoctlResponse HdlcLinkInfo(HDLC::Statistics const& s);

// ss7LinkInfo: an SS7 link's counters and state.
LGCP::IoctlResponse Ss7LinkInfo(SS7::SLC::Statistics const& s, SS7::SLC::State::type state);

// isdnLinkInfo: the link's report, sent only when it differs from the last one sent.
void SendIsdnLinkInfo(Slot& slot, ISDN::LAPD const& link);
void SendIsdnLinkInfo(Slot& slot, ISDN::LAPD_NT const& link);

#endif
