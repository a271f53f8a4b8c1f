// The heartbeat service on the global controller server, on virtual time: frames go through a
// real connection of the loop, and 120 s pass in no time.

#include "ctrl_support.h"

#include "server/heartbeat.h"

#include "tests/infra/control_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

namespace {

using controltest::Lines;
using ctrltest::PairLink;

// Bound after the heartbeat: notes what reaches it on the timeline, takes nothing.
class Witness : public CtrlSrv::Service {
public:
    // The stamps show this is reached after the heartbeat's own log line for the same event.
    void OnConnect() override { note("witness:connect"); }
    void OnDisconnect() override { note("witness:disconnect"); }
    bool OnCommand(LGCP::Command::ConstRef) override
    {
        note("witness:command");
        // Returning false takes nothing, so a command that neither service takes is answered
        // unexpectedMsgType, as the first test's destroy shows.
        return false;
    }

    // This is null outside a test, so notes made between tests are dropped.
    controltest::Timeline* timeline = nullptr;

private:
    void note(std::string const& what)
    {
        if (timeline)
            timeline->note(what);
    }
};

// A global, because the server keeps the binding for the whole suite.
Witness witness;

class HeartbeatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Both bindings are made once per suite, and the heartbeat first, so the heartbeat sees
        // each event before the witness.
        ctrlServer.Bind(HeartBeatCtl::instance());
        ctrlServer.Bind(&witness);
    }

    void SetUp() override
    {
        // Virtual time is in place before the link is activated; the timeline's stamps are the
        // script's times, for example 1001 for Read(1001).
        VirtualTime::install(controltest::kStartMs);
        witness.timeline = &timeline;
        auto fresh = std::make_unique<PairLink>();
        link = fresh.get();
        // The server owns the link from here; the raw pointer stays valid until Deactivate in
        // TearDown.
        ctrlServer.Activate(std::move(fresh));
    }

    void TearDown() override
    {
        ctrlServer.Deactivate();
        witness.timeline = nullptr;
        // This check comes after Deactivate, so it shows that no timer, the heartbeat's included,
        // outlives the link.
        EXPECT_EQ(0u, multiplexer.pendingTimers());
        VirtualTime::uninstall();
    }

    // The controller's actions at given times.
    void Connect(uint64_t ms)
    {
        script.at(ms, [this] { link->Connect(); });
    }
    void Send(uint64_t ms, LGCP::Message const& m) { SendRaw(ms, ctrltest::encode(m)); }
    void SendRaw(uint64_t ms, std::string const& body)
    {
        std::string const frame = ctrltest::tpkt(body);
        // The frame is captured by value, so it still exists when the script runs the action; the
        // whole frame must go out in one write.
        script.at(ms, [this, frame] {
            ASSERT_EQ(static_cast<ssize_t>(frame.size()), ::write(link->peer.lowlevel_fd(), frame.data(), frame.size()));
        });
    }
    // The answers received so far, each stamped with the time it was read.
    void Read(uint64_t ms)
    {
        // Answers are stamped when read, not when sent, so two answers can share one stamp, as at
        // 110001 in OnlyCommandsReArmTheTimeOut.
        script.at(ms, [this] {
            for (std::string const& a : link->Answers())
                timeline.note("answer:" + a);
        });
    }

    controltest::Timeline timeline;
    controltest::Script script;
    PairLink* link = nullptr;
};

TEST_F(HeartbeatTest, CommandsWithin120SecondsKeepTheLinkA120SecondGapDropsIt)
{
    Connect(0);
    Send(1000, ctrltest::ping(1));
    Read(1001);
    // Any command re-arms the time-out, also one the heartbeat does not take.
    Send(120000, ctrltest::command(2, 5, [](LGCP::Command::Ref c) { c.select_destroy(); }));
    Read(120001);
    Send(239000, ctrltest::ping(3, 9));
    Read(239001);
    // At 358999, one millisecond before the time-out, the link is still up; the last command was
    // at 239000, and 239000 + 120000 = 359000.
    script.runUntil(239000 + 119999);
    EXPECT_EQ((Lines{
                  "0 log:ctrl [192.0.2.7:4000]: controller connect.",
                  "0 witness:connect",
                  "1001 answer:seq 1, no slot, success",
                  "120000 witness:command",
                  "120001 answer:seq 2, slot 5, error unexpectedMsgType",
                  "239001 answer:seq 3, slot 9, success",
              }),
              timeline.take());

    script.runUntil(239000 + 120000);
    EXPECT_EQ((Lines{"359000 log:heartbeat timeout!!!", "359000 err:control connection 192.0.2.7:4000 closed.",
                     "359000 witness:disconnect"}),
              timeline.take());
    EXPECT_TRUE(link->PeerClosed());
}

