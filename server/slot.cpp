/*
 * Implements the slot base: the default hooks that slot types override, the logical source and
 * receiver links, the switching of the two streams with their reports, the teardown handshake with
 * the slot table, and the turning of driver event records into signals. Every report goes out
 * through SendSignal, which hands the slot's number and the signal to the slot table. Teardown has
 * two endings: BeforeDestroy asks the slot whether it may go now, and on_release, called later by
 * the slot itself, finishes a deferred one. The flags inBeforeDestroy and releasedEarly, shared
 * with Slots, keep an on_release that arrives while the table is already tearing the slot down
 * from deleting it a second time.
 */
#include "server/slot.h"

#include "server/slot_connect.h"
#include "server/slot_factory.h"
#include "server/slots.h"

#include <cstdio>
#include <iostream>

Slot::~Slot()
{
    // Nothing should be linked by now; never leave another slot pointing here.
    if (source)
        source->receivers.erase(this);
    // Only the receivers' pointers are cleared; no Disconnect runs, so neither release hooks nor
    // the hardware path are touched.
    for (Slot* receiver : receivers)
        receiver->source = nullptr;
    // inFactory keeps a slot that its factory has already dropped, by Remove or by the factory's
    // own destructor, from being erased twice.
    if (inFactory && factory)
        factory->Remove(this);
}

// ---------------------------------------------------------------- hook defaults

int Slot::GetTrunk()
{
    return -1;
}

int Slot::GetTrunkTimeSlot()
{
    return -1;
}

void Slot::OnTrunkStatus(unsigned, ACP::TrunkState::NamedNumber const&) {}

void Slot::IAfterCreate() {}

bool Slot::IBeforeDestroy()
{
    return true;
}

// The command hooks default to false, which the slot table answers as unsupported.
bool Slot::IActivate(TERM::TermActivateParams::ConstRef)
{
    return false;
}

bool Slot::IDeactivate()
{
    return false;
}

bool Slot::IUserData(std::vector<char> const&)
{
    return false;
}

bool Slot::Ioctl(LGCP::IoctlParams::ConstRef)
{
    return false;
}

int Slot::GetConnectionPriority()
{
    return 0;
}

// Both default connect hooks build the same TDM path, the transmitter side passing itself as
// source and the receiver side as receiver, so either side of a connection can do the work.
bool Slot::IHwConnectTransmitter(Slot& receiver)
{
    return MuxConnect(*this, receiver);
}

bool Slot::IHwConnectReceiver(Slot& from)
{
    return MuxConnect(from, *this);
}

// A TDM path is removed by the receive channel alone, so either side's disconnect needs only the
// receiver.
bool Slot::IHwDisconnectTransmitter(Slot& receiver)
{
    return MuxDisconnect(receiver);
}

bool Slot::IHwDisconnectReceiver(Slot&)
{
    return MuxDisconnect(*this);
}

bool Slot::IOnOutputStream()
{
    return false;
}

bool Slot::IOnInputStream()
{
    return false;
}

void Slot::IOnOutputRelease() {}

void Slot::IOnInputRelease() {}

// Without an override both channels are -1, which the stream reports send as the active channel
// and MuxConnect passes to the switch.
int Slot::IGetTransmitChannel()
{
    return -1;
}

int Slot::IGetReceiveChannel()
{
    return -1;
}

// ---------------------------------------------------------------- identification

void Slot::Put(std::ostream& os) const
{
    // Formatted apart from the stream, so that its width, fill and base stay as they were.
    char number[16];
    // A stored slot's number is printed with at least two digits (7 as "07"), unassigned as "na",
    // and any other number with an "i" prefix.
    if (id < Slots::tableSize)
        std::snprintf(number, sizeof number, "%02u", static_cast<unsigned>(id));
    else if (id == unassigned)
        std::snprintf(number, sizeof number, "na");
    else
        std::snprintf(number, sizeof number, "i%u", static_cast<unsigned>(id));
    os << number << ':' << GetName();
}

