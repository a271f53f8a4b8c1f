// Slots whose destroy is under way, met by a controller: the server program with one more slot
// type whose release waits until the test lets it finish (tests/app/releasing/), next to the
// trunk slots. Every slot command on a releasing slot, a teardown that completes at once, and
// the controller lost while releases are under way. Answers are read in the order they come, so
// a deferred answer that came early, late or twice shows.

#include "tests/app/slot_e2e.h"
#include "tests/support/controller_messages.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#ifndef SLOW_RELEASE_SERVER
#error "SLOW_RELEASE_SERVER: the server program with the slot type whose release waits"
#endif

namespace {

using namespace slote2e;
using e2e::ControllerClient;
using e2e::ServerProcess;

// A slot whose release waits, on switch channel `channel`.
Build createSlow(int channel)
{
    return [=](LGCP::Command::Ref c) { c.select_create().select_spi_tdm().set_channel(channel); };
}

// A slot whose teardown completes at once, finishing every release still waiting first.
Build createAtOnce(int channel)
{
    return createSlow(1000 + channel);
}

class ReleasingE2E : public SlotE2E {
protected:
    ReleasingE2E() { launcher.server.program = SLOW_RELEASE_SERVER; }

    void TearDown() override
    {
        if (HasFatalFailure() || IsSkipped())
            return;
        EXPECT_TRUE(launcher.Stop());
        std::string const& err = launcher.server.Text(ServerProcess::Err);
        EXPECT_EQ(std::string::npos, err.find("Sanitizer")) << err;
    }

    // Sends a command under the next sequence number without waiting for anything.
    int Send(Build const& build, int slot = -1, ControllerClient* c = nullptr)
    {
        int const seq = nextSeq++;
        EXPECT_TRUE((c ? *c : controller).Send(testsupport::command(seq, slot, build)));
        return seq;
    }

    // The next answer in arrival order, summed up; the slots' signals are passed over.
    std::string NextAnswer(ControllerClient* c = nullptr)
    {
        for (;;) {
            std::string const frame = (c ? *c : controller).Receive();
            if (frame.find(", signal ") == std::string::npos)
                return frame;
        }
    }

    // A command and the next answer, which must be its own.
    std::string Request(Build const& build, int slot = -1, ControllerClient* c = nullptr)
    {
        int const seq = Send(build, slot, c);
        std::string const answer = NextAnswer(c);
        std::string const prefix = "seq " + std::to_string(seq) + ", ";
        return answer.compare(0, prefix.size(), prefix) == 0 ? answer.substr(prefix.size()) : "not ours: " + answer;
    }

