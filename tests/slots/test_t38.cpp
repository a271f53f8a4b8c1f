// T.38 slots and their factory, driven through the slot table on a controller server of the
// test's own, on a small "/dev/mcc/ctl" of the test's own that notes every request. The daemon
// and the count program are small shell scripts in a folder of the test's own: they note their
// command line and what reaches their standard input, or end as the test needs. Covered: the
// command line built (remote text, the limit on arguments, a remote text too long), the
// allocation record, refused creates that leave nothing open, the streams reported, the
// daemon's end as an abort (exit code, signal, a program that cannot be executed), SIGTERM on
// destroy, and the instance count (a line, none, a program too slow, no child left behind).

#include "tests/runtime/loop_pass.h"
#include "tests/slots/bus_slots_support.h"
#include "tests/support/hex_octets.h"

#include "slots/t38.h"

#include "board/mcc.h"
#include "board/sim/faults.h"
#include "board/sim/model.h"
#include "runtime/child_wait.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bustest;
using Board::Sim::Fault;

char const* const kDevice = "/dev/mcc/ctl";
constexpr int kDeadlineMs = 10000;

std::string hexBytes(void const* data, std::size_t size)
{
    return testsupport::hex(static_cast<char const*>(data), size);
}

// The controller's side of the device: each open is a channel; the timeslot request answers
// 300 + the open's number.
class NotingMcc : public Board::Sim::Model {
public:
    char const* name() const override { return "test mcc"; }
    int onOpen(Board::Sim::Channel& ch) override
    {
        open.push_back(&ch);
        return 0;
    }
    void onClose(Board::Sim::Channel& ch) override
    {
        open.erase(std::remove(open.begin(), open.end(), &ch), open.end());
    }
    long onRequest(Board::Sim::Channel& ch, Board::RequestWord word, Board::Sim::RequestArg const& arg) override
    {
        if (word == Board::MCC_ALLOCATE && arg.isRecord && arg.record) {
            notes.push_back("allocate " + hexBytes(arg.record, Board::mccAllocateSize));
            return 0;
        }
        if (word == Board::MCC_TIMESLOT) {
            notes.push_back("timeslot");
            return 300 + static_cast<long>(ch.id());
        }
        return -ENOTTY;
    }

    Strings Take()
    {
        Strings taken;
        taken.swap(notes);
        return taken;
    }

    Strings notes;
    std::vector<Board::Sim::Channel*> open;
};

std::string readAll(std::string const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How many descriptors of this process lead to the channel's socket.
int DescriptorsOf(Board::Sim::Channel const& ch)
{
    int found = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == ch.socketDevice() && st.st_ino == ch.inode())
            ++found;
    }
    return found;
}

