/*
 * Slots that pair an RTP session with a radio control they own. Adopt binds the slot as the
 * control's listener and sets its mode and timer. IAfterCreate hands the control the create's
 * stored status, and Ioctl sends rtpExt requests to the control. Codec changes stop and restart
 * the extension session around RtpSlot's own Ioctl, and the control's squelch is mirrored onto RTP
 * input. The destructor unbinds and stops the timer before the control is freed, and each protocol
 * and mode subclass picks its control's session kind by constructor.
 */
#include "radio/rtp_ext_slot.h"

#include "radio/vorn_control.h"

#include "board/device.h"
#include "board/rtp.h"

namespace {

using RTPSignalling::RadioControl;

// The control comes up bound to the RTP session at construction and gets the radio parameters
// before any tick. Its timer runs at half of period times multiplier: a period of 200 with
// multiplier 3 gives 300.
std::unique_ptr<RTPSignalling::ED137RadioGWControl> ed137Control(int channel,
                                                                  RTPSignalling::rtp_ext_attach_session_params const& attach,
                                                                  RTPSignalling::rtp_ext_init_params const& init,
                                                                  RTPSignalling::ED137RadioParams const& radio)
{
    auto control = std::make_unique<RTPSignalling::ED137RadioGWControl>(channel, attach, init);
    control->SetParams(radio);
    // The product is taken in unsigned long before halving, so the division applies to the full
    // product.
    control->SetTimerInterval(static_cast<unsigned long>(radio.r2s_keepalive_period) * radio.r2s_keepalive_multiplier /
                              2);
    return control;
}

} // namespace

// ---------------------------------------------------------------- the base

RtpExtSlot::RtpExtSlot(int channel, Fd const& device, Board::rtp_connection_params const& params)
    : RtpSlot(channel, device, params)
{
}

RtpExtSlot::~RtpExtSlot()
{
    // No tick or read of the control may reach a slot on its way out.
    if (radioControl) {
        // Unbinding first keeps any report raised while the control is torn down from reaching
        // this slot.
        radioControl->UnBind();
        // Cancelling the tick before reset means no timer callback runs on a control being
        // destroyed.
        radioControl->SetTimerEnable(false);
        radioControl.reset();
    }
}

void RtpExtSlot::Adopt(std::unique_ptr<RadioControl> control, RadioControl::RadioControlMode mode, bool timer)
{
    // A control already held is destroyed here and replaced by the new one.
    radioControl = std::move(control);
    // The slot receives the control's reports and abort reasons through its RadioControlNotify
    // overloads.
    radioControl->Bind(this);
    radioControl->SetDebug(false);
    radioControl->SetTimerEnable(timer);
    radioControl->SetRadioControlMode(mode);
}

void RtpExtSlot::SetRadioStatus(TERM::RadioStatus::ConstRef status)
{
    // Held as a TERM::RadioStatus so it can be given to the control after the create returns.
    radioStatus = TERM::RadioStatus(status);
}

void RtpExtSlot::ApplyRadioSettings(TERM::RtpRadioRequest::ConstRef radio)
{
    bool const rx = radio.rx_delay_isPresent();
    bool const tx = radio.tx_delay_isPresent();
    bool const selcal = radio.selcal_delay_isPresent();
    // When any delay is present, absent ones go as 0: only rx at 40 gives configureDelays(40, 0,
    // 0); with none present nothing is configured.
    if (rx || tx || selcal)
        configureDelays(rx ? static_cast<unsigned>(radio.get_rx_delay().getValue()) : 0u,
                        tx ? static_cast<unsigned>(radio.get_tx_delay().getValue()) : 0u,
                        selcal ? static_cast<unsigned>(radio.get_selcal_delay().getValue()) : 0u);
    // BSS and noise gate are left untouched when the create omits them.
    if (radio.bss_enable_isPresent())
        enableBSS(radio.get_bss_enable());
    if (radio.ng_enable_isPresent())
        enableNG(radio.get_ng_enable());
}

void RtpExtSlot::IAfterCreate()
{
    RtpSlot::IAfterCreate();
    // The control returns false for a status of the other protocol; the result is not used.
    if (radioControl)
        radioControl->SendASNToChan(TERM::RadioStatus::ConstRef(radioStatus));
}

bool RtpExtSlot::IBeforeDestroy()
{
    // The extension session is ended before RtpSlot's own teardown runs.
    if (radioControl)
        radioControl->RtpExtStop();
    return RtpSlot::IBeforeDestroy();
}

bool RtpExtSlot::Ioctl(LGCP::IoctlParams::ConstRef params)
{
    // Without a control this is a plain RTP slot and squelch is never followed.
    if (!radioControl)
        return RtpSlot::Ioctl(params);
    bool result;
    if (params.rtpExt_isSelected()) {
        // Extension requests go only to the control, never to RtpSlot.
        result = radioControl->SendASNToChan(params.get_rtpExt());
    } else {
        bool const codecChange = params.encoder_mode_isSelected() || params.decoder_mode_isSelected();
        // RtpExtStop always returns true, so stopped is simply whether this is a codec change.
        bool const stopped = codecChange && radioControl->RtpExtStop();
        result = RtpSlot::Ioctl(params);
        // When RtpSlot's ioctl fails the extension session stays stopped and the failure is
        // returned.
        if (stopped && result) {
            // The RTP session may be on a new descriptor now; the one named at creation was the
            // factory's, closed since, and its number may be another session's today.
            radioControl->SetRtpSession(device);
            // The restart's result becomes the ioctl's result; false keeps an init-only session as
            // it is.
            result = radioControl->RtpExtStart(false);
        }
    }
    // Runs after every request, so a squelch change from an rtpExt request reaches the input at
    // once.
    FollowSquelch();
    return result;
}

