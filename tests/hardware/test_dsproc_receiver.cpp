// The DSP receiver service and its mix-in on the simulated "/dev/dsp": the records of every
// request byte for byte, the on/off states and their shared ids, the failures and their lines,
// and the events read on the loop's virtual clock and handed to the one receiver of their
// timeslot.

#include "hardware/dsproc_receiver.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/dsp.h"
#include "board/record.h"
#include "board/sim/dsp.h"
#include "infra/traces.h"
#include "messages/TERM.h"
#include "tests/board/fault_case.h"
#include "tests/board/sim_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::DspModel;
using Board::Sim::Fault;
using Hardware::DSProcReceiver;
using Hardware::DSProcReceiverService;
namespace dsp = Board::Dsp;

// The words as the board's driver defines them.
static_assert(dsp::configure == 0x40146401u, "configure word");
// The numbers must stay equal to the driver's, because the real device matches the request on
// them.
static_assert(dsp::enable == 0x400c6402u, "enable word");
static_assert(dsp::disable == 0x400c6403u, "disable word");
static_assert(dsp::version == 0x40046404u, "version word");

// Uppercase hex, two digits per byte, in memory order. This lets a record be compared byte for
// byte as one string.
std::string hex(void const* data, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        char octet[3];
        std::snprintf(octet, sizeof octet, "%02X", static_cast<std::uint8_t const*>(data)[i]);
        out += octet;
    }
    return out;
}

// The DSP model, noting every request as "configure <record hex>", "enable <hex>",
// "disable <hex>" or "version <value>".
class NotingDsp : public DspModel {
public:
    // Notes each request as it reaches the model, before the model handles it, so a request that a
    // fault stops earlier leaves no note.
    long onRequest(Channel& ch, Board::RequestWord word, RequestArg const& arg) override
    {
        if (word == dsp::version)
            notes.push_back("version " + std::to_string(arg.value));
        else if (word == dsp::configure && arg.record)
            notes.push_back("configure " + hex(arg.record, dsp::configureRecordSize));
        else if (word == dsp::enable && arg.record)
            notes.push_back("enable " + hex(arg.record, dsp::enableRecordSize));
        else if (word == dsp::disable && arg.record)
            notes.push_back("disable " + hex(arg.record, dsp::enableRecordSize));
        return DspModel::onRequest(ch, word, arg);
    }
    std::vector<std::string> notes;
};

// Every line written to a stream while it lives.
class Capture {
public:
    // Members are built in declaration order, so `text` exists before its buffer replaces the
    // stream's. The replaced buffer is kept in `old`.
    explicit Capture(std::ostream& s) : stream(s), old(s.rdbuf(text.rdbuf())) {}
    // Puts back the stream's own buffer. Without this, std::cerr or std::clog would write into a
    // destroyed buffer after the test.
    ~Capture() { stream.rdbuf(old); }
    // What was written, without the loop's own line as a test stops it.
    std::string str() const
    {
        // Every occurrence of the stop line is removed, wherever the loop wrote it.
        std::string all = text.str();
        std::string const stop = "Mux: terminating...\n";
        for (std::size_t at; (at = all.find(stop)) != std::string::npos;)
            all.erase(at, stop.size());
        return all;
    }
    // Empties the buffer while the redirection stays in place.
    void clear() { text.str(""); }

private:
    std::ostream& stream;
    std::ostringstream text;
    std::streambuf* old;
};

// A slot's stand-in: notes every event it hears, and undoes its driver state as it goes.
class TestReceiver : public DSProcReceiver {
public:
    // Only events of timeslot `ts` can reach this receiver, because `dsproc_timeslot` reports it.
    explicit TestReceiver(int ts) : ts(ts) {}
    // A receiver built with `cleanOnDestroy` false leaves the driver as it was, so its clean-up
    // requests do not mix with a check's notes.
    ~TestReceiver() override
    {
        if (cleanOnDestroy)
            CleanBeforeDestroy();
    }

    // `onEvent` runs after the event is noted, which lets a test destroy the receiver from inside
    // delivery.
    void dsproc_vad_event(Hardware::DSProcVADEvent const& e) override
    {
        heard.push_back("vad " + std::to_string(e.rx) + " " + std::to_string(e.tx));
        if (onEvent)
            onEvent();
    }
    // The score is streamed as a float, so 0x3F400000 shows as 0.75.
    void dsproc_bss_event(::dsproc_bss_event const* e) override
    {
        std::ostringstream out;
        out << "bss " << e->score;
        heard.push_back(out.str());
    }
    // The rx value is printed signed, so 0xFFFFFFFD shows as -3.
    void dsproc_sd_event(Hardware::DSProcSDEvent const& e) override { heard.push_back("sd " + std::to_string(e.rx)); }
    void dsproc_tone_flt_event(::dsproc_tone_event const* e) override
    {
        heard.push_back("tone " + std::to_string(e->freq) + " " + std::to_string(e->presence));
    }
    void dsproc_flags_event(::dsproc_flags_event const* e) override
    {
        heard.push_back("flags " + std::to_string(e->values) + " " + std::to_string(e->mask));
    }
    // The service hands events to a receiver by this value.
    int dsproc_timeslot() const override { return ts; }

