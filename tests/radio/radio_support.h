#ifndef TESTS_RADIO_RADIO_SUPPORT_H
#define TESTS_RADIO_RADIO_SUPPORT_H
// Helpers of the radio control tests: the simulated board just switched on, the loop and both
// clocks on virtual time (the time of day can be stepped alone, as an administrator or NTP
// would), an RTP open standing for the slot's session, a listener that notes what a control
// reports, the far end's contents sent through the header-extension model and the contents the
// control wrote read back from it.

#include "tests/board/sim_support.h"
#include "tests/radio/monotonic_clock.h"
#include "tests/support/controller_messages.h"
#include "tests/support/stream_capture.h"

#include "radio/radio_control.h"

#include "asn1/printer.h"
#include "board/device_names.h"
#include "board/rtp.h"
#include "board/rtp_ext.h"
#include "board/sim/rtp_ext.h"
#include "board/sim/text.h"
#include "runtime/clock.h"
#include "runtime/event.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace radiotest {

using Strings = std::vector<std::string>;
using Board::Sim::RtpExtModel;

// What a control reports: a report in value notation on one line, or "abort <reason>".
class Listener : public RTPSignalling::IRadioControlNotify {
public:
    void RadioControlNotify(TERM::RtpRadioRequest const& request) override
    {
        reports.push_back(testsupport::oneLine(ASN1::asValueNotation(request)));
    }
    void RadioControlNotify(int reason) override { reports.push_back("abort " + std::to_string(reason)); }

    Strings Take()
    {
        Strings taken;
        taken.swap(reports);
        return taken;
    }

    Strings reports;
};

// An address number (0xC0000201) from its text.
inline std::uint32_t ip(char const* text)
{
    in_addr a{};
    EXPECT_EQ(1, ::inet_pton(AF_INET, text, &a)) << text;
    return ntohl(a.s_addr);
}

// The init record of an ED-137 session with the default keepalive.
inline Board::rtp_ext_init_params r2sInit()
{
    Board::rtp_ext_init_params p;
    p.etype = Board::RTP_EXT_PROFILE_R2S;
    p.keepalive_on = 1;
    p.keepalive_pt = 123;
    p.keepalive_packets = 10;
    p.sigtime = 1;
    return p;
}

class RadioTest : public simtest::SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        MonotonicClock::install();
        err = std::make_unique<testsupport::StreamCapture>(std::cerr);
        log = std::make_unique<testsupport::StreamCapture>(std::clog);
        rtp = Fd(Board::open(GetRtpDevName(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(rtp.is_valid());
    }

    void TearDown() override
    {
        rtp.close();
        log.reset();
        err.reset();
        MonotonicClock::uninstall();
        SimTest::TearDown();
    }

    static RtpExtModel& model() { return *dynamic_cast<RtpExtModel*>(board().device("/dev/rtp_ext")->model); }

    // The slot's RTP session begun, and an extension session opened as another process would
    // hold it: `named` is what an only-rtp attach names it by.
    void BeginSessionBesideAHeldExtension(Fd& held, Board::rtp_attach_session_params& named)
    {
        Board::rtp_connection_params p;
        p.dst_ip = 0x7F000001;
        p.dst_port = 5004;
        std::uint8_t record[Board::rtpConnectionParamsSize];
        Board::pack(p, record);
        ASSERT_EQ(0, Board::ioctl(rtp.lowlevel_fd(), Board::RTP_BEGIN_SESSION, record));
        held = Fd(Board::open("/dev/rtp_ext", O_RDWR | O_CLOEXEC));
        named.fd_rtp = held.lowlevel_fd();
        named.pid_rtp = static_cast<int>(::getpid());
    }

    // The open of the control's own session (0 when it has none).
    static unsigned openOf(RTPSignalling::RadioControl const& control)
    {
        Board::Sim::Channel* ch = board().find(control.GetExtFd());
        return ch ? ch->id() : 0;
    }
    static RtpExtModel::Session const* session(RTPSignalling::RadioControl const& control)
    {
        return model().session(openOf(control));
    }

    // The far end sends one content (hex) from addr; served by one short loop run.
    void Deliver(RTPSignalling::RadioControl const& control, char const* addr, std::uint32_t ssrc, std::string const& hex)
    {
        Queue(control, addr, ssrc, hex);
        runFor(1);
    }
    // Queued only: several make one read burst.
    void Queue(RTPSignalling::RadioControl const& control, char const* addr, std::uint32_t ssrc, std::string const& hex)
    {
        std::string bytes;
        ASSERT_TRUE(Board::Sim::parseHex(hex, bytes)) << hex;
        EXPECT_EQ("", model().deliver(openOf(control), ip(addr), ssrc, bytes));
    }

    // The contents the control wrote since the last call, in hex, each with its time relative to
    // the start of the test: "1000 00 00 00 00".
    Strings Written(RTPSignalling::RadioControl const& control)
    {
        RtpExtModel::Session const* s = session(control);
        Strings out;
        if (!s)
            return out;
        unsigned long const total = s->writes;
        std::size_t const fresh = static_cast<std::size_t>(total - seen);
        std::size_t const first = s->written.size() > fresh ? s->written.size() - fresh : 0;
        for (std::size_t i = first; i < s->written.size(); ++i)
            out.push_back(std::to_string(s->written[i].ms - static_cast<std::uint32_t>(simtest::kStartMs)) + " " +
                          Board::Sim::hexText(s->written[i].bytes));
        seen = total;
        return out;
    }

    // The requests the session got since the last call ("filter 192.0.2.1", "unfilter" ...),
    // but the source requests of the reads.
    Strings Records(RTPSignalling::RadioControl const& control)
    {
        RtpExtModel::Session const* s = session(control);
        Strings out;
        if (!s)
            return out;
        for (std::size_t i = recordsSeen; i < s->records.size(); ++i)
            if (s->records[i].compare(0, 7, "source ") != 0)
                out.push_back(s->records[i]);
        recordsSeen = s->records.size();
        return out;
    }

    // The next `times` requests of `word` on "/dev/rtp_ext" (or `path`) fail with `error`.
    static void FailRequest(Board::RequestWord word, int error, int times = 1, char const* path = "/dev/rtp_ext")
    {
        Board::Sim::Fault f;
        f.kind = Board::Sim::Fault::Request;
        f.path = path;
        f.anyWord = false;
        f.word = word;
        f.error = error;
        f.remaining = times;
        board().faults().add(f);
    }
    static void FailOpen(int error, char const* path = "/dev/rtp_ext")
    {
        Board::Sim::Fault f;
        f.kind = Board::Sim::Fault::Open;
        f.path = path;
        f.error = error;
        f.remaining = 1;
        board().faults().add(f);
    }

    // The loop's clock since the start of the test.
    static std::uint32_t Elapsed() { return VirtualTime::ms() - static_cast<std::uint32_t>(simtest::kStartMs); }

    Fd rtp;
    Listener listener;
    std::unique_ptr<testsupport::StreamCapture> err;
    std::unique_ptr<testsupport::StreamCapture> log;
    unsigned long seen = 0;
    std::size_t recordsSeen = 0;
};

} // namespace radiotest

#endif
