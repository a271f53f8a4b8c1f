#include "signalling/link_reports.h"

#include "server/slot.h"

#include "messages/ACP.h"
#include "messages/LGCP.h"

void SendHdlcLinkInfo(Slot& slot, HDLC const& channel)
{
    HDLC::Statistics const& s = *channel.statistics();
    LGCP::IoctlResponse response;
    LGCP::HdlcLinkInfo::Ref info = response.select_hdlcLinkInfo();
    info.set_txSU(static_cast<int>(s.txSU));
    info.set_txDiscard(static_cast<int>(s.txDiscard));
    info.set_txError(static_cast<int>(s.txError));
    info.set_txOverflow(static_cast<int>(s.txOverflow));
    info.set_rxSU(static_cast<int>(s.rxSU));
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
