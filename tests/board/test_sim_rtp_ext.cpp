// The simulated header-extension engine "/dev/rtp_ext": sessions initialised, bound to the RTP
// session a descriptor names when the bind comes, released; the far end's contents read one a
// read with their source, and 0 once nothing waits (never a wait); the server's writes kept
// with their time; the source filter; the requests refused; the RTP device's bind to an
// extension session; all of it seen through the control socket.

#include "sim_support.h"

#include "board/device.h"
#include "board/rtp.h"
#include "board/rtp_ext.h"
#include "board/sim/control_socket.h"
#include "board/sim/rtp.h"
#include "board/sim/rtp_ext.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

using namespace simtest;
using Board::Sim::RtpExtModel;
using Board::Sim::RtpModel;

// Fixture for the rtp_ext device tests. The helpers pack each parameter record and pass it through
// the Board seam. They return the raw result, so tests can check for -1 and then read errno
// themselves.
class SimRtpExt : public SimTest {
public:
    void SetUp() override
    {
        SimTest::SetUp();
        // dynamic_cast yields null if the device's model is of another type. The ASSERT then ends
        // the test before any helper dereferences `model`.
        model = dynamic_cast<RtpExtModel*>(board().device("/dev/rtp_ext")->model);
        ASSERT_NE(nullptr, model);
    }

    static int open() { return Board::open("/dev/rtp_ext", O_RDWR | O_CLOEXEC); }
    static int openRtp() { return Board::open("/dev/rtp", O_RDONLY | O_CLOEXEC); }

