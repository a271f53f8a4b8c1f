/*
 * Translates VORN radio signalling between RTP header extension packets (sig_proto) and the
 * controller's ASN.1 radio messages, keeping the radio's last merged state in radio_state and the
 * last accepted channel packet in chan_state. Channel packets arrive through OnRtpExtEvent, are
 * unpacked, checked for values the controller's messages can carry, stamped with their sender,
 * passed through the side's access rule and reported to the notify target together with the
 * current status. Controller commands and statuses go through SendASNToChan into a copy of
 * radio_state, which the side's PutProtoFromRadioToChan merges back before its EncodeProto builds
 * the outgoing packet. The gateway side sends WM_ packets and also refreshes four kinds of report
 * from ProcessRadioStatus, while the workstation side sends GW_ packets. Once a state has been
 * handled in either direction, FollowPtt hands the PTT state to UpdateAccess.
 */
#include "radio/vorn_control.h"

#include "radio/radio_text.h"

#include "asn1/printer.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace RTPSignalling {

// The packet types whose PTT flag may preempt a held transmission under the gateway's access rule;
// GW_FLAG_BSS and the other single-flag setters are not among them.
bool isPTTCommand(int type)
{
    return type == GW_FLAG || type == GW_FLAG_PTT || type == GW_SEL_CALL || type == WM_FLAG || type == WM_TRANS ||
           type == WM_SEL_CALL_TRANS;
}

// Type 0 or below marks a whole-state write. The Put methods then copy every field they handle and
// answer -1, and that answer keeps SendRadioStateToChan from sending a packet. DecodeASN sets type
// 0 for every status and for a modifier with no alternative selected.
bool isDefaultInitCommand(int type)
{
    return type <= 0;
}

// The range the packet header's priority carries. takeFlags refuses anything else, so such values
// never reach a header. In the gateway's access rule a lower number wins.
bool isVornPriority(long prio)
{
    return prio >= 0 && prio <= 15;
}