    int nextSeq = 1;
};

TEST_F(ReleasingE2E, EveryCommandOnAReleasingSlotAndTheDeferredAnswerWhenItFinishes)
{
    // Slot 1: E1 trunk 1 timeslot 1 (channel 33). Slot 2 releases slowly, on channel 40; slot 3
    // is of the same type and lets it finish.
    ASSERT_EQ("slot 1, success", Request(createTrunk(1, 1), 1));
    ASSERT_EQ("slot 2, success", Request(createSlow(40), 2));
    ASSERT_EQ("slot 3, success", Request(createSlow(41), 3));
    ASSERT_EQ("slot 1, success", Request(connectTo(2), 1));
    ASSERT_EQ("slot 2, success", Request(connectTo(1), 2));
    EXPECT_EQ("source 33", Output(40));
    EXPECT_EQ("source 40", Output(33));

    // The destroy waits for the slot, which leaves both its links at once.
    int const destroySeq = Send(destroy, 2);
    EXPECT_EQ("slot 2, success", Request(ping, 2)); // comes first: the destroy is not answered yet
    EXPECT_EQ("constant 0xD5", Output(40));
    EXPECT_EQ("constant 0xD5", Output(33));

    struct Case {
        char const* name;
        int slot;
        Build build;
        char const* answer;
    };
    std::vector<Case> const cases = {
        {"create on its number", 2, createTrunk(1, 2), "slot 2, error destroyInProgress"},
        {"destroy again", 2, destroy, "slot 2, error destroyInProgress"},
        {"connect from it", 2, connectTo(1), "slot 2, error destroyInProgress"},
        {"connect to it", 1, connectTo(2), "slot 1, error destroyInProgress"},
        {"connect to it from a slot of its type", 3, connectTo(2), "slot 3, error destroyInProgress"},
        {"disconnect (it has no source any more)", 2, [](LGCP::Command::Ref c) { c.select_disconnect(); },
         "slot 2, success"},
        {"activate", 2, [](LGCP::Command::Ref c) { c.select_activate().select_empty(); },
         "slot 2, error unsupported"},
        {"deactivate", 2, [](LGCP::Command::Ref c) { c.select_deactivate(); }, "slot 2, error unsupported"},
        {"userData", 2, [](LGCP::Command::Ref c) { c.select_userData(); }, "slot 2, error unsupported"},
        {"ioctl", 2, [](LGCP::Command::Ref c) { c.select_ioctl().select_deactivateRecord(); },
         "slot 2, error unsupported"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.answer, Request(c.build, c.slot)) << c.name;
    // Nothing was linked again.
    EXPECT_EQ("constant 0xD5", Output(40));
    EXPECT_EQ("constant 0xD5", Output(33));

    // Slot 3 lets it finish: the destroy's answer comes then, with its own seq and slot, before
    // the answer of the command that finished it.
    int const finishSeq = Send([](LGCP::Command::Ref c) { c.select_deactivate(); }, 3);
    EXPECT_EQ("seq " + std::to_string(destroySeq) + ", slot 2, success", NextAnswer());
    EXPECT_EQ("seq " + std::to_string(finishSeq) + ", slot 3, success", NextAnswer());

    // The number is free.
    EXPECT_EQ("slot 2, error slotNotExists", Request(destroy, 2));
    EXPECT_EQ("slot 2, success", Request(createTrunk(1, 2), 2));
}

TEST_F(ReleasingE2E, ATeardownThatCompletesAtOnceIsAnsweredOnce)
{
    // Slot 5 on channel 42 finishes its release inside its teardown; slot 6 is E1 trunk 1
    // timeslot 3 (channel 35).
    ASSERT_EQ("slot 5, success", Request(createAtOnce(42), 5));
    ASSERT_EQ("slot 6, success", Request(createTrunk(1, 3), 6));
    ASSERT_EQ("slot 5, success", Request(connectTo(6), 5));
    ASSERT_EQ("slot 6, success", Request(connectTo(5), 6));

    EXPECT_EQ("slot 5, success", Request(destroy, 5));
    // Exactly one answer: the next frame is the ping's.
    EXPECT_EQ("no slot, success", Request(ping));
    EXPECT_EQ("constant 0xD5", Output(35));
    EXPECT_EQ("constant 0xD5", Output(42));
    EXPECT_EQ("slot 5, error slotNotExists", Request(destroy, 5));
    EXPECT_EQ("slot 6, success", Request(destroy, 6));

    // A destroy that completes at once also finishes the releases waiting for it.
    ASSERT_EQ("slot 7, success", Request(createSlow(43), 7));
    ASSERT_EQ("slot 8, success", Request(createAtOnce(44), 8));
    int const waiting = Send(destroy, 7);
    EXPECT_EQ("slot 7, error destroyInProgress", Request(destroy, 7));
    int const atOnce = Send(destroy, 8);
    EXPECT_EQ("seq " + std::to_string(waiting) + ", slot 7, success", NextAnswer());
    EXPECT_EQ("seq " + std::to_string(atOnce) + ", slot 8, success", NextAnswer());
    EXPECT_EQ("no slot, success", Request(ping));
}

class ControllerLoss : public ReleasingE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(ControllerLoss, SlotsWhoseReleaseIsUnderWayAreDeletedOnceAndUnanswered)
{
    bool const finishDuringTheWalk = GetParam();
    // Slot 2 (channel 40) hears slot 1 (E1 trunk 1 timeslot 1, channel 33); both slow slots'
    // destroys wait.
    ASSERT_EQ("slot 2, success", Request(createSlow(40), 2));
    ASSERT_EQ("slot 1, success", Request(createTrunk(1, 1), 1));
    ASSERT_EQ("slot 1, success", Request(connectTo(2), 1));
    ASSERT_EQ("slot 7, success", Request(createSlow(45), 7));
    Send(destroy, 2);
    Send(destroy, 7);
    // With a slot whose teardown completes at once after them, the two finish while the server
    // walks the table at the loss, before its pause; without, they are deleted after it.
    if (finishDuringTheWalk)
        EXPECT_EQ("slot 8, success", Request(createAtOnce(46), 8));
    else
        EXPECT_EQ("slot 8, success", Request(createTrunk(2, 6), 8));
    // The destroy of slot 2 is under way: it is linked no more.
    EXPECT_EQ("constant 0xD5", Output(40));

    controller.Close();
    ASSERT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "control connection 127.0.0.1:"));
    ControllerClient next;
    ASSERT_TRUE(next.Connect());
    EXPECT_EQ("no slot, success", Request(ping, -1, &next));
    // No answer for the destroys of the controller that left; every number is free.
    for (int slot : {1, 2, 7, 8})
        EXPECT_EQ("slot " + std::to_string(slot) + ", error slotNotExists", Request(destroy, slot, &next));
    EXPECT_EQ("constant 0xD5", Output(40));
    EXPECT_EQ("slot 2, success", Request(createSlow(40), 2, &next));
}

INSTANTIATE_TEST_SUITE_P(, ControllerLoss, ::testing::Bool(), [](::testing::TestParamInfo<bool> const& info) {
    return info.param ? "FinishingDuringTheWalk" : "FinishingAfterThePause";
});

} // namespace