    // Only the etype varies; the keepalive fields are always on, pt 123, 10 packets, and sigtime
    // 1. The tests below expect a session made with the default etype to read 0x0167 afterwards.
    static int init(int fd, std::uint16_t etype = Board::RTP_EXT_PROFILE_R2S)
    {
        Board::rtp_ext_init_params p;
        p.etype = etype;
        p.keepalive_on = 1;
        p.keepalive_pt = 123;
        p.keepalive_packets = 10;
        p.sigtime = 1;
        // The ioctl receives the packed byte record, not the struct itself, so the device sees the
        // layout Board::pack produces.
        std::uint8_t record[Board::rtpExtInitParamsSize];
        Board::pack(p, record);
        return Board::ioctl(fd, Board::RTP_EXT_INIT, record);
    }
    // The pid defaults to -1. The refusal tests pass 1 to get ESRCH, and the binding test passes
    // getpid().
    static int attach(int fd, int rtp, int pid = -1)
    {
        Board::rtp_ext_attach_session_params p;
        p.fd_rtp = rtp;
        p.pid_rtp = pid;
        std::uint8_t record[Board::rtpExtAttachParamsSize];
        Board::pack(p, record);
        return Board::ioctl(fd, Board::RTP_EXT_ATTACH, record);
    }
    static int detach(int fd)
    {
        // Detach sends a zeroed record of the attach size; no shown test depends on its contents.
        std::uint8_t record[Board::rtpExtAttachParamsSize] = {};
        return Board::ioctl(fd, Board::RTP_EXT_DETACH, record);
    }
    // The source request's result, with the record it filled.
    static int source(int fd, Board::rtp_ext_source_params& p)
    {
        std::uint8_t record[Board::rtpExtSourceParamsSize];
        // The result is the length of the content at the head of the queue, or 0 when nothing
        // waits (checked below with 4, 7 and 0).
        int const r = Board::ioctl(fd, Board::RTP_EXT_SOURCE, record);
        p = Board::unpackSource(record);
        return r;
    }
    static int filter(int fd, std::uint32_t addr)
    {
        Board::rtp_ext_filter_params p;
        p.addr = addr;
        std::uint8_t record[Board::rtpExtFilterParamsSize];
        Board::pack(p, record);
        return Board::ioctl(fd, Board::RTP_EXT_FILTER, record);
    }
    // One read of the server: what it gave ("" for 0 bytes), or "-1 <errno>".
    static std::string read(int fd)
    {
        // 1024 bytes holds the largest content the model accepts ("a content of 1 to 1024 bytes"),
        // so no read is cut short here.
        char buffer[1024];
        ssize_t const n = Board::read(fd, buffer, sizeof buffer);
        // errno goes into the string straight away, before any later call can change it.
        if (n < 0)
            return "-1 " + std::to_string(errno);
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    static bool readable(int fd)
    {
        // A zero timeout makes poll return at once, so this only reports readiness and never
        // waits.
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }
    // The number of the open behind a descriptor ("/dev/rtp_ext#N").
    static unsigned openOf(int fd) { return board().find(fd)->id(); }
protected:
    // A session initialised and bound to a fresh RTP open; `rtp` is that open's descriptor.
    int bound(int& rtp)
    {
        // These are EXPECTs, not ASSERTs, so a failed init or attach is reported and the test
        // still gets its descriptor.
        rtp = openRtp();
        int const fd = open();
        EXPECT_EQ(0, init(fd));
        EXPECT_EQ(0, attach(fd, rtp));
        return fd;
    }
    std::string control(std::string const& line)
    {
        // A fresh ControlSocket is made for each command. `follow` is an out-flag of execute and
        // is ignored here.
        Board::Sim::ControlSocket socket(board());
        bool follow = false;
        return socket.execute(line, follow);
    }

    // Set in SetUp. The board owns the model, so the fixture never frees it.
    RtpExtModel* model = nullptr;
};

// The attach resolves the RTP descriptor when it happens and keeps that open's label. After the
// creator closes it and the same number is reopened (asserted as `other == rtp`), the session
// still names the first open. Only a new attach picks up the open the number names now.
TEST_F(SimRtpExt, TheAttachBindsTheRtpOpenTheDescriptorNamesThen)
{
    int const rtp = openRtp();
    std::string const rtpLabel = board().find(rtp)->label();
    int const fd = open();
    ASSERT_EQ(0, init(fd));
    ASSERT_EQ(0, attach(fd, rtp, static_cast<int>(::getpid())));
    // The creator closes its descriptor; the number goes to another RTP open.
    ASSERT_EQ(0, Board::close(rtp));
    int const other = openRtp();
    ASSERT_EQ(rtp, other);
    RtpExtModel::Session const* s = model->session(openOf(fd));
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->bound);
    EXPECT_EQ(rtpLabel, s->rtp);
    EXPECT_NE(board().find(other)->label(), s->rtp);
    // 0x0167 is what the default etype of init() reads back as.
    EXPECT_EQ(0x0167, s->init.etype);
    EXPECT_EQ(10u, s->init.keepalive_packets);

    // A detach clears `bound` but keeps the records, which is why four of them are counted below.
    EXPECT_EQ(0, detach(fd));
    EXPECT_FALSE(model->session(openOf(fd))->bound);
    // Bound again, now to the open the number names today.
    ASSERT_EQ(0, attach(fd, other));
    EXPECT_EQ(board().find(other)->label(), model->session(openOf(fd))->rtp);
    std::deque<std::string> const& records = model->session(openOf(fd))->records;
    // The four records are init, attach, detach and the second attach. Only the first three are
    // checked.
    ASSERT_EQ(4u, records.size());
    EXPECT_EQ("init etype=0x0167 keepalive=1 pt=123 packets=10 sigtime=1", records[0]);
    // The attach record holds the fd and pid as given, plus the label resolved at that moment.
    EXPECT_EQ("attach fd=" + std::to_string(rtp) + " pid=" + std::to_string(::getpid()) + " " + rtpLabel, records[1]);
    EXPECT_EQ("detach " + rtpLabel, records[2]);
    ::close(fd);
    ::close(other);
}

