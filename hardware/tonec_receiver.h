#ifndef HARDWARE_TONEC_RECEIVER_H
#define HARDWARE_TONEC_RECEIVER_H
// The DSP tone functions of "/dev/dtmf" and the slots that use them.
//
// TonecReceiverService owns the device (opened on first use, not at start), makes every
// request and reads the detector events; each event goes to the oldest receiver of its
// timeslot, and only while the detector that made it is on through that receiver and the
// event carries the receiver's DTMF enable id. A receiver destroyed before its events are read
// gets none of them. A read that fails or gives less than one whole record, or a device that
// reports an error or hang-up without data, ends the device's events (logged once); the next
// configure request opens the device again.
//
// TonecReceiver is the mix-in of the slots that use these functions on one DSP timeslot: it
// joins the ring of receivers when built and leaves it when destroyed. A deriving slot returns
// a timeslot that never changes while it lives, and calls CleanBeforeDestroy() from its own
// destructor (the mix-in's destructor can no longer ask for the timeslot). The tone generator
// operations play DTMF strings and the wait tone on the loop's clock.

#include "server/slot_events.h"

#include "messages/LGCP.h"
#include "messages/TERM_decl.h"
#include "runtime/cyclic_list.h"
#include "runtime/event.h"
#include "runtime/timer.h"

#include <cstdint>

namespace Hardware {

class TonecReceiverService;

class TonecReceiver {
public:
    using Params = TonecParams;

    // Durations from the controller are held to this range (milliseconds); absent ones are 70.
    static constexpr unsigned minDuration = 10;
    static constexpr unsigned maxDuration = 10000;
    static constexpr unsigned defaultDuration = 70;
    // The wait tone: a 425 Hz burst of 1000 ms, then 3000 ms of silence.
    static constexpr unsigned waitToneMs = 1000;
    static constexpr unsigned waitPauseMs = 3000;

    TonecReceiver();
    TonecReceiver(TonecReceiver const&) = delete;
    TonecReceiver& operator=(TonecReceiver const&) = delete;
    virtual ~TonecReceiver();

    virtual void tonec_event(Params const& params) = 0;
    virtual int tonec_timeslot() const = 0;
    // A DTMF string has been played to its end.
    virtual void tone_gen_complete();

    // ---- detectors and the echo canceller
    bool configureDTMF(LGCP::DTMFParams const& params);
    bool enableDTMF(bool on);
    bool disableDTMF();
    bool echoCancel(bool on);
    bool enableDTMFReject(bool on);
    bool configureIVA(LGCP::IVAParams const& params);
    bool enableIVA(bool on);
    // Switches off what this receiver switched on: DTMF, IVA, rejection, in that order.
    void CleanBeforeDestroy();

    // ---- tone generator
    bool enableToneGenerator(unsigned short freq1, unsigned short freq2, unsigned short amp1, unsigned short amp2);
    bool enableSilence();
    // Stops a running DTMF string and sets the generator off. Without `force` and with no
    // string running it does nothing and gives false.
    bool disableToneGenerator(bool force);
    // Plays a DTMF string; a string already running goes on with the new digits and durations.
    void translateDTMF(LGCP::TranslateDtmfParams const& params);
    // Starts (or restarts) the wait tone; a running DTMF string is stopped first.
    void activateAudibleCall();
    // Stops the wait tone, unless a DTMF string is being played.
    void cancelAudibleCall();
    bool is_inDTMFTransmit() const { return inDTMFTransmit; }
    void translateSelcal(TERM::SelcalCommand const& command);

    // What the service consults; for the slots' status and the tests.
    bool dtmfDetectorOn() const { return detectorOn != 0; }
    bool ivaDetectorOn() const { return ivaEnabled; }
    std::uint32_t dtmfEnableId() const { return enableId; }

private:
    friend class TonecReceiverService;

    void on_DTMFPauseFinish(Timer*);
    void on_DTMFToneFinish(Timer*);
    void on_waitPauseFinish(Timer*);
    void on_waitToneFinish(Timer*);
    // Cancels the pending DTMF step and leaves the sending state; the generator is untouched.
    void stopDTMFString();

    std::uint8_t detectorOn = 0;   // DTMF detector events are delivered
    Timer toneTimer;
    bool inDTMFTransmit = false;
    std::uint32_t enableId = 0;    // of the last successful DTMF enable
    LGCP::TranslateDtmfParams dtmfString;
    Containers::CyclicList receiverLink;
    bool ivaEnabled = false;       // IVA detector events are delivered
    bool dtmfEnabled = false;
    bool rejectEnabled = false;
};

class TonecReceiverService {
public:
    // The process's service, built (and the device opened) on first use.
    static TonecReceiverService& instance();
    // Drops the process's service, closing the device; the next use builds a fresh one.
    // For the tests, which each want a device just opened and ids from 1.
    static void restart();

    TonecReceiverService(TonecReceiverService const&) = delete;
    TonecReceiverService& operator=(TonecReceiverService const&) = delete;
    ~TonecReceiverService();

    void init();
    bool configureDTMF(unsigned ts, LGCP::DTMFParams const& params);
    bool configureIVA(TonecReceiver& receiver, LGCP::IVAParams const& params);
    bool enableDTMF(TonecReceiver& receiver, bool on);
    bool echoCancel(unsigned ts, bool on);
    bool enableDTMFReject(unsigned ts, bool on);
    bool enableIVA(TonecReceiver& receiver, bool on);
    bool enableToneGenerator(unsigned ts, unsigned short freq1, unsigned short freq2, unsigned short amp1,
                             unsigned short amp2);
    void translateSelcal(TonecReceiver& receiver, TERM::SelcalCommand const& command);
    void OnEvent(int fd, short revents);

    bool isOpen() const { return deviceEvent.IsActive(); }
    // The last event id handed out; the next enable takes the one after it (never 0).
    std::uint32_t lastId() const { return idCounter; }
    void setLastId(std::uint32_t id) { idCounter = id; }

private:
    TonecReceiverService();

    // Sends an on/off request with the timeslot as its value; logs the outcome.
    bool onOff(unsigned ts, bool on, char const* request, char const* onSuffix, char const* offSuffix,
               std::uint32_t onWord, std::uint32_t offWord);
    // Reopens the device for a configure request when it is not open.
    bool reopened(char const* operation, unsigned ts);
    void dispatch(std::uint8_t const* record);
    int fd() const { return deviceEvent.lowlevel_fd(); }

    Event deviceEvent;
    std::uint32_t idCounter = 0;
};

} // namespace Hardware

#endif
