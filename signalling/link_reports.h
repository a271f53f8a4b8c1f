#ifndef SIGNALLING_LINK_REPORTS_H
#define SIGNALLING_LINK_REPORTS_H

// The link reports the signalling slots send the controller as ioctl signals.

#include "hardware/hdlc.h"
#include "signalling/lapd.h"
#include "signalling/lapd_nt.h"

class Slot;

// hdlcLinkInfo: the channel's counters {txSU, txDiscard, txError, txOverflow, rxSU}; always sent.
void SendHdlcLinkInfo(Slot& slot, HDLC const& channel);

// isdnLinkInfo: the link's report, sent only when it differs from the last one sent.
void SendIsdnLinkInfo(Slot& slot, ISDN::LAPD const& link);
void SendIsdnLinkInfo(Slot& slot, ISDN::LAPD_NT const& link);

#endif