// No child of the test process is left, ended or running.
bool noChildren()
{
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

struct Create {
    std::string address = "192.168.10.20";
    unsigned dport = 5004;
    unsigned sport = 6008;
    int rxPacketSize = 160;
    int rxThreshold = 2;
    int txThreshold = 3;
    std::vector<std::string> args;
};

void build(LGCP::Command::Ref c, Create const& p)
{
    LGCP::view::T38Soft::Ref t = c.select_create().select_t38soft();
    t.set_dhost().set_iaddr(ASN1::IA5String(p.address, &ASN1::IA5String::theInfo));
    t.ref_dhost().set_port(p.dport);
    t.set_shost().set_iaddr(ASN1::IA5String(std::string("10.0.0.1"), &ASN1::IA5String::theInfo));
    t.ref_shost().set_port(p.sport);
    t.set_rx_packet_size(p.rxPacketSize);
    t.set_rx_threshold(p.rxThreshold);
    t.set_tx_threshold(p.txThreshold);
    t.set_args();
    for (std::string const& a : p.args)
        t.ref_args().push_back(ASN1::IA5String(a, &ASN1::IA5String::theInfo));
}

class T38Test : public DeviceSlotsTest {
protected:
    static void SetUpTestSuite()
    {
        BusSlotsTest::SetUpTestSuite();
        ChildWait::Activate();
        T38SoftFactory::instance();
    }

    void SetUp() override
    {
        DeviceSlotsTest::SetUp();
        char folder[] = "/tmp/t38test.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(folder));
        dir = folder;
        T38SoftFactory::program = dir + "/t38";
        auto fresh = std::make_unique<NotingMcc>();
        mcc = fresh.get();
        Board::Sim::Core::instance().setModel(kDevice, std::move(fresh));
    }

    void TearDown() override
    {
        DeviceSlotsTest::TearDown();
        // The counts the test started (its slots going among them) end within it.
        EXPECT_TRUE(RunUntil([] { return !T38SoftFactory::instance()->counting(); }));
        // Every daemon got SIGTERM with its slot: all of them end and are reaped.
        EXPECT_TRUE(RunUntil([] { return noChildren(); })) << "a child is left";
        Board::Sim::Core::instance().reap();
        EXPECT_TRUE(mcc->open.empty()) << "a channel stays open";
        std::system(("rm -rf " + dir).c_str());
    }

    // Runs the loop (on virtual time, a millisecond of it a round) until the condition holds, for
    // at most kDeadlineMs of real time. The virtual clock never runs ahead of the real one: the
    // children are real processes, and the count's limit must not pass before they could answer.
    template <class Pred>
    bool RunUntil(Pred pred)
    {
        using std::chrono::steady_clock;
        auto const deadline = steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        // The virtual clock moves on by the real time that passed, so a loaded machine slows
        // neither clock against the other.
        auto moved = steady_clock::now();
        while (!pred()) {
            auto const now = steady_clock::now();
            if (now > deadline)
                return false;
            auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - moved).count();
            if (ms < 1) {
                std::this_thread::sleep_until(moved + std::chrono::milliseconds(1));
                continue;
            }
            moved += std::chrono::milliseconds(ms);
            runLoopFor(static_cast<unsigned>(ms));
        }
        return true;
    }

    // Writes an executable shell script to the test's folder.
    void Script(std::string const& name, std::string const& body)
    {
        std::string const path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ASSERT_EQ(0, ::chmod(path.c_str(), 0755));
    }

    // The t38 program of a daemon test: the count that each create and destroy starts is answered
    // at once, and the daemon runs `body`.
    void Daemon(std::string const& body)
    {
        Script("t38", "[ \"$1\" = --num-of-instances ] && { echo 8; exit 0; }\n" + body);
    }

    // A daemon that notes its command line (one entry a line) and copies its standard input to
    // "input".
    void NotingDaemon()
    {
        Daemon("for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > " + dir + "/args.tmp\nmv " + dir +
                          "/args.tmp " + dir + "/args\nexec cat > " + dir + "/input\n");
    }

    Strings CreateT38(int slot, Create const& p = Create())
    {
        return Command(slot, [&](LGCP::Command::Ref c) { build(c, p); });
    }

    // A query, without a slot; the report's `t38-instances` (-1 when no report came).
    int QueryInstances()
    {
        server.OnMessage(ctrltest::command(++seq, -1, [](LGCP::Command::Ref c) { c.select_query(); }));
        int instances = -1;
        Strings others;
        for (std::string const& body : link->Frames()) {
            LGCP::Message m;
            EXPECT_TRUE(ctrltest::decode(body, m));
            if (m.get_pdu().signal_isSelected() && m.get_pdu().get_signal().query_isSelected())
                instances = static_cast<int>(m.get_pdu().get_signal().get_query().get_t38_instances().getValue());
            else
                others.push_back(describe(m));
        }
        EXPECT_EQ(Strings{"seq " + std::to_string(seq) + ", no slot, success"}, others);
        return instances;
    }

    // Runs the loop until the child-exit service has reaped the child `pid`, ended by SIGTERM.
    bool ReapedBySigterm(int pid)
    {
        std::string const reaped = "terminate child process, pid=" + std::to_string(pid) + " status=" +
                                   std::to_string(SIGTERM) + "\n";
        std::string seen;
        bool const done = RunUntil([&] {
            seen += log->Take();
            return seen.find(reaped) != std::string::npos;
        });
        if (!done)
            std::cerr << seen;
        return done;
    }

    // Has a count taken and waits for its end; what it found.
    int Count()
    {
        T38SoftFactory::instance()->Recount();
        EXPECT_TRUE(RunUntil([] { return !T38SoftFactory::instance()->counting(); }));
        return T38SoftFactory::instance()->QueryNumOfInstances();
    }

    // The log so far without the child-exit service's lines and the loop's own.
    std::string CountLog()
    {
        std::istringstream in(log->Take());
        std::string kept;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("terminate child process", 0) != 0 && line != "Mux: terminating...")
                kept += line + "\n";
        return kept;
    }

    // The command line the noting daemon got, once it has noted it.
    Strings DaemonArgs()
    {
        std::string const path = dir + "/args";
        EXPECT_TRUE(RunUntil([&] { return ::access(path.c_str(), F_OK) == 0; }));
        Strings lines;
        std::istringstream in(readAll(path));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The abort codes among the signals that came out, and the other messages described.
    struct Aborts {
        std::vector<int> codes;
        Strings others;
    };
    Aborts TakeAborts()
    {
        Aborts a;
        for (std::string const& body : link->Frames()) {
            LGCP::Message m;
            EXPECT_TRUE(ctrltest::decode(body, m));
            if (m.get_pdu().signal_isSelected() && m.get_pdu().get_signal().abort_isSelected())
                a.codes.push_back(static_cast<int>(m.get_pdu().get_signal().get_abort().getValue()));
            else
                a.others.push_back(describe(m));
        }
        return a;
    }

    static void Fail(Fault::Kind kind, Board::RequestWord word, int error) { FailOn(kDevice, kind, word, error); }

    T38SoftSlot* T38(unsigned n) { return dynamic_cast<T38SoftSlot*>(At(n)); }

    std::string dir;
    NotingMcc* mcc = nullptr;
};

