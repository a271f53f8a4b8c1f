#ifndef TESTS_SUPPORT_RADIO_MESSAGES_H
#define TESTS_SUPPORT_RADIO_MESSAGES_H
// The controller's radio messages as the tests build them: ED-137 and VORN radio statuses (the
// state a create carries) and radio commands (the `rtpExt` ioctl).

#include "messages/TERM.h"

#include <functional>
#include <optional>

namespace testsupport {

// ---- ED-137

struct Sqi {
    TERM::ED137RadioBSSMethod::NamedNumber method;
    unsigned quality;
};

inline void ed137Header(TERM::ED137RadioHeader::Ref h, TERM::ED137RadioPTT::NamedNumber ptt,
                        TERM::ED137RadioSQU::NamedNumber squ, unsigned id = 0)
{
    h.set_ptt(ptt);
    h.set_squ(squ);
    h.set_ptt_id(id);
    h.set_ptt_mute(false);
    h.set_ptt_summation(false);
    h.set_sct(false);
}

// The radio's state; `response` fills the session parameters when given.
inline TERM::RadioStatus ed137Status(TERM::ED137RadioPTT::NamedNumber ptt, TERM::ED137RadioSQU::NamedNumber squ,
                                     std::optional<Sqi> sqi = std::nullopt,
                                     std::function<void(TERM::ED137RadioResponse::Ref)> const& response = nullptr)
{
    TERM::RadioStatus s;
    TERM::ED137RadioStatus::Ref e = TERM::RadioStatus::Ref(s).select_ed_137();
    ed137Header(e.set_header(), ptt, squ);
    if (sqi) {
        e.set_sqi().set_bss_method(sqi->method);
        e.ref_sqi().set_bss_quality(sqi->quality);
    }
    if (response) {
        TERM::ED137RadioResponse::Ref r = e.set_radio_response();
        r.set_type(TERM::ED137RadioType::radio_txrx);
        r.set_txrxmode(TERM::ED137RadioTxRxMode::txrx);
        response(r);
    }
    return s;
}

// A command for the session at `addr`: the rx form (with `squ`) or the tx form.
inline TERM::RadioModifier ed137Command(char const* addr, bool rx, TERM::ED137RadioPTT::NamedNumber ptt,
                                        TERM::ED137RadioSQU::NamedNumber squ = TERM::ED137RadioSQU::squ_off)
{
    TERM::RadioModifier m;
    TERM::ED137RadioModifier::Ref e = TERM::RadioModifier::Ref(m).select_ed_137();
    e.set_addr().set_session_addr(addr);
    e.ref_addr().set_session_ssrc(0x55);
    if (rx)
        ed137Header(e.set_params().select_rx().set_header(), ptt, squ);
    else
        ed137Header(e.set_params().select_tx().set_header(), ptt, squ);
    return m;
}

// ---- VORN

inline void vornFlags(TERM::RadioFlags::Ref f, int prio, bool ptt = false, bool sql = false)
{
    f.set_prio(prio);
    f.set_ptt(ptt);
    f.set_bss(false);
    f.set_vad_rx(false);
    f.set_vad_tx(false);
    f.set_sql(sql);
    f.set_sh(false);
    f.set_pwr(false);
    f.set_rv(false);
    f.set_resv(false);
    f.set_selcall(0);
    f.set_li(0);
}

// Channel 42 on 100 MHz, squelch on, A1B, remote 1/2, standby active in group 3, receiver on
// standby.
inline TERM::RadioStatus vornStatus(bool sql = false)
{
    TERM::RadioStatus s;
    TERM::VornRadioStatus::Ref v = TERM::RadioStatus::Ref(s).select_vorn();
    vornFlags(v.set_flags(), 15, false, sql);
    v.set_freq().set_channel(42);
    v.ref_freq().set_frequency("100.000000");
    v.set_remote().set_no(1);
    v.ref_remote().set_ch(2);
    v.set_squelshe(TERM::RadioSquelshe::on);
    v.set_rte(TERM::RadioRTE::a1b);
    v.set_standby_state_channel(TERM::RadioStandby::active);
    v.set_standby_group(3);
    v.set_standby_state_receiver(TERM::RadioStandby::standby);
    return s;
}

using VornParams = std::function<void(TERM::VornRadioModifierParams::Ref)>;

inline TERM::RadioModifier vornCommand(char const* addr, VornParams const& params)
{
    TERM::RadioModifier m;
    TERM::VornRadioModifier::Ref v = TERM::RadioModifier::Ref(m).select_vorn();
    v.set_addr().set_session_addr(addr);
    v.ref_addr().set_session_ssrc(0x77);
    params(v.set_params());
    return m;
}

// The controller names the PTT holder: a wm-trans with PTT on.
inline TERM::RadioModifier vornTransmitting(char const* holder, int prio, unsigned ssrc = 17)
{
    return vornCommand(holder, [=](TERM::VornRadioModifierParams::Ref p) {
        TERM::RadioCommandWMTrans::Ref t = p.select_wm_trans();
        vornFlags(t.set_flags(), prio, true);
        t.set_ip(holder);
        t.set_ssrc(ssrc);
    });
}

} // namespace testsupport

#endif