    int ts;
    bool cleanOnDestroy = true;
    std::vector<std::string> heard;
    std::function<void()> onEvent;
};

// Every test installs a NotingDsp and restarts the shared service so that it opens the new model.
// Event tracing is off and both log streams start empty.
class DSProcTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        auto model = std::make_unique<NotingDsp>();
        dsp_ = model.get();
        // The model must be in place before `restart()`, because the restart opens the DSP device.
        board().setModel(GetDSPDevName(), std::move(model));
        // `traces` is global, so every test starts with tracing off and TearDown switches it off
        // again.
        traces.signalling.events = false;
        service().restart();
        clearLogs();
    }
    void TearDown() override
    {
        traces.signalling.events = false;
        SimTest::TearDown();
    }

    // One service instance serves all receivers. Its id counter and open state carry over between
    // receivers until `restart()`.
    static DSProcReceiverService& service() { return DSProcReceiverService::instance(); }
    std::vector<std::string>& notes() { return dsp_->notes; }
    void clearLogs()
    {
        err.clear();
        log.clear();
        notes().clear();
    }

    // `times` is how many matching requests fail. The default, -1, keeps every later one failing.
    void fail(Fault::Kind kind, Board::RequestWord word, int times = -1, int error = EIO)
    {
        Fault f;
        f.kind = kind;
        f.path = GetDSPDevName();
        f.anyWord = false;
        f.word = word;
        f.error = error;
        f.remaining = times;
        board().faults().add(f);
    }

    // Every read of the device misbehaves in the chosen way, for as long as the fault stays.
    void failRead(Fault::Kind kind, std::size_t length = 0, int error = 0)
    {
        Fault f;
        f.kind = kind;
        f.path = GetDSPDevName();
        f.length = length;
        f.error = error;
        f.remaining = -1;
        board().faults().add(f);
    }

    // Queues one 24-byte event record on the model for the loop to read. The assertion checks that
    // the model queued it.
    void emit(std::uint32_t ts, std::uint32_t id, std::uint32_t type, std::uint32_t data = 0, std::uint32_t a = 0,
              std::uint32_t b = 0)
    {
        dsp::EventRecord e;
        e.timeslot = ts;
        e.id = id;
        e.type = type;
        e.data = data;
        e.a = a;
        e.b = b;
        ASSERT_EQ(1, dsp_->emit(e));
    }

    // Lets the loop read what is queued.
    void deliver() { runFor(10); }

    // Owned by the board after `setModel`; kept only to read notes and state.
    NotingDsp* dsp_ = nullptr;
    // Built with the fixture, so all output during the test is captured, and restored when the
    // fixture is destroyed.
    Capture err{std::cerr};
    Capture log{std::clog};
};

// v1 parameters carry no thresholds.
LGCP::VADParams v1Params()
{
    LGCP::VADParams p;
    p.select_v1();
    return p;
}

// The three thresholds of the v2 form, which the driver packs into fixed-width fields.
LGCP::VADParams v2Params(int voice, int silence, int energy)
{
    LGCP::VADParams p;
    TERM::view::VADParamsV2::Ref v2 = p.select_v2();
    v2.set_voice_th_msec(voice);
    v2.set_silence_th_msec(silence);
    v2.set_e_th_dB(energy);
    return p;
}

// ---------------------------------------------------------------- requests

struct RequestCase {
    // Each case holds one call and the exact request records and success line it must produce on a
    // freshly restarted service.
    char const* what;
    std::function<void(TestReceiver&)> call;
    std::vector<std::string> requests; // as the driver receives them
    char const* line;                  // the success line, on the error or the log stream
};

