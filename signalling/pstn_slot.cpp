#include "signalling/pstn_slot.h"

#include "server/param_range.h"
#include "signalling/link_reports.h"
#include "signalling/mtp2.h"

#include <iostream>

TimerSpec<PstnSlot> const PstnSlot::TUpdatespec = {&PstnSlot::OnUpdateTimer, 3000};

namespace {

bool networkSide(LGCP::IsdnParams::ConstRef params)
{
    return params.get_side().network_isSelected();
}

} // namespace

// ---------------------------------------------------------------- slot

PstnSlot::PstnSlot(LGCP::PstnParams::ConstRef params) : channel(new HDLC)
{
    channel->bind(this);
    HDLC::Params p = *channel->params();
    if (params.ss7_isSelected()) {
        LGCP::SS7Params::ConstRef const s = params.get_ss7();
        int const trunk = s.get_trunk().getValue();
        auto* link = new SS7::SLC;
        link->hdlc(channel.get());
        link->set_linkno(static_cast<unsigned>(trunk));
        link->set_slc(static_cast<unsigned>(s.get_slc().getValue()));
        link->set_dpc(static_cast<unsigned>(s.get_dpc().getValue()));
        link->set_opc(static_cast<unsigned>(s.get_opc().getValue()));
        link->set_emergency(s.get_emergency());
        link_notify = link;
        channel->trunk(static_cast<unsigned>(trunk));
        trunk_index = trunk - 1;
        kind_ = ss7;
        setLink(link);
    } else if (params.isdn_isSelected()) {
        LGCP::IsdnParams::ConstRef const isdn = params.get_isdn();
        int const trunk = isdn.get_trunk().getValue();
        unsigned const log = static_cast<unsigned>(isdn.get_log().getValue());
        bool const bri = static_cast<int>(isdn.get_type()) == LGCP::IsdnType::bri;
        if (bri && networkSide(isdn)) {
            auto* link = new ISDN::LAPD_NT;
            link->set_log(log);
            kind_ = briNetwork;
            // The network side has no channel of its own: its frames leave the stack's bottom
            // for this slot's channel, and the channel's frames go to it (on_hdlc_*).
            frameChannel(channel.get());
            setLink(link);
        } else {
            auto* link = new ISDN::LAPD(ISDN::Side::user, 0);
            link_notify = link;
            link->hdlc(channel.get());
            link->set_side(networkSide(isdn) ? ISDN::Side::network : ISDN::Side::user);
            link->set_linkno(static_cast<unsigned>(trunk));
            link->set_log(log);
            link->BindNotify(this);
            channel->logLevel(log);
            channel->trunk(static_cast<unsigned>(trunk));
            trunk_index = trunk - 1;
            kind_ = pri;
            if (bri) {
                link->change_to_bri();
                kind_ = briUser;
            }
            setLink(link);
        }
    }
    // cas: a channel as for SS7, and no link.
    p.mode = kind_ == ss7 ? 0 : kind_ == pri ? 1 : 2;
    channel->params(p);
    update_timer.set(this);
}

// The channel goes first, as the links know it.
PstnSlot::~PstnSlot()
{
    if (slc)
        slc->hdlc(nullptr);
    if (lapd)
        lapd->hdlc(nullptr);
    frameChannel(nullptr);
    channel.reset();
}

char const* PstnSlot::GetName() const
{
    return "pstn";
}

int PstnSlot::GetConnectionPriority()
{
    return 1;
}

bool PstnSlot::IOnOutputStream()
{
    return true;
}

bool PstnSlot::IOnInputStream()
{
    return true;
}

// ---- the line

