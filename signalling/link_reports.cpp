/*
 * Builds LGCP ioctl responses that carry a link's counters, with every counter passed through
 * reportCounter. An HDLC channel report and an SS7 report are built on every call. The ISDN report
 * for either Q.921 side is built by the link's own GetInfo and sent only when that report changed
 * since the last one.
 */
#include "signalling/link_reports.h"

#include "server/slot.h"
#include "signalling/report_counter.h"

#include "messages/ACP.h"
#include "messages/LGCP.h"

LGCP::IoctlResponse HdlcLinkInfo(HDLC::Statistics const& s)
{
    LGCP::IoctlResponse response;
    LGCP::HdlcLinkInfo::Ref info = response.select_hdlcLinkInfo();
    info.set_txSU(reportCounter(s.txSU));
    info.set_txDiscard(reportCounter(s.txDiscard));
    info.set_txError(reportCounter(s.txError));
    info.set_txOverflow(reportCounter(s.txOverflow));
    info.set_rxSU(reportCounter(s.rxSU));
    return response;
}

void SendHdlcLinkInfo(Slot& slot, HDLC const& channel)
{
    // The report is sent on every call, without any check against an earlier one.
    slot.OnIoctlResponse(HdlcLinkInfo(*channel.statistics()));
}

LGCP::IoctlResponse Ss7LinkInfo(SS7::SLC::Statistics const& s, SS7::SLC::State::type state)
{
    LGCP::IoctlResponse response;
    ACP::SS7LinkInfo::Ref info = response.select_ss7LinkInfo();
    info.set_msuTxCount(reportCounter(s.tx_su));
    info.set_msuRxCount(reportCounter(s.rx_su));
    info.set_octetsTx(reportCounter(s.tx_octets));
    info.set_octetsRx(reportCounter(s.rx_octets));
    // No line speed is measured here, so both speed fields report 0.
    info.set_speedRx(0);
    info.set_speedTx(0);
    info.set_overflowCntr(reportCounter(s.tb_overflows));
    info.set_rtbSize(reportCounter(s.rtb_size));
    info.set_repeatCntr(reportCounter(s.retransmissions));
    info.set_badSeqCntr(reportCounter(s.nacks));
    info.set_ss7state(static_cast<ACP::SS7State::NamedNumber>(state));
    return response;
}

namespace {

// Both sides of a link fill the same report, each from what it has.
template <class Link>
void SendLinkInfo(Slot& slot, Link const& link)
{
    ACP::IsdnLinkInfo info;
    // GetInfo returns false when the report equals the last one sent, and then the slot gets
    // nothing.
    if (!link.GetInfo(info))
        return;
    LGCP::IoctlResponse response;
    response.select_isdnLinkInfo(info);
    slot.OnIoctlResponse(response);
}

} // namespace

void SendIsdnLinkInfo(Slot& slot, ISDN::LAPD const& link)
{
    SendLinkInfo(slot, link);
}

void SendIsdnLinkInfo(Slot& slot, ISDN::LAPD_NT const& link)
{
    SendLinkInfo(slot, link);
}