TEST_F(DSProcTest, EveryRequestCarriesItsRecordByteForByte)
{
    // -6 dB goes into one byte as FA, and the log line shows that byte unsigned as 250. 2100 Hz,
    // 400 ms and -30 dB give 0834, 0190 and E2. The v2 VAD configure asks the version first and
    // packs 50, 300 and -40 as 0032, 012C and D8.
    RequestCase const cases[] = {
        {"vad on", [](TestReceiver& r) { EXPECT_TRUE(r.enableVAD(true)); },
         {"enable 000000050000000100000001"}, "DSPROC_ENABLE VAD done: timeslot=5 id=1\n"},
        {"vad off first", [](TestReceiver& r) { EXPECT_TRUE(r.disableVAD()); },
         {"disable 000000050000000000000001"}, "DSPROC_DISABLE VAD done: timeslot=5\n"},
        {"sd on", [](TestReceiver& r) { EXPECT_TRUE(r.enableSD(true)); },
         {"enable 000000050000000100000002"}, "DSPROC_ENABLE SD done: timeslot=5 id=1\n"},
        {"bss on", [](TestReceiver& r) { EXPECT_TRUE(r.enableBSS(true)); },
         {"enable 000000050000000100000010"}, "DSPROC_ENABLE BSS done: timeslot=5 id=1\n"},
        {"ng on", [](TestReceiver& r) { EXPECT_TRUE(r.enableNG(true)); },
         {"enable 000000050000000100000080"}, "DSPROC_ENABLE NG done: timeslot=5 id=1\n"},
        {"mute rx", [](TestReceiver& r) { EXPECT_TRUE(r.enableMute(true, false)); },
         {"enable 000000050000000100000004"}, "DSPROC_ENABLE MUTE done: timeslot=5 id=1\n"},
        {"mute tx", [](TestReceiver& r) { EXPECT_TRUE(r.enableMute(false, true)); },
         {"enable 000000050000000100000008"}, "DSPROC_ENABLE MUTE done: timeslot=5 id=1\n"},
        {"mute off first", [](TestReceiver& r) { EXPECT_TRUE(r.disableMute()); },
         {"disable 00000005000000000000000C"}, "DSPROC_DISABLE MUTE done: timeslot=5\n"},
        {"sd params", [](TestReceiver& r) { EXPECT_TRUE(r.configureSD()); },
         {"configure 0000000500000002000000000000000000000000"}, "DSPROC_CONFIGURE SD ts=5\n"},
        {"delays", [](TestReceiver& r) { r.configureDelays(10, 20, 300); },
         {"configure 00000005000000200000000A000000140000012C"},
         "DSPROC_CONFIGURE DELAYS ts=5 rx=10 tx=20 selcal=300\n"},
        {"rx gain -6 dB", [](TestReceiver& r) { r.configureRxGain(-6); },
         {"configure 0000000500000040FA0000000000000000000000"}, "DSPROC_CONFIGURE RX GAIN ts=5 gain_dB=250\n"},
        {"tone filter", [](TestReceiver& r) { r.configureToneFilter(2100, 1, 400, -30); },
         {"configure 0000000500000100083401000190E20000000000"},
         "DSPROC_CONFIGURE TONE FILTER ts=5 freq=2100, en=1, dur_th_msec=400, det_lvl_dB=-30\n"},
        {"all tones off", [](TestReceiver& r) { r.disableToneAll(); },
         {"disable 000000050000000000000100"}, "DISABLE ALL TONE done:  ts=5\n"},
        {"vad v2 params", [](TestReceiver& r) { EXPECT_TRUE(r.configureVAD(v2Params(50, 300, -40))); },
         {"version 0", "configure 00000005000000010032012CD800000000000000"}, "DSPROC_CONFIGURE VAD ts=5\n"},
    };
    for (RequestCase const& c : cases) {
        SCOPED_TRACE(c.what);
        // The restart resets the id counter, so every enable case carries id 1.
        service().restart();
        TestReceiver r(5);
        r.cleanOnDestroy = false;
        clearLogs();
        c.call(r);
        EXPECT_EQ(c.requests, notes());
        // The line may come on either stream, so the two captures are joined.
        EXPECT_EQ(c.line, err.str() + log.str());
    }
}

// The service sends a request only when the asked state differs from the one it holds. Each
// function starts either off or unset.
TEST_F(DSProcTest, RepeatedSwitchingSendsNothingAndAnUnsetStateAlwaysSends)
{
    TestReceiver r(9);
    EXPECT_TRUE(r.enableVAD(true));
    EXPECT_TRUE(r.enableVAD(true));
    EXPECT_EQ(1u, notes().size());
    // BSS and NG start off: switching them off sends nothing.
    EXPECT_TRUE(r.disableBSS());
    EXPECT_TRUE(r.disableNG());
    EXPECT_EQ(1u, notes().size());
    // SD starts unset: the first disable goes to the driver, the second does not.
    EXPECT_TRUE(r.disableSD());
    EXPECT_TRUE(r.disableSD());
    EXPECT_EQ(2u, notes().size());
    EXPECT_TRUE(r.enableMute(true, true));
    EXPECT_TRUE(r.enableMute(true, true));
    EXPECT_EQ(3u, notes().size());
    // Only VAD and both mute directions are on the driver. SD was switched off, and BSS and NG
    // never reached it.
    EXPECT_EQ(DspModel::Timeslot().enabled | dsp::fnVAD | dsp::fnMuteRx | dsp::fnMuteTx, dsp_->timeslot(9).enabled);
    r.cleanOnDestroy = false;
}

