// The signalling link slots in the server program on the simulated board, driven as a
// controller drives them, against a scripted peer on the channel's line side that sends fixed
// frames written from Q.921 and Q.703: a primary-rate link established, carrying one message
// each way and released; an SS7 link aligned and proved, carrying an MSU each way, reporting its
// BSN and taken down once by the loss of its trunk's carrier; a terminal on a BRI port that asks
// the network side for a TEI and sends a SETUP; the QSIG D channel and its B channels created
// and destroyed in both orders, and a D channel given up keeping its port and B channels; the
// network side's deactivation reported; the HDLC package relay both ways. Every frame the
// server put on a line is read by tshark's LAPD or MTP2 dissector.

#include "tests/app/link_e2e.h"
#include "tests/app/slot_e2e.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace slote2e;
using linke2e::LinePeer;
using linke2e::linkText;

// The first channel of the simulated multichannel controller, and the QSIG D channel.
constexpr int kMcc = 256;
constexpr int kQsigD = 240;

using testsupport::createPstnIsdn;
using testsupport::createSs7;

Build userData(std::string const& hexText)
{
    return [=](LGCP::Command::Ref c) { c.select_userData(testsupport::octets(hexText)); };
}

void rqBsn(LGCP::Command::Ref c)
{
    c.select_ioctl().select_ss7RqBSN();
}

class SignallingE2E : public SlotE2E {
protected:
    void Created(int slot, Build const& build)
    {
        std::string const answer = On(slot, build);
        ASSERT_NE(std::string::npos, answer.find(Success(slot))) << answer;
    }

    // The next signal that is neither a link report nor a stream's, in one line; "nothing" when
    // none comes.
    std::string NextEvent()
    {
        for (;;) {
            LGCP::Message m;
            if (!controller.WaitSignal(m))
                return "nothing";
            std::string const text = linkText(m);
            if (text.find("LinkInfo") == std::string::npos && text.find("signal transmitter") == std::string::npos &&
                text.find("signal receiver") == std::string::npos)
                return text;
        }
    }
};

TEST_F(SignallingE2E, APrimaryRateLinkIsEstablishedCarriesAMessageEachWayAndIsReleased)
{
    Created(1, createTrunk(0, 16));
    Created(2, createPstnIsdn(LGCP::IsdnType::pri, false));
    ASSERT_NE(std::string::npos, On(1, connectTo(2)).find(Success(1)));
    LinePeer peer(LineSide(kMcc));
    ASSERT_TRUE(peer.ok());

    EXPECT_EQ("00 01 7F", peer.Next()) << "SABME, P=1";
    peer.Send("00 01 73");
    EXPECT_EQ("slot 2 activated", NextEvent());

    EXPECT_NE(std::string::npos, On(2, userData("08 01 01 05 04 03 80 90 A3")).find(Success(2)));
    EXPECT_EQ("00 01 00 00 08 01 01 05 04 03 80 90 A3", peer.Next()) << "I, N(S)=0 N(R)=0";
    peer.Send("02 01 00 02 08 01 81 02 18 01 89");
    EXPECT_EQ("slot 2 userData 08 01 81 02 18 01 89", NextEvent());
    EXPECT_EQ("02 01 01 02", peer.Next()) << "RR response, N(R)=1";

    peer.Send("02 01 53");
    EXPECT_EQ("02 01 73", peer.Next()) << "UA, F=1";
    EXPECT_EQ("slot 2 deactivated", NextEvent());

    EXPECT_DISSECTED_CLEANLY(linke2e::kLinkTypeLapd, "lapd", peer.heard);
}