// One parameterised case. `name` becomes the test-name suffix, `call` runs against an initialised
// session and an unbound RTP open, and `error` is the errno it must set.
struct Refusal {
    char const* name;
    std::function<int(int fd, int rtp)> call; // on an initialised session and an RTP open
    int error;
};

class SimRtpExtRefusals : public SimRtpExt, public ::testing::WithParamInterface<Refusal> {};

// Each refused call must return -1 with its errno and leave the session as init left it: unbound,
// unfiltered, no writes, and etype still 0x0167. For example, SecondInit's 0x1337 must not land.
TEST_P(SimRtpExtRefusals, ChangeNothing)
{
    int const rtp = openRtp();
    int const fd = open();
    ASSERT_EQ(0, init(fd));
    // errno is cleared first so a value left over from the fixture cannot pass the check.
    errno = 0;
    EXPECT_EQ(-1, GetParam().call(fd, rtp));
    EXPECT_EQ(GetParam().error, errno);
    RtpExtModel::Session const* s = model->session(openOf(fd));
    EXPECT_FALSE(s->bound);
    EXPECT_FALSE(s->filtered);
    EXPECT_EQ(0u, s->writes);
    EXPECT_EQ(0x0167, s->init.etype);
    ::close(fd);
    ::close(rtp);
}

// Cases: 999 is a descriptor never opened (EBADF); passing fd twice names the extension open
// itself, which has no RTP session (EINVAL); a null record gives EFAULT; an RTP device request on
// this device gives ENOTTY.
INSTANTIATE_TEST_SUITE_P(
    Board, SimRtpExtRefusals,
    ::testing::Values(
        Refusal{"SecondInit", [](int fd, int) { return SimRtpExt::init(fd, 0x1337); }, EBUSY},
        Refusal{"AttachInAnotherProcess", [](int fd, int rtp) { return SimRtpExt::attach(fd, rtp, 1); }, ESRCH},
        Refusal{"AttachToNoDescriptor", [](int fd, int) { return SimRtpExt::attach(fd, 999); }, EBADF},
        Refusal{"AttachToNoRtpSession", [](int fd, int) { return SimRtpExt::attach(fd, fd); }, EINVAL},
        Refusal{"DetachUnbound", [](int fd, int) { return SimRtpExt::detach(fd); }, EINVAL},
        Refusal{"WriteOfNothing", [](int fd, int) { return static_cast<int>(Board::write(fd, "", 0)); }, EINVAL},
        Refusal{"WriteTooLong",
                [](int fd, int) {
                    // One byte over maxContent, the smallest length that must be refused with
                    // EMSGSIZE.
                    std::string const big(RtpExtModel::maxContent + 1, 'x');
                    return static_cast<int>(Board::write(fd, big.data(), big.size()));
                },
                EMSGSIZE},
        Refusal{"RecordWithoutRecord", [](int fd, int) { return Board::ioctl(fd, Board::RTP_EXT_FILTER, nullptr); },
                EFAULT},
        Refusal{"AnotherWord", [](int fd, int) { return Board::ioctl(fd, Board::RTP_BEGIN_SESSION, nullptr); },
                ENOTTY}),
    [](auto const& info) { return std::string(info.param.name); });

// Before init, attach, filter and write each fail with EINVAL, and the session stays
// uninitialised.
TEST_F(SimRtpExt, NothingButTheInitComesBeforeIt)
{
    int const rtp = openRtp();
    int const fd = open();
    errno = 0;
    EXPECT_EQ(-1, attach(fd, rtp));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, filter(fd, 0x0A000001));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, Board::write(fd, "\x30", 1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(model->session(openOf(fd))->initialised);
    ::close(fd);
    ::close(rtp);
}

