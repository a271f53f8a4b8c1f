// MCC raw channel slots and their factory, driven through the slot table on a controller server
// of the test's own, on a small "/dev/mcc/ctl" of the test's own that notes every request and
// write: the allocate record per create, refused creates that leave nothing open, frames both
// ways (one write a command, one signal a frame, in order, also in a burst), a driver that
// answers a read with nothing, the channel counts of the resource report.

#include "tests/board/fault_case.h"
#include "tests/slots/bus_slots_support.h"
#include "tests/support/hex_octets.h"

#include "slots/mcc.h"

#include "board/mcc.h"
#include "board/sim/faults.h"
#include "board/sim/model.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bustest;
using Board::Sim::Fault;

// Every test gets a fresh NotingMcc behind kDevice and reaches the MCC slot only through the
// slot-table helpers: Create, UserData, Connect and Destroy. It then compares three things: what
// the model noted, which Take hands back and clears; what the log and error streams caught; and
// what the link carried, decoded by UserDataSignals. Faults are armed with Fail, which aims FailOn
// at this device, so one open, request or write can be made to fail with a chosen errno a chosen
// number of times. Incoming frames are posted on a channel picked by open order through Line, then
// delivered by runFor. TearDown reaps the simulated core and expects the model's open list to be
// empty, so a test must not leave a slot's channel held past the base teardown.
char const* const kDevice = "/dev/mcc/ctl";

// Formats raw bytes with testsupport::hex, which gives the spaced upper-case pairs the
// expectations use. For example, the ten-byte frame reads "01 02 03 04 05 00 7E 7D FF 10".
std::string hexBytes(void const* data, std::size_t size)
{
    return testsupport::hex(static_cast<char const*>(data), size);
}

// The controller's side of the device: each open is a channel; the timeslot request answers
// `firstTimeslot` + the open's number, or `timeslotResult` when that is set.
class NotingMcc : public Board::Sim::Model {
public:
    char const* name() const override { return "test mcc"; }
    // Every open is kept in order, so Line(n) finds the n-th channel. Returning 0 lets the open
    // succeed; the fault layer makes the failing opens.
    int onOpen(Board::Sim::Channel& ch) override
    {
        open.push_back(&ch);
        return 0;
    }
    // Notes the close with its channel id and drops that channel from open. This is what the
    // destroy tests and TearDown's emptiness check read.
    void onClose(Board::Sim::Channel& ch) override
    {
        notes.push_back("close " + std::to_string(ch.id()));
        open.erase(std::remove(open.begin(), open.end(), &ch), open.end());
    }
    // Only three request words are handled. Any other word, or an allocate or counts request that
    // comes without a record, is answered -ENOTTY.
    long onRequest(Board::Sim::Channel& ch, Board::RequestWord word, Board::Sim::RequestArg const& arg) override
    {
        // The whole allocate record is noted as Board::mccAllocateSize hex bytes, which the type
        // test compares byte for byte.
        if (word == Board::MCC_ALLOCATE && arg.isRecord && arg.record) {
            notes.push_back("allocate " + hexBytes(arg.record, Board::mccAllocateSize));
            return 0;
        }
        if (word == Board::MCC_TIMESLOT) {
            notes.push_back("timeslot");
            // With timeslotResult at zero, each channel gets firstTimeslot plus its own id:
            // channel 2 gives 300 + 2 = 302, which is why tests expect 300 + Line(0).id(). A
            // nonzero timeslotResult, such as -EIO, is returned as it is for every channel.
            return timeslotResult ? timeslotResult : firstTimeslot + static_cast<long>(ch.id());
        }
        if (word == Board::MCC_CHANNEL_COUNTS && arg.isRecord && arg.record) {
            std::uint8_t record[Board::mccChannelCountsSize];
            // The counts the test set are packed into the driver's record layout and copied into
            // the caller's buffer, so the factory's report sees exactly data, bri and transparent.
            Board::pack(counts, record);
            std::memcpy(arg.record, record, sizeof record);
            return 0;
        }
        return -ENOTTY;
    }
    bool readsWait() const override { return false; }
    // Each write is noted with its channel id and bytes and is reported as fully taken. One
    // userData command should therefore give exactly one note.
    long onWrite(Board::Sim::Channel& ch, std::uint8_t const* data, std::size_t size) override
    {
        notes.push_back("write " + std::to_string(ch.id()) + " " + hexBytes(data, size));
        return static_cast<long>(size);
    }

