// The E1 trunk service on the simulated framers and CAS device, driven through a controller
// server of its own on the loop's virtual clock: the status chain and its cadence, the TCLK
// mask, every CAS step with its signals, the device records byte for byte, and the failures.

#include "hardware/e1_ctl.h"

#include "board/device_names.h"
#include "board/e1_cas.h"
#include "board/maintenance.h"
#include "board/record.h"
#include "board/sim/e1_cas.h"
#include "board/sim/maintenance.h"
#include "server/ctrl_server.h"
#include "tests/board/sim_support.h"
#include "tests/hardware/e1_support.h"
#include "tests/infra/control_support.h"
#include "tests/server/ctrl_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Board::Sim::Fault;
using controltest::Lines;
using controltest::operator+;
using e1test::describe;
namespace mnt = Board::Maintenance;
namespace cas = Board::E1Cas;

// Formats each byte as two uppercase hex digits separated by single spaces, so {0x00, 0x02} gives
// "00 02". The four-byte buffer holds the two digits and the terminating nul. The leading space is
// skipped for the first byte only.
std::string hexBytes(void const* data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char octet[4];
        std::snprintf(octet, sizeof octet, "%02X", static_cast<std::uint8_t const*>(data)[i]);
        text += (i ? " " : "") + std::string(octet);
    }
    return text;
}

// Zero-pads the request word to eight uppercase hex digits, so the notes read like the constants
// checked below, for example "C0504D03".
std::string wordText(Board::RequestWord word)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", word);
    return text;
}

// The framers, noting every request: its word and its record (or value) as the driver got it.
class NotingMaintenance : public Board::Sim::Maintenance {
public:
    // Notes the request before the base model handles it, so a record shows the bytes the service
    // handed in, not what the driver writes back. The model's behaviour is unchanged because the
    // call is always passed on and its result returned.
    long onRequest(Board::Sim::Channel& ch, Board::RequestWord word, Board::Sim::RequestArg const& arg) override
    {
        if (arg.isRecord && arg.record)
            notes.push_back(wordText(word) + " " + hexBytes(arg.record, mnt::statusRecordSize));
        else
            notes.push_back(wordText(word) + " value " + std::to_string(arg.value));
        return Maintenance::onRequest(ch, word, arg);
    }
    std::vector<std::string> notes;
};

class NotingCas : public Board::Sim::E1Cas {
public:
    long onRequest(Board::Sim::Channel& ch, Board::RequestWord word, Board::Sim::RequestArg const& arg) override
    {
        // The length depends on the word: a channel command record prints as 16 bytes and every
        // other record (the bit read) as 12, as the expectations in CasRecordsAreLaidOutBigEndian
        // show.
        if (arg.isRecord && arg.record)
            notes.push_back(wordText(word) + " " +
                            hexBytes(arg.record, word == cas::channelCommand ? cas::commandRecordSize
                                                                             : cas::channelRecordSize));
        else
            notes.push_back(wordText(word) + " value " + std::to_string(arg.value));
        return E1Cas::onRequest(ch, word, arg);
    }
    std::vector<std::string> notes;
};

// Bound after the service: every signal it sends is offered here first, stamped on the timeline.
class Witness : public CtrlSrv::Service {
public:
    // The witness takes no part in the connection; it only timestamps signals onto the timeline.
    void OnConnect() override {}
    void OnDisconnect() override {}
    // Returning false leaves every command unclaimed by the witness, so the answers the tests read
    // come from the E1 service.
    bool OnCommand(LGCP::Command::ConstRef) override { return false; }
    void OnSignal(LGCP::Signal::ConstRef signal) override
    {
        // TearDown clears the pointer before the timeline is destroyed, so a signal arriving that
        // late is dropped here.
        if (timeline)
            timeline->note("signal:" + describe(signal));
    }
    controltest::Timeline* timeline = nullptr;
};

// Slot -1 is what makes the answers read "no slot"; seq defaults to 1, which every "seq 1"
// expectation relies on.
LGCP::Message trunkCfg(int trunk, LGCP::TrunkMode::NamedNumber mode, int seq = 1)
{
    return testsupport::command(seq, -1, [&](LGCP::Command::Ref c) {
        auto cfg = c.select_trunkCfg();
        cfg.set_trunk(trunk);
        cfg.set_mode(mode);
    });
}

enum class Cmd { Open, Close, Set, Get };

