// The real server program, started as it runs on the board, driven over TCP on loopback and
// by signals; see e2e_support.h for the namespaces that keep it away from the machine's files.

#include "e2e_support.h"

#include "infra/version.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::ControllerClient;
using e2e::Launcher;
using e2e::ServerProcess;

// The exact text every usage-printing command line must put on standard output, compared byte for
// byte including the closing blank line, so a change to the server's help text has to be made here
// too.
char const* const kUsage =
    "Usage:\n"
    " quendrix -Dh\n"
    "  -D --daemon                      run as daemon\n"
    "  -p --port                        use this port\n"
    "     --disable-clock               disable clock control\n"
    "     --version                     print version\n"
    "  -h --help                        display this information\n"
    "\n";

// Renders Version::current through its stream operator, so the expected version line of --version
// and of the status dump follows whatever that operator prints instead of a fixed string.
std::string tag()
{
    std::ostringstream os;
    os << Version::current;
    return os.str();
}

// Members are destroyed in reverse order of declaration, so the controller link goes first, then
// the server process, and the sandbox outlives both.
class ServerE2E : public ::testing::Test {
protected:
    // The parameterized suites below derive from this fixture and inherit this SetUp, so the
    // sandbox check runs before each of their tests too.
    void SetUp() override { E2E_REQUIRE_SANDBOX(sandbox); }

    // Starts the server and waits for its start line.
    void Start(std::vector<std::string> const& args = {}, int port = 20001)
    {
        server.Start(args);
        // An ASSERT here only leaves this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE; on failure both streams are printed so the reason the server
        // did not come up is visible.
        ASSERT_TRUE(server.WaitFor(ServerProcess::Out, Launcher::StartLine(port)))
            << server.Text(ServerProcess::Out) << server.Text(ServerProcess::Err);
    }

    // Starts the server and connects a controller to it.
    void StartConnected(std::vector<std::string> const& args = {}, int port = 20001)
    {
        ASSERT_NO_FATAL_FAILURE(Start(args, port));
        ASSERT_TRUE(controller.Connect(static_cast<unsigned short>(port)));
        // Waiting for the server's own connect line makes sure it has taken this link before the
        // test sends anything.
        ASSERT_TRUE(server.WaitFor(ServerProcess::Err, "controller connect."));
    }

    // SIGTERM, then a clean end: status 0 and the pid file gone.
    void Stop()
    {
        server.Signal(SIGTERM);
        int const status = server.WaitExit();
        // Only a normal exit with status 0 passes; a death by signal fails WIFEXITED.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_FALSE(e2e::exists("/var/run/server.pid"));
    }

    e2e::Sandbox sandbox;
    ServerProcess server;
    ControllerClient controller;
};

// ---- controller link

TEST_F(ServerE2E, PingIsAnsweredWithTheSeqAndSlotOfTheCommand)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());

    // The frame exactly as the controller sends it: TPKT header, then ping with seq 7.
    ASSERT_TRUE(controller.SendRaw(ctrltest::octets("03 00 00 08 80 01 07 18")));
    // The answer keeps the header and the first three body octets and differs only in the last
    // octet.
    EXPECT_EQ("03 00 00 08 80 01 07 40", ctrltest::hex(controller.ReceiveRaw()));

    struct Case {
        int seq;
        int slot;
        char const* answer;
    };
    // A value of -1 leaves the field unset, which the answer text shows as "no seq" or "no slot";
    // slot 0 is kept as set and answered as "slot 0", not as absent.
    for (Case const& c : {Case{-1, -1, "no seq, no slot, success"}, Case{1, 5, "seq 1, slot 5, success"},
                          Case{-1, 0, "no seq, slot 0, success"}, Case{200, 1023, "seq 200, slot 1023, success"}}) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(c.answer, controller.Request(ctrltest::ping(c.seq, c.slot)));
    }
    Stop();
}

