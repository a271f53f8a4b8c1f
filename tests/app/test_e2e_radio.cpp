// The server program on the simulated board, driven as a controller drives radio sessions: an
// ED-137 radio slot whose R2S extensions (read back by tshark's ED-137 dissector) go out at once
// and about every second, whose far end is reported (a repeat within the interval not) and
// whose silence gives one abort, and whose squelch switches the RTP input; a VORN radio slot
// that repeats its WM_ reports every second, reports a far end's PTT request and sets the source
// filter to the holder the controller names. The far end is the board's control socket
// ("rtpext send"), what the server wrote its "inspect /dev/rtp_ext".

#include "tests/app/slot_e2e.h"

#include "tests/support/ed137_dissector.h"
#include "tests/support/radio_messages.h"

#include "asn1/printer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace slote2e;
using e2e::BoardClient;
using Dissector = testsupport::Ed137Dissector;

Build createRadio(TERM::RadioStatus const& status)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::CreateRtpParams::Ref p = c.select_create().select_rtp();
        TERM::RtpParams::Ref codec = p.set_codecRTP();
        codec.set_payload(TERM::Payload::ptG711_Alaw);
        codec.set_dhost().set_iaddr("127.0.0.1");
        codec.ref_dhost().set_port(40000);
        codec.set_shost().set_iaddr("127.0.0.1");
        codec.ref_shost().set_port(40100);
        codec.set_radio().set_status(status);
        p.set_txPayload(TERM::Payload::ptG711_Alaw);
        p.set_rxPayload(TERM::Payload::ptG711_Alaw);
    };
}

Build radioCommand(TERM::RadioModifier const& m)
{
    return [=](LGCP::Command::Ref c) { c.select_ioctl().select_rtpExt(m); };
}

struct Write {
    long ms;
    std::string hex;
};

class RadioE2E : public SlotE2E {
protected:
    void SetUp() override
    {
        SlotE2E::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(trace.Connect());
        ASSERT_TRUE(trace.Follow());
    }

    // The next signal summed up, with its value on one line.
    std::string Next()
    {
        LGCP::Message m;
        if (!controller.WaitSignal(m))
            return "nothing";
        return testsupport::summary(m) + " " +
               testsupport::oneLine(ASN1::asValueNotation(m.get_pdu().get_signal().kind()));
    }

    // The open of the one header-extension session ("/dev/rtp_ext#N").
    std::string Session()
    {
        for (std::string const& line : board.Command("inspect /dev/rtp_ext").lines)
            if (line.compare(0, 8, "session ") == 0)
                return line.substr(8, line.find(' ', 8) - 8);
        return std::string();
    }
    std::string Open() { return Session().substr(Session().find('#') + 1); }

    // What the server has written to the extension session, oldest first.
    std::vector<Write> Writes()
    {
        std::vector<Write> out;
        std::string const head = "session " + Session() + " write t=";
        for (std::string const& line : board.Command("inspect /dev/rtp_ext").lines) {
            if (line.compare(0, head.size(), head) != 0)
                continue;
            std::size_t const space = line.find(' ', head.size());
            out.push_back(Write{std::atol(line.substr(head.size(), space - head.size()).c_str()), line.substr(space + 1)});
        }
        return out;
    }
    // Waits until the server has written `count` extensions in all (each write is a trace line).
    std::vector<Write> WaitWrites(std::size_t count)
    {
        std::string line;
        while (Writes().size() < count && trace.WaitLine(Session() + " write ", line)) {
        }
        return Writes();
    }
    // Waits until the server has read `count` of the far end's contents.
    bool WaitDelivered(unsigned count)
    {
        std::string line;
        std::string const what = " delivered " + std::to_string(count);
        while (!Listed(what))
            if (!trace.WaitLine(Session() + " read 1024 = ", line))
                return false;
        return true;
    }
    // The command's answer was success.
    static bool Succeeded(std::string const& answer, int slot)
    {
        return answer.size() > Success(slot).size() &&
               answer.compare(answer.size() - Success(slot).size(), std::string::npos, Success(slot)) == 0;
    }
    // A line of the model's listing of the session that contains `what`.
    bool Listed(std::string const& what)
    {
        for (std::string const& line : board.Command("inspect /dev/rtp_ext").lines)
            if (line.find(what) != std::string::npos)
                return true;
        return false;
    }
    // The far end sends an extension content.
    void FarEnd(char const* hex)
    {
        EXPECT_EQ("ok queued", board.Command("rtpext send " + Open() + " 192.0.2.1 17 " + hex).status);
    }
    // How often the RTP session was switched on.
    int InputOns()
    {
        int n = 0;
        for (std::string const& line : board.Command("trace").lines)
            n += line.find("/dev/rtp#") != std::string::npos && line.find("ioctl 0x20005204") != std::string::npos;
        return n;
    }