// The bits are used only by Open and Set; Close and Get ignore them. The channel is written before
// the command choice, so every CAS command carries a path and timeslot.
LGCP::Message casCommand(int path, int timeslot, Cmd cmd, int bits = 0, int seq = 1)
{
    return testsupport::command(seq, -1, [&](LGCP::Command::Ref c) {
        auto command = c.select_ioctl().select_cas();
        command.set_channel().set_path(path);
        command.set_channel().set_timeslot(timeslot);
        auto signal = command.set_cmd();
        switch (cmd) {
        case Cmd::Open:
            signal.select_open(bits);
            break;
        case Cmd::Close:
            signal.select_close();
            break;
        case Cmd::Set:
            signal.select_set(bits);
            break;
        case Cmd::Get:
            signal.select_get();
            break;
        }
    });
}

// Fails only the given request word on the given device path: anyWord is false, so other words on
// the same device still go through. It fails with errno `error` for the next `times` matching
// requests.
Fault requestFault(char const* path, Board::RequestWord word, int error, int times)
{
    Fault f;
    f.kind = Fault::Request;
    f.path = path;
    f.anyWord = false;
    f.word = word;
    f.error = error;
    f.remaining = times;
    return f;
}

// Makes the next `times` opens of the device fail with ENOENT; later opens succeed.
Fault openFault(char const* path, int times)
{
    Fault f;
    f.kind = Fault::Open;
    f.path = path;
    f.error = ENOENT;
    f.remaining = times;
    return f;
}

// Every status of a board whose trunks are all in sync.
Lines allInSync(uint64_t ms)
{
    // The times come first, so the result can be joined with other timestamped lines. For example,
    // allInSync(250) yields "250 signal:status 0 normal …" through trunk 3.
    Lines lines;
    for (int t = 0; t < 4; ++t)
        lines.push_back(std::to_string(ms) + " signal:status " + std::to_string(t) +
                        " normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1");
    return lines;
}

class E1CtlTest : public simtest::SimTest {
protected:
    // The noting models replace the board's framers and CAS device before the service exists, so
    // even its first open sees them. The raw pointers stay valid because the board keeps the
    // models.
    void SetUp() override
    {
        SimTest::SetUp();
        auto framers = std::make_unique<NotingMaintenance>();
        maintenance = framers.get();
        board().setModel(GetMaintenance(), std::move(framers));
        auto casModel = std::make_unique<NotingCas>();
        casDevice = casModel.get();
        board().setModel(cas::path, std::move(casModel));

        timeline = std::make_unique<controltest::Timeline>();
        witness.timeline = timeline.get();
        e1 = std::make_unique<E1Ctl>();
        server = std::make_unique<CtrlSrv::Server>();
        // The service is bound first and the witness second; the witness comment above relies on
        // this order.
        server->Bind(e1.get());
        server->Bind(&witness);
        auto fresh = std::make_unique<ctrltest::PairLink>();
        // The raw pointer is taken before the link is moved into the server, which then owns it
        // for the rest of the test.
        link = fresh.get();
        server->Activate(std::move(fresh));
    }

    void TearDown() override
    {
        // The server is destroyed before the service it was bound to, so it never holds a dangling
        // service. Only then can the pending-timer check prove that destroying the service
        // cancelled its status chain.
        server.reset();
        e1.reset();
        EXPECT_EQ(0u, multiplexer.pendingTimers());
        witness.timeline = nullptr;
        timeline.reset();
        SimTest::TearDown();
    }

    void Connect(uint64_t ms)
    {
        // The connect runs when the script's virtual clock reaches `ms`, not immediately.
        // Disconnect below closes the peer end at its time in the same way.
        script.at(ms, [this] { link->Connect(); });
    }
    void Disconnect(uint64_t ms)
    {
        script.at(ms, [this] { link->peer.close(); });
    }

    // A command handled now; its answer summed up.
    std::string Command(LGCP::Message const& m)
    {
        // The message is handled synchronously. Signal lines are filtered out of the link's
        // answers, so a CAS command that also raises signals still yields its one answer string.
        // Any other count comes back as "answers: N" so the comparison fails visibly.
        server->OnMessage(m);
        Lines answers;
        for (std::string const& a : link->Answers())
            if (a.find("signal") == std::string::npos)
                answers.push_back(a);
        return answers.size() == 1 ? answers[0] : "answers: " + std::to_string(answers.size());
    }

    // The service's own lines and the signals, without the times (when `times` is false).
    Lines Take(bool times = true)
    {
        Lines kept;
        // Timeline lines have the form "<ms> <what>". Only the service's own "E1: " lines and the
        // signals are kept. For example, "250 log:E1: TCLT = 0x0" stays, and with `times` false it
        // becomes "log:E1: TCLT = 0x0".
        for (std::string const& line : timeline->take()) {
            std::size_t const at = line.find(' ');
            std::string const what = line.substr(at + 1);
            if (what.find("E1: ") == std::string::npos && what.compare(0, 7, "signal:") != 0)
                continue;
            kept.push_back(times ? line : what);
        }
        return kept;
    }

