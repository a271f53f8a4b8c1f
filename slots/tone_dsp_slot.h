#ifndef SLOTS_TONE_DSP_SLOT_H
#define SLOTS_TONE_DSP_SLOT_H
// A slot on one TDM timeslot that carries the tone and DSP functions of that timeslot: both
// mix-ins answer with the timeslot given at construction, and their events go to the
// controller as the slot's signals. A slot kind that hears some of them differently overrides
// those handlers.
//
// The deriving slot undoes both functions from its own destructor
// (TonecReceiver::CleanBeforeDestroy, then DSProcReceiver::CleanBeforeDestroy), at the point of
// its teardown where that belongs.
//
// The *Ioctl helpers each serve one group of requests that several slot kinds take alike: none
// when the request is not of their group, else the request's result.

#include "server/slot.h"

#include "hardware/dsproc_receiver.h"
#include "hardware/tonec_receiver.h"

#include <optional>

class ToneDspSlot : public Slot, protected Hardware::TonecReceiver, protected Hardware::DSProcReceiver {
protected:
    explicit ToneDspSlot(int timeslot) : toneDspTimeslot(timeslot) {}

    // The DTMF detector and the echo canceller: `echoSuppressor`, `dtmf_enable`,
    // `dtmf_reject_enable`.
    std::optional<bool> detectorIoctl(LGCP::IoctlParams::ConstRef p);
    // DTMF strings: `translateDTMF`, `dtmf_params`.
    std::optional<bool> dtmfIoctl(LGCP::IoctlParams::ConstRef p);
    // Voice activity, signal detection and the tone filter: `vad_enable`, `vad_disable`,
    // `vad_params`, `sd_enable`, `sd_disable`, `sd_params`, `tone_filter`.
    std::optional<bool> dspIoctl(LGCP::IoctlParams::ConstRef p);
    // `rx_gain`.
    std::optional<bool> rxGainIoctl(LGCP::IoctlParams::ConstRef p);

    void tonec_event(Hardware::TonecReceiver::Params const& params) override;
    int tonec_timeslot() const override;
    void dsproc_vad_event(Hardware::DSProcVADEvent const& event) override;
    void dsproc_bss_event(::dsproc_bss_event const* event) override;
    void dsproc_sd_event(Hardware::DSProcSDEvent const& event) override;
    void dsproc_tone_flt_event(::dsproc_tone_event const* event) override;
    void dsproc_flags_event(::dsproc_flags_event const* event) override;
    int dsproc_timeslot() const override;

private:
    int const toneDspTimeslot;
};

#endif
