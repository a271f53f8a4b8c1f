// The PSTN signalling link slot on the simulated multichannel controller, driven through the
// slot table with the far end of the channel written from Q.703 and Q.921: the channel joined
// by the connect rules for each kind, SS7 alignment and transfer, a primary-rate link
// established, carrying layer 3 and released, the BRI network side joined to its channel both
// ways, trunk status per trunk and kind of line, the answers to userData, the ioctls and the
// counters every 3000 ms.

#include "tests/runtime/empty_pool.h"
#include "tests/signalling/slot_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace linkslots;

class PstnSlotTest : public LinkSlotsTest {
protected:
    Strings CreateSs7(int slot, int trunk, bool emergency = false)
    {
        return Command(slot, testsupport::createSs7(trunk, emergency));
    }

    Strings CreateIsdn(int slot, LGCP::IsdnType::NamedNumber type, bool network)
    {
        return Command(slot, testsupport::createPstnIsdn(type, network));
    }

    Strings CreateCas(int slot)
    {
        return Command(slot, [](LGCP::Command::Ref c) { c.select_create().select_pstn().select_cas().set_trunk(1); });
    }

    Strings Ioctl(int slot, std::function<void(LGCP::IoctlParams::Ref)> const& build)
    {
        return Command(slot, [&](LGCP::Command::Ref c) { build(c.select_ioctl()); });
    }

    Strings RqBSN(int slot)
    {
        return Ioctl(slot, [](LGCP::IoctlParams::Ref p) { p.select_ss7RqBSN(); });
    }

    void TrunkStatus(int trunk, ACP::TrunkType::NamedNumber type, ACP::TrunkState::NamedNumber state)
    {
        LGCP::Signal signal;
        ACP::TrunkStatus::Ref s = signal.select_trunkStatus();
        s.set_trunk(trunk);
        s.set_state(state);
        s.set_slips(0);
        s.set_lossBF(0);
        s.set_lossCarrier(0);
        s.set_lossAIS(0);
        s.set_lossRAI(0);
        s.set_name(std::string());
        s.set_clockMaster(false);
        s.set_type(type);
        Slots::instance()->OnSignal(signal);
    }

    static PstnSlot& Link(int n) { return *dynamic_cast<PstnSlot*>(At(n)); }

    // A BRI network side on slot 2, joined both ways to BRI port 0 channel 2 (slot 1), with
    // the terminal of TEI 64 and the call it set up; the call reference value (flag clear) the
    // controller knows that call by.
    unsigned BriNetworkSideWithACall()
    {
        CreateBri(1, 0, 2);
        CreateIsdn(2, LGCP::IsdnType::bri, true);
        Joins(1, 2);
        EXPECT_EQ(Strings{"slot 2 activated"}, Joins(2, 1));
        Run(1);
        TakeAll(kMcc);
        Send(kMcc, "FC FF 03 0F 12 34 01 FF");
        Run(1);
        Send(kMcc, "02 81 73");
        Run(1);
        Send(kMcc, "00 81 00 00 08 01 01 05 04 03 80 90 A3");
        Strings const out = without(Run(1), "LinkInfo");
        TakeAll(kMcc);
        EXPECT_EQ(1u, out.size());
        if (out.size() != 1 || out[0].size() < 24)
            return 0;
        return std::stoul(out[0].substr(22, 2), nullptr, 16);
    }