TEST_F(SignallingE2E, AnSs7LinkAlignsCarriesMsusAndTheLossOfItsTrunkTakesItDownOnce)
{
    Created(1, createTrunk(0, 16));
    Created(2, createSs7(1, true));
    ASSERT_NE(std::string::npos, On(1, connectTo(2)).find(Success(1)));
    LinePeer peer(LineSide(kMcc));
    ASSERT_TRUE(peer.ok());

    EXPECT_EQ("FF FF 01 00", peer.Next()) << "SIO";
    peer.Send("FF FF 01 00");
    EXPECT_EQ("FF FF 01 02", peer.Next()) << "SIE: aligned, emergency";
    peer.Send("FF FF 01 01");
    EXPECT_EQ("FF FF 00", peer.NextBut("FF FF 01 02")) << "FISU once proving is over";
    peer.Send("FF FF 00");
    EXPECT_EQ("slot 2 activated", NextEvent());

    // SLTM from the controller, SLTA from the peer (Q.707), each in one MSU.
    ASSERT_NE(std::string::npos, On(2, userData("81 05 C0 01 00 11 40 AA BB CC DD")).find(Success(2)));
    EXPECT_EQ("FF 80 0B 81 05 C0 01 00 11 40 AA BB CC DD", peer.NextBut("FF FF 00"));
    peer.Send("80 80 0B 81 07 40 01 00 21 40 AA BB CC DD");
    EXPECT_EQ("slot 2 userData 81 07 40 01 00 21 40 AA BB CC DD", NextEvent());
    std::string const bsn = controller.Command(rqBsn, 2);
    EXPECT_NE(std::string::npos, bsn.find(Success(2))) << bsn;
    EXPECT_EQ("slot 2 ioctl ss7BSN 0", NextEvent());

    // The trunk loses its carrier: its status, sent every second, takes the link idle once.
    ASSERT_TRUE(board.Command("trunk 0 lossCarrier").ok);
    EXPECT_EQ("slot 2 deactivated", NextEvent());
    // FISUs (length indicator 0) may come before it, acknowledging what the peer sent.
    EXPECT_EQ("FF FF 01 03", peer.NextSkipping([](std::string const& f) { return f.size() == 8 && f.substr(6) == "00"; }))
        << "SIOS";
    LGCP::Message status;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(controller.WaitTrunkStatus(status));
    controller.TrunkStatuses().clear();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(controller.WaitTrunkStatus(status));
    for (LGCP::Message const& m : controller.Signals())
        EXPECT_NE("slot 2 deactivated", linkText(m));

    EXPECT_DISSECTED_CLEANLY(linke2e::kLinkTypeMtp2, "mtp2", peer.heard);
}

TEST_F(SignallingE2E, ATerminalOnABriPortGetsATeiFromTheNetworkSideAndSendsASetup)
{
    Created(1, createBri(0, 2));
    Created(2, createPstnIsdn(LGCP::IsdnType::bri, true));
    ASSERT_NE(std::string::npos, On(1, connectTo(2)).find(Success(1)));
    ASSERT_NE(std::string::npos, On(2, connectTo(1)).find(Success(2)));
    EXPECT_EQ("slot 2 activated", NextEvent());
    LinePeer peer(LineSide(kMcc));
    ASSERT_TRUE(peer.ok());
    EXPECT_NE(std::string::npos, ChannelLine(kMcc).find("type=1 ")) << ChannelLine(kMcc);

    EXPECT_EQ("FE FF 03 0F 00 00 04 FF", peer.Next()) << "identity check request, Ai 127";
    // Identity request: Ri 0x3412 (octets as sent), Ai 127.
    peer.Send("FC FF 03 0F 12 34 01 FF");
    std::string const assigned = peer.NextBut("FE FF 03 0F 00 00 04 FF");
    ASSERT_EQ(0u, assigned.find("FE FF 03 0F 12 34 02 ")) << assigned;
    unsigned const ai = std::stoul(assigned.substr(21, 2), nullptr, 16);
    EXPECT_EQ(1u, ai & 1) << "EA";
    unsigned const tei = ai >> 1;
    EXPECT_GE(tei, 64u);
    EXPECT_LE(tei, 126u);
    char address[8];
    std::snprintf(address, sizeof address, "%02X", ai);

    // The network side establishes the terminal's link; the terminal accepts.
    EXPECT_EQ(std::string("02 ") + address + " 7F", peer.Next()) << "SABME, P=1";
    peer.Send(std::string("02 ") + address + " 73");
    peer.Send(std::string("00 ") + address + " 00 00 08 01 01 05 04 03 80 90 A3 18 01 83");
    std::string const setup = NextEvent();
    // The call reference towards the controller is the network side's to choose.
    EXPECT_EQ(0u, setup.find("slot 2 userData 08 01 ")) << setup;
    EXPECT_NE(std::string::npos, setup.find(" 05 04 03 80 90 A3 18 01 83")) << setup;
    EXPECT_EQ(std::string("00 ") + address + " 01 02", peer.Next()) << "RR response, N(R)=1";

    EXPECT_DISSECTED_CLEANLY(linke2e::kLinkTypeLapd, "lapd", peer.heard);
}

