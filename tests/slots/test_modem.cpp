// Modem slots and their factory, driven through the slot table on a controller server of the
// test's own, on the simulated board's modem control device and hdlc interfaces (fresh for every
// test): the rescan and the resource report, the choice between a digital and a DSP modem, the
// interfaces held by live slots, the DSP modem's start (requests, modes, parameters, failures,
// the four call kinds), the digital modem's start and teardown on its interface, the argument
// vectors of pppd and the fax transfer, the programs a controller may name, and children whose
// program cannot be executed. Children that run (pppd and the fax programs) are the end-to-end
// tests' business: only the sandbox has the stand-in programs in place.

#include "tests/slots/bus_slots_support.h"
#include "tests/support/modem_params.h"

#include "slots/dsp_modem.h"
#include "slots/map.h"
#include "slots/modem.h"

#include "board/device_names.h"
#include "messages/BASE.h"
#include "board/mctl.h"
#include "board/sim/faults.h"
#include "board/sim/mctl.h"
#include "runtime/child_wait.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace bustest;
using Board::Sim::Fault;
using Board::Sim::HdlcInterfaces;
using Board::Sim::MctlModel;

// A program inside the program folders that does not exist: its exec fails.
std::string const kAbsentProgram = "/usr/local/sbin/gw-test-absent-" + std::to_string(::getpid());

using Params = testsupport::ModemWords;

// Fills a generated modem parameter block from the test's plain words; both the create commands
// and the slots built outside a server go through it, so they see the same defaults.
void fill(TERM::ModemParams::Ref p, Params const& w)
{
    testsupport::fillModem(p, w);
}

// describe(), with the abort's code and the modem reports' contents: "signal abort 512",
// "signal modemProceeding acct octetsIn 3/0 octetsOut 0/0 packetsIn 0/0 packetsOut 0/0 time 0/0".
std::string describeModem(LGCP::Message const& m)
{
    // Starts from the shared description and extends it only for signal PDUs; answers and other
    // PDUs come back exactly as describe() gives them.
    std::string text = testsupport::describe(m);
    if (!m.get_pdu().signal_isSelected())
        return text;
    LGCP::Signal::ConstRef signal = m.get_pdu().get_signal();
    // The abort carries a code, which the tests below show to be either a child's wait status
    // (512) or an errno (5 for EIO).
    if (signal.abort_isSelected())
        text += " " + std::to_string(signal.get_abort().getValue());
    if (signal.modemProceeding_isSelected() && signal.get_modemProceeding().acct_isSelected()) {
        auto const a = signal.get_modemProceeding().get_acct();
        // Each 64-bit counter prints as low/high, so an octetsIn of 3 reads "3/0".
        auto pair = [](BASE::view::INTEGER64Bits::ConstRef v) {
            return std::to_string(v.get_low().getValue()) + "/" + std::to_string(v.get_high().getValue());
        };
        text += " acct octetsIn " + pair(a.get_octetsIn()) + " octetsOut " + pair(a.get_octetsOut()) + " packetsIn " +
                pair(a.get_packetsIn()) + " packetsOut " + pair(a.get_packetsOut()) + " time " + pair(a.get_time());
    }
    return text;
}

// Every one of `lines` is a whole line of `text`, in this order (other lines may come between).
::testing::AssertionResult HasLines(std::string const& text, std::vector<std::string> const& lines)
{
    // from is the offset just past the previous matched line, so each line must be found after the
    // one before it.
    std::size_t from = 0;
    for (std::string const& line : lines) {
        std::size_t at = from;
        for (;;) {
            // The search is for the line followed by a newline, so a match must end a line; a last
            // line of text with no newline never matches.
            at = text.find(line + "\n", at);
            if (at == std::string::npos)
                return ::testing::AssertionFailure() << "no line \"" << line << "\" in order in:\n" << text;
            // A match must also start a line, at offset 0 or right after a newline; otherwise the
            // search retries one character further. Example: in "ab\nb\n" the search for "b" lands
            // at 1 after 'a', retries from 2 and matches at 3.
            if (at == 0 || text[at - 1] == '\n')
                break;
            ++at;
        }
        // The next search starts past the matched newline; in the example that is 3 + 1 + 1 = 5.
        from = at + line.size() + 1;
    }
    return ::testing::AssertionSuccess();
}

// A detached parameter value, for constructing slots directly without a server or a command.
TERM::ModemParams modemParams(Params const& w)
{
    TERM::ModemParams p;
    fill(p, w);
    return p;
}

class ModemTest : public DeviceSlotsTest {
protected:
    // Runs once for the suite, so the factory singleton and child reaping outlive every test in
    // it.
    static void SetUpTestSuite()
    {
        BusSlotsTest::SetUpTestSuite();
        // Child reaping is active for the whole suite, since started slots spawn children whose
        // ends the tests wait for.
        ChildWait::Activate();
        MapFactory::instance();
        // clog and cerr are captured while the factory singleton is first made, so whatever its
        // construction prints stays out of the output the tests check.
        Capture quiet(std::clog);
        Capture quietErrors(std::cerr);
        ModemFactory::instance();
    }

    void SetUp() override
    {
        DeviceSlotsTest::SetUp();
        // Each test gets a new modem control model and new hdlc interfaces. The core owns both;
        // mctl and hdlc are raw pointers that stay valid until the next SetUp replaces the models.
        auto& core = Board::Sim::Core::instance();
        auto fresh = std::make_unique<MctlModel>();
        mctl = fresh.get();
        core.setModel(GetModemDevName(), std::move(fresh));
        auto interfaces = std::make_unique<HdlcInterfaces>();
        hdlc = interfaces.get();
        core.setInterfaces(std::move(interfaces));
        // The factory must rescan to see the new models. The scan's log line is then taken, so
        // each test starts with an empty log.
        Rescan();
        log->Take();
    }

    void TearDown() override
    {
        // After the base teardown, every slot must have left all three of the factory's lists.
        DeviceSlotsTest::TearDown();
        EXPECT_TRUE(factory()->modems().empty());
        EXPECT_TRUE(factory()->dspModems().empty());
        EXPECT_TRUE(factory()->hdlcModems().empty());
        // The core is reaped before the owner check, as the start-failure test also does before it
        // reads an owner. An owner left nonzero means a modem stayed allocated.
        Board::Sim::Core::instance().reap();
        for (unsigned n = 0; n < mctl->count(); ++n)
            EXPECT_EQ(0u, mctl->modem(n).owner) << "modem " << n << " stays allocated";
    }

    static ModemFactory* factory() { return ModemFactory::instance(); }

    // The base's commands, with the modem signals described in full.
    Strings Out() override { return link->Answers(describeModem); }

    // The resource report's two fields, after the rescan it makes.
    std::pair<int, int> Rescan()
    {
        // Query makes the factory rescan and fill the resource report. first is the modem count
        // and second the digital modem count; with the default models that is (4, 2).
        LGCP::Resources r;
        factory()->Query(r);
        return {r.get_modem().getValue(), r.get_digital_modems().getValue()};
    }