// ---------------------------------------------------------------- the command line

TEST(T38Arguments, TheRemoteTextJoinsTheRemoteAddressItsPortAndTheLocalPortInThatOrder)
{
    LGCP::Command c;
    Create p;
    p.address = "10.20.30.40";
    p.dport = 65535;
    p.sport = 0;
    p.args = {"-v", "two words", ""};
    build(c, p);
    std::vector<std::string> argv;
    std::size_t remote = 0;
    ASSERT_TRUE(T38SoftFactory::Arguments(c.get_create().get_t38soft(), argv, remote));
    EXPECT_EQ((Strings{T38SoftFactory::program, "--child", "--remote", "10.20.30.40/65535/0", "-v", "two words", ""}),
              argv);
    EXPECT_EQ(19u, remote);
}

TEST(T38Arguments, OfFortyControllerArgumentsOnlyTheFirstTwentySevenAreTaken)
{
    LGCP::Command c;
    Create p;
    for (int i = 0; i < 40; ++i)
        p.args.push_back("a" + std::to_string(i));
    build(c, p);
    std::vector<std::string> argv;
    std::size_t remote = 0;
    ASSERT_TRUE(T38SoftFactory::Arguments(c.get_create().get_t38soft(), argv, remote));
    // Indexes 0..30, the closing null at 31.
    ASSERT_EQ(31u, argv.size());
    EXPECT_EQ("a0", argv[4]);
    EXPECT_EQ("a26", argv[30]);
}

struct RemoteCase {
    std::size_t addressLength;
    bool fits;
};