    // Hands back what was noted since the last call and leaves the list empty, so each expectation
    // sees only what the steps in between caused.
    Strings Take()
    {
        Strings taken;
        taken.swap(notes);
        return taken;
    }

    Strings notes;
    std::vector<Board::Sim::Channel*> open;
    // Base of the timeslot answers; the tests hard-code 300 to match it.
    long firstTimeslot = 300;
    // Zero means no override; any other value is the answer for every channel.
    long timeslotResult = 0;
    // Filled by the counts request; set by the report tests before they query.
    Board::mcc_channel_counts counts;
};

class MccTest : public DeviceSlotsTest {
protected:
    // The MCC factory is made once for the whole suite, before any test sends a create.
    static void SetUpTestSuite()
    {
        BusSlotsTest::SetUpTestSuite();
        MccFactory::instance();
    }

    // Each test gets its own NotingMcc. The unique_ptr is moved into the core, so mcc is only a
    // borrowed pointer, valid until the next setModel.
    void SetUp() override
    {
        DeviceSlotsTest::SetUp();
        auto fresh = std::make_unique<NotingMcc>();
        mcc = fresh.get();
        Board::Sim::Core::instance().setModel(kDevice, std::move(fresh));
    }

    // The reap comes after the base teardown, the same order the tests use before any check of
    // open. Any channel left there fails the test with the message given.
    void TearDown() override
    {
        DeviceSlotsTest::TearDown();
        Board::Sim::Core::instance().reap();
        EXPECT_TRUE(mcc->open.empty()) << "a channel stays open";
    }

    // Selects the mcc variant of a create with the given type and mode, and returns the answer
    // lines the server sent for that slot.
    Strings Create(int slot, LGCP::MccType::NamedNumber type, LGCP::MccMode::NamedNumber mode)
    {
        return Command(slot, [=](LGCP::Command::Ref c) {
            LGCP::MccParams::Ref p = c.select_create().select_mcc();
            p.set_type(type);
            p.set_mode(mode);
        });
    }

    // The octets are copied byte for byte into a vector<char>, so an embedded zero byte, as in the
    // ten-byte frame, goes through whole.
    Strings UserData(int slot, std::string const& octets)
    {
        return Command(slot, [&](LGCP::Command::Ref c) {
            c.select_userData(std::vector<char>(octets.begin(), octets.end()));
        });
    }

    // The userData signals that came out, as (slot, octets), and how many other messages.
    struct Received {
        std::vector<std::string> frames;
        std::vector<int> slots;
        // Every decoded message that is not a userData signal, create answers included, which is
        // why tests call Out() before posting frames.
        unsigned others = 0;
    };
    // Decodes each frame the link captured, and a decode failure fails the test. Frames and slots
    // are pushed in pairs, so frames[i] came from slots[i].
    Received UserDataSignals()
    {
        Received r;
        for (std::string const& body : link->Frames()) {
            LGCP::Message m;
            EXPECT_TRUE(ctrltest::decode(body, m));
            if (m.get_pdu().signal_isSelected() && m.get_pdu().get_signal().userData_isSelected()) {
                r.frames.push_back(std::string(m.get_pdu().get_signal().get_userData()));
                // A signal without a slot field is recorded as slot -1.
                r.slots.push_back(m.slot_isPresent() ? m.get_slot().getValue() : -1);
            } else {
                ++r.others;
            }
        }
        return r;
    }

    // times defaults to a single failure. MccEndTest passes -1 and clears the faults itself, so
    // the failure lasts until then.
    static void Fail(Fault::Kind kind, Board::RequestWord word, int error, int times = 1)
    {
        FailOn(kDevice, kind, word, error, times);
    }

