/*
 * Talks to the DSP device that runs per-timeslot processing functions. A single service opens the
 * device non-blocking, sends enable, disable and configure requests as fixed-size records through
 * ioctl, and, when polled, reads event records and routes each one to the first receiver whose
 * dsproc timeslot matches. DSProcReceiver is a mix-in: each instance joins a process-wide ring
 * when built and forwards its calls to the service. The service keeps the receiver's on/off state
 * and latest enable id inside the receiver itself, and VAD and SD events are delivered only when
 * they carry that id. If the open fails or events stop, the configure calls and disableToneAll try
 * to open the device again.
 */
#include "hardware/dsproc_receiver.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/dsp.h"
#include "board/record.h"
#include "infra/traces.h"
#include "messages/TERM.h"
#include "runtime/fd.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace Hardware {

namespace {

namespace dsp = Board::Dsp;

// Every receiver in construction order; the first of a timeslot hears its events.
Containers::CyclicList& receivers()
{
    // A function-local static, so the ring exists before the first receiver's constructor adds
    // itself to it.
    static Containers::CyclicList ring;
    return ring;
}

// " errno="..."": how a failed request ends its line.
struct ErrnoText {
    int error;
};

std::ostream& operator<<(std::ostream& out, ErrnoText e)
{
    // Callers capture errno right after the failing call, before any logging could change it.
    return out << " errno=\"" << std::strerror(e.error) << "\"";
}

// Writes a number in hexadecimal without a prefix and leaves the stream's base as it was.
struct Hex {
    std::uint32_t value;
};

std::ostream& operator<<(std::ostream& out, Hex h)
{
    // Saving and restoring every flag keeps the hex base from leaking into later numbers on the
    // same stream. For example, 255 prints as ff.
    std::ios_base::fmtflags const flags = out.flags();
    out << std::hex << h.value;
    out.flags(flags);
    return out;
}

int sendEnable(int fd, Board::RequestWord word, unsigned ts, std::uint32_t id, std::uint32_t mask)
{
    // The record is zeroed first, so any bytes after the three 32-bit fields reach the driver as
    // zero.
    std::uint8_t record[dsp::enableRecordSize] = {};
    Board::RecordWriter(record, sizeof record).u32(ts).u32(id).u32(mask);
    // Returns the ioctl result unchanged. Callers treat a negative value as failure and read errno
    // at once.
    return Board::ioctl(fd, word, record);
}

} // namespace

// ---------------------------------------------------------------- the service

// One on/off function: its bit and its lines, and where a receiver keeps its state and id.
struct DSProcReceiverService::Function {
    std::uint32_t bit;
    // Member pointers let a single enableFunction keep VAD, BSS, NG and SD state in the matching
    // receiver fields.
    int DSProcReceiver::*state;
    std::uint32_t DSProcReceiver::*id;
    char const* enableDone;
    char const* enableFail;
    char const* disableDone;
    char const* disableFail;
};

DSProcReceiverService& DSProcReceiverService::instance()
{
    // Built on the first call, which is also when the device is first opened.
    static DSProcReceiverService service;
    return service;
}

DSProcReceiverService::DSProcReceiverService()
{
    init();
}

DSProcReceiverService::~DSProcReceiverService()
{
    deviceEvent.Release();
}