namespace {

// What the control records when a packet parsed but carries a value the controller's messages
// cannot (a squelch, RTE or standby state past the end of its enumeration, a caller identity
// that is no IA5 text).
constexpr std::int32_t kValueOutOfRange = -10;

// Whether a caller identity is IA5 text as the controller's messages carry it: octets 1..127.
// A zero octet would end the text there and cut off the rest without a sign.
bool ia5Text(std::uint8_t const* bytes, unsigned length)
{
    // An empty identity passes. For example, the octets 'A', 'B', 0x80 fail on the third.
    for (unsigned i = 0; i < length; ++i)
        if (bytes[i] == 0 || bytes[i] > 0x7F)
            return false;
    return true;
}

// Whether every enumerated value of the packet fits its enumeration in the controller's
// messages (squelch 0..2, RTE 0..7, standby states 0..1; one that does not would make every
// later report of the radio's state fail to encode), and its caller identity is IA5 text.
bool enumeratedValuesFit(sig_proto const& p)
{
    // Only types with a text or enumerated payload are checked. Flags and quality packets, and
    // types DecodeProto does not know, pass here.
    switch (p.type) {
    case GW_SEL_CALL:
        return ia5Text(p.gw_sel_call.callerID, p.gw_sel_call.callerID_length);
    case WM_SEL_CALL_TRANS:
        return ia5Text(p.wm_sel_call_trans.callerID, p.wm_sel_call_trans.callerID_length);
    case GW_ADJUST_SQUELSHE:
        return p.gw_adjust_squelsh.squelsh <= 2;
    case GW_ADJUST_RTE:
        return p.gw_adjust_rte.rte <= 7;
    case GW_ADJUST_STANDBY:
        return p.gw_adjust_standby.state <= 1;
    case WM_CHAN:
        return p.wm_chan.squelsh <= 2 && p.wm_chan.rte <= 7;
    case WM_STANDBY:
        return p.wm_standby.state <= 1 && p.wm_standby.receiver_state <= 1;
    default:
        return true;
    }
}

// What DecodeASN answers for a message it refuses.
constexpr int kBadAddress = -1;
// Both codes are nonzero, so callers can treat any nonzero answer as a refusal; SendASNToChan
// tells them apart only for its log text.
constexpr int kBadPriority = -2;

// Normalises a boolean to the 0/1 that the state's flag fields hold.
int flag(bool on)
{
    return on ? 1 : 0;
}

// Keeps the low byte for the packet's one-octet fields, so out-of-range values wrap rather than
// saturate: 300 becomes 44 and -1 becomes 255.
std::uint8_t low8(int v)
{
    return static_cast<std::uint8_t>(v & 0xFF);
}

// "%4.6f", as the frequency and the quality travel in texts.
std::string floatText(float v)
{
    // Width 4 is only a minimum, so 118.5 gives "118.500000". The buffer is far longer than any
    // finite float's text in this format.
    char text[256];
    std::snprintf(text, sizeof text, "%4.6f", static_cast<double>(v));
    return text;
}

void setCallerId(VornRadioState& s, std::string const& text)
{
    // Clearing first and copying at most size-1 characters keeps a terminating zero even when the
    // text is longer than the field.
    std::memset(s.callerID, 0, sizeof s.callerID);
    std::strncpy(s.callerID, text.c_str(), sizeof s.callerID - 1);
}

void setCallerId(VornRadioState& s, std::uint8_t const* bytes, unsigned length)
{
    // An identity shorter than the field is copied whole. One as long as the field or longer loses
    // its tail, so the last byte stays zero. Zeroing first also clears whatever a longer earlier
    // identity left behind.
    std::memset(s.callerID, 0, sizeof s.callerID);
    std::memcpy(s.callerID, bytes, length < sizeof s.callerID ? length : sizeof s.callerID - 1);
}

// The caller identity into a packet's field, with its length.
void putCallerId(VornRadioState const& s, std::uint8_t (&out)[kSigProtoCallerIdSize], std::uint8_t& length)
{
    std::memset(out, 0, sizeof out);
    // strnlen stops at size-1, so the length stays bounded even without a terminating zero; that
    // length becomes the packet's length octet.
    std::size_t const n = ::strnlen(s.callerID, sizeof s.callerID - 1);
    std::memcpy(out, s.callerID, n);
    length = static_cast<std::uint8_t>(n);
}

// False, with the state unchanged, for a priority the packet header cannot carry.
bool takeFlags(TERM::RadioFlags::ConstRef f, VornRadioState& s)
{
    // The priority is checked before any field is written, so a refused command leaves the state
    // exactly as it was.
    if (!isVornPriority(f.get_prio().getValue()))
        return false;
    s.priority = f.get_prio().getValue();
    s.ptt = flag(f.get_ptt());
    s.flag_b = flag(f.get_bss());
    s.flag_r = flag(f.get_vad_rx());
    s.flag_t = flag(f.get_vad_tx());
    s.flag_s = flag(f.get_sql());
    s.flag_sh = flag(f.get_sh());
    s.flag_pw = flag(f.get_pwr());
    s.flag_rv = flag(f.get_rv());
    s.flag_rs = flag(f.get_resv());
    // Selective call and li hold integers rather than booleans, so they are cast rather than
    // normalised to 0/1.
    s.flag_c = static_cast<int>(f.get_selcall().getValue());
    s.status = static_cast<int>(f.get_li().getValue());
    return true;
}

void putFlags(VornRadioState const& s, TERM::RadioFlags::Ref f)
{
    // The inverse of takeFlags: every nonzero flag becomes true.
    f.set_prio(s.priority);
    f.set_ptt(s.ptt != 0);
    f.set_bss(s.flag_b != 0);
    f.set_vad_rx(s.flag_r != 0);
    f.set_vad_tx(s.flag_t != 0);
    f.set_sql(s.flag_s != 0);
    f.set_sh(s.flag_sh != 0);
    f.set_pwr(s.flag_pw != 0);
    f.set_rv(s.flag_rv != 0);
    f.set_resv(s.flag_rs != 0);
    f.set_selcall(static_cast<unsigned>(s.flag_c));
    f.set_li(static_cast<unsigned>(s.status));
}

void takeFreq(TERM::RadioFrequency::ConstRef f, VornRadioState& s)
{
    s.chan_id = f.get_channel().getValue();
    // atof gives 0.0 for text that is not a number, so a bad frequency text turns into 0 instead
    // of a refusal.
    s.freq = static_cast<float>(std::atof(std::string(f.get_frequency()).c_str()));
}

void putFreq(VornRadioState const& s, TERM::RadioFrequency::Ref f)
{
    f.set_channel(s.chan_id);
    f.set_frequency(floatText(s.freq));
}

void takeRemote(TERM::RadioRemote::ConstRef r, VornRadioState& s)
{
    s.rc_interface = static_cast<int>(r.get_no().getValue());
    s.rc_channel = static_cast<int>(r.get_ch().getValue());
}

void putRemote(VornRadioState const& s, TERM::RadioRemote::Ref r)
{
    r.set_no(static_cast<unsigned>(s.rc_interface));
    r.set_ch(static_cast<unsigned>(s.rc_channel));
}

// A dotted quad into `to`; false for any other text.
bool takeAddress(std::string const& text, in_addr& to)
{
    std::uint32_t addr = 0;
    // `to` is written only on success; on failure it keeps its previous value.
    if (!parseSessionAddress(text, addr))
        return false;
    to.s_addr = addr;
    return true;
}

// The state fields of a command that names a session and a caller.
template <class Command>
int takeSelectiveCall(Command c, VornRadioState& s)
{
    // Flags are taken before the address, so a bad address leaves the new flags already in `s`.
    // The callers work on a copy of radio_state, and that copy is dropped on refusal.
    if (!takeFlags(c.get_flags(), s))
        return kBadPriority;
    if (!takeAddress(c.get_ip(), s.session_addr))
        return kBadAddress;
    s.ssrc = static_cast<std::uint32_t>(c.get_ssrc().getValue());
    setCallerId(s, c.get_cid());
    return 0;
}

template <class Command>
void putSelectiveCall(VornRadioState const& s, Command c)
{
    putFlags(s, c.set_flags());
    c.set_ip(addressText(s.session_addr.s_addr));
    c.set_ssrc(s.ssrc);
    // The identity goes out as at most size-1 characters, even if no zero ends it.
    c.set_cid(std::string(s.callerID, ::strnlen(s.callerID, sizeof s.callerID - 1)));
}

bool older(std::uint32_t now, std::uint32_t then)
{
    // Unsigned subtraction keeps this right when Now wraps around. With then = 4294966296 and now
    // = 5 the difference is 1005, so the report is due. Ages of 999 or less are not due.
    return now - then > 999;
}

// The seven commands that carry the flags alone, told apart by their alternative only.
struct FlagsCommand {
    // The packet type for each alternative. EncodeASN matches it against the state's type, and
    // DecodeASN writes it into the state.
    int type;
    // `selected` and `get` read a modifier in DecodeASN, and `select` writes one in EncodeASN. All
    // seven alternatives share the RadioCommandGWSetFlags shape, so one pointer type fits every
    // entry.
    bool (TERM::VornRadioModifierParams::ConstRef::*selected)() const;
    TERM::RadioCommandGWSetFlags::ConstRef (TERM::VornRadioModifierParams::ConstRef::*get)() const;
    TERM::RadioCommandGWSetFlags::Ref (TERM::VornRadioModifierParams::Ref::*select)() const;
};

using In = TERM::VornRadioModifierParams::ConstRef;
using Out = TERM::VornRadioModifierParams::Ref;

// DecodeASN takes the first entry whose alternative is selected, and EncodeASN the first whose
// type matches; both stop at that entry.
FlagsCommand const flagsCommands[] = {
    {GW_FLAG, &In::gw_set_flags_isSelected, &In::get_gw_set_flags, &Out::select_gw_set_flags},
    {GW_FLAG_PTT, &In::gw_set_ptt_isSelected, &In::get_gw_set_ptt, &Out::select_gw_set_ptt},
    {GW_FLAG_BSS, &In::gw_set_bss_isSelected, &In::get_gw_set_bss, &Out::select_gw_set_bss},
    {GW_FLAG_RV, &In::gw_set_rv_isSelected, &In::get_gw_set_rv, &Out::select_gw_set_rv},
    {GW_FLAG_SH, &In::gw_set_sh_isSelected, &In::get_gw_set_sh, &Out::select_gw_set_sh},
    {GW_FLAG_PW, &In::gw_set_pwr_isSelected, &In::get_gw_set_pwr, &Out::select_gw_set_pwr},
    {GW_FLAG_RS, &In::gw_set_resv_isSelected, &In::get_gw_set_resv, &Out::select_gw_set_resv},
};

} // namespace