// A bound session with nothing delivered is not readable. Its source request returns 0 and zeroes
// the record, and a read returns 0 bytes at once instead of blocking.
TEST_F(SimRtpExt, AnEmptySessionReadsZeroAtOnce)
{
    int rtp = -1;
    int const fd = bound(rtp);
    EXPECT_FALSE(readable(fd));
    Board::rtp_ext_source_params p;
    // 7 is set first so that the 0 seen afterwards shows the request really wrote the record.
    p.ssrc = 7;
    EXPECT_EQ(0, source(fd, p));
    EXPECT_EQ(0u, p.ssrc);
    EXPECT_EQ(0u, p.addr);
    EXPECT_EQ("", read(fd));
    ::close(fd);
    ::close(rtp);
}

// deliver(open, addr, ssrc, bytes) returns "" when the content is queued. Contents are read in
// arrival order. The source request describes the head of the queue without removing it, and each
// read removes one whole content. For example, 4 is returned twice, then 7 after the first read,
// then 0.
TEST_F(SimRtpExt, TheFarEndsContentsAreReadOneARecordWithTheirSource)
{
    int rtp = -1;
    int const fd = bound(rtp);
    unsigned const open = openOf(fd);
    // The string is built with an explicit length because the contents contain NUL bytes.
    EXPECT_EQ("", model->deliver(open, 0xC0000201, 0x11111111, std::string("\x10\x00\x00\x00", 4)));
    EXPECT_EQ("", model->deliver(open, 0xC0000202, 0x22222222, std::string("\x20\x40\x00\x00\x01\x01\x14", 7)));
    EXPECT_TRUE(readable(fd));

    Board::rtp_ext_source_params p;
    EXPECT_EQ(4, source(fd, p));
    EXPECT_EQ(0x11111111u, p.ssrc);
    EXPECT_EQ(0xC0000201u, p.addr);
    // Asking again describes the same content.
    EXPECT_EQ(4, source(fd, p));
    EXPECT_EQ(std::string("\x10\x00\x00\x00", 4), read(fd));
    EXPECT_EQ(7, source(fd, p));
    EXPECT_EQ(0x22222222u, p.ssrc);
    EXPECT_EQ(0xC0000202u, p.addr);
    EXPECT_EQ(std::string("\x20\x40\x00\x00\x01\x01\x14", 7), read(fd));
    EXPECT_EQ(0, source(fd, p));
    EXPECT_EQ("", read(fd));
    EXPECT_FALSE(readable(fd));
    // `delivered` counts contents read out, and `waiting` holds those not yet read. Both contents
    // were read, so it is 2 and empty.
    EXPECT_EQ(2u, model->session(open)->delivered);
    EXPECT_TRUE(model->session(open)->waiting.empty());

    // A content that comes later is read like the first.
    EXPECT_EQ("", model->deliver(open, 0xC0000201, 0x11111111, "\x30"));
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ("\x30", read(fd));
    EXPECT_EQ("", read(fd));
    ::close(fd);
    ::close(rtp);
}

// deliver refuses three things: an unknown open number, an empty content, and a 1025-byte content,
// one past the 1024 limit. Once queueLimit contents wait unread, the next one gets "queue full".
TEST_F(SimRtpExt, FarEndContentsThatCannotBeDelivered)
{
    int rtp = -1;
    int const fd = bound(rtp);
    unsigned const open = openOf(fd);
    EXPECT_EQ("no session 999", model->deliver(999, 1, 1, "x"));
    EXPECT_EQ("a content of 1 to 1024 bytes", model->deliver(open, 1, 1, ""));
    EXPECT_EQ("a content of 1 to 1024 bytes", model->deliver(open, 1, 1, std::string(1025, 'x')));
    // Nothing is read here, so after this loop exactly queueLimit contents wait and the next
    // delivery is the first one refused.
    for (std::size_t i = 0; i < RtpExtModel::queueLimit; ++i)
        ASSERT_EQ("", model->deliver(open, 1, 1, "x"));
    EXPECT_EQ("queue full", model->deliver(open, 1, 1, "x"));
    ::close(fd);
    ::close(rtp);
}

