// The tone generator of a receiver's timeslot on the simulated "/dev/dtmf", read off the
// device's timeline on the loop's virtual clock: DTMF strings with their 70 ms steps, strings
// replaced or stopped, durations held to their range, the wait-tone cadence and how it meets a
// string, single settings, and SELCAL calls byte for byte.

#include "tonec_support.h"

#include "messages/TERM.h"

#include <cerrno>

namespace {

using namespace tonectest;
namespace dtmf = Board::Dtmf;

// One DTMF pair: the low and the high frequency, in Hz.
struct Tone {
    int freq1, freq2;
};

// Only the digit list is set. Amplitudes and durations stay unset, so tests built on this helper
// see the defaults: 16384 per tone and 70 ms steps.
LGCP::TranslateDtmfParams digits(std::vector<Tone> const& tones)
{
    LGCP::TranslateDtmfParams p;
    auto list = p.set_digits();
    for (Tone const& t : tones) {
        LGCP::DualTone d;
        d.set_freq1(t.freq1);
        d.set_freq2(t.freq2);
        list.push_back(d);
    }
    return p;
}

// The standard DTMF pairs for the keys 1, 2, 3 and 4.
Tone const one{697, 1209}, two{697, 1336}, three{697, 1477}, four{770, 1209};

class ToneGeneratorTest : public TonecTest {
protected:
    void SetUp() override
    {
        TonecTest::SetUp();
        // Every time in timeline() and completedAfterStart() is counted from here; tests that
        // forget() the timeline move start too, so +0 stays at the new start.
        start = VirtualTime::ms();
    }

    // The generator settings and SELCAL calls since `start`, each with its time after it:
    // "+70 dial 1000/1000 0/0".
    std::vector<std::string> timeline() const
    {
        std::vector<std::string> out;
        for (auto const& s : device->timeline()) {
            std::string text = s.text();
            // Drops everything up to the value after " ts=". In "x ts=5 dial 1/2 3/4", " ts=" is
            // at 1 and the next space after 2 is at 6, so the text from 7 is "dial 1/2 3/4".
            text = text.substr(text.find(' ', text.find(" ts=") + 1) + 1);
            out.push_back("+" + std::to_string(s.ms - start) + " " + text);
        }
        return out;
    }
    std::vector<std::uint32_t> completedAfterStart(TestReceiver const& r) const
    {
        std::vector<std::uint32_t> out;
        for (std::uint32_t t : r.completions)
            out.push_back(t - start);
        return out;
    }

