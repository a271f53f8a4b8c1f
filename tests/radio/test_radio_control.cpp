// The radio control base on the simulated header-extension engine: the three kinds of session
// started and stopped with the driver requests in their order, failures logged and leaving no
// session, the session named again after the slot's RTP session changed, the source filter
// (a refused request is made again), the status timer's period and the log prefix.

#include "tests/radio/radio_support.h"

#include "board/rtp.h"
#include "board/rtp_ext.h"
#include "board/sim/rtp.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace radiotest;
using RTPSignalling::RadioControl;

// A control that shows its protected side and notes its ticks.
class Probe : public RadioControl {
public:
    using RadioControl::RadioControl;
    using RadioControl::UpdateAccess;

    // Appends the virtual time of each tick, then returns the delay to the next one: `next` when a
    // test set it, or else the period it was given, so a test can change the spacing of the ticks
    // after the current one.
    unsigned long ProcessRadioStatus(std::uint32_t now, unsigned long period) override
    {
        ticks.push_back(now);
        return next ? next : period;
    }

    // Virtual milliseconds of each tick, in the order the ticks came.
    std::vector<std::uint32_t> ticks;
    // Delay the following tick returns; zero keeps the timer's own period.
    unsigned long next = 0;
};

// Turns dotted text into the in_addr that UpdateAccess takes, storing ip()'s value through htonl.
in_addr addr(char const* text)
{
    in_addr a{};
    a.s_addr = htonl(ip(text));
    return a;
}

class RadioControlTest : public RadioTest {
protected:
    // Attach parameters that name the RTP descriptor; pid stays -1 unless a test names a process,
    // as the first test does with its own id.
    Board::rtp_ext_attach_session_params attachTo(int fd, int pid = -1)
    {
        Board::rtp_ext_attach_session_params p;
        p.fd_rtp = fd;
        p.pid_rtp = pid;
        return p;
    }
    // The trace of "/dev/rtp_ext" (open, requests, close) without numbers and stamps.
    static Strings ExtTrace()
    {
        // Keeps only lines whose first 12 characters are "/dev/rtp_ext" and replaces "#<digits> "
        // with a space, so "/dev/rtp_ext#3 ioctl ..." reads "/dev/rtp_ext ioctl ..." whatever open
        // number the simulator gave.
        Strings out;
        for (std::string const& line : traceWhat())
            if (line.compare(0, 12, "/dev/rtp_ext") == 0)
                out.push_back(std::regex_replace(line, std::regex("#[0-9]+ "), " "));
        return out;
    }
    // Channels still open on the device; after a stop and a reap this must be zero.
    static std::size_t Opens(char const* path) { return board().device(path)->channels.size(); }
};

TEST_F(RadioControlTest, AnOwnSessionIsOpenedInitialisedAndBoundInThisOrder)
{
    // Cleared so the trace holds only what this control's constructor asks of the driver.
    board().trace().clear();
    // Given a descriptor and a pid, the control opens an extension session of its own, initialises
    // it and binds it to that RTP open.
    Probe control(12, attachTo(rtp.lowlevel_fd(), static_cast<int>(::getpid())), r2sInit());
    EXPECT_TRUE(control.IsSessionUp());
    EXPECT_EQ(RadioControl::ExtAttachInit, control.GetType());
    Strings const trace = ExtTrace();
    // Exactly three lines, in this order: the open, then the two requests, with nothing sent after
    // them.
    ASSERT_EQ(3u, trace.size()) << ::testing::PrintToString(trace);
    EXPECT_NE(std::string::npos, trace[0].find("open O_RDWR|O_CLOEXEC = "));
    EXPECT_EQ("/dev/rtp_ext ioctl 0xC0144500 record = 0", trace[1]);
    EXPECT_EQ("/dev/rtp_ext ioctl 0xC0084501 record = 0", trace[2]);
    RtpExtModel::Session const* s = session(control);
    ASSERT_NE(nullptr, s);
    // The binding is checked against the RTP open's label, not its descriptor number.
    EXPECT_EQ(board().find(rtp.lowlevel_fd())->label(), s->rtp);
    EXPECT_EQ(0x0167, s->init.etype);
    EXPECT_EQ("", err->str());
    // Watched: a content that comes is served (the base reads nothing but does not spin).
    EXPECT_EQ(1, static_cast<int>(Opens("/dev/rtp_ext")));
}

// One start failure: the step that fails and the log text it must leave.
struct StartFailure {
    char const* name;
    Board::RequestWord word; // 0: the open fails
    char const* message;
};

class RadioControlStartFailures : public RadioControlTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(RadioControlStartFailures, LeaveNoSessionAndSayWhich)
{
    // A nonzero word fails that request with EIO; zero fails the open itself with ENODEV.
    if (GetParam().word)
        FailRequest(GetParam().word, EIO);
    else
        FailOpen(ENODEV);
    Probe control(12, attachTo(rtp.lowlevel_fd()), r2sInit());
    // Reaping drops the channels already closed, so Opens counts only live ones.
    board().reap();
    EXPECT_FALSE(control.IsSessionUp());
    EXPECT_EQ(-1, control.GetExtFd());
    EXPECT_EQ(0u, Opens("/dev/rtp_ext"));
    std::string const text = err->str();
    // The message follows the ':' that ends the prefix and ends the line.
    EXPECT_NE(std::string::npos, text.find(std::string(":") + GetParam().message + "\n")) << text;
    // The prefix starts with the channel number given to the constructor.
    EXPECT_EQ(0, text.compare(0, 10, "rtp_ext[12")) << text;
}