    // An SS7 link on slot 2 for E1 trunk 0 timeslot 16 (slot 1), in service against the far end.
    void Ss7InService(bool emergency = false)
    {
        CreateTrunk(1, 0, 16);
        ASSERT_EQ(Strings{Answer(2) + ", success"}, CreateSs7(2, 1, emergency));
        Joins(1, 2);
        EXPECT_EQ("FF FF 01 00", Take(kMcc)) << "SIO";
        Send(kMcc, "FF FF 01 00");
        Run(1);
        EXPECT_EQ(emergency ? "FF FF 01 02" : "FF FF 01 01", Take(kMcc)) << "SIN or SIE";
        Send(kMcc, "FF FF 01 01");
        Run(1);
        Take(kMcc);
        Run(emergency ? 500 : 8200);
        EXPECT_EQ("FF FF 00", Take(kMcc)) << "FISU, proving over";
        Send(kMcc, "FF FF 00");
        Strings const out = without(Run(1), "hdlcLinkInfo");
        ASSERT_EQ((Strings{"slot 2 ioctl ss7LinkInfo state 5", "slot 2 activated"}), without(out, "state 3"));
        TakeAll(kMcc);
    }
};

// ---------------------------------------------------------------- SS7

TEST_F(PstnSlotTest, AnSs7LinkConnectedFromATrunkTimeslotOpensAnSs7ChannelAndStartsAlignment)
{
    CreateTrunk(1, 0, 16);
    CreateSs7(2, 1);
    EXPECT_EQ(0u, mcc->channels().size()) << "nothing opened by the create";
    Joins(1, 2);
    std::vector<MccModel::Info> const open = mcc->channels();
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ(Board::MCC_TYPE_SS7, open[0].record.type);
    HDLC::Params const& p = *Link(2).hdlc().params();
    EXPECT_EQ(0, p.trunk);
    EXPECT_EQ(16, p.timeslot);
    EXPECT_EQ(16, p.tdm);
    EXPECT_EQ(0, p.mode);
    EXPECT_EQ("FF FF 01 00", Take(kMcc));
    Run(1);
    EXPECT_NE(std::string::npos, log->str().find("SS7/L2 [dpc=5, slc=0, trunk=1]")) << log->str();
}

TEST_F(PstnSlotTest, AConnectionFromASlotWithoutATrunkFails)
{
    Command(1, testsupport::createIsdn(LGCP::IsdnType::pri, false));
    CreateSs7(2, 1);
    EXPECT_EQ(Answer(1) + ", error connectFail", Connect(1, 2).back());
    EXPECT_NE(std::string::npos, err->str().find("pstn-slot: invalid trunk number: 4294967295\n"));
    EXPECT_EQ(-1, Link(2).hdlc().params()->tdm) << "nothing changed";
}

TEST_F(PstnSlotTest, AlignedAndInServiceMsusGoBothWaysAndTheBsnIsReported)
{
    Ss7InService();
    EXPECT_EQ((Strings{"slot 2 ioctl ss7BSN 127", Answer(2) + ", success"}), RqBSN(2));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, UserData(2, "83 01 02 03"));
    EXPECT_EQ("FF 80 04 83 01 02 03", Take(kMcc));
    // The far end's first MSU, acknowledging ours.
    Send(kMcc, "80 80 05 83 11 22 33 44");
    EXPECT_EQ(Strings{"slot 2 userData 83 11 22 33 44"}, Run(1));
    EXPECT_EQ((Strings{"slot 2 ioctl ss7BSN 0", Answer(2) + ", success"}), RqBSN(2));
}

TEST_F(PstnSlotTest, UserDataTheLinkDropsIsAnsweredWithAnError)
{
    CreateSs7(3, 1);
    EXPECT_EQ(Strings{Answer(3) + ", error insufficientResources"}, UserData(3, "83 01 02 03")) << "not in service";
    Ss7InService();
    EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, UserData(2, "83 01")) << "too short for an MSU";
    EXPECT_EQ(Strings{Answer(2) + ", success"}, UserData(2, "83 01 02"));
}

TEST_F(PstnSlotTest, EmergencyAlignmentProvesIn500Ms)
{
    Ss7InService(true);
}