// ---------------------------------------------------------------- the common control

VornRadioControl::VornRadioControl(int channel, rtp_ext_attach_session_params const& attach,
                                   rtp_ext_init_params const& init)
    : RadioControl(channel, attach, init)
{
    // All three forms of session share this Init, run after the base RadioControl is set up.
    Init();
}

VornRadioControl::VornRadioControl(rtp_ext_init_params const& init) : RadioControl(init)
{
    Init();
}

VornRadioControl::VornRadioControl(int channel, Fd const& rtp, rtp_attach_session_params const& attach)
    : RadioControl(channel, rtp, attach)
{
    Init();
}

void VornRadioControl::Init()
{
    last_time = Now();
    // All four report timestamps start at construction, so ProcessRadioStatus sends no report
    // until each one ages past 999.
    flags_time = chan_time = rc_time = standby_time = last_time;
    // rx_proto and held_proto are the buffers ReadBurst works in; both start in sig_proto_init's
    // state.
    sig_proto_init(&rx_proto);
    sig_proto_init(&held_proto);
}

int VornRadioControl::DecodeProto(sig_proto const& p, VornRadioState& s)
{
    // Header fields are copied for every type. Payload fields are copied only for the type that
    // carries them, and the rest of `s` is left as it was.
    s.type = static_cast<int>(p.type);
    s.priority = static_cast<int>(p.priority);
    s.flag_t = static_cast<int>(p.flag_t);
    s.flag_r = static_cast<int>(p.flag_r);
    s.flag_s = static_cast<int>(p.flag_s);
    s.flag_b = static_cast<int>(p.flag_b);
    s.flag_rv = static_cast<int>(p.flag_rv);
    s.flag_sh = static_cast<int>(p.flag_sh);
    s.flag_rs = static_cast<int>(p.flag_rs);
    s.flag_pw = static_cast<int>(p.flag_pw);
    s.flag_c = static_cast<int>(p.flag_c);
    s.status = static_cast<int>(p.status);
    s.ptt = static_cast<int>(p.flag_p);
    s.source_addr = p.source_addr;
    s.source_ssrc = p.source_ssrc;
    switch (p.type) {
    case GW_ADJUST_CHAN:
        s.chan_id = static_cast<int>(p.gw_adjust_chan.id);
        s.freq = p.gw_adjust_chan.freq;
        return 0;
    case GW_SEL_CALL:
        setCallerId(s, p.gw_sel_call.callerID, p.gw_sel_call.callerID_length);
        return 0;
    case GW_SELECT_RC_CHAN:
        s.rc_interface = p.gw_select_rc_chan.interface;
        s.rc_channel = p.gw_select_rc_chan.channel;
        return 0;
    case GW_ADJUST_SQUELSHE:
        s.squelsh = p.gw_adjust_squelsh.squelsh;
        return 0;
    case GW_ADJUST_RTE:
        s.rte = p.gw_adjust_rte.rte;
        return 0;
    case GW_ADJUST_STANDBY:
        s.standby_state = p.gw_adjust_standby.state;
        return 0;
    case WM_TRANS:
        s.session_addr = p.wm_trans.session_addr;
        s.ssrc = p.wm_trans.ssrc;
        return 0;
    case WM_RADIO_QUALITY:
        s.radio_quality = p.wm_radio_quality.radio_quality;
        return 0;
    case WM_CHAN:
        s.chan_id = static_cast<int>(p.wm_chan.id);
        s.freq = p.wm_chan.freq;
        s.squelsh = p.wm_chan.squelsh;
        s.rte = p.wm_chan.rte;
        return 0;
    case WM_SEL_CALL_TRANS:
        s.session_addr = p.wm_sel_call_trans.session_addr;
        s.ssrc = p.wm_sel_call_trans.ssrc;
        setCallerId(s, p.wm_sel_call_trans.callerID, p.wm_sel_call_trans.callerID_length);
        return 0;
    case WM_SELECT_RC_CHAN:
        s.rc_interface = p.wm_select_rc_chan.interface;
        s.rc_channel = p.wm_select_rc_chan.channel;
        return 0;
    case WM_STANDBY:
        s.standby_state = p.wm_standby.state;
        s.standby_group = p.wm_standby.group;
        s.standby_receiver_state = p.wm_standby.receiver_state;
        return 0;
    case GW_FLAG:
    case GW_FLAG_PTT:
    case GW_FLAG_BSS:
    case GW_FLAG_RV:
    case GW_FLAG_SH:
    case GW_FLAG_PW:
    case GW_FLAG_RS:
    case WM_FLAG:
        return 0;
    // An unknown type answers -1, with the header fields already in `s`.
    default:
        return -1;
    }
}

