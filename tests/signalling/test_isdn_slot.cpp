// The ISDN and QSIG D-channel slots on the simulated "/dev/mcc/ctl" and "/dev/dsp-data", driven
// through the slot table with the far end written from Q.921: the channel allocated per link
// type, readiness from the descriptor, a link established carrying layer 3 both ways, the BRI
// network side handing out a TEI, refused creates, a descriptor that reads nothing or hangs up,
// and the QSIG B channels added and removed in either order of teardown.

#include "tests/runtime/empty_pool.h"
#include "tests/signalling/slot_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace linkslots;

// Fixture for the D-channel slots: commands to create ISDN, QSIG D and QSIG B slots on top of the
// shared slot table. ISDN frames are read and written on the controller channel at kMcc, and QSIG
// frames through qsig->dFrames() on timeslot 240.
class IsdnSlotTest : public LinkSlotsTest {
protected:
    Strings CreateIsdn(int slot, LGCP::IsdnType::NamedNumber type, bool network)
    {
        return Command(slot, testsupport::createIsdn(type, network));
    }

    // Only the side is set, so the timeslot comes from the dsp-data port; the later tests see 240.
    Strings CreateQsig(int slot)
    {
        return Command(slot, [](LGCP::Command::Ref c) { c.select_create().select_ats_qsig().set_side().select_user(); });
    }

    // `of` is the slot number of the QSIG D-channel slot. The subslot picks the B channel: subslot
    // 3 gives channel 240 + 3 = 243, and the test names it B channel 2. Subslot 1 gives 241, which
    // is B channel 0.
    Strings CreateQsigB(int slot, int of, int subslot)
    {
        return Command(slot, [=](LGCP::Command::Ref c) {
            LGCP::AtsQsigBParams::Ref p = c.select_create().select_ats_qsig_b();
            p.set_slot(of);
            p.set_subslot(subslot);
        });
    }

    // Dereferences the dynamic_cast unchecked, so call it only for slots created as ISDN or QSIG D
    // slots.
    static IsdnSlot& D(int n) { return *dynamic_cast<IsdnSlot*>(At(n)); }

    // A PRI link of the user side on `slot`, activated and established by the far end's UA.
    void Establish(int slot)
    {
        // The Run(1) before Activate lets the first pollout mark the slot ready. The Take drops
        // the SABME the activation writes, and the UA sent back brings the link up.
        CreateIsdn(slot, LGCP::IsdnType::pri, false);
        Run(1);
        Activate(slot);
        Take(kMcc);
        Send(kMcc, "00 01 73");
        Run(1);
    }
};

// Both records match except for the type: BRI asks for MCC_TYPE_BRI and PRI for MCC_TYPE_DATA,
// each with 512-octet receive packets and thresholds of 1.
TEST_F(IsdnSlotTest, TheLinkTypeChoosesTheChannelType)
{
    ASSERT_EQ(Strings{Answer(2) + ", success"}, CreateIsdn(2, LGCP::IsdnType::bri, false));
    ASSERT_EQ(Strings{Answer(3) + ", success"}, CreateIsdn(3, LGCP::IsdnType::pri, false));
    std::vector<MccModel::Info> const open = mcc->channels();
    ASSERT_EQ(2u, open.size());
    Board::mcc_allocate bri;
    bri.type = Board::MCC_TYPE_BRI;
    bri.rxPacketSize = 512;
    bri.rxThreshold = 1;
    bri.txThreshold = 1;
    Board::mcc_allocate pri = bri;
    pri.type = Board::MCC_TYPE_DATA;
    EXPECT_EQ(bri, open[0].record);
    EXPECT_EQ(pri, open[1].record);
    EXPECT_EQ(kMcc, D(2).tdmChannel());
    EXPECT_EQ(kMcc, At(2)->GetTransmitChannel());
    // Channels are handed out from kMcc in create order, so slot 3's PRI channel is kMcc + 1 =
    // 257.
    EXPECT_EQ(kMcc + 1, At(3)->GetReceiveChannel());
}