    Strings Create(int slot, Params const& w)
    {
        // Sends the create of a modem slot at slot, with the words filled in; the answers come
        // back described.
        return Command(slot, [&](LGCP::Command::Ref c) { fill(c.select_create().select_modem(), w); });
    }

    // A map slot that receives on bus 2, channel `slot`: the modem transmits to it.
    Strings CreateSource(int slot)
    {
        return Command(slot, [slot](LGCP::Command::Ref c) {
            LGCP::MapParams::Ref p = c.select_create().select_map();
            // The source receives on bus 2, channel slot, and this is what the modem's connect
            // transmits to.
            p.set_receiver().set_bus(2);
            p.ref_receiver().set_channel(slot);
        });
    }

    // Creates the modem slot and a source, and connects the modem to it; what came out of the
    // connect.
    Strings Start(int slot, Params const& w)
    {
        // A create that is not answered with success fails the test. The source then goes on
        // slot+1, and hal's record is emptied so that only the connect's traffic remains.
        EXPECT_EQ(Strings{Answer(slot) + ", success"}, Create(slot, w));
        CreateSource(slot + 1);
        hal->Take();
        // The connect's answers are where a start's stream signals, its abort and the connect's
        // outcome appear.
        return Connect(slot, static_cast<unsigned>(slot + 1));
    }

    // Runs the loop on the real clock until `done` holds or ms have passed; whether it held.
    bool RunUntil(std::function<bool()> const& done, unsigned ms = 10000)
    {
        // Virtual time is uninstalled so that real timers and real child exits drive the loop. It
        // is reinstalled at kStartMs before the return, whether or not done held.
        VirtualTime::uninstall();
        struct Poller {
            Timer timer;
            std::function<bool()> done;
            unsigned left;
            void tick()
            {
                if (done() || left == 0) {
                    multiplexer.terminate();
                    return;
                }
                --left;
                // Polls every 5 ms, so left counts polls: the default 10000 ms gives 2000 polls
                // before the loop is stopped anyway.
                timer.set(5, &Poller::tick, this);
            }
        } poller{Timer(), done, ms / 5};
        poller.timer.set(0, &Poller::tick, &poller);
        multiplexer.run(false, true);
        // done() is evaluated once more after the loop, so the result reflects the state at
        // return.
        bool const held = done();
        VirtualTime::install(kStartMs);
        return held;
    }

    // Collects what the server sent until a line ending in `last` came; every line.
    Strings OutUntil(std::string const& last)
    {
        Strings all;
        // Each poll drains Out() into all. The wait ends only when the newest line ends with last,
        // so an earlier match followed by more lines keeps the wait going.
        RunUntil([&] {
            for (std::string const& s : Out())
                all.push_back(s);
            return !all.empty() && all.back().size() >= last.size() &&
                   all.back().compare(all.back().size() - last.size(), last.size(), last) == 0;
        });
        return all;
    }

    // Adds a one-shot simulated failure. With Fault::Request it applies to this exact request word
    // on path, and with Fault::Open to opening path. It acts once (remaining 1) and makes the
    // operation fail with error.
    static void Fail(std::string const& path, Board::RequestWord word, int error, Fault::Kind kind = Fault::Request)
    {
        Fault f;
        f.kind = kind;
        f.path = path;
        f.anyWord = false;
        f.word = word;
        f.error = error;
        f.remaining = 1;
        Board::Sim::Core::instance().faults().add(f);
    }

    // Slot 4 made (a digital modem when `digital`) and started: the session is aborted with one
    // line, `why` and "; session aborted", before a modem or an interface is claimed.
    void ExpectRefusedBeforeAnythingIsClaimed(Params w, bool digital, std::string const& why)
    {
        // ddm8BIT is set in both cases, so a digital modem is made only when digital is set;
        // otherwise the ddm words are cleared by ddmPresent false.
        w.ddmPresent = digital;
        w.ddm = {TERM::DigitalDataModeEnum::ddm8BIT};
        // A refusal reports EPERM as the abort and the transmitter on no channel (-1), which is
        // what makes the connect fail.
        EXPECT_EQ((Strings{Signal(4, "abort " + std::to_string(EPERM)), Signal(4, "transmitter active -1"),
                           Answer(4) + ", error connectFail"}),
                  Start(4, w));
        std::string const kind = digital ? "digital-modem" : "dsp-modem";
        EXPECT_EQ("04:" + kind + ": " + why + "; session aborted\n", err->Take());
        // A pid of -1, modem 0 unowned, hdlc0 still on raw HDLC and no "executed" line together
        // show that no modem, interface or child was taken.
        EXPECT_EQ(-1, static_cast<ModemSlot*>(At(4))->pid());
        EXPECT_EQ(0u, mctl->modem(0).owner);
        EXPECT_EQ("hdlc", hdlc->find("hdlc0")->protocol);
        EXPECT_EQ(std::string::npos, log->Take().find("executed"));
    }

    // dynamic_cast yields nullptr for the other kind, which is how the tests check which kind the
    // factory made.
    DspModemSlot* Dsp(unsigned n) { return dynamic_cast<DspModemSlot*>(At(n)); }
    HdlcModemSlot* Digital(unsigned n) { return dynamic_cast<HdlcModemSlot*>(At(n)); }

    MctlModel* mctl = nullptr;
    HdlcInterfaces* hdlc = nullptr;
};

// ---------------------------------------------------------------- the factory

TEST_F(ModemTest, TheRescanCountsTheDspModemsAndTheFreePointToPointInterfaces)
{
    // The default models give four DSP modems and two free point-to-point interfaces, hdlc0 and
    // hdlc1.
    EXPECT_EQ(std::make_pair(4, 2), Rescan());
    EXPECT_EQ("found point-o-point devices: hdlc0 hdlc1\n", log->Take());

    // The scan skips interfaces that are not point-to-point or are loopback, and ends at the
    // first name the system does not know.
    mctl->setCount(1);
    // hdlc1 becomes up but not point-to-point, and hdlc2 is point-to-point but loopback, so both
    // are skipped. hdlc3, with default settings, counts. hdlc4 does not exist, so the walk stops
    // before hdlc5. The result is (1, 2) with hdlc0 and hdlc3.
    HdlcInterfaces::Interface plain;
    plain.flags = IFF_UP;
    hdlc->set("hdlc1", plain);
    HdlcInterfaces::Interface looped;
    looped.flags = IFF_POINTOPOINT | IFF_LOOPBACK;
    hdlc->set("hdlc2", looped);
    hdlc->set("hdlc3", HdlcInterfaces::Interface());
    hdlc->set("hdlc5", HdlcInterfaces::Interface());
    EXPECT_EQ(std::make_pair(1, 2), Rescan());
    EXPECT_EQ((std::list<std::string>{"hdlc0", "hdlc3"}), factory()->freeHdlcDevices());
    EXPECT_EQ("found point-o-point devices: hdlc0 hdlc3\n", log->Take());

    // With hdlc0 gone the walk ends at its very first name, so no interface counts and no "found"
    // line is logged.
    hdlc->remove("hdlc0");
    EXPECT_EQ(std::make_pair(1, 0), Rescan());
    EXPECT_EQ("", log->Take());
    EXPECT_EQ("", err->Take());
}