    static Dissector::Bytes bytes(std::string const& hex)
    {
        Dissector::Bytes out;
        for (char const c : testsupport::octets<std::string>(hex))
            out.push_back(static_cast<unsigned char>(c));
        return out;
    }

    BoardClient trace;
};

TEST_F(RadioE2E, AnEd137SlotSpeaksR2sWithItsFarEnd)
{
    std::string const reason = Dissector::missing();
    TERM::RadioStatus const status = testsupport::ed137Status(
        TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_off, std::nullopt,
        [](TERM::ED137RadioResponse::Ref r) { r.set_transmission_depend_on_squ(true); });
    ASSERT_TRUE(Succeeded(On(5, createRadio(status)), 5));
    EXPECT_EQ("no seq, slot 5, signal transmitter active 16384", NextSignal());
    EXPECT_EQ("no seq, slot 5, signal receiver active 16384", NextSignal());

    // The radio's state at once, then about every second.
    std::vector<Write> writes = WaitWrites(3);
    ASSERT_GE(writes.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        long const gap = writes[i].ms - writes[i - 1].ms;
        EXPECT_GE(gap, 950) << i;
        EXPECT_LE(gap, 1500) << i;
    }
    if (reason.empty()) {
        Dissector reader;
        std::vector<Dissector::Fields> const read =
            reader.dissect({bytes(writes[0].hex), bytes(writes[1].hex), bytes(writes[2].hex)});
        ASSERT_EQ(3u, read.size());
        for (Dissector::Fields const& f : read)
            EXPECT_EQ(Dissector::header("0", "0", "0", "0", "0", "0", "0"), f);
    } else {
        std::cout << "not read back by tshark: " << reason << std::endl;
    }

    // No far end for two seconds from the start: one abort, and no more while the silence lasts.
    EXPECT_EQ("no seq, slot 5, signal abort abort : 151", Next());
    WaitWrites(writes.size() + 2);
    ExpectNoSignal();

    // The far end asks for PTT: one report; the same again within the interval: none.
    FarEnd("20 00 00 00");
    EXPECT_EQ("no seq, slot 5, signal rtpExt rtpExt : { status ed-137 : { header { ptt ptt-off, squ squ-off, "
              "ptt-id 0, ptt-mute FALSE, ptt-summation FALSE, sct FALSE }, sqi { bss-method rssi, bss-quality 0 } }, "
              "request ed-137 : { addr { session-addr \"192.0.2.1\", session-ssrc 17 }, params tx : { header { ptt "
              "normal-ptt-on, squ squ-off, ptt-id 0, ptt-mute FALSE, ptt-summation FALSE, sct FALSE } } } }",
              Next());
    FarEnd("20 00 00 00");
    ASSERT_TRUE(WaitDelivered(2));
    ExpectNoSignal();

    // Silent again: one more abort.
    EXPECT_EQ("no seq, slot 5, signal abort abort : 151", Next());

    // The controller's PTT with the squelch on: the extension says so, and the RTP input goes on
    // once.
    EXPECT_EQ(0, InputOns());
    auto const pttOn = testsupport::ed137Command("192.0.2.7", true, TERM::ED137RadioPTT::normal_ptt_on,
                                                 TERM::ED137RadioSQU::squ_on);
    EXPECT_TRUE(Succeeded(On(5, radioCommand(pttOn)), 5));
    writes = Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ("30 00 00 00", writes.back().hex);
    EXPECT_TRUE(Listed(" filter 192.0.2.7"));
    if (reason.empty()) {
        Dissector reader;
        std::vector<Dissector::Fields> const read = reader.dissect({bytes(writes.back().hex)});
        ASSERT_EQ(1u, read.size());
        EXPECT_EQ(Dissector::header("1", "1", "0", "0", "0", "0", "0"), read[0]);
    }
    EXPECT_EQ(1, InputOns());
    EXPECT_TRUE(Succeeded(On(5, radioCommand(pttOn)), 5));
    EXPECT_EQ(1, InputOns());
    std::string rtpSession;
    for (std::string const& l : board.Command("inspect /dev/rtp").lines)
        if (l.compare(0, 8, "session ") == 0)
            rtpSession = l;
    EXPECT_NE(std::string::npos, rtpSession.find("input=on")) << rtpSession;

    EXPECT_TRUE(Succeeded(On(5, destroy), 5));
    EXPECT_TRUE(launcher.Stop());
}

