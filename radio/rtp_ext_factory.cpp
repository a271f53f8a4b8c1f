/*
 * Builds radio RTP slots from controller creates. INewSlot keeps only rtp creates whose radio
 * status is the alternative Takes accepts, prepares the RTP session without address reuse, begins
 * it and adds a channel on the driver, then asks the protocol's Build for the slot. A slot whose
 * radio session is up gets the create's status, RTCP, echo cancelling and DSP settings. Each
 * failure returns null, ending a begun session by the teardown steps or, once a slot exists, by
 * its IBeforeDestroy. The VORN and ED-137 factories are function-local singletons differing only
 * in Takes and Build.
 */
#include "radio/rtp_ext_factory.h"

#include "radio/ed137_control.h"
#include "radio/rtp_ext_slot.h"
#include "radio/vorn_control.h"

#include "asn1/printer.h"
#include "board/device.h"
#include "board/rtp.h"
#include "runtime/ext.h"
#include "slots/rtp.h"

#include <iostream>
#include <memory>

namespace {

// A session begun and then given up: its three teardown steps, so that the driver frees the
// channel and the session whatever becomes of the descriptor.
void endSession(Fd const& device)
{
    // No step's result is checked, so every step is issued in order even when an earlier one
    // fails.
    for (Board::RequestWord const step : Board::rtpTeardownSteps)
        Board::ioctl(device.lowlevel_fd(), step, nullptr);
}

} // namespace

// Asking the codec counts here means PutHeader shows them from the first log line on.
RtpRadioFactory::RtpRadioFactory(char const* prefix) : prefix(prefix)
{
    IQuery();
}

void RtpRadioFactory::PutHeader(std::ostream& os) const
{
    // With prefix "rtp ext VORN" and counts 4, 4, 8 and 2 this writes "rtp ext VORN[4,4,8,2]: ".
    os << prefix << "[" << codecs.g723 << "," << codecs.g729 << "," << codecs.g711 << "," << codecs.universal << "]: ";
}

Slot* RtpRadioFactory::INewSlot(LGCP::CreateParams::ConstRef create)
{
    // Anything but an rtp create, or a radio status of the other protocol, is declined with null
    // before any driver request.
    if (!create.rtp_isSelected())
        return nullptr;
    LGCP::view::CreateRtpParams::ConstRef const request = create.get_rtp();
    TERM::view::RtpParams::ConstRef const codec = request.get_codecRTP();
    if (!codec.radio_isPresent() || !Takes(codec.get_radio().get_status()))
        return nullptr;
    std::clog << ext::header(this) << "do create " << prefix << ": " << ASN1::asValueNotation(codec.kind())
              << std::endl;

    // Without address reuse: a second radio session on a port already in use is refused.
    RtpFactory::Prepared session;
    // A failed Prepare returns null with no teardown, since no session has been begun on the
    // driver yet.
    if (!RtpFactory::Prepare(request, [this](std::ostream& os) { os << ext::header(this); }, session, false))
        return nullptr;
    // Both are references into the local session, valid only during this call; Build receives them
    // the same way through Session.
    Board::rtp_connection_params const& p = session.params;
    Fd const& device = session.device;

    std::uint8_t record[Board::rtpConnectionParamsSize];
    Board::pack(p, record);
    // Only -1 is taken as refusal; nothing is ended then, because the begin itself failed.
    if (Board::ioctl(device.lowlevel_fd(), Board::RTP_BEGIN_SESSION, record) == -1) {
        std::cerr << ext::header(this) << "begin session fail !!! " << std::endl;
        return nullptr;
    }
    TERM::view::RtpRadioRequest::ConstRef const radio = codec.get_radio();
    Board::rtp_channel_info info;
    // An absent bss_enable gives 0, as does one present and false.
    info.bss = radio.bss_enable_isPresent() && radio.get_bss_enable() ? 1 : 0;
    std::uint8_t channelRecord[Board::rtpChannelInfoSize];
    Board::pack(info, channelRecord);
    int const granted = Board::ioctl(device.lowlevel_fd(), Board::RTP_ADD_CHANNEL, channelRecord);
    // The driver writes the granted channel back into the same record; a failed request and a
    // negative channel both reach the refusal branch below.
    int const channel = granted == -1 ? -1 : Board::unpack(channelRecord).tdm;
    if (channel < 0) {
        std::cerr << ext::header(this) << "add channel fail !!!" << std::endl;
        endSession(device);
        return nullptr;
    }

    // The unique_ptr deletes the slot on each early return below; only release hands it on.
    std::unique_ptr<RtpExtSlot> slot(Build(Session{device, p, channel}, codec));
    if (!slot) {
        endSession(device);
        return nullptr;
    }
    // A radio slot without its signalling would only look like one.
    if (!slot->RadioSessionUp()) {
        std::cerr << ext::header(this) << "rtp do not created: radio extension session fail" << std::endl;
        // The slot's own IBeforeDestroy stops the control's session and runs RtpSlot's teardown,
        // in place of endSession, before the unique_ptr deletes it.
        slot->IBeforeDestroy();
        return nullptr;
    }
    // Kept by the slot until IAfterCreate hands it to the control.
    slot->SetRadioStatus(radio.get_status());
    slot->startRTPC(session.socket, session.rtcpPeer());
    // The canceller value is applied only when the suppressor flag is set.
    if (codec.echo_isPresent() && codec.get_echo().get_suppressor())
        slot->echoCancelOnCreate(codec.get_echo().get_canceller());
    slot->ApplyRadioSettings(radio);
    return slot.release();
}

