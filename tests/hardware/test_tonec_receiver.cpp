// The tone receiver service on the simulated "/dev/dtmf": the device opened on first use, the
// detector, rejection and echo canceller requests byte for byte with their log lines, event
// ids, the delivery of events to the one receiver of their timeslot, IVA apart from DTMF,
// receivers that go while their events wait, and a device that breaks.

#include "tonec_support.h"

#include "tests/board/fault_case.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

namespace {

using namespace tonectest;
namespace dtmf = Board::Dtmf;

using TonecReceiverTest = TonecTest;

// The four values are cast to unsigned for the setters. The configure test shows them in the
// record as twist, ratio, silence and noise.
LGCP::DTMFParams detectorParams(int twist, int ratio, int noise, int silence)
{
    LGCP::DTMFParams p;
    p.set_threshold().set_twist(static_cast<unsigned>(twist));
    p.ref_threshold().set_ratio(static_cast<unsigned>(ratio));
    p.ref_threshold().set_noise(static_cast<unsigned>(noise));
    p.set_level().set_silence(static_cast<unsigned>(silence));
    return p;
}

TEST_F(TonecReceiverTest, TheDeviceOpensAtTheFirstUseReadOnlyAndNonBlocking)
{
    // The receiver alone opens nothing. The first request opens the device, and only the
    // access-mode and O_NONBLOCK bits of its flags are compared.
    TestReceiver& r = receiver(5);
    EXPECT_EQ(0u, board().device(GetDTMFDevName())->opened);
    ASSERT_TRUE(r.echoCancel(true));
    Board::Sim::Device* d = board().device(GetDTMFDevName());
    ASSERT_EQ(1u, d->channels.size());
    EXPECT_EQ(O_RDONLY | O_NONBLOCK, d->channels[0]->flags() & (O_ACCMODE | O_NONBLOCK));
    // Every later request goes through the same open.
    ASSERT_TRUE(r.enableDTMF(true));
    // The second request reuses that open, so the open count stays at 1.
    EXPECT_EQ(1u, d->opened);
    EXPECT_TRUE(service().isOpen());
}

TEST_F(TonecReceiverTest, ConfigureRequestsCarryTheirRecordsAndLogTheirValues)
{
    TestReceiver& r = receiver(5);
    // 0x0A, 0x14, 0x28 and 0x1E are 10, 20, 40 and 30. The IVA record carries -30 as the 32-bit
    // two's complement FFFFFFE2.
    ASSERT_TRUE(r.configureDTMF(detectorParams(10, 20, 30, 40)));
    LGCP::IVAParams iva;
    iva.set_det_lvl_dB(-30);
    ASSERT_TRUE(r.configureIVA(iva));
    // The detector record puts silence before noise; the log line the other way round.
    EXPECT_EQ((std::vector<std::string>{"40144202 00000005 0000000A 00000014 00000028 0000001E",
                                        "4008420D 00000005 FFFFFFE2"}),
              device->notes);
    EXPECT_EQ("DTMF_CONFIGURE_DETECTOR ts=5 twist=10 ratio=20 noise=30 silence=40\n"
              "IVA_CONFIGURE_DETECTOR ts=5 det_lvl_dB=-30\n",
              logs->log());
    Board::Sim::Dtmf::Timeslot const* t = device->timeslot(5);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(40u, t->silence);
    EXPECT_EQ(-30, t->ivaLevel);
}

TEST_F(TonecReceiverTest, FailedConfigureRequestsAreLoggedWithTheirErrno)
{
    TestReceiver& r = receiver(6);
    ASSERT_TRUE(r.echoCancel(false)); // opens the device
    forget();
    // Neither fault has a count, so every configure request fails. Failures go to the error stream
    // and leave the log stream empty.
    failRequests(dtmf::configureDetector, EIO);
    failRequests(dtmf::ivaConfigure, EINVAL);
    EXPECT_FALSE(r.configureDTMF(detectorParams(1, 2, 3, 4)));
    EXPECT_FALSE(r.configureIVA(LGCP::IVAParams()));
    EXPECT_EQ("DTMF_CONFIGURE_DETECTOR fail: timeslot=6 errno=\"Input/output error\"\n"
              "IVA_CONFIGURE_DETECTOR fail: timeslot=6 errno=\"Invalid argument\"\n",
              logs->err());
    EXPECT_EQ("", logs->log());
}

// Ids come from one counter in the service, so a's enable takes 1 and b's takes 2. The disable is
// a value request carrying only the timeslot, and a keeps id 1 after it. Successful enables and
// disables are reported on the error stream as well.
TEST_F(TonecReceiverTest, DTMFEnableTakesAFreshIdAndDisableKeepsIt)
{
    TestReceiver& a = receiver(7);
    TestReceiver& b = receiver(8);
    ASSERT_TRUE(a.enableDTMF(true));
    ASSERT_TRUE(b.enableDTMF(true));
    ASSERT_TRUE(a.disableDTMF());
    EXPECT_EQ((std::vector<std::string>{"40084203 00000007 00000001", "40084203 00000008 00000002", "40044204 = 7"}),
              device->notes);
    EXPECT_EQ("DTMF_ENABLE_DETECTOR done: timeslot=7 id=1\n"
              "DTMF_ENABLE_DETECTOR done: timeslot=8 id=2\n"
              "DTMF_DISABLE_DETECTOR done: timeslot=7\n",
              logs->err());
    EXPECT_FALSE(a.dtmfDetectorOn());
    EXPECT_EQ(1u, a.dtmfEnableId());
    EXPECT_TRUE(b.dtmfDetectorOn());
    EXPECT_EQ(2u, b.dtmfEnableId());
}

// A disable with the detector already off and a second enable with it already on both succeed
// without a request and take no id, so lastId is still 1.
TEST_F(TonecReceiverTest, EnableOrDisableOfTheStateAlreadyHeldSendsNothing)
{
    TestReceiver& r = receiver(7);
    EXPECT_TRUE(r.disableDTMF());
    EXPECT_TRUE(r.enableDTMF(true));
    forget();
    EXPECT_TRUE(r.enableDTMF(true));
    EXPECT_TRUE(device->notes.empty());
    EXPECT_EQ(1u, service().lastId());
}

// echoCancel opens the device first, so after forget() the notes hold only the enable. With lastId
// at 0xFFFFFFFF, the next value, 0, is skipped and 1 is used.
TEST_F(TonecReceiverTest, IdsWrapPastZeroToOne)
{
    TestReceiver& r = receiver(7);
    r.echoCancel(true);
    service().setLastId(0xFFFFFFFFu);
    forget();
    ASSERT_TRUE(r.enableDTMF(true));
    EXPECT_EQ((std::vector<std::string>{"40084203 00000007 00000001"}), device->notes);
    EXPECT_EQ(1u, r.dtmfEnableId());
}

// The failing enable takes id 1, yet the receiver keeps id 0 and stays off, so the next enable
// gets 2. A failing disable likewise leaves the detector on.
TEST_F(TonecReceiverTest, AFailedEnableChangesNothingButUsesUpItsId)
{
    TestReceiver& r = receiver(7);
    failRequests(dtmf::enableDetector, EIO, 1);
    EXPECT_FALSE(r.enableDTMF(true));
    EXPECT_FALSE(r.dtmfDetectorOn());
    EXPECT_EQ(0u, r.dtmfEnableId());
    EXPECT_EQ("DTMF_ENABLE_DETECTOR fail: timeslot=7 id=1 errno=\"Input/output error\"\n", logs->err());
    ASSERT_TRUE(r.enableDTMF(true));
    EXPECT_EQ(2u, r.dtmfEnableId());

    failRequests(dtmf::disableDetector, EPERM, 1);
    EXPECT_FALSE(r.disableDTMF());
    EXPECT_TRUE(r.dtmfDetectorOn());
    EXPECT_NE(std::string::npos,
              logs->err().find("DTMF_DISABLE_DETECTOR fail: timeslot=7 errno=\"Operation not permitted\"\n"));
}

// One on/off request case: call is the receiver method under test, and word is the request word
// expected in the note.
struct OnOffCase {
    char const* name;
    bool (*call)(Hardware::TonecReceiver&, bool);
    bool on;
    std::uint32_t word;
    char const* ok;   // the log stream's line
    char const* fail; // the error stream's line
};

void PrintTo(OnOffCase const& c, std::ostream* os)
{
    *os << c.name;
}

class OnOffRequests : public TonecTest, public ::testing::WithParamInterface<OnOffCase> {};

// Each case sends a value request whose note reads "<word in eight hex digits> = <value>", with
// the timeslot as the value.
TEST_P(OnOffRequests, SendTheTimeslotAsTheValueAndLogTheOutcome)
{
    OnOffCase const& c = GetParam();
    TestReceiver& r = receiver(5);
    ASSERT_TRUE(c.call(r, c.on));
    char word[16];
    // Eight hex digits and the terminator fit in the 16 bytes.
    std::snprintf(word, sizeof word, "%08X", c.word);
    EXPECT_EQ(std::vector<std::string>{std::string(word) + " = 5"}, device->notes);
    EXPECT_EQ(std::string(c.ok) + "\n", logs->log());
    forget();
    // This fault has no count, so repeating the same call fails. The fault is cleared at the end
    // of the test.
    failRequests(c.word, EIO);
    EXPECT_FALSE(c.call(r, c.on));
    EXPECT_EQ(std::string(c.fail) + " timeslot=5 errno=\"Input/output error\"\n", logs->err());
    EXPECT_EQ("", logs->log());
    board().faults().clear();
}

// Adapters that give each receiver method the one signature the table's function pointer takes.
bool lms(Hardware::TonecReceiver& r, bool on) { return r.echoCancel(on); }
bool reject(Hardware::TonecReceiver& r, bool on) { return r.enableDTMFReject(on); }
bool iva(Hardware::TonecReceiver& r, bool on) { return r.enableIVA(on); }

INSTANTIATE_TEST_SUITE_P(
    Requests, OnOffRequests,
    ::testing::Values(OnOffCase{"LmsOn", lms, true, 0x40044206, "CHANNEL_LMS_ON[5] ok", "CHANNEL_LMS_ON fail:"},
                      OnOffCase{"LmsOff", lms, false, 0x40044207, "CHANNEL_LMS_OFF[5] ok", "CHANNEL_LMS_OFF fail:"},
                      OnOffCase{"RejectOn", reject, true, 0x40044209, "DTMF_REJECTION_ENABLE[5] ok",
                                "DTMF_REJECTION_ENABLE fail:"},
                      OnOffCase{"RejectOff", reject, false, 0x4004420A, "DTMF_REJECTION_DISABLE[5] ok",
                                "DTMF_REJECTION_DISABLE fail:"},
                      OnOffCase{"IvaOn", iva, true, 0x4004420B, "IVA_DETECTOR_ENABLE[5] ok",
                                "IVA_DETECTOR_ENABLE fail:"},
                      OnOffCase{"IvaOff", iva, false, 0x4004420C, "IVA_DETECTOR_DISABLE[5] ok",
                                "IVA_DETECTOR_DISABLE fail:"}),
    [](::testing::TestParamInfo<OnOffCase> const& info) { return std::string(info.param.name); });

// ---- events

TEST_F(TonecReceiverTest, AnEventOfTheCurrentEnableReachesItsReceiver)
{
    TestReceiver& r = receiver(3);
    ASSERT_TRUE(r.enableDTMF(true));
    logs->clear();
    // After detect(), the receiver holds one event with its code and timestamp, and the log line
    // ends with the current enable's id, 1.
    detect(3, 5, 123456);
    ASSERT_EQ(1u, r.events.size());
    EXPECT_EQ(5, r.events[0].code);
    EXPECT_EQ(123456, r.events[0].timestamp);
    EXPECT_EQ("dtmf event:  timestamp=123456 timeslot=3 code=5 id=1\n", logs->log());
    EXPECT_EQ("", logs->err());
}

TEST_F(TonecReceiverTest, EveryPendingRecordIsReadInOnePass)
{
    TestReceiver& r = receiver(3);
    ASSERT_TRUE(r.enableDTMF(true));
    // event() takes the code, timeslot, timestamp and id, as the log lines of the drop test show.
    // All four records reach the receiver in one delivery.
    deliver({event(1, 3, 10, 1), event(2, 3, 20, 1), event(17, 3, 30, 1), event(18, 3, 40, 1)});
    ASSERT_EQ(4u, r.events.size());
    EXPECT_EQ(18, r.events[3].code);
    EXPECT_EQ(40, r.events[3].timestamp);
}

TEST_F(TonecReceiverTest, AnEventOfAnUnknownTimeslotIsLoggedAndGoesNowhere)
{
    TestReceiver& r = receiver(3);
    ASSERT_TRUE(r.enableDTMF(true));
    logs->clear();
    // Timeslot 4 has no receiver, so there is one error line and no event.
    deliver({event(5, 4, 77, 1)});
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ("receive tonec event from unknown timeslot 4\n", logs->err());
}

TEST_F(TonecReceiverTest, EventsWithTheDetectorOffOrAnotherIdAreDropped)
{
    TestReceiver& off = receiver(3);
    TestReceiver& on = receiver(4);
    off.echoCancel(true);
    ASSERT_TRUE(on.enableDTMF(true));
    ASSERT_TRUE(on.disableDTMF());
    ASSERT_TRUE(on.enableDTMF(true)); // id 2
    logs->clear();
    // The first event reaches a receiver whose detector is off. The second reaches a receiver
    // whose current id is 2 while the event carries 1. Each is logged as received and then as
    // ignored, with the reason or the receiver's id.
    deliver({event(5, 3, 10, 0), event(6, 4, 11, 1)});
    EXPECT_TRUE(off.events.empty());
    EXPECT_TRUE(on.events.empty());
    EXPECT_EQ("dtmf event:  timestamp=10 timeslot=3 code=5 id=0\n"
              "ignore spurious dtmf event (DTMF disabled):  timestamp=10 timeslot=3 code=5 id=0\n"
              "dtmf event:  timestamp=11 timeslot=4 code=6 id=1\n"
              "ignore spurious dtmf event:  timestamp=11 timeslot=4 code=6 id=1 rid=2\n",
              logs->log());
}

TEST_F(TonecReceiverTest, OnlyTheOldestReceiverOfATimeslotIsOfferedItsEvents)
{
    TestReceiver& older = receiver(3);
    TestReceiver& newer = receiver(3);
    ASSERT_TRUE(newer.enableDTMF(true)); // id 1, but the older one is asked first
    ASSERT_TRUE(older.enableDTMF(true)); // id 2
    // Event id 1 belongs to newer's enable but is offered to older, whose id is 2, so it is
    // dropped. Event id 2 matches older and is delivered, and newer sees neither.
    deliver({event(1, 3, 1, 1), event(2, 3, 2, 2)});
    EXPECT_TRUE(newer.events.empty());
    ASSERT_EQ(1u, older.events.size());
    EXPECT_EQ(2, older.events[0].code);
}

TEST_F(TonecReceiverTest, AReceiverDestroyedWhileItsEventsWaitGetsNone)
{
    TestReceiver& r = receiver(3);
    ASSERT_TRUE(r.enableDTMF(true));
    // The event waits in the device until the loop runs, and the receiver is destroyed before
    // that.
    ASSERT_EQ(1, board().inject(GetDTMFDevName(), event(1, 3, 1, 1)));
    receivers.clear();
    // A new slot on the same timeslot does not inherit the old enable's events.
    TestReceiver& next = receiver(3);
    ASSERT_TRUE(next.enableDTMF(true)); // id 2
    // When the loop reads the waiting event, its id 1 meets the new receiver's id 2 and the event
    // is ignored.
    logs->clear();
    runFor(1);
    EXPECT_TRUE(next.events.empty());
    EXPECT_NE(std::string::npos, logs->log().find("ignore spurious dtmf event:  timestamp=1 timeslot=3 code=1 id=1 rid=2"));
}

TEST_F(TonecReceiverTest, AReceiverThatEndsInItsOwnEventGetsNoMoreOfThem)
{
    TestReceiver& r = receiver(3);
    ASSERT_TRUE(r.enableDTMF(true));
    // The handler destroys every receiver during the first event, so the second finds timeslot 3
    // without a receiver. That gives one unknown-timeslot error, while both events are still
    // logged as read.
    r.onEvent = [this](TestReceiver::Params const&) { receivers.clear(); };
    logs->clear();
    deliver({event(1, 3, 1, 1), event(2, 3, 2, 1)});
    EXPECT_EQ(1u, count(logs->err(), "receive tonec event from unknown timeslot 3"));
    EXPECT_EQ(2u, count(logs->log(), "dtmf event: "));
}

// ---- IVA apart from DTMF

TEST_F(TonecReceiverTest, AnIvaOnlyReceiverGetsItsIvaEvents)
{
    TestReceiver& r = receiver(9);
    ASSERT_TRUE(r.enableIVA(true));
    EXPECT_FALSE(r.dtmfDetectorOn());
    detect(9, 0x0300, 50); // IVA code 3, id 0: no DTMF enable on the timeslot
    ASSERT_EQ(1u, r.events.size());
    EXPECT_EQ(0x0300, r.events[0].code);
    // A DTMF digit is not delivered: the DTMF detector is off.
    deliver({event(4, 9, 51, 0)});
    EXPECT_EQ(1u, r.events.size());
    EXPECT_NE(std::string::npos, logs->log().find("ignore spurious dtmf event (DTMF disabled):  timestamp=51"));
}

TEST_F(TonecReceiverTest, IvaNeitherBlocksNorStopsTheDTMFDetector)
{
    TestReceiver& r = receiver(9);
    ASSERT_TRUE(r.enableIVA(true));
    forget();
    // The DTMF enable is sent although IVA is on.
    ASSERT_TRUE(r.enableDTMF(true));
    EXPECT_EQ(std::vector<std::string>{"40084203 00000009 00000001"}, device->notes);
    ASSERT_TRUE(r.enableIVA(false));
    EXPECT_TRUE(r.dtmfDetectorOn());
    detect(9, 7, 60);
    ASSERT_EQ(1u, r.events.size());
    // IVA events now go nowhere.
    logs->clear();
    // 0x1500 is the 5376 of the log. With IVA switched off the event is dropped, while the DTMF
    // detector stays on.
    deliver({event(0x1500, 9, 61, 1)});
    EXPECT_EQ(1u, r.events.size());
    EXPECT_EQ("dtmf event:  timestamp=61 timeslot=9 code=5376 id=1\n"
              "ignore spurious dtmf event (IVA disabled):  timestamp=61 timeslot=9 code=5376 id=1\n",
              logs->log());
}

TEST_F(TonecReceiverTest, IvaEventsCarryTheDTMFEnableIdOnceThereIsOne)
{
    TestReceiver& r = receiver(9);
    ASSERT_TRUE(r.enableIVA(true));
    ASSERT_TRUE(r.enableDTMF(true));
    ASSERT_TRUE(r.disableDTMF());
    // The two enables take ids 1 and 2.
    ASSERT_TRUE(r.enableDTMF(true)); // id 2
    // The driver stamps the last DTMF enable's id, kept after the detector goes off.
    ASSERT_TRUE(r.disableDTMF());
    // The IVA event is delivered although the DTMF detector is off.
    detect(9, 0x1500, 70); // ring-off
    ASSERT_EQ(1u, r.events.size());
    EXPECT_EQ(0x1500, r.events[0].code);
    // One of an earlier enable is stale.
    deliver({event(0x0100, 9, 71, 1)});
    EXPECT_EQ(1u, r.events.size());
    EXPECT_NE(std::string::npos, logs->log().find("ignore spurious dtmf event:  timestamp=71 timeslot=9 code=256 id=1 rid=2"));
}

// ---- tidying up

TEST_F(TonecReceiverTest, CleanBeforeDestroyUndoesWhatTheReceiverSwitchedOn)
{
    TestReceiver& fresh = receiver(1);
    fresh.echoCancel(true);
    forget();
    // A receiver that only switched the echo canceller on sends nothing at clean-up.
    fresh.CleanBeforeDestroy();
    EXPECT_TRUE(device->notes.empty());

    TestReceiver& r = receiver(2);
    ASSERT_TRUE(r.enableDTMF(true));
    ASSERT_TRUE(r.enableIVA(true));
    ASSERT_TRUE(r.enableDTMFReject(true));
    ASSERT_TRUE(r.echoCancel(true));
    forget();
    // Destroying the receiver sends the DTMF disable, then the IVA disable, then the rejection
    // disable, each with timeslot 2 as its value. The words match the on/off table above.
    receivers.pop_back();
    // The echo canceller and the generator are left as they are.
    EXPECT_EQ((std::vector<std::string>{"40044204 = 2", "4004420C = 2", "4004420A = 2"}), device->notes);
    Board::Sim::Dtmf::Timeslot const* t = device->timeslot(2);
    EXPECT_FALSE(t->dtmfOn);
    EXPECT_FALSE(t->ivaOn);
    EXPECT_FALSE(t->rejection);
    EXPECT_TRUE(t->echoCanceller);
}

// ---- a device that is missing or breaks

TEST_F(TonecReceiverTest, WithoutTheDeviceEnablesFailAndConfiguresRetryTheOpen)
{
    // Fault's last field is the remaining count. The first two opens fail with ENOENT, so the
    // enable's and the first configure's attempts fail, and the second configure's open succeeds.
    board().faults().add(Fault{Fault::Open, GetDTMFDevName(), true, 0, ENOENT, 0, 2});
    TestReceiver& r = receiver(5);
    // With the open failed, the enable request itself fails with EBADF and still uses up id 1.
    EXPECT_FALSE(r.enableDTMF(true));
    EXPECT_EQ("open tonec fail, DTMF proceeding disabled: No such file or directory\n"
              "DTMF_ENABLE_DETECTOR fail: timeslot=5 id=1 errno=\"Bad file descriptor\"\n",
              logs->err());
    logs->clear();
    EXPECT_FALSE(r.configureDTMF(detectorParams(1, 2, 3, 4)));
    EXPECT_EQ("open tonec fail, DTMF proceeding disabled: No such file or directory\n"
              "configure DTMF fail: (interface not opened) timeslot=5\n",
              logs->err());
    logs->clear();
    // The open works again: the configure opens the device and events flow.
    EXPECT_TRUE(r.configureDTMF(detectorParams(1, 2, 3, 4)));
    EXPECT_TRUE(service().isOpen());
    ASSERT_TRUE(r.enableDTMF(true));
    detect(5, 3, 1);
    EXPECT_EQ(1u, r.events.size());
}

TEST_F(TonecReceiverTest, ConfigureIvaWithoutTheDeviceNamesItsOperation)
{
    // With a remaining count of -1 every open fails. configureIVA logs the open failure twice and
    // its own failure, which names IVA.
    board().faults().add(Fault{Fault::Open, GetDTMFDevName(), true, 0, ENODEV, 0, -1});
    TestReceiver& r = receiver(5);
    EXPECT_FALSE(r.configureIVA(LGCP::IVAParams()));
    EXPECT_EQ(2u, count(logs->err(), "open tonec fail, DTMF proceeding disabled: No such device\n"));
    EXPECT_NE(std::string::npos, logs->err().find("configure IVA fail: (interface not opened) timeslot=5\n"));
}

class BrokenReads : public TonecTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BrokenReads, EndTheDeviceEventsOnceInsteadOfSpinning)
{
    FaultCase const& c = GetParam();
    TestReceiver& r = receiver(3);
    ASSERT_TRUE(r.enableDTMF(true));
    // The read fault stays for the whole run. Both injected events are lost, one error line for
    // the fault kind is logged, and the device is closed.
    board().faults().add(Fault{c.kind, GetDTMFDevName(), true, 0, c.error, c.length, -1});
    ASSERT_EQ(1, board().inject(GetDTMFDevName(), event(1, 3, 1, 1)));
    ASSERT_EQ(1, board().inject(GetDTMFDevName(), event(2, 3, 2, 1)));
    logs->clear();
    // polls is the wait count before the run, so the difference below counts the loop's waits in
    // this one second.
    std::size_t const polls = VirtualTime::waits.size();
    {
        VirtualTime::PollBound bound(100);
        runFor(1000);
    }
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(std::string(c.line) + "\n", logs->err());
    EXPECT_FALSE(service().isOpen());
    // The loop slept through the second instead of polling the broken device again and again.
    EXPECT_LT(VirtualTime::waits.size() - polls, 10u);
    // A configure opens the device afresh.
    board().faults().clear();
    // With the fault cleared, a configure opens the device again.
    EXPECT_TRUE(r.configureDTMF(detectorParams(1, 2, 3, 4)));
    EXPECT_TRUE(service().isOpen());
}

