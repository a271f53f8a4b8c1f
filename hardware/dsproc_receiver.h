#ifndef HARDWARE_DSPROC_RECEIVER_H
#define HARDWARE_DSPROC_RECEIVER_H
// The DSP voice functions of the board ("/dev/dsp"), per DSP timeslot: voice activity (VAD),
// signal detection (SD), speech quality score (BSS), noise gate (NG), mute, delays, receive gain
// and tone filters, and their events.
//
// DSProcReceiverService owns the device (opened on the first use), sends every request and
// hands each event record to the one receiver of its timeslot: the oldest living
// DSProcReceiver whose dsproc_timeslot() gives it. A receiver that is gone when a record is
// read gets nothing. A read that fails or gives less than one whole record, or a device that
// reports an error or hang-up without data, ends the device's events (logged once); the next
// configure request opens the device again.
//
// DSProcReceiver is the mix-in of the slots that use these functions; it keeps the on/off
// state of each function so that a repeated enable or disable sends nothing. A deriving slot
// calls CleanBeforeDestroy() from its own destructor, while its timeslot still answers.

#include "messages/LGCP.h"
#include "runtime/cyclic_list.h"
#include "runtime/event.h"
#include "server/slot_events.h"

#include <cstdint>

namespace Board {
namespace Dsp {
struct EventRecord;
}
} // namespace Board

namespace Hardware {

class DSProcReceiver;

class DSProcReceiverService {
public:
    // The process's service, built (and the device opened) on the first call.
    static DSProcReceiverService& instance();

    DSProcReceiverService(DSProcReceiverService const&) = delete;
    DSProcReceiverService& operator=(DSProcReceiverService const&) = delete;
    ~DSProcReceiverService();

    // Opens the device when it is not open.
    void init();

    bool configureVAD(unsigned ts, LGCP::VADParams::ConstRef params);
    bool configureSD(unsigned ts);
    void configureDelays(unsigned ts, unsigned rx, unsigned tx, unsigned selcal);
    void configureRxGain(unsigned ts, char gain_dB);
    void configureToneFilter(unsigned ts, unsigned freq, unsigned en, int dur_th_msec, int det_lvl_dB);

    bool enableVAD(DSProcReceiver& receiver, bool on);
    bool enableBSS(DSProcReceiver& receiver, bool on);
    bool enableNG(DSProcReceiver& receiver, bool on);
    bool enableSD(DSProcReceiver& receiver, bool on);
    bool enableMute(DSProcReceiver& receiver, bool rx, bool tx);
    void disableToneAll(DSProcReceiver& receiver);

    // The device's event handler: reads records until none is left.
    void OnEvent(int fd, short revents);

    // True while the device is open and its events are read.
    bool isOpen() const { return deviceEvent.IsActive(); }
    // The last id handed to an enable.
    std::uint32_t lastId() const { return idCounter; }
    // Back to a service just built: the device closed and opened again, no id handed out yet.
    // For tests, which share the one service across a board that starts afresh each time.
    void restart();

private:
    DSProcReceiverService();

    struct Function;
    bool enableFunction(DSProcReceiver& receiver, Function const& f, bool on);
    std::uint32_t nextId();
    // Opens the device again when it is closed; false (with the line) when it stays closed.
    bool opened(char const* what, unsigned ts);
    bool sendConfigure(unsigned ts, std::uint32_t function, std::uint8_t const* params, char const* failure);
    void dispatch(Board::Dsp::EventRecord const& event);

    Event deviceEvent;
    std::uint32_t idCounter = 0;
};

class DSProcReceiver {
public:
    DSProcReceiver();
    DSProcReceiver(DSProcReceiver const&) = delete;
    DSProcReceiver& operator=(DSProcReceiver const&) = delete;
    // Only leaves the ring: the slot undoes the driver state first (CleanBeforeDestroy).
    virtual ~DSProcReceiver();

    virtual void dsproc_vad_event(DSProcVADEvent const& event) = 0;
    virtual void dsproc_bss_event(::dsproc_bss_event const* event) = 0;
    virtual void dsproc_sd_event(DSProcSDEvent const& event) = 0;
    virtual void dsproc_tone_flt_event(::dsproc_tone_event const* event) = 0;
    virtual void dsproc_flags_event(::dsproc_flags_event const* event) = 0;
    // The DSP timeslot; it must not change while the receiver lives.
    virtual int dsproc_timeslot() const = 0;

    bool configureVAD(LGCP::VADParams::ConstRef params);
    bool enableVAD(bool on);
    bool disableVAD();
    bool enableBSS(bool on);
    bool disableBSS();
    bool enableNG(bool on);
    bool disableNG();
    bool configureSD();
    bool enableSD(bool on);
    bool disableSD();
    bool enableMute(bool rx, bool tx);
    bool disableMute();
    void configureDelays(unsigned rx, unsigned tx, unsigned selcal);
    void configureRxGain(char gain_dB);
    void configureToneFilter(unsigned freq, unsigned en, int dur_th_msec, int det_lvl_dB);
    void disableToneAll();

    // Switches off what this receiver switched on (VAD, BSS, NG, delays, receive gain) and
    // clears the timeslot's tone filters. SD and mute stay as they are.
    void CleanBeforeDestroy();

private:
    friend class DSProcReceiverService;

    unsigned timeslot() const { return static_cast<unsigned>(dsproc_timeslot()); }

    // States: -1 unset, 0 off, 1 on.
    int vadState = -1;
    std::uint32_t vadId = 0;
    int bssState = 0;
    std::uint32_t bssId = 0;
    int ngState = 0;
    std::uint32_t ngId = 0;
    int sdState = -1;
    std::uint32_t sdId = 0;
    int muteRx = -1;
    int muteTx = -1;
    std::uint32_t muteId = 0;
    bool delaysSet = false;
    bool rxGainSet = false;
    Containers::CyclicList receiverLink;
};

} // namespace Hardware

#endif