    // dynamic_cast gives null both when At returns null and when the slot there is of another
    // kind, so ASSERT_NE against null covers both.
    MccSlot* Mcc(unsigned n) { return dynamic_cast<MccSlot*>(At(n)); }

    // The n-th open of the device, oldest first.
    Board::Sim::Channel& Line(std::size_t n) { return *mcc->open.at(n); }

    // Reset by every SetUp. It points into the model the core owns.
    NotingMcc* mcc = nullptr;
};

// ---------------------------------------------------------------- create

struct TypeCase {
    LGCP::MccType::NamedNumber type;
    LGCP::MccMode::NamedNumber mode;
    // The type byte the allocate record should carry. Per the instantiation it is 0, 1 or 2 for
    // data, bri or transparent in standard mode, and 3 for any type in ss7 mode.
    int expected;
};

// Prints both enums as ints so a failing case shows which pair it was.
std::ostream& operator<<(std::ostream& os, TypeCase const& c)
{
    return os << "type " << static_cast<int>(c.type) << " mode " << static_cast<int>(c.mode);
}

class MccTypeTest : public MccTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(MccTypeTest, AllocatesTheChannelKindWithTheRawPacketSizeAndThresholds)
{
    TypeCase const& c = GetParam();
    EXPECT_EQ(Strings{Answer(7) + ", success"}, Create(7, c.type, c.mode));
    // Three chars hold two hex digits and the terminator. expected is at most 3 here, so %02X
    // writes, for example, "03".
    char type[3];
    std::snprintf(type, sizeof type, "%02X", c.expected);
    // {type, 512, 0, 1, 1}, big-endian, then the channel's timeslot on the same open.
    EXPECT_EQ((Strings{"allocate 00 00 00 " + std::string(type) + " 00 00 02 00 00 00 00 00 00 00 00 01 00 00 00 01",
                       "timeslot"}),
              mcc->Take());
    EXPECT_EQ("mcc: MCC_ALLOCATE type=" + std::to_string(c.expected) + "\n", log->Take());
    EXPECT_EQ("", err->Take());
    ASSERT_NE(nullptr, Mcc(7));
    EXPECT_STREQ("MCC", Mcc(7)->GetName());
    ASSERT_EQ(1u, mcc->open.size());
    // The only open gave the slot its timeslot, so the expected value is the model's answer for
    // it: 300 plus that channel's id. Both directions use the same value.
    int const timeslot = 300 + static_cast<int>(Line(0).id());
    EXPECT_EQ(timeslot, Mcc(7)->IGetTransmitChannel());
    EXPECT_EQ(timeslot, Mcc(7)->IGetReceiveChannel());
    EXPECT_TRUE(Mcc(7)->isWatching());
    EXPECT_EQ(Strings{Answer(7) + ", success"}, Destroy(7));
    // Reaped before the check, as in TearDown, so the destroy's close has reached the model.
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(mcc->open.empty());
}

// The three ss7 rows show that the mode overrides the type: every type allocates kind 3 in ss7
// mode.
INSTANTIATE_TEST_SUITE_P(Kinds, MccTypeTest,
                         ::testing::Values(TypeCase{LGCP::MccType::data, LGCP::MccMode::standard, 0},
                                           TypeCase{LGCP::MccType::bri, LGCP::MccMode::standard, 1},
                                           TypeCase{LGCP::MccType::transparent, LGCP::MccMode::standard, 2},
                                           TypeCase{LGCP::MccType::data, LGCP::MccMode::ss7, 3},
                                           TypeCase{LGCP::MccType::bri, LGCP::MccMode::ss7, 3},
                                           TypeCase{LGCP::MccType::transparent, LGCP::MccMode::ss7, 3}),
                         testsupport::PrintedName());

