// The simulated board's core: real descriptors, the open behind a duplicate, the last close,
// dispatch by device and request, posted records, faults, status files, interface requests and
// the trace.

#include "sim_support.h"
#include "tests/support/syscall_tracer.h"

#include "board/device.h"
#include "board/sim/empty_model.h"
#include "board/sim/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::Fault;

// The request word that both noting models answer, each differently.
constexpr Board::RequestWord kWord = 0x40045602;

// Each test starts with noting models on /dev/hal and /dev/mixer, which log to notes and answer
// kWord; the other devices are left as the board has them.
class CoreTest : public SimTest {
protected:
    // Noting models on two devices, answering the same word differently.
    void SetUp() override
    {
        SimTest::SetUp();
        // Answers kWord with 7 plus the value passed: a value of 5 gives 12, as the dispatch tests
        // expect.
        auto hal = std::make_unique<NotingModel>(notes, kWord, 7);
        // The raw pointer is taken before the move, since the board owns the model afterwards;
        // tests use it to make opens fail.
        halModel = hal.get();
        board().setModel("/dev/hal", std::move(hal));
        // The mixer adds 1000 instead, so a value of 5 gives 1005 and a record request gets 1000.
        board().setModel("/dev/mixer", std::make_unique<NotingModel>(notes, kWord, 1000));
    }

    // Both models append here in call order, one entry per open, write, request and close they
    // see.
    std::vector<std::string> notes;
    NotingModel* halModel = nullptr;
};

// ---- descriptors

