// The server program on the simulated board, driven as a controller drives it: raw MCC channels
// allocated per kind on the simulated "/dev/mcc/ctl", the controller's user data taken at the
// channel's far end as one frame a command, the far end's frames coming back as userData
// signals in order (also a burst written on the channel's line side faster than the server
// drains it), a frame the full queue cannot take, refused creates, a driver that answers reads
// with nothing (the slot reports itself dead and keeps its channel until destroyed), and the
// channel counts of the resource report. The far end is reached through
// the board's control socket.

#include "tests/app/slot_e2e.h"
#include "tests/support/controller_messages.h"
#include "tests/support/hex_octets.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace slote2e;
using e2e::ServerProcess;

// The first channel of the simulated controller's pool.
constexpr int kFirst = 256;

Build createMcc(LGCP::MccType::NamedNumber type, LGCP::MccMode::NamedNumber mode)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::MccParams::Ref p = c.select_create().select_mcc();
        p.set_type(type);
        p.set_mode(mode);
    };
}

Build userData(std::string const& octets)
{
    return [=](LGCP::Command::Ref c) { c.select_userData(std::vector<char>(octets.begin(), octets.end())); };
}

std::string hexBytes(std::string const& bytes)
{
    return testsupport::hex(bytes.data(), bytes.size());
}

class MccE2E : public SlotE2E {
protected:
    bool Created(int slot, LGCP::MccType::NamedNumber type, LGCP::MccMode::NamedNumber mode)
    {
        std::string const answer = On(slot, createMcc(type, mode));
        EXPECT_NE(std::string::npos, answer.find(Success(slot))) << answer;
        return answer.find(Success(slot)) != std::string::npos;
    }

    // The octets of the next userData signal of the slot; "nothing" when none comes.
    std::string NextFrame(int slot)
    {
        LGCP::Message m;
        if (!controller.WaitSignal(m))
            return "nothing";
        if (!m.get_pdu().get_signal().userData_isSelected() || !m.slot_isPresent() || static_cast<int>(m.get_slot().getValue()) != slot)
            return "other: " + describe(m);
        return std::string(m.get_pdu().get_signal().get_userData());
    }

    // One record of the line side, empty when none comes in time.
    static std::string ReadRecord(int fd, int ms = e2e::kDeadlineMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return std::string();
        char buffer[4096];
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
};

TEST_F(MccE2E, TheReportCarriesTheControllersChannelCounts)
{
    EXPECT_NE(std::string::npos, controller.Command([](LGCP::Command::Ref c) { c.select_query(); }).find("success"));
    LGCP::Message report;
    ASSERT_TRUE(controller.WaitSignal(report));
    ASSERT_TRUE(report.get_pdu().get_signal().query_isSelected());
    LGCP::view::Resources::ConstRef r = report.get_pdu().get_signal().get_query();
    // The simulated controller has 32 data, 8 BRI and 16 transparent channels.
    EXPECT_EQ(32, r.get_mcc_data().getValue());
    EXPECT_EQ(8, r.get_mcc_bri().getValue());
    EXPECT_EQ(16, r.get_mcc_trans().getValue());
}

TEST_F(MccE2E, ACreateAllocatesARawChannelOfItsKindAndDestroyFreesIt)
{
    ASSERT_TRUE(Created(5, LGCP::MccType::bri, LGCP::MccMode::ss7));
    ASSERT_TRUE(Created(6, LGCP::MccType::transparent, LGCP::MccMode::standard));
    EXPECT_NE(std::string::npos, ChannelLine(kFirst).find("type=3 size=512 rx-threshold=1 tx-threshold=1"))
        << ChannelLine(kFirst);
    EXPECT_NE(std::string::npos, ChannelLine(kFirst + 1).find("type=2 size=512 rx-threshold=1 tx-threshold=1"))
        << ChannelLine(kFirst + 1);
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "mcc: MCC_ALLOCATE type=3") ||
                launcher.server.WaitFor(ServerProcess::Out, "mcc: MCC_ALLOCATE type=3"));
    EXPECT_NE(std::string::npos, On(5, destroy).find(Success(5)));
    EXPECT_EQ("", ChannelLine(kFirst));
    EXPECT_NE("", ChannelLine(kFirst + 1));
}

