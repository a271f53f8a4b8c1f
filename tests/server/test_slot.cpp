// The slot base: how a slot prints itself, its stream switches with their reports, its
// reporting members, and the driver events it turns into signals (or refuses with a line).

#include "slot_support.h"

#include <iomanip>
#include <limits>

namespace {

using namespace slottest;

// Adds nothing to SlotsFixture; the slots, captured output, notes and log lines used below all
// come from its helpers.
class SlotTest : public SlotsFixture {};

// Uses a fresh ostringstream on each call, so every slot prints with default formatting; the base
// check below builds its own stream instead.
std::string printed(Slot const& slot)
{
    std::ostringstream os;
    os << slot;
    return os.str();
}

// A slot outside the table prints as na:test. A numbered slot prints at least two zero-padded
// decimal digits, so 7 becomes 07 and 0 becomes 00, while 123 and 1023 print in full.
TEST_F(SlotTest, PrintsItsNumberAndName)
{
    // loose builds a slot that isn't in the table, which is why it has no number to print.
    auto const unnumbered = loose(1, 1);
    EXPECT_EQ("na:test", printed(*unnumbered));

    struct Case {
        int number;
        char const* text;
    };
    for (Case const& k : {Case{7, "07:test"}, Case{0, "00:test"}, Case{123, "123:test"}, Case{1023, "1023:test"}}) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(k.text, printed(*Make(k.number, 1, 1)));
    }

    // In decimal whatever the stream's base, which the stream keeps.
    std::ostringstream os;
    // std::hex is set before the slot is printed, yet 123 still prints in decimal. The 255 that
    // follows comes out as ff, so printing a slot leaves the stream's base flag as it was.
    os << std::hex << *Slots::instance()->Find(123) << " " << 255;
    EXPECT_EQ("123:test ff", os.str());
}

// Only a real change produces a report, so each pair of equal calls yields one line. Active
// carries the rx given to Make (31); inactive carries NULL.
TEST_F(SlotTest, InputStreamReportsOnlyChanges)
{
    TestSlot* slot = Make(4, 30, 31);
    slot->OnChangeInputStream(true);
    slot->OnChangeInputStream(true);
    EXPECT_TRUE(slot->GetInputStream());
    EXPECT_EQ(Strings{"slot 4, receiver : active : 31"}, Out());

    slot->OnChangeInputStream(false);
    slot->OnChangeInputStream(false);
    EXPECT_FALSE(slot->GetInputStream());
    EXPECT_EQ(Strings{"slot 4, receiver : inactive : NULL"}, Out());
}

// Switching a linked receiver's input off tears its path down first: the hardware disconnect at
// the switch, then both release hooks, and only then the inactive signal.
TEST_F(SlotTest, InputStreamOffLeavesTheSourceFirst)
{
    TestSlot* source = Make(1, 10, 11);
    TestSlot* receiver = Make(2, 20, 21);
    ASSERT_TRUE(Connect(*source, *receiver));
    // These two calls only discard what the connect produced, so the checks below see just the
    // effects of switching the input off.
    Out();
    takeNotes();

    receiver->OnChangeInputStream(false);
    EXPECT_EQ(nullptr, receiver->GetSource());
    EXPECT_EQ((Strings{"01:test IHwDisconnectTransmitter", "switch disconnect 21", "02:test IOnInputRelease",
                       "01:test IOnOutputRelease", "signal receiver : inactive : NULL"}),
              takeNotes());
    EXPECT_EQ(Strings{"slot 2, receiver : inactive : NULL"}, Out());
}