TEST_F(ModemTest, AControlDeviceThatDoesNotOpenCountsNoModem)
{
    // An open failure on the control device; the request word is not used for Fault::Open.
    Fail(GetModemDevName(), 0, ENODEV, Fault::Open);
    EXPECT_EQ(0, Rescan().first);
    EXPECT_EQ("modem[0,0]: fail to open \"/dev/mctl\" : No such device\n", err->Take());
}

TEST_F(ModemTest, AnEnumerationErrorKeepsTheModemsCountedSoFar)
{
    // The second step of the walk fails.
    Board::Sim::Core::instance().faults().clear();
    // The override fails the enumeration request whose value is 0 with -EIO and passes every other
    // request to the normal model, so the walk keeps the one modem already counted.
    struct FailSecond : MctlModel {
        long onRequest(Board::Sim::Channel& ch, Board::RequestWord word, Board::Sim::RequestArg const& arg) override
        {
            if (word == Board::MDM_ENUM && !arg.isRecord && arg.value == 0)
                return -EIO;
            return MctlModel::onRequest(ch, word, arg);
        }
    };
    Board::Sim::Core::instance().setModel(GetModemDevName(), std::make_unique<FailSecond>());
    EXPECT_EQ(1, Rescan().first);
    EXPECT_EQ("modem[1,0]: enum fail: Input/output error\n", err->Take());
    // A normal model is put back and mctl re-pointed at it, so TearDown's owner checks read the
    // model now in place.
    Board::Sim::Core::instance().setModel(GetModemDevName(), std::make_unique<MctlModel>());
    mctl = dynamic_cast<MctlModel*>(Board::Sim::Core::instance().device(GetModemDevName())->model);
}

// One case of the kind choice: the ddm words, whether hdlc0 and hdlc1 stay, whether the modem
// count is left, and the kind that must come out.
struct KindCase {
    char const* what;
    bool ddmPresent;
    std::vector<TERM::DigitalDataModeEnum::NamedNumber> ddm;
    bool interfacesFree;
    bool modemsCounted;
    bool digital;
};

std::ostream& operator<<(std::ostream& os, KindCase const& c)
{
    return os << c.what;
}

class ModemKind : public ModemTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ModemKind, DigitalDataModesAndAFreeInterfaceMakeADigitalModemElseADspModem)
{
    KindCase const& c = GetParam();
    // With both interfaces removed before the rescan, no interface is free.
    if (!c.interfacesFree) {
        hdlc->remove("hdlc0");
        hdlc->remove("hdlc1");
    }
    // A modem count of zero still lets a DSP modem slot be created; nothing is allocated before
    // the start.
    if (!c.modemsCounted)
        mctl->setCount(0);
    bool const modems = c.modemsCounted;
    Rescan();
    Params w;
    w.ddmPresent = c.ddmPresent;
    w.ddm = c.ddm;
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Create(4, w));
    ASSERT_NE(nullptr, At(4));
    EXPECT_EQ(1u, factory()->modems().size());
    // A digital modem takes hdlc0, the first free interface, leaving only hdlc1 free. Neither kind
    // has a modem id before its start, so both report -1.
    if (c.digital) {
        ASSERT_NE(nullptr, Digital(4));
        EXPECT_EQ("hdlc0", Digital(4)->deviceName());
        EXPECT_STREQ("digital-modem", At(4)->GetName());
        EXPECT_EQ(-1, Digital(4)->modem_id());
        EXPECT_EQ((std::list<std::string>{"hdlc1"}), factory()->freeHdlcDevices());
        EXPECT_EQ(1u, factory()->hdlcModems().size());
    } else {
        ASSERT_NE(nullptr, Dsp(4));
        EXPECT_STREQ("dsp-modem", At(4)->GetName());
        EXPECT_EQ(-1, Dsp(4)->modem_id());
        EXPECT_EQ(1u, factory()->dspModems().size());
    }
    // The unstarted slot is found by the id -1, and no slot has id 0 yet.
    EXPECT_EQ(At(4), factory()->FindModemByDsp(-1));
    EXPECT_EQ(nullptr, factory()->FindModemByDsp(0));
    // Nothing is claimed before the first stream request.
    if (modems) {
        EXPECT_EQ(0u, mctl->modem(0).owner);
    }
    // In the ddmButNoInterface case hdlc0 is gone, so this check passes as written; otherwise
    // hdlc0's protocol must still be raw HDLC.
    EXPECT_EQ("hdlc", hdlc->find("hdlc0") ? hdlc->find("hdlc0")->protocol : std::string("hdlc"));
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
    EXPECT_EQ(nullptr, At(4));
}

// Only ddm8BIT with free interfaces makes a digital modem. An empty ddm list, absent ddm, ddmV110
// without an interface, or no modem counted each make a DSP modem.
INSTANTIATE_TEST_SUITE_P(
    , ModemKind,
    ::testing::Values(KindCase{"ddm8BIT", true, {TERM::DigitalDataModeEnum::ddm8BIT}, true, true, true},
                      KindCase{"ddmEmpty", true, {}, true, true, false},
                      KindCase{"noDdm", false, {}, true, true, false},
                      KindCase{"ddmButNoInterface", true, {TERM::DigitalDataModeEnum::ddmV110}, false, true, false},
                      KindCase{"noModemCounted", false, {}, true, false, false}),
    [](::testing::TestParamInfo<KindCase> const& info) { return std::string(info.param.what); });

TEST_F(ModemTest, ARescanDoesNotOfferAnInterfaceALiveSlotHoldsAndItsReleaseFreesItOnce)
{
    Params w;
    w.ddmPresent = true;
    w.ddm = {TERM::DigitalDataModeEnum::ddm8BIT};
    ASSERT_EQ(Strings{Answer(4) + ", success"}, Create(4, w));
    ASSERT_NE(nullptr, Digital(4));
    // The interface held by slot 4 is not offered again: the rescan counts only hdlc1.
    EXPECT_EQ(std::make_pair(4, 1), Rescan());
    EXPECT_EQ((std::list<std::string>{"hdlc1"}), factory()->freeHdlcDevices());

    // The next digital modem gets the other interface, not the one in use.
    ASSERT_EQ(Strings{Answer(5) + ", success"}, Create(5, w));
    ASSERT_NE(nullptr, Digital(5));
    EXPECT_EQ("hdlc1", Digital(5)->deviceName());
    EXPECT_EQ(std::make_pair(4, 0), Rescan());

    // Destroying slot 4 puts hdlc0 back exactly once. Slot 5's release then appends hdlc1, giving
    // hdlc0 then hdlc1.
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
    EXPECT_EQ((std::list<std::string>{"hdlc0"}), factory()->freeHdlcDevices());
    EXPECT_EQ(std::make_pair(4, 1), Rescan());
    EXPECT_EQ(Strings{Answer(5) + ", success"}, Destroy(5));
    EXPECT_EQ((std::list<std::string>{"hdlc0", "hdlc1"}), factory()->freeHdlcDevices());
}