TEST_F(CoreTest, AnOpenIsARealDescriptorWithTheFlagsAskedFor)
{
    struct Case {
        int flags;
        bool nonBlocking, closeOnExec;
    } const cases[] = {
        {O_RDWR, false, false},
        {O_RDWR | O_NONBLOCK, true, false},
        {O_RDONLY | O_CLOEXEC, false, true},
        {O_WRONLY | O_NONBLOCK | O_CLOEXEC, true, true},
    };
    for (Case const& c : cases) {
        // openFlagsText names the flags, so a failure tells which case it was.
        SCOPED_TRACE(Board::Sim::openFlagsText(c.flags));
        int const fd = Board::open("/dev/dtmf", c.flags);
        ASSERT_GE(fd, 0);
        // The flags end up on the real descriptor: F_GETFL shows the status flags and F_GETFD the
        // close-on-exec flag.
        EXPECT_EQ(c.nonBlocking, (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0);
        EXPECT_EQ(c.closeOnExec, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
        // Nothing to read yet, and poll() says so as it would for the driver.
        pollfd p{fd, POLLIN, 0};
        // With no records posted, poll with a timeout of 0 reports nothing ready.
        EXPECT_EQ(0, ::poll(&p, 1, 0));
        EXPECT_EQ(0, Board::close(fd));
    }
    // Four opens were made in all, and each close left no channel behind.
    EXPECT_EQ(4u, board().device("/dev/dtmf")->opened);
    EXPECT_TRUE(board().device("/dev/dtmf")->channels.empty());
}

TEST_F(CoreTest, WhatIsNoBoardDeviceGoesToTheSystem)
{
    // /dev/null is no board device, so open, write and ioctl go straight to the system, which
    // refuses the request with ENOTTY.
    int const null = Board::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    EXPECT_EQ(3, Board::write(null, "abc", 3));
    EXPECT_EQ(-1, Board::ioctl(null, kWord, nullptr));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(0, Board::close(null));

    EXPECT_EQ(-1, Board::open("/dev/no-such-device", O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    // A socket of the process's own is no device either.
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair));
    EXPECT_EQ(2, Board::write(pair[0], "hi", 2));
    char got[4];
    EXPECT_EQ(2, Board::read(pair[1], got, sizeof got));
    ::close(pair[0]);
    ::close(pair[1]);
    // Nothing done on any of these descriptors is traced.
    EXPECT_TRUE(board().trace().lines().empty());
}

TEST_F(CoreTest, ADuplicateReachesTheSameOpen)
{
    int const fd = Board::open("/dev/hal", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // One plain dup, and one at 100 or above with close-on-exec.
    int const copies[] = {::dup(fd), ::fcntl(fd, F_DUPFD_CLOEXEC, 100)};
    for (int copy : copies) {
        ASSERT_GE(copy, 0);
        // Both numbers lead to the same Channel as the original.
        EXPECT_EQ(board().find(fd), board().find(copy));
        // A zero-length write reaches the model and is noted with empty data.
        EXPECT_EQ(0, Board::write(copy, "", 0));
        // The hal model answers 7 plus the value 0.
        EXPECT_EQ(7, Board::ioctlValue(copy, kWord, 0));
    }
    // Every note carries #1: it is one open, whatever number it came through.
    EXPECT_EQ((std::vector<std::string>{"open /dev/hal#1", "write /dev/hal#1 ", "request /dev/hal#1",
                                        "write /dev/hal#1 ", "request /dev/hal#1"}),
              notes);
    // Closing the original leaves the open with its copies.
    EXPECT_EQ(0, Board::close(fd));
    ASSERT_NE(nullptr, board().find(copies[0]));
    EXPECT_EQ("/dev/hal#1", board().find(copies[1])->label());
    ::close(copies[0]);
    ::close(copies[1]);
}

// ---- the last close

TEST_F(CoreTest, TheLastCloseThroughTheSeamEndsTheOpenAtOnce)
{
    int const fd = Board::open("/dev/hal", O_RDWR);
    int const copy = ::dup(fd);
    EXPECT_EQ(0, Board::close(fd));
    // Closing one number leaves the open alive, since the copy still holds it.
    EXPECT_EQ(1u, board().device("/dev/hal")->channels.size());
    EXPECT_EQ(0, Board::close(copy));
    EXPECT_EQ((std::vector<std::string>{"open /dev/hal#1", "close /dev/hal#1"}), notes);
    EXPECT_TRUE(board().device("/dev/hal")->channels.empty());
    // Each close is traced under the label of its open, and the last-close line marks the end of
    // the open.
    EXPECT_EQ((std::vector<std::string>{"/dev/hal#1 open O_RDWR = " + std::to_string(fd), "/dev/hal#1 close = 0",
                                        "/dev/hal#1 close = 0", "/dev/hal#1 last-close"}),
              traceWhat());
}

TEST_F(CoreTest, AClosePastTheSeamIsSeenByTheLoop)
{
    int const fd = Board::open("/dev/hal", O_RDWR);
    int const copy = ::dup(fd);
    // Both closed as an Fd closes them: with the plain system call, in a loop callback.
    At first([&] { ::close(fd); });
    At second([&] { ::close(copy); });
    At check([&] {
        EXPECT_TRUE(board().device("/dev/hal")->channels.empty());
        // Ends the loop's run, so the notes can be checked after it returns.
        multiplexer.terminate();
    });
    first.in(10);
    second.in(20);
    // Between the two closes, the copy still holds the open.
    At midway([&] { EXPECT_EQ(1u, board().device("/dev/hal")->channels.size()); });
    midway.in(15);
    check.in(30);
    multiplexer.run(false, true);
    // Two closes made one close note, because only the last one ended the open.
    EXPECT_EQ((std::vector<std::string>{"open /dev/hal#1", "close /dev/hal#1"}), notes);
}

TEST_F(CoreTest, WithoutTheLoopAReapCatchesUp)
{
    int const a = Board::open("/dev/hal", O_RDWR);
    int const b = Board::open("/dev/hal", O_RDWR);
    ::close(a);
    // reap finds the open whose descriptors have all closed and ends it, leaving #2.
    board().reap();
    ASSERT_EQ(1u, board().device("/dev/hal")->channels.size());
    EXPECT_EQ("/dev/hal#2", board().device("/dev/hal")->channels[0]->label());
    ::close(b);
    board().reap();
    EXPECT_TRUE(board().device("/dev/hal")->channels.empty());
    EXPECT_EQ((std::vector<std::string>{"open /dev/hal#1", "open /dev/hal#2", "close /dev/hal#1", "close /dev/hal#2"}),
              notes);
}

TEST_F(CoreTest, ARefusedOpenLeavesNoDescriptorBehind)
{
    // Makes the hal model refuse the next open with ENXIO.
    halModel->refuse = ENXIO;
    int const before = openDescriptors();
    EXPECT_EQ(-1, Board::open("/dev/hal", O_RDWR));
    EXPECT_EQ(ENXIO, errno);
    // The descriptor count is unchanged, so the refused open's descriptor was closed.
    EXPECT_EQ(before, openDescriptors());
    EXPECT_TRUE(board().device("/dev/hal")->channels.empty());
    EXPECT_EQ(0u, board().device("/dev/hal")->opened);
    // With no open made, the trace line carries the bare path, not a #N label.
    EXPECT_EQ((std::vector<std::string>{"/dev/hal open O_RDWR = -1 ENXIO"}), traceWhat());
}

// ---- the descriptor table

// Answers every value request with its value and calls each a repeat, so that nothing is
// traced: a request costs what the seam itself costs.
class QuietModel : public Board::Sim::Model {
public:
    char const* name() const override { return "quiet"; }
    // Returns the request's value unchanged.
    long onRequest(Channel&, Board::RequestWord, RequestArg const& arg) override { return arg.value; }
    // Marks every request as a repeat; per the comment above, this means none is traced.
    bool repeats(Channel&, Board::RequestWord, RequestArg const&) const override { return true; }
};

// getppid is the marker: the child calls it only to bracket its requests.
bool isMark(testsupport::SyscallTracer::Call const& call)
{
    return call.nr == SYS_getppid;
}

TEST_F(CoreTest, ARequestOnADescriptorTheSeamKnowsMakesNoSystemCall)
{
    board().setModel("/dev/dsp-data", std::make_unique<QuietModel>());
    Fd const opened(Board::open("/dev/dsp-data", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(opened);
    // A copy of an Fd is a second descriptor of the same open, so the requests go through two
    // numbers.
    Fd const copy(opened);
    int go[2];
    // The child blocks on this pipe until the parent has attached the tracer, so no call before
    // the first mark is missed.
    ASSERT_EQ(0, ::pipe2(go, O_CLOEXEC));
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Waits to be traced, then makes its requests between two marks.
        char byte = 0;
        ssize_t const got = ::read(go[0], &byte, 1);
        ::getppid();
        long sum = 0;
        // Values 0 to 99 through two numbers, each answered unchanged by the quiet model, sum to 2
        // × 4950 = 9900, which the exit status reports.
        for (int i = 0; i < 100; ++i)
            sum += Board::ioctlValue(opened.lowlevel_fd(), kWord, i) + Board::ioctlValue(copy.lowlevel_fd(), kWord, i);
        ::getppid();
        ::_exit(got == 1 && sum == 9900 ? 0 : 1);
    }
    ::close(go[0]);
    testsupport::SyscallTracer tracer;
    tracer.LeaveOut({"libasan", "libubsan"});
    ASSERT_EQ("", tracer.Attach(child));
    // Releases the child only after tracing has begun.
    ASSERT_EQ(1, ::write(go[1], "g", 1));
    // Collects calls until the marker has been seen twice.
    auto const calls = tracer.RunUntil(isMark, 2);
    EXPECT_FALSE(tracer.timedOut());
    tracer.Detach();
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // Status 0 means the child read the go byte and every request answered as expected.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto const stretches = testsupport::SyscallTracer::Stretches(calls, isMark);
    ASSERT_EQ(2u, stretches.size());
    // The two hundred requests: not one system call between the marks.
    EXPECT_EQ(std::vector<long>{SYS_getppid}, stretches[0]);
}

// What takes the number of a board descriptor an Fd has closed, given an Fd of another open (of
// "/dev/mixer"), and what a request on the number then answers.
struct Reuse {
    char const* name;
    // Makes something take a freed descriptor number, given the mixer's Fd.
    std::function<Fd(Fd const& mixer)> take;
    int answer; // -1: the system refuses the request (ENOTTY)
};

class DescriptorReuseTest : public CoreTest, public ::testing::WithParamInterface<Reuse> {};

TEST_P(DescriptorReuseTest, ARequestOnTheNumberReachesWhatHoldsItNow)
{
    Fd const mixer(Board::open("/dev/mixer", O_RDWR | O_CLOEXEC));
    Fd hal(Board::open("/dev/hal", O_RDWR | O_CLOEXEC));
    // A duplicate keeps the first open of /dev/hal alive, so no hang-up tells of the close.
    Fd const kept(hal);
    int const number = hal.lowlevel_fd();
    // Frees the number while the open lives on through kept.
    hal.close();
    Fd const taker = GetParam().take(mixer);
    // Each taker must land on the freed number, which is the lowest free descriptor.
    ASSERT_EQ(number, taker.lowlevel_fd());

    // The seam must go by what holds the number now: a mixer open answers 1005, and a socket of
    // the process goes to the system.
    EXPECT_EQ(GetParam().answer, Board::ioctlValue(number, kWord, 5));
    if (GetParam().answer < 0) {
        EXPECT_EQ(ENOTTY, errno);
    }
    // The hal open still answers through kept, and it is still the only hal open.
    EXPECT_EQ(12, Board::ioctlValue(kept.lowlevel_fd(), kWord, 5));
    EXPECT_EQ(1u, board().device("/dev/hal")->channels.size());
}

Fd openMixer(Fd const&)
{
    return Fd(Board::open("/dev/mixer", O_RDWR | O_CLOEXEC));
}

Fd copyOf(Fd const& mixer)
{
    // Returns a copy, which is a second descriptor of the mixer's open.
    return mixer;
}

Fd plainDuplicate(Fd const& mixer)
{
    return Fd(::dup(mixer.lowlevel_fd()));
}

Fd ownSocket(Fd const&)
{
    int pair[2];
    // On failure, the empty Fd fails the number check in the test.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return Fd();
    ::close(pair[1]);
    return Fd(pair[0]);
}

// Test names come from the Reuse entries.
INSTANTIATE_TEST_SUITE_P(Takers, DescriptorReuseTest,
                         ::testing::Values(Reuse{"TheNextOpenOfADevice", openMixer, 1005},
                                           Reuse{"AnFdsCopyOfAnotherOpen", copyOf, 1005},
                                           Reuse{"APlainDuplicateOfAnotherOpen", plainDuplicate, 1005},
                                           Reuse{"ASocketOfTheProcess", ownSocket, -1}),
                         [](::testing::TestParamInfo<Reuse> const& info) { return std::string(info.param.name); });

TEST_F(CoreTest, AChildsClosesLeaveTheParentsDescriptorsAndOpenAlone)
{
    Fd hal(Board::open("/dev/hal", O_RDWR | O_CLOEXEC));
    Fd copy(hal);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As a child closes what it inherited before it runs its program: through the seam and
        // as an Fd closes.
        Board::close(hal.lowlevel_fd());
        copy.close();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // Both of the parent's numbers still reach the open after the child's closes.
    EXPECT_EQ(12, Board::ioctlValue(hal.lowlevel_fd(), kWord, 5));
    EXPECT_EQ(12, Board::ioctlValue(copy.lowlevel_fd(), kWord, 5));
    // reap finds the open alive: the child's closes ended nothing in the parent.
    board().reap();
    EXPECT_EQ(1u, board().device("/dev/hal")->channels.size());
    // No close note: the model never heard of the child's closes.
    EXPECT_EQ((std::vector<std::string>{"open /dev/hal#1", "request /dev/hal#1", "request /dev/hal#1"}), notes);
}

// ---- dispatch

TEST_F(CoreTest, OneWordMeansWhatEachDeviceMakesOfIt)
{
    int const hal = Board::open("/dev/hal", O_RDWR);
    int const mixer = Board::open("/dev/mixer", O_RDWR);
    // dsp-data has no model here, per the comment below.
    int const unmodelled = Board::open("/dev/dsp-data", O_RDWR);

    EXPECT_EQ(12, Board::ioctlValue(hal, kWord, 5));
    EXPECT_EQ(1005, Board::ioctlValue(mixer, kWord, 5));
    uint8_t record[4] = {};
    EXPECT_EQ(0, Board::ioctl(mixer, kWord, record));
    // A record request gets the mixer's base of 1000, written big-endian into the four bytes.
    EXPECT_EQ(1000u, Board::load32be(record));
    // The device without a model yet refuses every word.
    EXPECT_EQ(-1, Board::ioctl(unmodelled, kWord, record));
    EXPECT_EQ(ENOTTY, errno);
    EXPECT_EQ(-1, Board::ioctlValue(hal, kWord + 1, 0));
    EXPECT_EQ(ENOTTY, errno);

    std::vector<std::string> const what = traceWhat();
    EXPECT_EQ("/dev/hal#1 ioctl 0x40045602 5 = 12", what[3]);
    EXPECT_EQ("/dev/mixer#2 ioctl 0x40045602 record = 0", what[5]);
    EXPECT_EQ("/dev/dsp-data#3 ioctl 0x40045602 record = -1 ENOTTY", what[6]);
    for (int fd : {hal, mixer, unmodelled})
        Board::close(fd);
}

TEST_F(CoreTest, TheOpenModeIsKept)
{
    int const readOnly = Board::open("/dev/hal", O_RDONLY);
    int const writeOnly = Board::open("/dev/hal", O_WRONLY);
    char buffer[8];
    // A read-only open refuses writes with EBADF, and a write-only open refuses reads.
    EXPECT_EQ(-1, Board::write(readOnly, "x", 1));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, Board::read(writeOnly, buffer, sizeof buffer));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(1, Board::write(writeOnly, "x", 1));
    Board::close(readOnly);
    Board::close(writeOnly);
}

// ---- records to the server

TEST_F(CoreTest, PostedRecordsAreReadOneAtATimeUntilEagain)
{
    int const fd = Board::open("/dev/dtmf", O_RDONLY | O_NONBLOCK);
    Channel* ch = board().find(fd);
    ASSERT_NE(nullptr, ch);
    // post queues a record for the server's side and makes the descriptor readable.
    EXPECT_TRUE(ch->post("\x01\x02\x03\x04", 4));
    EXPECT_TRUE(ch->post("\x05\x06", 2));
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(1, ::poll(&p, 1, 0));

    uint8_t buffer[16];
    // The 16-byte read takes only the first record, 4 bytes.
    EXPECT_EQ(4, Board::read(fd, buffer, sizeof buffer));
    EXPECT_EQ(0x01020304u, Board::load32be(buffer));
    EXPECT_EQ(2, Board::read(fd, buffer, sizeof buffer));
    // With the queue empty, a non-blocking read fails with EAGAIN.
    EXPECT_EQ(-1, Board::read(fd, buffer, sizeof buffer));
    EXPECT_EQ(EAGAIN, errno);

    // A read smaller than the record loses the rest of it: byte-stream channels post records
    // no larger than the server reads.
    EXPECT_TRUE(ch->post("\x0A\x0B\x0C", 3));
    EXPECT_TRUE(ch->post("\x0D", 1));
    // Two of the 3 bytes come back and the third is lost, so the next read gets the 1-byte record
    // 0x0D.
    EXPECT_EQ(2, Board::read(fd, buffer, 2));
    EXPECT_EQ(1, Board::read(fd, buffer, 2));
    EXPECT_EQ(0x0D, buffer[0]);

    std::vector<std::string> const what = traceWhat();
    EXPECT_EQ("/dev/dtmf#1 post 01 02 03 04", what[1]);
    EXPECT_EQ("/dev/dtmf#1 read 16 = 4", what[3]);
    EXPECT_EQ("/dev/dtmf#1 read 16 = 2", what[4]);
    Board::close(fd);
}

TEST_F(CoreTest, AFullServerSideDropsTheRecord)
{
    int const fd = Board::open("/dev/dtmf", O_RDONLY | O_NONBLOCK);
    Channel* ch = board().find(fd);
    std::string const record(1024, 'r');
    int taken = 0;
    // Posts 1024-byte records until one is refused; the 100000 bound keeps the loop finite.
    while (ch->post(record.data(), record.size()) && taken < 100000)
        ++taken;
    ASSERT_LT(taken, 100000);
    // The refused record is traced as dropped.
    EXPECT_NE(std::string::npos, board().trace().lines().back().find(" dropped"));
    Board::close(fd);
}

TEST_F(CoreTest, InjectedRecordsReachEveryOpenOfTheDevice)
{
    int const a = Board::open("/dev/dsp", O_RDONLY | O_NONBLOCK);
    int const b = Board::open("/dev/dsp", O_RDONLY | O_NONBLOCK);
    int const other = Board::open("/dev/dtmf", O_RDONLY | O_NONBLOCK);
    // inject returns how many opens took the record: here, the two opens of /dev/dsp.
    EXPECT_EQ(2, board().inject("/dev/dsp", std::string("\x00\x11", 2)));
    uint8_t buffer[8];
    for (int fd : {a, b}) {
        ASSERT_EQ(2, Board::read(fd, buffer, sizeof buffer));
        EXPECT_EQ(0x0011, Board::load16be(buffer));
    }
    // /dev/dtmf got nothing.
    EXPECT_EQ(-1, Board::read(other, buffer, sizeof buffer));
    // An unknown path gives -1, and a known device with nobody open gives 0.
    EXPECT_EQ(-1, board().inject("/dev/none", "x"));
    EXPECT_EQ(0, board().inject("/dev/voice", "x"));
    for (int fd : {a, b, other})
        Board::close(fd);
}

// ---- faults

TEST_F(CoreTest, AnOpenFaultFailsTheGivenNumberOfOpens)
{
    // The fault fields, as used throughout: kind, path, whether it matches every word, the word,
    // the errno, a length for short reads, and a count of uses, with -1 lasting until cleared.
    // Here the next two opens fail with ENODEV.
    board().faults().add(Fault{Fault::Open, "/dev/hal", true, 0, ENODEV, 0, 2});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(-1, Board::open("/dev/hal", O_RDWR));
        EXPECT_EQ(ENODEV, errno);
    }
    int const fd = Board::open("/dev/hal", O_RDWR);
    EXPECT_GE(fd, 0);
    // The failed opens never reached the model; only the third open is noted.
    EXPECT_EQ((std::vector<std::string>{"open /dev/hal#1"}), notes);
    // The failure is traced with "(fault)" to tell it from a model's refusal.
    EXPECT_EQ("/dev/hal open O_RDWR = -1 ENODEV (fault)", traceWhat()[0]);
    // A fault whose count is used up is removed from the list.
    EXPECT_TRUE(board().faults().armed().empty());
    Board::close(fd);
}

TEST_F(CoreTest, ARequestFaultHitsItsWordOrEveryWordUntilCleared)
{
    int const fd = Board::open("/dev/hal", O_RDWR);
    // Only kWord on /dev/hal fails, with EIO, until cleared.
    board().faults().add(Fault{Fault::Request, "/dev/hal", false, kWord, EIO, 0, -1});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(-1, Board::ioctlValue(fd, kWord, 0));
        EXPECT_EQ(EIO, errno);
    }
    // Another word, and the same word on another device, go to their models.
    EXPECT_EQ(-1, Board::ioctlValue(fd, kWord + 1, 0));
    EXPECT_EQ(ENOTTY, errno);
    int const mixer = Board::open("/dev/mixer", O_RDWR);
    EXPECT_EQ(1000, Board::ioctlValue(mixer, kWord, 0));

    // Matches every word on /dev/hal, once.
    board().faults().add(Fault{Fault::Request, "/dev/hal", true, 0, EPERM, 0, 1});
    // kWord + 1 misses the EIO fault, which is for kWord only, and meets this one.
    EXPECT_EQ(-1, Board::ioctlValue(fd, kWord + 1, 0));
    EXPECT_EQ(EPERM, errno);
    // The EPERM fault was used up, so clearing /dev/hal removes only the EIO one: 1.
    EXPECT_EQ(1u, board().faults().clear("/dev/hal"));
    EXPECT_EQ(7, Board::ioctlValue(fd, kWord, 0));
    Board::close(fd);
    Board::close(mixer);
}

TEST_F(CoreTest, AWriteFaultFailsTheWriteBeforeTheModelSeesIt)
{
    int const fd = Board::open("/dev/hal", O_RDWR);
    board().faults().add(Fault{Fault::Write, "/dev/hal", true, 0, ENOSPC, 0, 1});
    EXPECT_EQ(-1, Board::write(fd, "one", 3));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(3, Board::write(fd, "two", 3));
    EXPECT_EQ((std::vector<std::string>{"open /dev/hal#1", "write /dev/hal#1 two"}), notes);
    // The failed write is traced with its data quoted.
    EXPECT_EQ("/dev/hal#1 write \"one\" = -1 ENOSPC (fault)", traceWhat()[1]);
    Board::close(fd);
}

TEST_F(CoreTest, ReadFaultsGiveShortAndEmptyReads)
{
    int const fd = Board::open("/dev/dsp", O_RDONLY | O_NONBLOCK);
    Channel* ch = board().find(fd);
    uint8_t buffer[16];

    // Empty: 0 bytes, the record stays for the next read.
    board().faults().add(Fault{Fault::ReadEmpty, "/dev/dsp", true, 0, 0, 0, 1});
    ch->post("12345678", 8);
    // The empty read returns 0 and the record stays, so the next read gets all 8 bytes.
    EXPECT_EQ(0, Board::read(fd, buffer, sizeof buffer));
    EXPECT_EQ(8, Board::read(fd, buffer, sizeof buffer));

    // Short: the record is taken, its head given; a read that finds nothing leaves the fault armed.
    board().faults().add(Fault{Fault::ReadShort, "/dev/dsp", true, 0, 0, 3, 1});
    // With no record queued, the read fails with EAGAIN and the short fault stays armed.
    EXPECT_EQ(-1, Board::read(fd, buffer, sizeof buffer));
    EXPECT_EQ(EAGAIN, errno);
    ch->post("abcdefgh", 8);
    ch->post("ABCDEFGH", 8);
    // The first record is cut to its first 3 bytes and the rest of it is gone; the next read gets
    // the whole second record.
    EXPECT_EQ(3, Board::read(fd, buffer, sizeof buffer));
    EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(buffer), 3));
    EXPECT_EQ(8, Board::read(fd, buffer, sizeof buffer));
    EXPECT_EQ('A', buffer[0]);
    EXPECT_TRUE(board().faults().armed().empty());

    std::vector<std::string> const what = traceWhat();
    EXPECT_EQ("/dev/dsp#1 read 16 = 0 (fault)", what[2]);
    EXPECT_EQ("/dev/dsp#1 read 16 = 3 (fault)", what[6]);
    Board::close(fd);
}