TEST_F(ServerE2E, WhatNoServiceTakesIsAnsweredUnexpectedMsgType)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());

    LGCP::Message response;
    response.set_seq(4);
    response.set_slot(6);
    response.set_pdu().select_response().select_success();
    // The seq is echoed but the slot of 6 is not: the answer says "no slot".
    EXPECT_EQ("seq 4, no slot, error unexpectedMsgType", controller.Request(response));

    LGCP::Message signal;
    signal.set_slot(6);
    signal.set_pdu().select_signal(ctrltest::activated());
    // A signal carries no seq, so its answer has neither field.
    EXPECT_EQ("no seq, no slot, error unexpectedMsgType", controller.Request(signal));

    // query is never taken with a slot.
    EXPECT_EQ("seq 1, slot 3, error unexpectedMsgType",
              controller.Request(ctrltest::command(1, 3, [](LGCP::Command::Ref c) { c.select_query(); })));
    Stop();
}

TEST_F(ServerE2E, FrameThatDoesNotDecodeIsDroppedAndTheLinkStays)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());

    ASSERT_TRUE(controller.SendRaw(ctrltest::tpkt(ctrltest::octets("80 01"))));
    // The decode failure and the hex of the body, with a trailing space, come as two separate
    // lines on the error stream.
    EXPECT_TRUE(server.WaitFor(ServerProcess::Err, "]: receive fail: decode error!"));
    EXPECT_TRUE(server.WaitFor(ServerProcess::Err, " msg: 80 01 "));
    // The next answer is the ping's: the bad frame had none.
    EXPECT_EQ("seq 8, no slot, success", controller.Request(ctrltest::ping(8)));
    Stop();
}

TEST_F(ServerE2E, OneControllerAtATime)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    EXPECT_EQ("seq 1, no slot, success", controller.Request(ctrltest::ping(1)));

    ControllerClient second;
    // The connection itself is accepted at the TCP level; the server then closes it, which Receive
    // reports as "closed".
    ASSERT_TRUE(second.Connect(20001));
    EXPECT_EQ("closed", second.Receive());
    EXPECT_EQ("seq 2, no slot, success", controller.Request(ctrltest::ping(2)));

    // Once the first has gone and the server has seen it go, the next is served.
    controller.Close();
    // Without waiting for this line the third client could connect before the server has seen the
    // first go, and be closed like the second.
    ASSERT_TRUE(server.WaitFor(ServerProcess::Err, "control connection 127.0.0.1:"));
    ControllerClient third;
    ASSERT_TRUE(third.Connect(20001));
    EXPECT_EQ("seq 3, no slot, success", third.Request(ctrltest::ping(3)));
    Stop();
}

// ---- command line

// A table row's own name as its test case's name.
template <typename Row>
std::string rowName(::testing::TestParamInfo<Row> const& info)
{
    // gtest takes this as the test case's name, so each row's name must be unique and made only of
    // letters, digits and underscores.
    return info.param.name;
}

// A command line in a test case's name: what the server was started with.
std::string commandLine(std::vector<std::string> const& args)
{
    // For example, {"--port", "3000"} gives "server --port 3000".
    std::string line = "server";
    for (std::string const& a : args)
        line += " " + a;
    return line;
}

// What a command line that does not start the server prints on its standard output.
enum class Prints { Usage, Version };

// The status is the exit status the process must end with, and out picks which text it prints.
struct EndsAtOnce {
    char const* name;
    std::vector<std::string> args;
    int status;
    Prints out;
};

// gtest finds this overload by argument-dependent lookup and uses it to print the row in failure
// messages, instead of a dump of its bytes.
void PrintTo(EndsAtOnce const& c, std::ostream* os)
{
    *os << commandLine(c.args);
}

class CommandLineThatDoesNotStartTheServer : public ServerE2E, public ::testing::WithParamInterface<EndsAtOnce> {};

TEST_P(CommandLineThatDoesNotStartTheServer, EndsWithItsStatusAndText)
{
    EndsAtOnce const& c = GetParam();
    // For Prints::Version the expected output is "server version: " followed by tag() and a
    // newline, with nothing else.
    std::string const out = c.out == Prints::Usage ? std::string(kUsage) : "server version: " + tag() + "\n";
    // No signal is sent: each row must end the process on its own.
    server.Start(c.args);
    int const status = server.WaitExit();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(c.status, WEXITSTATUS(status));
    EXPECT_EQ(out, server.Text(ServerProcess::Out));
    EXPECT_FALSE(e2e::exists("/var/run/server.pid"));
}