TEST_F(ModemTest, OtherCreatesAreNotTheFactorys)
{
    // A map create is handled by another factory, so the modem factory's list stays empty.
    EXPECT_EQ((Strings{Answer(6) + ", success", Signal(6, "receiver active 8454")}), CreateSource(6));
    EXPECT_TRUE(factory()->modems().empty());
    EXPECT_STREQ("Modem", factory()->GetName());
    EXPECT_EQ(Strings{Answer(6) + ", success"}, Destroy(6));
}

// ---------------------------------------------------------------- argument vectors

TEST(ModemArguments, PppdGetsTheOptionsFileTheDeviceAndTheRemoteNumber)
{
    Params w;
    // The default words answer a data call with a caller id. The argv is the answer options file,
    // then the device, then remotenumber with the cid.
    DspModemSlot answer(modemParams(w));
    EXPECT_EQ((Strings{"/usr/local/sbin/pppd", "file", "/usr/local/etc/ppp/aoptions", "/dev/mdm2", "remotenumber",
                       "5551234"}),
              answer.pppdArguments("/dev/mdm2", ModemSlot::answerOptions));

    // An empty cid drops the remotenumber pair, and the originate options pick the coptions file.
    w.cid = "";
    DspModemSlot noCid(modemParams(w));
    EXPECT_EQ((Strings{"/usr/local/sbin/pppd", "file", "/usr/local/etc/ppp/coptions", "/dev/mdm0"}),
              noCid.pppdArguments("/dev/mdm0", ModemSlot::originateOptions));

    // The controller's own arguments replace everything after the program.
    w.execfile = "/usr/local/bin/mypppd";
    w.execargsPresent = true;
    w.execargs = {"nodetach", "debug"};
    // A digital modem passes its interface name where a DSP modem passes its device path.
    HdlcModemSlot own(modemParams(w), "hdlc0");
    EXPECT_EQ((Strings{"/usr/local/bin/mypppd", "nodetach", "debug"}),
              own.pppdArguments("hdlc0", ModemSlot::digitalOptions));

    // execargsPresent with an empty list still replaces everything after the program, leaving the
    // program alone.
    w.execargs.clear();
    DspModemSlot none(modemParams(w));
    EXPECT_EQ((Strings{"/usr/local/bin/mypppd"}), none.pppdArguments("/dev/mdm1", ModemSlot::answerOptions));
}

TEST(ModemArguments, PppdTakesAtMostSixtyTwoOfTheControllersArguments)
{
    Params w;
    w.execargsPresent = true;
    // With 70 controller arguments, argv keeps the program plus a0..a61, which is 63 entries;
    // a62..a69 are dropped.
    for (int i = 0; i < 70; ++i)
        w.execargs.push_back("a" + std::to_string(i));
    DspModemSlot slot(modemParams(w));
    Strings const argv = slot.pppdArguments("/dev/mdm0", ModemSlot::answerOptions);
    ASSERT_EQ(63u, argv.size());
    EXPECT_EQ("/usr/local/sbin/pppd", argv.front());
    EXPECT_EQ("a61", argv.back());
}

TEST(ModemArguments, TheFaxTransferNamesTheModemAndTakesAtMostSixtyArguments)
{
    Params w;
    w.fax = true;
    w.execargsPresent = true;
    w.execargs = {"send", "/var/page1.g3"};
    DspModemSlot slot(modemParams(w));
    // The fax argv is the program, -m, the modem number in decimal, then the controller's
    // arguments.
    EXPECT_EQ((Strings{"/usr/local/sbin/fax", "-m", "3", "send", "/var/page1.g3"}), slot.faxTransferArguments(3));

    w.execfile = "/usr/local/bin/sendfax";
    w.execargs.clear();
    // With 65 arguments, argv holds the 3 leading entries plus p0..p59, which is 63; p60..p64 are
    // dropped.
    for (int i = 0; i < 65; ++i)
        w.execargs.push_back("p" + std::to_string(i));
    DspModemSlot many(modemParams(w));
    Strings const argv = many.faxTransferArguments(12);
    ASSERT_EQ(63u, argv.size());
    EXPECT_EQ((Strings{"/usr/local/bin/sendfax", "-m", "12", "p0"}), Strings(argv.begin(), argv.begin() + 4));
    EXPECT_EQ("p59", argv.back());
}

struct ProgramCase {
    char const* path;
    bool allowed;
};

class ModemProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ModemProgram, OnlyProgramsInsideTheProgramFoldersMayRun)
{
    EXPECT_EQ(GetParam().allowed, ModemSlot::IsAllowedProgram(GetParam().path)) << GetParam().path;
}

// Allowed: paths under /usr/local/sbin/ or /usr/local/bin/, in subfolders too, and names that
// merely start with "..". Refused: any ".." component, paths outside, relative paths, look-alike
// folder names, the folders themselves with or without a trailing slash, and the empty string.
INSTANTIATE_TEST_SUITE_P(, ModemProgram,
                         ::testing::Values(ProgramCase{"/usr/local/sbin/pppd", true},
                                           ProgramCase{"/usr/local/bin/fax", true},
                                           ProgramCase{"/usr/local/bin/tools/sendfax", true},
                                           ProgramCase{"/usr/local/bin/..fax", true},
                                           ProgramCase{"/usr/local/sbin/../../../bin/sh", false},
                                           ProgramCase{"/usr/local/bin/tools/../../etc/x", false},
                                           ProgramCase{"/usr/local/bin/..", false},
                                           ProgramCase{"/bin/sh", false},
                                           ProgramCase{"usr/local/sbin/pppd", false},
                                           ProgramCase{"/usr/local/sbinx/pppd", false},
                                           ProgramCase{"/usr/local/sbin/", false},
                                           ProgramCase{"/usr/local/sbin", false},
                                           ProgramCase{"/usr/local/bin/tools/", false},
                                           ProgramCase{"", false}));

// ---------------------------------------------------------------- pppd arguments of the controller

struct PppdArgs {
    char const* name;
    Strings args;
    int refused; // the index of the argument refused; -1: all let through
};

std::ostream& operator<<(std::ostream& os, PppdArgs const& c)
{
    return os << c.name;
}

class PppdArgumentCheck : public ::testing::TestWithParam<PppdArgs> {};

TEST_P(PppdArgumentCheck, OnlyOptionsThatNeitherRunNorLoadNorNameAFileGoThrough)
{
    PppdArgs const& c = GetParam();
    // A refused index of -1 becomes args.size(). RefusedPppdArgument returns the size when every
    // argument passes, else the index of the first refused one.
    std::size_t const expected = c.refused < 0 ? c.args.size() : static_cast<std::size_t>(c.refused);
    EXPECT_EQ(expected, ModemSlot::RefusedPppdArgument(c.args));
}