TEST_F(SignallingE2E, QsigDAndBChannelSlotsInBothOrdersOfTeardown)
{
    Created(2, [](LGCP::Command::Ref c) { c.select_create().select_ats_qsig().set_side().select_user(); });
    auto createB = [](int of, int subslot) -> Build {
        return [=](LGCP::Command::Ref c) {
            LGCP::AtsQsigBParams::Ref p = c.select_create().select_ats_qsig_b();
            p.set_slot(of);
            p.set_subslot(subslot);
        };
    };
    Created(3, createB(2, 1));
    Created(4, createB(2, 3));
    e2e::BoardClient::Answer port = board.Command("dsp-data");
    std::string const text = e2e::BoardClient::Text(port);
    EXPECT_NE(std::string::npos, text.find("d-channel 240 open")) << text;
    EXPECT_NE(std::string::npos, text.find("b-channel 0 tdm 241 open")) << text;
    EXPECT_NE(std::string::npos, text.find("b-channel 2 tdm 243 open")) << text;

    // The D channel carries Q.921 both ways.
    LinePeer peer(LineSocket("dsp-data line"));
    ASSERT_TRUE(peer.ok());
    EXPECT_NE(std::string::npos, On(2, activate).find(Success(2)));
    EXPECT_EQ("00 01 7F", peer.Next());
    peer.Send("00 01 73");
    EXPECT_EQ("slot 2 activated", NextEvent());
    EXPECT_NE(std::string::npos, On(2, userData("08 01 01 05 04 03 80 90 A3")).find(Success(2)));
    EXPECT_EQ("00 01 00 00 08 01 01 05 04 03 80 90 A3", peer.Next());
    peer.Send("02 01 00 02 08 01 81 02 18 01 89");
    EXPECT_EQ("slot 2 userData 08 01 81 02 18 01 89", NextEvent());
    EXPECT_EQ("02 01 01 02", peer.Next());

    // B channel first, then the D channel: each goes back to the port.
    EXPECT_NE(std::string::npos, On(3, destroy).find(Success(3)));
    EXPECT_NE(std::string::npos, e2e::BoardClient::Text(board.Command("dsp-data")).find("b-channel 0 tdm 241 free"));
    EXPECT_NE(std::string::npos, On(2, destroy).find(Success(2)));
    // The D channel first: the B-channel slot left over finds no signalling slot.
    EXPECT_NE(std::string::npos, On(4, destroy).find(Success(4)));
    EXPECT_TRUE(launcher.server.WaitFor(e2e::ServerProcess::Err, "ats-qsig-b: Can't find signalling slot"));
    std::string const after = e2e::BoardClient::Text(board.Command("dsp-data"));
    EXPECT_NE(std::string::npos, after.find("d-channel 240 free")) << after;
    EXPECT_NE(std::string::npos, after.find("b-channel 2 tdm 243 free")) << after;

    // And again, in the other order.
    Created(2, [](LGCP::Command::Ref c) { c.select_create().select_ats_qsig().set_side().select_network(); });
    Created(3, createB(2, 2));
    EXPECT_NE(std::string::npos, On(2, destroy).find(Success(2)));
    EXPECT_NE(std::string::npos, On(3, destroy).find(Success(3)));
    EXPECT_NE(std::string::npos, e2e::BoardClient::Text(board.Command("dsp-data")).find("b-channel 1 tdm 242 free"));

    EXPECT_DISSECTED_CLEANLY(linke2e::kLinkTypeLapd, "lapd", peer.heard);
}