TEST_F(IsdnSlotTest, TheSlotIsReadyFromTheFirstPolloutAndAFullChannelHoldsFramesBack)
{
    CreateIsdn(2, LGCP::IsdnType::pri, false);
    EXPECT_FALSE(D(2).is_ready());
    Run(1);
    EXPECT_TRUE(D(2).is_ready());
    mcc->queueLimit = 1;
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Activate(2));
    EXPECT_EQ("00 01 7F", Take(kMcc));
    Send(kMcc, "00 01 73");
    Run(1);
    UserData(2, "08 01 01 05");
    UserData(2, "08 01 01 7B");
    EXPECT_FALSE(D(2).is_ready()) << "the second I frame found the far end's queue full";
    EXPECT_EQ("00 01 00 00 08 01 01 05", Take(kMcc));
    Run(1);
    EXPECT_EQ("00 01 02 00 08 01 01 7B", Take(kMcc)) << "sent once the channel took frames again";
    EXPECT_TRUE(D(2).is_ready());
}

TEST_F(IsdnSlotTest, AnEstablishedLinkCarriesOneIFrameAMessageBothWays)
{
    CreateIsdn(2, LGCP::IsdnType::pri, false);
    Run(1);
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Activate(2));
    EXPECT_EQ("00 01 7F", Take(kMcc));
    Send(kMcc, "00 01 73");
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 6", "slot 2 activated"}), Run(1));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, UserData(2, "08 01 01 05 04 03 80 90 A3"));
    EXPECT_EQ("00 01 00 00 08 01 01 05 04 03 80 90 A3", Take(kMcc));
    Send(kMcc, "02 01 00 02 08 01 81 02 18 01 89");
    EXPECT_EQ(Strings{"slot 2 userData 08 01 81 02 18 01 89"}, Run(1));
    EXPECT_EQ("02 01 01 02", Take(kMcc)) << "RR response, N(R)=1";
    EXPECT_EQ(Strings{Answer(2) + ", error unsupported"},
              Command(2, [](LGCP::Command::Ref c) { c.select_ioctl().select_ss7RqBSN(); }));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Deactivate(2));
    EXPECT_EQ("00 01 53", Take(kMcc)) << "DISC, P=1";
    Send(kMcc, "00 01 73");
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 3", "slot 2 deactivated"}), Run(1));
}

// On the network side, Activate reports activated at once, before any terminal shows up. The
// terminal's identity request carries Ri 12 34, and the assignment echoes that Ri with Ai octet
// 81, TEI 64. The SABME after it is addressed to TEI 64 (address 02 81).
TEST_F(IsdnSlotTest, ABriLinkOnTheNetworkSideHandsATerminalItsTei)
{
    CreateIsdn(2, LGCP::IsdnType::bri, true);
    Run(1);
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 6", "slot 2 activated", Answer(2) + ", success"}), Activate(2));
    Run(1);
    EXPECT_EQ("FE FF 03 0F 00 00 04 FF", Take(kMcc)) << "identity check request, Ai 127";
    Send(kMcc, "FC FF 03 0F 12 34 01 FF");
    Run(1);
    EXPECT_EQ("FE FF 03 0F 12 34 02 81", Take(kMcc)) << "identity assigned, TEI 64";
    EXPECT_EQ("02 81 7F", Take(kMcc)) << "SABME, P=1";
    Send(kMcc, "02 81 73");
    Send(kMcc, "00 81 00 00 08 01 01 05 04 03 80 90 A3");
    Strings const out = Run(1);
    ASSERT_EQ(1u, out.size());
    EXPECT_NE(std::string::npos, out[0].find(" 05 04 03 80 90 A3")) << out[0];
    // Two octets of user data are refused as too short, with insufficientResources.
    EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, UserData(2, "08 01")) << "too short";
}

TEST_F(IsdnSlotTest, ATimeslotThatCannotBeLearntRefusesTheCreate)
{
    // The timeslot request fails after the allocate succeeded. The channel must still be freed
    // once the descriptor is reaped, as the next expectation checks.
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::Request, Board::MCC_TIMESLOT, EIO);
    EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, CreateIsdn(2, LGCP::IsdnType::pri, false));
    EXPECT_NE(std::string::npos, err->str().find("mcc/isdn: MCC_TIMESLOT fail: Input/output error"));
    Core::instance().reap();
    EXPECT_EQ(0u, mcc->channels().size()) << "the allocated channel went with its descriptor";

    // For QSIG the timeslot is asked of the dsp-data port, so its failure is logged under its own
    // text.
    FailOn(Board::DspData::path, Board::Sim::Fault::Request, Board::DspData::qsigTimeslot, EIO);
    EXPECT_EQ(Strings{Answer(3) + ", error insufficientResources"}, CreateQsig(3));
    EXPECT_NE(std::string::npos, err->str().find("mcc/isdn: QSIG timeslot request fail: Input/output error"));
}