std::ostream& operator<<(std::ostream& os, Slot const& slot)
{
    slot.Put(os);
    return os;
}

// ---------------------------------------------------------------- links and streams

void Slot::LogicalConnect(Slot& from)
{
    // Relinking to the same source changes nothing; a different source first drops the old link,
    // so the slot sits in at most one receivers set.
    if (source == &from)
        return;
    LogicalDisconnect();
    source = &from;
    from.receivers.insert(this);
}

void Slot::LogicalDisconnect()
{
    // With no source nothing changes, so LogicalConnect can call this unconditionally.
    if (!source)
        return;
    source->receivers.erase(this);
    source = nullptr;
}

void Slot::SendSignal(LGCP::Signal::ConstRef signal)
{
    Slots::instance()->SendSignal(id, signal);
}

void Slot::RefuseCommand(LGCP::ErrorCause::NamedNumber cause)
{
    // Goes to the slot table's Error, the same answer path the table uses for its own refusals.
    Slots::instance()->Error(cause);
}

void Slot::OnChangeInputStream(bool on)
{
    // Nothing is reported when the stream is already in the asked state, so repeated calls send at
    // most one signal.
    if (inputActive == on)
        return;
    LGCP::Signal signal;
    if (on) {
        signal.select_receiver().select_active(IGetReceiveChannel());
    } else {
        signal.select_receiver().select_inactive();
        // When the slot has a source, Disconnect runs IOnInputRelease; a hook that calls
        // OnChangeInputStream(false) there has then set the flag and sent the inactive report
        // itself.
        Disconnect(*this);
        // A release hook run by the disconnect may have switched the stream itself.
        if (inputActive == on)
            return;
    }
    // The flag changes only after the disconnects, so a nested call made by a release hook still
    // sees the old state and does its work instead of being skipped.
    inputActive = on;
    SendSignal(signal);
}

void Slot::OnChangeOutputStream(bool on)
{
    if (outputActive == on)
        return;
    LGCP::Signal signal;
    if (on) {
        signal.select_transmitter().select_active(IGetTransmitChannel());
    } else {
        signal.select_transmitter().select_inactive();
        // The loop runs at most as many times as there were receivers at the start; each
        // Disconnect takes the first receiver off this slot's set, so the set normally empties
        // just as the count reaches zero.
        for (size_t count = receivers.size(); count > 0; --count) {
            // A set that empties early means receivers were taken off by something else meanwhile;
            // that is logged and the loop stops.
            if (receivers.empty()) {
                std::cerr << "mux: internal error: expected slots not exists." << std::endl;
                break;
            }
            Disconnect(**receivers.begin());
        }
        // As for the input stream, a release hook may already have switched the output off and
        // reported it.
        if (outputActive == on)
            return;
    }
    outputActive = on;
    SendSignal(signal);
}

// ---------------------------------------------------------------- teardown

bool Slot::BeforeDestroy()
{
    // A slot may finish its release from inside IBeforeDestroy (on_release()); it is then
    // done at once, and deleting it is left to the caller as for a plain true. The caller may
    // hold the guard over more than this call.
    bool const guarded = inBeforeDestroy;
    // The guard is restored rather than cleared: Slots::Destroy sets it before calling here and
    // clears it itself, and an on_release in between must still be caught.
    inBeforeDestroy = true;
    // releasedEarly turns a false from IBeforeDestroy into done when the slot called on_release
    // during the table's disconnects or inside the hook.
    bool const done = IBeforeDestroy() || releasedEarly;
    inBeforeDestroy = guarded;
    if (!done)
        return false;
    // Remove does nothing for a slot no longer in the factory's list, so int_destroy may call it
    // again later.
    if (factory)
        factory->Remove(this);
    else
        std::cerr << "slot: internal error!!! BeforeDestroy() not connected to factory" << std::endl;
    return true;
}