void DSProcReceiverService::init()
{
    // An active binding is kept as it is, so calling init again never opens the device a second
    // time.
    if (deviceEvent.IsActive())
        return;
    // Opened non-blocking so that OnEvent can read until the device has nothing left.
    int const fd = Board::open(GetDSPDevName(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int const error = errno;
        // On failure the service stays unbound; opened() retries the open on the next configure
        // call.
        std::cerr << "open dsproc fail, VAD proceeding disabled: " << std::strerror(error) << std::endl;
        return;
    }
    deviceEvent.Bind("DSProcReceiverService::OnEvent", &DSProcReceiverService::OnEvent, this);
    deviceEvent.Schedule(Fd(fd), POLLIN);
}

void DSProcReceiverService::restart()
{
    deviceEvent.Release();
    // Ids start over after a restart. Receivers keep the ids they were given before.
    idCounter = 0;
    init();
}

std::uint32_t DSProcReceiverService::nextId()
{
    // Zero is skipped on wrap-around, so 0xFFFFFFFF is followed by 1. Zero is the id that every
    // disable request sends.
    if (++idCounter == 0)
        idCounter = 1;
    return idCounter;
}

bool DSProcReceiverService::enableFunction(DSProcReceiver& receiver, Function const& f, bool on)
{
    int& state = receiver.*f.state;
    // Nothing is sent when the wanted state is already known. A state of -1 never matches, so the
    // first request for a function always reaches the device, even a request to switch it off.
    if (state != -1 && (state > 0) == on)
        return true;
    unsigned const ts = receiver.timeslot();
    int const fd = deviceEvent.lowlevel_fd();
    if (on) {
        // Each enable gets a fresh id, which dispatch later compares with the id in VAD and SD
        // events.
        std::uint32_t const id = nextId();
        if (sendEnable(fd, dsp::enable, ts, id, f.bit) < 0) {
            int const error = errno;
            std::cerr << f.enableFail << " timeslot=" << ts << " id=" << id << ErrnoText{error} << std::endl;
            // On failure the receiver's state and id stay as they were; they change only after the
            // driver accepts the request.
            return false;
        }
        receiver.*f.id = id;
        state = 1;
        std::cerr << f.enableDone << " timeslot=" << ts << " id=" << id << std::endl;
        return true;
    }
    // A disable carries id 0 and names only this function's bit in its mask.
    if (sendEnable(fd, dsp::disable, ts, 0, f.bit) < 0) {
        int const error = errno;
        std::cerr << f.disableFail << " timeslot=" << ts << ErrnoText{error} << std::endl;
        return false;
    }
    state = 0;
    std::cerr << f.disableDone << " timeslot=" << ts << std::endl;
    return true;
}

bool DSProcReceiverService::enableVAD(DSProcReceiver& receiver, bool on)
{
    // Built once, on the first call; the strings are the log lines for this function's four
    // outcomes.
    static Function const f{dsp::fnVAD, &DSProcReceiver::vadState, &DSProcReceiver::vadId,
                            "DSPROC_ENABLE VAD done:", "DSPROC_ENABLE VAD fail:", "DSPROC_DISABLE VAD done:",
                            "DSPROC_DISABLE VAD fail:"};
    return enableFunction(receiver, f, on);
}

bool DSProcReceiverService::enableBSS(DSProcReceiver& receiver, bool on)
{
    static Function const f{dsp::fnBSS, &DSProcReceiver::bssState, &DSProcReceiver::bssId,
                            "DSPROC_ENABLE BSS done:", "DSPROC_ENABLE BSS fail:", "DSPROC_DISABLE BSS done:",
                            "DSPROC_DISABLE BSS fail:"};
    return enableFunction(receiver, f, on);
}

bool DSProcReceiverService::enableNG(DSProcReceiver& receiver, bool on)
{
    static Function const f{dsp::fnNG, &DSProcReceiver::ngState, &DSProcReceiver::ngId,
                            "DSPROC_ENABLE NG done:", "DSPROC_ENABLE NG fail:", "DSPROC_DISABLE NG done:",
                            "DSPROC_DISABLE NG fail:"};
    return enableFunction(receiver, f, on);
}

bool DSProcReceiverService::enableSD(DSProcReceiver& receiver, bool on)
{
    static Function const f{dsp::fnSD, &DSProcReceiver::sdState, &DSProcReceiver::sdId,
                            "DSPROC_ENABLE SD done:", "DSPROC_ENABLE SD fail:", "DSPROC_DISABLE SD done:",
                            "DSPROC_DISABLE SD fail:"};
    return enableFunction(receiver, f, on);
}

bool DSProcReceiverService::enableMute(DSProcReceiver& receiver, bool rx, bool tx)
{
    // Skipped only when both directions are known and both already match; a -1 in either one
    // forces the request.
    if (receiver.muteRx != -1 && receiver.muteTx != -1 && (receiver.muteRx > 0) == rx && (receiver.muteTx > 0) == tx)
        return true;
    unsigned const ts = receiver.timeslot();
    int const fd = deviceEvent.lowlevel_fd();
    if (rx || tx) {
        // A direction that leaves mute while the other enters it is switched off first: an
        // enable only adds to what the timeslot mutes, and the state must not claim a
        // direction open that still is muted.
        std::uint32_t const leaving = (!rx && receiver.muteRx > 0 ? dsp::fnMuteRx : 0) |
                                      (!tx && receiver.muteTx > 0 ? dsp::fnMuteTx : 0);
        // For example, with Rx muted and a request for Tx only, leaving holds the Rx bit: Rx is
        // unmuted first, then the enable names the Tx bit alone.
        if (leaving) {
            if (sendEnable(fd, dsp::disable, ts, 0, leaving) < 0) {
                int const error = errno;
                std::cerr << "DSPROC_DISABLE MUTE fail:" << " timeslot=" << ts << ErrnoText{error} << std::endl;
                // Failing here leaves both recorded directions as they were.
                return false;
            }
            if (leaving & dsp::fnMuteRx)
                receiver.muteRx = 0;
            if (leaving & dsp::fnMuteTx)
                receiver.muteTx = 0;
        }
        std::uint32_t const mask = (rx ? dsp::fnMuteRx : 0) | (tx ? dsp::fnMuteTx : 0);
        std::uint32_t const id = nextId();
        if (sendEnable(fd, dsp::enable, ts, id, mask) < 0) {
            int const error = errno;
            std::cerr << "DSPROC_ENABLE MUTE fail:" << " timeslot=" << ts << " id=" << id << ErrnoText{error}
                      << std::endl;
            // If the disable above succeeded, the directions it switched off stay recorded as 0
            // even though this enable failed.
            return false;
        }
        receiver.muteId = id;
        // The booleans are stored as 0 or 1.
        receiver.muteRx = rx;
        receiver.muteTx = tx;
        std::cerr << "DSPROC_ENABLE MUTE done:" << " timeslot=" << ts << " id=" << id << std::endl;
        return true;
    }
    // With both directions off, one disable names both bits, and both states become 0 only if it
    // succeeds.
    if (sendEnable(fd, dsp::disable, ts, 0, dsp::fnMuteRx | dsp::fnMuteTx) < 0) {
        int const error = errno;
        std::cerr << "DSPROC_DISABLE MUTE fail:" << " timeslot=" << ts << ErrnoText{error} << std::endl;
        return false;
    }
    receiver.muteRx = 0;
    receiver.muteTx = 0;
    std::cerr << "DSPROC_DISABLE MUTE done:" << " timeslot=" << ts << std::endl;
    return true;
}

bool DSProcReceiverService::opened(char const* what, unsigned ts)
{
    // An inactive service, whether never opened or stopped after a device failure, tries to open
    // the device again here.
    if (!deviceEvent.IsActive())
        init();
    if (deviceEvent.IsActive())
        return true;
    // The what argument is the whole failure text; only the timeslot is added to it.
    std::cerr << what << " timeslot=" << ts << std::endl;
    return false;
}

bool DSProcReceiverService::sendConfigure(unsigned ts, std::uint32_t function, std::uint8_t const* params,
                                          char const* failure)
{
    std::uint8_t record[dsp::configureRecordSize] = {};
    // The record holds the timeslot, the function bit, then exactly 12 parameter bytes. Every
    // caller passes a 12-byte buffer.
    Board::RecordWriter(record, sizeof record).u32(ts).u32(function).bytes(params, 12);
    if (Board::ioctl(deviceEvent.lowlevel_fd(), dsp::configure, record) < 0) {
        int const error = errno;
        std::cerr << failure << " timeslot=" << ts << ErrnoText{error} << std::endl;
        return false;
    }
    return true;
}

bool DSProcReceiverService::configureVAD(unsigned ts, LGCP::VADParams::ConstRef params)
{
    if (!opened("configure VAD fail: (interface not opened)", ts))
        return false;
    // The parameter layout depends on the version the driver reports; only version 2 takes its
    // values from the command.
    int const version = Board::ioctlValue(deviceEvent.lowlevel_fd(), dsp::version, 0);
    std::uint8_t p[12] = {};
    Board::RecordWriter w(p, sizeof p);
    if (version == 2) {
        if (!params.v2_isSelected()) {
            std::cerr << "DSPROC_CONFIGURE VAD: params not specified for v2: " << " timeslot=" << ts << std::endl;
            return false;
        }
        TERM::view::VADParamsV2::ConstRef const v2 = params.get_v2();
        // Version 2 layout: two 16-bit thresholds, then one 8-bit level, each truncated to its
        // width; the remaining bytes stay zero.
        w.u16(static_cast<std::uint16_t>(v2.get_voice_th_msec().getValue()))
            .u16(static_cast<std::uint16_t>(v2.get_silence_th_msec().getValue()))
            .u8(static_cast<std::uint8_t>(v2.get_e_th_dB().getValue()));
    } else {
        // Any other version gets these fixed values, and params is not read.
        w.u32(3).u32(127).u32(0);
    }
    if (!sendConfigure(ts, dsp::fnVAD, p, "DSPROC_CONFIGURE VAD fail:"))
        return false;
    std::clog << "DSPROC_CONFIGURE VAD" << " ts=" << ts << std::endl;
    return true;
}

bool DSProcReceiverService::configureSD(unsigned ts)
{
    if (!opened("configure SD fail: (interface not opened)", ts))
        return false;
    std::uint8_t const p[12] = {};
    if (!sendConfigure(ts, dsp::fnSD, p, "DSPROC_CONFIGURE SD fail:"))
        return false;
    std::clog << "DSPROC_CONFIGURE SD" << " ts=" << ts << std::endl;
    return true;
}

void DSProcReceiverService::configureDelays(unsigned ts, unsigned rx, unsigned tx, unsigned selcal)
{
    if (!opened("configure Delays fail: (interface not opened)", ts))
        return;
    std::uint8_t p[12] = {};
    // Three 32-bit values in the order rx, tx, selcal, filling all 12 bytes.
    Board::RecordWriter(p, sizeof p).u32(rx).u32(tx).u32(selcal);
    if (!sendConfigure(ts, dsp::fnDelays, p, "DSPROC_CONFIGURE DELAYS fail:"))
        return;
    std::clog << "DSPROC_CONFIGURE DELAYS" << " ts=" << ts << " rx=" << rx << " tx=" << tx << " selcal=" << selcal
              << std::endl;
}

void DSProcReceiverService::configureRxGain(unsigned ts, char gain_dB)
{
    if (!opened("Configure Rx gain fail: (interface not opened)", ts))
        return;
    std::uint8_t p[12] = {};
    // The gain goes in as one byte, so a gain of -3 is sent, and logged, as 253.
    p[0] = static_cast<std::uint8_t>(gain_dB);
    if (!sendConfigure(ts, dsp::fnRxGain, p, "DSPROC_CONFIGURE Rx Gain fail:"))
        return;
    std::clog << "DSPROC_CONFIGURE RX GAIN" << " ts=" << ts << " gain_dB=" << static_cast<unsigned>(p[0]) << std::endl;
}

void DSProcReceiverService::configureToneFilter(unsigned ts, unsigned freq, unsigned en, int dur_th_msec,
                                                int det_lvl_dB)
{
    if (!opened("Configure Tone Filter fail: (interface not opened)", ts))
        return;
    std::uint8_t p[12] = {};
    // Layout: 16-bit frequency, 8-bit enable, a zero byte, 16-bit duration, 8-bit level. Values
    // are truncated, so a frequency of 70000 is sent as 4464.
    Board::RecordWriter(p, sizeof p)
        .u16(static_cast<std::uint16_t>(freq))
        .u8(static_cast<std::uint8_t>(en))
        .u8(0)
        .u16(static_cast<std::uint16_t>(dur_th_msec))
        .u8(static_cast<std::uint8_t>(det_lvl_dB));
    if (!sendConfigure(ts, dsp::fnToneFilter, p, "DSPROC_CONFIGURE Tone Filter fail:"))
        return;
    std::clog << "DSPROC_CONFIGURE TONE FILTER" << " ts=" << ts << " freq=" << freq << ", en=" << en
              << ", dur_th_msec=" << dur_th_msec << ", det_lvl_dB=" << det_lvl_dB << std::endl;
}

void DSProcReceiverService::disableToneAll(DSProcReceiver& receiver)
{
    unsigned const ts = receiver.timeslot();
    if (!opened("Disable All Tone fail: (interface not opened)", ts))
        return;
    // A single disable with id 0 names only the tone-filter bit, whatever filters were configured.
    if (sendEnable(deviceEvent.lowlevel_fd(), dsp::disable, ts, 0, dsp::fnToneFilter) < 0) {
        int const error = errno;
        std::cerr << "Disable All Tone fail:" << " timeslot=" << ts << ErrnoText{error} << std::endl;
        return;
    }
    std::clog << "DISABLE ALL TONE done: " << " ts=" << ts << std::endl;
}

// ---------------------------------------------------------------- events

void DSProcReceiverService::OnEvent(int, short revents)
{
    if (!(revents & POLLIN)) {
        // A device that reports only an error or a hang-up would be polled again at once, for
        // ever: its events end here, and a configure request opens it anew.
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            std::cerr << "dsproc device failed, events stopped" << std::endl;
            deviceEvent.Release();
        }
        return;
    }
    // Reads until the non-blocking descriptor reports EAGAIN. The binding is checked on every
    // pass, so a release made while dispatching ends the loop.
    while (deviceEvent.IsActive()) {
        std::uint8_t record[dsp::eventRecordSize];
        ssize_t const n = Board::read(deviceEvent.lowlevel_fd(), record, sizeof record);
        if (n < 0) {
            int const error = errno;
            // An interrupted read is repeated.
            if (error == EINTR)
                continue;
            // No more records for now; the next POLLIN brings the loop back.
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // Left polled, the descriptor would fail again on every pass.
            std::cerr << "fail to read from dsproc: " << std::strerror(error) << ", events stopped" << std::endl;
            deviceEvent.Release();
            return;
        }
        if (static_cast<std::size_t>(n) < sizeof record) {
            // Not a record: the device is broken, and reading on would find the same again on
            // every pass of the loop. Its events end here; a configure request opens it anew.
            std::cerr << "fail to read from dsproc: " << n << " bytes instead of a " << sizeof record
                      << "-byte event record, events stopped" << std::endl;
            deviceEvent.Release();
            return;
        }
        dispatch(dsp::unpack(record));
    }
}