// One counter serves all receivers and all functions. Each enable that is sent takes the next id,
// even if the driver refuses it.
TEST_F(DSProcTest, EnablesDrawIdsFromOneCounterAndAFailedEnableUsesItsId)
{
    TestReceiver a(1), b(2);
    EXPECT_TRUE(a.enableVAD(true));
    EXPECT_TRUE(a.enableBSS(true));
    EXPECT_EQ(1u, dsp_->idOf(1, dsp::fnVAD));
    EXPECT_EQ(2u, dsp_->idOf(1, dsp::fnBSS));
    // Disables take no id.
    EXPECT_TRUE(a.disableVAD());
    fail(Fault::Request, dsp::enable, 1);
    err.clear();
    EXPECT_FALSE(b.enableNG(true));
    // The failed enable used id 3, so the retry that follows gets 4.
    EXPECT_EQ("DSPROC_ENABLE NG fail: timeslot=2 id=3 errno=\"Input/output error\"\n", err.str());
    // The failure changed nothing: the next enable sends again, with the next id.
    EXPECT_TRUE(b.enableNG(true));
    EXPECT_EQ(4u, dsp_->idOf(2, dsp::fnNG));
    EXPECT_TRUE(b.enableMute(false, true));
    EXPECT_TRUE(b.enableSD(true));
    EXPECT_EQ(5u, dsp_->idOf(2, dsp::fnMuteTx));
    EXPECT_EQ(6u, dsp_->idOf(2, dsp::fnSD));
    EXPECT_EQ(6u, service().lastId());
}

// Each fault fails one request. The error line names the operation and the errno text, and the
// receiver's state is left as before the call.
TEST_F(DSProcTest, FailedRequestsAreLoggedAndChangeNoState)
{
    TestReceiver r(12);
    EXPECT_TRUE(r.enableVAD(true));
    fail(Fault::Request, dsp::disable, 1, EINVAL);
    err.clear();
    EXPECT_FALSE(r.disableVAD());
    EXPECT_EQ("DSPROC_DISABLE VAD fail: timeslot=12 errno=\"Invalid argument\"\n", err.str());
    // Still on: the next disable is sent.
    EXPECT_TRUE(r.disableVAD());

    struct Failing {
        std::function<void()> call;
        char const* line;
    } const failing[] = {
        {[&] { EXPECT_FALSE(r.configureSD()); }, "DSPROC_CONFIGURE SD fail: timeslot=12 errno=\"Input/output error\"\n"},
        {[&] { EXPECT_FALSE(r.configureVAD(v2Params(1, 2, 3))); },
         "DSPROC_CONFIGURE VAD fail: timeslot=12 errno=\"Input/output error\"\n"},
        {[&] { r.configureDelays(1, 2, 3); },
         "DSPROC_CONFIGURE DELAYS fail: timeslot=12 errno=\"Input/output error\"\n"},
        {[&] { r.configureRxGain(3); }, "DSPROC_CONFIGURE Rx Gain fail: timeslot=12 errno=\"Input/output error\"\n"},
        {[&] { r.configureToneFilter(1000, 1, 20, -10); },
         "DSPROC_CONFIGURE Tone Filter fail: timeslot=12 errno=\"Input/output error\"\n"},
    };
    for (Failing const& f : failing) {
        // One failed configure per call, so the check covers only the call just made.
        fail(Fault::Request, dsp::configure, 1);
        err.clear();
        f.call();
        EXPECT_EQ(f.line, err.str());
    }
    fail(Fault::Request, dsp::disable, 1);
    err.clear();
    r.disableToneAll();
    EXPECT_EQ("Disable All Tone fail: timeslot=12 errno=\"Input/output error\"\n", err.str());
    fail(Fault::Request, dsp::enable, 1);
    err.clear();
    EXPECT_FALSE(r.enableMute(true, true));
    EXPECT_EQ("DSPROC_ENABLE MUTE fail: timeslot=12 id=2 errno=\"Input/output error\"\n", err.str());
    // The failed mute enable left slot 12 with nothing on, since VAD had been switched off before.
    EXPECT_EQ(0u, dsp_->timeslot(12).enabled);
    // The delays and the gain count as set whatever the driver said: the slot undoes them.
    r.cleanOnDestroy = false;
    notes().clear();
    // Delays and gain were recorded as set even though their configures failed. The clean-up
    // zeroes both and then disables all tones.
    r.CleanBeforeDestroy();
    EXPECT_EQ((std::vector<std::string>{"configure 0000000C00000020000000000000000000000000",
                                        "configure 0000000C00000040000000000000000000000000",
                                        "disable 0000000C0000000000000100"}),
              notes());
}