// Each case is named after its first field.
INSTANTIATE_TEST_SUITE_P(Radio, RadioControlStartFailures,
                         ::testing::Values(StartFailure{"Open", 0, "create rtp_ext session fail !!!"},
                                           StartFailure{"Init", Board::RTP_EXT_INIT, "init rtp_ext session fail !!!"},
                                           StartFailure{"Attach", Board::RTP_EXT_ATTACH,
                                                        "attach rtp_ext session fail !!!"}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(RadioControlTest, AStopDetachesAndClosesAndAStartOpensAFreshSession)
{
    Probe control(12, attachTo(rtp.lowlevel_fd()), r2sInit());
    // Kept to show that the later start makes a new open rather than reusing this one.
    unsigned const first = openOf(control);
    board().trace().clear();
    EXPECT_TRUE(control.RtpExtStop());
    board().reap();
    EXPECT_FALSE(control.IsSessionUp());
    EXPECT_EQ(0u, Opens("/dev/rtp_ext"));
    Strings trace = ExtTrace();
    ASSERT_LE(1u, trace.size());
    // Only the first line is checked: the request that ends the binding comes before the close.
    EXPECT_EQ("/dev/rtp_ext ioctl 0x20004502 record = 0", trace[0]);

    // The restart binds again to the same RTP descriptor the constructor named.
    EXPECT_TRUE(control.RtpExtStart(false));
    EXPECT_NE(first, openOf(control));
    EXPECT_EQ(board().find(rtp.lowlevel_fd())->label(), session(control)->rtp);
    // A stop of a control without a session asks the driver nothing.
    control.RtpExtStop();
    board().trace().clear();
    EXPECT_TRUE(control.RtpExtStop());
    EXPECT_TRUE(ExtTrace().empty());
    EXPECT_EQ("", err->str());
}

TEST_F(RadioControlTest, AStartBindsToTheRtpSessionLastNamed)
{
    Probe control(12, attachTo(rtp.lowlevel_fd()), r2sInit());
    control.RtpExtStop();
    // The slot's session is on a new descriptor now, and the old number is closed.
    Fd fresh(Board::open(GetRtpDevName(), O_RDONLY | O_CLOEXEC));
    std::string const label = board().find(fresh.lowlevel_fd())->label();
    // After this, a start that used the old number could not reach the slot's session; only the
    // number SetRtpSession gives can be used.
    rtp.close();
    control.SetRtpSession(fresh);
    ASSERT_TRUE(control.RtpExtStart(false));
    EXPECT_EQ(label, session(control)->rtp);
}

TEST_F(RadioControlTest, AnInitOnlySessionIsNotBoundAndKeptOverARestart)
{
    board().trace().clear();
    // With only the init parameters, the control opens and initialises a session but binds it to
    // nothing.
    Probe control(r2sInit());
    EXPECT_TRUE(control.IsSessionUp());
    Strings const trace = ExtTrace();
    // Two lines: the open and the init request, with no attach.
    ASSERT_EQ(2u, trace.size());
    EXPECT_EQ("/dev/rtp_ext ioctl 0xC0144500 record = 0", trace[1]);
    EXPECT_FALSE(session(control)->bound);
    unsigned const open = openOf(control);
    board().trace().clear();
    EXPECT_TRUE(control.RtpExtStop());
    // Stop and start leave this session alone: nothing in the trace, and the same open.
    EXPECT_TRUE(control.RtpExtStart(false));
    EXPECT_TRUE(ExtTrace().empty());
    EXPECT_EQ(open, openOf(control));
}

TEST_F(RadioControlTest, AnRtpAttachBindsTheSlotsSessionToTheNamedExtensionSession)
{
    Board::Sim::RtpModel& rtpModel = *dynamic_cast<Board::Sim::RtpModel*>(board().device(GetRtpDevName())->model);
    Fd held;
    Board::rtp_attach_session_params named;
    // The helper leaves `held` open on an extension session and fills `named` to point at it; it
    // may fail fatally, hence the check.
    BeginSessionBesideAHeldExtension(held, named);
    ASSERT_FALSE(HasFatalFailure());

    board().trace().clear();
    // Given RTP attach parameters, the control binds the slot's RTP session to the named extension
    // session; it holds no extension descriptor and sends the extension device nothing.
    Probe control(7, rtp, named);
    EXPECT_TRUE(control.IsSessionUp());
    EXPECT_EQ(-1, control.GetExtFd());
    EXPECT_EQ(board().find(held.lowlevel_fd())->label(), rtpModel.sessions().at(0).ext);
    EXPECT_TRUE(ExtTrace().empty());
    // Its stop asks nothing; its start binds again.
    EXPECT_TRUE(control.RtpExtStop());
    EXPECT_TRUE(control.RtpExtStart(false));

    // Pid 1 names a session of another process, so the attach is refused and the control stays
    // down.
    named.pid_rtp = 1;
    Probe foreign(7, rtp, named);
    EXPECT_FALSE(foreign.IsSessionUp());
    EXPECT_NE(std::string::npos, err->str().find(":attach rtp session fail !!!\n")) << err->str();
}

TEST_F(RadioControlTest, TheSourceFilterIsAskedForOnlyWhenItChanges)
{
    Probe control(12, attachTo(rtp.lowlevel_fd()), r2sInit());
    // Drains the records kept so far, so each later compare sees only new ones.
    Records(control);
    control.UpdateAccess(true, addr("192.0.2.1"));
    // The same address twice gives one request, not two.
    control.UpdateAccess(true, addr("192.0.2.1"));
    EXPECT_EQ(Strings{"filter 192.0.2.1"}, Records(control));
    control.UpdateAccess(true, addr("192.0.2.2"));
    EXPECT_EQ(Strings{"filter 192.0.2.2"}, Records(control));
    EXPECT_TRUE(control.IsFilterOn());
    EXPECT_EQ(ip("192.0.2.2"), control.GetFilterAddr());
    // While the filter is off, the address is ignored: two calls with different addresses give one
    // unfilter.
    control.UpdateAccess(false, addr("192.0.2.2"));
    control.UpdateAccess(false, addr("192.0.2.9"));
    EXPECT_EQ(Strings{"unfilter"}, Records(control));
    EXPECT_FALSE(control.IsFilterOn());
}

TEST_F(RadioControlTest, ARefusedFilterRequestIsMadeAgainByTheNextCall)
{
    Probe control(12, attachTo(rtp.lowlevel_fd()), r2sInit());
    Records(control);
    // The refused request leaves the filter state unchanged, so the identical call below is not
    // taken as a repeat and is sent again.
    FailRequest(Board::RTP_EXT_FILTER, EIO);
    control.UpdateAccess(true, addr("192.0.2.1"));
    EXPECT_FALSE(control.IsFilterOn());
    EXPECT_NE(std::string::npos, err->Take().find(":set filer rtp_ext session fail !!!\n"));
    control.UpdateAccess(true, addr("192.0.2.1"));
    EXPECT_EQ(Strings{"filter 192.0.2.1"}, Records(control));
    EXPECT_TRUE(control.IsFilterOn());

    FailRequest(Board::RTP_EXT_UNFILTER, EIO);
    // A refused unfilter keeps the filter on, and the next off call sends the unfilter again.
    control.UpdateAccess(false, addr("0.0.0.0"));
    EXPECT_TRUE(control.IsFilterOn());
    EXPECT_NE(std::string::npos, err->Take().find(":reset filer rtp_ext session fail !!!\n"));
    control.UpdateAccess(false, addr("0.0.0.0"));
    EXPECT_EQ(Strings{"unfilter"}, Records(control));
    EXPECT_FALSE(control.IsFilterOn());
}

TEST_F(RadioControlTest, TheStatusTimerTicksAfterTheDelayEachTickAsks)
{
    Probe control(12, attachTo(rtp.lowlevel_fd()), r2sInit());
    std::uint32_t const start = VirtualTime::ms();
    control.SetTimerEnable(true);
    // The first tick comes one default period (1000 ms) after enabling.
    runFor(1000);
    ASSERT_EQ(1u, control.ticks.size());
    EXPECT_EQ(1000u, control.ticks[0] - start);
    // First tick at start+1000 returned 1000; with next=700 the tick at +2000 returns 700, so the
    // next comes at +2700; runFor(1750) ends at +2750, giving three ticks.
    control.next = 700;
    runFor(1750);
    ASSERT_EQ(3u, control.ticks.size());
    EXPECT_EQ(1000u, control.ticks[1] - control.ticks[0]);
    EXPECT_EQ(700u, control.ticks[2] - control.ticks[1]);
    control.SetTimerEnable(false);
    EXPECT_FALSE(control.IsTimerRunning());
    // Once disabled, no tick comes however long time runs.
    runFor(5000);
    EXPECT_EQ(3u, control.ticks.size());
    // A new interval takes effect at the next arming.
    control.SetTimerInterval(300);
    control.SetTimerEnable(true);
    runFor(300);
    EXPECT_EQ(4u, control.ticks.size());
}

TEST_F(RadioControlTest, TheLogPrefixNamesTheChannelAndTheLocalTime)
{
    Probe bound(12, attachTo(rtp.lowlevel_fd()), r2sInit());
    // The expected text is built from the local time read here.
    Mux::timeval now;
    Mux::gettimeval(now);
    // A control with a channel shows it in brackets; the init-only control, below, shows no
    // brackets.
    EXPECT_EQ("rtp_ext[12] " + Mux::timevaltostring(now) + ":", bound.GetPrefix());
    Probe initOnly(r2sInit());
    EXPECT_EQ("rtp_ext " + Mux::timevaltostring(now) + ":", initOnly.GetPrefix());
}

} // namespace