// A 4-byte read, an empty read, a read error and a hang-up each stop the events with their own
// line.
INSTANTIATE_TEST_SUITE_P(
    Reads, BrokenReads,
    ::testing::Values(FaultCase{"Short", Fault::ReadShort, 0, 4, "short read from tonec: 4 bytes, DTMF events stopped"},
                      FaultCase{"Empty", Fault::ReadEmpty, 0, 0, "short read from tonec: 0 bytes, DTMF events stopped"},
                      FaultCase{"Error", Fault::ReadError, EIO, 0,
                                "fail to read from tonec: Input/output error, DTMF events stopped"},
                      FaultCase{"HangUp", Fault::HangUp, 0, 0, "tonec device failed, DTMF events stopped"}),
    faultCaseName);

TEST_F(TonecReceiverTest, ADeviceThatGoesAwayEndsItsEvents)
{
    TestReceiver& r = receiver(3);
    ASSERT_TRUE(r.enableDTMF(true));
    // The board's model of the device ends every open of it.
    board().setModel(GetDTMFDevName(), std::make_unique<NotingDtmf>());
    logs->clear();
    runFor(1000);
    EXPECT_EQ("short read from tonec: 0 bytes, DTMF events stopped\n", logs->err());
    EXPECT_FALSE(service().isOpen());
}

TEST_F(TonecReceiverTest, AnErrorWithoutDataEndsTheDeviceEvents)
{
    TestReceiver& r = receiver(3);
    ASSERT_TRUE(r.enableDTMF(true));
    logs->clear();
    // Without any bit the handler does nothing.
    service().OnEvent(-1, 0);
    EXPECT_TRUE(service().isOpen());
    // POLLERR alone, with no data, is enough to log the failure and close the device.
    service().OnEvent(-1, POLLERR);
    EXPECT_EQ("tonec device failed, DTMF events stopped\n", logs->err());
    EXPECT_FALSE(service().isOpen());
}

} // namespace