int VornRadioControl::EncodeStatusASN(VornRadioState const& s, TERM::RtpRadioRequest& request)
{
    // The status always carries every field of `s`. The enumeration casts take the ints as they
    // are; enumeratedValuesFit keeps values that came from the channel inside range.
    TERM::VornRadioStatus::Ref v = request.set_status().select_vorn();
    putFlags(s, v.set_flags());
    putFreq(s, v.set_freq());
    putRemote(s, v.set_remote());
    v.set_rte(static_cast<TERM::RadioRTE::NamedNumber>(s.rte));
    v.set_squelshe(static_cast<TERM::RadioSquelshe::NamedNumber>(s.squelsh));
    v.set_standby_state_channel(static_cast<TERM::RadioStandby::NamedNumber>(s.standby_state));
    v.set_standby_group(static_cast<unsigned>(s.standby_group));
    v.set_standby_state_receiver(static_cast<TERM::RadioStandby::NamedNumber>(s.standby_receiver_state));
    return 0;
}

int VornRadioControl::EncodeASN(VornRadioState const& status, VornRadioState const& packet,
                                TERM::RtpRadioRequest& request)
{
    // The status part comes from the whole radio state. The request part comes from the one packet
    // and is addressed by that packet's sender, as OnRtpExtEvent stamped it.
    EncodeStatusASN(status, request);
    TERM::VornRadioModifier::Ref m = request.set_request().select_vorn();
    m.set_addr().set_session_addr(addressText(packet.source_addr.s_addr));
    m.ref_addr().set_session_ssrc(packet.source_ssrc);
    TERM::VornRadioModifierParams::Ref p = m.set_params();
    VornRadioState const& s = packet;
    // The seven flags-only types are found through the table, and each leaves the params holding
    // only the flags.
    for (FlagsCommand const& c : flagsCommands) {
        if (c.type == s.type) {
            putFlags(s, (p.*c.select)().set_flags());
            return 0;
        }
    }
    switch (s.type) {
    case GW_ADJUST_CHAN:
        putFreq(s, p.select_gw_set_freq().set_freq());
        break;
    case GW_SEL_CALL:
        putSelectiveCall(s, p.select_gw_set_selcall());
        break;
    case GW_SELECT_RC_CHAN:
        putRemote(s, p.select_gw_set_remote().set_remote());
        break;
    case GW_ADJUST_SQUELSHE:
        p.select_gw_set_squelshe().set_squelshe(static_cast<TERM::RadioSquelshe::NamedNumber>(s.squelsh));
        break;
    case GW_ADJUST_RTE:
        p.select_gw_set_rte().set_rte(static_cast<TERM::RadioRTE::NamedNumber>(s.rte));
        break;
    case GW_ADJUST_STANDBY:
        p.select_gw_set_standby().set_state(static_cast<TERM::RadioStandby::NamedNumber>(s.standby_state));
        break;
    case WM_FLAG:
        putFlags(s, p.select_wm_flags().set_flags());
        break;
    case WM_TRANS: {
        TERM::RadioCommandWMTrans::Ref t = p.select_wm_trans();
        putFlags(s, t.set_flags());
        t.set_ip(addressText(s.session_addr.s_addr));
        t.set_ssrc(s.ssrc);
        break;
    }
    case WM_RADIO_QUALITY:
        p.select_wm_quality().set_bss_val(floatText(s.radio_quality));
        break;
    case WM_CHAN: {
        TERM::RadioCommandWMChan::Ref c = p.select_wm_chan();
        putFreq(s, c.set_freq());
        c.set_squelshe(static_cast<TERM::RadioSquelshe::NamedNumber>(s.squelsh));
        c.set_rte(static_cast<TERM::RadioRTE::NamedNumber>(s.rte));
        break;
    }
    case WM_SEL_CALL_TRANS:
        putSelectiveCall(s, p.select_wm_selcall());
        break;
    case WM_SELECT_RC_CHAN:
        putRemote(s, p.select_wm_remote().set_remote());
        break;
    case WM_STANDBY: {
        TERM::RadioCommandWMStandby::Ref w = p.select_wm_standby();
        w.set_state_channel(static_cast<TERM::RadioStandby::NamedNumber>(s.standby_state));
        w.set_group(static_cast<unsigned>(s.standby_group));
        w.set_state_receiver(static_cast<TERM::RadioStandby::NamedNumber>(s.standby_receiver_state));
        break;
    }
    // A type with no alternative leaves the params unselected and still answers 0.
    default:
        break;
    }
    return 0;
}