    // The next record the CAS device hands out is cut short: the service drops the device.
    void BreakNextCasRecord()
    {
        // The short read is armed first and then 12 zero bytes are injected. The service reads
        // only 5 of them, which is the "5 bytes" its error line reports.
        Fault f;
        f.kind = Fault::ReadShort;
        f.path = cas::path;
        f.length = 5;
        f.remaining = 1;
        board().faults().add(f);
        EXPECT_EQ(1, board().inject(cas::path, std::string(12, '\0')));
    }

    // Connected at 0 with the first statuses and connect lines taken.
    void Connected()
    {
        // Running to 1 ms lets the connect-time statuses, TCLK push and CAS open happen.
        // Everything they produced is then discarded, so each test sees only its own activity.
        Connect(0);
        script.runUntil(1);
        timeline->take();
        maintenance->notes.clear();
        casDevice->notes.clear();
    }

    Board::Sim::Maintenance::Trunk& framer(int trunk) { return maintenance->trunk(trunk); }

    NotingMaintenance* maintenance = nullptr;
    NotingCas* casDevice = nullptr;
    std::unique_ptr<controltest::Timeline> timeline;
    Witness witness;
    std::unique_ptr<E1Ctl> e1;
    std::unique_ptr<CtrlSrv::Server> server;
    ctrltest::PairLink* link = nullptr;
    controltest::Script script;
};

// ---------------------------------------------------------------- fixed words and records

TEST(E1DeviceWords, AreTheBoardsOwn)
{
    EXPECT_EQ(0xC0504D03u, mnt::syncStatus);
    EXPECT_EQ(0xC0044D0Bu, mnt::setTclk);
    EXPECT_EQ(0x80044300u, cas::openTrunk);
    EXPECT_EQ(0x80044301u, cas::closeTrunk);
    EXPECT_EQ(0xC00C4303u, cas::readBits);
    EXPECT_EQ(0xC0104304u, cas::channelCommand);
}

TEST_F(E1CtlTest, StatusRecordCarriesOnlyTheTrunkAndIsReadAtItsOffsets)
{
    Connected();
    // The slip count 0x01020304 has a different byte in each position, so any wrong offset or byte
    // order changes the decimal 16909060 expected below. State 3 is reported as ais.
    framer(2) = {3, 0x01020304, 5, 6, 7, 8};
    script.runUntil(1000);
    // One status request per trunk in the 1000 ms tick, in trunk order, so note 2 belongs to trunk
    // 2.
    ASSERT_EQ(4u, maintenance->notes.size());
    std::string const zeros76 = [] {
        std::string z;
        for (int i = 0; i < 76; ++i)
            z += " 00";
        return z;
    }();
    // What the driver was handed: the trunk, the rest zero.
    std::string const handed = "C0504D03 00 00 00 02" + zeros76;
    EXPECT_EQ(handed, maintenance->notes[2]);
    EXPECT_EQ((Lines{"signal:status 0 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1",
                     "signal:status 1 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1",
                     "signal:status 2 ais slips 16909060 bf 5 carrier 6 ais 7 rai 8 e1",
                     "signal:status 3 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1"}),
              Take(false));
}

TEST_F(E1CtlTest, CasRecordsAreLaidOutBigEndian)
{
    Connected();
    // The trunk was closed, so the open first sends the trunk-open request with value 1. The
    // channel record then carries path, timeslot and bits as 32-, 32- and 16-bit big-endian
    // fields. Only the low four bits survive: 0x1B becomes 0x0B, as the Set case below shows with
    // 0xF0 becoming 0.
    EXPECT_EQ("seq 1, no slot, success", Command(casCommand(1, 5, Cmd::Open, 0x1B)));
    EXPECT_EQ((std::vector<std::string>{
                  "80044300 value 1",
                  "C0104304 00 00 00 01 00 00 00 05 00 0B 00 00 00 00 00 00",
                  "C00C4303 00 00 00 01 00 00 00 05 00 00 00 00",
              }),
              casDevice->notes);
    casDevice->notes.clear();
    // Closing timeslot 5 sends a channel record whose last word is 1. Closing timeslot 0 sends the
    // trunk close, as a value, not a record.
    EXPECT_EQ("seq 1, no slot, success", Command(casCommand(1, 5, Cmd::Close)));
    EXPECT_EQ("seq 1, no slot, success", Command(casCommand(1, 0, Cmd::Close)));
    EXPECT_EQ((std::vector<std::string>{
                  "C0104304 00 00 00 01 00 00 00 05 00 00 00 00 00 00 00 01",
                  "80044301 value 1",
              }),
              casDevice->notes);
}

// ---------------------------------------------------------------- status cadence

