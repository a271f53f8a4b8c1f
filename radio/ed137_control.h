#ifndef RADIO_ED137_CONTROL_H
#define RADIO_ED137_CONTROL_H
// The ED-137 radio control: R2S in the header extension of a radio slot's RTP session, on the
// gateway side (the gateway stands for the radio). It sends the radio's state, as the
// controller gives it, in rx-form extensions and refreshes them at least once an interval,
// reads the tx-form extensions of the operator side and reports each change (or the same state
// again after an interval) to the controller, sets the source filter to the session holding
// PTT, tells the slot the squelch, and reports the loss of the far end (no extension for the
// keepalive period times its multiplier) once per loss.
//
// ED137RadioControl holds the state, the conversions and the paths; ED137RadioGWControl adds
// the gateway's rules and is the one built.

#include "radio/r2s_extension.h"
#include "radio/radio_control.h"

#include <cstdint>

namespace RTPSignalling {

// The ED-137 session parameters.
struct ED137RadioParams {
    bool transmission_depend_on_squ = false;
    unsigned sigtime = 1;
    unsigned r2s_keepalive_period = 200;    // ms
    unsigned r2s_keepalive_multiplier = 10;
    int type = 2;     // TERM::ED137RadioType: radio-txrx
    int txrxmode = 2; // TERM::ED137RadioTxRxMode: txrx

    // Takes type and txrxmode, and whichever of the four optional parameters the response has.
    void Init(TERM::ED137RadioResponse::ConstRef response);
};

// One radio state. `flags`: 0x1000 rx direction (radio to system, with squelch), 0x2000 tx
// direction, 0x0001 header values valid, 0x0002 SQI values valid (tested with the rx bit, as
// the mask 0x1002).
struct ED137RadioState {
    std::uint32_t flags = 0;
    std::uint32_t ptt = 0;
    std::uint32_t squ = 0;
    std::uint32_t ptt_id = 0;
    std::uint32_t ptt_mute = 0;
    std::uint32_t ptt_summation = 0;
    std::uint32_t sct = 0;
    std::uint32_t bss_method = 0;
    std::uint32_t bss_quality = 0;
    std::uint32_t session_addr = 0; // network order
    std::uint32_t session_ssrc = 0;

    bool IsEqual(ED137RadioState const& other) const;
    // A command: its session and its direction's values. -1 (nothing changed) when its session
    // address is not a dotted quad.
    int DecodeASN(TERM::ED137RadioModifier::ConstRef modifier);
    // A whole status: the rx direction's values; the session stays.
    int DecodeASN(TERM::ED137RadioStatus::ConstRef status);
    // The state as a command's parameters (nothing selected for a state of no direction).
    int EncodeASN(TERM::ED137RadioModifierParams::Ref params) const;
};

class ED137RadioControl : public RadioControl {
public:
    ED137RadioControl(int channel, rtp_ext_attach_session_params const& attach, rtp_ext_init_params const& init);
    explicit ED137RadioControl(rtp_ext_init_params const& init);
    ED137RadioControl(int channel, Fd const& rtp, rtp_attach_session_params const& attach);

    void SetParams(ED137RadioParams const& p) { params = p; }

    bool SendASNToChan(TERM::RadioStatus::ConstRef status) override;
    bool SendASNToChan(TERM::RadioModifier::ConstRef modifier) override;
    bool GetSQU() override;

    // For tests.
    ED137RadioParams const& GetParams() const { return params; }
    ED137RadioState const& RadioState() const { return radio_state; }
    ED137RadioState const& ChanState() const { return chan_state; }

    // The request's status: the state's header and SQI.
    static int EncodeStatusASN(ED137RadioState const& state, TERM::RtpRadioRequest& request);
    // The status from `status`, the command (with its session) from `packet`.
    static int EncodeASN(ED137RadioState const& status, ED137RadioState const& packet, TERM::RtpRadioRequest& request);
    // A received extension into a state; -1 for a form other than tx and rx.
    static int DecodeProto(r2s_proto const& record, ED137RadioState& state);

protected:
    void OnRtpExtEvent(int fd, short revents) override;

    virtual int PutProtoFromRadioToChan(ED137RadioState const&) { return 0; }
    virtual int PutProtoFromChanToRadio(ED137RadioState const&) { return 0; }
    virtual bool AccessFormChanToRadio(ED137RadioState const&) { return true; }
    virtual int EncodeProto(ED137RadioState const&, r2s_proto&) { return 0; }

    int SendProtoToChan(r2s_proto& record);
    bool NeedSendProto(ED137RadioState const& state) const;
    int SendRadioStateToChan(ED137RadioState const& state);
    int OnRtpProtoRXEvent(r2s_proto const& record);
    // The source filter on the session of the radio's state while its PTT is on, off otherwise.
    void FollowPtt();

    ED137RadioParams params;
    r2s_proto rx_proto;
    r2s_proto rx_last_proto;
    std::uint32_t last_send_time = 0;
    std::uint32_t last_notify_time = 0;
    std::uint32_t last_rx_time = 0;
    // The far end's loss has been reported and no extension has parsed since.
    bool far_end_lost = false;
    ED137RadioState chan_state;
    ED137RadioState radio_state;

private:
    void Init();
};

class ED137RadioGWControl : public ED137RadioControl {
public:
    using ED137RadioControl::ED137RadioControl;

    // The reason given to the slot when the far end has gone silent.
    static constexpr int kAbortMissingKeepalive = 151;

protected:
    unsigned long ProcessRadioStatus(std::uint32_t now, unsigned long interval) override;
    int PutProtoFromRadioToChan(ED137RadioState const& state) override;
    int PutProtoFromChanToRadio(ED137RadioState const& state) override;
    bool AccessFormChanToRadio(ED137RadioState const& state) override;
    int EncodeProto(ED137RadioState const& state, r2s_proto& record) override;
};

} // namespace RTPSignalling

#endif