TEST_F(MccE2E, UserDataReachesTheFarEndAsOneFrame)
{
    ASSERT_TRUE(Created(5, LGCP::MccType::data, LGCP::MccMode::standard));
    std::string const ten("\x01\x02\x03\x04\x05\x00\x7E\x7D\xFF\x10", 10);
    EXPECT_NE(std::string::npos, On(5, userData(ten)).find(Success(5)));
    EXPECT_NE(std::string::npos, On(5, userData("\x42")).find(Success(5)));
    EXPECT_EQ("ok 01 02 03 04 05 00 7E 7D FF 10", board.Command("mcc take " + std::to_string(kFirst)).status);
    EXPECT_EQ("ok 42", board.Command("mcc take " + std::to_string(kFirst)).status);
    EXPECT_EQ("ok none", board.Command("mcc take " + std::to_string(kFirst)).status);
}

TEST_F(MccE2E, AFrameTheFullQueueCannotTakeIsAnsweredButCountedAndLogged)
{
    ASSERT_TRUE(board.Command("mcc queue 2").ok);
    ASSERT_TRUE(Created(5, LGCP::MccType::data, LGCP::MccMode::standard));
    for (char const* frame : {"\x01", "\x02", "\x03"})
        EXPECT_NE(std::string::npos, On(5, userData(frame)).find(Success(5))) << frame;
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "mcc[" + std::to_string(kFirst) +
                                                                "]: userData write fail: Resource temporarily "
                                                                "unavailable, frame of 1 bytes lost (1 so far)"));
    EXPECT_NE(std::string::npos, ChannelLine(kFirst).find("to-far-end=2 rx-dropped=0 tx-blocked=1"))
        << ChannelLine(kFirst);
    // The two queued frames reach the far end in order; the channel takes frames again.
    EXPECT_EQ("ok 01", board.Command("mcc take " + std::to_string(kFirst)).status);
    EXPECT_EQ("ok 02", board.Command("mcc take " + std::to_string(kFirst)).status);
    EXPECT_NE(std::string::npos, On(5, userData("\x04")).find(Success(5)));
    EXPECT_EQ("ok 04", board.Command("mcc take " + std::to_string(kFirst)).status);
    EXPECT_EQ("ok none", board.Command("mcc take " + std::to_string(kFirst)).status);
}

TEST_F(MccE2E, FramesFromTheFarEndComeBackAsUserDataInOrder)
{
    ASSERT_TRUE(Created(5, LGCP::MccType::data, LGCP::MccMode::standard));
    ASSERT_TRUE(Created(6, LGCP::MccType::data, LGCP::MccMode::standard));
    EXPECT_EQ("ok queued", board.Command("mcc send " + std::to_string(kFirst + 1) + " 0102").status);
    EXPECT_EQ("ok queued", board.Command("mcc send " + std::to_string(kFirst + 1) + " AABBCC").status);
    EXPECT_EQ(std::string("\x01\x02"), NextFrame(6));
    EXPECT_EQ(std::string("\xAA\xBB\xCC"), NextFrame(6));
    ExpectNoSignal();
}