TEST_F(HeartbeatTest, APeerThatNeverSendsACommandIsDropped120SecondsAfterItsConnect)
{
    Connect(0);
    // Nothing happens up to 119999; the drop comes at exactly 0 + 120000.
    script.runUntil(119999);
    EXPECT_EQ((Lines{"0 log:ctrl [192.0.2.7:4000]: controller connect.", "0 witness:connect"}), timeline.take());
    script.runUntil(1000000);
    EXPECT_EQ((Lines{"120000 log:heartbeat timeout!!!", "120000 err:control connection 192.0.2.7:4000 closed.",
                     "120000 witness:disconnect"}),
              timeline.take());
    EXPECT_TRUE(link->PeerClosed());
}

TEST_F(HeartbeatTest, OnlyCommandsReArmTheTimeOut)
{
    Connect(0);
    Send(1000, ctrltest::ping(1));
    // Neither a response from the controller nor a frame that does not decode re-arms it.
    LGCP::Message response;
    response.set_seq(2);
    response.set_pdu().select_response().select_success();
    Send(100000, response);
    SendRaw(110000, ctrltest::octets("80 01"));
    Read(110001);
    // Only the ping at 1000 arms the time-out, so it fires at 1000 + 120000 = 121000, despite
    // traffic at 100000 and 110000.
    script.runUntil(121000);
    EXPECT_EQ((Lines{
                  "0 log:ctrl [192.0.2.7:4000]: controller connect.",
                  "0 witness:connect",
                  "110000 err:ctrl [192.0.2.7:4000]: receive fail: decode error!",
                  "110000 err: msg: 80 01 ",
                  "110001 answer:seq 1, no slot, success",
                  "110001 answer:seq 2, no slot, error unexpectedMsgType",
                  "121000 log:heartbeat timeout!!!",
                  "121000 err:control connection 192.0.2.7:4000 closed.",
                  "121000 witness:disconnect",
              }),
              timeline.take());
}

TEST_F(HeartbeatTest, APeerSendingOnlyWhatIsNotACommandIsDroppedLikeASilentOne)
{
    Connect(0);
    LGCP::Message response;
    response.set_seq(1);
    response.set_pdu().select_response().select_success();
    // A response at 10000, 20000 and so on up to 110000, each followed 5 s later by a bad frame;
    // none re-arms, so the drop stays at 120000 from the connect.
    for (uint64_t ms = 10000; ms < 120000; ms += 10000) {
        Send(ms, response);
        SendRaw(ms + 5000, ctrltest::octets("80 01"));
    }
    script.runUntil(200000);
    Lines const lines = timeline.take();
    auto const timeout = std::find(lines.begin(), lines.end(), "120000 log:heartbeat timeout!!!");
    EXPECT_NE(lines.end(), timeout);
    EXPECT_EQ("120000 witness:disconnect", lines.back());
}

TEST_F(HeartbeatTest, AfterALossTheNextControllerIsTimedFromItsConnect)
{
    Connect(0);
    Send(1000, ctrltest::ping(1));
    script.runUntil(121000);
    Connect(121000);
    // The second connect at 121000 is timed from its own connect, not from the earlier ping, so
    // nothing happens up to 240999 and the drop comes at 121000 + 120000 = 241000.
    script.runUntil(240999);
    EXPECT_EQ((Lines{
                  "0 log:ctrl [192.0.2.7:4000]: controller connect.",
                  "0 witness:connect",
                  "121000 log:heartbeat timeout!!!",
                  "121000 err:control connection 192.0.2.7:4000 closed.",
                  "121000 witness:disconnect",
                  "121000 log:ctrl [192.0.2.7:4000]: controller connect.",
                  "121000 witness:connect",
              }),
              timeline.take());

    script.runUntil(241000);
    EXPECT_EQ((Lines{"241000 log:heartbeat timeout!!!",
                     "241000 err:control connection 192.0.2.7:4000 closed.", "241000 witness:disconnect"}),
              timeline.take());
}

TEST_F(HeartbeatTest, LinkLostOtherwiseCancelsTheTimeOut)
{
    Connect(0);
    Send(1000, ctrltest::ping(1));
    script.at(2000, [this] { link->peer.close(); });
    // Running far past 121000 with no time-out line shows that the close at 2000 cancelled the
    // timer.
    script.runUntil(1000000);
    Lines const lines = timeline.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("2000 witness:disconnect", lines.back());
    for (std::string const& line : lines)
        EXPECT_EQ(std::string::npos, line.find("heartbeat timeout")) << line;
}

} // namespace
