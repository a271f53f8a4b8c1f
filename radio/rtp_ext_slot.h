#ifndef RADIO_RTP_EXT_SLOT_H
#define RADIO_RTP_EXT_SLOT_H
// Radio RTP slots: an RTP slot whose session also carries radio signalling in its RTP header
// extension, run by the one radio control the slot owns. The slot is the glue between the
// control and the controller: the control's reports leave as `rtpExt` signals and its abort
// reasons as `abort`; the controller's `rtpExt` ioctls go to the control; the radio state of
// the create goes to the channel once the slot is announced. A codec change stops the
// extension session around the RTP restart and binds it again to the slot's session as it is
// afterwards. For an ED-137 session whose transmission follows the squelch, RTP input is
// switched on and off by the squelch at every ioctl of the controller.
//
// The concrete classes differ in the control they build, its timer and its side; each has three
// forms: an own extension session, an extension session not bound, or the slot's RTP session
// bound to an extension session another process holds.

#include "radio/ed137_control.h"
#include "radio/radio_control.h"

#include "slots/rtp.h"

#include <memory>

class RtpExtSlot : public RtpSlot, public RTPSignalling::IRadioControlNotify {
public:
    RtpExtSlot(int channel, Fd const& device, Board::rtp_connection_params const& params);
    // Unbinds the control, stops its timer and destroys it before the RTP slot goes.
    ~RtpExtSlot() override;

    // The radio state of the create, for the channel once the slot is announced.
    void SetRadioStatus(TERM::RadioStatus::ConstRef status);

    // The stream signals, then the create's radio state to the control.
    void IAfterCreate() override;
    // The control's session stopped, then the RTP session; the slot goes at once.
    bool IBeforeDestroy() override;
    bool Ioctl(LGCP::IoctlParams::ConstRef params) override;
    char const* GetName() const override;

    void RadioControlNotify(TERM::RtpRadioRequest const& request) override;
    void RadioControlNotify(int reason) override;

    // For the factories: the control's session came up as its kind wants it.
    bool RadioSessionUp() const { return radioControl && radioControl->IsSessionUp(); }
    // The DSP settings of the create's radio field: delays (when one is given), best-signal
    // selection and the noise gate (each when given).
    void ApplyRadioSettings(TERM::RtpRadioRequest::ConstRef radio);

    RTPSignalling::RadioControl* GetRadioControl() const { return radioControl.get(); }
    TERM::RadioStatus const& GetRadioStatus() const { return radioStatus; }

protected:
    // Takes the control, made by the concrete class; binds the slot to it and sets it up.
    void Adopt(std::unique_ptr<RTPSignalling::RadioControl> control, RTPSignalling::RadioControl::RadioControlMode mode,
               bool timer);

private:
    // RTP input by the squelch, for a session whose transmission follows it.
    void FollowSquelch();

    TERM::RadioStatus radioStatus;
    std::unique_ptr<RTPSignalling::RadioControl> radioControl;
};

class RtpVORNSlot : public RtpExtSlot {
public:
    using RtpExtSlot::RtpExtSlot;
    char const* GetName() const override;
};

class RtpVORNRadioGWSlot : public RtpVORNSlot {
public:
    // Its own extension session; `timer` switches the one-second report refresh on.
    RtpVORNRadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                       RTPSignalling::rtp_ext_attach_session_params const& attach,
                       RTPSignalling::rtp_ext_init_params const& init, bool timer);
    RtpVORNRadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                       RTPSignalling::rtp_ext_init_params const& init);
    RtpVORNRadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                       RTPSignalling::rtp_attach_session_params const& attach);
    char const* GetName() const override;
};

class RtpVORNRadioWSSlot : public RtpVORNSlot {
public:
    RtpVORNRadioWSSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                       RTPSignalling::rtp_ext_attach_session_params const& attach,
                       RTPSignalling::rtp_ext_init_params const& init);
    RtpVORNRadioWSSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                       RTPSignalling::rtp_ext_init_params const& init);
    RtpVORNRadioWSSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                       RTPSignalling::rtp_attach_session_params const& attach);
    char const* GetName() const override;
};

class RtpED137Slot : public RtpExtSlot {
public:
    using RtpExtSlot::RtpExtSlot;
    char const* GetName() const override;
};

class RtpED137RadioGWSlot : public RtpED137Slot {
public:
    // Its own extension session with the session's parameters: transmission follows the squelch
    // when they say so; the keepalive tick comes every period times multiplier / 2 ms.
    RtpED137RadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                        RTPSignalling::rtp_ext_attach_session_params const& attach,
                        RTPSignalling::rtp_ext_init_params const& init, RTPSignalling::ED137RadioParams const& radio);
    RtpED137RadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                        RTPSignalling::rtp_ext_init_params const& init);
    RtpED137RadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                        RTPSignalling::rtp_attach_session_params const& attach);
    char const* GetName() const override;
};

#endif