void Slot::on_release()
{
    // With no destroy under way the call is ignored, so a slot may call it at any time.
    if (!releasing)
        return;
    // During the table's own teardown it only leaves a mark; deleting here would free the slot
    // under the code that is tearing it down.
    if (inBeforeDestroy) {
        releasedEarly = true;
        return;
    }
    if (factory)
        factory->Remove(this);
    // Slots::on_release sends any delayed destroy answer and deletes this slot; nothing may touch
    // the object after this call.
    Slots::instance()->on_release(this);
}

// ---------------------------------------------------------------- reports

namespace {

// A signal with the alternative `select` picks, sent with the slot's number.
template <typename Select>
void sendSelected(Slot& slot, Select const& select)
{
    LGCP::Signal signal;
    select(signal);
    slot.SendSignal(signal);
}

} // namespace

void Slot::OnTonecEvent(LGCP::TonecEvent::ConstRef event)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_tonec(event); });
}

void Slot::OnNumber(std::string const& number)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_number(number); });
}

void Slot::OnModem(TERM::ModemProceeding::ConstRef proceeding)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_modemProceeding(proceeding); });
}

void Slot::OnModem(TERM::ModemInformation::ConstRef information)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_modemInformation(information); });
}

void Slot::OnActivated()
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_activated(); });
}

void Slot::OnDeactivated()
{
    // Every deactivation is reported with the cause networkError.
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_deactivated(LGCP::DeactivateCause::networkError); });
}

void Slot::OnAbort(int code)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_abort(code); });
}

void Slot::OnUserData(std::vector<char> const& octets)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_userData(octets); });
}

void Slot::OnIoctlResponse(LGCP::IoctlResponse::ConstRef response)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_ioctl(response); });
}

void Slot::OnRtpRadioEvent(TERM::RtpRadioRequest::ConstRef request)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_rtpExt(request); });
}

void Slot::OnVADEvent(LGCP::VADEvent::ConstRef event)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_vad(event); });
}

void Slot::OnProtoVornEvent(ROZURO::ProtoVornPackets::ConstRef packets)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_protoVorn(packets); });
}

void Slot::OnSDEvent(LGCP::SDEvent::ConstRef event)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_sd(event); });
}

void Slot::OnRtpEvent(LGCP::RtpEvent::ConstRef event)
{
    sendSelected(*this, [&](LGCP::Signal& signal) { signal.select_rtp(event); });
}

// ---------------------------------------------------------------- driver events

namespace {

// Codes 17 and 18 lie inside the DTMF range, so they are tested first and never reported as DTMF
// digits.
constexpr int codeCed = 17;
constexpr int codeCng = 18;
constexpr int maxDtmfCode = 127;
constexpr int maxIvaCode = 20;
constexpr int ivaRingOff = 21;

constexpr std::uint32_t flagRxActivity = 1u << 29;
constexpr std::uint32_t flagTxActivity = 1u << 30;
constexpr std::uint32_t flagSelcal = 1u << 31;

// The longest score text the controller is sent.
constexpr size_t maxScoreText = 30;

} // namespace

void Slot::processTonecEvent(Hardware::TonecParams const& params)
{
    LGCP::TonecEvent event;
    event.set_timestamp(params.timestamp);
    LGCP::TonecCode::Ref code = event.set_event();
    // The checks run in order: CED and CNG, then any other code from 0 to 127 as a DTMF digit,
    // then the IVA byte.
    if (params.code == codeCed) {
        code.select_ced();
    } else if (params.code == codeCng) {
        code.select_cng();
    } else if (params.code >= 0 && params.code <= maxDtmfCode) {
        code.select_dtmf(static_cast<unsigned>(params.code));
    } else {
        // The IVA detector reports in the second byte; a negative code stays negative.
        int const iva = params.code >> 8;
        // Example: code 1280 (5 × 256) gives iva 5, a coded IVA report, and 21 × 256 gives
        // ring-off; codes 128 to 255 give 0 and are dropped, as is a code whose second byte is
        // above 21 or a negative code.
        if (iva >= 1 && iva <= maxIvaCode) {
            code.select_iva().select_code(iva);
        } else if (iva == ivaRingOff) {
            code.select_iva().select_ringoff();
        } else {
            std::cerr << "bad DTMF code, ignored." << std::endl;
            return;
        }
    }
    OnTonecEvent(event);
}