// The rows pin down precedence: --help ends with 0 wherever it stands, even before an unknown
// option, while --version ends with 2 before or after a port; -p ends as an unknown option does;
// and every bad port ends with usage and 2.
INSTANTIATE_TEST_SUITE_P(
    ServerE2E, CommandLineThatDoesNotStartTheServer,
    ::testing::Values(EndsAtOnce{"Help", {"--help"}, 0, Prints::Usage},
                      EndsAtOnce{"ShortHelp", {"-h"}, 0, Prints::Usage},
                      EndsAtOnce{"HelpAfterAnotherOption", {"--disable-clock", "--help"}, 0, Prints::Usage},
                      EndsAtOnce{"HelpBeforeAnUnknownOption", {"--help", "--bogus"}, 0, Prints::Usage},
                      EndsAtOnce{"ShortPortIsNoOption", {"-p", "3000"}, 2, Prints::Usage},
                      EndsAtOnce{"UnknownLongOption", {"--bogus"}, 2, Prints::Usage},
                      EndsAtOnce{"UnknownShortOption", {"-x"}, 2, Prints::Usage},
                      EndsAtOnce{"PortWithoutAValue", {"--port"}, 2, Prints::Usage},
                      EndsAtOnce{"Version", {"--version"}, 2, Prints::Version},
                      EndsAtOnce{"VersionBeforeAPort", {"--version", "--port", "3000"}, 2, Prints::Version},
                      EndsAtOnce{"VersionAfterAPort", {"--port", "3000", "--version"}, 2, Prints::Version},
                      EndsAtOnce{"PortZero", {"--port", "0"}, 2, Prints::Usage},
                      EndsAtOnce{"PortAboveTheRange", {"--port", "65536"}, 2, Prints::Usage},
                      EndsAtOnce{"PortBeyondAnInteger", {"--port", "99999999999"}, 2, Prints::Usage},
                      EndsAtOnce{"PortNotANumber", {"--port", "abc"}, 2, Prints::Usage},
                      EndsAtOnce{"PortWithTrailingLetters", {"--port", "12ab"}, 2, Prints::Usage},
                      EndsAtOnce{"PortNegative", {"--port=-1"}, 2, Prints::Usage},
                      EndsAtOnce{"PortWithASign", {"--port", "+80"}, 2, Prints::Usage},
                      EndsAtOnce{"PortEmpty", {"--port="}, 2, Prints::Usage}),
    rowName<EndsAtOnce>);

// A --port value the server does not take: one line on the error stream names the value and
// says why, then comes the usage text as for any other fault of the command line.
struct RefusedPort {
    char const* name;
    std::vector<std::string> args;
    char const* line; // what the error line says after the program's name
};

void PrintTo(RefusedPort const& c, std::ostream* os)
{
    *os << commandLine(c.args);
}

class PortThatIsRefused : public ServerE2E, public ::testing::WithParamInterface<RefusedPort> {};

TEST_P(PortThatIsRefused, IsNamedWithItsReasonBeforeTheUsage)
{
    RefusedPort const& c = GetParam();
    server.Start(c.args);
    int const status = server.WaitExit();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(2, WEXITSTATUS(status));
    EXPECT_EQ(kUsage, server.Text(ServerProcess::Out));
    std::string const err = server.Text(ServerProcess::Err);
    // For the Zero row, the error stream must end with `: --port "0": out of range (1 to 65535)`
    // and a newline; the program's name before it is not checked.
    std::string const line = std::string(": ") + c.line + "\n";
    // One line, the program's name first, as the system library names an option it does not know.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    // Without this check, a shorter err would make the size_t subtraction below wrap, and substr
    // would throw.
    ASSERT_GE(err.size(), line.size()) << err;
    EXPECT_EQ(line, err.substr(err.size() - line.size())) << err;
    EXPECT_FALSE(e2e::exists("/var/run/server.pid"));
}