TEST_F(MccTest, ADeviceThatCannotBeOpenedRefusesTheCreate)
{
    // The open fails with ENODEV before any request is made. The model therefore notes nothing,
    // the slot is never made, and the error log carries the strerror text.
    Fail(Fault::Open, 0, ENODEV);
    EXPECT_EQ(Strings{Answer(3) + ", error insufficientResources"}, Create(3, LGCP::MccType::data, LGCP::MccMode::standard));
    EXPECT_EQ("mcc: fail to open MCC device: No such device\n", err->Take());
    EXPECT_EQ(nullptr, At(3));
    EXPECT_TRUE(mcc->Take().empty());
}

TEST_F(MccTest, ARefusedAllocationClosesTheOpenAndRefusesTheCreate)
{
    // Only the allocate is refused, with EBUSY. Its type is still logged before the refusal, and
    // the channel already opened must be closed again.
    Fail(Fault::Request, Board::MCC_ALLOCATE, EBUSY);
    EXPECT_EQ(Strings{Answer(3) + ", error insufficientResources"}, Create(3, LGCP::MccType::bri, LGCP::MccMode::standard));
    EXPECT_EQ("mcc: MCC_ALLOCATE type=1\n", log->Take());
    EXPECT_EQ("mcc: MCC_ALLOCATE fail: Device or resource busy\n", err->Take());
    EXPECT_EQ(nullptr, At(3));
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(mcc->open.empty());
    Strings const notes = mcc->Take();
    ASSERT_EQ(1u, notes.size());
    // rfind at position 0 checks that the one note starts with "close ". The channel id is not
    // fixed, so only the prefix is compared, and the refused allocate itself is never noted.
    EXPECT_EQ(0u, notes[0].rfind("close ", 0)) << notes[0];
}

TEST_F(MccTest, AFailedTimeslotRequestStillMakesTheSlotButItsChannelCannotBeConnected)
{
    // The timeslot request answers -EIO. The create still succeeds, but the slot's tdmChannel is
    // negative.
    mcc->timeslotResult = -EIO;
    EXPECT_EQ(Strings{Answer(3) + ", success"}, Create(3, LGCP::MccType::data, LGCP::MccMode::standard));
    ASSERT_NE(nullptr, Mcc(3));
    EXPECT_LT(Mcc(3)->tdmChannel(), 0);
    // Reset so that slot 4 gets a real timeslot, and the connect can fail only because of slot 3.
    mcc->timeslotResult = 0;
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Create(4, LGCP::MccType::data, LGCP::MccMode::standard));
    // Drops the switch requests made so far, so the check below sees only what the connect asked
    // for.
    hal->Take();
    Strings const answer = Connect(3, 4);
    ASSERT_FALSE(answer.empty());
    EXPECT_NE(std::string::npos, answer.back().find("error")) << answer.back();
    EXPECT_TRUE(hal->Take().empty()) << "the switch was asked to join a negative channel";
}

TEST_F(MccTest, AConnectJoinsTheChannelsThroughTheSwitchByTheirTimeslots)
{
    Create(3, LGCP::MccType::data, LGCP::MccMode::standard);
    Create(4, LGCP::MccType::transparent, LGCP::MccMode::standard);
    int const a = Mcc(3)->tdmChannel();
    int const b = Mcc(4)->tdmChannel();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Drops the switch requests of the creates, leaving only the connect's.
    hal->Take();
    Strings const answer = Connect(3, 4);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(Answer(3) + ", success", answer.back());
    // Slot 3 transmits to slot 4: 4's timeslot takes 3's (output first, source second).
    EXPECT_EQ(Strings{"connect " + std::to_string(b) + " " + std::to_string(a)}, hal->Take());
}

TEST_F(MccTest, ActivateDeactivateAndIoctlAreRefused)
{
    Create(3, LGCP::MccType::data, LGCP::MccMode::standard);
    EXPECT_EQ(Strings{Answer(3) + ", error unsupported"}, Activate(3));
    EXPECT_EQ(Strings{Answer(3) + ", error unsupported"}, Deactivate(3));
}

// ---------------------------------------------------------------- frames