TEST_F(CoreTest, AReadErrorFaultFailsTheReadAndLeavesTheRecord)
{
    int const fd = Board::open("/dev/dsp", O_RDONLY | O_NONBLOCK);
    Channel* ch = board().find(fd);
    uint8_t buffer[16];
    // The next two reads fail with EIO.
    board().faults().add(Fault{Fault::ReadError, "/dev/dsp", true, 0, EIO, 0, 2});
    ch->post("12345678", 8);
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        EXPECT_EQ(-1, Board::read(fd, buffer, sizeof buffer));
        EXPECT_EQ(EIO, errno);
    }
    // The record survived both failures.
    EXPECT_EQ(8, Board::read(fd, buffer, sizeof buffer));
    EXPECT_TRUE(board().faults().armed().empty());
    EXPECT_EQ("/dev/dsp#1 read 16 = -1 EIO (fault)", traceWhat()[2]);
    Board::close(fd);
}

TEST_F(CoreTest, AHangUpIsReportedByThePollAloneWithoutData)
{
    int const dsp = Board::open("/dev/dsp", O_RDONLY | O_NONBLOCK);
    int const dtmf = Board::open("/dev/dtmf", O_RDONLY | O_NONBLOCK);
    board().find(dsp)->post("12345678", 8);
    board().find(dtmf)->post("abcdefgh", 8);
    board().faults().add(Fault{Fault::HangUp, "/dev/dsp", true, 0, 0, 0, 1});
    // poll ignores the -1 entry and gives it no events.
    pollfd fds[] = {{dsp, POLLIN, 0}, {-1, POLLIN, 0}, {dtmf, POLLIN, 0}};
    // Two entries are ready, the hung-up dsp and the readable dtmf, so poll returns at once
    // despite the timeout of -1.
    EXPECT_EQ(2, Board::poll(fds, 3, -1));
    EXPECT_EQ(POLLHUP, fds[0].revents) << "hung up, and not readable although a record waits";
    // The fd field is left as given.
    EXPECT_EQ(dsp, fds[0].fd);
    EXPECT_EQ(0, fds[1].revents);
    EXPECT_EQ(POLLIN, fds[2].revents);
    EXPECT_EQ("/dev/dsp#1 poll = POLLHUP (fault)", traceWhat().back());
    // One poll used it up: the device is readable again.
    EXPECT_TRUE(board().faults().armed().empty());
    // With the fault used up, a poll with a timeout of 0 shows the waiting record as POLLIN.
    EXPECT_EQ(2, Board::poll(fds, 3, 0));
    EXPECT_EQ(POLLIN, fds[0].revents);
    Board::close(dsp);
    Board::close(dtmf);
}