bool PstnSlot::IHwConnectReceiver(Slot& source)
{
    HDLC::Params p = *channel->params();
    if (kind_ == ss7 || kind_ == pri) {
        int const trunk = source.GetTrunk();
        if (static_cast<unsigned>(trunk) > 3) {
            std::cerr << "pstn-slot: invalid trunk number: " << static_cast<unsigned>(trunk) << std::endl;
            return false;
        }
        int const timeslot = source.GetTrunkTimeSlot();
        if (static_cast<unsigned>(timeslot) > 31) {
            std::cerr << "pstn-slot: invalid timeslot: " << static_cast<unsigned>(timeslot) << std::endl;
            return false;
        }
        p.trunk = trunk;
        p.timeslot = timeslot;
    }
    p.tdm = source.GetTransmitChannel();
    channel->params(p);
    if (kind_ == ss7 || kind_ == pri || p.tdm2 != -1)
        iactivate();
    return true;
}

// An E1 channel sends back on the timeslot it receives from; a BRI D channel's output goes to
// the peer's receive channel, and the link starts once both directions are joined.
bool PstnSlot::IHwConnectTransmitter(Slot& receiver)
{
    if (kind_ == ss7 || kind_ == pri)
        return true;
    HDLC::Params p = *channel->params();
    p.tdm2 = receiver.GetReceiveChannel();
    channel->params(p);
    if (p.tdm != -1)
        iactivate();
    return true;
}

bool PstnSlot::IHwDisconnectTransmitter(Slot& receiver)
{
    if (kind_ == briUser || kind_ == briNetwork)
        StopLink();
    // A BRI link's transmit connection brought the second channel; an E1 link's made no path.
    if (kind_ == briUser || kind_ == briNetwork)
        LeaveLine(&HDLC::Params::tdm2);
    else
        Slot::IHwDisconnectTransmitter(receiver);
    return true;
}

bool PstnSlot::IHwDisconnectReceiver(Slot&)
{
    StopLink();
    LeaveLine(&HDLC::Params::tdm);
    return true;
}

// A released connection takes its channel with it: the paths the channel was joined to the
// line by go (the framework's disconnection knows nothing of them), and the channel the
// connection brought is forgotten, so that no later connection or activation joins the link to
// a line it no longer has.
void PstnSlot::LeaveLine(std::int32_t HDLC::Params::*brought)
{
    HDLC::Params p = *channel->params();
    p.*brought = -1;
    channel->params(p);
    paths.release();
}

void PstnSlot::iactivate()
{
    if (!paths.open(*channel)) {
        OnDeactivated();
        return;
    }
    activate();
}

bool PstnSlot::IActivate(TERM::TermActivateParams::ConstRef)
{
    iactivate();
    return true;
}

bool PstnSlot::IDeactivate()
{
    StopLink();
    return true;
}

// ---- layer 3

bool PstnSlot::IUserData(std::vector<char> const& octets)
{
    // A cas slot has no link: what it is given is taken and goes nowhere.
    if (!slc && !lapd && !lapd_nt)
        return true;
    if (!Submit(octets))
        RefuseCommand(LGCP::ErrorCause::insufficientResources);
    return true;
}

void PstnSlot::on_message(Packet& p)
{
    unsigned char const* at = p.bytes();
    OnUserData(std::vector<char>(at, at + p.length()));
}

void PstnSlot::on_activated(Protocol*)
{
    UpdateISDN_Statistics();
    UpdateSS7_Statistics();
    OnActivated();
}

void PstnSlot::on_deactivated(Protocol*, Status)
{
    UpdateISDN_Statistics();
    UpdateSS7_Statistics();
    OnUpdateTimer();
    OnDeactivated();
}

void PstnSlot::OnLAPD_FlowStatusChange(ISDN::LAPD* link)
{
    LGCP::IoctlResponse response;
    response.select_isdnLinkStatus(link->GetFlowStatus() == ISDN::LAPD::FlowStatus::congested
                                       ? LGCP::IsdnLinkStatus::congested
                                       : LGCP::IsdnLinkStatus::normal);
    OnIoctlResponse(response);
}

// ---- the channel

void PstnSlot::on_hdlc_receive(Packet& frame)
{
    if (link_notify)
        link_notify->on_hdlc_receive(frame);
    else if (lapd_nt)
        receive(frame);
}