// A value that follows an option is consumed with it, so "user connect" passes. An option missing
// its value is refused at its own index, and a refusal after valid pairs gives its position, 3 in
// RefusedAfterValues.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PppdArgumentCheck,
    ::testing::Values(
        // Let through: link, authentication, IP and compression options with their values, the
        // modem's device, a speed and an address pair.
        PppdArgs{"None", {}, -1},
        PppdArgs{"LinkOptions", {"nodetach", "debug", "lock", "crtscts", "mru", "1500", "mtu", "1500", "asyncmap", "0"}, -1},
        PppdArgs{"AuthOptions", {"require-pap", "refuse-chap", "user", "alice", "remotename", "gw", "password", "s3cret"}, -1},
        PppdArgs{"IpOptions", {"noipdefault", "defaultroute", "usepeerdns", "netmask", "255.255.255.0", "ms-dns", "10.0.0.53"}, -1},
        PppdArgs{"Compression", {"novj", "nobsdcomp", "deflate", "12,15", "noccp"}, -1},
        PppdArgs{"EchoAndTimers", {"lcp-echo-interval", "30", "lcp-echo-failure", "4", "idle", "600", "holdoff", "5"}, -1},
        PppdArgs{"DeviceSpeedAndAddresses", {"/dev/mdm3", "115200", "10.0.0.1:10.0.0.2"}, -1},
        PppdArgs{"DigitalModemInterface", {"hdlc7", "sync"}, -1},
        PppdArgs{"OnlyTheRemoteAddress", {":192.168.1.20"}, -1},
        // A value is the option's, whatever it reads like.
        PppdArgs{"AValueThatLooksLikeAnOption", {"user", "connect", "remotename", "plugin"}, -1},
        // Refused: whatever runs a program or script, loads a plugin, or reads or writes a file.
        PppdArgs{"Connect", {"noauth", "connect", "/bin/sh -c id"}, 1},
        PppdArgs{"Disconnect", {"disconnect", "chat -f x"}, 0},
        PppdArgs{"Init", {"init", "x"}, 0},
        PppdArgs{"Welcome", {"welcome", "x"}, 0},
        PppdArgs{"Pty", {"pty", "ssh host"}, 0},
        PppdArgs{"Socket", {"socket", "10.0.0.1:2000"}, 0},
        PppdArgs{"Notty", {"notty"}, 0},
        PppdArgs{"Plugin", {"plugin", "/tmp/evil.so"}, 0},
        PppdArgs{"OptionsFile", {"file", "/tmp/options"}, 0},
        PppdArgs{"Call", {"call", "provider"}, 0},
        PppdArgs{"IpUpScript", {"ip-up-script", "/tmp/up"}, 0},
        PppdArgs{"IpDownScript", {"ip-down-script", "/tmp/down"}, 0},
        PppdArgs{"Ipv6UpScript", {"ipv6-up-script", "/tmp/up"}, 0},
        PppdArgs{"Record", {"record", "/tmp/capture"}, 0},
        PppdArgs{"Logfile", {"logfile", "/etc/passwd"}, 0},
        PppdArgs{"Logfd", {"logfd", "2"}, 0},
        PppdArgs{"Linkname", {"linkname", "../../etc/x"}, 0},
        PppdArgs{"Ipparam", {"ipparam", "`id`"}, 0},
        PppdArgs{"UpapFile", {"+ua", "/etc/shadow"}, 0},
        PppdArgs{"ShowPassword", {"show-password"}, 0},
        PppdArgs{"SetEnvironment", {"set", "PATH=/tmp"}, 0},
        PppdArgs{"KernelTuning", {"ktune"}, 0},
        PppdArgs{"OtherDevice", {"/dev/sda"}, 0},
        PppdArgs{"DeviceByBareName", {"ttyS0"}, 0},
        PppdArgs{"OptionWithEqualsSign", {"connect=/bin/sh"}, 0},
        PppdArgs{"AValueMissing", {"noauth", "user"}, 1},
        PppdArgs{"HostNameAddresses", {"gw.example:peer.example"}, 0},
        PppdArgs{"LoneColon", {":"}, 0},
        PppdArgs{"Empty", {""}, 0},
        PppdArgs{"RefusedAfterValues", {"mru", "1500", "nodetach", "pty", "x"}, 3}),
    [](::testing::TestParamInfo<PppdArgs> const& info) { return std::string(info.param.name); });

TEST(ModemArguments, AProgramNameWithANulByteIsRefused)
{
    // The string is 23 bytes: the 20 of the pppd path, a NUL, then "/x". The embedded NUL makes it
    // refused even though its first 20 bytes alone are allowed.
    EXPECT_FALSE(ModemSlot::IsAllowedProgram(std::string("/usr/local/sbin/pppd\0/x", 23)));
}

// ---------------------------------------------------------------- the DSP modem's start

TEST_F(ModemTest, AnAnsweredDataCallAllocatesTheModemAppliesModesAndParametersAndRunsPppd)
{
    Params w;
    w.execfile = kAbsentProgram; // the exec fails: pppd ends at once with status 2
    // Two parameter pairs; the value -1 is passed on as is and recorded unchanged.
    w.dmp = {{7, 300}, {9, -1}};
    Strings const out = Start(4, w);
    // Both streams are reported on channel 96 before the connect's success.
    EXPECT_EQ((Strings{Signal(4, "transmitter active 96"), Signal(4, "receiver active 96"), Answer(4) + ", success"}),
              out);
    MctlModel::Modem const& m = mctl->modem(0);
    EXPECT_NE(0u, m.owner);
    EXPECT_FALSE(m.ddmSet);
    // The parameters are reset once before the two sets. The call is "answer" because neither
    // originate nor fax is set.
    EXPECT_EQ(1u, m.resets);
    EXPECT_EQ((std::vector<std::pair<std::int32_t, std::int32_t>>{{7, 300}, {9, -1}}), m.params);
    EXPECT_EQ("answer", m.call);
    ASSERT_NE(nullptr, Dsp(4));
    EXPECT_EQ(0, Dsp(4)->modem_id());
    EXPECT_EQ(96, Dsp(4)->GetTransmitChannel());
    EXPECT_EQ(96, Dsp(4)->GetReceiveChannel());
    EXPECT_TRUE(Dsp(4)->holdsModem());
    EXPECT_EQ(Dsp(4), factory()->FindModemByDsp(0));
    int const pid = Dsp(4)->pid();
    EXPECT_GT(pid, 0);
    // The executed line carries the caller id and the pid of the spawned child.
    EXPECT_TRUE(HasLines(log->Take(), {"04:dsp-modem: pppd executed cid=\"5551234\" pid=" + std::to_string(pid)}));

    // The program cannot be executed: an ordinary end with status 2, reported as the abort.
    EXPECT_EQ(Strings{Signal(4, "abort 512")}, OutUntil("abort 512"));
    EXPECT_EQ(-1, Dsp(4)->pid());
    EXPECT_TRUE(HasLines(log->Take(), {"04:dsp-modem: pppd terminated with code 512"}));

    // The slot stays, started: a further stream request touches nothing.
    std::size_t const traced = Board::Sim::Core::instance().trace().lines().size();
    CreateSource(6);
    Connect(4, 6);
    EXPECT_EQ(-1, Dsp(4)->pid());
    std::size_t mctlLines = 0;
    auto const lines = Board::Sim::Core::instance().trace().lines();
    for (std::size_t i = traced; i < lines.size(); ++i)
        if (lines[i].find("/dev/mctl") != std::string::npos)
            ++mctlLines;
    // The started slot makes no control-device request on the new connect and spawns no child
    // again.
    EXPECT_EQ(0u, mctlLines);
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
    EXPECT_EQ("", err->Take());
}