TEST_F(PstnSlotTest, AnE1TrunksLossTakesItsSs7LinkIdleOnceAndNormalDoesNotRestartIt)
{
    Ss7InService();
    TrunkStatus(0, ACP::TrunkType::e1, ACP::TrunkState::lossCarrier);
    Strings const out = without(Out(), "hdlcLinkInfo");
    EXPECT_EQ((Strings{"slot 2 ioctl ss7LinkInfo state 0", "slot 2 ioctl ss7LinkInfo state 0", "slot 2 deactivated"}),
              out);
    EXPECT_EQ("FF FF 01 03", Take(kMcc)) << "SIOS";
    TrunkStatus(0, ACP::TrunkType::e1, ACP::TrunkState::lossCarrier);
    TrunkStatus(0, ACP::TrunkType::e1, ACP::TrunkState::normal);
    EXPECT_EQ(Strings{}, Out());
    EXPECT_EQ("none", Take(kMcc));
    EXPECT_EQ(SS7::SLC::State::idle, Link(2).slc->get_state_id());
}

TEST_F(PstnSlotTest, OnlyTheStatusOfItsOwnE1TrunkActsOnAnSs7Link)
{
    Ss7InService();
    // A BRI port with the trunk's number is another line; so is another E1 trunk.
    TrunkStatus(0, ACP::TrunkType::bri, ACP::TrunkState::lossCarrier);
    TrunkStatus(1, ACP::TrunkType::e1, ACP::TrunkState::lossCarrier);
    EXPECT_EQ(Strings{}, Out());
    EXPECT_EQ(SS7::SLC::State::worked, Link(2).slc->get_state_id());
    EXPECT_EQ("none", Take(kMcc));
}

TEST_F(PstnSlotTest, DeactivateThenActivateStartsANewAlignmentOnAFreshChannel)
{
    Ss7InService();
    Strings const out = without(Deactivate(2), "LinkInfo");
    EXPECT_EQ((Strings{"slot 2 deactivated", Answer(2) + ", success"}), out);
    EXPECT_EQ("FF FF 01 03", Take(kMcc));
    EXPECT_EQ(1u, mcc->channels().size()) << "the channel stays open";
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Activate(2));
    Core::instance().reap();
    std::vector<MccModel::Info> const open = mcc->channels();
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ("FF FF 01 00", Take(open[0].tdm)) << "SIO on the channel opened afresh";
}

TEST_F(PstnSlotTest, Ss7LogSwitchesTheLinksTracesAndIsdnSlotsRefuseSs7Ioctls)
{
    CreateSs7(2, 1);
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Ioctl(2, [](LGCP::IoctlParams::Ref p) {
                  LGCP::SS7L2Log::Ref l = p.select_ss7Log();
                  l.set_state(true);
                  l.set_raw_receive(false);
                  l.set_raw_transmit(true);
                  l.set_mtp_transmit(false);
                  l.set_mtp_receive(true);
                  l.set_mtp_activate(false);
                  l.set_timers(true);
                  l.set_msu_processing(false);
              }));
    SS7::SLC::Trace const& t = Link(2).slc->trace;
    EXPECT_EQ((std::vector<bool>{true, false, true, false, true, false, true, false}),
              (std::vector<bool>{t.state, t.raw_receive, t.raw_transmit, t.mtp_transmit, t.mtp_receive,
                                 t.mtp_activate, t.timers, t.msu_processing}));
    CreateIsdn(3, LGCP::IsdnType::pri, false);
    EXPECT_EQ(Strings{Answer(3) + ", error unsupported"}, RqBSN(3));
    EXPECT_EQ(Strings{Answer(2) + ", error unsupported"},
              Ioctl(2, [](LGCP::IoctlParams::Ref p) { p.select_dtmf_disable(); }));
}

