// The monitoring state and its status files: what each setter stores, reports and writes, the
// framer text, the interfaces' two-of-three debouncing, the controller table with the board's
// own entry and link, the items the controller names, and how the files are written (never
// through a link planted in their place) and cleared.

#include "monitoring_support.h"

#include "monitoring/monitoring_data.h"
#include "monitoring/status_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using montest::Lines;

class HolderTest : public montest::MonitoringTest {
protected:
    // The holder is built on first use, not in SetUp, so a test can prepare the directory or the
    // fake board before the constructor's start-up work runs. Later calls return the same object
    // until TearDown or a test resets it.
    MonitoringDataHolder& Holder()
    {
        if (!holder)
            holder = std::make_unique<MonitoringDataHolder>(root, ControllerName());
        return *holder;
    }
    void TearDown() override
    {
        // The holder goes first, so its emptying of the directory (shown by
        // DestroyingItEmptiesTheDirectory) runs before the base fixture's own teardown.
        holder.reset();
        MonitoringTest::TearDown();
    }

    // Wraps a montest::Display filler into display params and hands them to setDisplayStatus. The
    // returned change flag is dropped, so callers check files and entries instead.
    void Show(montest::Display const& fill) { Holder().setDisplayStatus(montest::params(fill)); }

    // lstat reports a link itself rather than its target. The mask keeps the permission, setuid,
    // setgid and sticky bits. A missing path gives 0, so a 0755 or 0644 check fails on absence
    // too.
    unsigned Mode(std::string const& name) const
    {
        struct stat st;
        return ::lstat(Path(name).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // Stays null until the first Holder() call, and again after a test resets it.
    std::unique_ptr<MonitoringDataHolder> holder;
};

// ---- the text functions

TEST(MonitoringText, NumbersAreDecimalWithoutSignOrPadding)
{
    EXPECT_EQ("0", to_string(0u));
    EXPECT_EQ("26", to_string(26u));
    // Casting -1 gives the largest unsigned value. The test expects it as ten plain digits, with
    // no sign, grouping or padding.
    EXPECT_EQ("4294967295", to_string(static_cast<unsigned>(-1)));
}

TEST(MonitoringText, AHostIsItsAddressTextWithoutThePort)
{
    TERM::HostAddress host;
    host.set_iaddr("10.1.2.3");
    host.set_port(5000);
    // The port set just above must not appear in the text.
    EXPECT_EQ("10.1.2.3", host2str(host));
}

// ---- the framer text

struct FramerCase {
    // Each case is one text passed once to a fresh framer, followed by what setFramerStatus
    // returns and the fields it leaves.
    char const* name;
    char const* text;
    bool changed;
    int connected;
    char const* state;
    int signalLoss;
    int frameAlignLoss;
    int negSlips;
    int posSlips;
};

// Lets gtest print a failing case by its name instead of dumping its fields.
void PrintTo(FramerCase const& c, std::ostream* os)
{
    *os << c.name;
}

class FramerText : public ::testing::TestWithParam<FramerCase> {};

TEST_P(FramerText, FieldsComeFromTheirLabelledLines)
{
    FramerCase const& c = GetParam();
    // The framer number and path only make the object; the status arrives as the byte vector
    // below.
    FramerDataHolder f(2, "/proc/driver/hdlc/peb22554/1");
    std::string const text = c.text;
    EXPECT_EQ(c.changed, f.setFramerStatus(std::vector<unsigned char>(text.begin(), text.end())));
    EXPECT_EQ(c.connected, f.connected);
    EXPECT_EQ(c.state, f.stateText);
    EXPECT_EQ(c.signalLoss, f.signalLoss);
    EXPECT_EQ(c.frameAlignLoss, f.frameAlignLoss);
    EXPECT_EQ(c.negSlips, f.negSlips);
    EXPECT_EQ(c.posSlips, f.posSlips);
}

// Traced from the table: with no labelled line the framer stays "absent", both loss flags stay 1,
// the slips stay 0, and an empty text reports no change. A present loss line with any value other
// than exactly yes sets its flag to 0, including "yes " and "yes and more". A state of "No
// Carrier\r" is not "No Carrier", so connected becomes 1. "many" reads as 0, which equals the
// default, so nothing changes.
FramerCase const framerCases[] = {
    {"Nothing", "", false, 0, "absent", 1, 1, 0, 0},
    {"NoCarrier", "Current state           : No Carrier\n", true, 0, "No Carrier", 1, 1, 0, 0},
    {"Synchronized",
     "framer 1\nCurrent state           : Synchronized\nLoss of Signal          : no\n"
     "Loss of Frame Alignment : no\nReceive Slip Negative   : 12 slips\nReceive Slip Positive   : 3",
     true, 1, "Synchronized", 0, 0, 12, 3},
    {"LabelAnywhereInTheLine", "  * Loss of Signal          : yes and more\n", true, 0, "absent", 0, 1, 0, 0},
    {"YesOnlyWhenExact", "Loss of Frame Alignment : yes \n", true, 0, "absent", 1, 0, 0, 0},
    {"CarriageReturnStays", "Current state           : No Carrier\r\n", true, 1, "No Carrier\r", 1, 1, 0, 0},
    {"LaterLinesWin", "Receive Slip Positive   : 4\nReceive Slip Positive   : 9\n", true, 0, "absent", 1, 1, 0, 9},
    {"NoNumberReadsZero", "Receive Slip Negative   : many\n", false, 0, "absent", 1, 1, 0, 0},
};

// Each instance is named after its case, so a failure names the text that broke.
INSTANTIATE_TEST_SUITE_P(Cases, FramerText, ::testing::ValuesIn(framerCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(FramerTextAgain, TheSameTextChangesNothingAndConnectedFollowsTheStateOnly)
{
    FramerDataHolder f(1, "p");
    std::string const up = "Current state           : Synchronized\n";
    std::vector<unsigned char> const bytes(up.begin(), up.end());
    EXPECT_TRUE(f.setFramerStatus(bytes));
    // The identical bytes leave every field as it was, so the second call reports no change.
    EXPECT_FALSE(f.setFramerStatus(bytes));
    EXPECT_EQ(1, f.connected);
    std::string const down = "Current state           : No Carrier";
    EXPECT_TRUE(f.setFramerStatus(std::vector<unsigned char>(down.begin(), down.end())));
    // Only the state line moves connected: here "No Carrier" drops it to 0.
    EXPECT_EQ(0, f.connected);
}

// ---- interfaces

struct SampleCase {
    // samples are the running flags fed in order, changes the expected return of each call, and up
    // the final debounced state.
    char const* name;
    std::vector<int> samples;
    std::vector<bool> changes;
    int up;
};

void PrintTo(SampleCase const& c, std::ostream* os)
{
    *os << c.name;
}

class InterfaceSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(InterfaceSamples, TwoOfTheLastThreeMakeItUp)
{
    SampleCase const& c = GetParam();
    NetIfDataHolder n(2, "eth0");
    std::vector<bool> changes;
    for (int s : c.samples)
        changes.push_back(n.setNetIfStatus(s));
    EXPECT_EQ(c.changes, changes);
    EXPECT_EQ(c.up, n.up);
    // Both the operational and the administrative status follow the debounced up value, never a
    // single sample.
    int const status = c.up ? NetIfDataHolder::statusUp : NetIfDataHolder::statusDown;
    EXPECT_EQ(status, n.operStatus);
    EXPECT_EQ(status, n.adminStatus);
}

// Traces: {1,0,1} sees one running sample after two calls, so up stays 0 and nothing changes; the
// third call makes two of three, and up becomes 1. In {1,1,0,0,1} the last three are 0,0,1, only
// one running, so up stays 0 and the last call reports no change. The first call always reports a
// change even though up stays 0, so the starting state is not down.
SampleCase const sampleCases[] = {
    {"FirstSampleIsDownAndAChange", {1}, {true}, 0},
    {"RunningTwiceIsUp", {1, 1}, {true, true}, 1},
    {"RunningNotRunningRunning", {1, 0, 1}, {true, false, true}, 1},
    {"OneBadSampleKeepsItUp", {1, 1, 0}, {true, true, false}, 1},
    {"TwoBadSamplesTakeItDown", {1, 1, 0, 0}, {true, true, false, true}, 0},
    {"OnlyTheLastThreeCount", {1, 1, 0, 0, 1}, {true, true, false, true, false}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterfaceSamples, ::testing::ValuesIn(sampleCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(HolderTest, InterfacesAreFoundByIndexAndSampledWithoutPrivilege)
{
    // The loopback interface is there on any machine; no raw socket is needed to see it.
    auto const& netIfs = Holder().GetNetIfs();
    NetIfDataHolder* lo = nullptr;
    // The interface is found by name among those the holder listed at start.
    for (NetIfDataHolder& n : Holder().GetNetIfs())
        if (n.ifName == "lo")
            lo = &n;
    ASSERT_NE(nullptr, lo) << netIfs.size();
    // The first sample reports a change, yet up stays 0.
    EXPECT_TRUE(lo->updateNetIf());
    EXPECT_EQ(0, lo->up); // one running sample is not enough
    EXPECT_TRUE(lo->updateNetIf());
    EXPECT_EQ(1, lo->up);

    // Index 100000 is expected to match no interface, so the query fails.
    NetIfDataHolder gone(100000, "gone");
    // Drains the lines logged so far, so the next Log() holds only the failure.
    Log();
    EXPECT_FALSE(gone.updateNetIf());
    // A failed query leaves up at -1, not at down.
    EXPECT_EQ(-1, gone.up);
    Lines const log = Log();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0u, log[0].find("log:Error ioctl socket:  errno=\"")) << log[0];
}

// ---- start

TEST_F(HolderTest, StartEmptiesTheDirectoryButNotWhatLiesInItsFolders)
{
    // Everything is laid out before the holder exists: top-level files, a dangling link, an empty
    // folder, and a counter file inside term_cnts. Start then removes the top-level files, the
    // link and the empty folder, but leaves what is inside term_cnts.
    ASSERT_TRUE(Monitoring::MakeDirectory(root));
    ASSERT_TRUE(Monitoring::MakeDirectory(Path("term_cnts")));
    ASSERT_TRUE(Monitoring::MakeDirectory(Path("empty")));
    Write("dip", "7");
    Write("board2", "3\nv\n2\n");
    Write("term_cnts/router", "5");
    ASSERT_EQ(0, ::symlink("/nowhere", Path("link").c_str()));
    Holder();
    EXPECT_FALSE(Exists("dip"));
    EXPECT_FALSE(Exists("board2"));
    EXPECT_FALSE(Exists("link"));
    EXPECT_FALSE(Exists("empty"));
    EXPECT_EQ("5", Read("term_cnts/router"));
}

TEST_F(HolderTest, StartMakesTheDirectoriesReadableByAllWritableByTheServer)
{
    // A known umask makes the created modes predictable. It is restored at once so later tests are
    // not affected.
    mode_t const mask = ::umask(022);
    Holder();
    ::umask(mask);
    EXPECT_EQ(0755u, Mode(""));
    EXPECT_EQ(0755u, Mode("term_cnts"));
}

TEST_F(HolderTest, TheFramersAreThoseWhoseFilesExistAtStart)
{
    // Framer file /1 is removed before start, so only files present then become framers. The
    // numbers are the path's last digit plus one, so /0 gives framer 1, and the gap at 2 stays.
    board().removeStatusFile("/proc/driver/hdlc/peb22554/1");
    std::vector<std::string> found;
    for (FramerDataHolder const& f : Holder().GetFramers())
        found.push_back(std::to_string(f.framerNumber) + " " + f.statusPath + " " + f.stateText);
    EXPECT_EQ((std::vector<std::string>{"1 /proc/driver/hdlc/peb22554/0 absent", "3 /proc/driver/hdlc/peb22554/2 absent",
                                        "4 /proc/driver/hdlc/peb22554/3 absent"}),
              found);
}

TEST_F(HolderTest, DestroyingItEmptiesTheDirectory)
{
    Holder().setDipValue(3);
    EXPECT_TRUE(Exists("dip"));
    // Destroying the holder, not only the controller's loss, clears the written files.
    holder.reset();
    EXPECT_FALSE(Exists("dip"));
}

// ---- the checks' values and their files

TEST_F(HolderTest, DipAndPowerFilesHoldTheValueWithoutLineEnd)
{
    // -1 stands for a dip value never set.
    EXPECT_EQ(-1, Holder().getDipValue());
    EXPECT_TRUE(Holder().setDipValue(5));
    EXPECT_FALSE(Holder().setDipValue(5));
    EXPECT_EQ("5", Read("dip"));
    EXPECT_EQ(0644u, Mode("dip"));

    // Each power value differs from the one before, so every set reports a change and rewrites the
    // file. Setting unknown a second time reports none.
    struct Case {
        LGCP::POWERStatus::NamedNumber power;
        char const* file;
    } const cases[] = {{LGCP::POWERStatus::both, "3"},
                       {LGCP::POWERStatus::main, "2"},
                       {LGCP::POWERStatus::standby, "1"},
                       {LGCP::POWERStatus::unknown, "0"}};
    for (Case const& c : cases) {
        EXPECT_TRUE(Holder().setPowerStatus(c.power)) << c.file;
        EXPECT_EQ(c.file, Read("powerstatus"));
    }
    EXPECT_FALSE(Holder().setPowerStatus(LGCP::POWERStatus::unknown));
}

// Trace: 26 becomes 0000001a in eight hex digits and 43 becomes 000000000000002b in sixteen,
// joined by a hyphen. Only the second part changes in the third call, and that still counts as a
// change.
TEST_F(HolderTest, TheConfigurationVersionIsWrittenInPaddedHexadecimal)
{
    EXPECT_TRUE(Holder().setConfigVersion(26, 43));
    EXPECT_EQ("0000001a-000000000000002b", Read("config_version"));
    EXPECT_FALSE(Holder().setConfigVersion(26, 43));
    EXPECT_TRUE(Holder().setConfigVersion(26, 44));
    EXPECT_EQ("0000001a-000000000000002c", Read("config_version"));
}

TEST_F(HolderTest, TextsAreKeptAsTheyCameWithoutAFile)
{
    using Setter = bool (MonitoringDataHolder::*)(std::string const&);
    using Getter = std::string const& (MonitoringDataHolder::*)() const;
    // Pairs each text setter with its getter through member pointers, so one loop checks all five
    // the same way.
    struct Case {
        Setter set;
        Getter get;
    } const cases[] = {
        {&MonitoringDataHolder::setTemperature, &MonitoringDataHolder::getTemperature},
        {&MonitoringDataHolder::setBuildVersion, &MonitoringDataHolder::getBuildVersion},
        {&MonitoringDataHolder::setFPGAVersion, &MonitoringDataHolder::getFPGAVersion},
        {&MonitoringDataHolder::setBootVersion, &MonitoringDataHolder::getBootVersion},
        {&MonitoringDataHolder::setBoardVersion, &MonitoringDataHolder::getBoardVersion},
    };
    for (Case const& c : cases) {
        EXPECT_EQ("", (Holder().*c.get)());
        // The trailing newline is kept as given, and repeating the same text reports no change.
        EXPECT_TRUE((Holder().*c.set)("1.2\n"));
        EXPECT_FALSE((Holder().*c.set)("1.2\n"));
        EXPECT_EQ("1.2\n", (Holder().*c.get)());
    }
    // None of the five texts made a file: only the start's own folder is there.
    EXPECT_EQ(std::vector<std::string>{"term_cnts"}, Entries());
}

// ---- boards, phones, counters

TEST_F(HolderTest, ABoardHasAFileOfThreeLinesAndOneEntryPerPosition)
{
    // A second display at position 3 replaces both the file and the entry. Position 0 adds a
    // second entry behind it, so entries keep the order in which positions first appeared.
    Show(montest::board(3, "v1.5", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::fxs));
    EXPECT_EQ("3\nv1.5\n2\n", Read("board3"));
    Show(montest::board(3, "v1.6", LGCP::ExtBoardStatus::waitBoard, LGCP::ExtBoardType::isdn));
    EXPECT_EQ("2\nv1.6\n1\n", Read("board3"));
    Show(montest::board(0, "x", LGCP::ExtBoardStatus::none, LGCP::ExtBoardType::e0));
    auto const& boards = Holder().GetBoardStatus();
    ASSERT_EQ(2u, boards.size());
    EXPECT_EQ(3, boards.front().get_position().getValue());
    EXPECT_EQ("v1.6", std::string(boards.front().get_version()));
    EXPECT_EQ(0, boards.back().get_position().getValue());
    EXPECT_EQ("0\nx\n4\n", Read("board0"));
}

TEST_F(HolderTest, ABoardChannelDisplayChangesNothing)
{
    // Only the boardChannelStatus choice is filled. It must neither add a board entry nor write a
    // board file.
    Show([](LGCP::DisplayParams::Ref d) {
        LGCP::BoardChannelStatusParams::Ref c = d.select_board().select_boardChannelStatus();
        c.set_position(1);
        c.set_channel(2);
    });
    EXPECT_TRUE(Holder().GetBoardStatus().empty());
    EXPECT_FALSE(Exists("board1"));
}

TEST_F(HolderTest, AnEmPhoneHasAFileOfEightLinesAndOneEntryPerId)
{
    using P = LGCP::EmPhoneConnectionStatus;
    // The file has eight lines: three texts, then the five statuses as numbers. A second display
    // with id 4 rewrites the file and replaces the entry rather than adding one.
    Show(montest::emPhone(4, "p1", "c1", "f1", LGCP::EmPhoneStatus::ready, LGCP::POWERStatus::main,
                          LGCP::EmPhoneMode::sleep, P::connected, P::disconnected));
    EXPECT_EQ("p1\nc1\nf1\n2\n2\n2\n1\n2\n", Read("emphone4"));
    Show(montest::emPhone(4, "p2", "c2", "f2", LGCP::EmPhoneStatus::none, LGCP::POWERStatus::both,
                          LGCP::EmPhoneMode::active, P::unknown, P::connected));
    EXPECT_EQ("p2\nc2\nf2\n0\n3\n1\n0\n1\n", Read("emphone4"));
    ASSERT_EQ(1u, Holder().GetEmPhoneStatus().size());
    EXPECT_EQ("p2", std::string(Holder().GetEmPhoneStatus().front().get_panelSV()));
}

TEST_F(HolderTest, CountersHaveAFileByOwnerAndMatchByOwnerId)
{
    using O = LGCP::TermCounterOwner;
    // Files go under term_cnts, named by owner kind. Only an extBoard counter puts its id in the
    // name (board2); the controller counter with id 3 is still just "controller".
    Show(montest::counter(O::router, -1, 4));
    Show(montest::counter(O::server, -1, 7));
    Show(montest::counter(O::controller, 3, 1));
    Show(montest::counter(O::extBoard, 2, 9));
    EXPECT_EQ("4", Read("term_cnts/router"));
    EXPECT_EQ("7", Read("term_cnts/server"));
    EXPECT_EQ("1", Read("term_cnts/controller"));
    EXPECT_EQ("9", Read("term_cnts/board2"));

    // A board counter without an id has no file but an entry, which then takes every board
    // counter that does not find its own; one with an id never matches an entry without.
    Show(montest::counter(O::extBoard, -1, 11));
    // No entry has id 5, so the entry without an id takes the count 12, replacing the 11. The file
    // is still named by the counter's own id, board5.
    Show(montest::counter(O::extBoard, 5, 12));
    Show(montest::counter(O::none, -1, 13));
    std::vector<std::string> entries;
    // Each entry is rendered as owner-number/id-or-dash=count, so the whole table is compared in
    // order at once.
    for (LGCP::TermCounter const& t : Holder().GetTermCounters())
        entries.push_back(std::to_string(t.get_owner().kind().asInt()) + "/" +
                          (t.ownerId_isPresent() ? std::to_string(t.get_ownerId().getValue()) : "-") + "=" +
                          std::to_string(t.get_cnt().getValue()));
    EXPECT_EQ((std::vector<std::string>{"1/-=4", "3/-=7", "2/3=1", "4/2=9", "4/-=12", "0/-=13"}), entries);
    EXPECT_EQ("12", Read("term_cnts/board5"));
    EXPECT_FALSE(Exists("term_cnts/board"));
}

TEST_F(HolderTest, TrapReceiversAreReplacedByEachDisplay)
{
    Show(montest::trapReceivers({"10.0.0.1", "10.0.0.2"}));
    Show(montest::trapReceivers({"10.0.0.3"}));
    // The second display replaced the list rather than adding to it.
    EXPECT_EQ((std::list<std::string>{"10.0.0.3"}), Holder().GetTrapHosts());
    // The list in value notation, over several lines.
    std::string log;
    for (std::string const& line : Log())
        log += line + "\n";
    EXPECT_NE(std::string::npos, log.find("log:Trap receivers:{")) << log;
    EXPECT_NE(std::string::npos, log.find("\"10.0.0.3\"")) << log;
}

// ---- controllers

TEST_F(HolderTest, TheOwnControllerEntryGetsItsDirectoryLinkAndStatus)
{
    // The entry uses the holder's own address, so it is the board's own controller.
    std::string const self = Holder().getSelfHostAddress().GetStrAddr();
    LGCP::DisplayParams const active = montest::params(montest::controllerAt(self, HSP::ControllerStatus::active));
    // Only the board's own controller entry makes setControllerStatus return true.
    EXPECT_TRUE(Holder().setControllerStatus(active.get_controller()));
    EXPECT_EQ(HSP::ControllerStatus::active, Holder().getSelfControllerStatus());
    EXPECT_EQ("2", Read("controller/" + self + "/status"));
    char target[512] = {};
    ASSERT_GT(::readlink(Path("controller/self").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(Path("controller/" + self), target);
    EXPECT_EQ(0755u, Mode("controller"));
    EXPECT_EQ(0755u, Mode("controller/" + self));
    // Active is written as "2", and controller/self is a link to the directory named by the own
    // address.
    EXPECT_EQ((Lines{"log:New controller " + self + " status - active"}), Log());

    // The same again changes nothing and writes nothing.
    ::unlink(Path("controller/" + self + "/status").c_str());
    EXPECT_FALSE(Holder().setControllerStatus(active.get_controller()));
    EXPECT_FALSE(Exists("controller/" + self + "/status"));
    EXPECT_TRUE(Log().empty());
}

TEST_F(HolderTest, OtherControllersHaveTheirEntriesButTellNothingOfTheBoardsOwn)
{
    std::string const other = "192.0.2.44";
    LGCP::DisplayParams const standby = montest::params(montest::controllerAt(other, HSP::ControllerStatus::standby));
    // Another controller's entry returns false, even when it is new and its file is written.
    EXPECT_FALSE(Holder().setControllerStatus(standby.get_controller()));
    EXPECT_EQ("3", Read("controller/" + other + "/status"));
    EXPECT_FALSE(Exists("controller/self"));
    EXPECT_EQ(HSP::ControllerStatus::unknown, Holder().getSelfControllerStatus());
    ASSERT_EQ(1u, Holder().GetControllers().size());
    LGCP::DisplayParams const ok = montest::params(montest::controllerAt(other, HSP::ControllerStatus::ok));
    // The same host updates its one entry and rewrites its status file ("1"), still without
    // reporting a change.
    EXPECT_FALSE(Holder().setControllerStatus(ok.get_controller()));
    EXPECT_EQ("1", Read("controller/" + other + "/status"));
    EXPECT_EQ(1u, Holder().GetControllers().size());
}

TEST_F(HolderTest, AControllerHostThatIsNoAddressGetsNoDirectory)
{
    Holder();
    // Drains the start-up lines. The refusal is the second of the two lines the display then logs.
    Log();
    // The host text is used as a directory name only when it is an IPv4 address, so a path like
    // this makes no directory at all.
    Show(montest::controllerAt("../../etc", HSP::ControllerStatus::ok));
    EXPECT_FALSE(Exists("controller"));
    Lines const log = Log();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("err:monitoring: controller host \"../../etc\" is not an IPv4 address: no status file", log[1]);
}

TEST_F(HolderTest, TheLocalControllerProcessIsFoundByName)
{
    // -1 means no process with the controller's name was found.
    EXPECT_EQ(-1, Holder().updateControllerPID());
    pid_t const child = StartController();
    ASSERT_GE(child, 0);
    // The name is set by the child itself: wait until it shows.
    int found = -1;
    // Polls up to 2000 times with 1 ms sleeps, about two seconds, because the child renames itself
    // after starting.
    for (int i = 0; i < 2000 && found < 0; ++i) {
        found = Holder().updateControllerPID();
        if (found < 0)
            ::usleep(1000);
    }
    EXPECT_EQ(child, found);
    EXPECT_EQ(child, Holder().updateControllerPID());
    StopController(child);
    // Once the child is stopped, the lookup finds nothing and gives -1 again.
    EXPECT_EQ(-1, Holder().updateControllerPID());
}

// ---- items the controller names

TEST_F(HolderTest, ANamedItemWritesItsFileUnderSectionAndIndex)
{
    // The fields of an item are its number, section, name, index and value. Its file is
    // section/index/name, and both folders are made with mode 0755.
    Show(montest::snmpSet({{1, "sys", "contact", 2, "admin@example"}}));
    EXPECT_EQ("admin@example", Read("sys/2/contact"));
    EXPECT_EQ(0755u, Mode("sys"));
    EXPECT_EQ(0755u, Mode("sys/2"));
    Show(montest::snmpSet({{9, "sys", "contact", 2, "root"}, {10, "sys", "location", 2, "rack 4"}}));
    EXPECT_EQ("root", Read("sys/2/contact"));
    EXPECT_EQ("rack 4", Read("sys/2/location"));
    // Merged by name: the first keeps its number, takes the new value.
    EXPECT_EQ("set 1 sys.contact[2]=root 10 sys.location[2]=rack 4",
              testsupport::SnmpAgent::Describe([&] {
                  // Wraps the kept commands in a message so the agent helper can describe them,
                  // number by number, as one text.
                  MON::Message m;
                  m.set_pdu().select_command().select_snmp_set(Holder().GetSnmpCommands());
                  return m;
              }()));
}

TEST_F(HolderTest, ItemsNamedByOidAreMergedByOidAndHaveNoFile)
{
    // Both commands have the same oid, so the second is merged into the first rather than added.
    // An oid also gives no path, so no file is written.
    MON::SnmpSetCommands commands;
    for (auto const& c : {std::make_pair(1, "a"), std::make_pair(2, "b")}) {
        MON::SnmpSetCommand cmd;
        cmd.set_uniq(c.first);
        cmd.set_id().select_oid("1.3.6.1.2");
        cmd.set_value(c.second);
        commands.ref_commands().push_back(cmd);
    }
    Holder().setSnmpCommands(commands);
    EXPECT_EQ(1u, Holder().GetSnmpCommands().get_commands().size());
    EXPECT_EQ("b", std::string(Holder().GetSnmpCommands().get_commands()[0].get_value()));
}

struct UnsafeCase {
    char const* name;
    char const* section;
    char const* item;
};

void PrintTo(UnsafeCase const& c, std::ostream* os)
{
    *os << c.name;
}

class UnsafeItemNames : public montest::MonitoringTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeItemNames, AreRefusedWithOneLineAndStillMerged)
{
    UnsafeCase const& c = GetParam();
    // Built with the root alone, without a controller name.
    MonitoringDataHolder holder(root);
    Log();
    // The unsafe item is still kept as a command, as the count below shows, but no folder or file
    // is made for it.
    holder.setSnmpCommands(montest::setCommands({{1, c.section, c.item, 0, "x"}}));
    EXPECT_EQ(1u, holder.GetSnmpCommands().get_commands().size());
    Lines const log = Log();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(std::string("err:monitoring: snmp-set item \"") + c.section + "\" \"" + c.item +
                  "\" refused: not a safe file name",
              log[0]);
    // Nothing was made but the start's own folder.
    EXPECT_EQ(std::vector<std::string>{"term_cnts"}, Entries());
}

// One octet more than a directory entry can hold.
std::string const tooLong(Monitoring::nameMax + 1, 'n');

// Every name here would leave the item's folder, be empty, contain a slash or blank, or not fit in
// one directory entry.
UnsafeCase const unsafeCases[] = {
    {"ParentSection", "..", "name"}, {"DotSection", ".", "name"},     {"EmptySection", "", "name"},
    {"SlashInSection", "a/b", "name"}, {"ParentName", "sys", ".."},   {"SlashInName", "sys", "../../x"},
    {"EmptyName", "sys", ""},        {"BlankInName", "sys", "a b"},
    {"NameTooLong", "sys", tooLong.c_str()}, {"SectionTooLong", tooLong.c_str(), "name"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnsafeItemNames, ::testing::ValuesIn(unsafeCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(HolderTest, NamesAsLongAsADirectoryEntryHoldsGetTheirFiles)
{
    Holder();
    Log();
    // Lengths up to exactly nameMax are accepted, for both the section and the name, with nothing
    // logged.
    for (std::size_t length : {Monitoring::nameMax - 7, Monitoring::nameMax - 1, Monitoring::nameMax}) {
        std::string const name(length, 'x');
        std::string const section(length, 's');
        Show(montest::snmpSet({{1, section, name, 1, "v" + std::to_string(length)}}));
        EXPECT_EQ("v" + std::to_string(length), Read(section + "/1/" + name)) << length;
    }
    EXPECT_EQ(Lines{}, Log());
}

// ---- what a controller can make it keep

struct BoundCase {
    char const* name;
    std::function<montest::Display(int)> nth;                      // the n-th new entry of its kind
    std::function<std::size_t(MonitoringDataHolder&)> kept;        // how many are kept
    std::function<std::string(int)> file;                          // the n-th one's file
    char const* refused;                                           // the line for the one beyond
};

void PrintTo(BoundCase const& c, std::ostream* os)
{
    *os << c.name;
}

class KeptEntries : public montest::MonitoringTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(KeptEntries, AreBoundedAndANewOneBeyondIsRefusedWithOneLine)
{
    BoundCase const& c = GetParam();
    MonitoringDataHolder holder(root);
    // The loop fills the kept entries exactly to maxKept, and each new entry must report a change
    // and write its file. The refused lines spell the bound as 4096, so these cases expect maxKept
    // to be 4096.
    int const bound = static_cast<int>(MonitoringDataHolder::maxKept);
    for (int n = 0; n < bound; ++n)
        ASSERT_TRUE(holder.setDisplayStatus(montest::params(c.nth(n)))) << n;
    ASSERT_EQ(MonitoringDataHolder::maxKept, c.kept(holder));
    EXPECT_TRUE(Exists(c.file(bound - 1)));
    Log();
    // The entry one past the bound returns false, logs one line and writes no file, and the count
    // stays at maxKept.
    EXPECT_FALSE(holder.setDisplayStatus(montest::params(c.nth(bound))));
    EXPECT_EQ(Lines{std::string("err:monitoring: ") + c.refused}, Log());
    EXPECT_EQ(MonitoringDataHolder::maxKept, c.kept(holder));
    EXPECT_FALSE(Exists(c.file(bound)));
    // One already kept is still taken.
    EXPECT_TRUE(holder.setDisplayStatus(montest::params(c.nth(0))));
    EXPECT_EQ(Lines{}, Log());
}

// For each kind, n numbers the new entry: a board position, an em-phone id, a counter id, or an
// item number and name.
BoundCase const boundCases[] = {
    {"Boards",
     [](int n) { return montest::board(n, "v", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::fxs); },
     [](MonitoringDataHolder& h) { return h.GetBoardStatus().size(); },
     [](int n) { return "board" + std::to_string(n); }, "board 4096 refused: 4096 boards kept already"},
    {"EmPhones",
     [](int n) {
         return montest::emPhone(n, "p", "c", "f", LGCP::EmPhoneStatus::ready, LGCP::POWERStatus::main,
                                 LGCP::EmPhoneMode::active, LGCP::EmPhoneConnectionStatus::connected,
                                 LGCP::EmPhoneConnectionStatus::connected);
     },
     [](MonitoringDataHolder& h) { return h.GetEmPhoneStatus().size(); },
     [](int n) { return "emphone" + std::to_string(n); }, "em-phone 4096 refused: 4096 em-phones kept already"},
    {"TerminalCounters", [](int n) { return montest::counter(LGCP::TermCounterOwner::extBoard, n, 1); },
     [](MonitoringDataHolder& h) { return h.GetTermCounters().size(); },
     [](int n) { return "term_cnts/board" + std::to_string(n); },
     "terminal counter extBoard 4096 refused: 4096 terminal counters kept already"},
    {"SetItems", [](int n) { return montest::snmpSet({{n, "sys", "item" + std::to_string(n), 1, "v"}}); },
     [](MonitoringDataHolder& h) { return std::size_t(h.GetSnmpCommands().get_commands().size()); },
     [](int n) { return "sys/1/item" + std::to_string(n); }, "snmp-set: 1 new item refused: 4096 items kept already"},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeptEntries, ::testing::ValuesIn(boundCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(HolderTest, ADisplayOfSetItemsPastTheBoundTakesWhatFitsAndSaysHowManyWereRefused)
{
    int const bound = static_cast<int>(MonitoringDataHolder::maxKept);
    std::vector<montest::SetItem> items;
    // Filling to bound - 1 leaves exactly one free place.
    for (int n = 0; n < bound - 1; ++n)
        items.push_back({n, "sys", "item" + std::to_string(n), 0, "v"});
    Show(montest::snmpSet(items));
    Log();
    // Trace: item0 already exists, so it is updated to "new". last at index 0 takes the last free
    // place. over at index 0 and at index 1 are both new, so both are refused. The second last
    // merges into the first, giving "d". That makes 2 refused.
    EXPECT_FALSE(Holder().setSnmpCommands(montest::setCommands(
        {{1, "sys", "item0", 0, "new"}, {2, "sys", "last", 0, "a"}, {3, "sys", "over", 0, "b"},
         {4, "sys", "over", 1, "c"}, {5, "sys", "last", 0, "d"}})));
    EXPECT_EQ(Lines{"err:monitoring: snmp-set: 2 new items refused: 4096 items kept already"}, Log());
    EXPECT_EQ(MonitoringDataHolder::maxKept, Holder().GetSnmpCommands().get_commands().size());
    EXPECT_EQ("new", Read("sys/0/item0"));
    EXPECT_EQ("d", Read("sys/0/last"));
    EXPECT_FALSE(Exists("sys/0/over"));
    EXPECT_FALSE(Exists("sys/1"));
    // Builds a named id, so HasSnmpCommand can be asked about section "sys" with a given name and
    // index.
    auto const id = [](char const* name, int index) {
        MON::SnmpSetCommandId value;
        MON::IniName::Ref n = value.select_name();
        n.set_section("sys");
        n.set_name(name);
        n.set_index(index);
        return value;
    };
    EXPECT_TRUE(Holder().HasSnmpCommand(id("last", 0)));
    EXPECT_FALSE(Holder().HasSnmpCommand(id("over", 0)));
    // A kept name at a different index does not match: the index is part of the lookup.
    EXPECT_FALSE(Holder().HasSnmpCommand(id("last", 1)));
}

// ---- clearing at the controller's loss

TEST_F(HolderTest, TheControllersLossTakesTheBoardFilesAndNothingElse)
{
    Show(montest::board(1, "a", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::fxs));
    Show(montest::board(2, "b", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::fxs));
    Show(montest::emPhone(0, "p", "c", "f", LGCP::EmPhoneStatus::ready, LGCP::POWERStatus::main,
                          LGCP::EmPhoneMode::active, LGCP::EmPhoneConnectionStatus::connected,
                          LGCP::EmPhoneConnectionStatus::connected));
    Show(montest::counter(LGCP::TermCounterOwner::extBoard, 1, 3));
    Holder().setDipValue(1);
    Log();
    // Only the board files and the board list are cleared. The em-phone, the board counter and the
    // dip stay.
    Holder().ClearControllerFiles();
    EXPECT_FALSE(Exists("board1"));
    EXPECT_FALSE(Exists("board2"));
    EXPECT_TRUE(Holder().GetBoardStatus().empty());
    EXPECT_TRUE(Exists("emphone0"));
    EXPECT_TRUE(Exists("term_cnts/board1"));
    EXPECT_TRUE(Exists("dip"));
    // Sorted before comparing, so the test does not depend on the order the boards are removed in.
    EXPECT_EQ((Lines{"log:remove monitoring info: board1", "log:remove monitoring info: board2"}), [&] {
        Lines log = Log();
        std::sort(log.begin(), log.end());
        return log;
    }());
}

// ---- how files are written

TEST_F(HolderTest, TheBoardChannelSaverWritesNothing)
{
    std::string out = "before";
    MonitoringDataHolder::SaveStatusArg arg;
    // This saver leaves its output string as it was.
    Holder().BoardChannelStatusSaver(out, arg);
    EXPECT_EQ("before", out);
    // Saving with it still succeeds and leaves an empty file.
    EXPECT_TRUE(Holder().SaveStatusToFile(Path("channel"), &MonitoringDataHolder::BoardChannelStatusSaver, arg));
    EXPECT_EQ("", Read("channel"));
}

TEST_F(HolderTest, ALinkPlantedInAFilesPlaceIsReplacedAndItsTargetLeftAlone)
{
    testsupport::TempDir elsewhere;
    // The target lies in a different temporary directory, outside the monitoring tree.
    std::string const victim = elsewhere.write("passwd", "root:x:0:0\n");
    Holder();
    // A link is put where the dip file will be written.
    ASSERT_EQ(0, ::symlink(victim.c_str(), Path("dip").c_str()));
    // The write replaces the link with a regular file holding "7". The outside target is left
    // unchanged, as the checks below show.
    EXPECT_TRUE(Holder().setDipValue(7));
    std::ifstream in(victim);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("root:x:0:0\n", kept);
    struct stat st;
    ASSERT_EQ(0, ::lstat(Path("dip").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("7", Read("dip"));
}

TEST_F(HolderTest, AFileThatCannotBeMadeIsReportedAndTheValueStillKept)
{
    Holder();
    ::rmdir(Path("term_cnts").c_str());
    Log();
    Show(montest::counter(LGCP::TermCounterOwner::router, -1, 4));
    // The failure is logged with its errno and text, yet the counter entry is still kept.
    EXPECT_EQ((Lines{"log:FAIL create temporary file <" + Path("term_cnts/router") + "> with code=" +
                     std::to_string(ENOENT) + " (" + std::strerror(ENOENT) + ")"}),
              Log());
    EXPECT_EQ(1u, Holder().GetTermCounters().size());
}

TEST_F(HolderTest, ABoardOrPhoneWhoseFileCannotBeMadeIsNotRecorded)
{
    Holder();
    Show(montest::board(5, "kept", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::ffe));
    // board5 is kept with "kept" before its file is removed.
    ASSERT_EQ(0, ::unlink(Path("board5").c_str()));
    // Folders in the way of the files.
    for (std::string const name : {"board4", "emphone7", "board5"}) {
        // Each folder holds a subfolder, so it is not empty, and renaming a file onto it fails
        // with EISDIR.
        ASSERT_TRUE(Monitoring::MakeDirectory(Path(name)));
        ASSERT_TRUE(Monitoring::MakeDirectory(Path(name + "/keep")));
    }
    Log();
    // A board or em-phone whose file cannot be written is not recorded, and board5 keeps its old
    // values.
    Show(montest::board(4, "v", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::ffe));
    Show(montest::emPhone(7, "p", "c", "f", LGCP::EmPhoneStatus::ready, LGCP::POWERStatus::main,
                          LGCP::EmPhoneMode::active, LGCP::EmPhoneConnectionStatus::connected,
                          LGCP::EmPhoneConnectionStatus::connected));
    // A kept board whose file cannot be written again keeps what it had.
    Show(montest::board(5, "new", LGCP::ExtBoardStatus::waitBoard, LGCP::ExtBoardType::isdn));
    std::string const rename = std::to_string(EISDIR) + " (" + std::strerror(EISDIR) + ") on rename";
    EXPECT_EQ((Lines{"log:FAIL create temporary file <" + Path("board4") + "> with code=" + rename,
                     "log:FAIL create temporary file <" + Path("emphone7") + "> with code=" + rename,
                     "log:FAIL create temporary file <" + Path("board5") + "> with code=" + rename}),
              Log());
    ASSERT_EQ(1u, Holder().GetBoardStatus().size());
    EXPECT_EQ(5, Holder().GetBoardStatus().front().get_position().getValue());
    EXPECT_EQ("kept", std::string(Holder().GetBoardStatus().front().get_version()));
    EXPECT_TRUE(Holder().GetEmPhoneStatus().empty());
}

TEST_F(HolderTest, AWriteThatFailsIsNamedAsSuch)
{
    Holder();
    Log();
    // Files of at most one octet: the second octet cannot be written.
    rlimit const before = [] {
        rlimit r{};
        ::getrlimit(RLIMIT_FSIZE, &r);
        return r;
    }();
    // SIGXFSZ is ignored, so writing past the limit fails with EFBIG instead of ending the
    // process.
    auto const handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // "42" is two octets long, so only its first octet fits in the one-octet limit.
    small.rlim_cur = 1;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    bool const changed = Holder().setDipValue(42);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, handler);
    // The value still counts as changed, though its file was not written.
    EXPECT_TRUE(changed);
    EXPECT_EQ((Lines{"log:FAIL create temporary file <" + Path("dip") + "> with code=" + std::to_string(EFBIG) +
                     " (" + std::strerror(EFBIG) + ") on write"}),
              Log());
    EXPECT_FALSE(Exists("dip"));
    // No temporary file is left behind.
    EXPECT_EQ(std::vector<std::string>{"term_cnts"}, Entries());
}

TEST_F(HolderTest, ADirectoryThatCannotBeMadeIsReported)
{
    Holder();
    // A plain file named sys stands where the section's folder must go.
    Write("sys", "a file in the way");
    Log();
    Show(montest::snmpSet({{1, "sys", "contact", 2, "x"}}));
    Lines const log = Log();
    // Three failures follow one another: mkdir of sys gives EEXIST, mkdir of sys/2 gives ENOTDIR
    // because sys is a file, and then the item's temporary file cannot be made.
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("log:FAIL create monitoring catalog <" + Path("sys") + "> with code=" + std::to_string(EEXIST) +
                  " (File exists)",
              log[0]);
    EXPECT_EQ("log:FAIL create monitoring catalog <" + Path("sys/2") + "> with code=" + std::to_string(ENOTDIR) +
                  " (Not a directory)",
              log[1]);
    EXPECT_EQ(0u, log[2].find("log:FAIL create temporary file <" + Path("sys/2/contact") + ">")) << log[2];
}

} // namespace
