#ifndef RADIO_VORN_CONTROL_H
#define RADIO_VORN_CONTROL_H
// The VORN radio control: the VORN radio-gateway protocol in the header extension of a radio
// slot's RTP session, between the far ends (operator positions sending GW_ commands, gateways
// sending WM_ reports) and the controller (TERM radio messages).
//
// The gateway side (at the radio) takes GW_ commands from the channel, lets a command through
// from anyone while nobody holds PTT, from a PTT request of higher priority, or from the PTT
// holder, and reports it; it turns the controller's WM_ reports into packets and repeats each
// kind of report every second. The workstation side mirrors it for an operator position. Both
// set the source filter to the PTT holder while PTT is on.
//
// A read burst collapses: each run of packets of one type from one source is handled once, as
// its last packet.

#include "radio/radio_control.h"
#include "radio/vorn_packet.h"

#include <netinet/in.h>

#include <cstdint>

namespace RTPSignalling {

// The types that carry a PTT request: GW_FLAG, GW_FLAG_PTT, GW_SEL_CALL, WM_FLAG, WM_TRANS,
// WM_SEL_CALL_TRANS.
bool isPTTCommand(int type);
// A whole state rather than one command: type 0 or less.
bool isDefaultInitCommand(int type);
// A priority the packet header carries (four bits, 0..15). A wider one would go out as another
// (16 as 0, the highest) while the gateway's access rule compared the whole value.
bool isVornPriority(long prio);

struct VornRadioState {
    int type = 0;
    int priority = 15; // the lower number wins
    int ptt = 0;
    in_addr session_addr{}; // the PTT holder's RTP session (network order)
    std::uint32_t ssrc = 0;
    char callerID[256] = {};
    int flag_b = 0, flag_r = 0, flag_t = 0, flag_s = 0, flag_sh = 0, flag_pw = 0, flag_rv = 0, flag_rs = 0, flag_c = 0;
    int status = 0;
    int rc_interface = 0, rc_channel = 0;
    int chan_id = 0;
    float freq = 0;
    int squelsh = -1;
    int rte = -1;
    int standby_state = -1, standby_group = -1, standby_receiver_state = -1;
    float radio_quality = 0;
    in_addr source_addr{}; // the RTP session the packet came from, or the command names
    std::uint32_t source_ssrc = 0;
};

class VornRadioControl : public RadioControl {
public:
    VornRadioControl(int channel, rtp_ext_attach_session_params const& attach, rtp_ext_init_params const& init);
    explicit VornRadioControl(rtp_ext_init_params const& init);
    VornRadioControl(int channel, Fd const& rtp, rtp_attach_session_params const& attach);

    bool SendASNToChan(TERM::RadioStatus::ConstRef status) override;
    bool SendASNToChan(TERM::RadioModifier::ConstRef modifier) override;
    bool GetSQU() override;

    VornRadioState const& RadioState() const { return radio_state; }
    VornRadioState const& ChanState() const { return chan_state; }

    // A packet into a state: -1 for a type without a payload rule (the header is taken still).
    static int DecodeProto(sig_proto const& p, VornRadioState& s);
    static int EncodeStatusASN(VornRadioState const& s, TERM::RtpRadioRequest& request);
    static int EncodeASN(VornRadioState const& status, VornRadioState const& packet, TERM::RtpRadioRequest& request);
    // Non-zero (the state half changed: the caller drops it) when an address the command carries
    // is no dotted quad (-1) or its priority is outside 0..15 (-2).
    static int DecodeASN(TERM::VornRadioModifier::ConstRef m, VornRadioState& s);
    // -2 for a priority outside 0..15.
    static int DecodeASN(TERM::VornRadioStatus::ConstRef st, VornRadioState& s);

protected:
    void OnRtpExtEvent(int fd, short revents) override;

    virtual bool AccessFormChanToRadio(VornRadioState const&) { return true; }

    virtual int PutProtoFromRadioToChan(VornRadioState const&) { return 0; }
    virtual int PutProtoFromChanToRadio(VornRadioState const&) { return 0; }
    virtual int EncodeProto(VornRadioState const&, sig_proto&) { return 0; }

    int OnRtpProtoRXEvent(sig_proto const& p);
    int SendRadioStateToChan(VornRadioState const& s);
    int SendProtoToChan(sig_proto& p);
    // The source filter on the PTT holder while PTT is on.
    void FollowPtt();

    sig_proto rx_proto;
    sig_proto held_proto;
    std::uint32_t flags_time = 0;
    std::uint32_t chan_time = 0;
    std::uint32_t rc_time = 0;
    std::uint32_t standby_time = 0;
    VornRadioState chan_state;
    VornRadioState radio_state;

private:
    void Init();
};

class VornRadioGWControl : public VornRadioControl {
public:
    using VornRadioControl::VornRadioControl;

protected:
    bool AccessFormChanToRadio(VornRadioState const& s) override;
    unsigned long ProcessRadioStatus(std::uint32_t now, unsigned long interval) override;
    int PutProtoFromRadioToChan(VornRadioState const& s) override;
    int PutProtoFromChanToRadio(VornRadioState const& s) override;
    int EncodeProto(VornRadioState const& s, sig_proto& p) override;
};

class VornRadioWSControl : public VornRadioControl {
public:
    using VornRadioControl::VornRadioControl;

protected:
    int PutProtoFromRadioToChan(VornRadioState const& s) override;
    int PutProtoFromChanToRadio(VornRadioState const& s) override;
    int EncodeProto(VornRadioState const& s, sig_proto& p) override;
};

} // namespace RTPSignalling

#endif