// AfterAGoodOne shows that a later --port is still checked after a valid one; "-1" is refused as
// not a decimal number rather than as out of range.
INSTANTIATE_TEST_SUITE_P(
    ServerE2E, PortThatIsRefused,
    ::testing::Values(RefusedPort{"Zero", {"--port", "0"}, "--port \"0\": out of range (1 to 65535)"},
                      RefusedPort{"AboveTheRange", {"--port", "70000"}, "--port \"70000\": out of range (1 to 65535)"},
                      RefusedPort{"NotANumber", {"--port", "abc"}, "--port \"abc\": not a decimal number"},
                      RefusedPort{"TrailingLetter",
                                  {"--port=3000x"},
                                  "--port \"3000x\": not a decimal number (\"x\" after its digits)"},
                      RefusedPort{"Empty", {"--port="}, "--port \"\": empty"},
                      RefusedPort{"BeyondAnInteger", {"--port", "99999999999"}, "--port \"99999999999\": more than five digits"},
                      RefusedPort{"AfterAGoodOne",
                                  {"--port", "3000", "--port", "-1"},
                                  "--port \"-1\": not a decimal number"}),
    rowName<RefusedPort>);

struct Served {
    char const* name;
    std::vector<std::string> args;
    int port;
};

void PrintTo(Served const& c, std::ostream* os)
{
    *os << commandLine(c.args);
}

class PortFromTheCommandLine : public ServerE2E, public ::testing::WithParamInterface<Served> {};

TEST_P(PortFromTheCommandLine, IsTheOneServed)
{
    Served const& c = GetParam();
    server.Start(c.args);
    ASSERT_TRUE(server.WaitFor(ServerProcess::Out, Launcher::StartLine(c.port))) << server.Text(ServerProcess::Err);
    ASSERT_TRUE(controller.Connect(static_cast<unsigned short>(c.port)));
    EXPECT_EQ("seq 1, no slot, success", controller.Request(ctrltest::ping(1)));
    server.Signal(SIGTERM);
    // A raw wait status of 0 means a normal exit with status 0.
    EXPECT_EQ(0, server.WaitExit());
}

// A word that is not an option is passed over, and "03003" is read as decimal 3003.
INSTANTIATE_TEST_SUITE_P(ServerE2E, PortFromTheCommandLine,
                         ::testing::Values(Served{"Default", {}, 20001},
                                           Served{"PortAsTheNextWord", {"--port", "3000"}, 3000},
                                           Served{"PortAfterAnEqualsSign", {"--port=3001"}, 3001},
                                           Served{"LowestPort", {"--port", "1"}, 1},
                                           Served{"HighestPort", {"--port", "65535"}, 65535},
                                           Served{"AfterAWordThatIsNoOption", {"not-an-option", "--port=3002"}, 3002},
                                           Served{"LeadingZeroAfterAnotherOption",
                                                  {"--disable-clock", "--port", "03003"},
                                                  3003}),
                         rowName<Served>);

TEST_F(ServerE2E, DaemonModeDetachesAndServes)
{
    server.Start({"--daemon", "--port", "3005"});
    // The launched process itself exits with status 0; the serving process is another one, whose
    // pid the test learns only from the pid file.
    EXPECT_EQ(0, server.WaitExit()); // the foreground process leaves at once

    ASSERT_TRUE(controller.Connect(3005));
    EXPECT_EQ("seq 1, no slot, success", controller.Request(ctrltest::ping(1)));

    std::string text;
    ASSERT_TRUE(e2e::readFile("/var/run/server.pid", text));
    int const pid = std::stoi(text);
    // kill with pid 0 signals the caller's process group and -1 signals every process the caller
    // may signal, so a bad pid file must not reach the kill below; pid 1 is the init process.
    ASSERT_GT(pid, 1);
    ASSERT_EQ(0, ::kill(pid, SIGTERM));
    bool const gone = e2e::waitGone(pid);
    // A process that is still there is killed outright, so it does not outlive the test; the
    // EXPECT below still records the failure.
    if (!gone)
        ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone);
    EXPECT_EQ("closed", controller.Receive());
    EXPECT_FALSE(e2e::exists("/var/run/server.pid"));
}