// The notes are checked by count and by their last entry rather than in full order. One
// IOnInputRelease per receiver shows all three paths came down before the transmitter reported
// itself inactive.
TEST_F(SlotTest, OutputStreamOffDisconnectsEveryReceiverFirst)
{
    TestSlot* source = Make(1, 10, 11);
    TestSlot* a = Make(2, 20, 21);
    TestSlot* b = Make(3, 30, 31);
    TestSlot* c = Make(4, 40, 41);
    for (TestSlot* receiver : {a, b, c})
        ASSERT_TRUE(Connect(*source, *receiver));
    // Only the first connect turns the source's output on, so there is a single transmitter report
    // and one receiver report per slot.
    EXPECT_EQ((Strings{"slot 1, transmitter : active : 10", "slot 2, receiver : active : 21",
                       "slot 3, receiver : active : 31", "slot 4, receiver : active : 41"}),
              Out());
    takeNotes();

    source->OnChangeOutputStream(false);
    EXPECT_TRUE(source->GetReceivers().empty());
    for (TestSlot* receiver : {a, b, c})
        EXPECT_EQ(nullptr, receiver->GetSource());
    Strings const seen = takeNotes();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ("signal transmitter : inactive : NULL", seen.back());
    EXPECT_EQ(3, std::count_if(seen.begin(), seen.end(),
                               [](std::string const& n) { return n.find("IOnInputRelease") != std::string::npos; }));
    EXPECT_EQ(Strings{"slot 1, transmitter : inactive : NULL"}, Out());
    // The receivers' own streams stay on.
    EXPECT_TRUE(a->GetInputStream());
}

// Each reporting member sends exactly one signal under the slot's number. Deactivated carries
// networkError, user data prints as hex bytes ('h','i' → 68 69), and the ioctl response prints its
// chosen alternative with its value.
TEST_F(SlotTest, ReportingMembersSendOneSignalEach)
{
    TestSlot* slot = Make(9, 1, 1);
    slot->OnNumber("1234");
    slot->OnActivated();
    slot->OnDeactivated();
    slot->OnAbort(-3);
    slot->OnUserData({'h', 'i'});
    LGCP::IoctlResponse response;
    response.select_ss7BSN(77);
    slot->OnIoctlResponse(response);
    EXPECT_EQ((Strings{"slot 9, number : \"1234\"", "slot 9, activated : NULL", "slot 9, deactivated : networkError",
                       "slot 9, abort : -3", "slot 9, userData : '68 69'H", "slot 9, ioctl : ss7BSN : 77"}),
              Out());
}

// Slot 5 aborts while slot 9's create is being handled. Its signal still carries 5, and it comes
// out after the create's answer.
TEST_F(SlotTest, SignalsCarryTheSlotsOwnNumber)
{
    TestSlot* five = Make(5, 1, 1);
    // Sent while slot 9's create is being handled.
    factory().afterCreate = [five](TestSlot&) { five->OnAbort(1); };
    EXPECT_EQ((Strings{"no seq, slot 9, success", "slot 5, abort : 1"}), Send(create(-1, 9, 2, 2)));
}

// 17 and 18 map to ced and cng, and the other codes from 0 to 127 map to dtmf digits. From 0x0100
// up, the high byte decides: 0x14FF gives iva code 20, and 0x1500 to 0x15FF give ringoff. 128,
// 0x1600 and negative codes are refused.
TEST_F(SlotTest, ToneDetectorCodes)
{
    TestSlot* slot = Make(3, 1, 1);
    struct Case {
        int code;
        char const* signal; // null: refused
    };
    std::vector<Case> const cases = {
        {17, "tonec : { timestamp 44, event ced : NULL }"},
        {18, "tonec : { timestamp 44, event cng : NULL }"},
        {0, "tonec : { timestamp 44, event dtmf : 0 }"},
        {5, "tonec : { timestamp 44, event dtmf : 5 }"},
        {127, "tonec : { timestamp 44, event dtmf : 127 }"},
        {0x0100, "tonec : { timestamp 44, event iva : code : 1 }"},
        {0x0500, "tonec : { timestamp 44, event iva : code : 5 }"},
        {0x14FF, "tonec : { timestamp 44, event iva : code : 20 }"},
        {0x1500, "tonec : { timestamp 44, event iva : ringoff : NULL }"},
        {0x15FF, "tonec : { timestamp 44, event iva : ringoff : NULL }"},
        {128, nullptr},
        {200, nullptr},
        {0x1600, nullptr},
        {-1, nullptr},
        {-0x0500, nullptr}, // stays negative when shifted
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.code);
        Hardware::TonecParams params;
        params.code = k.code;
        params.timestamp = 44;
        slot->processTonecEvent(params);
        if (k.signal) {
            EXPECT_EQ(Strings{std::string("slot 3, ") + k.signal}, Out());
            EXPECT_EQ(Strings{}, timeline.take());
        } else {
            EXPECT_EQ(Strings{}, Out());
            EXPECT_EQ(Strings{"0 err:bad DTMF code, ignored."}, timeline.take());
        }
    }
}