// Each write is stored with its virtual-clock ms. runFor(1000) moves that clock, so the first two
// stamps differ by exactly 1000. Only the last keptWrites writes are stored, while `writes` counts
// every one: after 2 + keptWrites writes, `written` holds keptWrites entries.
TEST_F(SimRtpExt, WritesAreKeptWithTheirTime)
{
    int rtp = -1;
    int const fd = bound(rtp);
    EXPECT_EQ(4, Board::write(fd, "\x30\x00\x00\x00", 4));
    runFor(1000);
    EXPECT_EQ(1, Board::write(fd, "\x10", 1));
    RtpExtModel::Session const* s = model->session(openOf(fd));
    ASSERT_EQ(2u, s->written.size());
    EXPECT_EQ(2u, s->writes);
    EXPECT_EQ(std::string("\x30\x00\x00\x00", 4), s->written[0].bytes);
    EXPECT_EQ(1000u, s->written[1].ms - s->written[0].ms);
    for (std::size_t i = 0; i < RtpExtModel::keptWrites; ++i)
        Board::write(fd, "\x20", 1);
    EXPECT_EQ(RtpExtModel::keptWrites, model->session(openOf(fd))->written.size());
    EXPECT_EQ(2u + RtpExtModel::keptWrites, model->session(openOf(fd))->writes);
    ::close(fd);
    ::close(rtp);
}

TEST_F(SimRtpExt, TheSourceFilterIsSetAndRemoved)
{
    int rtp = -1;
    int const fd = bound(rtp);
    unsigned const open = openOf(fd);
    EXPECT_EQ(0, filter(fd, 0xC0000201));
    EXPECT_TRUE(model->session(open)->filtered);
    EXPECT_EQ(0xC0000201u, model->session(open)->filter);
    // It holds back no extension content.
    EXPECT_EQ("", model->deliver(open, 0xC0000202, 5, "\x10"));
    Board::rtp_ext_source_params p;
    EXPECT_EQ(1, source(fd, p));
    EXPECT_EQ("\x10", read(fd));
    // Unfilter takes a zeroed record of the filter size.
    std::uint8_t record[Board::rtpExtFilterParamsSize] = {};
    EXPECT_EQ(0, Board::ioctl(fd, Board::RTP_EXT_UNFILTER, record));
    EXPECT_FALSE(model->session(open)->filtered);
    std::deque<std::string> const& records = model->session(open)->records;
    ASSERT_EQ(5u, records.size());
    EXPECT_EQ("filter 192.0.2.1", records[2]);
    EXPECT_EQ("source ssrc=0x00000005 addr=192.0.2.2 length=1", records[3]);
    EXPECT_EQ("unfilter", records[4]);
    ::close(fd);
    ::close(rtp);
}