TEST_F(E1CtlTest, NothingBeforeTheFirstController)
{
    // With no controller, neither device is ever opened, and no status chain or log line appears.
    script.runUntil(5000);
    EXPECT_EQ(Lines{}, Take());
    EXPECT_EQ(0u, board().device(GetMaintenance())->opened);
    EXPECT_EQ(0u, board().device(cas::path)->opened);
}

TEST_F(E1CtlTest, ConnectSendsFourStatusesAtOnceThenFourEverySecond)
{
    Connect(250);
    script.runUntil(3250);
    // Statuses come every 1000 ms counted from the connect at 250, not from zero, so there are
    // four ticks by 3250.
    Lines const expected = allInSync(250) + Lines{"250 log:E1: TCLT = 0x0", "250 log:E1: cas interface opened!"} +
                           allInSync(1250) + allInSync(2250) + allInSync(3250);
    EXPECT_EQ(expected, Take());
    // They reach the controller too, after the offer.
    int statuses = 0;
    for (std::string const& a : link->Answers())
        statuses += a == "no seq, no slot, signal trunkStatus";
    // Four trunks times four ticks make 16 status signals.
    EXPECT_EQ(16, statuses);
}

TEST_F(E1CtlTest, TheChainOutlivesTheControllerAndAReconnectKeepsOneChain)
{
    Connect(0);
    Disconnect(1500);
    Connect(3700);
    script.runUntil(5700);
    Lines times;
    for (std::string const& line : Take())
        if (line.find("signal:status 0 ") != std::string::npos)
            times.push_back(line.substr(0, line.find(' ')));
    // Every second while nobody listens; the reconnect restarts the second, once.
    EXPECT_EQ((Lines{"0", "1000", "2000", "3000", "3700", "4700", "5700"}), times);
    EXPECT_EQ(7u * 4, maintenance->counts().status);
    EXPECT_EQ(1u, multiplexer.pendingTimers()); // the chain
}

TEST_F(E1CtlTest, StatusesFollowTheFramersAndAnUnknownStateIsReportedAsUnknown)
{
    Connected();
    framer(1) = {2, 0, 0, 1, 0, 0};
    framer(3) = {6, 0, 0, 0, 0, 0};
    // State 42 is not one the service knows, so it is reported as unknown. State 2 is lossCarrier
    // and state 6 is disabled.
    framer(0) = {42, 1, 0, 0, 0, 0};
    script.runUntil(1000);
    EXPECT_EQ((Lines{"signal:status 0 unknown slips 1 bf 0 carrier 0 ais 0 rai 0 e1",
                     "signal:status 1 lossCarrier slips 0 bf 0 carrier 1 ais 0 rai 0 e1",
                     "signal:status 2 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1",
                     "signal:status 3 disabled slips 0 bf 0 carrier 0 ais 0 rai 0 e1"}),
              Take(false));
}

TEST_F(E1CtlTest, AFailedStatusReadSkipsOnlyThatTrunk)
{
    Connected();
    // The fault is for one request, so only trunk 0 of the 1000 ms tick fails. It is logged with
    // strerror's text, and trunks 1 to 3 still report in the same tick.
    board().faults().add(requestFault(GetMaintenance(), mnt::syncStatus, EIO, 1));
    script.runUntil(2000);
    Lines const expected = Lines{"1000 err:E1: synchronization status read fail, trunk = 0 cause = Input/output error",
                                 "1000 signal:status 1 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1",
                                 "1000 signal:status 2 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1",
                                 "1000 signal:status 3 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1"} +
                           allInSync(2000);
    EXPECT_EQ(expected, Take());
}

TEST_F(E1CtlTest, FramersThatCannotBeOpenedAreTriedAgainEverySecondSilently)
{
    // Three failed opens: two at connect (statuses and TCLK) and the 1000 ms tick. The 2000 ms
    // tick succeeds, and no failure is logged.
    board().faults().add(openFault(GetMaintenance(), 3));
    Connect(0);
    script.runUntil(2000);
    // At connect neither the statuses nor the TCLK mask (two opens); the first tick fails again.
    EXPECT_EQ(Lines{"0 log:E1: cas interface opened!"} + allInSync(2000), Take());
    // The TCLK mask is never pushed on a later tick, so after the failed connect the driver never
    // receives it.
    EXPECT_EQ(0u, maintenance->counts().tclk);
}

// ---------------------------------------------------------------- TCLK

struct ModeCase {
    char const* name;
    // The trunkCfg commands to send, in order; `mask` is the final mask and `lines` the service's
    // lines for all steps, without times.
    std::vector<std::pair<int, LGCP::TrunkMode::NamedNumber>> steps;
    std::uint32_t mask;
    Lines lines;
};