struct ModesCase {
    std::vector<TERM::DigitalDataModeEnum::NamedNumber> ddm;
    std::int32_t bits;
};

class ModemModes : public ModemTest, public ::testing::WithParamInterface<ModesCase> {};

TEST_P(ModemModes, TheDigitalDataModesGoToTheModemAsBits)
{
    // No interface is free, so the modes go to a DSP modem.
    hdlc->remove("hdlc0");
    hdlc->remove("hdlc1");
    // Both interfaces were removed before this rescan, so the ddm words cannot choose a digital
    // modem.
    Rescan();
    Params w;
    w.fax = true;
    w.originate = true; // no child
    w.ddmPresent = true;
    w.ddm = GetParam().ddm;
    // The connect's answers are not checked here; only the modes the model recorded matter.
    Start(4, w);
    EXPECT_TRUE(mctl->modem(0).ddmSet);
    EXPECT_EQ(GetParam().bits, mctl->modem(0).ddm);
    // ddmBits yields the same value straight from the parameters.
    EXPECT_EQ(GetParam().bits, DspModemSlot::ddmBits(modemParams(w)));
}

// V110 with 7BIT gives 0x5 and 8BIT alone gives 0x2, while V120 adds nothing. Repeats are ORed in
// once, so 7BIT, 7BIT, V110, 8BIT gives 0x7.
INSTANTIATE_TEST_SUITE_P(
    , ModemModes,
    ::testing::Values(ModesCase{{TERM::DigitalDataModeEnum::ddmV110, TERM::DigitalDataModeEnum::ddm7BIT,
                                 TERM::DigitalDataModeEnum::ddmV120},
                                0x5},
                      ModesCase{{TERM::DigitalDataModeEnum::ddm8BIT}, 0x2},
                      ModesCase{{TERM::DigitalDataModeEnum::ddmV120}, 0x0},
                      ModesCase{{}, 0x0},
                      ModesCase{{TERM::DigitalDataModeEnum::ddm7BIT, TERM::DigitalDataModeEnum::ddm7BIT,
                                 TERM::DigitalDataModeEnum::ddmV110, TERM::DigitalDataModeEnum::ddm8BIT},
                                0x7}));

TEST_F(ModemTest, AFailedParameterRequestIsLoggedAndTheStartGoesOn)
{
    // The reset fails with EIO and the first set with EINVAL; both failures are only logged.
    Fail(GetModemDevName(), Board::MDM_RESET_DMP, EIO);
    Fail(GetModemDevName(), Board::MDM_SET_DMP, EINVAL);
    Params w;
    w.fax = true;
    w.originate = true;
    // -1 and -2 are logged as unsigned 32-bit numbers, 4294967295 and 4294967294.
    w.dmp = {{-1, -2}, {3, 4}};
    EXPECT_EQ((Strings{Signal(4, "transmitter active 96"), Signal(4, "receiver active 96"), Answer(4) + ", success"}),
              Start(4, w));
    EXPECT_EQ("04:dsp-modem: reset dmp parameters failed : Input/output error\n"
              "04:dsp-modem: set dmp parameter index=4294967295 value=4294967294 failed : Invalid argument\n",
              err->Take());
    // Only the pair after the failed set is recorded by the model.
    EXPECT_EQ((std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 4}}), mctl->modem(0).params);
    // Fax with originate makes the fax-originate call and starts no child.
    EXPECT_EQ("fax-originate", mctl->modem(0).call);
    EXPECT_TRUE(Dsp(4)->holdsModem());
    EXPECT_EQ(-1, Dsp(4)->pid());
}

struct StartFailure {
    char const* what;
    Fault::Kind kind;
    Board::RequestWord word;
    int error;
    bool ddm;
    char const* line;
};

std::ostream& operator<<(std::ostream& os, StartFailure const& c)
{
    return os << c.what;
}

class ModemStartFailure : public ModemTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(ModemStartFailure, ReportsTheAbortLeavesTheSlotIdleAndTheNextStreamRequestTriesAgain)
{
    StartFailure const& c = GetParam();
    hdlc->remove("hdlc0");
    hdlc->remove("hdlc1");
    Rescan();
    // The ddm case needs ddmPresent set, or the SET_DDM request would never be made.
    Fail(GetModemDevName(), c.word, c.error, c.kind);
    Params w;
    w.fax = true;
    w.originate = true;
    w.ddmPresent = c.ddm;
    w.ddm = {TERM::DigitalDataModeEnum::ddm8BIT};
    // The stream request itself succeeds: the connect rules report the transmitter, on no
    // channel yet, and the switch cannot connect that.
    EXPECT_EQ((Strings{Signal(4, "abort " + std::to_string(c.error)), Signal(4, "transmitter active -1"),
                       Answer(4) + ", error connectFail"}),
              Start(4, w));
    // Unlike a refused program or argument, this line has no "; session aborted" suffix.
    EXPECT_EQ(std::string("04:dsp-modem: ") + c.line + "\n", err->Take());
    EXPECT_EQ(-1, Dsp(4)->modem_id());
    EXPECT_EQ(-1, Dsp(4)->GetTransmitChannel());
    EXPECT_FALSE(Dsp(4)->holdsModem());
    // After the reap, whatever was allocated before the failure is released.
    Board::Sim::Core::instance().reap();
    EXPECT_EQ(0u, mctl->modem(0).owner);

    // A second source and connect retry the start. This time it succeeds on modem 0, reporting the
    // receiver on channel 96.
    CreateSource(6);
    EXPECT_EQ((Strings{Signal(4, "receiver active 96"), Answer(4) + ", success"}), Connect(4, 6));
    EXPECT_EQ(0, Dsp(4)->modem_id());
    EXPECT_EQ("fax-originate", mctl->modem(0).call);
}

INSTANTIATE_TEST_SUITE_P(
    , ModemStartFailure,
    ::testing::Values(
        StartFailure{"open", Fault::Open, 0, ENODEV, false, "fail to open device: No such device"},
        StartFailure{"allocate", Fault::Request, Board::MDM_ALLOCATE, EBUSY, false,
                     "insufficient resources : Device or resource busy"},
        StartFailure{"timeslot", Fault::Request, Board::MDM_GET_TIMESLOT, EIO, false,
                     "get timeslot fail : Input/output error"},
        StartFailure{"modes", Fault::Request, Board::MDM_SET_DDM, EINVAL, true, "set DDM failed : Invalid argument"}),
    [](::testing::TestParamInfo<StartFailure> const& info) { return std::string(info.param.what); });