class T38Remote : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(T38Remote, TheRemoteTextIsBoundedAndTooLongARemoteIsRefusedNotCut)
{
    // "<address>/5004/6008": the address and 10 more characters.
    LGCP::Command c;
    Create p;
    p.address = std::string(GetParam().addressLength, 'h');
    build(c, p);
    std::vector<std::string> argv;
    std::size_t remote = 0;
    EXPECT_EQ(GetParam().fits, T38SoftFactory::Arguments(c.get_create().get_t38soft(), argv, remote));
    EXPECT_EQ(GetParam().addressLength + 10, remote);
    if (GetParam().fits)
        EXPECT_EQ(p.address + "/5004/6008", argv.at(3));
    else
        EXPECT_TRUE(argv.empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, T38Remote,
                         ::testing::Values(RemoteCase{0, true}, RemoteCase{53, true}, RemoteCase{54, false},
                                           RemoteCase{300, false}));

// ---------------------------------------------------------------- create

TEST_F(T38Test, ACreateAllocatesATransparentChannelAndRunsTheDaemonWithItAsStandardInput)
{
    NotingDaemon();
    Create p;
    p.args = {"-v", "--fax mode"};
    Strings const out = CreateT38(7, p);
    ASSERT_NE(nullptr, T38(7));
    int const timeslot = 300 + static_cast<int>(mcc->open.at(0)->id());
    EXPECT_EQ((Strings{Answer(7) + ", success", Signal(7, "transmitter active " + std::to_string(timeslot)),
                       Signal(7, "receiver active " + std::to_string(timeslot))}),
              out);
    // {2, 160, 0, 2, 3}, big-endian.
    EXPECT_EQ((Strings{"allocate 00 00 00 02 00 00 00 A0 00 00 00 00 00 00 00 02 00 00 00 03", "timeslot"}),
              mcc->Take());
    EXPECT_EQ(timeslot, T38(7)->IGetTransmitChannel());
    EXPECT_EQ(timeslot, T38(7)->IGetReceiveChannel());
    EXPECT_STREQ("t38 soft", T38(7)->GetName());

    Strings const args{dir + "/t38", "--child", "--remote", "192.168.10.20/5004/6008", "-v", "--fax mode"};
    std::string expected = "t38soft: args for run t38 daemon:\n";
    for (std::size_t i = 0; i < args.size(); ++i)
        expected += "t38soft: arg[" + std::to_string(i) + "]=" + args[i] + "\n";
    expected += "t38soft: t38 daemon[" + std::to_string(T38(7)->pid()) + "] successfully started\n";
    EXPECT_EQ(expected, log->Take());
    EXPECT_EQ("", err->Take());
    EXPECT_EQ(args, DaemonArgs());

    // What the channel carries reaches the daemon: the server kept no descriptor of it.
    ASSERT_EQ(1u, mcc->open.size());
    ASSERT_TRUE(mcc->open[0]->post("fax page", 8));
    std::string const input = dir + "/input";
    EXPECT_TRUE(RunUntil([&] { return readAll(input) == "fax page"; })) << readAll(input);
    EXPECT_EQ(0, DescriptorsOf(*mcc->open[0])) << "the server holds a descriptor of the channel";
}

TEST_F(T38Test, ControllerArgumentsBeyondTheCommandLinesRoomAreLeftOut)
{
    NotingDaemon();
    Create p;
    for (int i = 0; i < 40; ++i)
        p.args.push_back("x" + std::to_string(i));
    EXPECT_EQ(Answer(4) + ", success", CreateT38(4, p).at(0));
    Strings const args = DaemonArgs();
    ASSERT_EQ(31u, args.size());
    EXPECT_EQ("x26", args.back());
    EXPECT_NE(std::string::npos, log->Take().find("t38soft: arg[30]=x26\nt38soft: t38 daemon["));
}

TEST_F(T38Test, ARemoteTextTooLongIsRefusedWithALineAndTakesNoChannel)
{
    NotingDaemon();
    Create p;
    p.address = std::string(60, 'a') + ".example";
    EXPECT_EQ(Strings{Answer(3) + ", error insufficientResources"}, CreateT38(3, p));
    EXPECT_EQ("t38soft: T38SoftFactory::INewSlot - remote address too long [78 characters, at most 63], create "
              "refused\n",
              err->Take());
    EXPECT_EQ(nullptr, At(3));
    EXPECT_TRUE(mcc->Take().empty());
    EXPECT_TRUE(mcc->open.empty());
    EXPECT_TRUE(noChildren());
}

struct RefusalCase {
    Fault::Kind kind;
    Board::RequestWord word;
    int error;
    char const* line;
};

std::ostream& operator<<(std::ostream& os, RefusalCase const& c)
{
    return os << c.line;
}

class T38Refusal : public T38Test, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(T38Refusal, AFailingDeviceRefusesTheCreateClosesTheChannelAndStartsNothing)
{
    NotingDaemon();
    Fail(GetParam().kind, GetParam().word, GetParam().error);
    EXPECT_EQ(Strings{Answer(3) + ", error insufficientResources"}, CreateT38(3));
    EXPECT_EQ(std::string("t38soft: T38SoftFactory::INewSlot - ") + GetParam().line + "\n", err->Take());
    EXPECT_EQ("", log->Take());
    EXPECT_EQ(nullptr, At(3));
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(mcc->open.empty());
    EXPECT_TRUE(noChildren());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, T38Refusal,
    ::testing::Values(RefusalCase{Fault::Open, 0, ENODEV, "FAIL to open </dev/mcc/ctl> [19]"},
                      RefusalCase{Fault::Request, Board::MCC_ALLOCATE, ENOSPC, "FAIL to ioctl MCC_ALLOCATE [28]"},
                      RefusalCase{Fault::Request, Board::MCC_TIMESLOT, EINVAL, "FAIL to ioctl MCC_TIMESLOT [22]"}));

TEST_F(T38Test, OtherCreatesAreNotTheFactorys)
{
    LGCP::Command c;
    c.select_create().select_echo();
    EXPECT_EQ(nullptr, T38SoftFactory::instance()->INewSlot(c.get_create()));
    EXPECT_TRUE(mcc->Take().empty());
}

// ---------------------------------------------------------------- the daemon's end

struct EndCase {
    char const* name;
    std::string script; // empty: no program at all
    int status;
    char const* line;
};

std::ostream& operator<<(std::ostream& os, EndCase const& c)
{
    return os << c.name;
}

class T38End : public T38Test, public ::testing::WithParamInterface<EndCase> {};

TEST_P(T38End, TheDaemonsEndIsLoggedAndReportedAsAnAbortWithTheRawStatusAndTheSlotStays)
{
    if (!GetParam().script.empty())
        Daemon(GetParam().script);
    ASSERT_EQ(Answer(5) + ", success", CreateT38(5).at(0));
    T38SoftSlot* slot = T38(5);
    ASSERT_NE(nullptr, slot);
    log->Take();
    Aborts a;
    EXPECT_TRUE(RunUntil([&] {
        Aborts more = TakeAborts();
        a.codes.insert(a.codes.end(), more.codes.begin(), more.codes.end());
        return !a.codes.empty();
    }));
    EXPECT_EQ(std::vector<int>{GetParam().status}, a.codes);
    EXPECT_EQ(-1, slot->pid());
    EXPECT_NE(std::string::npos, log->Take().find(std::string("05:t38 soft: ") + GetParam().line + "\n"));
    // The slot stays until the controller destroys it; no signal goes anywhere then.
    EXPECT_EQ(slot, At(5));
    EXPECT_EQ(Strings{Answer(5) + ", success"}, Destroy(5));
    EXPECT_EQ(nullptr, At(5));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, T38End,
    ::testing::Values(EndCase{"ExitZero", "exit 0\n", 0, "t38 daemon terminated with code=0"},
                      EndCase{"ExitThree", "exit 3\n", 3 << 8, "t38 daemon terminated with code=3"},
                      EndCase{"Killed", "kill -9 $$\n", 9, "t38 daemon terminated by signal=9"},
                      EndCase{"NotThere", "", 237 << 8, "t38 daemon terminated with code=237"}),
    [](::testing::TestParamInfo<EndCase> const& info) { return std::string(info.param.name); });

TEST_F(T38Test, ADestroyAnswersAtOnceAndSendsSigtermToTheDaemon)
{
    Daemon("exec sleep 60\n");
    ASSERT_EQ(Answer(6) + ", success", CreateT38(6).at(0));
    int const pid = T38(6)->pid();
    ASSERT_GT(pid, 0);
    log->Take();
    EXPECT_EQ(Strings{Answer(6) + ", success"}, Destroy(6));
    EXPECT_EQ(nullptr, At(6));
    EXPECT_EQ(Strings{Answer(6) + ", error slotNotExists"}, Destroy(6));
    // The child-exit service reaps it with no waiter: killed by SIGTERM, no abort reported.
    EXPECT_TRUE(ReapedBySigterm(pid));
    EXPECT_TRUE(TakeAborts().codes.empty());
}

// A slot destroyed right after its create: the SIGTERM may reach the child before its exec,
// where it still has this process's handlers and mask. Here the signal is held back over the
// create and destroy and the process's handler would take it and go on, as the server's does:
// the daemon must still end by it, and nothing be left running.
TEST_F(T38Test, ADaemonSignalledBeforeItsExecStillEndsWithItsSlot)
{
    Daemon("exec sleep 60\n");
    struct sigaction swallow = {}, before;
    swallow.sa_handler = [](int) {};
    sigemptyset(&swallow.sa_mask);
    ASSERT_EQ(0, ::sigaction(SIGTERM, &swallow, &before));
    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, &saved);
    std::string const created = CreateT38(6).at(0);
    std::string const createAnswer = Answer(6) + ", success";
    int const pid = T38(6) ? T38(6)->pid() : -1;
    Strings const destroyed = Destroy(6);
    std::string const destroyAnswer = Answer(6) + ", success";
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::sigaction(SIGTERM, &before, nullptr);
    ASSERT_EQ(createAnswer, created);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Strings{destroyAnswer}, destroyed);

    if (!ReapedBySigterm(pid)) {
        ADD_FAILURE() << "the daemon did not end by the SIGTERM";
        ::kill(pid, SIGKILL);
    }
}