// Each fault refuses one create, which leaves slot 2 free for the next attempt. The QSIG one uses
// slot 3 only to show that the port's open failure is logged on its own.
TEST_F(IsdnSlotTest, DevicesThatCannotBeOpenedOrAllocatedRefuseTheCreate)
{
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::Open, 0, ENODEV);
    EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, CreateIsdn(2, LGCP::IsdnType::pri, false));
    EXPECT_NE(std::string::npos, err->str().find("mcc/isdn: fail to open MCC device: No such device"));
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::Request, Board::MCC_ALLOCATE, ENOSPC);
    EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, CreateIsdn(2, LGCP::IsdnType::pri, false));
    EXPECT_NE(std::string::npos, err->str().find("mcc/isdn: MCC_ALLOCATE fail: No space left on device"));
    FailOn(Board::DspData::path, Board::Sim::Fault::Open, 0, ENODEV);
    EXPECT_EQ(Strings{Answer(3) + ", error insufficientResources"}, CreateQsig(3));
    EXPECT_NE(std::string::npos, err->str().find("mcc/isdn: fail to open dsp-data device: No such device"));
}

TEST_F(IsdnSlotTest, ADescriptorThatReadsNothingIsGivenUpOnceAndTheSlotDeactivated)
{
    Establish(2);
    // After this fault the descriptor reads nothing, and the frame sent next wakes the loop to
    // read it.
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::ReadEmpty, 0, 0, 1000);
    Send(kMcc, "02 01 00 00 08 01 81 02 18 01 89");
    // The waits are cleared so that only the 100 ms after the fault are counted. Fewer than 10 of
    // them shows the loop is not woken again and again on the dead descriptor.
    VirtualTime::waits.clear();
    Strings const out = Run(100);
    EXPECT_LT(VirtualTime::waits.size(), 10u) << "the loop does not spin on the descriptor";
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 5", "slot 2 deactivated"}), out);
    EXPECT_EQ(1, linktest::lines(err->str(), "read 0 bytes; D channel no longer read"));
    // Position 0 shows the line starts the error stream, with no slot prefix before it.
    EXPECT_EQ(0u, err->str().find("read 0 bytes")) << "no prefix: " << err->str();
    // -1 means the loop no longer watches the descriptor.
    EXPECT_EQ(-1, D(2).watchedFd());
    // The link, releasing towards a peer that is gone, reports nothing more.
    EXPECT_EQ(Strings{}, without(Run(10000), "LinkInfo"));
}

// The EmptyPool scope makes input wait in the driver instead of being read and lost. The bound on
// waits allows two per retry pause plus a margin: with retryMs of 10 it would be 2 * 100 / 10 + 10
// = 30.
TEST_F(IsdnSlotTest, WithThePoolEmptyAFrameWaitsInTheDriverWithOneLineAndComesUpLater)
{
    Establish(2);
    {
        EmptyPool pool;
        Send(kMcc, "02 01 00 00 08 01 81 02 18 01 89");
        VirtualTime::waits.clear();
        EXPECT_EQ(Strings{}, Run(100));
        // The channel is looked at again after each pause, not on every pass.
        EXPECT_LT(VirtualTime::waits.size(), 2 * 100u / InputPoolWait::retryMs + 10);
        EXPECT_EQ(1, linktest::lines(err->str(), "no packet buffer free: input waits"));
        EXPECT_EQ(0u, err->str().find("no packet buffer free")) << "no prefix: " << err->str();
        EXPECT_EQ(std::string::npos, err->str().find("no longer read"));
    }
    // Once the scope ends and buffers are back, the waiting frame comes up within 20 ms, and the
    // descriptor is still watched.
    EXPECT_EQ(Strings{"slot 2 userData 08 01 81 02 18 01 89"}, Run(20));
    EXPECT_NE(-1, D(2).watchedFd());
}

// Replacing the model drops the port under the open descriptor. The hang-up is reported once as
// state 3 and deactivated, again without a busy loop.
TEST_F(IsdnSlotTest, AQsigDChannelThatHangsUpIsGivenUpOnce)
{
    CreateQsig(2);
    Run(1);
    // The port's driver goes away: every open of it ends.
    Core::instance().setModel(Board::DspData::path, std::make_unique<DspDataModel>());
    VirtualTime::waits.clear();
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 3", "slot 2 deactivated"}), Run(100));
    EXPECT_LT(VirtualTime::waits.size(), 10u);
    EXPECT_EQ(1, linktest::lines(err->str(), "ats-qsig: read 0 bytes; D channel no longer read"));
}