// The VAD configure asks the driver version first, and the version decides the record layout.
TEST_F(DSProcTest, VadParametersFollowTheDriverVersion)
{
    TestReceiver r(3);
    r.cleanOnDestroy = false;
    // Version 2 wants the v2 thresholds: with v1 nothing is configured.
    EXPECT_FALSE(r.configureVAD(v1Params()));
    EXPECT_EQ("DSPROC_CONFIGURE VAD: params not specified for v2:  timeslot=3\n", err.str());
    EXPECT_EQ(std::vector<std::string>{"version 0"}, notes());
    EXPECT_EQ(0u, dsp_->count(dsp::configure));

    // Any other version takes the fixed words, whatever the parameters hold.
    for (long version : {1L, 3L}) {
        dsp_->driverVersion = version;
        for (LGCP::VADParams const& p : {v1Params(), v2Params(50, 300, -40)}) {
            notes().clear();
            EXPECT_TRUE(r.configureVAD(p));
            EXPECT_EQ((std::vector<std::string>{"version 0", "configure 0000000300000001000000030000007F00000000"}),
                      notes());
        }
    }
    // A version request that fails counts as another version.
    dsp_->driverVersion = 2;
    // The failed version request stops before the model, so no "version" note appears, and the
    // fixed record is sent.
    fail(Fault::Request, dsp::version, 1);
    notes().clear();
    EXPECT_TRUE(r.configureVAD(v1Params()));
    EXPECT_EQ(std::vector<std::string>{"configure 0000000300000001000000030000007F00000000"}, notes());

    // Values wider than a field are cut to its width.
    notes().clear();
    // 0x12345 is cut to 16 bits as 2345, 70000 (0x11170) to 1170, and 300 (0x12C) to one byte as
    // 2C.
    EXPECT_TRUE(r.configureVAD(v2Params(0x12345, 70000, 300)));
    EXPECT_EQ((std::vector<std::string>{"version 0", "configure 0000000300000001234511702C00000000000000"}),
              notes());
}

TEST_F(DSProcTest, CleanBeforeDestroyUndoesWhatTheReceiverSwitchedOn)
{
    {
        // A receiver that switched nothing on still disables all tones for its slot when it goes.
        TestReceiver fresh(4);
        clearLogs();
    }
    EXPECT_EQ(std::vector<std::string>{"disable 000000040000000000000100"}, notes());

    {
        TestReceiver r(4);
        EXPECT_TRUE(r.enableVAD(true));
        EXPECT_TRUE(r.enableBSS(true));
        EXPECT_TRUE(r.enableNG(true));
        EXPECT_TRUE(r.enableSD(true));
        EXPECT_TRUE(r.enableMute(true, true));
        r.configureDelays(0, 0, 40);
        r.configureRxGain(6);
        r.configureToneFilter(1000, 1, 50, -20);
        clearLogs();
    }
    // The clean-up switches off VAD, BSS and NG, zeroes the delays and the gain, and then disables
    // all tones.
    EXPECT_EQ((std::vector<std::string>{"disable 000000040000000000000001", "disable 000000040000000000000010",
                                        "disable 000000040000000000000080",
                                        "configure 0000000400000020000000000000000000000000",
                                        "configure 0000000400000040000000000000000000000000",
                                        "disable 000000040000000000000100"}),
              notes());
    // SD and mute stay as they were.
    EXPECT_EQ(dsp::fnSD | dsp::fnMuteRx | dsp::fnMuteTx, dsp_->timeslot(4).enabled);
    EXPECT_TRUE(dsp_->timeslot(4).toneFilters.empty());

    // Settings back to zero leave nothing to undo.
    {
        TestReceiver r(4);
        // Returning delays and gain to zero leaves nothing recorded, so only the all-tones disable
        // follows.
        r.configureDelays(5, 0, 0);
        r.configureDelays(0, 0, 0);
        r.configureRxGain(-1);
        r.configureRxGain(0);
        clearLogs();
    }
    EXPECT_EQ(std::vector<std::string>{"disable 000000040000000000000100"}, notes());
}

// Rx and tx on together take id 1 (mask 0C). Asking for rx alone disables tx (08) and enables rx
// anew with id 2 (04).
TEST_F(DSProcTest, AMuteDirectionLeftOutIsSwitchedOffOnTheDriverToo)
{
    TestReceiver r(6);
    r.cleanOnDestroy = false;
    EXPECT_TRUE(r.enableMute(true, true));
    EXPECT_TRUE(r.enableMute(true, false));
    EXPECT_EQ((std::vector<std::string>{"enable 00000006000000010000000C", "disable 000000060000000000000008",
                                        "enable 000000060000000200000004"}),
              notes());
    EXPECT_EQ(dsp::fnMuteRx, dsp_->timeslot(6).enabled);
    // Asked again, nothing is sent: the state and the driver agree.
    EXPECT_TRUE(r.enableMute(true, false));
    EXPECT_EQ(3u, notes().size());
    EXPECT_TRUE(r.disableMute());
    EXPECT_EQ(0u, dsp_->timeslot(6).enabled);
}