// ---------------------------------------------------------------- the instance count

struct CountCase {
    char const* name;
    std::string script; // empty: no program at all
    int count;
    char const* lines;
};

std::ostream& operator<<(std::ostream& os, CountCase const& c)
{
    return os << c.name;
}

class T38Count : public T38Test, public ::testing::WithParamInterface<CountCase> {};

TEST_P(T38Count, TheCountIsTheLeadingNumberOfTheFirstLineAndNoChildStays)
{
    if (!GetParam().script.empty())
        Script("t38", GetParam().script);
    EXPECT_EQ(GetParam().count, Count());
    EXPECT_TRUE(noChildren());
    EXPECT_EQ(GetParam().lines, CountLog());
}

INSTANTIATE_TEST_SUITE_P(
    Counts, T38Count,
    ::testing::Values(CountCase{"Four", "[ \"$1\" = --num-of-instances ] && echo 4\n", 4, ""},
                      CountCase{"LeadingNumber", "echo '12 sessions'; echo 99\n", 12, ""},
                      CountCase{"NoNewline", "printf 7\n", 7, ""},
                      CountCase{"Silent", "exit 0\n", 0, "t38: can't detect T38 resources\n"},
                      CountCase{"NotThere", "", 0, "t38: can't detect T38 resources\n"}),
    [](::testing::TestParamInfo<CountCase> const& info) { return std::string(info.param.name); });