// The D channel given up stays the slot's, and so do the B channels added through it: no other
// D-channel slot gets the port while they are in use.
TEST_F(IsdnSlotTest, AQsigDChannelGivenUpKeepsThePortAndItsBChannelsUntilItIsDestroyed)
{
    // B channel 0 is taken through slot 2 before the D channel is given up, so the test can check
    // it stays owned afterwards.
    CreateQsig(2);
    ASSERT_EQ(Strings{Answer(3) + ", success"}, CreateQsigB(3, 2, 1));
    Run(1);
    FailOn(Board::DspData::path, Board::Sim::Fault::ReadEmpty, 0, 0, 1000);
    // This frame is what makes the slot read and find the descriptor empty.
    Send(qsig->dFrames(), 240, "00 01 73");
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 3", "slot 2 deactivated"}), Run(100));
    EXPECT_EQ(Strings{}, without(Run(10000), "LinkInfo")) << "reported once";
    Core::instance().reap();
    EXPECT_NE(nullptr, qsig->dOwner());
    EXPECT_NE(nullptr, qsig->bOwner(0));

    // Both refusals show the port and B channel 0 are still held, even though slot 2 stopped
    // reading.
    EXPECT_EQ(Strings{Answer(4) + ", error insufficientResources"}, CreateQsig(4)) << "the port is still slot 2's";
    EXPECT_EQ(Strings{Answer(5) + ", error insufficientResources"}, CreateQsigB(5, 2, 1)) << "B channel 0 is slot 3's";
    // The B channel goes back through the descriptor kept.
    EXPECT_EQ(Strings{Answer(3) + ", success"}, Destroy(3));
    EXPECT_EQ(nullptr, qsig->bOwner(0));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Destroy(2));
    Core::instance().reap();
    EXPECT_EQ(nullptr, qsig->dOwner());
    // After the reap frees the port, a new D-channel slot gets timeslot 240 again.
    EXPECT_EQ(Strings{Answer(4) + ", success"}, CreateQsig(4));
    EXPECT_EQ(240, D(4).tdmChannel());
}

// The same for the channel of an ISDN slot: the controller still knows it as the slot's.
TEST_F(IsdnSlotTest, AnIsdnChannelGivenUpStaysAllocatedUntilTheSlotIsDestroyed)
{
    // The give-up must not free the controller channel. Another PRI slot then gets a different
    // channel, and destroying slot 2 leaves only slot 3's channel open.
    Establish(2);
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::ReadEmpty, 0, 0, 1000);
    Send(kMcc, "02 01 00 00 08 01 81 02 18 01 89");
    Run(100);
    Core::instance().reap();
    ASSERT_EQ(1u, mcc->channels().size());
    EXPECT_EQ(kMcc, mcc->channels()[0].tdm);
    ASSERT_EQ(Strings{Answer(3) + ", success"}, CreateIsdn(3, LGCP::IsdnType::pri, false));
    EXPECT_NE(kMcc, D(3).tdmChannel());
    Destroy(2);
    Core::instance().reap();
    ASSERT_EQ(1u, mcc->channels().size());
}

// The network side reports nothing of its own stop: the slot reports it, once a start, with
// the link's figures as the user side's slot does.
TEST_F(IsdnSlotTest, ABriLinkOnTheNetworkSideReportsItsDeactivationOnceEveryTime)
{
    // Each network-side activate and deactivate is reported in the same command, just before the
    // answer. A second Deactivate while down only answers.
    CreateIsdn(2, LGCP::IsdnType::bri, true);
    Run(1);
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 6", "slot 2 activated", Answer(2) + ", success"}), Activate(2));
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 3", "slot 2 deactivated", Answer(2) + ", success"}),
              Deactivate(2));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Deactivate(2)) << "already down";
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 6", "slot 2 activated", Answer(2) + ", success"}), Activate(2));
    // Its channel given up: once more, and not again.
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::ReadEmpty, 0, 0, 1000);
    // This unit only makes the slot read, and the fault turns that read into a give-up. It is
    // reported once, and the Deactivate after it finds nothing more to report.
    Send(kMcc, "FC FF 03 0F 12 34 01 FF");
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 3", "slot 2 deactivated"}), Run(100));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Deactivate(2));
}