void DSProcReceiverService::dispatch(Board::Dsp::EventRecord const& e)
{
    // Tracing only changes what is logged; the routing below runs either way.
    bool const trace = traces.signalling.events;
    // Prints the fields common to every event, for both the trace lines and the ignore lines.
    auto const fields = [&e](std::ostream& out) -> std::ostream& {
        return out << " timeslot=" << e.timeslot << " id=" << e.id << " type=" << e.type;
    };
    if (trace) {
        fields(std::clog << "dsproc event: ") << std::endl;
        switch (e.type) {
        case dsp::evVAD:
            std::clog << "dsproc vad event: " << " dir_mask=" << e.data << " vad_rx=" << static_cast<std::int32_t>(e.a)
                      << " vad_tx=" << static_cast<std::int32_t>(e.b) << std::endl;
            break;
        case dsp::evSD:
            std::clog << "dsproc sd event: " << " sd_rx=" << static_cast<std::int32_t>(e.data) << std::endl;
            break;
        case dsp::evBSS: {
            float score;
            // The 32-bit data word carries the raw bits of a float, so it is copied rather than
            // converted.
            std::memcpy(&score, &e.data, sizeof score);
            std::clog << "dsproc bss event: " << " score=" << score << std::endl;
            break;
        }
        case dsp::evFlags:
            std::clog << "dsproc flags event: " << " flags=" << Hex{e.data} << ", mask=" << Hex{e.a} << std::endl;
            break;
        default:
            break;
        }
    }

    DSProcReceiver* receiver = nullptr;
    // Matched on dsproc_timeslot(), not timeslot(). When several receivers share a timeslot, the
    // first in construction order wins.
    for (Containers::CyclicList& node : receivers()) {
        DSProcReceiver& r = Containers::offset(node, &DSProcReceiver::receiverLink);
        if (static_cast<std::uint32_t>(r.dsproc_timeslot()) == e.timeslot) {
            receiver = &r;
            break;
        }
    }
    if (!receiver) {
        if (trace)
            std::cerr << "receive dsproc event from unknown timeslot " << e.timeslot << std::endl;
        return;
    }

    switch (e.type) {
    case dsp::evVAD: {
        // State 0 means the function was switched off; a state of -1 passes this check.
        if (receiver->vadState == 0) {
            if (trace)
                fields(std::clog << "ignore spurious dsproc vad event (dsproc disabled): ") << std::endl;
            return;
        }
        // An event whose id differs from the receiver's latest enable is dropped, even while the
        // function is on.
        if (e.id != receiver->vadId) {
            if (trace)
                fields(std::clog << "ignore spurious dsproc vad event: ") << " rid=" << receiver->vadId << std::endl;
            return;
        }
        DSProcVADEvent vad;
        // Bit 0 of data marks the Rx value as present and bit 1 the Tx value; an absent direction
        // becomes -1. For example, data 2 with b 5 gives rx -1 and tx 5.
        vad.rx = (e.data & 1) ? static_cast<int>(static_cast<std::int32_t>(e.a)) : -1;
        vad.tx = (e.data & 2) ? static_cast<int>(static_cast<std::int32_t>(e.b)) : -1;
        receiver->dsproc_vad_event(vad);
        return;
    }
    case dsp::evSD: {
        if (receiver->sdState == 0) {
            if (trace)
                fields(std::clog << "ignore spurious dsproc sd event (dsproc disabled): ") << std::endl;
            return;
        }
        if (e.id != receiver->sdId) {
            if (trace)
                fields(std::clog << "ignore spurious dsproc sd event: ") << " rid=" << receiver->sdId << std::endl;
            return;
        }
        DSProcSDEvent sd;
        // The Rx result is the data word read as a signed 32-bit value.
        sd.rx = static_cast<int>(static_cast<std::int32_t>(e.data));
        receiver->dsproc_sd_event(sd);
        return;
    }
    case dsp::evBSS: {
        // BSS events are checked against the state only; their id is not compared.
        if (receiver->bssState == 0) {
            if (trace)
                fields(std::clog << "ignore spurious dsproc bss event (dsproc disabled): ") << std::endl;
            return;
        }
        ::dsproc_bss_event bss;
        std::memcpy(&bss.score, &e.data, sizeof bss.score);
        receiver->dsproc_bss_event(&bss);
        return;
    }
    // Tone-filter and flags events reach the receiver without any state or id check.
    case dsp::evToneFilter: {
        ::dsproc_tone_event tone;
        tone.freq = static_cast<int>(e.data);
        tone.presence = e.a;
        receiver->dsproc_tone_flt_event(&tone);
        return;
    }
    case dsp::evFlags: {
        ::dsproc_flags_event flags;
        flags.values = e.data;
        flags.mask = e.a;
        receiver->dsproc_flags_event(&flags);
        return;
    }
    default:
        // Unknown event types are dropped once the trace has been written.
        return;
    }
}