void PstnSlot::on_hdlc_error(HDLC::Notify::Cause::Type cause)
{
    // The failed channel is closed: the driver may hand its controller channel to another.
    if (!channel->is_open())
        paths.release();
    if (link_notify)
        link_notify->on_hdlc_error(cause);
    else if (lapd_nt) {
        // The network side watches its terminals, not its channel: nothing of its own would
        // notice that the channel is gone.
        StopLink();
    }
}

void PstnSlot::on_hdlc_ready()
{
    if (link_notify)
        link_notify->on_hdlc_ready();
    else if (lapd_nt)
        framesReady();
}

// ---- trunk status

void PstnSlot::OnLineStatus(unsigned trunk, ACP::TrunkType::NamedNumber const& type,
                            ACP::TrunkState::NamedNumber const& state)
{
    // SS7 links run on E1 trunks only: a BRI port of the same number is another line.
    if (!slc || type != ACP::TrunkType::e1 || static_cast<int>(trunk) != trunk_index)
        return;
    if (static_cast<int>(state) == trunk_state)
        return;
    slc->OnTrunkHardStatus(state == ACP::TrunkState::normal);
    trunk_state = static_cast<int>(state);
}

// ---- ioctl and statistics

bool PstnSlot::Ioctl(LGCP::IoctlParams::ConstRef params)
{
    if (!slc)
        return false;
    if (params.ss7RqBSN_isSelected()) {
        LGCP::IoctlResponse response;
        response.select_ss7BSN(static_cast<int>(slc->get_bsn()));
        OnIoctlResponse(response);
        return true;
    }
    if (params.ss7Log_isSelected()) {
        LGCP::SS7L2Log::ConstRef const log = params.get_ss7Log();
        slc->trace.state = log.get_state();
        slc->trace.raw_receive = log.get_raw_receive();
        slc->trace.raw_transmit = log.get_raw_transmit();
        slc->trace.mtp_transmit = log.get_mtp_transmit();
        slc->trace.mtp_receive = log.get_mtp_receive();
        slc->trace.mtp_activate = log.get_mtp_activate();
        slc->trace.timers = log.get_timers();
        slc->trace.msu_processing = log.get_msu_processing();
        return true;
    }
    return false;
}

void PstnSlot::OnUpdateTimer()
{
    update_timer.set(this);
    SendHdlcLinkInfo(*this, *channel);
    UpdateISDN_Statistics();
    UpdateSS7_Statistics();
}

void PstnSlot::UpdateISDN_Statistics()
{
    if (lapd)
        SendIsdnLinkInfo(*this, *lapd);
}

void PstnSlot::UpdateSS7_Statistics()
{
    if (!slc)
        return;
    OnIoctlResponse(Ss7LinkInfo(slc->statistics(), slc->get_state_id()));
}

// ---------------------------------------------------------------- factory

PstnFactory* PstnFactory::instance()
{
    static PstnFactory factory;
    return &factory;
}

char const* PstnFactory::GetName() const
{
    return "PSTN";
}

Slot* PstnFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (!params.pstn_isSelected())
        return nullptr;
    // The link counts its trunk from one (trunk_index): a trunk out of range is no trunk at all.
    LGCP::PstnParams::ConstRef const pstn = params.get_pstn();
    if (pstn.ss7_isSelected() &&
        !param::inRange("pstn ss7 trunk", pstn.get_ss7().get_trunk().getValue(), param::linkTrunk))
        return nullptr;
    if (pstn.isdn_isSelected() &&
        !param::inRange("pstn isdn trunk", pstn.get_isdn().get_trunk().getValue(), param::linkTrunk))
        return nullptr;
    return new PstnSlot(pstn);
}

void PstnFactory::Query(LGCP::Resources&) {}

void PstnFactory::SelfSignal(LGCP::Signal::ConstRef signal)
{
    if (!signal.trunkStatus_isSelected())
        return;
    ACP::TrunkStatus::ConstRef const status = signal.get_trunkStatus();
    for (Slot* slot : slots)
        static_cast<PstnSlot*>(slot)->OnLineStatus(static_cast<unsigned>(status.get_trunk().getValue()),
                                                   status.get_type(), status.get_state());
}