// The open fault is consumed by opens, not by requests, so `times` counts opens.
TEST_F(DSProcTest, ADeviceThatDoesNotOpenFailsEnablesAndIsOpenedAgainByConfigures)
{
    // Two opens fail: the restart's and the first configure's.
    fail(Fault::Open, 0, 2);
    service().restart();
    EXPECT_EQ("open dsproc fail, VAD proceeding disabled: Input/output error\n", err.str());
    EXPECT_FALSE(service().isOpen());
    TestReceiver r(7);
    r.cleanOnDestroy = false;
    err.clear();
    // Enables do not reopen the device. The request goes to the closed descriptor and fails, still
    // taking id 1.
    EXPECT_FALSE(r.enableVAD(true));
    EXPECT_EQ("DSPROC_ENABLE VAD fail: timeslot=7 id=1 errno=\"Bad file descriptor\"\n", err.str());
    err.clear();
    // Configures try to open first. The second failed open makes this configure fail with the
    // "interface not opened" line.
    EXPECT_FALSE(r.configureSD());
    EXPECT_EQ("open dsproc fail, VAD proceeding disabled: Input/output error\n"
              "configure SD fail: (interface not opened) timeslot=7\n",
              err.str());
    struct Closed {
        std::function<void()> call;
        char const* line;
    } const closed[] = {
        {[&] { EXPECT_FALSE(r.configureVAD(v2Params(1, 2, 3))); }, "configure VAD fail: (interface not opened) timeslot=7\n"},
        {[&] { r.configureDelays(1, 2, 3); }, "configure Delays fail: (interface not opened) timeslot=7\n"},
        {[&] { r.configureRxGain(1); }, "Configure Rx gain fail: (interface not opened) timeslot=7\n"},
        {[&] { r.configureToneFilter(1, 1, 1, 1); }, "Configure Tone Filter fail: (interface not opened) timeslot=7\n"},
        {[&] { r.disableToneAll(); }, "Disable All Tone fail: (interface not opened) timeslot=7\n"},
    };
    for (Closed const& c : closed) {
        // One failed open for each call, so each logs the open failure followed by its own "not
        // opened" line.
        fail(Fault::Open, 0, 1);
        err.clear();
        c.call();
        EXPECT_EQ(std::string("open dsproc fail, VAD proceeding disabled: Input/output error\n") + c.line, err.str());
    }
    EXPECT_TRUE(notes().empty());
    // Once the device opens, the configure goes through and the enables work.
    EXPECT_TRUE(r.configureSD());
    EXPECT_TRUE(service().isOpen());
    EXPECT_TRUE(r.enableVAD(true));
    EXPECT_EQ(2u, dsp_->idOf(7, dsp::fnVAD));
}

// ---------------------------------------------------------------- events

struct VadCase {
    // The direction mask of a VAD event, and what the receiver should then report.
    std::uint32_t mask;
    char const* heard;
};

// Mask bit 1 lets rx through and bit 2 lets tx through. A direction not in the mask is reported as
// -1. The extra event shows values passing as signed, so 0xFFFFFFFE becomes -2.
TEST_F(DSProcTest, VadEventsReportOnlyTheDirectionsTheirMaskNames)
{
    TestReceiver r(5);
    ASSERT_TRUE(r.enableVAD(true));
    VadCase const cases[] = {{3, "vad 1 0"}, {1, "vad 1 -1"}, {2, "vad -1 0"}, {0, "vad -1 -1"}};
    for (VadCase const& c : cases)
        emit(5, 1, dsp::evVAD, c.mask, 1, 0);
    emit(5, 1, dsp::evVAD, 3, static_cast<std::uint32_t>(-1), 0xFFFFFFFE);
    deliver();
    std::vector<std::string> expected;
    for (VadCase const& c : cases)
        expected.push_back(c.heard);
    expected.push_back("vad -1 -2");
    EXPECT_EQ(expected, r.heard);
}

// A VAD or SD event passes only if its function is on with that event's id, or unset with id 0.
TEST_F(DSProcTest, VadAndSdEventsOfAnotherEnableOrOfAFunctionOffAreDropped)
{
    TestReceiver r(5);
    // Never enabled: the state is unset and the id 0 is accepted.
    emit(5, 0, dsp::evVAD, 1, 1);
    emit(5, 0, dsp::evSD, 7);
    // Id 4 matches no enable, so this event is dropped although the state is unset.
    emit(5, 4, dsp::evVAD, 1, 1);
    deliver();
    EXPECT_EQ((std::vector<std::string>{"vad 1 -1", "sd 7"}), r.heard);
    r.heard.clear();

    ASSERT_TRUE(r.enableVAD(true)); // id 1
    ASSERT_TRUE(r.enableSD(true));  // id 2
    emit(5, 1, dsp::evVAD, 1, 1);
    emit(5, 2, dsp::evVAD, 1, 1);
    // Each function checks its own id: VAD accepts only 1 and SD only 2.
    emit(5, 2, dsp::evSD, static_cast<std::uint32_t>(-3));
    emit(5, 1, dsp::evSD, 4);
    deliver();
    EXPECT_EQ((std::vector<std::string>{"vad 1 -1", "sd -3"}), r.heard);
    r.heard.clear();

    ASSERT_TRUE(r.disableVAD());
    ASSERT_TRUE(r.disableSD());
    emit(5, 1, dsp::evVAD, 1, 1);
    emit(5, 2, dsp::evSD, 1);
    log.clear();
    err.clear();
    deliver();
    EXPECT_TRUE(r.heard.empty());
    // With the trace switch off the drops leave no line.
    EXPECT_EQ("", log.str() + err.str());
}