TEST_F(ServerE2E, ConfigurationFileIsReadAtStart)
{
    // A faulty trace switch is reported, which shows that the file was read.
    e2e::writeFile("/usr/local/etc/server.conf", "[traces]\nsignalling.hdlc = perhaps\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(server.WaitFor(ServerProcess::Err, "traces: optional key"));
    // The key's name is searched anywhere on the error stream, not only on the line that was
    // waited for.
    EXPECT_NE(std::string::npos, server.Text(ServerProcess::Err).find("signalling.hdlc"));
    Stop();
}

// A configuration file that is there but cannot be read is used as none, with one line that
// says so; a missing one is the usual case and says nothing.
TEST_F(ServerE2E, ConfigurationFileThatCannotBeReadIsNamedWithItsReason)
{
    // A directory at the configuration file's path exists but cannot be read as a file; the reason
    // in the log is the system's text for that error.
    ASSERT_EQ(0, ::mkdir(e2e::kConfigFile, 0755));
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    EXPECT_NE(std::string::npos,
              server.Text(ServerProcess::Err)
                  .find("configuration file /usr/local/etc/server.conf not read: Is a directory; every setting "
                        "keeps its default\n"))
        << server.Text(ServerProcess::Err);
    Stop();
    // The directory is removed only after the first server has stopped, so the second server below
    // starts with no configuration file at all.
    ASSERT_EQ(0, ::rmdir(e2e::kConfigFile));

    ServerProcess plain;
    plain.Start({});
    ASSERT_TRUE(plain.WaitFor(ServerProcess::Out, Launcher::StartLine(20001)));
    plain.Signal(SIGTERM);
    EXPECT_EQ(0, plain.WaitExit());
    // With no file present, no line may mention the configuration file at all.
    EXPECT_EQ(std::string::npos, plain.Text(ServerProcess::Err).find("configuration file")) << plain.Text(ServerProcess::Err);
}

// ---- signals, pid file and status file

struct Stopped {
    char const* name;
    int sig;
    bool withController;
};

// sigabbrev_np gives the name without its "SIG" prefix, so SIGTERM prints as "SIGTERM".
void PrintTo(Stopped const& c, std::ostream* os)
{
    *os << "SIG" << ::sigabbrev_np(c.sig) << (c.withController ? " with a controller" : " right after the start");
}

class PidFileLivesAsLongAsTheServer : public ServerE2E, public ::testing::WithParamInterface<Stopped> {};

TEST_P(PidFileLivesAsLongAsTheServer, UntilItIsStoppedBy)
{
    Stopped const& c = GetParam();
    server.Start({});
    ASSERT_TRUE(server.WaitFor(ServerProcess::Out, Launcher::StartLine(20001)));
    std::string text;
    ASSERT_TRUE(e2e::readFile("/var/run/server.pid", text));
    // The file must hold the decimal pid and nothing else, not even a newline.
    EXPECT_EQ(std::to_string(server.Pid()), text);

    if (c.withController) {
        ASSERT_TRUE(controller.Connect(20001));
        e2e::barrier(controller);
    }
    // Without a controller the signal may well come before the loop has started.
    server.Signal(c.sig);
    if (c.withController) {
        EXPECT_EQ("closed", controller.Receive());
    }
    EXPECT_EQ(0, server.WaitExit());
    // The terminating line must come even when the signal arrives right after the start.
    EXPECT_TRUE(server.WaitFor(ServerProcess::Err, "Mux: terminating..."));
    EXPECT_FALSE(e2e::exists("/var/run/server.pid"));
}

INSTANTIATE_TEST_SUITE_P(ServerE2E, PidFileLivesAsLongAsTheServer,
                         ::testing::Values(Stopped{"SigtermWithAController", SIGTERM, true},
                                           Stopped{"SigtermRightAfterTheStart", SIGTERM, false},
                                           Stopped{"SigintWithAController", SIGINT, true},
                                           Stopped{"SigintRightAfterTheStart", SIGINT, false}),
                         rowName<Stopped>);

TEST_F(ServerE2E, PidFileIsNeverWrittenThroughASymbolicLink)
{
    e2e::writeFile("/var/tmp/target", "keep");
    ASSERT_EQ(0, ::symlink("/var/tmp/target", "/var/run/server.pid"));
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    e2e::barrier(controller);
    EXPECT_NE(std::string::npos, server.Text(ServerProcess::Err)
                                     .find("pid file /var/run/server.pid not written: a symbolic link is in its place\n"))
        << server.Text(ServerProcess::Err);
    // Stop() is not used, because the link is still at the pid file's path after the exit.
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.WaitExit());

    std::string text;
    ASSERT_TRUE(e2e::readFile("/var/tmp/target", text));
    EXPECT_EQ("keep", text);
    // readlink does not write a terminating zero, so the buffer starts zeroed and is given one
    // byte less than its size, which keeps the result usable for EXPECT_STREQ.
    char target[64] = {};
    EXPECT_GT(::readlink("/var/run/server.pid", target, sizeof target - 1), 0);
    EXPECT_STREQ("/var/tmp/target", target);
}