// ---------------------------------------------------------------- the mix-in

DSProcReceiver::DSProcReceiver()
{
    // Joining at the tail keeps the ring in construction order, which decides which receiver hears
    // a shared timeslot.
    receivers().AddToTail(&receiverLink);
}

DSProcReceiver::~DSProcReceiver() = default; // the link leaves the ring as it goes

bool DSProcReceiver::configureVAD(LGCP::VADParams::ConstRef params)
{
    // Each mix-in call forwards to the single service, passing either this receiver's timeslot()
    // or the receiver itself.
    return DSProcReceiverService::instance().configureVAD(timeslot(), params);
}

bool DSProcReceiver::enableVAD(bool on)
{
    return DSProcReceiverService::instance().enableVAD(*this, on);
}

bool DSProcReceiver::disableVAD()
{
    return enableVAD(false);
}

bool DSProcReceiver::enableBSS(bool on)
{
    return DSProcReceiverService::instance().enableBSS(*this, on);
}

bool DSProcReceiver::disableBSS()
{
    return enableBSS(false);
}

bool DSProcReceiver::enableNG(bool on)
{
    return DSProcReceiverService::instance().enableNG(*this, on);
}

bool DSProcReceiver::disableNG()
{
    return enableNG(false);
}

bool DSProcReceiver::configureSD()
{
    return DSProcReceiverService::instance().configureSD(timeslot());
}