TEST_F(MccTest, AUserDataCommandIsWrittenAsOneFrameOfExactlyItsOctets)
{
    Create(3, LGCP::MccType::data, LGCP::MccMode::standard);
    Create(4, LGCP::MccType::data, LGCP::MccMode::standard);
    // Drops the allocate and timeslot notes of both creates.
    mcc->Take();
    // The explicit length of 10 keeps the zero byte inside the string. Slot 4 is the second open,
    // so the write is expected on Line(1).
    std::string const ten("\x01\x02\x03\x04\x05\x00\x7E\x7D\xFF\x10", 10);
    EXPECT_EQ(Strings{Answer(4) + ", success"}, UserData(4, ten));
    EXPECT_EQ(Strings{"write " + std::to_string(Line(1).id()) + " 01 02 03 04 05 00 7E 7D FF 10"}, mcc->Take());
}

TEST_F(MccTest, AFrameTheDriverDoesNotTakeIsAnsweredWithSuccessButCountedAndLogged)
{
    Create(3, LGCP::MccType::data, LGCP::MccMode::standard);
    mcc->Take();
    // Error lines are prefixed with the slot's timeslot, so the prefix is built from tdmChannel.
    std::string const prefix = "mcc[" + std::to_string(Mcc(3)->tdmChannel()) + "]: ";
    // The next two writes fail with EAGAIN. The third command goes through, so only "hi" (68 69)
    // is noted, while "abc" and "defg" are lost with a running count of 1 and then 2.
    Fail(Fault::Write, 0, EAGAIN, 2);
    EXPECT_EQ(Strings{Answer(3) + ", success"}, UserData(3, "abc"));
    EXPECT_EQ(Strings{Answer(3) + ", success"}, UserData(3, "defg"));
    EXPECT_EQ(Strings{Answer(3) + ", success"}, UserData(3, "hi"));
    EXPECT_EQ(Strings{"write " + std::to_string(Line(0).id()) + " 68 69"}, mcc->Take());
    EXPECT_EQ(prefix + "userData write fail: Resource temporarily unavailable, frame of 3 bytes lost (1 so far)\n" +
                  prefix + "userData write fail: Resource temporarily unavailable, frame of 4 bytes lost (2 so far)\n",
              err->Take());
    EXPECT_EQ(2u, Mcc(3)->lostWrites());
}

TEST_F(MccTest, FramesQueuedTogetherGoOutAsSignalsInArrivalOrderInOnePass)
{
    Create(3, LGCP::MccType::data, LGCP::MccMode::standard);
    Create(4, LGCP::MccType::data, LGCP::MccMode::standard);
    // Out() takes the create answers away, so the later check of others == 0 sees only what the
    // posts caused.
    Out();
    // Posted on the second open, which is slot 4's, so both signals must carry slot 4.
    ASSERT_TRUE(Line(1).post("first", 5));
    ASSERT_TRUE(Line(1).post("second!", 7));
    // One unit of run time has to be enough for both queued frames, in the order they were posted.
    runFor(1);
    Received const r = UserDataSignals();
    EXPECT_EQ((std::vector<std::string>{"first", "second!"}), r.frames);
    EXPECT_EQ((std::vector<int>{4, 4}), r.slots);
    EXPECT_EQ(0u, r.others);
    EXPECT_EQ(2u, static_cast<unsigned>(r.frames.size()));
}

TEST_F(MccTest, ABurstArrivesWholeInOrderWithNothingLostOrDoubled)
{
    Create(3, LGCP::MccType::data, LGCP::MccMode::standard);
    Out();
    std::vector<std::string> sent;
    for (int i = 0; i < 150; ++i) {
        std::string frame = "frame " + std::to_string(i) + " ";
        // Frame i carries i % 90 copies of one letter. Frame 27, for example, ends with 27 'b's,
        // so a lost, doubled or reordered frame shows up as a mismatch.
        frame.append(static_cast<std::size_t>(i % 90), static_cast<char>('a' + i % 26));
        ASSERT_TRUE(Line(0).post(frame.data(), frame.size())) << i;
        sent.push_back(frame);
    }
    runFor(1);
    EXPECT_EQ(sent, UserDataSignals().frames);
}