// The control command is "rtpext send OPEN ADDRESS SSRC HEX". The address must be a full dotted
// quad, the ssrc must fit in 32 bits (4294967296 and -1 are refused), and the content must be hex
// bytes. OPEN must be a number naming a live session. "inspect" then prints each session's state
// on lines starting "session <label> ".
TEST_F(SimRtpExt, TheControlSocketSendsForTheFarEndAndShowsEverySession)
{
    int rtp = -1;
    int const fd = bound(rtp);
    std::string const open = std::to_string(openOf(fd));
    std::string const label = board().find(fd)->label();
    EXPECT_EQ("ok queued\n", control("rtpext send " + open + " 192.0.2.9 0x0A0B0C0D 10 00 00 00"));
    EXPECT_EQ("error bad address 192.0.2 (a dotted quad)\n", control("rtpext send " + open + " 192.0.2 1 10"));
    EXPECT_EQ("error bad ssrc 4294967296\n", control("rtpext send " + open + " 192.0.2.9 4294967296 10"));
    EXPECT_EQ("error bad ssrc -1\n", control("rtpext send " + open + " 192.0.2.9 -1 10"));
    EXPECT_EQ("error bad content 1G\n", control("rtpext send " + open + " 192.0.2.9 1 1G"));
    EXPECT_EQ("error bad open x\n", control("rtpext send x 192.0.2.9 1 10"));
    EXPECT_EQ("error no session 99\n", control("rtpext send 99 192.0.2.9 1 10"));
    EXPECT_EQ("error usage: rtpext send OPEN ADDRESS SSRC HEX\n", control("rtpext"));
    // This write makes inspect show "writes 1". The queued send gives "waiting 1", and since
    // nothing was read it shows "delivered 0".
    EXPECT_EQ(4, Board::write(fd, "\x30\x00\x00\x00", 4));

    std::string const text = control("inspect /dev/rtp_ext");
    std::string const head = "session " + label + " ";
    // The write's stamp equals the current VirtualTime::ms() because the clock has not moved since
    // it. The ssrc 0x0A0B0C0D is shown in lower case, and each line must end in a newline.
    for (std::string const& line :
         {head + "init etype=0x0167 keepalive=1 pt=123 packets=10 sigtime=1",
          head + "bound " + board().find(rtp)->label() + " fd=" + std::to_string(rtp) + " pid=-1",
          head + "filter none", head + "writes 1 waiting 1 delivered 0",
          head + "write t=" + std::to_string(VirtualTime::ms()) + " 30 00 00 00",
          head + "waiting 192.0.2.9 ssrc=0x0a0b0c0d 10 00 00 00"})
        EXPECT_NE(std::string::npos, text.find(line + "\n")) << line << "\n" << text;
    ::close(fd);
    ::close(rtp);
}

// The RTP device can bind to an extension session too, but only after RTP_BEGIN_SESSION. The
// binding stores the extension open's label in the RTP session. Naming the RTP descriptor itself
// gives EINVAL, and pid 1 gives ESRCH. Neither refusal replaces the first binding.
TEST_F(SimRtpExt, AnRtpSessionBindsToAnExtensionSessionOfThisProcess)
{
    RtpModel* rtpModel = dynamic_cast<RtpModel*>(board().device("/dev/rtp")->model);
    ASSERT_NE(nullptr, rtpModel);
    int const rtp = openRtp();
    int const ext = open();
    ASSERT_EQ(0, init(ext));
    std::uint8_t record[Board::rtpExtAttachParamsSize];
    // packAttach fills the same attach-sized record with a descriptor and a pid; here that is the
    // extension descriptor and this process.
    Board::packAttach(ext, static_cast<std::int32_t>(::getpid()), record);
    // Only a begun session binds.
    errno = 0;
    EXPECT_EQ(-1, Board::ioctl(rtp, Board::RTP_ATTACH_SESSION, record));
    EXPECT_EQ(EINVAL, errno);

    Board::rtp_connection_params p;
    p.dst_ip = 0x7F000001;
    p.dst_port = 5004;
    std::uint8_t session[Board::rtpConnectionParamsSize];
    Board::pack(p, session);
    ASSERT_EQ(0, Board::ioctl(rtp, Board::RTP_BEGIN_SESSION, session));
    EXPECT_EQ(0, Board::ioctl(rtp, Board::RTP_ATTACH_SESSION, record));
    ASSERT_EQ(1u, rtpModel->sessions().size());
    EXPECT_EQ(board().find(ext)->label(), rtpModel->sessions()[0].ext);

    Board::packAttach(rtp, -1, record);
    EXPECT_EQ(-1, Board::ioctl(rtp, Board::RTP_ATTACH_SESSION, record));
    EXPECT_EQ(EINVAL, errno);
    Board::packAttach(ext, 1, record);
    EXPECT_EQ(-1, Board::ioctl(rtp, Board::RTP_ATTACH_SESSION, record));
    EXPECT_EQ(ESRCH, errno);
    // The two refused binds left the first binding in place.
    EXPECT_EQ(board().find(ext)->label(), rtpModel->sessions()[0].ext);
    ::close(ext);
    ::close(rtp);
}

} // namespace