// A report never waits for the count: it carries the latest one at once and has a fresh one
// taken, which the next report carries.
TEST_F(T38Test, AReportCarriesTheLatestCountAtOnceAndStartsAFreshOne)
{
    Script("t38", "echo 4\n");
    EXPECT_EQ(4, Count());
    Script("t38", "echo 6\n");
    EXPECT_EQ(4, QueryInstances());
    EXPECT_TRUE(T38SoftFactory::instance()->counting());
    // Reports while it runs start no other one.
    EXPECT_EQ(4, QueryInstances());
    EXPECT_TRUE(RunUntil([] { return !T38SoftFactory::instance()->counting(); }));
    EXPECT_EQ(6, QueryInstances());
    EXPECT_TRUE(RunUntil([] { return !T38SoftFactory::instance()->counting(); }));
}

TEST_F(T38Test, ACountProgramThatNeverAnswersIsStoppedAtTheLimitAndCountsNothing)
{
    Script("t38", "echo 3\n");
    EXPECT_EQ(3, Count());
    Script("t38", "exec sleep 60\n");
    auto const start = std::chrono::steady_clock::now();
    // The report does not wait for it.
    EXPECT_EQ(3, QueryInstances());
    EXPECT_TRUE(RunUntil([] { return !T38SoftFactory::instance()->counting(); }));
    EXPECT_EQ(0, T38SoftFactory::instance()->QueryNumOfInstances());
    // Stopped at the limit of the loop's clock, not after the program's minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(RunUntil([] { return noChildren(); }));
    EXPECT_EQ("t38: " + dir + "/t38 --num-of-instances did not answer and end within 1000 ms, stopped\n" +
                  "t38: can't detect T38 resources\n",
              CountLog());
}