TEST_F(PstnSlotTest, CountersEvery3000MsWithIsdnInfoOnlyWhenItChanged)
{
    CreateSs7(2, 1);
    CreateIsdn(3, LGCP::IsdnType::pri, false);
    EXPECT_EQ((Strings{"slot 2 ioctl hdlcLinkInfo 0 0 0 0 0", "slot 2 ioctl ss7LinkInfo state 0",
                       "slot 3 ioctl hdlcLinkInfo 0 0 0 0 0", "slot 3 ioctl isdnLinkInfo state 3"}),
              Run(3000));
    EXPECT_EQ((Strings{"slot 2 ioctl hdlcLinkInfo 0 0 0 0 0", "slot 2 ioctl ss7LinkInfo state 0",
                       "slot 3 ioctl hdlcLinkInfo 0 0 0 0 0"}),
              Run(3000));
}

// ---------------------------------------------------------------- Q.921

TEST_F(PstnSlotTest, APrimaryRateLinkEstablishesCarriesLayer3AndIsReleasedByThePeer)
{
    CreateTrunk(1, 0, 16);
    CreateIsdn(2, LGCP::IsdnType::pri, false);
    Joins(1, 2);
    EXPECT_EQ(Board::MCC_TYPE_DATA, mcc->channels().at(0).record.type);
    EXPECT_EQ("00 01 7F", Take(kMcc)) << "SABME, P=1";
    Send(kMcc, "00 01 73");
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 6", "slot 2 activated"}), without(Run(1), "hdlcLinkInfo"));

    EXPECT_EQ(Strings{Answer(2) + ", success"}, UserData(2, "08 01 01 05 04 03 80 90 A3"));
    EXPECT_EQ("00 01 00 00 08 01 01 05 04 03 80 90 A3", Take(kMcc)) << "I frame N(S)=0 N(R)=0";
    Send(kMcc, "02 01 00 02 08 01 81 02 18 01 89");
    EXPECT_EQ(Strings{"slot 2 userData 08 01 81 02 18 01 89"}, without(Run(1), "LinkInfo"));
    EXPECT_EQ("02 01 01 02", Take(kMcc)) << "RR response N(R)=1";

    Send(kMcc, "02 01 53");
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 3", "slot 2 ioctl hdlcLinkInfo 4 0 0 0 3", "slot 2 deactivated"}),
              Run(1));
    EXPECT_EQ("02 01 73", Take(kMcc)) << "UA, F=1";
}

// The controller channel a failed channel had goes back to the driver: nothing of the link's
// stays in the switch for whoever gets it next.
TEST_F(PstnSlotTest, AChannelThatFailsLeavesTheTimeslot)
{
    CreateTrunk(1, 0, 16);
    CreateIsdn(2, LGCP::IsdnType::pri, false);
    Joins(1, 2);
    EXPECT_EQ("output 16 source " + std::to_string(kMcc), hal->outputText(16));
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::ReadError, 0, EIO);
    Send(kMcc, "00 01 73");
    Run(1);
    EXPECT_FALSE(Link(2).hdlc().is_open());
    EXPECT_EQ("output 16 constant 0xD5", hal->outputText(16));
    EXPECT_EQ("output " + std::to_string(kMcc) + " off", hal->outputText(kMcc));
}

TEST_F(PstnSlotTest, AQ921LinkThatRefusesMessagesSaysSoAndReportsCongestion)
{
    CreateIsdn(2, LGCP::IsdnType::pri, false);
    // Not established: messages wait in the link's queue, up to its limit.
    for (int i = 0; i < 128; ++i) {
        Strings const out = UserData(2, "08 01 01 05");
        ASSERT_EQ(Answer(2) + ", success", out.back()) << i;
        if (i == 88) {
            EXPECT_EQ("slot 2 ioctl isdnLinkStatus congested", out.front());
        }
    }
    EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, UserData(2, "08 01 01 05"));
    EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, UserData(2, "")) << "an empty message";
}