// After the streams are reported the slot is started: a refused call order leaves it with its
// modem and without a child, and the next stream request does not start it again.
TEST_F(ModemTest, AFailedCallOrderStartsNoChild)
{
    // Each call kind meets its own one-shot failure: originate EIO, answer EBUSY, fax originate
    // ENODEV. The abort codes 5, 16 and 19 are those errno values.
    Fail(GetModemDevName(), Board::MDM_ORIGINATE, EIO);
    Fail(GetModemDevName(), Board::MDM_ANSWER, EBUSY);
    Fail(GetModemDevName(), Board::MDM_FAX_ORIGINATE, ENODEV);
    Params w;
    w.originate = true;
    EXPECT_EQ((Strings{Signal(4, "transmitter active 96"), Signal(4, "receiver active 96"), Signal(4, "abort 5"),
                       Answer(4) + ", success"}),
              Start(4, w));
    // Slot 6 answers and slot 8 originates a fax; each new modem's streams come on the next
    // channel, 96, 97 then 98.
    w.originate = false;
    EXPECT_EQ((Strings{Signal(6, "transmitter active 97"), Signal(6, "receiver active 97"), Signal(6, "abort 16"),
                       Answer(6) + ", success"}),
              Start(6, w));
    w.fax = true;
    w.originate = true;
    EXPECT_EQ((Strings{Signal(8, "transmitter active 98"), Signal(8, "receiver active 98"), Signal(8, "abort 19"),
                       Answer(8) + ", success"}),
              Start(8, w));
    // The fax originate failure is also logged as "originate failed".
    EXPECT_EQ("04:dsp-modem: originate failed : Input/output error\n"
              "06:dsp-modem: answer failed : Device or resource busy\n"
              "08:dsp-modem: originate failed : No such device\n",
              err->Take());
    // All three slots keep their modem and have no child.
    for (unsigned slot : {4u, 6u, 8u}) {
        EXPECT_EQ(-1, Dsp(slot)->pid());
        EXPECT_TRUE(Dsp(slot)->holdsModem());
    }
    CreateSource(10);
    // A further connect on a started slot produces no signal, no error and no exec.
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Connect(4, 10));
    EXPECT_EQ("", err->Take());
    EXPECT_EQ(std::string::npos, log->Take().find("executed"));
}

struct RefusedProgram {
    bool fax;
    bool digital;
    char const* path;
};

class ModemRefusedProgram : public ModemTest, public ::testing::WithParamInterface<RefusedProgram> {};

TEST_P(ModemRefusedProgram, AProgramOutsideTheProgramFoldersAbortsTheSessionBeforeAnythingIsClaimed)
{
    RefusedProgram const& c = GetParam();
    Params w;
    w.execfile = c.path;
    w.fax = c.fax;
    // For a fax, execargsPresent is set along with the program; in every case the path check
    // refuses it before any request.
    w.execargsPresent = c.fax;
    ExpectRefusedBeforeAnythingIsClaimed(w, c.digital,
                                         std::string("refused to run \"") + c.path +
                                             "\": not a program of /usr/local/sbin/ or /usr/local/bin/");
}

// Refused: a path outside the folders, a fax program escaping with "..", a relative name for a
// digital modem, and a folder path.
INSTANTIATE_TEST_SUITE_P(, ModemRefusedProgram,
                         ::testing::Values(RefusedProgram{false, false, "/bin/sh"},
                                           RefusedProgram{true, false, "/usr/local/bin/../../../tmp/evil"},
                                           RefusedProgram{false, true, "pppd"},
                                           RefusedProgram{true, false, "/usr/local/bin/"}));

struct RefusedPppd {
    char const* name;
    bool digital;
    Strings args;
    std::string line; // the refused argument's part of the log line
};

std::ostream& operator<<(std::ostream& os, RefusedPppd const& c)
{
    return os << c.name;
}

class ModemRefusedPppdArgument : public ModemTest, public ::testing::WithParamInterface<RefusedPppd> {};

TEST_P(ModemRefusedPppdArgument, AbortsTheSessionBeforeAnythingIsClaimedWithOneLineNamingIt)
{
    RefusedPppd const& c = GetParam();
    Params w;
    w.execargsPresent = true;
    w.execargs = c.args;
    // The log line names the argument by its 1-based position and quoted text.
    ExpectRefusedBeforeAnythingIsClaimed(
        w, c.digital, "refused pppd argument " + c.line + ": not an option pppd may take from the controller");
}

// Positions are 1-based, so connect at index 1 logs as 2. Unprintable bytes are escaped as \xNN,
// so "x\n\x01" shows as x\x0A\x01.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ModemRefusedPppdArgument,
    ::testing::Values(RefusedPppd{"DspModemConnect", false, {"noauth", "connect", "/bin/sh"}, "2 \"connect\""},
                      RefusedPppd{"DigitalModemPlugin", true, {"plugin", "/tmp/x.so"}, "1 \"plugin\""},
                      RefusedPppd{"UnprintableBytesShownEscaped", false, {"x\n\x01"}, "1 \"x\\x0A\\x01\""}),
    [](::testing::TestParamInfo<RefusedPppd> const& info) { return std::string(info.param.name); });

TEST_F(ModemTest, ADestroyBeforeAnyStreamRequestCompletesAtOnce)
{
    Params w;
    ASSERT_EQ(Strings{Answer(4) + ", success"}, Create(4, w));
    EXPECT_EQ(1u, factory()->dspModems().size());
    // With no modem, interface or child taken, the destroy is answered at once.
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
    EXPECT_TRUE(factory()->modems().empty());
    EXPECT_EQ("", err->Take());
}

TEST_F(ModemTest, AFaxProgramThatCannotBeExecutedReportsNoPagesAndKeepsTheModemUntilItEnds)
{
    Params w;
    w.fax = true;
    w.execfile = kAbsentProgram;
    w.execargsPresent = true;
    w.execargs = {"send", "/var/page.g3"};
    // A fax with arguments that is not originated spawns the fax transfer program.
    EXPECT_EQ((Strings{Signal(4, "transmitter active 96"), Signal(4, "receiver active 96"), Answer(4) + ", success"}),
              Start(4, w));
    int const pid = Dsp(4)->pid();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(Dsp(4)->holdsModem());
    // The log names modem 0 and timeslot 96.
    EXPECT_TRUE(HasLines(log->Take(), {"04:dsp-modem: fax transfer executed modem=0 ts=96"}));

    // Exit code 127: no accounting report of pages, only the abort with the status.
    EXPECT_EQ(Strings{Signal(4, "abort 32512")}, OutUntil("abort 32512"));
    std::string const logged = log->Take();
    EXPECT_TRUE(HasLines(logged, {"04:dsp-modem: fax terminated with code 32512",
                                  "04:dsp-modem: fax program could not be executed"}));
    // No page count is logged, since the program never ran.
    EXPECT_EQ(std::string::npos, logged.find("pages received"));
    // The modem is released when the child ends, before the destroy.
    EXPECT_FALSE(Dsp(4)->holdsModem());
    Board::Sim::Core::instance().reap();
    EXPECT_EQ(0u, mctl->modem(0).owner);
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
}

// ---------------------------------------------------------------- the digital modem