int VornRadioControl::DecodeASN(TERM::VornRadioModifier::ConstRef m, VornRadioState& s)
{
    // The type stays 0 if no alternative is selected, and the Put methods treat that as a
    // whole-state write.
    s.type = 0;
    // A text that is no address would become the broadcast address, for the filter among others.
    if (!takeAddress(m.get_addr().get_session_addr(), s.source_addr))
        return kBadAddress;
    s.source_ssrc = static_cast<std::uint32_t>(m.get_addr().get_session_ssrc().getValue());
    TERM::VornRadioModifierParams::ConstRef const p = m.get_params();
    // The flags-only alternatives are tried first through the table, and a match returns at once.
    for (FlagsCommand const& c : flagsCommands) {
        if ((p.*c.selected)()) {
            s.type = c.type;
            return takeFlags((p.*c.get)().get_flags(), s) ? 0 : kBadPriority;
        }
    }
    // Selective calls return the helper's answer directly, because they can fail on the address as
    // well as on the priority.
    if (p.gw_set_selcall_isSelected()) {
        s.type = GW_SEL_CALL;
        return takeSelectiveCall(p.get_gw_set_selcall(), s);
    }
    if (p.gw_set_freq_isSelected()) {
        s.type = GW_ADJUST_CHAN;
        takeFreq(p.get_gw_set_freq().get_freq(), s);
    } else if (p.gw_set_remote_isSelected()) {
        s.type = GW_SELECT_RC_CHAN;
        takeRemote(p.get_gw_set_remote().get_remote(), s);
    } else if (p.gw_set_squelshe_isSelected()) {
        s.type = GW_ADJUST_SQUELSHE;
        s.squelsh = static_cast<int>(p.get_gw_set_squelshe().get_squelshe());
    } else if (p.gw_set_rte_isSelected()) {
        s.type = GW_ADJUST_RTE;
        s.rte = static_cast<int>(p.get_gw_set_rte().get_rte());
    } else if (p.gw_set_standby_isSelected()) {
        s.type = GW_ADJUST_STANDBY;
        s.standby_state = static_cast<int>(p.get_gw_set_standby().get_state());
    } else if (p.wm_flags_isSelected()) {
        s.type = WM_FLAG;
        if (!takeFlags(p.get_wm_flags().get_flags(), s))
            return kBadPriority;
    } else if (p.wm_trans_isSelected()) {
        s.type = WM_TRANS;
        TERM::RadioCommandWMTrans::ConstRef const t = p.get_wm_trans();
        if (!takeFlags(t.get_flags(), s))
            return kBadPriority;
        if (!takeAddress(t.get_ip(), s.session_addr))
            return kBadAddress;
        s.ssrc = static_cast<std::uint32_t>(t.get_ssrc().getValue());
    } else if (p.wm_quality_isSelected()) {
        s.type = WM_RADIO_QUALITY;
        // As with the frequency, a quality text that is not a number becomes 0.0 through atof.
        s.radio_quality = static_cast<float>(std::atof(std::string(p.get_wm_quality().get_bss_val()).c_str()));
    } else if (p.wm_chan_isSelected()) {
        s.type = WM_CHAN;
        TERM::RadioCommandWMChan::ConstRef const c = p.get_wm_chan();
        takeFreq(c.get_freq(), s);
        s.rte = static_cast<int>(c.get_rte());
        s.squelsh = static_cast<int>(c.get_squelshe());
    } else if (p.wm_selcall_isSelected()) {
        s.type = WM_SEL_CALL_TRANS;
        return takeSelectiveCall(p.get_wm_selcall(), s);
    } else if (p.wm_remote_isSelected()) {
        s.type = WM_SELECT_RC_CHAN;
        takeRemote(p.get_wm_remote().get_remote(), s);
    } else if (p.wm_standby_isSelected()) {
        s.type = WM_STANDBY;
        TERM::RadioCommandWMStandby::ConstRef const w = p.get_wm_standby();
        s.standby_state = static_cast<int>(w.get_state_channel());
        s.standby_group = static_cast<int>(w.get_group().getValue());
        s.standby_receiver_state = static_cast<int>(w.get_state_receiver());
    }
    return 0;
}

int VornRadioControl::DecodeASN(TERM::VornRadioStatus::ConstRef st, VornRadioState& s)
{
    // A status is always a whole-state write (type 0). Everything it names replaces the copy's
    // fields, and no packet is built from it.
    s.type = 0;
    if (!takeFlags(st.get_flags(), s))
        return kBadPriority;
    takeFreq(st.get_freq(), s);
    s.rte = static_cast<int>(st.get_rte());
    s.squelsh = static_cast<int>(st.get_squelshe());
    takeRemote(st.get_remote(), s);
    s.standby_state = static_cast<int>(st.get_standby_state_channel());
    s.standby_group = static_cast<int>(st.get_standby_group().getValue());
    s.standby_receiver_state = static_cast<int>(st.get_standby_state_receiver());
    return 0;
}

bool VornRadioControl::SendASNToChan(TERM::RadioStatus::ConstRef status)
{
    if (!status.vorn_isSelected())
        return false;
    // Working on a copy means a refused status leaves radio_state untouched. Decoding a status can
    // only fail on the priority, which is why the log names only that.
    VornRadioState s = radio_state;
    if (DecodeASN(status.get_vorn(), s) != 0) {
        std::cerr << GetPrefix() << "priority " << status.get_vorn().get_flags().get_prio().getValue()
                  << " outside 0..15 in radio status" << std::endl;
        return false;
    }
    SendRadioStateToChan(s);
    return true;
}

