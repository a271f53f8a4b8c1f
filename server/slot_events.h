#ifndef SERVER_SLOT_EVENTS_H
#define SERVER_SLOT_EVENTS_H
// The driver event records a slot turns into signals (Slot::process...), in this machine's
// form: the services that read them from the tone, DSP and RTP devices unpack the big-endian
// records into these. They live beside the slot base because the slot base reads them and the
// services sit above it.

#include <cstdint>

namespace Hardware {

// A tone receiver event: the detector code and the driver's time stamp.
struct TonecParams {
    int code = 0;
    int timestamp = 0;
};

// Voice activity of each direction; -1 where the event does not report that direction.
struct DSProcVADEvent {
    int rx = -1;
    int tx = -1;
};

// Signal detection on the receive side; negative when the event does not report it.
struct DSProcSDEvent {
    int rx = -1;
};

} // namespace Hardware

// A tone filter event: the filter frequency and whether the tone is present (non-zero).
struct dsproc_tone_event {
    int freq = 0;
    std::uint32_t presence = 0;
};

// A speech quality score.
struct dsproc_bss_event {
    float score = 0;
};

// DSP flag bits and the mask of the ones that are valid: bit 29 receive voice activity, bit 30
// transmit voice activity, bit 31 SELCAL in progress.
struct dsproc_flags_event {
    std::uint32_t values = 0;
    std::uint32_t mask = 0;
};

// An RTP session event; type 1 is packet detection (PD). The record's trailing 24 bytes carry
// nothing the server reads.
struct rtp_event {
    std::uint32_t type = 0;
    std::int32_t value = 0;
    std::int32_t timeout = 0;
};

#endif