    std::uint32_t start = 0;
};

// The first note is the generator record in hex: 0x02B9 = 697, 0x04B9 = 1209 and 0x4000 = 16384,
// the same values the timeline shows.
TEST_F(ToneGeneratorTest, TwoDigitsPlayIn70MsStepsAndCompleteAfterTheLastPause)
{
    TestReceiver& r = receiver(5);
    r.translateDTMF(digits({one, two}));
    EXPECT_TRUE(r.is_inDTMFTransmit());
    runFor(1000);
    // Each digit is a 70 ms tone followed by a 70 ms pause, and the pause is the 1000/1000 0/0
    // silence setting. After the last pause, at 2 × 140 = 280, the generator goes to 0/0 0/0 and
    // the completion comes at that same moment.
    EXPECT_EQ((std::vector<std::string>{"+0 dial 697/1209 16384/16384", "+70 dial 1000/1000 0/0",
                                        "+140 dial 697/1336 16384/16384", "+210 dial 1000/1000 0/0",
                                        "+280 dial 0/0 0/0"}),
              timeline());
    EXPECT_EQ(std::vector<std::uint32_t>{280}, completedAfterStart(r));
    EXPECT_FALSE(r.is_inDTMFTransmit());
    // The generator record, byte for byte: timeslot, freq1, freq2, amp1, amp2.
    EXPECT_EQ("400C4205 00000005 02B9 04B9 4000 4000", device->notes.at(0));
}

TEST_F(ToneGeneratorTest, AnEmptyStringSetsTheGeneratorOffAndCompletesAtOnce)
{
    TestReceiver& r = receiver(5);
    // With no digit there is no step to wait for. The off setting and the completion both come
    // from inside translateDTMF, since the loop never runs.
    r.translateDTMF(digits({}));
    EXPECT_EQ(std::vector<std::string>{"+0 dial 0/0 0/0"}, timeline());
    EXPECT_EQ(std::vector<std::uint32_t>{0}, completedAfterStart(r));
    EXPECT_FALSE(r.is_inDTMFTransmit());
}

TEST_F(ToneGeneratorTest, AmplitudesAndDurationsOfTheStringAreUsed)
{
    TestReceiver& r = receiver(5);
    // 65536 + 941 keeps 941 in its low 16 bits, -1 gives 65535, and amp2 0x12345 gives 0x2345 =
    // 9029. With a 100 ms tone and a 50 ms pause, the steps fall at 0, 100, 150, 250 and 300.
    LGCP::TranslateDtmfParams p = digits({one, {65536 + 941, -1}});
    p.set_amp1(1000);
    p.set_amp2(0x12345);
    p.set_toneDuration(100);
    p.set_pauseDuration(50);
    r.translateDTMF(p);
    runFor(1000);
    // Frequencies and amplitudes are taken by their low 16 bits.
    EXPECT_EQ((std::vector<std::string>{"+0 dial 697/1209 1000/9029", "+100 dial 1000/1000 0/0",
                                        "+150 dial 941/65535 1000/9029", "+250 dial 1000/1000 0/0",
                                        "+300 dial 0/0 0/0"}),
              timeline());
    EXPECT_EQ(std::vector<std::uint32_t>{300}, completedAfterStart(r));
}

struct Clamp {
    char const* name;
    int given;
    unsigned used;
};

void PrintTo(Clamp const& c, std::ostream* os)
{
    *os << c.name;
}

class Durations : public ToneGeneratorTest, public ::testing::WithParamInterface<Clamp> {};

TEST_P(Durations, AreHeldBetween10And10000Ms)
{
    Clamp const& c = GetParam();
    TestReceiver& r = receiver(5);
    LGCP::TranslateDtmfParams p = digits({one});
    p.set_toneDuration(c.given);
    p.set_pauseDuration(c.given);
    r.translateDTMF(p);
    // Twice the longest allowed duration plus 100 ms lets even a clamped 10000 ms tone and pause
    // run out.
    runFor(2 * 10000 + 100);
    std::string const at = std::to_string(c.used);
    EXPECT_EQ((std::vector<std::string>{"+0 dial 697/1209 16384/16384", "+" + at + " dial 1000/1000 0/0",
                                        "+" + std::to_string(2 * c.used) + " dial 0/0 0/0"}),
              timeline());
}

// Values under 10, zero and negatives included, become 10, and values over 10000 become 10000
// however large. 2000000000 still fits in an int.
INSTANTIATE_TEST_SUITE_P(Clamped, Durations,
                         ::testing::Values(Clamp{"Zero", 0, 10}, Clamp{"Negative", -5, 10}, Clamp{"Short", 9, 10},
                                           Clamp{"Lowest", 10, 10}, Clamp{"Plain", 250, 250},
                                           Clamp{"Highest", 10000, 10000}, Clamp{"Long", 10001, 10000},
                                           Clamp{"Days", 2000000000, 10000}),
                         [](::testing::TestParamInfo<Clamp> const& info) { return std::string(info.param.name); });

TEST_F(ToneGeneratorTest, ASecondStringDuringOneReplacesWhatIsLeftAndCompletesOnce)
{
    TestReceiver& r = receiver(5);
    r.translateDTMF(digits({one, two, three}));
    runFor(100); // digit 1 played, in its pause
    LGCP::TranslateDtmfParams next = digits({four});
    next.set_toneDuration(30);
    next.set_pauseDuration(20);
    // The new string's 30 ms tone and 20 ms pause follow the old pause that ends at 140, so the
    // end comes at 140 + 30 + 20 = 190. The replaced string never completes on its own, so only
    // one completion is recorded.
    r.translateDTMF(next);
    runFor(1000);
    // The pending pause keeps its 70 ms; the new digit and durations follow.
    EXPECT_EQ((std::vector<std::string>{"+0 dial 697/1209 16384/16384", "+70 dial 1000/1000 0/0",
                                        "+140 dial 770/1209 16384/16384", "+170 dial 1000/1000 0/0",
                                        "+190 dial 0/0 0/0"}),
              timeline());
    EXPECT_EQ(std::vector<std::uint32_t>{190}, completedAfterStart(r));
}

TEST_F(ToneGeneratorTest, DisableWithoutForceDoesNothingWhenNoStringRuns)
{
    TestReceiver& r = receiver(5);
    // Without force and with no string running, the call returns false and sends nothing; with
    // force the off setting is sent anyway.
    EXPECT_FALSE(r.disableToneGenerator(false));
    EXPECT_TRUE(device->notes.empty());
    EXPECT_TRUE(r.disableToneGenerator(true));
    EXPECT_EQ(std::vector<std::string>{"+0 dial 0/0 0/0"}, timeline());
    // With force but a failing request, the result is false, and the error line carries the
    // timeslot and the errno text.
    failRequests(dtmf::dial, EIO, 1);
    logs->clear();
    EXPECT_FALSE(r.disableToneGenerator(true));
    EXPECT_EQ("DTMF_DIAL fail: timeslot=5 errno=\"Input/output error\"\n", logs->err());
}

TEST_F(ToneGeneratorTest, DisableStopsARunningStringWithoutCompletingIt)
{
    TestReceiver& r = receiver(5);
    r.translateDTMF(digits({one, two}));
    runFor(100);
    // The stop at 100 ms cuts digit 1's pause short. The off setting comes at +100, and neither
    // digit 2 nor a completion follows.
    EXPECT_TRUE(r.disableToneGenerator(false));
    EXPECT_FALSE(r.is_inDTMFTransmit());
    runFor(1000);
    EXPECT_EQ((std::vector<std::string>{"+0 dial 697/1209 16384/16384", "+70 dial 1000/1000 0/0",
                                        "+100 dial 0/0 0/0"}),
              timeline());
    EXPECT_TRUE(r.completions.empty());
    // The next string starts afresh.
    r.translateDTMF(digits({three}));
    runFor(1000);
    EXPECT_EQ(1u, r.completions.size());
}

TEST_F(ToneGeneratorTest, AFailingSettingIsLoggedAndTheStringGoesOn)
{
    TestReceiver& r = receiver(7);
    // Only the first dial request fails, and that is the digit's tone at +0, which is therefore
    // missing from the timeline. The pause and the end keep their 70 ms steps, and the string
    // still completes at 140.
    failRequests(dtmf::dial, EIO, 1);
    r.translateDTMF(digits({one}));
    runFor(1000);
    EXPECT_EQ("DTMF_DIAL fail: timeslot=7 errno=\"Input/output error\"\n", logs->err());
    EXPECT_EQ((std::vector<std::string>{"+70 dial 1000/1000 0/0", "+140 dial 0/0 0/0"}), timeline());
    EXPECT_EQ(std::vector<std::uint32_t>{140}, completedAfterStart(r));
}

TEST_F(ToneGeneratorTest, SingleSettingsAndSilence)
{
    TestReceiver& r = receiver(5);
    // The record carries 0x03FC = 1020 and 0x0BB8 = 3000. Silence is the same 1000/1000 0/0
    // setting the strings use for their pauses, and the simulated timeslot keeps freq2 at 1000
    // after it.
    EXPECT_TRUE(r.enableToneGenerator(1020, 0, 3000, 0));
    EXPECT_TRUE(r.enableSilence());
    EXPECT_EQ((std::vector<std::string>{"+0 dial 1020/0 3000/0", "+0 dial 1000/1000 0/0"}), timeline());
    EXPECT_EQ("400C4205 00000005 03FC 0000 0BB8 0000", device->notes.at(0));
    Board::Sim::Dtmf::Timeslot const* t = device->timeslot(5);
    EXPECT_EQ(1000u, t->generator.freq2);
}

TEST_F(ToneGeneratorTest, ADestroyedReceiverPlaysNoMoreSteps)
{
    receiver(5).translateDTMF(digits({one, two}));
    // At 30 ms the first tone is playing; once the receiver is gone, no pause, second digit or off
    // setting follows.
    runFor(30);
    receivers.clear();
    runFor(1000);
    EXPECT_EQ(std::vector<std::string>{"+0 dial 697/1209 16384/16384"}, timeline());
}

// ---- the wait tone

TEST_F(ToneGeneratorTest, TheWaitToneIsA425HzBurstOfASecondEveryFourSeconds)
{
    TestReceiver& r = receiver(5);
    // The burst is 425 Hz at amplitude 2048 for 1000 ms, followed by silence until 4000 ms after
    // the burst began. Within 8500 ms that gives bursts at 0, 4000 and 8000.
    r.activateAudibleCall();
    runFor(8500);
    EXPECT_EQ((std::vector<std::string>{"+0 dial 425/0 2048/2048", "+1000 dial 1000/1000 0/0",
                                        "+4000 dial 425/0 2048/2048", "+5000 dial 1000/1000 0/0",
                                        "+8000 dial 425/0 2048/2048"}),
              timeline());
    // Started again, it restarts with a burst.
    forget();
    // forget() empties the timeline, and start moves with it so the restart reads as +0.
    start = VirtualTime::ms();
    r.activateAudibleCall();
    runFor(1500);
    EXPECT_EQ((std::vector<std::string>{"+0 dial 425/0 2048/2048", "+1000 dial 1000/1000 0/0"}), timeline());
}

class CancelledWaitTone : public ToneGeneratorTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(CancelledWaitTone, StaysOffForGood)
{
    TestReceiver& r = receiver(5);
    r.activateAudibleCall();
    // 500 ms is inside the first burst, 2500 ms is in the silence, and 4100 ms is just after the
    // second burst began. In each case the cancel sends only the off setting, and nothing follows
    // for 20 s.
    runFor(GetParam());
    forget();
    start = VirtualTime::ms();
    r.cancelAudibleCall();
    runFor(20000);
    EXPECT_EQ(std::vector<std::string>{"+0 dial 0/0 0/0"}, timeline());
}

// In the burst, in the silence, just after a burst started again.
INSTANTIATE_TEST_SUITE_P(During, CancelledWaitTone, ::testing::Values(500u, 2500u, 4100u),
                         [](auto const& info) { return "At" + std::to_string(info.param) + "ms"; });

TEST_F(ToneGeneratorTest, CancellingTheWaitToneDuringAStringChangesNothing)
{
    TestReceiver& r = receiver(5);
    r.translateDTMF(digits({one}));
    runFor(30);
    // The cancel has no wait tone to stop, so the string keeps its pause at 70 and its end and
    // completion at 140.
    r.cancelAudibleCall();
    runFor(1000);
    EXPECT_EQ((std::vector<std::string>{"+0 dial 697/1209 16384/16384", "+70 dial 1000/1000 0/0",
                                        "+140 dial 0/0 0/0"}),
              timeline());
    EXPECT_EQ(std::vector<std::uint32_t>{140}, completedAfterStart(r));
}

TEST_F(ToneGeneratorTest, AWaitToneDuringAStringStopsTheStringFirst)
{
    TestReceiver& r = receiver(5);
    r.translateDTMF(digits({one, two}));
    runFor(30);
    // Starting the wait tone at 30 ms ends the string at once: no pause at 70 and no completion.
    // The burst comes at +30 and its silence 1000 ms later.
    r.activateAudibleCall();
    EXPECT_FALSE(r.is_inDTMFTransmit());
    runFor(2000);
    EXPECT_EQ((std::vector<std::string>{"+0 dial 697/1209 16384/16384", "+30 dial 425/0 2048/2048",
                                        "+1030 dial 1000/1000 0/0"}),
              timeline());
    EXPECT_TRUE(r.completions.empty());
    // The wait tone can be cancelled, and a later string plays.
    r.cancelAudibleCall();
    forget();
    start = VirtualTime::ms();
    // After the cancel, a new string plays from its start and completes once.
    r.translateDTMF(digits({three}));
    runFor(1000);
    EXPECT_EQ((std::vector<std::string>{"+0 dial 697/1477 16384/16384", "+70 dial 1000/1000 0/0",
                                        "+140 dial 0/0 0/0"}),
              timeline());
    EXPECT_EQ(1u, r.completions.size());
}

TEST_F(ToneGeneratorTest, AStringDuringTheWaitToneTakesOverAndTheToneDoesNotResume)
{
    TestReceiver& r = receiver(5);
    r.activateAudibleCall();
    runFor(500);
    // The string replaces the burst at 500 ms. Once it completes at 640, no burst comes back in
    // the remaining time.
    r.translateDTMF(digits({one}));
    runFor(10000);
    EXPECT_EQ((std::vector<std::string>{"+0 dial 425/0 2048/2048", "+500 dial 697/1209 16384/16384",
                                        "+570 dial 1000/1000 0/0", "+640 dial 0/0 0/0"}),
              timeline());
    EXPECT_EQ(std::vector<std::uint32_t>{640}, completedAfterStart(r));
}

// ---- SELCAL

TERM::SelcalCommand selcal(std::string const& signs, int amp = -1)
{
    TERM::SelcalCommand c;
    c.set_signs(signs);
    // A negative amp leaves the amplitude unset, so the default applies.
    if (amp >= 0)
        c.set_amp(amp);
    return c;
}

TEST_F(ToneGeneratorTest, SelcalSendsTheFirstFourSignsWithTheDefaultAmplitude)
{
    TestReceiver& r = receiver(5);
    // Only ABCD of the six signs go out. 0x2EE0 = 12000 is the default amplitude, and 41424344
    // holds the ASCII codes of ABCD.
    r.translateSelcal(selcal("ABCDEF"));
    ASSERT_EQ(1u, device->notes.size());
    EXPECT_EQ("400C420E 00000005 2EE0 41424344 0000", device->notes[0]);
    EXPECT_EQ(std::vector<std::string>{"+0 selcal ABCD amp=12000"}, timeline());
    EXPECT_EQ("", logs->err());
    // The generator and its timer are not touched.
    EXPECT_FALSE(r.is_inDTMFTransmit());
    // 0x10000 + 500 keeps its low 16 bits, 0x01F4 = 500; 50515253 holds the ASCII codes of PQRS.
    r.translateSelcal(selcal("PQRS", 0x10000 + 500));
    EXPECT_EQ("400C420E 00000005 01F4 50515253 0000", device->notes.at(1));
}

TEST_F(ToneGeneratorTest, SelcalWithThreeSignsOrFewerSendsNothing)
{
    TestReceiver& r = receiver(5);
    // Three signs and no signs both fall short of four: each logs its signs and sends no record.
    r.translateSelcal(selcal("ABC"));
    r.translateSelcal(selcal(""));
    EXPECT_TRUE(device->notes.empty());
    EXPECT_EQ("SELCAL_DIAL fail: timeslot=5 incorect signs:ABC\n"
              "SELCAL_DIAL fail: timeslot=5 incorect signs:\n",
              logs->err());
}

TEST_F(ToneGeneratorTest, AFailedSelcalIsLogged)
{
    TestReceiver& r = receiver(5);
    // The one failed selcal request shows up as a single error line with the errno text.
    failRequests(dtmf::selcalDial, EBUSY, 1);
    r.translateSelcal(selcal("ABCD", 100));
    EXPECT_EQ("SELCAL_DIAL fail: timeslot=5 errno=\"Device or resource busy\"\n", logs->err());
}

} // namespace