// BSS events need BSS on, whatever their id. Tone and flags events need nothing, and unknown types
// are dropped.
TEST_F(DSProcTest, BssNeedsTheFunctionOnButNoIdAndToneAndFlagsEventsAlwaysPass)
{
    TestReceiver r(8);
    emit(8, 0, dsp::evBSS, 0x3F400000);
    emit(8, 0, dsp::evToneFilter, 2100, 1);
    emit(8, 9, dsp::evFlags, 0xE0000000, 0x60000000);
    emit(8, 0, 4, 1, 1, 1);   // a type nobody handles
    emit(8, 0, 513, 1, 1, 1);
    deliver();
    // The flags are printed in decimal: 0xE0000000 is 3758096384 and 0x60000000 is 1610612736.
    EXPECT_EQ((std::vector<std::string>{"tone 2100 1", "flags 3758096384 1610612736"}), r.heard);
    r.heard.clear();
    ASSERT_TRUE(r.enableBSS(true));
    emit(8, 77, dsp::evBSS, 0x3F400000); // 0.75
    emit(8, 0, dsp::evBSS, 0xC1200000);  // -10
    deliver();
    EXPECT_EQ((std::vector<std::string>{"bss 0.75", "bss -10"}), r.heard);
}

// Events go to the first receiver of the timeslot still alive. A second one of the same slot hears
// nothing while the first lives.
TEST_F(DSProcTest, OnlyTheFirstLivingReceiverOfATimeslotHearsItsEvents)
{
    auto first = std::make_unique<TestReceiver>(10);
    TestReceiver second(10), other(11);
    emit(10, 0, dsp::evToneFilter, 400, 1);
    emit(11, 0, dsp::evToneFilter, 500, 0);
    deliver();
    EXPECT_EQ(std::vector<std::string>{"tone 400 1"}, first->heard);
    EXPECT_TRUE(second.heard.empty());
    EXPECT_EQ(std::vector<std::string>{"tone 500 0"}, other.heard);

    // Records already queued when the first receiver goes reach nobody it was.
    emit(10, 0, dsp::evToneFilter, 600, 1);
    emit(10, 0, dsp::evToneFilter, 700, 1);
    // The first receiver goes before the loop reads, so the queued records are delivered to the
    // next living receiver of slot 10.
    first.reset();
    deliver();
    EXPECT_EQ((std::vector<std::string>{"tone 600 1", "tone 700 1"}), second.heard);
}

TEST_F(DSProcTest, AReceiverThatGoesWhileHearingAnEventGetsNoMore)
{
    auto a = std::make_unique<TestReceiver>(20);
    TestReceiver b(20);
    // The receiver destroys itself while handling the first event, so the second event must go to
    // `b`.
    a->onEvent = [&a] { a.reset(); };
    emit(20, 0, dsp::evVAD, 1, 1);
    emit(20, 0, dsp::evVAD, 1, 5);
    deliver();
    // The first event reached `a` and was noted there before the reset, so only the second one
    // reaches `b`.
    EXPECT_FALSE(a);
    EXPECT_EQ(std::vector<std::string>{"vad 5 -1"}, b.heard);
}