void RtpExtSlot::FollowSquelch()
{
    // Only ED-137 GW slots set this, from their radio parameters.
    if (!transmissionDependOnSQU)
        return;
    bool const squ = radioControl->GetSQU();
    // inputOn is the state last applied, so the driver is asked only when squelch changes.
    if (squ == inputOn)
        return;
    if (device.is_valid())
        Board::ioctl(device.lowlevel_fd(), squ ? Board::RTP_INPUT_ON : Board::RTP_INPUT_OFF, nullptr);
    inputOn = squ;
}

char const* RtpExtSlot::GetName() const
{
    return "rtp ext";
}

void RtpExtSlot::RadioControlNotify(TERM::RtpRadioRequest const& request)
{
    // Radio reports from the control take the slot's radio event path.
    OnRtpRadioEvent(request);
}

void RtpExtSlot::RadioControlNotify(int reason)
{
    // The control's abort reason ends the slot through OnAbort.
    OnAbort(reason);
}

// ---------------------------------------------------------------- VORN

char const* RtpVORNSlot::GetName() const
{
    return "rtp ext VORN";
}

RtpVORNRadioGWSlot::RtpVORNRadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                                       RTPSignalling::rtp_ext_attach_session_params const& attach,
                                       RTPSignalling::rtp_ext_init_params const& init, bool timer)
    : RtpVORNSlot(channel, device, params)
{
    // An own session bound to the RTP session; the factory decides whether its status timer runs.
    Adopt(std::make_unique<RTPSignalling::VornRadioGWControl>(channel, attach, init), RadioControl::GW, timer);
}

RtpVORNRadioGWSlot::RtpVORNRadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                                       RTPSignalling::rtp_ext_init_params const& init)
    : RtpVORNSlot(channel, device, params)
{
    // An initialised session without binding, with no timer.
    Adopt(std::make_unique<RTPSignalling::VornRadioGWControl>(init), RadioControl::GW, false);
}

RtpVORNRadioGWSlot::RtpVORNRadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                                       RTPSignalling::rtp_attach_session_params const& attach)
    : RtpVORNSlot(channel, device, params)
{
    // The control is bound through the slot's own descriptor member, not the factory's parameter,
    // and has no timer.
    Adopt(std::make_unique<RTPSignalling::VornRadioGWControl>(channel, this->device, attach), RadioControl::GW, false);
}

char const* RtpVORNRadioGWSlot::GetName() const
{
    return "rtp ext VORN (GW)";
}

RtpVORNRadioWSSlot::RtpVORNRadioWSSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                                       RTPSignalling::rtp_ext_attach_session_params const& attach,
                                       RTPSignalling::rtp_ext_init_params const& init)
    : RtpVORNSlot(channel, device, params)
{
    // WS slots never arm the status timer, whichever session kind they use.
    Adopt(std::make_unique<RTPSignalling::VornRadioWSControl>(channel, attach, init), RadioControl::WS, false);
}

RtpVORNRadioWSSlot::RtpVORNRadioWSSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                                       RTPSignalling::rtp_ext_init_params const& init)
    : RtpVORNSlot(channel, device, params)
{
    Adopt(std::make_unique<RTPSignalling::VornRadioWSControl>(init), RadioControl::WS, false);
}

RtpVORNRadioWSSlot::RtpVORNRadioWSSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                                       RTPSignalling::rtp_attach_session_params const& attach)
    : RtpVORNSlot(channel, device, params)
{
    Adopt(std::make_unique<RTPSignalling::VornRadioWSControl>(channel, this->device, attach), RadioControl::WS, false);
}

char const* RtpVORNRadioWSSlot::GetName() const
{
    return "rtp ext VORN (WS)";
}

// ---------------------------------------------------------------- ED-137

char const* RtpED137Slot::GetName() const
{
    return "rtp ext ed137";
}

RtpED137RadioGWSlot::RtpED137RadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                                         RTPSignalling::rtp_ext_attach_session_params const& attach,
                                         RTPSignalling::rtp_ext_init_params const& init,
                                         RTPSignalling::ED137RadioParams const& radio)
    : RtpED137Slot(channel, device, params)
{
    // The squelch dependence is set before Adopt, so FollowSquelch sees it from the first ioctl.
    setTransmissionDependOnSQU(radio.transmission_depend_on_squ);
    // ED-137 GW slots always run the status timer at the interval ed137Control sets.
    Adopt(ed137Control(channel, attach, init, radio), RadioControl::GW, true);
}

RtpED137RadioGWSlot::RtpED137RadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                                         RTPSignalling::rtp_ext_init_params const& init)
    : RtpED137Slot(channel, device, params)
{
    Adopt(std::make_unique<RTPSignalling::ED137RadioGWControl>(init), RadioControl::GW, false);
}

RtpED137RadioGWSlot::RtpED137RadioGWSlot(int channel, Fd const& device, Board::rtp_connection_params const& params,
                                         RTPSignalling::rtp_attach_session_params const& attach)
    : RtpED137Slot(channel, device, params)
{
    Adopt(std::make_unique<RTPSignalling::ED137RadioGWControl>(channel, this->device, attach), RadioControl::GW,
          false);
}

char const* RtpED137RadioGWSlot::GetName() const
{
    return "rtp ext ED137 (GW)";
}
