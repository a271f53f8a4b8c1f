#include "signalling/link_reports.h"

#include "server/slot.h"
#include "signalling/report_counter.h"

#include "messages/ACP.h"
#include "messages/LGCP.h"

void SendHdlcLinkInfo(Slot& slot, HDLC const& channel)
{
    HDLC::Statistics const& s = *channel.statistics();
    LGCP::IoctlResponse response;
    LGCP::HdlcLinkInfo::Ref info = response.select_hdlcLinkInfo();
    info.set_txSU(reportCounter(s.txSU));
    info.set_txDiscard(reportCounter(s.txDiscard));
    info.set_txError(reportCounter(s.txError));
    info.set_txOverflow(reportCounter(s.txOverflow));
    info.set_rxSU(reportCounter(s.rxSU));
    slot.OnIoctlResponse(response);
}

void SendIsdnLinkInfo(Slot& slot, ISDN::LAPD const& link)
{
    ACP::IsdnLinkInfo info;
    if (!link.GetInfo(info))
        return;
    LGCP::IoctlResponse response;
    response.select_isdnLinkInfo(info);
    slot.OnIoctlResponse(response);
}

void SendIsdnLinkInfo(Slot& slot, ISDN::LAPD_NT const& link)
{
    ACP::IsdnLinkInfo info;
    if (!link.GetInfo(info))
        return;
    LGCP::IoctlResponse response;
    response.select_isdnLinkInfo(info);
    slot.OnIoctlResponse(response);
}