TEST_F(DSProcTest, TheTraceSwitchShowsEveryEventAndEveryDrop)
{
    traces.signalling.events = true;
    TestReceiver r(5);
    ASSERT_TRUE(r.enableVAD(true)); // id 1
    ASSERT_TRUE(r.enableSD(true));  // id 2
    clearLogs();
    // The trace prints each record and its decoded fields before the accept check, so dropped
    // events appear too, followed by an "ignore spurious" line.
    emit(5, 1, dsp::evVAD, 3, 1, static_cast<std::uint32_t>(-1));
    emit(5, 9, dsp::evVAD, 1, 1, 0);
    emit(5, 2, dsp::evSD, 6);
    emit(5, 3, dsp::evSD, 6);
    emit(5, 0, dsp::evBSS, 0x3F400000);
    emit(5, 0, dsp::evFlags, 0xE0000000, 0xA0);
    emit(6, 0, dsp::evToneFilter, 1000, 1);
    deliver();
    EXPECT_EQ("dsproc event:  timeslot=5 id=1 type=1\n"
              "dsproc vad event:  dir_mask=3 vad_rx=1 vad_tx=-1\n"
              "dsproc event:  timeslot=5 id=9 type=1\n"
              "dsproc vad event:  dir_mask=1 vad_rx=1 vad_tx=0\n"
              "ignore spurious dsproc vad event:  timeslot=5 id=9 type=1 rid=1\n"
              "dsproc event:  timeslot=5 id=2 type=2\n"
              "dsproc sd event:  sd_rx=6\n"
              "dsproc event:  timeslot=5 id=3 type=2\n"
              "dsproc sd event:  sd_rx=6\n"
              "ignore spurious dsproc sd event:  timeslot=5 id=3 type=2 rid=2\n"
              "dsproc event:  timeslot=5 id=0 type=16\n"
              "dsproc bss event:  score=0.75\n"
              "ignore spurious dsproc bss event (dsproc disabled):  timeslot=5 id=0 type=16\n"
              "dsproc event:  timeslot=5 id=0 type=512\n"
              "dsproc flags event:  flags=e0000000, mask=a0\n"
              "dsproc event:  timeslot=6 id=0 type=256\n",
              log.str());
    // A record for a timeslot with no receiver is reported on the error stream, and only with
    // tracing on.
    EXPECT_EQ("receive dsproc event from unknown timeslot 6\n", err.str());
    EXPECT_EQ((std::vector<std::string>{"vad 1 -1", "sd 6", "flags 3758096384 160"}), r.heard);

    // The hexadecimal numbers leave the stream in decimal.
    std::clog << 255;
    EXPECT_EQ("255", log.str().substr(log.str().size() - 3));

    ASSERT_TRUE(r.disableVAD());
    clearLogs();
    // After the disable, the VAD event with the old id is dropped as disabled rather than as a
    // wrong id.
    emit(5, 1, dsp::evVAD, 1, 1, 0);
    deliver();
    EXPECT_EQ("dsproc event:  timeslot=5 id=1 type=1\n"
              "dsproc vad event:  dir_mask=1 vad_rx=1 vad_tx=0\n"
              "ignore spurious dsproc vad event (dsproc disabled):  timeslot=5 id=1 type=1\n",
              log.str());
}

// With tracing off, an event for an unknown timeslot leaves no output on either stream.
TEST_F(DSProcTest, WithTheTraceSwitchOffUnknownTimeslotsLeaveNoLine)
{
    emit(30, 0, dsp::evFlags, 1, 1);
    deliver();
    EXPECT_EQ("", log.str() + err.str());
}

TEST_F(DSProcTest, ABrokenReadOrDeviceEndsTheDevicesEventsOnceAndAConfigureOpensItAgain)
{
    FaultCase const cases[] = {
        {"short", Fault::ReadShort, 0, 10,
         "fail to read from dsproc: 10 bytes instead of a 24-byte event record, events stopped"},
        {"empty", Fault::ReadEmpty, 0, 0,
         "fail to read from dsproc: 0 bytes instead of a 24-byte event record, events stopped"},
        {"error", Fault::ReadError, EIO, 0, "fail to read from dsproc: Input/output error, events stopped"},
        {"hang-up without data", Fault::HangUp, 0, 0, "dsproc device failed, events stopped"},
    };
    // Each kind of broken read must close the device, log one line and stop reading, without ever
    // delivering the queued events.
    for (FaultCase const& c : cases) {
        SCOPED_TRACE(c.name);
        service().restart();
        TestReceiver r(5);
        r.cleanOnDestroy = false;
        failRead(c.kind, c.length, c.error);
        emit(5, 0, dsp::evToneFilter, 1, 1);
        emit(5, 0, dsp::evToneFilter, 2, 1);
        clearLogs();
        // The poll count before the run, so the check below counts only this run's waits.
        std::size_t const polls = VirtualTime::waits.size();
        {
            VirtualTime::PollBound bound(100);
            runFor(5000);
        }
        EXPECT_EQ(std::string(c.line) + "\n", err.str());
        EXPECT_TRUE(r.heard.empty());
        EXPECT_FALSE(service().isOpen());
        // The loop went back to sleeping: a handful of passes in five seconds, not a spin.
        EXPECT_LT(VirtualTime::waits.size() - polls, 20u);

        // With the fault gone, a configure reopens the device, and events flow to the receiver
        // again.
        board().faults().clear();
        EXPECT_TRUE(r.configureSD());
        EXPECT_TRUE(service().isOpen());
        emit(5, 0, dsp::evToneFilter, 3, 1);
        deliver();
        EXPECT_EQ(std::vector<std::string>{"tone 3 1"}, r.heard);
    }
}

} // namespace