TEST_F(ServerE2E, StatusDumpOnSigusr2)
{
    // An older, longer dump: every dump starts from an empty file.
    e2e::writeFile("/var/log/server-status", std::string(100000, 'x'));
    ASSERT_NO_FATAL_FAILURE(StartConnected());

    // Two rounds show that each dump, not only the first, starts from an empty file.
    for (int round = 0; round < 2; ++round) {
        server.Signal(SIGUSR2);
        e2e::barrier(controller);
        std::string dump;
        ASSERT_TRUE(e2e::readFile("/var/log/server-status", dump));
        std::istringstream lines(dump);
        std::string banner, version;
        std::getline(lines, banner);
        std::getline(lines, version);
        EXPECT_FALSE(banner.empty());
        EXPECT_EQ("version : " + tag(), version);
        EXPECT_NE(std::string::npos, dump.find("dpc transition measurement (min/max/cur/counter): "));
        EXPECT_NE(std::string::npos, dump.find("AcceptorNet::OnSocketEvent"));
        // This builds "xxxx", four x characters in a row, which any leftover of the prefilled file
        // would contain.
        EXPECT_EQ(std::string::npos, dump.find('x' + std::string("xxx")));
    }
    EXPECT_EQ(std::string::npos, server.Text(ServerProcess::Err).find("dump status error"));
    Stop();
}

TEST_F(ServerE2E, StatusDumpRefusesWhatIsNotAPlainFileOfItsOwn)
{
    struct Case {
        char const* what;
        std::function<void()> plant;
        char const* why;
    };
    std::string const path = "/var/log/server-status";
    // The target is rewritten with "keep" before each plant, so the symbolic and hard links point
    // at a file whose contents can show whether a write went through them; "no folder" moves
    // /var/log aside, so opening the path fails with the system's error text.
    std::vector<Case> const cases = {
        {"symbolic link", [&] { ASSERT_EQ(0, ::symlink("/var/tmp/target", path.c_str())); },
         "a symbolic link is in its place"},
        {"hard link", [&] { ASSERT_EQ(0, ::link("/var/tmp/target", path.c_str())); },
         "a file with another name (a hard link) is in its place"},
        {"FIFO", [&] { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644)); }, "a FIFO is in its place"},
        {"directory", [&] { ASSERT_EQ(0, ::mkdir(path.c_str(), 0755)); }, "a directory is in its place"},
        {"no folder", [&] { ASSERT_EQ(0, ::rename("/var/log", "/var/log.away")); }, "No such file or directory"},
    };
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::writeFile("/var/tmp/target", "keep");
        c.plant();
        // Only output after this offset is searched, so a line from an earlier case cannot satisfy
        // a later one.
        size_t const before = server.Text(ServerProcess::Err).size();

        server.Signal(SIGUSR2);
        e2e::barrier(controller);
        EXPECT_NE(std::string::npos,
                  server.Text(ServerProcess::Err).find("dump status error: " + path + ": " + c.why + "\n", before))
            << server.Text(ServerProcess::Err).substr(before);
        std::string text;
        ASSERT_TRUE(e2e::readFile("/var/tmp/target", text));
        EXPECT_EQ("keep", text);

        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        ::rename("/var/log.away", "/var/log");
    }
    Stop();
}

TEST_F(ServerE2E, SighupAndSigpipeDoNotStopTheServer)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    server.Signal(SIGHUP);
    // SIGHUP is handled with this log line; SIGPIPE is checked only by the server still answering
    // afterwards.
    EXPECT_TRUE(server.WaitFor(ServerProcess::Err, "update hardware resources"));
    server.Signal(SIGPIPE);

    ASSERT_TRUE(controller.Connect(20001));
    EXPECT_EQ("seq 1, no slot, success", controller.Request(ctrltest::ping(1)));
    Stop();
}

} // namespace