// A generator event has no payload and reports dtmfDone. In a filter event, a nonzero second field
// reads as presence TRUE (7 → TRUE) and zero reads as FALSE.
TEST_F(SlotTest, ToneGeneratorAndFilterEvents)
{
    TestSlot* slot = Make(3, 1, 1);
    slot->processToneGenEvent();
    dsproc_tone_event present{1020, 7};
    slot->processToneFltEvent(&present);
    dsproc_tone_event absent{2100, 0};
    slot->processToneFltEvent(&absent);
    EXPECT_EQ((Strings{"slot 3, tonec : { timestamp 0, event dtmfDone : NULL }",
                       "slot 3, tonec : { timestamp 0, event tone-presence : { freq 1020, presence TRUE } }",
                       "slot 3, tonec : { timestamp 0, event tone-presence : { freq 2100, presence FALSE } }"}),
              Out());
}

// A negative field means that direction is left out of the signal. A nonnegative field reads TRUE
// when nonzero (tx 3 → TRUE) and FALSE when zero. With both fields negative, only an error line is
// logged.
TEST_F(SlotTest, VoiceActivityAndSignalDetection)
{
    TestSlot* slot = Make(3, 1, 1);
    struct VadCase {
        int rx;
        int tx;
        char const* signal;
    };
    for (VadCase const& k : {VadCase{0, -1, "vad : { vad-rx FALSE }"}, VadCase{-1, 3, "vad : { vad-tx TRUE }"},
                             VadCase{1, 0, "vad : { vad-rx TRUE, vad-tx FALSE }"}, VadCase{-1, -1, nullptr},
                             VadCase{-5, -2, nullptr}}) {
        SCOPED_TRACE(std::to_string(k.rx) + "/" + std::to_string(k.tx));
        Hardware::DSProcVADEvent event;
        event.rx = k.rx;
        event.tx = k.tx;
        slot->processVADEvent(event);
        EXPECT_EQ(k.signal ? Strings{std::string("slot 3, ") + k.signal} : Strings{}, Out());
        EXPECT_EQ(k.signal ? Strings{} : Strings{"0 err:bad VAD event, ignored."}, timeline.take());
    }

    // SD events follow the same rule with a single field: 0 → FALSE, 2 → TRUE, negative refused.
    struct SdCase {
        int rx;
        char const* signal;
    };
    for (SdCase const& k : {SdCase{0, "sd : { sd-rx FALSE }"}, SdCase{2, "sd : { sd-rx TRUE }"}, SdCase{-1, nullptr}}) {
        SCOPED_TRACE(k.rx);
        Hardware::DSProcSDEvent event;
        event.rx = k.rx;
        slot->processSDEvent(event);
        EXPECT_EQ(k.signal ? Strings{std::string("slot 3, ") + k.signal} : Strings{}, Out());
        EXPECT_EQ(k.signal ? Strings{} : Strings{"0 err:bad SD event, ignored."}, timeline.take());
    }
}