bool VornRadioControl::SendASNToChan(TERM::RadioModifier::ConstRef modifier)
{
    if (!modifier.vorn_isSelected())
        return false;
    // Again a copy: radio_state changes only inside SendRadioStateToChan, through
    // PutProtoFromRadioToChan.
    VornRadioState s = radio_state;
    int const decoded = DecodeASN(modifier.get_vorn(), s);
    if (decoded != 0) {
        std::cerr << GetPrefix() << (decoded == kBadPriority ? "priority outside 0..15" : "bad address")
                  << " in radio command " << ASN1::asValueNotation(modifier.kind()) << std::endl;
        return false;
    }
    SendRadioStateToChan(s);
    return true;
}

bool VornRadioControl::GetSQU()
{
    // The squelch as the last merged state reports it in flag_s.
    return radio_state.flag_s != 0;
}

void VornRadioControl::FollowPtt()
{
    // Hands UpdateAccess whether PTT is on, together with the session address last merged into
    // radio_state.
    UpdateAccess(radio_state.ptt != 0, radio_state.session_addr);
}

int VornRadioControl::SendProtoToChan(sig_proto& p)
{
    unsigned char buffer[1024];
    // The answer of sig_proto_pack is passed to SendContent as the length.
    return SendContent(buffer, sig_proto_pack(&p, buffer, sizeof buffer));
}

int VornRadioControl::SendRadioStateToChan(VornRadioState const& s)
{
    sig_proto packet;
    sig_proto_init(&packet);
    // A whole-state write merges into radio_state but answers -1 here, so no packet is sent and no
    // timer moves. EncodeProto refuses the types its side does not send.
    if (PutProtoFromRadioToChan(s) == 0 && EncodeProto(s, packet) == 0) {
        SendProtoToChan(packet);
        last_time = Now();
        // On the gateway side, a packet of a report's type counts as that report, so
        // ProcessRadioStatus does not repeat it for the next 999.
        if (mode == GW) {
            switch (s.type) {
            case WM_FLAG:
            case WM_TRANS:
            case WM_SEL_CALL_TRANS:
                flags_time = last_time;
                break;
            case WM_CHAN:
                chan_time = last_time;
                break;
            case WM_SELECT_RC_CHAN:
                rc_time = last_time;
                break;
            case WM_STANDBY:
                standby_time = last_time;
                break;
            default:
                break;
            }
        }
    }
    if (debug) {
        TERM::RtpRadioRequest request;
        // The log shows radio_state after the merge, not the packet that was sent.
        EncodeStatusASN(radio_state, request);
        std::clog << GetPrefix() << "command=0x" << std::hex << s.type << std::dec
                  << " receive extension from controller: " << ASN1::asValueNotation(request) << std::endl;
    }
    // Runs even when nothing was sent, so a whole-state write from the create's status still
    // updates access.
    FollowPtt();
    return 0;
}

void VornRadioControl::OnRtpExtEvent(int, short revents)
{
    // Only readable events are handled; error or hangup flags alone are ignored.
    if (!(revents & POLLIN))
        return;
    if (debug)
        std::clog << GetPrefix() << "receive extension packet(s)!" << std::endl;
    // held_proto starts each burst in its initial state.
    sig_proto_init(&held_proto);
    ReadBurst(
        rx_proto, held_proto,
        [this](unsigned char const* bytes, int length, sig_proto& rx) {
            sig_proto_init(&rx);
            int const rc = sig_proto_unpack(&rx, bytes, length);
            // A packet that fails to unpack, or that carries a value the controller's messages
            // cannot hold, is dropped. Its reason stays in stats.unpack_error until a later
            // failure overwrites it.
            if (rc < 0) {
                stats.unpack_error = rc;
                return false;
            }
            if (!enumeratedValuesFit(rx)) {
                stats.unpack_error = kValueOutOfRange;
                return false;
            }
            // The sender is stamped from `source` in network order, the same form the access rule
            // compares against session_addr.
            rx.source_addr.s_addr = htonl(source.addr);
            rx.source_ssrc = source.ssrc;
            return true;
        },
        [](sig_proto const& a, sig_proto const& b) { return cmp_sig_proto_header(&a, &b) != 0; },
        [this](sig_proto const& held) { OnRtpProtoRXEvent(held); });
}

int VornRadioControl::OnRtpProtoRXEvent(sig_proto const& p)
{
    VornRadioState s;
    DecodeProto(p, s);
    // Packets the side's access rule refuses are dropped without a report, but FollowPtt still
    // runs afterwards.
    if (AccessFormChanToRadio(s)) {
        // The accepted packet becomes chan_state before the request is built.
        PutProtoFromChanToRadio(s);
        TERM::RtpRadioRequest request;
        // The request pairs the current radio_state with the packet; a channel packet never
        // changes radio_state on this path.
        EncodeASN(radio_state, s, request);
        if (debug)
            std::clog << GetPrefix() << "command=0x" << std::hex << s.type << std::dec
                      << " send extension to controller: " << ASN1::asValueNotation(request) << std::endl;
        // No report goes out while no notify target is bound.
        if (notify)
            notify->RadioControlNotify(request);
    }
    FollowPtt();
    return 0;
}

// ---------------------------------------------------------------- the gateway side

bool VornRadioGWControl::AccessFormChanToRadio(VornRadioState const& s)
{
    // While the radio is not keyed, every sender is accepted.
    if (radio_state.ptt == 0)
        return true;
    // A keying PTT command with a lower priority number preempts the current holder. With priority
    // 5 held, a PTT at 3 is accepted and one at 7 is not.
    if (isPTTCommand(s.type) && s.ptt != 0 && s.priority < radio_state.priority)
        return true;
    // Otherwise only the session that holds the transmission is heard; both addresses compared
    // here are in network order.
    return s.source_addr.s_addr == radio_state.session_addr.s_addr;
}