TEST_F(MccE2E, TheLineSideCarriesFramesBothWaysAndABurstArrivesWholeInOrder)
{
    ASSERT_TRUE(Created(5, LGCP::MccType::data, LGCP::MccMode::standard));
    // A short queue towards the server, so that the burst outruns it many times over.
    ASSERT_TRUE(board.Command("mcc queue 4").ok);
    int const line = LineSide(kFirst);
    ASSERT_GE(line, 0);

    EXPECT_NE(std::string::npos, On(5, userData("to the line")).find(Success(5)));
    EXPECT_EQ("to the line", ReadRecord(line));

    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i) {
        std::string frame = "frame " + std::to_string(i) + " ";
        frame.append(static_cast<std::size_t>(i % 120), static_cast<char>('a' + i % 26));
        ASSERT_EQ(static_cast<ssize_t>(frame.size()), ::send(line, frame.data(), frame.size(), 0)) << i;
        sent.push_back(frame);
    }
    for (std::size_t i = 0; i < sent.size(); ++i) {
        std::string const got = NextFrame(5);
        ASSERT_EQ(sent[i], got) << "frame " << i << ": " << hexBytes(got.substr(0, 16)) << "\n" << ChannelLine(kFirst);
    }
    ExpectNoSignal();
    EXPECT_NE(std::string::npos, ChannelLine(kFirst).find("rx-dropped=0")) << ChannelLine(kFirst);
    ::close(line);
}

TEST_F(MccE2E, ADeviceThatCannotBeOpenedRefusesTheCreate)
{
    ASSERT_TRUE(board.Command("fail open /dev/mcc/ctl ENODEV 1").ok);
    std::string const answer = On(5, createMcc(LGCP::MccType::data, LGCP::MccMode::standard));
    EXPECT_NE(std::string::npos, answer.find("insufficientResources")) << answer;
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "mcc: fail to open MCC device: No such device"));
}

TEST_F(MccE2E, WhenNoChannelOfTheKindIsLeftTheCreateIsRefused)
{
    // The simulated controller has 8 BRI channels.
    for (int slot = 10; slot < 18; ++slot)
        ASSERT_TRUE(Created(slot, LGCP::MccType::bri, LGCP::MccMode::standard)) << slot;
    std::string const answer = On(18, createMcc(LGCP::MccType::bri, LGCP::MccMode::standard));
    EXPECT_NE(std::string::npos, answer.find("insufficientResources")) << answer;
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "mcc: MCC_ALLOCATE fail: No space left on device"));
    // A freed channel can be allocated again.
    EXPECT_NE(std::string::npos, On(12, destroy).find(Success(12)));
    EXPECT_TRUE(Created(18, LGCP::MccType::bri, LGCP::MccMode::standard));
}

TEST_F(MccE2E, AReadOfNothingEndsTheSlotOnceWhileItsChannelStaysItsUntilTheDestroy)
{
    ASSERT_TRUE(Created(5, LGCP::MccType::data, LGCP::MccMode::standard));
    ASSERT_TRUE(Created(6, LGCP::MccType::data, LGCP::MccMode::standard));
    // Every read answers 0 bytes until cleared: read again, the server would never leave it.
    ASSERT_TRUE(board.Command("fail read /dev/mcc/ctl empty").ok);
    EXPECT_EQ("ok queued", board.Command("mcc send " + std::to_string(kFirst) + " 01").status);
    std::string const said = "mcc[" + std::to_string(kFirst) + "]: read 0 bytes; channel no longer read";
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, said));
    EXPECT_EQ("no seq, slot 5, signal abort", NextSignal());
    ExpectNoSignal();
    ASSERT_TRUE(board.Command("clear").ok);
    // The dead slot still holds its channel: a new create gets another one, and the other
    // slot goes on.
    EXPECT_NE("", ChannelLine(kFirst));
    ASSERT_TRUE(Created(7, LGCP::MccType::data, LGCP::MccMode::standard));
    EXPECT_NE("", ChannelLine(kFirst + 2));
    EXPECT_EQ("ok queued", board.Command("mcc send " + std::to_string(kFirst + 1) + " 0203").status);
    EXPECT_EQ(std::string("\x02\x03"), NextFrame(6));
    // Destroying the dead slot frees its channel, and only that one.
    EXPECT_NE(std::string::npos, On(5, destroy).find(Success(5)));
    EXPECT_EQ("", ChannelLine(kFirst));
    EXPECT_NE("", ChannelLine(kFirst + 1));
    EXPECT_NE("", ChannelLine(kFirst + 2));
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    std::size_t const first = err.find(said);
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, err.find(said, first + 1)) << "logged more than once";
}

} // namespace