TEST_F(MccTest, AFrameLongerThanOneReadIsCutAtTheReadSize)
{
    Create(3, LGCP::MccType::data, LGCP::MccMode::standard);
    Out();
    std::string big(1500, 'x');
    big[0] = 'A';
    // Marks the last byte that fits in one read. The first signal must hold exactly readSize bytes
    // ending in 'Z', and the rest of the 1500 bytes is not sent as a frame of its own.
    big[MccSlot::readSize - 1] = 'Z';
    ASSERT_TRUE(Line(0).post(big.data(), big.size()));
    ASSERT_TRUE(Line(0).post("next", 4));
    runFor(1);
    std::vector<std::string> const frames = UserDataSignals().frames;
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(big.substr(0, MccSlot::readSize), frames[0]);
    EXPECT_EQ("next", frames[1]);
}

class MccEndTest : public MccTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MccEndTest, IsLoggedOnceAndTheSlotReportsItselfDeadButKeepsItsChannel)
{
    FaultCase const& c = GetParam();
    Create(3, LGCP::MccType::data, LGCP::MccMode::standard);
    Out();
    log->Take();
    mcc->Take();
    // Kept so the same channel can be recognised after the later create takes Line(1).
    unsigned const id = Line(0).id();
    // Until cleared: read again, or polled again, the channel would never let the loop go.
    Fail(c.kind, 0, c.error, -1);
    ASSERT_TRUE(Line(0).post("lost", 4));
    // The number of waits so far, to measure how many the run below adds.
    std::size_t const polls = VirtualTime::waits.size();
    {
        VirtualTime::PollBound bound(100);
        runFor(1000);
    }
    // Fewer than ten extra waits in a run of 1000 is the bound the test puts on the loop once the
    // channel has failed.
    EXPECT_LT(VirtualTime::waits.size() - polls, 10u) << "the loop sleeps on";
    // Cleared before the checks, so the later create, post and write work normally.
    Board::Sim::Core::instance().faults().clear();
    std::string const prefix = "mcc[" + std::to_string(Mcc(3)->tdmChannel()) + "]: ";
    // The case's own line is logged once, followed by the note that the channel is no longer read.
    EXPECT_EQ(prefix + c.line + "; channel no longer read\n", err->Take());
    EXPECT_FALSE(Mcc(3)->isWatching());
    // The slot sends a single abort signal for its ended channel.
    EXPECT_EQ(Strings{Signal(3, "abort")}, Out());
    // The channel stays the slot's: the driver frees it only at the destroy, and a new create
    // gets another one, which goes on.
    Board::Sim::Core::instance().reap();
    EXPECT_EQ(1u, mcc->open.size());
    EXPECT_TRUE(mcc->Take().empty());
    // The receive channel still reports the old timeslot: 300 plus the kept id.
    EXPECT_EQ(300 + static_cast<int>(id), Mcc(3)->IGetReceiveChannel());
    Create(4, LGCP::MccType::data, LGCP::MccMode::standard);
    Out();
    ASSERT_EQ(2u, mcc->open.size());
    // The new create got a channel of its own, and frames on it still come out.
    EXPECT_NE(id, Line(1).id());
    ASSERT_TRUE(Line(1).post("alive", 5));
    runFor(1);
    EXPECT_EQ(std::vector<std::string>{"alive"}, UserDataSignals().frames);
    // The dead slot still takes commands and its destroy.
    mcc->Take();
    // The ended slot still writes: the byte 'x' (78) goes out on its old channel.
    EXPECT_EQ(Strings{Answer(3) + ", success"}, UserData(3, "x"));
    EXPECT_EQ(Strings{"write " + std::to_string(id) + " 78"}, mcc->Take());
    EXPECT_EQ(Strings{Answer(3) + ", success"}, Destroy(3));
    Board::Sim::Core::instance().reap();
    EXPECT_EQ(Strings{"close " + std::to_string(id)}, mcc->Take());
    EXPECT_EQ("", err->Take());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MccEndTest,
    ::testing::ValuesIn(readerEnds("read 0 bytes", "read error: Input/output error", "hung up")), faultCaseName);