int VornRadioGWControl::PutProtoFromRadioToChan(VornRadioState const& s)
{
    VornRadioState& r = radio_state;
    // Header fields always follow the controller's state. Payload groups are copied only for their
    // own type or for a whole-state write.
    r.type = s.type;
    r.priority = s.priority;
    r.status = s.status;
    r.ptt = s.ptt;
    r.flag_b = s.flag_b;
    r.flag_r = s.flag_r;
    r.flag_t = s.flag_t;
    r.flag_s = s.flag_s;
    r.flag_sh = s.flag_sh;
    r.flag_pw = s.flag_pw;
    r.flag_rv = s.flag_rv;
    r.flag_rs = s.flag_rs;
    r.flag_c = s.flag_c;
    bool const whole = isDefaultInitCommand(s.type);
    if (whole || s.type == WM_CHAN) {
        r.chan_id = s.chan_id;
        r.freq = s.freq;
        r.rte = s.rte;
        r.squelsh = s.squelsh;
    }
    if (whole || s.type == WM_SELECT_RC_CHAN) {
        r.rc_interface = s.rc_interface;
        r.rc_channel = s.rc_channel;
    }
    if (whole || s.type == WM_TRANS || s.type == WM_SEL_CALL_TRANS) {
        r.session_addr = s.session_addr;
        r.ssrc = s.ssrc;
    }
    if (whole || s.type == WM_RADIO_QUALITY)
        r.radio_quality = s.radio_quality;
    if (whole || s.type == WM_STANDBY) {
        r.standby_state = s.standby_state;
        r.standby_group = s.standby_group;
        r.standby_receiver_state = s.standby_receiver_state;
    }
    // -1 for a whole-state write, so SendRadioStateToChan builds no packet from it.
    return whole ? -1 : 0;
}

int VornRadioGWControl::PutProtoFromChanToRadio(VornRadioState const& s)
{
    // The channel's packet is kept whole, and radio_state does not change on this path.
    chan_state = s;
    return isDefaultInitCommand(s.type) ? -1 : 0;
}

namespace {

// The header of a packet from a state.
void putHeader(VornRadioState const& s, sig_proto& p)
{
    // Starting from sig_proto_init leaves payload fields that a type does not set at their initial
    // values.
    sig_proto_init(&p);
    p.type = static_cast<std::uint32_t>(s.type);
    p.priority = static_cast<std::uint32_t>(s.priority);
    p.flag_t = static_cast<std::uint32_t>(s.flag_t);
    p.flag_p = static_cast<std::uint32_t>(s.ptt);
    p.flag_r = static_cast<std::uint32_t>(s.flag_r);
    p.flag_s = static_cast<std::uint32_t>(s.flag_s);
    p.flag_b = static_cast<std::uint32_t>(s.flag_b);
    p.flag_rv = static_cast<std::uint32_t>(s.flag_rv);
    p.flag_sh = static_cast<std::uint32_t>(s.flag_sh);
    p.flag_rs = static_cast<std::uint32_t>(s.flag_rs);
    p.flag_pw = static_cast<std::uint32_t>(s.flag_pw);
    p.flag_c = static_cast<std::uint32_t>(s.flag_c);
    p.status = static_cast<std::uint32_t>(s.status);
    p.source_addr = s.source_addr;
    p.source_ssrc = s.source_ssrc;
}

} // namespace

int VornRadioGWControl::EncodeProto(VornRadioState const& s, sig_proto& p)
{
    putHeader(s, p);
    // The gateway sends only WM_ types; the GW_ types answer -1, so they are never sent.
    switch (s.type) {
    case WM_FLAG:
        return 0;
    case WM_TRANS:
        p.wm_trans.session_addr = s.session_addr;
        p.wm_trans.ssrc = s.ssrc;
        return 0;
    case WM_RADIO_QUALITY:
        p.wm_radio_quality.radio_quality = s.radio_quality;
        return 0;
    case WM_CHAN:
        p.wm_chan.id = static_cast<std::uint32_t>(s.chan_id);
        p.wm_chan.freq = s.freq;
        p.wm_chan.squelsh = low8(s.squelsh);
        p.wm_chan.rte = low8(s.rte);
        return 0;
    case WM_SEL_CALL_TRANS:
        p.wm_sel_call_trans.session_addr = s.session_addr;
        p.wm_sel_call_trans.ssrc = s.ssrc;
        putCallerId(s, p.wm_sel_call_trans.callerID, p.wm_sel_call_trans.callerID_length);
        return 0;
    case WM_SELECT_RC_CHAN:
        p.wm_select_rc_chan.interface = low8(s.rc_interface);
        p.wm_select_rc_chan.channel = low8(s.rc_channel);
        return 0;
    case WM_STANDBY:
        p.wm_standby.state = low8(s.standby_state);
        p.wm_standby.group = low8(s.standby_group);
        p.wm_standby.receiver_state = low8(s.standby_receiver_state);
        return 0;
    default:
        return -1;
    }
}