TEST_F(PstnSlotTest, ABriUserLinkOpensOnlyOnceBothDirectionsAreJoined)
{
    CreateBri(1, 0, 2);
    CreateIsdn(2, LGCP::IsdnType::bri, false);
    Joins(1, 2);
    EXPECT_EQ(0u, mcc->channels().size());
    Joins(2, 1);
    std::vector<MccModel::Info> const open = mcc->channels();
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ(Board::MCC_TYPE_BRI, open[0].record.type);
    HDLC::Params const& p = *Link(2).hdlc().params();
    EXPECT_EQ(2, p.tdm);
    EXPECT_EQ(2, p.tdm2);
    EXPECT_EQ(2, p.mode);
}

// A released connection takes the channel it brought with it: a BRI link whose two connections
// were released, then connected from another channel of the port, waits for its transmit
// connection and puts nothing on the channel it had.
TEST_F(PstnSlotTest, ABriLinkForgetsTheChannelsOfItsReleasedConnections)
{
    for (bool network : {false, true}) {
        SCOPED_TRACE(network ? "network side" : "user side");
        CreateBri(1, 0, 2);
        CreateIsdn(2, LGCP::IsdnType::bri, network);
        Joins(1, 2);
        Joins(2, 1);
        Run(1);
        TakeAll(kMcc);
        EXPECT_EQ("output 2 source " + std::to_string(kMcc), hal->outputText(2));
        EXPECT_EQ("output " + std::to_string(kMcc) + " source 2", hal->outputText(kMcc));

        Command(2, [](LGCP::Command::Ref c) { c.select_disconnect(); });
        Command(1, [](LGCP::Command::Ref c) { c.select_disconnect(); });
        Run(1);
        TakeAll(kMcc);
        EXPECT_EQ(-1, Link(2).hdlc().params()->tdm);
        EXPECT_EQ(-1, Link(2).hdlc().params()->tdm2);
        EXPECT_EQ("output 2 constant 0xD5", hal->outputText(2));
        EXPECT_EQ("output " + std::to_string(kMcc) + " off", hal->outputText(kMcc));

        CreateBri(3, 0, 1);
        EXPECT_EQ(Strings{}, without(Joins(3, 2), "LinkInfo")) << "one connection opens nothing";
        EXPECT_EQ(1, Link(2).hdlc().params()->tdm);
        EXPECT_EQ(-1, Link(2).hdlc().params()->tdm2);
        EXPECT_EQ("output 2 constant 0xD5", hal->outputText(2));
        EXPECT_EQ(Strings{}, without(Run(1), "LinkInfo"));
        EXPECT_EQ(Strings{}, TakeAll(kMcc));

        for (int slot : {3, 2, 1})
            Destroy(slot);
        Core::instance().reap();
    }
}

TEST_F(PstnSlotTest, TheBriNetworkSideHandsATerminalItsTeiAndCarriesItsCalls)
{
    CreateBri(1, 0, 2);
    CreateIsdn(2, LGCP::IsdnType::bri, true);
    Joins(1, 2);
    EXPECT_EQ(Strings{"slot 2 activated"}, Joins(2, 1));
    Run(1);
    EXPECT_EQ("FE FF 03 0F 00 00 04 FF", Take(kMcc)) << "identity check request, Ai 127";

    // A terminal asks for a TEI (Ri 0x1234 as it sends it) and gets 64; the network side then
    // establishes the terminal's link, which the terminal accepts.
    Send(kMcc, "FC FF 03 0F 12 34 01 FF");
    Run(1);
    EXPECT_EQ("FE FF 03 0F 12 34 02 81", Take(kMcc));
    EXPECT_EQ("02 81 7F", Take(kMcc)) << "SABME, P=1";
    Send(kMcc, "02 81 73");
    Run(1);
    Send(kMcc, "00 81 00 00 08 01 01 05 04 03 80 90 A3");
    Strings const out = without(Run(1), "LinkInfo");
    ASSERT_EQ(1u, out.size());
    // The call reference towards the controller is the network side's to choose.
    EXPECT_EQ(0u, out[0].find("slot 2 userData 08 01 ")) << out[0];
    EXPECT_EQ(out[0].size() - 18, out[0].find(" 05 04 03 80 90 A3")) << out[0];
    std::string const cref = out[0].substr(22, 2);
    Strings const acked = TakeAll(kMcc);
    ASSERT_FALSE(acked.empty());
    EXPECT_EQ("00 81 01 02", acked.back().substr(0, 11)) << "RR N(R)=1";

    // The answer goes to that terminal in an I frame.
    unsigned const flagged = std::stoul(cref, nullptr, 16) | 0x80;
    char answer[32];
    std::snprintf(answer, sizeof answer, "08 01 %02X 02 18 01 89", flagged);
    EXPECT_EQ(Strings{Answer(2) + ", success"}, UserData(2, answer));
    EXPECT_EQ(std::string("02 81 00 03 ") + answer, Take(kMcc)) << "I, N(S)=0 N(R)=1, P=1";
}

