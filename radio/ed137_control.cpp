#include "radio/ed137_control.h"

#include "radio/radio_text.h"

#include "asn1/printer.h"

#include <arpa/inet.h>
#include <poll.h>

#include <iostream>

namespace RTPSignalling {

namespace {

constexpr std::uint32_t kRx = 0x1000;
constexpr std::uint32_t kTx = 0x2000;
constexpr std::uint32_t kDirection = 0xF000;
constexpr std::uint32_t kHeader = 0x0001;
constexpr std::uint32_t kSqi = 0x0002;
constexpr std::uint32_t kRxSqi = kRx | kSqi;

// What the control records when an extension parsed but carries a value the controller's
// messages have no name for.
constexpr std::int32_t kValueOutOfRange = -10;

// The last PTT type and signal-quality method the controller's messages name (emergency PTT,
// PSD). The extension's fields have room for more (three bits each); a report carrying such a
// value would go out as an extension value that the controller's decoder reads otherwise, and
// everything after it would arrive corrupted.
constexpr std::uint32_t kLastPtt = 4;
constexpr std::uint32_t kLastBssMethod = 3;

// Whether every enumerated value of an extension fits its enumeration in the controller's
// messages. The other fields fit by their width: squelch one bit, PTT id six, the rest flags.
bool enumeratedValuesFit(r2s_proto const& r)
{
    if (r.type == R2S_PROTO_TX)
        return r.tx.ptt_type <= kLastPtt;
    if (r.type != R2S_PROTO_RX || r.rx.ptt_type > kLastPtt)
        return false;
    unsigned const items = r.additional_count < kR2sMaxAdditionals ? r.additional_count : kR2sMaxAdditionals;
    for (unsigned i = 0; i < items; ++i)
        if (r.additionals[i].kind == R2S_RX_SQI && r.additionals[i].rx_sqi.method > kLastBssMethod)
            return false;
    return true;
}

std::uint32_t bit(bool on)
{
    return on ? 1 : 0;
}

void takeHeader(TERM::ED137RadioHeader::ConstRef h, ED137RadioState& s)
{
    s.ptt = static_cast<std::uint32_t>(static_cast<int>(h.get_ptt()));
    s.squ = static_cast<std::uint32_t>(static_cast<int>(h.get_squ()));
    s.ptt_id = static_cast<std::uint32_t>(h.get_ptt_id().getValue());
    s.ptt_mute = bit(h.get_ptt_mute());
    s.ptt_summation = bit(h.get_ptt_summation());
    s.sct = bit(h.get_sct());
}

void takeSqi(TERM::ED137RadioExtensionSQI::ConstRef sqi, ED137RadioState& s)
{
    s.bss_method = static_cast<std::uint32_t>(static_cast<int>(sqi.get_bss_method()));
    s.bss_quality = static_cast<std::uint32_t>(sqi.get_bss_quality().getValue());
}

// Whether the controller's enumerated values are ones the extension names: a value past them
// (an extension of the controller's types) would go out cut to its field's few bits, another
// value on the air.
bool namedByTheExtension(ED137RadioState const& s)
{
    return s.ptt <= kLastPtt && s.squ <= 1 && s.bss_method <= kLastBssMethod;
}

void putHeader(ED137RadioState const& s, TERM::ED137RadioHeader::Ref h)
{
    h.set_ptt(static_cast<TERM::ED137RadioPTT::NamedNumber>(s.ptt));
    h.set_squ(static_cast<TERM::ED137RadioSQU::NamedNumber>(s.squ));
    h.set_ptt_id(s.ptt_id);
    h.set_ptt_mute(s.ptt_mute != 0);
    h.set_ptt_summation(s.ptt_summation != 0);
    h.set_sct(s.sct != 0);
}

void putSqi(ED137RadioState const& s, TERM::ED137RadioExtensionSQI::Ref sqi)
{
    sqi.set_bss_method(static_cast<TERM::ED137RadioBSSMethod::NamedNumber>(s.bss_method));
    sqi.set_bss_quality(s.bss_quality);
}

// Copies a state as the gateway stores it: the SQI values only when the state carries them.
void store(ED137RadioState const& from, ED137RadioState& to)
{
    std::uint32_t const method = to.bss_method;
    std::uint32_t const quality = to.bss_quality;
    to = from;
    if ((from.flags & kRxSqi) != kRxSqi) {
        to.bss_method = method;
        to.bss_quality = quality;
    }
}

} // namespace

// ---------------------------------------------------------------- parameters and states

void ED137RadioParams::Init(TERM::ED137RadioResponse::ConstRef r)
{
    if (r.transmission_depend_on_squ_isPresent())
        transmission_depend_on_squ = r.get_transmission_depend_on_squ();
    if (r.sigtime_isPresent())
        sigtime = static_cast<unsigned>(r.get_sigtime().getValue());
    if (r.r2s_keepalive_period_isPresent())
        r2s_keepalive_period = static_cast<unsigned>(r.get_r2s_keepalive_period().getValue());
    if (r.r2s_keepalive_multiplier_isPresent())
        r2s_keepalive_multiplier = static_cast<unsigned>(r.get_r2s_keepalive_multiplier().getValue());
    type = static_cast<int>(r.get_type());
    txrxmode = static_cast<int>(r.get_txrxmode());
}

bool ED137RadioState::IsEqual(ED137RadioState const& o) const
{
    return flags == o.flags && ptt == o.ptt && squ == o.squ && ptt_id == o.ptt_id && ptt_mute == o.ptt_mute &&
           ptt_summation == o.ptt_summation && sct == o.sct && bss_method == o.bss_method &&
           bss_quality == o.bss_quality && session_addr == o.session_addr && session_ssrc == o.session_ssrc;
}

int ED137RadioState::DecodeASN(TERM::ED137RadioModifier::ConstRef m)
{
    std::uint32_t addr = 0;
    // A text that is no address would name the broadcast address for the source filter.
    if (!parseSessionAddress(m.get_addr().get_session_addr(), addr))
        return -1;
    flags = 0;
    session_addr = addr;
    session_ssrc = static_cast<std::uint32_t>(m.get_addr().get_session_ssrc().getValue());
    TERM::ED137RadioModifierParams::ConstRef const p = m.get_params();
    if (p.rx_isSelected()) {
        flags |= kRx | kHeader;
        takeHeader(p.get_rx().get_header(), *this);
        if (p.get_rx().sqi_isPresent()) {
            flags |= kRxSqi;
            takeSqi(p.get_rx().get_sqi(), *this);
        }
    } else if (p.tx_isSelected()) {
        flags |= kTx | kHeader;
        takeHeader(p.get_tx().get_header(), *this);
    }
    return namedByTheExtension(*this) ? 0 : -2;
}

int ED137RadioState::DecodeASN(TERM::ED137RadioStatus::ConstRef s)
{
    flags = kRx | kHeader;
    takeHeader(s.get_header(), *this);
    if (s.sqi_isPresent()) {
        flags |= kRxSqi;
        takeSqi(s.get_sqi(), *this);
    }
    return namedByTheExtension(*this) ? 0 : -2;
}

int ED137RadioState::EncodeASN(TERM::ED137RadioModifierParams::Ref params) const
{
    if ((flags & kDirection) == kRx) {
        TERM::ED137RadioRxCommand::Ref rx = params.select_rx();
        putHeader(*this, rx.set_header());
        if ((flags & kRxSqi) == kRxSqi)
            putSqi(*this, rx.set_sqi());
    } else if ((flags & kDirection) == kTx) {
        putHeader(*this, params.select_tx().set_header());
    }
    return 0;
}

// ---------------------------------------------------------------- the control

ED137RadioControl::ED137RadioControl(int channel, rtp_ext_attach_session_params const& attach,
                                     rtp_ext_init_params const& init)
    : RadioControl(channel, attach, init)
{
    Init();
}

ED137RadioControl::ED137RadioControl(rtp_ext_init_params const& init) : RadioControl(init)
{
    Init();
}

ED137RadioControl::ED137RadioControl(int channel, Fd const& rtp, rtp_attach_session_params const& attach)
    : RadioControl(channel, rtp, attach)
{
    Init();
}

void ED137RadioControl::Init()
{
    last_time = Now();
    last_send_time = last_notify_time = last_rx_time = last_time;
    r2s_proto_init(&rx_proto, 0);
    r2s_proto_init(&rx_last_proto, 0);
}

int ED137RadioControl::EncodeStatusASN(ED137RadioState const& state, TERM::RtpRadioRequest& request)
{
    TERM::ED137RadioStatus::Ref status = request.set_status().select_ed_137();
    putHeader(state, status.set_header());
    putSqi(state, status.set_sqi());
    return 0;
}

int ED137RadioControl::EncodeASN(ED137RadioState const& status, ED137RadioState const& packet,
                                 TERM::RtpRadioRequest& request)
{
    EncodeStatusASN(status, request);
    TERM::ED137RadioModifier::Ref m = request.set_request().select_ed_137();
    m.set_addr().set_session_addr(addressText(packet.session_addr));
    m.ref_addr().set_session_ssrc(packet.session_ssrc);
    packet.EncodeASN(m.set_params());
    return 0;
}

int ED137RadioControl::DecodeProto(r2s_proto const& r, ED137RadioState& s)
{
    s.session_addr = r.source_addr;
    s.session_ssrc = r.source_ssrc;
    if (r.type == R2S_PROTO_TX) {
        s.flags |= kTx | kHeader;
        s.ptt = r.tx.ptt_type;
        s.ptt_id = r.tx.ptt_id;
        s.ptt_mute = r.tx.pm;
        s.ptt_summation = r.tx.ptts;
        return 0;
    }
    if (r.type == R2S_PROTO_RX) {
        s.flags |= kRx | kHeader;
        s.ptt = r.rx.ptt_type;
        s.squ = r.rx.squ;
        s.ptt_id = r.rx.ptt_id;
        s.ptt_mute = r.rx.pm;
        s.ptt_summation = r.rx.ptts;
        s.sct = r.rx.sct;
        unsigned const items = r.additional_count < kR2sMaxAdditionals ? r.additional_count : kR2sMaxAdditionals;
        for (unsigned i = 0; i < items; ++i) {
            if (r.additionals[i].kind != R2S_RX_SQI)
                continue;
            s.flags |= kRxSqi;
            s.bss_quality = r.additionals[i].rx_sqi.quality;
            s.bss_method = r.additionals[i].rx_sqi.method;
        }
        return 0;
    }
    return -1;
}

bool ED137RadioControl::SendASNToChan(TERM::RadioStatus::ConstRef status)
{
    if (!status.ed_137_isSelected())
        return false;
    ED137RadioState s = radio_state;
    if (s.DecodeASN(status.get_ed_137()) != 0) {
        std::cerr << GetPrefix() << "status refused: a value the extension has no name for" << std::endl;
        return false;
    }
    SendRadioStateToChan(s);
    return true;
}

bool ED137RadioControl::SendASNToChan(TERM::RadioModifier::ConstRef modifier)
{
    if (!modifier.ed_137_isSelected())
        return false;
    ED137RadioState s = radio_state;
    int const decoded = s.DecodeASN(modifier.get_ed_137());
    if (decoded == -1) {
        std::cerr << GetPrefix() << "bad session address \"" << std::string(modifier.get_ed_137().get_addr().get_session_addr())
                  << "\"" << std::endl;
        return false;
    }
    if (decoded != 0) {
        std::cerr << GetPrefix() << "command refused: a value the extension has no name for" << std::endl;
        return false;
    }
    SendRadioStateToChan(s);
    return true;
}

bool ED137RadioControl::GetSQU()
{
    return radio_state.squ != 0;
}

int ED137RadioControl::SendProtoToChan(r2s_proto& record)
{
    unsigned char buffer[1024];
    return SendContent(buffer, r2s_proto_pack(&record, buffer, sizeof buffer));
}

bool ED137RadioControl::NeedSendProto(ED137RadioState const& state) const
{
    if (static_cast<std::int32_t>(ext_init.keepalive_packets) <= 0 || static_cast<std::int32_t>(ext_init.sigtime) <= 0)
        return true;
    return !state.IsEqual(radio_state);
}

int ED137RadioControl::SendRadioStateToChan(ED137RadioState const& state)
{
    if (!NeedSendProto(state)) {
        // Nothing to send; a filter the driver refused before is asked for again all the same.
        FollowPtt();
        return 0;
    }
    r2s_proto record;
    r2s_proto_init(&record, 0);
    if (PutProtoFromRadioToChan(state) == 0 && EncodeProto(state, record) == 0) {
        SendProtoToChan(record);
        last_time = Now();
        if (mode == GW && (state.flags & kRx))
            last_send_time = last_time;
    }
    if (debug) {
        TERM::RtpRadioRequest request;
        EncodeStatusASN(radio_state, request);
        std::clog << GetPrefix() << "command=0x" << std::hex << state.flags << std::dec
                  << " receive extension from controller: " << ASN1::asValueNotation(request) << std::endl;
    }
    FollowPtt();
    return 0;
}

void ED137RadioControl::FollowPtt()
{
    in_addr addr;
    addr.s_addr = radio_state.session_addr;
    UpdateAccess(radio_state.ptt != 0, addr);
}

void ED137RadioControl::OnRtpExtEvent(int, short revents)
{
    if (!(revents & POLLIN))
        return;
    if (debug)
        std::clog << GetPrefix() << "receive extension packet(s)!" << std::endl;
    last_time = Now();
    r2s_proto_init(&rx_last_proto, 0);
    ReadBurst(
        rx_proto, rx_last_proto,
        [this](unsigned char const* bytes, int length, r2s_proto& rx) {
            r2s_proto_init(&rx, 0);
            int const rc = r2s_proto_unpack_tx(&rx, bytes, length);
            if (rc < 0) {
                stats.unpack_error = rc;
                return false;
            }
            if (!enumeratedValuesFit(rx)) {
                stats.unpack_error = kValueOutOfRange;
                return false;
            }
            last_rx_time = last_time;
            far_end_lost = false;
            rx.source_addr = htonl(source.addr);
            rx.source_ssrc = source.ssrc;
            return true;
        },
        [](r2s_proto const& a, r2s_proto const& b) { return cmp_r2s_proto_source(&a, &b) != 0; },
        [this](r2s_proto const& held) { OnRtpProtoRXEvent(held); });
}

int ED137RadioControl::OnRtpProtoRXEvent(r2s_proto const& record)
{
    ED137RadioState state;
    DecodeProto(record, state);
    if (!AccessFormChanToRadio(state))
        return 0;
    std::uint32_t const elapsed = last_time - last_notify_time;
    if (chan_state.IsEqual(state) && elapsed < interval)
        return 0;
    PutProtoFromChanToRadio(state);
    TERM::RtpRadioRequest request;
    EncodeASN(radio_state, state, request);
    if (debug)
        std::clog << GetPrefix() << " command=0x" << std::hex << state.flags << std::dec
                  << " send extension to controller: " << ASN1::asValueNotation(request) << std::endl;
    last_notify_time = last_time;
    if (notify)
        notify->RadioControlNotify(request);
    return 0;
}

// ---------------------------------------------------------------- the gateway

int ED137RadioGWControl::PutProtoFromRadioToChan(ED137RadioState const& state)
{
    store(state, radio_state);
    return 0;
}

int ED137RadioGWControl::PutProtoFromChanToRadio(ED137RadioState const& state)
{
    store(state, chan_state);
    return 0;
}

bool ED137RadioGWControl::AccessFormChanToRadio(ED137RadioState const&)
{
    bool const sends = params.type == 2 || params.type == 3 || params.type == 4;
    bool const hears = params.txrxmode == 0 || params.txrxmode == 2;
    return sends && hears;
}

int ED137RadioGWControl::EncodeProto(ED137RadioState const& s, r2s_proto& record)
{
    if ((s.flags & kDirection) == kRx) {
        r2s_proto_init(&record, R2S_PROTO_RX);
        r2s_proto_set_rx_header(&record, s.ptt, s.squ, s.ptt_id, s.ptt_mute, s.ptt_summation, s.sct);
        if ((s.flags & kRxSqi) == kRxSqi)
            r2s_proto_add_rx_sqi(&record, s.bss_quality, s.bss_method);
        return 0;
    }
    if ((s.flags & kDirection) == kTx) {
        r2s_proto_init(&record, R2S_PROTO_TX);
        r2s_proto_set_tx_header(&record, s.ptt, s.ptt_id, s.ptt_mute, s.ptt_summation);
        return 0;
    }
    return -1;
}

unsigned long ED137RadioGWControl::ProcessRadioStatus(std::uint32_t now, unsigned long period)
{
    // The far end is lost once nothing has come for the keepalive period times its multiplier;
    // that is reported once, until an extension parses again.
    unsigned long const limit =
        static_cast<unsigned long>(params.r2s_keepalive_period) * params.r2s_keepalive_multiplier;
    if (limit != 0 && now - last_rx_time >= limit && !far_end_lost) {
        far_end_lost = true;
        if (notify)
            notify->RadioControlNotify(kAbortMissingKeepalive);
    }

    // The radio's state goes out at least once an interval, always in the rx form the gateway
    // sends: a state the controller gave in the tx form is refreshed in the rx form.
    if (now - last_send_time >= period) {
        radio_state.flags = (radio_state.flags & ~kDirection) | kRx | kHeader;
        r2s_proto record;
        r2s_proto_init(&record, 0);
        if (EncodeProto(radio_state, record) == 0) {
            SendProtoToChan(record);
            last_send_time = now;
        }
    }

    // A filter the driver refused is asked for again while PTT is on (or off again while it is
    // off); nothing is asked while it is in place, nor while there is no session to ask on.
    if (IsSessionUp())
        FollowPtt();

    std::uint32_t const since = now - last_send_time;
    if (since > 0 && since < period)
        return period - since + 10;
    return period;
}

} // namespace RTPSignalling
