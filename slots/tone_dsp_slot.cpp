/*
 * Dispatches the request groups that several tone and DSP slot kinds share, and passes each
 * receiver callback on to the slot's matching process handler. Each Ioctl helper tests the
 * selected choices of the request in a fixed order. It returns nullopt when none of its group is
 * selected, so a caller can try the helpers one after another until one answers.
 */
#include "slots/tone_dsp_slot.h"

// Only the first selected choice is served, in this order: echo suppressor, then DTMF enable, then
// DTMF reject.
std::optional<bool> ToneDspSlot::detectorIoctl(LGCP::IoctlParams::ConstRef p)
{
    if (p.echoSuppressor_isSelected())
        return echoCancel(p.get_echoSuppressor());
    if (p.dtmf_enable_isSelected())
        return enableDTMF(p.get_dtmf_enable());
    if (p.dtmf_reject_enable_isSelected())
        return enableDTMFReject(p.get_dtmf_reject_enable());
    return std::nullopt;
}

std::optional<bool> ToneDspSlot::dtmfIoctl(LGCP::IoctlParams::ConstRef p)
{
    if (p.translateDTMF_isSelected()) {
        // translateDTMF gives no result of its own, so a selected request always answers true.
        translateDTMF(LGCP::TranslateDtmfParams(p.get_translateDTMF()));
        return true;
    }
    if (p.dtmf_params_isSelected())
        return configureDTMF(LGCP::DTMFParams(p.get_dtmf_params()));
    return std::nullopt;
}

std::optional<bool> ToneDspSlot::dspIoctl(LGCP::IoctlParams::ConstRef p)
{
    if (p.vad_enable_isSelected())
        return enableVAD(p.get_vad_enable());
    if (p.vad_disable_isSelected())
        return disableVAD();
    if (p.vad_params_isSelected())
        return configureVAD(p.get_vad_params());
    if (p.sd_enable_isSelected())
        return enableSD(p.get_sd_enable());
    if (p.sd_disable_isSelected())
        return disableSD();
    if (p.sd_params_isSelected())
        return configureSD();
    if (p.tone_filter_isSelected()) {
        // The frequency is cast to unsigned and the enable flag becomes 1 or 0. The duration and
        // level values go through unchanged.
        auto const f = p.get_tone_filter();
        configureToneFilter(static_cast<unsigned>(f.get_freq().getValue()), f.get_enable() ? 1u : 0u,
                            f.get_duration_th_msec().getValue(), f.get_det_level_dB().getValue());
        return true;
    }
    return std::nullopt;
}

std::optional<bool> ToneDspSlot::rxGainIoctl(LGCP::IoctlParams::ConstRef p)
{
    if (!p.rx_gain_isSelected())
        return std::nullopt;
    // Only the low byte of the gain is kept: -6 keeps 0xFA, and 300 (0x12C) keeps 0x2C.
    configureRxGain(static_cast<char>(p.get_rx_gain().get_gainDB().getValue() & 0xFF));
    return true;
}

void ToneDspSlot::tonec_event(Hardware::TonecReceiver::Params const& params)
{
    // The receiver callbacks only forward. What an event does is decided in the process handler
    // for it.
    processTonecEvent(params);
}

int ToneDspSlot::tonec_timeslot() const
{
    // Both receivers ask for their timeslot and get the same one, which is fixed at construction.
    return toneDspTimeslot;
}

void ToneDspSlot::dsproc_vad_event(Hardware::DSProcVADEvent const& event)
{
    processVADEvent(event);
}

void ToneDspSlot::dsproc_bss_event(::dsproc_bss_event const* event)
{
    processBSSEvent(event);
}

void ToneDspSlot::dsproc_sd_event(Hardware::DSProcSDEvent const& event)
{
    processSDEvent(event);
}

void ToneDspSlot::dsproc_tone_flt_event(::dsproc_tone_event const* event)
{
    processToneFltEvent(event);
}

void ToneDspSlot::dsproc_flags_event(::dsproc_flags_event const* event)
{
    processFlagsEvent(event);
}

int ToneDspSlot::dsproc_timeslot() const
{
    return toneDspTimeslot;
}