TEST_F(SignallingE2E, TheRelayCarriesPackagesBothWaysAndBatchesThoseThatAskForMore)
{
    Created(1, createTrunk(0, 5));
    Created(2, [](LGCP::Command::Ref c) {
        LGCP::HdlcParams::Ref p = c.select_create().select_hdlcParams();
        p.set_trunk(1);
        p.set_log(0);
        p.set_address(0x0102);
    });
    ASSERT_NE(std::string::npos, On(1, connectTo(2)).find(Success(1)));
    LinePeer peer(LineSide(kMcc));
    ASSERT_TRUE(peer.ok());

    std::string const sent = On(2, [](LGCP::Command::Ref c) {
        auto list = c.select_ioctl().select_hdlcPackages();
        for (char const* body : {"11 22", "33"}) {
            LGCP::HdlcPackage p;
            p.set_body(testsupport::octets(body));
            list.push_back(p);
        }
    });
    EXPECT_NE(std::string::npos, sent.find(Success(2))) << sent;
    EXPECT_EQ("01 02 00 11 22", peer.Next());
    EXPECT_EQ("01 02 20 33", peer.Next());

    for (char const* f : {"01 02 00 41 80", "01 02 20 42 81", "01 02 40 43 FF", "01 02 60 44 00"})
        peer.Send(f);
    EXPECT_EQ("slot 2 ioctl hdlcPackages [41 80|42 81|43 FF|44 00]", NextEvent());
}

// The paths a relay's channel was joined to its timeslot by go with the relay's connection: a
// D channel that takes the controller channel afterwards feeds no line.
TEST_F(SignallingE2E, ARelaysDisconnectTakesItsSwitchPathsDown)
{
    Created(1, createTrunk(0, 5));
    Created(2, [](LGCP::Command::Ref c) {
        LGCP::HdlcParams::Ref p = c.select_create().select_hdlcParams();
        p.set_trunk(1);
        p.set_log(0);
        p.set_address(0x0102);
    });
    ASSERT_NE(std::string::npos, On(1, connectTo(2)).find(Success(1)));
    EXPECT_EQ("source " + std::to_string(kMcc), Output(5));
    EXPECT_EQ("source 5", Output(kMcc));

    EXPECT_NE(std::string::npos, On(2, disconnect).find(Success(2)));
    EXPECT_EQ("constant 0xD5", Output(5)) << "the timeslot hears idle";
    EXPECT_EQ("off", Output(kMcc));

    Created(3, testsupport::createIsdn(LGCP::IsdnType::pri, false));
    EXPECT_FALSE(ChannelLine(kMcc).empty()) << "the D channel has the controller channel the relay had";
    EXPECT_EQ("constant 0xD5", Output(5));
}

// Whichever way its connection ends, a link slot takes down the paths its channel was joined
// to the line by.
TEST_F(SignallingE2E, ALinksDisconnectOrDestroyTakesItsSwitchPathsDown)
{
    struct Case {
        char const* name;
        Build line;
        int channel; // the line's switch channel
        Build link;
        bool bothWays; // a BRI link is joined in both directions
        Build end;     // the command on the link slot that ends the connection
    };
    Case const cases[] = {
        {"SS7 destroyed", createTrunk(0, 16), 16, createSs7(1, false), false, destroy},
        {"PRI disconnected", createTrunk(0, 16), 16, createPstnIsdn(LGCP::IsdnType::pri, false), false, disconnect},
        {"PRI destroyed", createTrunk(1, 3), 35, createPstnIsdn(LGCP::IsdnType::pri, true), false, destroy},
        {"BRI network side destroyed", createBri(0, 2), 2, createPstnIsdn(LGCP::IsdnType::bri, true), true, destroy},
        {"BRI user side destroyed", createBri(1, 2), 6, createPstnIsdn(LGCP::IsdnType::bri, false), true, destroy},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Created(1, c.line);
        Created(2, c.link);
        ASSERT_NE(std::string::npos, On(1, connectTo(2)).find(Success(1)));
        if (c.bothWays) {
            ASSERT_NE(std::string::npos, On(2, connectTo(1)).find(Success(2)));
        }
        // The controller channel the link was given feeds the line, and the line it.
        std::string const fed = Output(c.channel);
        ASSERT_EQ(0u, fed.find("source ")) << fed;
        int const controller = std::stoi(fed.substr(7));
        EXPECT_GE(controller, kMcc);
        EXPECT_EQ("source " + std::to_string(c.channel), Output(controller));

        EXPECT_NE(std::string::npos, On(2, c.end).find(Success(2)));
        EXPECT_EQ("constant 0xD5", Output(c.channel)) << "the line hears idle";
        EXPECT_EQ("off", Output(controller));

        On(2, destroy);
        EXPECT_NE(std::string::npos, On(1, destroy).find(Success(1)));
    }
}