TEST_F(ModemTest, ADigitalModemSwitchesItsInterfaceToPppAndBackToRawHdlcDownAtDestruction)
{
    Params w;
    w.ddmPresent = true;
    w.ddm = {TERM::DigitalDataModeEnum::ddmV110};
    w.execfile = kAbsentProgram;
    // The connect rules report the transmitter on the interface's channel.
    EXPECT_EQ((Strings{Signal(4, "transmitter active 120"), Answer(4) + ", success"}), Start(4, w));
    ASSERT_NE(nullptr, Digital(4));
    EXPECT_EQ(120, Digital(4)->GetTransmitChannel());
    EXPECT_EQ(120, Digital(4)->GetReceiveChannel());
    // While the session runs, the interface's protocol is ppp.
    EXPECT_EQ("ppp", hdlc->find("hdlc0")->protocol);
    EXPECT_GT(Digital(4)->pid(), 0);
    // Waiting for the child's end first means the destroy can run the teardown at once.
    EXPECT_EQ(Strings{Signal(4, "abort 512")}, OutUntil("abort 512"));

    // pppd would have brought the interface up; the teardown takes it down first.
    HdlcInterfaces::Interface up = *hdlc->find("hdlc0");
    // IFF_UP is set by hand, as a running pppd would leave it.
    up.flags = static_cast<short>(up.flags | IFF_UP);
    hdlc->set("hdlc0", up);
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
    // The teardown restores raw HDLC and leaves the flags exactly IFF_POINTOPOINT, so IFF_UP is
    // cleared.
    EXPECT_EQ("hdlc", hdlc->find("hdlc0")->protocol);
    EXPECT_EQ(IFF_POINTOPOINT, hdlc->find("hdlc0")->flags);
    EXPECT_EQ("", err->Take());
}

struct InterfaceFailure {
    char const* what;
    unsigned long word;
    bool atStart;
    char const* line;
};

std::ostream& operator<<(std::ostream& os, InterfaceFailure const& c)
{
    return os << c.what;
}

class ModemInterfaceFailure : public ModemTest, public ::testing::WithParamInterface<InterfaceFailure> {};

TEST_P(ModemInterfaceFailure, IsLoggedWithoutAnAbort)
{
    InterfaceFailure const& c = GetParam();
    Params w;
    w.ddmPresent = true;
    w.ddm = {TERM::DigitalDataModeEnum::ddmV110};
    w.execfile = kAbsentProgram;
    // With atStart the failure hits the start's interface request. Otherwise it is added only
    // after the child ended, so it hits the teardown.
    if (c.atStart)
        Fail("hdlc0", static_cast<Board::RequestWord>(c.word), EIO);
    // Without the interface's channel the switch cannot connect.
    EXPECT_EQ((Strings{Signal(4, std::string("transmitter active ") + (c.atStart ? "-1" : "120")),
                       Answer(4) + (c.atStart ? ", error connectFail" : ", success")}),
              Start(4, w));
    if (c.atStart) {
        EXPECT_EQ(-1, Digital(4)->pid());
        EXPECT_EQ("hdlc", hdlc->find("hdlc0")->protocol);
    } else {
        EXPECT_EQ(Strings{Signal(4, "abort 512")}, OutUntil("abort 512"));
        Fail("hdlc0", static_cast<Board::RequestWord>(c.word), EIO);
    }
    // With the start failed there is no child: the destroy completes at once.
    if (c.atStart) {
        // A start failure is logged during the start; a teardown failure is logged only by the
        // destroy below.
        EXPECT_EQ(std::string("04:digital-modem: ") + c.line + "\n", err->Take());
    }
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
    if (!c.atStart) {
        EXPECT_EQ(std::string("04:digital-modem: ") + c.line + "\n", err->Take());
    }
    // Whatever failed, the interface goes back to the free list, after hdlc1.
    EXPECT_EQ((std::list<std::string>{"hdlc1", "hdlc0"}), factory()->freeHdlcDevices());
}

// getIface fails during the start; the other three failures hit teardown requests.
INSTANTIATE_TEST_SUITE_P(
    , ModemInterfaceFailure,
    ::testing::Values(InterfaceFailure{"getIface", Board::SIOC_WANDEV, true, "SIOCWANDEV/IF_GET_IFACE fail!"},
                      InterfaceFailure{"getFlags", SIOCGIFFLAGS, false, "SIOCGIFFLAGS fail!!!"},
                      InterfaceFailure{"setFlags", SIOCSIFFLAGS, false, "SIOCSIFFLAGS fail!!!"},
                      InterfaceFailure{"setRawHdlc", Board::SIOC_WANDEV, false, "SIOCWANDEV/IF_PROTO_HDLC fail!"}),
    [](::testing::TestParamInfo<InterfaceFailure> const& info) { return std::string(info.param.what); });

// A fax the driver originates runs no program: a program named beside it is not looked at, and
// the session starts.
TEST_F(ModemTest, AFaxOriginatedByTheDriverIgnoresTheControllersProgram)
{
    Params w;
    w.fax = true;
    w.originate = true;
    // /bin/sh would be refused if it were checked, as ModemRefusedProgram shows.
    w.execfile = "/bin/sh";
    EXPECT_EQ((Strings{Signal(4, "transmitter active 96"), Signal(4, "receiver active 96"), Answer(4) + ", success"}),
              Start(4, w));
    EXPECT_EQ("", err->Take());
    EXPECT_EQ(0, Dsp(4)->modem_id());
    EXPECT_EQ("fax-originate", mctl->modem(0).call);
    EXPECT_EQ(-1, Dsp(4)->pid());
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
}

// The interface's channel is read before its protocol is switched: a refused switch to PPP
// leaves the channel in place, starts no pppd and reports no abort. The teardown puts raw HDLC
// back with encoding and parity 0.
TEST_F(ModemTest, ADigitalModemWhoseInterfaceRefusesPppKeepsItsChannelAndRunsNoPppd)
{
    // hdlc0 is brought up with encoding 5 and parity 6 before the start; the expected log shows
    // the switch to PPP then fails.
    HdlcInterfaces::Interface up = *hdlc->find("hdlc0");
    up.flags = static_cast<short>(up.flags | IFF_UP);
    up.encoding = 5;
    up.parity = 6;
    hdlc->set("hdlc0", up);
    Params w;
    w.ddmPresent = true;
    w.ddm = {TERM::DigitalDataModeEnum::ddm8BIT};
    w.execfile = kAbsentProgram;
    EXPECT_EQ((Strings{Signal(4, "transmitter active 120"), Answer(4) + ", success"}), Start(4, w));
    EXPECT_EQ("04:digital-modem: SIOCWANDEV/IF_PROTO_PPP fail!\n", err->Take());
    // The channel, read before the switch, stays at 120, and no pppd is executed.
    EXPECT_EQ(120, Digital(4)->GetTransmitChannel());
    EXPECT_EQ(-1, Digital(4)->pid());
    EXPECT_EQ("hdlc", hdlc->find("hdlc0")->protocol);
    EXPECT_EQ(std::string::npos, log->Take().find("executed"));

    // After the failed switch the teardown logs nothing. It resets the flags to IFF_POINTOPOINT
    // and the encoding and parity to 0.
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
    EXPECT_EQ("", err->Take());
    HdlcInterfaces::Interface const& after = *hdlc->find("hdlc0");
    EXPECT_EQ(IFF_POINTOPOINT, after.flags);
    EXPECT_EQ("hdlc", after.protocol);
    EXPECT_EQ(0, after.encoding);
    EXPECT_EQ(0, after.parity);
}

} // namespace