unsigned long VornRadioGWControl::ProcessRadioStatus(std::uint32_t now, unsigned long period)
{
    // Works on radio_state itself, so its type is left at the last report that was sent.
    VornRadioState& r = radio_state;
    // A report is due when its timestamp is older than 999. The channel, remote and standby
    // reports also need fields that are not negative, so a negative field keeps its report quiet.
    // The flags report goes as WM_TRANS while PTT is on, and as WM_FLAG otherwise.
    struct Report {
        std::uint32_t* time;
        bool due;
        int type;
    } const reports[] = {
        {&flags_time, older(now, flags_time), r.ptt != 0 ? int(WM_TRANS) : int(WM_FLAG)},
        {&chan_time, older(now, chan_time) && r.chan_id >= 0 && r.freq >= 0.0f, WM_CHAN},
        {&rc_time, older(now, rc_time) && r.rc_interface >= 0 && r.rc_channel >= 0, WM_SELECT_RC_CHAN},
        {&standby_time,
         older(now, standby_time) && r.standby_state >= 0 && r.standby_group >= 0 && r.standby_receiver_state >= 0,
         WM_STANDBY},
    };
    // Which reports are due is fixed before any send, so a report sent in this loop does not
    // change which others go.
    for (Report const& report : reports) {
        if (!report.due)
            continue;
        r.type = report.type;
        sig_proto packet;
        // A report whose packet fails to encode keeps its old timestamp and is tried again on the
        // next tick.
        if (EncodeProto(r, packet) == 0) {
            SendProtoToChan(packet);
            *report.time = now;
        }
    }
    // The next tick comes when the oldest report is one interval and 10 ms old.
    std::uint32_t age = 0;
    // The age is that of the oldest timestamp after sending. Example: with period 1000, now 5000,
    // chan_time 4400 and the rest just sent, the age is 600 and the next tick comes in 410. By
    // then chan_time is 1010 old and due.
    for (std::uint32_t const t : {flags_time, chan_time, rc_time, standby_time})
        if (now - t > age)
            age = now - t;
    // An age of 0, or an age of the period or more, gives the period itself.
    if (age > 0 && age < period)
        return period - age + 10;
    return period;
}

// ---------------------------------------------------------------- the workstation side

int VornRadioWSControl::PutProtoFromRadioToChan(VornRadioState const& s)
{
    // The workstation merges fewer fields. GW_FLAG takes the six flags below, each single-flag
    // type takes only its own flag, and a whole-state write takes every group listed here. It
    // never takes flag_r, flag_t, flag_s, flag_c, status, the session, the quality, or the standby
    // group and receiver state.
    VornRadioState& r = radio_state;
    r.type = s.type;
    r.priority = s.priority;
    bool const whole = isDefaultInitCommand(s.type);
    // True for a whole-state write or for any of the listed types.
    auto named = [&](std::initializer_list<int> types) {
        if (whole)
            return true;
        for (int t : types)
            if (s.type == t)
                return true;
        return false;
    };
    if (named({GW_FLAG, GW_FLAG_PTT}))
        r.ptt = s.ptt;
    if (named({GW_FLAG, GW_FLAG_BSS}))
        r.flag_b = s.flag_b;
    if (named({GW_FLAG, GW_FLAG_SH}))
        r.flag_sh = s.flag_sh;
    if (named({GW_FLAG, GW_FLAG_RV}))
        r.flag_rv = s.flag_rv;
    if (named({GW_FLAG, GW_FLAG_PW}))
        r.flag_pw = s.flag_pw;
    if (named({GW_FLAG, GW_FLAG_RS}))
        r.flag_rs = s.flag_rs;
    if (named({GW_ADJUST_CHAN})) {
        r.chan_id = s.chan_id;
        r.freq = s.freq;
    }
    // The whole identity field is copied, including its terminating zero.
    if (named({GW_SEL_CALL}))
        std::memcpy(r.callerID, s.callerID, sizeof r.callerID);
    if (named({GW_SELECT_RC_CHAN})) {
        r.rc_interface = s.rc_interface;
        r.rc_channel = s.rc_channel;
    }
    if (named({GW_ADJUST_SQUELSHE}))
        r.squelsh = s.squelsh;
    if (named({GW_ADJUST_RTE}))
        r.rte = s.rte;
    if (named({GW_ADJUST_STANDBY}))
        r.standby_state = s.standby_state;
    return whole ? -1 : 0;
}

int VornRadioWSControl::PutProtoFromChanToRadio(VornRadioState const& s)
{
    // As on the gateway side, radio_state does not change on this path.
    chan_state = s;
    return isDefaultInitCommand(s.type) ? -1 : 0;
}

int VornRadioWSControl::EncodeProto(VornRadioState const& s, sig_proto& p)
{
    putHeader(s, p);
    // The workstation sends only GW_ types; WM_ types answer -1 and are never sent.
    switch (s.type) {
    case GW_ADJUST_CHAN:
        p.gw_adjust_chan.id = static_cast<std::uint32_t>(s.chan_id);
        p.gw_adjust_chan.freq = s.freq;
        return 0;
    case GW_SEL_CALL:
        putCallerId(s, p.gw_sel_call.callerID, p.gw_sel_call.callerID_length);
        return 0;
    case GW_SELECT_RC_CHAN:
        p.gw_select_rc_chan.interface = low8(s.rc_interface);
        p.gw_select_rc_chan.channel = low8(s.rc_channel);
        return 0;
    case GW_ADJUST_SQUELSHE:
        p.gw_adjust_squelsh.squelsh = low8(s.squelsh);
        return 0;
    case GW_ADJUST_RTE:
        p.gw_adjust_rte.rte = low8(s.rte);
        return 0;
    case GW_ADJUST_STANDBY:
        p.gw_adjust_standby.state = low8(s.standby_state);
        return 0;
    case GW_FLAG:
    case GW_FLAG_PTT:
    case GW_FLAG_BSS:
    case GW_FLAG_RV:
    case GW_FLAG_SH:
    case GW_FLAG_PW:
    case GW_FLAG_RS:
        // The flags-only types carry everything in the header that putHeader already filled.
        return 0;
    default:
        return -1;
    }
}

} // namespace RTPSignalling