// The network side has no supervision of its own that would notice its channel going: a
// channel that reads nothing is closed once and the slot reports itself deactivated.
TEST_F(PstnSlotTest, ABriNetworkSideWhoseChannelReadsNothingIsDeactivatedOnce)
{
    CreateBri(1, 0, 2);
    CreateIsdn(2, LGCP::IsdnType::bri, true);
    Joins(1, 2);
    EXPECT_EQ(Strings{"slot 2 activated"}, Joins(2, 1));
    Run(1);
    TakeAll(kMcc);
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::ReadEmpty, 0, 0, 1000);
    Send(kMcc, "FC FF 03 0F 12 34 01 FF");
    VirtualTime::waits.clear();
    EXPECT_EQ(Strings{"slot 2 deactivated"}, without(Run(100), "LinkInfo")) << err->str();
    EXPECT_LT(VirtualTime::waits.size(), 10u) << "the loop does not spin on the descriptor";
    EXPECT_EQ(Strings{}, without(Run(60000), "LinkInfo"));
}

TEST_F(PstnSlotTest, ACasSlotOpensItsChannelAndCarriesNothing)
{
    CreateTrunk(1, 0, 16);
    CreateCas(2);
    Joins(1, 2);
    std::vector<MccModel::Info> const open = mcc->channels();
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ(Board::MCC_TYPE_SS7, open[0].record.type);
    EXPECT_EQ(Strings{Answer(2) + ", success"}, UserData(2, "01 02 03")) << "taken, and sent nowhere";
    EXPECT_EQ("none", Take(kMcc));
    Send(kMcc, "01 02 03");
    EXPECT_EQ(Strings{}, Run(1));
    EXPECT_EQ(Strings{"slot 2 ioctl hdlcLinkInfo 0 0 0 0 1"}, Run(3000));
}

TEST_F(PstnSlotTest, AChannelThatCannotBeOpenedIsReportedDeactivatedAndDestroyClosesIt)
{
    CreateTrunk(1, 0, 16);
    CreateSs7(2, 1);
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::Open, 0, ENOENT);
    EXPECT_EQ(Strings{"slot 2 deactivated"}, Joins(1, 2));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Activate(2));
    EXPECT_EQ(1u, mcc->channels().size());
    // Taken off the trunk first, the link goes down as any disconnected link does.
    EXPECT_EQ((Strings{"slot 2 deactivated", Answer(2) + ", success"}), without(Destroy(2), "LinkInfo"));
    Core::instance().reap();
    EXPECT_EQ(0u, mcc->channels().size());
    EXPECT_EQ(Strings{}, Run(3000)) << "nothing from a destroyed slot";
}

// ---------------------------------------------------------------- what a link does not send