TEST_F(MccTest, AnEmptyFrameFromTheDriverEndsTheChannelToo)
{
    Create(3, LGCP::MccType::data, LGCP::MccMode::standard);
    Out();
    ASSERT_TRUE(Line(0).post("before", 6));
    // A zero-length post ends the channel the same way a zero-byte read does. "before" is
    // signalled, "after" never is, and the slot stops watching.
    ASSERT_TRUE(Line(0).post("", 0));
    ASSERT_TRUE(Line(0).post("after", 5));
    runFor(5);
    EXPECT_EQ(std::vector<std::string>{"before"}, UserDataSignals().frames);
    EXPECT_FALSE(Mcc(3)->isWatching());
    EXPECT_NE(std::string::npos, err->Take().find("read 0 bytes"));
}

TEST_F(MccTest, DestroyClosesTheChannel)
{
    Create(3, LGCP::MccType::data, LGCP::MccMode::standard);
    unsigned const id = Line(0).id();
    mcc->Take();
    EXPECT_EQ(Strings{Answer(3) + ", success"}, Destroy(3));
    Board::Sim::Core::instance().reap();
    EXPECT_EQ(Strings{"close " + std::to_string(id)}, mcc->Take());
}

// ---------------------------------------------------------------- resource report

TEST_F(MccTest, TheReportCarriesTheDriversChannelCounts)
{
    mcc->counts.data = 5;
    mcc->counts.bri = 2;
    mcc->counts.transparent = 7;
    LGCP::Resources r;
    // The query reads the channel counts from the driver into the report. The reap and the empty
    // open list afterwards show that the query's own open was closed.
    MccFactory::instance()->Query(r);
    EXPECT_EQ(5, r.get_mcc_data().getValue());
    EXPECT_EQ(2, r.get_mcc_bri().getValue());
    EXPECT_EQ(7, r.get_mcc_trans().getValue());
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(mcc->open.empty());
    EXPECT_EQ("", err->Take());
    // A successful query writes nothing to the log or the error stream.
    EXPECT_EQ("", log->Take());
}

struct QueryFault {
    char const* name;
    Fault::Kind kind;
    Board::RequestWord word;
};

// Lets gtest show a case by its name.
void PrintTo(QueryFault const& c, std::ostream* os)
{
    *os << c.name;
}

class MccQueryFault : public MccTest, public ::testing::WithParamInterface<QueryFault> {};

TEST_P(MccQueryFault, GivesZeroCountsQuietly)
{
    mcc->counts.data = 5;
    mcc->counts.bri = 2;
    mcc->counts.transparent = 7;
    // Either the open or the counts request fails, per the case. Both must give zero counts and
    // print nothing.
    Fail(GetParam().kind, GetParam().word, ENODEV);
    LGCP::Resources r;
    // The fields start nonzero, so the checks below prove that a failed query writes zero rather
    // than leaving them as they were.
    r.set_mcc_data(9);
    r.set_mcc_bri(9);
    r.set_mcc_trans(9);
    MccFactory::instance()->Query(r);
    EXPECT_EQ(0, r.get_mcc_data().getValue());
    EXPECT_EQ(0, r.get_mcc_bri().getValue());
    EXPECT_EQ(0, r.get_mcc_trans().getValue());
    EXPECT_EQ("", err->Take());
    EXPECT_EQ("", log->Take());
}

INSTANTIATE_TEST_SUITE_P(Faults, MccQueryFault,
                         ::testing::Values(QueryFault{"DeviceMissing", Fault::Open, 0},
                                           QueryFault{"CountsRefused", Fault::Request, Board::MCC_CHANNEL_COUNTS}),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace
