// The server program on the simulated board, driven as a controller drives it, with the t38
// stand-in installed as "/usr/local/sbin/t38": a T.38 create allocates a transparent channel
// on the simulated "/dev/mcc/ctl" and runs the daemon with the remote host and the controller's
// arguments on its command line and the channel as its standard input (frames sent by the
// channel's far end reach it); destroy sends it SIGTERM and frees the channel when it has gone;
// a daemon that ends on its own is reported as an abort with its wait status; a daemon that
// cannot be executed; a remote text too long; the instance count of the resource report, also
// with a count program that never answers.

#include "tests/app/slot_e2e.h"
#include "tests/support/controller_messages.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace slote2e;
using e2e::ServerProcess;

// The first channel of the simulated controller's pool.
constexpr int kFirst = 256;
char const* const kDaemon = "/usr/local/sbin/t38";

struct T38Create {
    std::string address = "10.1.2.3";
    unsigned dport = 5004;
    unsigned sport = 6006;
    int rxPacketSize = 160;
    int rxThreshold = 2;
    int txThreshold = 3;
    std::vector<std::string> args;
};

Build createT38(T38Create const& p)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::view::T38Soft::Ref t = c.select_create().select_t38soft();
        t.set_dhost().set_iaddr(ASN1::IA5String(p.address, &ASN1::IA5String::theInfo));
        t.ref_dhost().set_port(p.dport);
        t.set_shost().set_iaddr(ASN1::IA5String(std::string("10.9.9.9"), &ASN1::IA5String::theInfo));
        t.ref_shost().set_port(p.sport);
        t.set_rx_packet_size(p.rxPacketSize);
        t.set_rx_threshold(p.rxThreshold);
        t.set_tx_threshold(p.txThreshold);
        t.set_args();
        for (std::string const& a : p.args)
            t.ref_args().push_back(ASN1::IA5String(a, &ASN1::IA5String::theInfo));
    };
}

std::string hexOf(std::string const& bytes)
{
    std::string out;
    char octet[4];
    for (unsigned char c : bytes) {
        std::snprintf(octet, sizeof octet, "%02X", c);
        out += octet;
    }
    return out;
}

class T38E2E : public SlotE2E {
protected:
    void InstallStandin() { ASSERT_TRUE(e2e::installProgram(std::string(e2e::kStandinDir) + "/t38", kDaemon)); }

    // A create that succeeds, with its two stream reports; the daemon's stand-in has started.
    bool Created(int slot, T38Create const& p = T38Create())
    {
        std::string const answer = On(slot, createT38(p));
        EXPECT_NE(std::string::npos, answer.find(Success(slot))) << answer;
        if (answer.find(Success(slot)) == std::string::npos)
            return false;
        std::string const s = "no seq, slot " + std::to_string(slot) + ", signal ";
        EXPECT_EQ(s + "transmitter active " + std::to_string(kFirst), NextSignal());
        EXPECT_EQ(s + "receiver active " + std::to_string(kFirst), NextSignal());
        return true;
    }

    // Waits until the channel is no longer open anywhere.
    bool ChannelFreed(int channel)
    {
        auto const deadline = e2e::deadlineIn();
        while (!ChannelLine(channel).empty())
            if (e2e::remainingMs(deadline) == 0)
                return false;
        return true;
    }

    // The pid the stand-in gives in its lines: the number after "t38 stand-in[" in its first line.
    int StandinPid()
    {
        if (!launcher.server.WaitFor(ServerProcess::Err, "t38 stand-in["))
            return -1;
        std::string const& text = launcher.server.Text(ServerProcess::Err);
        std::size_t const at = text.find("t38 stand-in[");
        return std::atoi(text.c_str() + at + 13);
    }

    std::string Standin(int pid) { return "t38 stand-in[" + std::to_string(pid) + "]: "; }

    // The code of the next signal when it is an abort of the slot; -1 otherwise.
    int NextAbort(int slot)
    {
        LGCP::Message m;
        if (!controller.WaitSignal(m)) {
            ADD_FAILURE() << "no signal";
            return -1;
        }
        if (!m.get_pdu().get_signal().abort_isSelected() || !m.slot_isPresent() ||
            static_cast<int>(m.get_slot().getValue()) != slot) {
            ADD_FAILURE() << "not an abort of slot " << slot << ": " << describe(m);
            return -1;
        }
        return static_cast<int>(m.get_pdu().get_signal().get_abort().getValue());
    }

    // The reports until one carries `wanted` (each report has the count taken again in the
    // background); the last count reported.
    int InstancesBecome(int wanted)
    {
        auto const deadline = e2e::deadlineIn();
        int got = Instances();
        while (got != wanted && e2e::remainingMs(deadline) > 0)
            got = Instances();
        return got;
    }

    // `t38-instances` of a resource report.
    int Instances()
    {
        EXPECT_NE(std::string::npos, controller.Command(query).find("success"));
        LGCP::Message report;
        if (!controller.WaitSignal(report) || !report.get_pdu().get_signal().query_isSelected()) {
            ADD_FAILURE() << "no resource report";
            return -1;
        }
        return static_cast<int>(report.get_pdu().get_signal().get_query().get_t38_instances().getValue());
    }
};

TEST_F(T38E2E, ACreateRunsTheDaemonOnATransparentChannelWithTheRemoteAndTheArguments)
{
    InstallStandin();
    T38Create p;
    p.args = {"-v", "two words"};
    ASSERT_TRUE(Created(5, p));
    EXPECT_NE(std::string::npos, ChannelLine(kFirst).find("type=2 size=160 rx-threshold=2 tx-threshold=3"))
        << ChannelLine(kFirst);
    int const pid = StandinPid();
    ASSERT_GT(pid, 0);
    std::vector<std::string> const args{kDaemon, "--child", "--remote", "10.1.2.3/5004/6006", "-v", "two words"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string const entry = "arg[" + std::to_string(i) + "]=" + args[i];
        EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, Standin(pid) + entry)) << entry;
        EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "t38soft: " + entry)) << entry;
    }
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "t38soft: t38 daemon[" + std::to_string(pid) +
                                                                "] successfully started"));
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Err).find(Standin(pid) + "arg[6]"));

    // The channel is the daemon's standard input: what its far end sends reaches the daemon.
    EXPECT_EQ("ok queued", board.Command("mcc send " + std::to_string(kFirst) + " " + hexOf("page 1")).status);
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, Standin(pid) + "frame 6: page 1"));
    ExpectNoSignal();
}

TEST_F(T38E2E, OfFortyArgumentsTheDaemonGetsTheFirstTwentySeven)
{
    InstallStandin();
    T38Create p;
    for (int i = 0; i < 40; ++i)
        p.args.push_back("a" + std::to_string(i));
    ASSERT_TRUE(Created(5, p));
    int const pid = StandinPid();
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, Standin(pid) + "arg[30]=a26"));
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Err).find(Standin(pid) + "arg[31]"));
}

TEST_F(T38E2E, ADestroyAnswersAtOnceSendsSigtermAndTheChannelIsFreedWhenTheDaemonHasGone)
{
    InstallStandin();
    ASSERT_TRUE(Created(5));
    int const pid = StandinPid();
    ASSERT_GT(pid, 0);
    EXPECT_NE(std::string::npos, On(5, destroy).find(Success(5)));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, Standin(pid) + "SIGTERM, ending"));
    EXPECT_TRUE(ChannelFreed(kFirst)) << ChannelLine(kFirst);
    std::string const again = On(5, destroy);
    EXPECT_NE(std::string::npos, again.find("slotNotExists")) << again;
    // Reaped by the server, with no abort for a slot that is gone.
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "terminate child process, pid=" + std::to_string(pid) +
                                                                " status=0"));
    ExpectNoSignal();
    // The channel can be had again.
    ASSERT_TRUE(Created(6));
}

struct EndCase {
    char const* name;
    char const* frame;
    int status;
    char const* line;
};

std::ostream& operator<<(std::ostream& os, EndCase const& c)
{
    return os << c.name;
}