// A message the BRI network side cannot give any terminal is not sent: the controller hears so.
TEST_F(PstnSlotTest, UserDataTheBriNetworkSideHasNoTerminalForIsAnsweredWithAnError)
{
    unsigned const cref = BriNetworkSideWithACall();
    ASSERT_NE(0u, cref);
    char other[32];
    std::snprintf(other, sizeof other, "08 01 %02X 02 18 01 89", (cref + 1) | 0x80);
    struct Case {
        std::string message;
        char const* why;
    };
    Case const cases[] = {
        {other, "a call of the terminals that none of them has"},
        {"08 01 07 4D 08 02 80 90", "a call of the controller's that no terminal has answered"},
        {"08 02 80 01 4D 08 02 80 90", "a two-octet call reference on a RELEASE"},
        {"08 01", "too short to be routed"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, UserData(2, c.message)) << c.why;
        EXPECT_EQ("none", Take(kMcc)) << c.why;
    }
    // The terminal's own call still goes through.
    char answer[32];
    std::snprintf(answer, sizeof answer, "08 01 %02X 02 18 01 89", cref | 0x80);
    EXPECT_EQ(Strings{Answer(2) + ", success"}, UserData(2, answer));
    EXPECT_EQ(std::string("02 81 00 03 ") + answer, Take(kMcc));
}

TEST_F(PstnSlotTest, ASetupTheBriNetworkSideHasNoBufferToBroadcastIsAnsweredWithAnError)
{
    BriNetworkSideWithACall();
    {
        // One block: the message itself, and none for the frame that would carry it.
        EmptyPool pool(1);
        EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, UserData(2, "08 01 02 05 04 03 80 90 A3"));
    }
    EXPECT_EQ("none", Take(kMcc));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, UserData(2, "08 01 02 05 04 03 80 90 A3"));
    EXPECT_EQ("02 FF 03 08 01 02 05 04 03 80 90 A3", Take(kMcc)) << "UI to every terminal";
}

// An I frame carries at most N201 = 260 octets of layer 3.
TEST_F(PstnSlotTest, AQ921LinkRefusesAMessageLongerThanOneFrameCarries)
{
    CreateTrunk(1, 0, 16);
    CreateIsdn(2, LGCP::IsdnType::pri, false);
    Joins(1, 2);
    EXPECT_EQ("00 01 7F", Take(kMcc));
    Send(kMcc, "00 01 73");
    Run(1);
    std::string longest = "08 01 01 7B";
    for (int i = 4; i < 260; ++i)
        longest += " 1C";
    EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, UserData(2, longest + " 1C"));
    EXPECT_EQ("none", Take(kMcc)) << "no oversize frame";
    EXPECT_EQ(Strings{Answer(2) + ", success"}, UserData(2, longest));
    EXPECT_EQ("00 01 00 00 " + longest, Take(kMcc));
}

// ---------------------------------------------------------------- deactivation

// The BRI network side reports nothing of its own stop; the slot says it, once a start.
TEST_F(PstnSlotTest, TheBriNetworkSideReportsItsDeactivationOnceEveryTime)
{
    CreateBri(1, 0, 2);
    CreateIsdn(2, LGCP::IsdnType::bri, true);
    Joins(1, 2);
    EXPECT_EQ(Strings{"slot 2 activated"}, Joins(2, 1));
    EXPECT_EQ((Strings{"slot 2 deactivated", Answer(2) + ", success"}), without(Deactivate(2), "LinkInfo"));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, without(Deactivate(2), "LinkInfo")) << "already down";
    EXPECT_EQ((Strings{"slot 2 activated", Answer(2) + ", success"}), without(Activate(2), "LinkInfo"));

    // Released on both connections (the receive one first): reported with the first.
    auto disconnect = [this](int slot) {
        return without(without(Command(slot, [](LGCP::Command::Ref c) { c.select_disconnect(); }), "signal "),
                       "LinkInfo");
    };
    EXPECT_EQ((Strings{"slot 2 deactivated", Answer(2) + ", success"}), disconnect(2));
    EXPECT_EQ(Strings{Answer(1) + ", success"}, disconnect(1));
}

} // namespace