// A QSIG D channel whose descriptor hangs up is given up, but the port and the B channel added
// through it stay the slot's: a second D-channel slot gets neither, so no two B-channel slots
// ever stand for the same TDM channel.
TEST_F(SignallingE2E, AQsigDChannelGivenUpKeepsItsPortAndBChannelsUntilDestroyed)
{
    auto createD = [](LGCP::Command::Ref c) { c.select_create().select_ats_qsig().set_side().select_user(); };
    auto createB = [](int of, int subslot) -> Build {
        return [=](LGCP::Command::Ref c) {
            LGCP::AtsQsigBParams::Ref p = c.select_create().select_ats_qsig_b();
            p.set_slot(of);
            p.set_subslot(subslot);
        };
    };
    Created(2, createD);
    Created(3, createB(2, 1));
    ASSERT_TRUE(board.Command("fail hangup /dev/dsp-data").ok);
    EXPECT_EQ("slot 2 deactivated", NextEvent());
    EXPECT_TRUE(launcher.server.WaitFor(e2e::ServerProcess::Err, "; D channel no longer read"));

    std::string const second = On(4, createD);
    EXPECT_NE(std::string::npos, second.find("slot 4, error")) << second;
    std::string const text = e2e::BoardClient::Text(board.Command("dsp-data"));
    EXPECT_NE(std::string::npos, text.find("d-channel 240 open")) << text;
    EXPECT_NE(std::string::npos, text.find("b-channel 0 tdm 241 open")) << text;

    // Destroyed, the slots give both back.
    EXPECT_NE(std::string::npos, On(3, destroy).find(Success(3)));
    EXPECT_NE(std::string::npos, On(2, destroy).find(Success(2)));
    std::string const after = e2e::BoardClient::Text(board.Command("dsp-data"));
    EXPECT_NE(std::string::npos, after.find("d-channel 240 free")) << after;
    EXPECT_NE(std::string::npos, after.find("b-channel 0 tdm 241 free")) << after;
    Created(4, createD);
}

// The BRI network side says nothing of its own stop; the slot reports it, once, and a new
// activation reports the link up again.
TEST_F(SignallingE2E, ABriNetworkSideReportsItsDeactivationOnce)
{
    Created(1, createBri(0, 2));
    Created(2, createPstnIsdn(LGCP::IsdnType::bri, true));
    ASSERT_NE(std::string::npos, On(1, connectTo(2)).find(Success(1)));
    ASSERT_NE(std::string::npos, On(2, connectTo(1)).find(Success(2)));
    EXPECT_EQ("slot 2 activated", NextEvent());
    EXPECT_NE(std::string::npos, On(2, deactivate).find(Success(2)));
    EXPECT_EQ("slot 2 deactivated", NextEvent());
    EXPECT_NE(std::string::npos, On(2, deactivate).find(Success(2)));
    EXPECT_NE(std::string::npos, On(2, activate).find(Success(2)));
    EXPECT_EQ("slot 2 activated", NextEvent()) << "and no second deactivated before it";
}

} // namespace