class T38EndE2E : public T38E2E, public ::testing::WithParamInterface<EndCase> {};

TEST_P(T38EndE2E, ADaemonThatEndsIsReportedAsAnAbortAndTheSlotStaysUntilDestroyed)
{
    InstallStandin();
    ASSERT_TRUE(Created(7));
    int const pid = StandinPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ("ok queued", board.Command("mcc send " + std::to_string(kFirst) + " " + hexOf(GetParam().frame)).status);
    EXPECT_EQ(GetParam().status, NextAbort(7));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, std::string("07:t38 soft: ") + GetParam().line));
    EXPECT_TRUE(ChannelFreed(kFirst)) << ChannelLine(kFirst);
    // Still there: a destroy finds it, and sends nothing to a daemon that has gone.
    EXPECT_NE(std::string::npos, On(7, destroy).find(Success(7)));
    ExpectNoSignal();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, T38EndE2E,
    ::testing::Values(EndCase{"ExitZero", "exit 0", 0, "t38 daemon terminated with code=0"},
                      EndCase{"ExitFive", "exit 5", 5 << 8, "t38 daemon terminated with code=5"},
                      EndCase{"Killed", "signal 9", 9, "t38 daemon terminated by signal=9"}),
    [](::testing::TestParamInfo<EndCase> const& info) { return std::string(info.param.name); });

TEST_F(T38E2E, ADaemonThatCannotBeExecutedEndsWithCode237)
{
    // Nothing installed at the daemon's path.
    ASSERT_TRUE(Created(3));
    EXPECT_EQ(237 << 8, NextAbort(3));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "03:t38 soft: t38 daemon terminated with code=237"));
    EXPECT_TRUE(ChannelFreed(kFirst)) << ChannelLine(kFirst);
}

TEST_F(T38E2E, ARemoteTextTooLongIsRefusedWithALineAndTakesNoChannel)
{
    InstallStandin();
    T38Create p;
    p.address = std::string(70, 'r');
    std::string const answer = On(4, createT38(p));
    EXPECT_NE(std::string::npos, answer.find("insufficientResources")) << answer;
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "t38soft: T38SoftFactory::INewSlot - remote address too "
                                                            "long [80 characters, at most 63], create refused"));
    EXPECT_EQ("", ChannelLine(kFirst));
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Err).find("t38 stand-in["));
    ExpectNoSignal();
}

TEST_F(T38E2E, ACreateWithNoChannelDeviceIsRefused)
{
    InstallStandin();
    ASSERT_TRUE(board.Command("fail open /dev/mcc/ctl ENODEV 1").ok);
    std::string const answer = On(4, createT38(T38Create()));
    EXPECT_NE(std::string::npos, answer.find("insufficientResources")) << answer;
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err,
                                        "t38soft: T38SoftFactory::INewSlot - FAIL to open </dev/mcc/ctl> [19]"));
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Err).find("t38 stand-in["));
}

TEST_F(T38E2E, TheReportCarriesTheDaemonsInstanceCount)
{
    InstallStandin();
    e2e::writeFile("/usr/local/etc/t38-instances", "4\n");
    EXPECT_EQ(4, InstancesBecome(4));
    e2e::writeFile("/usr/local/etc/t38-instances", "");
    EXPECT_EQ(0, InstancesBecome(0));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "t38: can't detect T38 resources"));
}

TEST_F(T38E2E, WithoutTheDaemonTheReportCountsNoInstances)
{
    EXPECT_EQ(0, Instances());
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "t38: can't detect T38 resources"));
}

TEST_F(T38E2E, ACountProgramThatNeverAnswersIsStoppedAndTheServerGoesOn)
{
    e2e::writeFile(kDaemon, "#!/bin/sh\nexec sleep 600\n");
    ASSERT_EQ(0, ::chmod(kDaemon, 0755));
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, Instances());
    // Stopped at its limit, long before the program's ten minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "t38: /usr/local/sbin/t38 --num-of-instances did not "
                                                            "answer and end within 1000 ms, stopped"));
    ExpectNoSignal();
}

} // namespace