bool DSProcReceiver::enableSD(bool on)
{
    return DSProcReceiverService::instance().enableSD(*this, on);
}

bool DSProcReceiver::disableSD()
{
    return enableSD(false);
}

bool DSProcReceiver::enableMute(bool rx, bool tx)
{
    return DSProcReceiverService::instance().enableMute(*this, rx, tx);
}

bool DSProcReceiver::disableMute()
{
    return enableMute(false, false);
}

void DSProcReceiver::configureDelays(unsigned rx, unsigned tx, unsigned selcal)
{
    DSProcReceiverService::instance().configureDelays(timeslot(), rx, tx, selcal);
    // Recorded whatever the outcome, since the service does not report one. Any nonzero value
    // marks delays that CleanBeforeDestroy will reset.
    delaysSet = rx != 0 || tx != 0 || selcal != 0;
}

void DSProcReceiver::configureRxGain(char gain_dB)
{
    DSProcReceiverService::instance().configureRxGain(timeslot(), gain_dB);
    // Same rule as for delays: any nonzero gain is reset to 0 by CleanBeforeDestroy.
    rxGainSet = gain_dB != 0;
}

void DSProcReceiver::configureToneFilter(unsigned freq, unsigned en, int dur_th_msec, int det_lvl_dB)
{
    DSProcReceiverService::instance().configureToneFilter(timeslot(), freq, en, dur_th_msec, det_lvl_dB);
}

void DSProcReceiver::disableToneAll()
{
    DSProcReceiverService::instance().disableToneAll(*this);
}

void DSProcReceiver::CleanBeforeDestroy()
{
    // Functions with a state above 0 are switched off; delays and gain go back to 0 only if they
    // were set; the tone filter is always disabled.
    if (vadState > 0)
        enableVAD(false);
    if (bssState > 0)
        disableBSS();
    if (ngState > 0)
        disableNG();
    if (delaysSet)
        configureDelays(0, 0, 0);
    if (rxGainSet)
        configureRxGain(0);
    disableToneAll();
}

} // namespace Hardware