// The QSIG D slot uses the port's timeslot 240 for its channel and, judging by the header checked
// below, as the LAPD link's number.
TEST_F(IsdnSlotTest, AQsigDChannelIsThePortsTimeslotAndItsLinkNumber)
{
    ASSERT_EQ(Strings{Answer(2) + ", success"}, CreateQsig(2));
    EXPECT_EQ(240, D(2).tdmChannel());
    EXPECT_EQ(240, At(2)->GetTransmitChannel());
    EXPECT_STREQ("ATS-QSIG", At(2)->GetName());
    EXPECT_NE(nullptr, qsig->dOwner());
    Run(1);
    Activate(2);
    EXPECT_EQ("00 01 7F", Take(qsig->dFrames(), 240));
    Send(qsig->dFrames(), 240, "00 01 73");
    EXPECT_EQ((Strings{"slot 2 ioctl isdnLinkInfo state 6", "slot 2 activated"}), Run(1));
    std::ostringstream header;
    D(2).lapd->PutHeader(header);
    EXPECT_EQ(0u, header.str().find("LAPD[240] ")) << header.str();
}

// Each B slot transmits and receives on 240 + subslot. A subslot already taken, an unknown slot
// number and a slot that is not QSIG each refuse the create with insufficientResources.
TEST_F(IsdnSlotTest, BChannelsComeFromTheirDChannelSlotAndGoBackToIt)
{
    CreateQsig(2);
    ASSERT_EQ(Strings{Answer(3) + ", success"}, CreateQsigB(3, 2, 3));
    EXPECT_EQ(243, At(3)->GetTransmitChannel()) << "subslot 3 is B channel 2";
    EXPECT_EQ(243, At(3)->GetReceiveChannel());
    EXPECT_STREQ("ATS-QSIG-B", At(3)->GetName());
    ASSERT_EQ(Strings{Answer(4) + ", success"}, CreateQsigB(4, 2, 1));
    EXPECT_EQ(241, At(4)->GetTransmitChannel());
    EXPECT_EQ(Strings{Answer(5) + ", error insufficientResources"}, CreateQsigB(5, 2, 1)) << "taken";
    EXPECT_NE(std::string::npos, err->str().find("ats-qsig: add B channel fail !!!"));
    EXPECT_EQ(Strings{Answer(5) + ", error insufficientResources"}, CreateQsigB(5, 9, 1)) << "no such slot";
    CreateIsdn(6, LGCP::IsdnType::pri, false);
    EXPECT_EQ(Strings{Answer(5) + ", error insufficientResources"}, CreateQsigB(5, 6, 1)) << "not a QSIG slot";

    // Destroying slot 3 frees only its B channel (index 2); slot 4's B channel 0 stays owned.
    EXPECT_EQ(Strings{Answer(3) + ", success"}, Destroy(3));
    EXPECT_EQ(nullptr, qsig->bOwner(2));
    EXPECT_NE(nullptr, qsig->bOwner(0));
}

// Destroying the D slot and reaping its descriptor frees the B channel too. The B slot's own
// destroy then still answers success and only logs that its D slot is gone.
TEST_F(IsdnSlotTest, ABChannelSlotThatOutlivesItsDChannelSlotOnlyLogs)
{
    CreateQsig(2);
    CreateQsigB(3, 2, 1);
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Destroy(2));
    Core::instance().reap();
    EXPECT_EQ(nullptr, qsig->dOwner());
    EXPECT_EQ(nullptr, qsig->bOwner(0)) << "freed with the D channel's open";
    EXPECT_EQ(Strings{Answer(3) + ", success"}, Destroy(3));
    EXPECT_NE(std::string::npos, log->str().find("ats-qsig-b: Can't find signalling slot"));
}

// The B slot must find its D slot's current instance, not the number alone. Slot 3 belonged to the
// old slot 2, so destroying it leaves the new slot 2's B channel 0, owned through slot 4, in
// place.
TEST_F(IsdnSlotTest, ABChannelSlotLeavesTheBChannelsOfALaterDChannelSlotAlone)
{
    CreateQsig(2);
    CreateQsigB(3, 2, 1);
    Destroy(2);
    Core::instance().reap();
    // A new D-channel slot under the same number, with B channel 0 of its own.
    ASSERT_EQ(Strings{Answer(2) + ", success"}, CreateQsig(2));
    ASSERT_EQ(Strings{Answer(4) + ", success"}, CreateQsigB(4, 2, 1));
    EXPECT_EQ(Strings{Answer(3) + ", success"}, Destroy(3));
    EXPECT_NE(nullptr, qsig->bOwner(0)) << "still the new slot's";
    EXPECT_NE(std::string::npos, log->str().find("ats-qsig-b: Can't find signalling slot"));
}

} // namespace