void Slot::processToneGenEvent()
{
    LGCP::TonecEvent event;
    // A tone generator completion carries no time stamp, so it goes out with 0.
    event.set_timestamp(0);
    event.set_event().select_dtmfDone();
    OnTonecEvent(event);
}

void Slot::processToneFltEvent(dsproc_tone_event const* tone)
{
    LGCP::TonecEvent event;
    event.set_timestamp(0);
    LGCP::TonePresence::Ref presence = event.set_event().select_tone_presence();
    presence.set_freq(tone->freq);
    presence.set_presence(tone->presence != 0);
    OnTonecEvent(event);
}

void Slot::processVADEvent(Hardware::DSProcVADEvent const& vad)
{
    // Only an event reporting neither direction is refused; one reporting a single direction
    // leaves the other field unset in the report.
    if (vad.rx < 0 && vad.tx < 0) {
        std::cerr << "bad VAD event, ignored." << std::endl;
        return;
    }
    LGCP::VADEvent event;
    if (vad.rx >= 0)
        event.set_vad_rx(vad.rx != 0);
    if (vad.tx >= 0)
        event.set_vad_tx(vad.tx != 0);
    OnVADEvent(event);
}

void Slot::processSDEvent(Hardware::DSProcSDEvent const& sd)
{
    if (sd.rx < 0) {
        std::cerr << "bad SD event, ignored." << std::endl;
        return;
    }
    LGCP::SDEvent event;
    event.set_sd_rx(sd.rx != 0);
    OnSDEvent(event);
}

void Slot::processBSSEvent(dsproc_bss_event const* bss)
{
    // Fixed-point text as the controller expects it. A score too large for that within the
    // bound (nothing a real detector gives) goes out in exponent form rather than overflow the
    // text or send a cut-off number.
    char text[maxScoreText + 1];
    double const score = bss->score;
    // snprintf returns the length the whole text would need, so a length above 30 shows a cut-off
    // text. Example: a score of 1e30 needs 38 characters in fixed form and goes out as
    // 1.000000e+30.
    int const length = std::snprintf(text, sizeof text, "%4.6f", score);
    if (length < 0 || static_cast<size_t>(length) > maxScoreText)
        std::snprintf(text, sizeof text, "%.6e", score);
    LGCP::Signal signal;
    signal.select_bss().set_score(text);
    SendSignal(signal);
}

void Slot::processFlagsEvent(dsproc_flags_event const* flags)
{
    // The VAD report is built only when the mask marks at least one direction valid, and each
    // direction is set only when its own mask bit is; value bits outside the mask are ignored.
    if (flags->mask & (flagRxActivity | flagTxActivity)) {
        LGCP::VADEvent event;
        if (flags->mask & flagRxActivity)
            event.set_vad_rx((flags->values & flagRxActivity) != 0);
        if (flags->mask & flagTxActivity)
            event.set_vad_tx((flags->values & flagTxActivity) != 0);
        OnVADEvent(event);
    }
    // SELCAL goes out as a separate signal, independent of the VAD report, so one event can give
    // two signals.
    if (flags->mask & flagSelcal) {
        LGCP::Signal signal;
        signal.select_selcal().set_in_progress((flags->values & flagSelcal) != 0);
        SendSignal(signal);
    }
}

void Slot::processRtpEvent(rtp_event const& rtp)
{
    constexpr std::uint32_t typePd = 1;
    // Only packet detection events are reported; every other type is dropped without a log line.
    if (rtp.type != typePd)
        return;
    LGCP::RtpEvent event;
    LGCP::RtpPDEvent::Ref pd = event.select_pd();
    pd.set_value(rtp.value);
    pd.set_timeout(rtp.timeout);
    OnRtpEvent(event);
}