// A far end's PTT type that the controller's messages do not name is dropped, the next one is
// reported; a second radio session on the local port of the first is refused.
TEST_F(RadioE2E, AnEd137FarEndsUnnamedPttIsDroppedAndItsPortIsTakenOnce)
{
    TERM::RadioStatus const status =
        testsupport::ed137Status(TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_off);
    ASSERT_TRUE(Succeeded(On(5, createRadio(status)), 5));
    NextSignal();
    NextSignal();
    std::string const second = On(6, createRadio(status));
    EXPECT_NE(std::string::npos, second.find("slot 6, error insufficientResources")) << second;

    FarEnd("A0 00 00 00");
    FarEnd("80 00 00 00");
    ASSERT_TRUE(WaitDelivered(2));
    std::string report = Next();
    // The far end's silence before it spoke may have been reported first.
    while (report.find("signal abort") != std::string::npos)
        report = Next();
    EXPECT_EQ(0u, report.find("no seq, slot 5, signal rtpExt rtpExt : ")) << report;
    EXPECT_NE(std::string::npos, report.find("params tx : { header { ptt emergency-ptt-on, squ squ-off,")) << report;

    EXPECT_TRUE(Succeeded(On(5, destroy), 5));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(RadioE2E, AVornSlotReportsEverySecondAndFollowsThePttHolder)
{
    ASSERT_TRUE(Succeeded(On(6, createRadio(testsupport::vornStatus())), 6));
    NextSignal();
    NextSignal();

    // Every kind of report once a second: flags, channel, remote-control channel, standby.
    std::vector<Write> const writes = WaitWrites(8);
    ASSERT_GE(writes.size(), 8u);
    std::vector<std::string> const reports = {"81 F0 00 00", "84 F0 00 00 00 00 00 2A 42 C8 00 00 02 02 00 00",
                                              "86 F0 00 00 01 02 00 00", "87 F0 00 00 00 03 01 00"};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(reports[i % 4], writes[i].hex) << i;
    long const gap = writes[4].ms - writes[0].ms;
    EXPECT_GE(gap, 950);
    EXPECT_LE(gap, 1500);

    // An operator position asks for PTT at priority 5: reported, and nobody holds it yet.
    FarEnd("03 54 00 00");
    std::string const report = Next();
    EXPECT_EQ(0u, report.find("no seq, slot 6, signal rtpExt rtpExt : { status vorn : ")) << report;
    EXPECT_NE(std::string::npos,
              report.find("request vorn : { addr { session-addr \"192.0.2.1\", session-ssrc 17 }, params gw-set-ptt : "
                          "{ flags { prio 5, ptt TRUE,"))
        << report;
    EXPECT_TRUE(Listed(" filter none"));

    // The controller gives it PTT: the transmission is reported and the filter is on the holder.
    EXPECT_TRUE(Succeeded(On(6, radioCommand(testsupport::vornTransmitting("192.0.2.1", 5))), 6));
    EXPECT_TRUE(Listed(" filter 192.0.2.1"));
    EXPECT_EQ("82 54 00 00 01 02 00 C0 00 00 00 11", Writes().back().hex);

    EXPECT_TRUE(Succeeded(On(6, destroy), 6));
    EXPECT_TRUE(launcher.Stop());
}

} // namespace