void RtpRadioFactory::IQuery()
{
    codecs.Query([this](std::ostream& os) { PutHeader(os); });
}

void RtpRadioFactory::Query(LGCP::Resources& resources)
{
    // The counts are asked anew on each Query, not taken from the ones read at construction.
    IQuery();
    codecs.Report(resources);
}

// ---------------------------------------------------------------- VORN

RtpVORNFactory* RtpVORNFactory::instance()
{
    // A function-local static: built on the first call and kept to program exit.
    static RtpVORNFactory factory;
    return &factory;
}

RtpVORNFactory::RtpVORNFactory() : RtpRadioFactory("rtp ext VORN") {}

char const* RtpVORNFactory::GetName() const
{
    return "RTP Ext VORN";
}

bool RtpVORNFactory::Takes(TERM::RadioStatus::ConstRef status) const
{
    return status.vorn_isSelected();
}

RtpExtSlot* RtpVORNFactory::Build(Session const& s, TERM::RtpParams::ConstRef codec)
{
    // The radio's state would keep a priority its packets cannot carry.
    int const prio = codec.get_radio().get_status().get_vorn().get_flags().get_prio().getValue();
    // A priority isVornPriority refuses gives null, and INewSlot then ends the begun session.
    if (!RTPSignalling::isVornPriority(prio)) {
        std::clog << ext::header(this) << "rtp do not created: priority " << prio << " outside 0..15" << std::endl;
        return nullptr;
    }
    // With rtp_e2m or its mode absent, e2m is false and the create takes the own-session path at
    // the end.
    bool const e2m = codec.rtp_e2m_isPresent() && codec.get_rtp_e2m().mode_isPresent();
    if (e2m && codec.get_rtp_e2m().get_mode().only_rtp_isSelected()) {
        TERM::view::RtpExtDescription::ConstRef const named = codec.get_rtp_e2m().get_mode().get_only_rtp();
        RTPSignalling::rtp_attach_session_params attach;
        attach.fd_rtp = named.get_fd().getValue();
        attach.pid_rtp = named.get_pid().getValue();
        // only_rtp binds to the extension session named by the create's fd and pid, held by
        // another process, so the slot gets no timer.
        return new RtpVORNRadioGWSlot(s.channel, s.device, s.params, attach);
    }
    // A mode present but neither only_rtp nor both_rtp_and_rtp_ext is refused.
    if (e2m && !codec.get_rtp_e2m().get_mode().both_rtp_and_rtp_ext_isSelected())
        return nullptr;
    RTPSignalling::rtp_ext_init_params init;
    init.etype = Board::RTP_EXT_PROFILE_VORN;
    RTPSignalling::rtp_ext_attach_session_params attach;
    attach.fd_rtp = s.device.lowlevel_fd();
    // The RTP descriptor is named together with this process's pid, since the descriptor is this
    // process's own.
    attach.pid_rtp = static_cast<std::int32_t>(::getpid());
    // True arms the status timer of this own bound session.
    return new RtpVORNRadioGWSlot(s.channel, s.device, s.params, attach, init, true);
}

// ---------------------------------------------------------------- ED-137

RtpED137Factory* RtpED137Factory::instance()
{
    static RtpED137Factory factory;
    return &factory;
}

RtpED137Factory::RtpED137Factory() : RtpRadioFactory("rtp ext ED137") {}

char const* RtpED137Factory::GetName() const
{
    return "RTP Ext ED137";
}

bool RtpED137Factory::Takes(TERM::RadioStatus::ConstRef status) const
{
    return status.ed_137_isSelected();
}

RtpExtSlot* RtpED137Factory::Build(Session const& s, TERM::RtpParams::ConstRef codec)
{
    RTPSignalling::ED137RadioParams radio;
    TERM::view::ED137RadioStatus::ConstRef const status = codec.get_radio().get_status().get_ed_137();
    // The radio's state would keep a value its extensions cannot carry.
    if (RTPSignalling::ED137RadioState().DecodeASN(status) != 0) {
        std::clog << ext::header(this) << "rtp do not created: a radio status value the extension has no name for"
                  << std::endl;
        return nullptr;
    }
    // Without radio_response the parameters keep their defaults.
    if (status.radio_response_isPresent())
        radio.Init(status.get_radio_response());
    RTPSignalling::rtp_ext_init_params init;
    init.etype = Board::RTP_EXT_PROFILE_R2S;
    init.keepalive_on = 1;
    init.keepalive_pt = 123;
    // A packet factor of 0 counts as 2.
    unsigned const pf = s.params.packet_factor != 0 ? s.params.packet_factor : 2;
    // With a keepalive period of 200 and factor 2 this gives 200 / 20 = 10 packets; a sigtime of 3
    // makes it 30.
    init.keepalive_packets = radio.r2s_keepalive_period / (10 * pf);
    if (radio.sigtime != 0)
        init.keepalive_packets *= radio.sigtime;
    // A sigtime of 0 skips the multiplication above and is sent as 1.
    init.sigtime = radio.sigtime != 0 ? radio.sigtime : 1;
    RTPSignalling::rtp_ext_attach_session_params attach;
    attach.fd_rtp = s.device.lowlevel_fd();
    attach.pid_rtp = -1;
    return new RtpED137RadioGWSlot(s.channel, s.device, s.params, attach, init, radio);
}