// The score prints in fixed form with six decimals while that text fits in 30 characters. 1e23f
// takes exactly 30 and is kept; -1e23f would need 31 and so goes out in exponent form, like larger
// values and infinity.
TEST_F(SlotTest, QualityScoreTextIsBounded)
{
    TestSlot* slot = Make(3, 1, 1);
    struct Case {
        float score;
        char const* text;
    };
    std::vector<Case> const cases = {
        {0.5f, "0.500000"},
        {-1.25f, "-1.250000"},
        {3.0f, "3.000000"},
        {123456.789f, "123456.789062"},
        // The longest fixed-point text that fits: 30 characters.
        {1e23f, "99999997781963083612160.000000"},
        // Longer ones go out in exponent form instead of overflowing or being cut.
        {-1e23f, "-1.000000e+23"},
        {1e24f, "1.000000e+24"},
        {std::numeric_limits<float>::max(), "3.402823e+38"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.text);
        dsproc_bss_event event{k.score};
        slot->processBSSEvent(&event);
        EXPECT_EQ(Strings{std::string("slot 3, bss : { score \"") + k.text + "\" }"}, Out());
    }
}

// A bit counts only where the mask sets it: bit 29 is rx, 30 is tx and 31 is selcal. Both vad
// directions share one signal, and selcal gets a separate one after it. Bits below 29, such as
// 0x1234, are ignored.
TEST_F(SlotTest, FlagsEvents)
{
    TestSlot* slot = Make(3, 1, 1);
    constexpr std::uint32_t rx = 1u << 29, tx = 1u << 30, selcal = 1u << 31;
    struct Case {
        char const* what;
        std::uint32_t values;
        std::uint32_t mask;
        Strings signals;
    };
    std::vector<Case> const cases = {
        {"rx and selcal", rx, rx | selcal, {"slot 3, vad : { vad-rx TRUE }", "slot 3, selcal : { in-progress FALSE }"}},
        {"tx off", rx | selcal, tx, {"slot 3, vad : { vad-tx FALSE }"}},
        {"both directions", tx | 0x1234, rx | tx, {"slot 3, vad : { vad-rx FALSE, vad-tx TRUE }"}},
        {"selcal only", selcal, selcal, {"slot 3, selcal : { in-progress TRUE }"}},
        {"nothing valid", rx | tx | selcal, 0x0FFFFFFF, {}},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        dsproc_flags_event event{k.values, k.mask};
        slot->processFlagsEvent(&event);
        EXPECT_EQ(k.signals, Out());
    }
}

// Only type 1 (pd) is reported, with its value and timeout. Types 0, 2 and 0xFFFFFFFF are dropped
// with no signal and no log line.
TEST_F(SlotTest, RtpEventsOfTypePdOnly)
{
    TestSlot* slot = Make(3, 1, 1);
    rtp_event pd;
    pd.type = 1;
    pd.value = -3;
    pd.timeout = 500;
    slot->processRtpEvent(pd);
    EXPECT_EQ(Strings{"slot 3, rtp : pd : { value -3, timeout 500 }"}, Out());
    for (std::uint32_t type : {0u, 2u, 0xFFFFFFFFu}) {
        rtp_event other = pd;
        other.type = type;
        slot->processRtpEvent(other);
    }
    EXPECT_EQ(Strings{}, Out());
    EXPECT_EQ(Strings{}, timeline.take());
}

// on_release with no pending destroy leaves the slot in the table and calls no hook.
TEST_F(SlotTest, ReleaseWithoutADestroyDoesNothing)
{
    TestSlot* slot = Make(6, 1, 1);
    slot->on_release();
    EXPECT_EQ(slot, Slots::instance()->Find(6));
    EXPECT_EQ(Strings{}, takeNotes());
}

// BeforeDestroy on a slot that no factory recorded logs an internal error but still returns true.
TEST_F(SlotTest, TeardownOfASlotWithoutFactory)
{
    // Not made by a factory: said so, and it may go all the same.
    auto slot = loose(1, 1);
    EXPECT_TRUE(slot->BeforeDestroy());
    EXPECT_EQ(Strings{"0 err:slot: internal error!!! BeforeDestroy() not connected to factory"}, timeline.take());
}

} // namespace