TEST_F(T38Test, ACountProgramThatAnswersButDoesNotEndIsStoppedAndItsAnswerKept)
{
    Script("t38", "echo 5\nexec sleep 60\n");
    EXPECT_EQ(5, Count());
    EXPECT_TRUE(RunUntil([] { return noChildren(); }));
    EXPECT_EQ("t38: " + dir + "/t38 --num-of-instances did not answer and end within 1000 ms, stopped\n",
              CountLog());
}

// A T.38 slot coming or going, or its daemon ending, may change what the daemon can still run:
// each has a fresh count taken, one more after a count already under way.
TEST_F(T38Test, ACreateADestroyAndADaemonsEndEachHaveTheCountTakenAgain)
{
    std::string const countFile = dir + "/count";
    Script("t38", "[ \"$1\" = --num-of-instances ] && { cat " + countFile + "; exit 0; }\nexec sleep 60\n");
    std::ofstream(countFile) << "5\n";
    EXPECT_EQ(5, Count());

    std::ofstream(countFile) << "4\n";
    ASSERT_EQ(Answer(2) + ", success", CreateT38(2).at(0));
    EXPECT_TRUE(T38SoftFactory::instance()->counting());
    EXPECT_TRUE(RunUntil([] { return !T38SoftFactory::instance()->counting(); }));
    EXPECT_EQ(4, T38SoftFactory::instance()->QueryNumOfInstances());

    std::ofstream(countFile) << "3\n";
    ASSERT_EQ(Answer(3) + ", success", CreateT38(3).at(0));
    // The create's count runs; the destroy's comes after it, and finds the file as it is then.
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Destroy(2));
    std::ofstream(countFile) << "9\n";
    EXPECT_TRUE(RunUntil([] { return !T38SoftFactory::instance()->counting(); }));
    EXPECT_EQ(9, T38SoftFactory::instance()->QueryNumOfInstances());

    std::ofstream(countFile) << "7\n";
    ::kill(T38(3)->pid(), SIGKILL);
    EXPECT_TRUE(RunUntil([&] { return T38(3)->pid() == -1; }));
    EXPECT_TRUE(RunUntil([] { return !T38SoftFactory::instance()->counting(); }));
    EXPECT_EQ(7, T38SoftFactory::instance()->QueryNumOfInstances());
    Destroy(3);
}

// ---------------------------------------------------------------- the switch

TEST_F(T38Test, ATransmitsAndReceivesOnItsChannelThroughTheSwitch)
{
    Daemon("exec sleep 60\n");
    ASSERT_EQ(Answer(3) + ", success", CreateT38(3).at(0));
    ASSERT_EQ(Answer(4) + ", success", CreateT38(4).at(0));
    hal->Take();
    // Slot 3 as the source of slot 4: the one's transmit side feeds the other's receive side.
    Strings const out = Connect(3, 4);
    EXPECT_EQ(Strings{Answer(3) + ", success"}, out);
    EXPECT_EQ(At(3), At(4)->GetSource());
    EXPECT_EQ(1u, At(3)->GetReceivers().count(At(4)));
    // Output: slot 4's channel; source: slot 3's.
    EXPECT_EQ(Strings{"connect " + std::to_string(T38(4)->IGetReceiveChannel()) + " " +
                      std::to_string(T38(3)->IGetTransmitChannel())},
              hal->Take());
    EXPECT_NE(T38(3)->IGetTransmitChannel(), T38(4)->IGetReceiveChannel());
    Destroy(3);
    Destroy(4);
}

} // namespace