TEST_F(CoreTest, TheLoopPollsThroughTheSeamAndSeesAHangUp)
{
    int const fd = Board::open("/dev/dsp", O_RDONLY | O_NONBLOCK);
    // Three uses, so the loop's first three polls see the hang-up.
    board().faults().add(Fault{Fault::HangUp, "/dev/dsp", true, 0, 0, 0, 3});
    struct Seen {
        std::vector<short> revents;
        Event event;
        // Records the revents of every call the event makes.
        void on(int, short r) { revents.push_back(r); }
    } seen;
    seen.event.Bind("Seen::on", &Seen::on, &seen);
    // Scheduled on a duplicate, which reaches the same open through the seam.
    seen.event.Schedule(Fd(::dup(fd)), POLLIN);
    runFor(1);
    seen.event.Release();
    // There must be three or more callbacks, and the first three must be POLLHUP.
    ASSERT_GE(seen.revents.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(POLLHUP, seen.revents[i]) << i;
    Board::close(fd);
}

TEST_F(CoreTest, TheEarliestMatchingFaultIsUsedAndClearingIsPerPath)
{
    // Two open faults match /dev/hal, and the earlier one, EIO, is used first.
    board().faults().add(Fault{Fault::Open, "/dev/hal", true, 0, EIO, 0, 1});
    board().faults().add(Fault{Fault::Open, "/dev/hal", true, 0, EBUSY, 0, 1});
    board().faults().add(Fault{Fault::Open, "/dev/dsp", true, 0, EIO, 0, -1});
    EXPECT_EQ(-1, Board::open("/dev/hal", O_RDWR));
    EXPECT_EQ(EIO, errno);
    // The EBUSY fault is now first on the list, with its one use left.
    EXPECT_EQ("open /dev/hal EBUSY 1 left", board().faults().armed()[0].describe());
    EXPECT_EQ("open /dev/dsp EIO", board().faults().armed()[1].describe());
    // clear with a path removes only that path's faults, and clear without one removes the rest:
    // one each here.
    EXPECT_EQ(1u, board().faults().clear("/dev/dsp"));
    EXPECT_EQ(1u, board().faults().clear());
    int const fd = Board::open("/dev/dsp", O_RDWR);
    EXPECT_GE(fd, 0);
    Board::close(fd);
}

// ---- status files and interfaces

TEST_F(CoreTest, StatusFilesExistOnlyOnceGiven)
{
    // A framer the board just switched on does not have.
    char const* const path = "/proc/driver/hdlc/peb22554/4";
    EXPECT_FALSE(Board::statusExists(path));
    EXPECT_EQ(-1, Board::openStatus(path));
    EXPECT_EQ(ENOENT, errno);

    // setStatusFile makes the file exist, with this content.
    board().setStatusFile(path, "41 C\n");
    EXPECT_TRUE(Board::statusExists(path));
    int const fd = Board::openStatus(path);
    ASSERT_GE(fd, 0);
    char text[32] = {};
    // The read gets the 5 bytes, then a read of 0 marks the end.
    EXPECT_EQ(5, ::read(fd, text, sizeof text - 1));
    EXPECT_STREQ("41 C\n", text);
    EXPECT_EQ(0, ::read(fd, text, sizeof text));
    ::close(fd);

    // Open faults apply to status paths as they do to devices.
    board().faults().add(Fault{Fault::Open, path, true, 0, EACCES, 0, 1});
    EXPECT_EQ(-1, Board::openStatus(path));
    EXPECT_EQ(EACCES, errno);
    board().removeStatusFile(path);
    EXPECT_FALSE(Board::statusExists(path));
    // Status opens are traced under the bare path as status-open, with the descriptor or the
    // errno.
    EXPECT_EQ((std::vector<std::string>{path + std::string(" status-open = -1 ENOENT"),
                                        path + std::string(" status-open = ") + std::to_string(fd),
                                        path + std::string(" status-open = -1 EACCES (fault)")}),
              traceWhat());
}

TEST_F(CoreTest, HdlcInterfacesAreTheBoardsAndOtherNamesTheSystems)
{
    // A datagram socket that carries the interface requests.
    int const s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    ifreq request{};
    // A name of the board's family that the board lacks: its interfaces' model says so.
    std::strncpy(request.ifr_name, "hdlc9", IFNAMSIZ - 1);
    EXPECT_EQ(-1, Board::interfaceRequest(s, SIOCGIFINDEX, &request));
    EXPECT_EQ(ENODEV, errno);
    // The trace shows the request word in hex, eight digits wide.
    EXPECT_EQ("hdlc9 ifreq 0x00008933 = -1 ENODEV", traceWhat().back());

    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // "lo" is no board interface, so the system answers it and the trace gains no line.
    EXPECT_EQ(0, Board::interfaceRequest(s, SIOCGIFFLAGS, &request));
    EXPECT_TRUE(request.ifr_flags & IFF_LOOPBACK);
    EXPECT_EQ(1u, board().trace().lines().size());
    ::close(s);
}

// ---- trace

TEST_F(CoreTest, TraceLinesAreNumberedAndStampedWithTheLoopsClock)
{
    // Moves the clock on by 1234567 µs: the t= stamp moves by 1234 ms, and wall= shows the
    // microseconds too.
    VirtualTime::nowUs += 1234567;
    int const fd = Board::open("/dev/hal", O_WRONLY);
    VirtualTime::nowUs += 1000;
    Board::write(fd, "\x01\x02", 2);
    auto const& lines = board().trace().lines();
    ASSERT_EQ(2u, lines.size());
    // t= is in milliseconds, truncated to 32 bits.
    uint32_t const ms = static_cast<uint32_t>((kStartMs + 1234) & 0xFFFFFFFF);
    EXPECT_EQ("1 t=" + std::to_string(ms) + " wall=1700000001.234567 /dev/hal#1 open O_WRONLY = " + std::to_string(fd),
              lines[0]);
    // 1000 µs later, t is one more and wall is 1000 µs more; the written bytes are traced in hex.
    EXPECT_EQ("2 t=" + std::to_string(ms + 1) + " wall=1700000001.235567 /dev/hal#1 write 01 02 = 2", lines[1]);
    Board::close(fd);
}

TEST_F(CoreTest, TheTraceKeepsItsLastLinesAndTellsItsListeners)
{
    // A listener that removes itself during its second callback.
    struct Listener : Board::Sim::Trace::Listener {
        Board::Sim::Trace* trace = nullptr;
        std::vector<std::string> got;
        void onTrace(std::string const& line) override
        {
            got.push_back(line);
            // On its second line it unlistens, from inside the trace's own call.
            if (got.size() == 2)
                trace->unlisten(this); // leaving while told
        }
    } listener;
    Board::Sim::Trace& trace = board().trace();
    listener.trace = &trace;
    trace.listen(&listener);
    // Adds kept + 10 lines numbered from 1, so the first 10 fall out of the kept set.
    for (size_t i = 0; i < Board::Sim::Trace::kept + 10; ++i)
        trace.add("subject", "line " + std::to_string(i));
    EXPECT_EQ(Board::Sim::Trace::kept, trace.lines().size());
    EXPECT_EQ(Board::Sim::Trace::kept + 10, trace.count());
    EXPECT_EQ(0u, trace.lines().front().find("11 t="));
    EXPECT_NE(std::string::npos, trace.lines().front().find(" subject line 10"));
    // Two lines reached the listener before it left, and no later add called it.
    ASSERT_EQ(2u, listener.got.size());
    EXPECT_NE(std::string::npos, listener.got[1].find(" subject line 1"));
}

TEST_F(CoreTest, ResetEndsEveryOpenAndForgetsEverything)
{
    int const fd = Board::open("/dev/dtmf", O_RDWR | O_NONBLOCK);
    board().faults().add(Fault{Fault::Open, "/dev/hal", true, 0, EIO, 0, -1});
    board().setStatusFile("/proc/example", "1");
    // reset ends the open and drops the trace, the faults and the status files, and /dev/hal has
    // its hal model again.
    board().reset();
    EXPECT_EQ(nullptr, board().find(fd));
    EXPECT_TRUE(board().trace().lines().empty());
    EXPECT_TRUE(board().faults().armed().empty());
    EXPECT_FALSE(board().statusExists("/proc/example"));
    EXPECT_STREQ("hal", board().device("/dev/hal")->model->name());
    // The server's end sees the model gone.
    char c;
    // The read returns 0, the end of the file.
    EXPECT_EQ(0, ::read(fd, &c, 1));
    ::close(fd);
}

} // namespace
