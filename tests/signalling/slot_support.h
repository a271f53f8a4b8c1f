#ifndef TESTS_SIGNALLING_SLOT_SUPPORT_H
#define TESTS_SIGNALLING_SLOT_SUPPORT_H
// Helpers of the signalling slot tests: the slot table on a controller server of the test's
// own (tests/slots/bus_slots_support.h) with the signalling factories and trunk factories of E1
// trunks 0 and 1 and BRI port 0, fresh simulated "/dev/mcc/ctl" and "/dev/dsp-data" devices for
// every test with the loop asking them for write readiness, the far end of their channels, and
// what the controller gets in one line a message.

#include "tests/slots/bus_slots_support.h"
#include "tests/support/hex_octets.h"
#include "tests/signalling/link_support.h"
#include "tests/support/link_signals.h"
#include "tests/support/slot_commands.h"

#include "signalling/hdlc_slot.h"
#include "signalling/isdn_slot.h"
#include "signalling/pstn_slot.h"
#include "slots/trunk.h"

#include "board/device.h"
#include "board/dsp_data.h"
#include "board/mcc.h"
#include "board/sim/core.h"
#include "board/sim/dsp_data.h"
#include "board/sim/mcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace linkslots {

using namespace bustest;
using Board::Sim::Core;
using Board::Sim::DspDataModel;
using Board::Sim::MccModel;

// The first channel of the simulated multichannel controller.
constexpr int kMcc = 256;

using testsupport::linkText;

// The lines without those that contain the fragment (the periodic reports, say).
inline Strings without(Strings lines, std::string const& fragment)
{
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](std::string const& l) { return l.find(fragment) != std::string::npos; }),
                lines.end());
    return lines;
}

class LinkSlotsTest : public DeviceSlotsTest {
protected:
    static void SetUpTestSuite()
    {
        DeviceSlotsTest::SetUpTestSuite();
        static TrunkFactory trunk0(0, 0);
        static TrunkFactory trunk1(1, 32);
        static TrunkBRIFactory bri0(0, 0);
        PstnFactory::instance();
        IsdnFactory::instance();
        HdlcSlotFactory::instance();
    }

    void SetUp() override
    {
        DeviceSlotsTest::SetUp();
        VirtualTime::look = &Board::poll;
        auto fresh = std::make_unique<MccModel>();
        mcc = fresh.get();
        Core::instance().setModel("/dev/mcc/ctl", std::move(fresh));
        auto port = std::make_unique<DspDataModel>();
        qsig = port.get();
        Core::instance().setModel(Board::DspData::path, std::move(port));
    }

    void TearDown() override
    {
        DeviceSlotsTest::TearDown();
        Core::instance().reap();
        for (MccModel::Info const& i : mcc->channels())
            ADD_FAILURE() << "channel " << i.tdm << " stays open";
    }

    Strings Out() override { return link->Answers(linkText); }

    // What came out while the loop ran for ms.
    Strings Run(unsigned ms)
    {
        runFor(ms);
        return Out();
    }

    Strings CreateTrunk(int slot, unsigned trunk, unsigned timeslot)
    {
        return Command(slot, testsupport::createTrunk(trunk, timeslot));
    }

    Strings CreateBri(int slot, unsigned port, unsigned channel)
    {
        return Command(slot, testsupport::createBri(port, channel));
    }

    // Connects the receiver to the source, expecting success; what came out besides the
    // answer and the stream reports.
    Strings Joins(int source, int receiver)
    {
        Strings out = Connect(source, receiver);
        EXPECT_FALSE(out.empty());
        if (out.empty())
            return out;
        EXPECT_EQ(Answer(source) + ", success", out.back());
        out.pop_back();
        return without(without(out, "signal receiver"), "signal transmitter");
    }

    Strings UserData(int slot, std::string const& hexText)
    {
        return Command(slot, [&](LGCP::Command::Ref c) { c.select_userData(testsupport::octets(hexText)); });
    }

    // The next frame the server wrote to the channel, in hex; "none" when none waits.
    std::string Take(int tdm) { return Take(*mcc, tdm); }
    static std::string Take(MccModel& model, int tdm)
    {
        std::string frame;
        if (!model.take(tdm, frame))
            return "none";
        return testsupport::hex(frame.data(), frame.size());
    }
    // Every frame waiting.
    Strings TakeAll(int tdm)
    {
        Strings all;
        for (std::string f = Take(tdm); f != "none"; f = Take(tdm))
            all.push_back(f);
        return all;
    }

    // The far end of the channel sends a frame; the loop then runs a pass or two.
    void Send(int tdm, std::string const& hexText) { Send(*mcc, tdm, hexText); }
    void Send(MccModel& model, int tdm, std::string const& hexText)
    {
        ASSERT_EQ(0, model.send(tdm, testsupport::octets<std::string>(hexText))) << hexText;
    }

    MccModel* mcc = nullptr;
    DspDataModel* qsig = nullptr;
};

} // namespace linkslots

#endif