class TclkMask : public E1CtlTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TclkMask, FollowsTrunkCfg)
{
    Connected();
    auto const& c = GetParam();
    for (auto const& step : c.steps)
        EXPECT_EQ("seq 1, no slot, success", Command(trunkCfg(step.first, step.second)));
    // The service's own mask and the one the driver holds must agree after every case.
    EXPECT_EQ(c.mask, e1->TclkMask());
    EXPECT_EQ(c.mask, maintenance->tclk());
    EXPECT_EQ(c.lines, Take(false));
}

using LGCP::TrunkMode;
// Slave sets the trunk's bit and master clears it. Slaves on trunks 0, 3 and 1 give 0x1, then 0x9,
// then 0xB, logged in lowercase hex. Each valid trunkCfg logs and pushes the whole mask, even when
// it does not change.
INSTANTIATE_TEST_SUITE_P(
    E1, TclkMask,
    ::testing::Values(
        ModeCase{"SlaveThenMaster", {{2, TrunkMode::slave}, {2, TrunkMode::master}}, 0,
                 {"log:E1: TCLT = 0x4", "log:E1: TCLT = 0x0"}},
        ModeCase{"SeveralSlaves", {{0, TrunkMode::slave}, {3, TrunkMode::slave}, {1, TrunkMode::slave}}, 0xB,
                 {"log:E1: TCLT = 0x1", "log:E1: TCLT = 0x9", "log:E1: TCLT = 0xb"}},
        ModeCase{"MasterOfAMasterPushesAgain", {{1, TrunkMode::master}}, 0, {"log:E1: TCLT = 0x0"}},
        // Trunks the board does not have change nothing and reach no driver; the number after
        // the mask is decimal again.
        ModeCase{"NegativeTrunk", {{3, TrunkMode::slave}, {-1, TrunkMode::slave}}, 0x8,
                 {"log:E1: TCLT = 0x8", "err:E1: trunkCfg for trunk -1 ignored: no such trunk"}},
        ModeCase{"TrunkFour", {{3, TrunkMode::slave}, {4, TrunkMode::slave}}, 0x8,
                 {"log:E1: TCLT = 0x8", "err:E1: trunkCfg for trunk 4 ignored: no such trunk"}},
        ModeCase{"TrunkForty", {{2, TrunkMode::slave}, {40, TrunkMode::master}}, 0x4,
                 {"log:E1: TCLT = 0x4", "err:E1: trunkCfg for trunk 40 ignored: no such trunk"}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(E1CtlTest, TrunksThatDoNotExistIssueNoRequest)
{
    Connected();
    // 31 and 32 sit at the edge of a 32-bit mask; like -1, 4 and 40 they are answered with success
    // and reach neither the mask nor the driver.
    for (int trunk : {-1, 4, 31, 32, 40})
        EXPECT_EQ("seq 1, no slot, success", Command(trunkCfg(trunk, TrunkMode::slave)));
    EXPECT_EQ(std::vector<std::string>{}, maintenance->notes);
}

TEST_F(E1CtlTest, EveryControllerStartsWithEveryTrunkMaster)
{
    Connected();
    Command(trunkCfg(1, TrunkMode::slave));
    EXPECT_EQ(0x2u, maintenance->tclk());
    // The reconnect resets the mask to 0 and pushes it. The driver therefore sees value 2 from the
    // slave, then value 0, and no other TCLK request.
    Disconnect(10);
    Connect(20);
    script.runUntil(21);
    EXPECT_EQ(0u, e1->TclkMask());
    EXPECT_EQ(0u, maintenance->tclk());
    std::vector<std::string> tclk;
    for (std::string const& note : maintenance->notes)
        if (note.compare(0, 8, "C0044D0B") == 0)
            tclk.push_back(note);
    EXPECT_EQ((std::vector<std::string>{"C0044D0B value 2", "C0044D0B value 0"}), tclk);
}

TEST_F(E1CtlTest, AFailedTclkRequestIsLoggedAndTheMaskKept)
{
    Connected();
    // The service updates its mask even when the push fails. The next push then carries both the
    // earlier bit and the new one: 0x1 | 0x4 = 0x5.
    board().faults().add(requestFault(GetMaintenance(), mnt::setTclk, EIO, 1));
    EXPECT_EQ("seq 1, no slot, success", Command(trunkCfg(0, TrunkMode::slave)));
    EXPECT_EQ(0x1u, e1->TclkMask());
    EXPECT_EQ(0u, maintenance->tclk());
    EXPECT_EQ(Lines{"err:E1: fail to set TCLK [cause=Input/output error]"}, Take(false));
    Command(trunkCfg(2, TrunkMode::slave));
    EXPECT_EQ(0x5u, maintenance->tclk());
}

// ---------------------------------------------------------------- CAS

struct CasStep {
    LGCP::Message command;
    Lines lines; // the service's lines and signals it brings
};

struct CasCase {
    char const* name;
    std::vector<CasStep> steps;
};

class CasCommands : public E1CtlTest, public ::testing::WithParamInterface<CasCase> {};

// Every CAS command is answered with success, even when the driver fails or the path is outside
// the board; only the signals and log lines differ per step.
TEST_P(CasCommands, AreAnsweredWithSuccessAndReportedAsSignals)
{
    Connected();
    int step = 0;
    for (CasStep const& s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        EXPECT_EQ("seq 1, no slot, success", Command(s.command));
        EXPECT_EQ(s.lines, Take(false));
    }
}

// The first open of a trunk brings a timeslot-0 signal with rx 0 and the "ok" log line. Later
// opens on the same trunk bring the timeslot-0 signal without the log.
Lines opened(int path)
{
    return {"signal:cas " + std::to_string(path) + " 0 0 0",
            "log:E1: open cas signalling on trunk(" + std::to_string(path) + ") - ok"};
}

// Per the signals here, the third number is rx and the fourth the bits. For example, Open with
// 0x1B on a closed trunk gives "cas 1 5 0 11", 11 being 0xB. Timeslot 16 opens only the trunk, and
// closing it sends nothing. Closing timeslot 0 closes the trunk, after which close and get on it
// send nothing.
INSTANTIATE_TEST_SUITE_P(
    E1, CasCommands,
    ::testing::Values(
        CasCase{"OpenAChannelOnAClosedTrunk",
                {{casCommand(1, 5, Cmd::Open, 0x1B), opened(1) + Lines{"signal:cas 1 5 0 11"}},
                 // The trunk is open now: its signal says 0 and nothing is logged.
                 {casCommand(1, 6, Cmd::Open, 0x3), {"signal:cas 1 0 0 0", "signal:cas 1 6 0 3"}}}},
        CasCase{"SetReopensTheChannelWithTheNewBits",
                {{casCommand(2, 1, Cmd::Set, 0x5), opened(2) + Lines{"signal:cas 2 1 0 5"}},
                 {casCommand(2, 1, Cmd::Set, 0xF0), {"signal:cas 2 0 0 0", "signal:cas 2 1 0 0"}}}},
        CasCase{"Timeslot16OpensTheTrunkOnlyAndItsCloseDoesNothing",
                {{casCommand(0, 16, Cmd::Open, 0x9), opened(0)},
                 {casCommand(0, 16, Cmd::Close), {}},
                 {casCommand(0, 0, Cmd::Open, 0x9), {"signal:cas 0 0 0 0"}}}},
        CasCase{"CloseOfTimeslot0ClosesTheTrunk",
                {{casCommand(3, 0, Cmd::Open), opened(3)},
                 {casCommand(3, 0, Cmd::Close), {"signal:cas 3 0 1 0"}},
                 // Closed now: nothing for close or get.
                 {casCommand(3, 0, Cmd::Close), {}},
                 {casCommand(3, 4, Cmd::Get), {}},
                 {casCommand(3, 0, Cmd::Open), opened(3)}}},
        CasCase{"CloseOfAChannel",
                {{casCommand(1, 7, Cmd::Open, 0x1), opened(1) + Lines{"signal:cas 1 7 0 1"}},
                 {casCommand(1, 7, Cmd::Close), {"signal:cas 1 7 -1 1"}},
                 {casCommand(1, 7, Cmd::Get), {"signal:cas 1 7 0 0"}}}},
        CasCase{"GetOnATrunkNeverOpenedSendsNothing", {{casCommand(2, 3, Cmd::Get), {}}}},
        CasCase{"GetReadsTimeslots0And16Too",
                {{casCommand(2, 0, Cmd::Open), opened(2)},
                 {casCommand(2, 0, Cmd::Get), {"signal:cas 2 0 0 0"}},
                 {casCommand(2, 16, Cmd::Get), {"signal:cas 2 16 0 0"}}}},
        CasCase{"PathsOutsideTheBoardSendNothing",
                {{casCommand(4, 5, Cmd::Open, 1), {}},
                 {casCommand(-1, 5, Cmd::Open, 1), {}},
                 {casCommand(4, 0, Cmd::Close), {}},
                 {casCommand(7, 5, Cmd::Get), {}}}},
        // The driver refuses a channel outside the trunk: its failure goes back in rx.
        CasCase{"AChannelTheDriverRefuses",
                {{casCommand(1, 40, Cmd::Open, 1), opened(1) + Lines{"signal:cas 1 40 -1 0"}},
                 {casCommand(1, 40, Cmd::Close), {"signal:cas 1 40 -1 0"}},
                 {casCommand(1, 40, Cmd::Get), {"signal:cas 1 40 -1 0"}}}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(E1CtlTest, OtherSlotlessIoctlsAreAnsweredWithSuccessAndChangeNothing)
{
    Connected();
    LGCP::Message const m =
        testsupport::command(4, -1, [](LGCP::Command::Ref c) { c.select_ioctl().select_echoSuppressor(true); });
    // The answer keeps the command's seq 4, and no CAS request is issued.
    EXPECT_EQ("seq 4, no slot, success", Command(m));
    EXPECT_EQ(Lines{}, Take());
    EXPECT_EQ(std::vector<std::string>{}, casDevice->notes);
}

TEST_F(E1CtlTest, OtherCommandsAreNotTaken)
{
    Connected();
    LGCP::Message const m = testsupport::command(4, -1, [](LGCP::Command::Ref c) { c.select_ping(); });
    // A command the service does not handle is answered with an error rather than success.
    EXPECT_EQ("seq 4, no slot, error unexpectedMsgType", Command(m));
}

TEST_F(E1CtlTest, ATrunkOpenThatFailsIsReportedLoggedAndLeftClosed)
{
    Connected();
    // The fault fails a single trunk open. The service reports rx -1 on timeslot 0, logs fail(-1)
    // and does not mark the trunk open, so the next open is handled as a first one.
    board().faults().add(requestFault(cas::path, cas::openTrunk, EBUSY, 1));
    Command(casCommand(2, 5, Cmd::Open, 1));
    EXPECT_EQ((Lines{"signal:cas 2 0 -1 0", "log:E1: open cas signalling on trunk(2) - fail(-1)"}), Take(false));
    EXPECT_FALSE(e1->CasOpen(2));
    Command(casCommand(2, 5, Cmd::Open, 1));
    EXPECT_EQ(opened(2) + Lines{"signal:cas 2 5 0 1"}, Take(false));
    EXPECT_TRUE(e1->CasOpen(2));
}

TEST_F(E1CtlTest, FailedChannelRequestsAreReportedInRx)
{
    Connected();
    // Each channel open on an open trunk first repeats the timeslot-0 signal. A failing channel
    // command or bit read then shows as rx -1, and so does a failing channel close.
    Command(casCommand(0, 0, Cmd::Open));
    Take();
    board().faults().add(requestFault(cas::path, cas::channelCommand, EIO, 1));
    Command(casCommand(0, 9, Cmd::Open, 2));
    board().faults().add(requestFault(cas::path, cas::readBits, EIO, 1));
    Command(casCommand(0, 9, Cmd::Open, 2));
    board().faults().add(requestFault(cas::path, cas::channelCommand, EIO, 1));
    Command(casCommand(0, 9, Cmd::Close));
    board().faults().add(requestFault(cas::path, cas::closeTrunk, EIO, 1));
    // A failed trunk close signals -1 on timeslot 0 and keeps the trunk marked open.
    Command(casCommand(0, 0, Cmd::Close));
    EXPECT_EQ((Lines{"signal:cas 0 0 0 0", "signal:cas 0 9 -1 0", "signal:cas 0 0 0 0", "signal:cas 0 9 -1 0",
                     "signal:cas 0 9 -1 0", "signal:cas 0 0 -1 0"}),
              Take(false));
    // The failed trunk close leaves it open.
    EXPECT_TRUE(e1->CasOpen(0));
}

TEST_F(E1CtlTest, ReceivedBitsTheDriverReportsBecomeSignals)
{
    Connected();
    Command(casCommand(1, 5, Cmd::Open, 0xB));
    Take();
    // A report for the open channel 5 becomes a signal on the next loop turn, with rx 9 and the
    // channel's bits 0xB, which is 11.
    EXPECT_EQ("ok reported 1\n", Board::Sim::E1Cas::command(board(), {"cas", "1", "5", "9"}));
    // Bits of a channel not open are kept for the next read.
    EXPECT_EQ("ok kept\n", Board::Sim::E1Cas::command(board(), {"cas", "1", "6", "0xD"}));
    script.runUntil(10);
    EXPECT_EQ(Lines{"signal:cas 1 5 9 11"}, Take(false));
    // The kept 0xD for channel 6 is delivered by the read at its open, so rx shows 13.
    Command(casCommand(1, 6, Cmd::Open, 0));
    EXPECT_EQ((Lines{"signal:cas 1 0 0 0", "signal:cas 1 6 13 0"}), Take(false));
}

TEST_F(E1CtlTest, ADeviceRecordIsPassedOnAsItIs)
{
    Connected();
    // Whatever the driver says, the bits as unsigned bytes.
    std::string const record = testsupport::octets<std::string>("00 00 00 03 00 00 00 1F FF 80 00 00");
    EXPECT_EQ(1, board().inject(cas::path, record));
    script.runUntil(10);
    EXPECT_EQ(Lines{"signal:cas 3 31 255 128"}, Take(false));
}

// The device is dropped at the 1 ms read and reopened at the 1000 ms tick, so it is opened twice.
// Only the first and last lines are compared, because the statuses of that tick sit in between.
TEST_F(E1CtlTest, ABrokenRecordDropsTheDeviceUntilTheNextSecond)
{
    Connected();
    BreakNextCasRecord();
    script.runUntil(1000);
    Lines const lines = Take();
    EXPECT_EQ((Lines{"1 err:E1: cas interface read fail: 5 bytes", "1000 log:E1: cas interface opened!"}),
              Lines(lines.begin(), lines.begin() + 1) + Lines{lines.back()});
    EXPECT_EQ(2u, board().device(cas::path)->opened);
    // The marks of the trunks are the driver's and stay.
    Command(casCommand(1, 5, Cmd::Open, 1));
    EXPECT_EQ(opened(1) + Lines{"signal:cas 1 5 0 1"}, Take(false));
}

// A device dropped for a broken record, on a driver that lets the CAS state of every trunk go
// with its last close: at the reopen the trunks the controller opened are opened again, so their
// channels can be used at once.
TEST_F(E1CtlTest, AfterADropTheTrunksThatWereOpenAreOpenedAgainOnTheFreshDevice)
{
    // With this driver behaviour, trunks 1 and 3 lose their CAS state at the drop. At the reopen
    // the service opens each again and logs "reopen", while trunk 0, never opened, stays closed.
    casDevice->forgetOnLastClose(true);
    Connected();
    Command(casCommand(1, 5, Cmd::Open, 1));
    Command(casCommand(3, 0, Cmd::Open));
    Take();
    BreakNextCasRecord();
    script.runUntil(1000);
    Lines const lines = Take(false);
    EXPECT_EQ((Lines{"log:E1: cas interface opened!", "log:E1: reopen cas signalling on trunk(1) - ok",
                     "log:E1: reopen cas signalling on trunk(3) - ok"}),
              Lines(lines.end() - 3, lines.end()));
    EXPECT_TRUE(casDevice->trunk(1).open);
    EXPECT_TRUE(casDevice->trunk(3).open);
    EXPECT_FALSE(casDevice->trunk(0).open);
    // A channel of the trunk works without the controller opening the trunk again.
    Command(casCommand(1, 6, Cmd::Open, 2));
    // Only the timeslot-0 signal without a log line appears, the form for a trunk that is already
    // open.
    EXPECT_EQ((Lines{"signal:cas 1 0 0 0", "signal:cas 1 6 0 2"}), Take(false));
}

TEST_F(E1CtlTest, ATrunkThatDoesNotOpenAgainAfterADropLosesItsMarkAndIsReported)
{
    casDevice->forgetOnLastClose(true);
    Connected();
    Command(casCommand(2, 0, Cmd::Open));
    Take();
    BreakNextCasRecord();
    // The fault is added at 500 ms, after the drop at 1 ms, so it hits the trunk reopen at the
    // 1000 ms tick rather than the connect.
    script.runUntil(500);
    board().faults().add(requestFault(cas::path, cas::openTrunk, EBUSY, 1));
    script.runUntil(1000);
    Lines const lines = Take(false);
    EXPECT_EQ((Lines{"log:E1: cas interface opened!", "log:E1: reopen cas signalling on trunk(2) - fail(-1)",
                     "signal:cas 2 0 -1 0"}),
              Lines(lines.end() - 3, lines.end()));
    // The failed reopen clears the service's mark and signals rx -1 on timeslot 0.
    EXPECT_FALSE(e1->CasOpen(2));
    // The controller's next open opens it as a first one.
    Command(casCommand(2, 0, Cmd::Open));
    EXPECT_EQ(opened(2), Take(false));
    EXPECT_TRUE(casDevice->trunk(2).open);
}

TEST_F(E1CtlTest, WithoutTheCasDeviceCommandsSucceedSilentlyAndItIsTriedEverySecond)
{
    // Three failed opens: the connect, the command, and the 1000 ms tick. The open at 2000 ms is
    // the first that succeeds, and it is the only CAS line logged.
    board().faults().add(openFault(cas::path, 3));
    Connect(0);
    script.runUntil(1);
    // Connect and the command: two failed opens.
    EXPECT_EQ("seq 1, no slot, success", Command(casCommand(1, 5, Cmd::Open, 1)));
    script.runUntil(2000);
    Lines cas;
    for (std::string const& line : Take())
        if (line.find("cas") != std::string::npos)
            cas.push_back(line);
    EXPECT_EQ(Lines{"2000 log:E1: cas interface opened!"}, cas);
}

} // namespace
