// The simulated E1 devices: the framers of "/dev/maintenance" (status records, the TCLK mask)
// and CAS on "/dev/e1-cas" (trunks, channels, bit reads, change records), through the device
// seam as the server reaches them, and their control socket commands.

#include "sim_support.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/e1_cas.h"
#include "board/maintenance.h"
#include "board/record.h"
#include "board/sim/control_socket.h"
#include "board/sim/e1_cas.h"
#include "board/sim/maintenance.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::ControlSocket;
namespace mnt = Board::Maintenance;
namespace cas = Board::E1Cas;

// Opens made through Open are kept so that TearDown closes them before the board goes away. Result
// turns a failing request into minus its errno, so one EXPECT checks both the failure and its
// errno.
class SimE1 : public SimTest {
protected:
    void TearDown() override
    {
        // These are closed before SimTest::TearDown, which tears down the board the descriptors
        // belong to.
        for (int fd : opened)
            Board::close(fd);
        SimTest::TearDown();
    }

    int Open(char const* path)
    {
        // EXPECT is used rather than ASSERT because the helper returns a value.
        int const fd = Board::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        opened.push_back(fd);
        return fd;
    }

    // The request's result, or minus its errno.
    static int Result(int r) { return r < 0 ? -errno : r; }

    int Status(int fd, std::int32_t trunk, std::uint8_t (&record)[mnt::statusRecordSize])
    {
        // Zeroed so that every byte but the trunk number is known going in, which lets the status
        // test see exactly which bytes the model wrote.
        std::fill(std::begin(record), std::end(record), 0);
        // The trunk sits big-endian in the first four bytes; for trunk 3 they are 00 00 00 03.
        Board::store32be(record, static_cast<std::uint32_t>(trunk));
        return Result(Board::ioctl(fd, mnt::syncStatus, record));
    }

    int Channel(int fd, std::int32_t path, std::int32_t timeslot, std::uint8_t tx, std::int32_t close)
    {
        std::uint8_t record[cas::commandRecordSize];
        // The record holds the trunk, the timeslot, a zero byte, the transmit bits, two zero
        // bytes, then the close flag: 0 keeps the channel open and 1 closes it.
        Board::RecordWriter(record, sizeof record).i32(path).i32(timeslot).u8(0).u8(tx).zeros(2).i32(close);
        return Result(Board::ioctl(fd, cas::channelCommand, record));
    }

    // "rx tx" of a channel, or the errno as "-N".
    std::string Bits(int fd, std::int32_t path, std::int32_t timeslot)
    {
        std::uint8_t record[cas::channelRecordSize] = {};
        Board::RecordWriter(record, sizeof record).i32(path).i32(timeslot);
        // After a read, the model has put the receive bits in byte 8 and the transmit bits in byte
        // 9. The first eight bytes still name the trunk and timeslot.
        int const r = Result(Board::ioctl(fd, cas::readBits, record));
        if (r < 0)
            return std::to_string(r);
        return std::to_string(record[8]) + " " + std::to_string(record[9]);
    }

    std::string Execute(std::string const& line)
    {
        bool follow = false;
        return control.execute(line, follow);
    }

    // Built on the fixture's board, so commands act on the same models the opens reach.
    ControlSocket control{board()};
    std::vector<int> opened;
};

TEST_F(SimE1, StatusRecordsFollowTheFramersAndOnlyTheOutFieldsAreWritten)
{
    int const fd = Open(GetMaintenance());
    // The trunk command sets trunk 3's state and its five counters, and echoes them all back.
    EXPECT_EQ("ok trunk 3 state rai slips 1 lossBF 2 lossCarrier 3 lossAIS 4 lossRAI 5\n",
              Execute("trunk 3 rai slips=1 lossBF=2 lossCarrier=3 lossAIS=4 lossRAI=5"));
    std::uint8_t record[mnt::statusRecordSize];
    ASSERT_EQ(0, Status(fd, 3, record));
    // The expected record is all zero except for the trunk at offset 0, the five counters at
    // offsets 36 to 52 in the order the command gave them, and 4 at offset 76. Comparing every
    // byte catches any other byte the model writes.
    std::uint8_t expected[mnt::statusRecordSize] = {};
    Board::store32be(expected + 0, 3);
    Board::store32be(expected + 36, 1);
    Board::store32be(expected + 40, 2);
    Board::store32be(expected + 44, 3);
    Board::store32be(expected + 48, 4);
    Board::store32be(expected + 52, 5);
    Board::store32be(expected + 76, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(expected, expected + sizeof expected),
              std::vector<std::uint8_t>(record, record + sizeof record));
}

TEST_F(SimE1, FramerRequestsThatAreRefused)
{
    int const fd = Open(GetMaintenance());
    std::uint8_t record[mnt::statusRecordSize];
    // Trunks run from 0 to 3, so 4 and -1 are refused.
    EXPECT_EQ(-EINVAL, Status(fd, 4, record));
    EXPECT_EQ(-EINVAL, Status(fd, -1, record));
    // A null record and a plain value for the status request both fail with EFAULT. setTclk takes
    // a value, so a record pointer fails the same way.
    EXPECT_EQ(-EFAULT, Result(Board::ioctl(fd, mnt::syncStatus, nullptr)));
    EXPECT_EQ(-EFAULT, Result(Board::ioctlValue(fd, mnt::syncStatus, 0)));
    EXPECT_EQ(-EFAULT, Result(Board::ioctl(fd, mnt::setTclk, record)));
    // A CAS word sent to the maintenance device is unknown there.
    EXPECT_EQ(-ENOTTY, Result(Board::ioctlValue(fd, cas::openTrunk, 0)));
    EXPECT_EQ(0, Result(Board::ioctlValue(fd, mnt::setTclk, 0x5)));
    auto const* model = dynamic_cast<Board::Sim::Maintenance*>(board().device(GetMaintenance())->model);
    ASSERT_NE(nullptr, model);
    EXPECT_EQ(0x5u, model->tclk());
    // Only the one TCLK set that succeeded is counted, and none of the refused status requests.
    EXPECT_EQ(1u, model->counts().tclk);
    EXPECT_EQ(0u, model->counts().status);
}

TEST_F(SimE1, StatusReadsStayOutOfTheTraceUnlessTheyFail)
{
    int const fd = Open(GetMaintenance());
    std::uint8_t record[mnt::statusRecordSize];
    // Cleared so that only this test's requests are in the trace.
    board().trace().clear();
    ASSERT_EQ(0, Status(fd, 0, record));
    EXPECT_EQ(-EINVAL, Status(fd, 9, record));
    ASSERT_EQ(0, Result(Board::ioctlValue(fd, mnt::setTclk, 2)));
    std::vector<std::string> const lines = traceWhat();
    // The successful status read of trunk 0 leaves no line. The refused read of trunk 9 and the
    // TCLK set each leave one, in that order.
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("C0504D03")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("EINVAL")) << lines[0];
    EXPECT_NE(std::string::npos, lines[1].find("C0044D0B")) << lines[1];
}

TEST_F(SimE1, TrunkCommandRefusesWhatItCannotTakeAndChangesNothingThen)
{
    // In turn: no trunk, a trunk past 3 with a state, a trunk that is not a number, an unknown
    // state, a negative counter, an unknown key, a key without a value, and a counter given before
    // the state.
    for (char const* bad : {"trunk", "trunk 4 normal", "trunk x", "trunk 1 sync", "trunk 1 ais slips=-1",
                            "trunk 1 ais bits=3", "trunk 1 ais slips=", "trunk 1 slips=2 ais"}) {
        std::string const answer = Execute(bad);
        EXPECT_EQ(0u, answer.find("error ")) << bad << ": " << answer;
    }
    // Trunk 1 still shows the defaults, so none of the refused commands changed it.
    EXPECT_EQ("ok trunk 1 state normal slips 0 lossBF 0 lossCarrier 0 lossAIS 0 lossRAI 0\n", Execute("trunk 1"));
    // A number stands for a state no framer should report.
    EXPECT_EQ("ok trunk 1 state 42 slips 0 lossBF 0 lossCarrier 0 lossAIS 0 lossRAI 0\n", Execute("trunk 1 42"));
    std::string const inspected = Execute("inspect /dev/maintenance");
    // The TCLK mask shows as 0x0, since nothing in this test set it.
    EXPECT_NE(std::string::npos, inspected.find("\ntclk 0x0\n")) << inspected;
    EXPECT_NE(std::string::npos, inspected.find("\ntrunk 1 state 42 ")) << inspected;
}

TEST_F(SimE1, CasTrunksAndChannelsOpenAndClose)
{
    int const fd = Open(cas::path);
    // Before its trunk is opened, a channel can be neither set nor read; both fail with ENXIO.
    EXPECT_EQ(-ENXIO, Channel(fd, 1, 5, 0xB, 0));
    EXPECT_EQ("-" + std::to_string(ENXIO), Bits(fd, 1, 5));
    EXPECT_EQ(0, Result(Board::ioctlValue(fd, cas::openTrunk, 1)));
    // Only the four signalling bits are sent.
    EXPECT_EQ(0, Channel(fd, 1, 5, 0x1B, 0));
    // 0x1B keeps its low four bits, 0xB, which reads back as 11. The receive bits stay 0 since
    // nothing set them.
    EXPECT_EQ("0 11", Bits(fd, 1, 5));
    // A read of timeslot 16 is answered, though a channel command on it is refused with EINVAL in
    // the parameterised test below.
    EXPECT_EQ("0 0", Bits(fd, 1, 16));
    // Close flag 1 closes the channel, and its bits read as zero again.
    EXPECT_EQ(0, Channel(fd, 1, 5, 0, 1));
    EXPECT_EQ("0 0", Bits(fd, 1, 5));
    EXPECT_EQ(0, Channel(fd, 1, 7, 0x3, 0));
    EXPECT_EQ(0, Result(Board::ioctlValue(fd, cas::closeTrunk, 1)));
    // A trunk that is already closed can't be closed again.
    EXPECT_EQ(-ENXIO, Result(Board::ioctlValue(fd, cas::closeTrunk, 1)));
    EXPECT_EQ(0, Result(Board::ioctlValue(fd, cas::openTrunk, 1)));
    // Closing the trunk closed its channels.
    EXPECT_EQ("0 0", Bits(fd, 1, 7));
}

// One refused channel command, given by trunk, timeslot and close flag; the test always sends
// transmit bits 1.
struct BadChannel {
    std::int32_t path, timeslot, close;
};

// GoogleTest calls this to print the parameter in failure messages.
void PrintTo(BadChannel const& c, std::ostream* os)
{
    *os << "trunk " << c.path << " timeslot " << c.timeslot << " close " << c.close;
}

class SimE1BadChannel : public SimE1, public ::testing::WithParamInterface<BadChannel> {};

TEST_P(SimE1BadChannel, IsRefusedWithEinval)
{
    int const fd = Open(cas::path);
    // All four trunks are opened first, so the case meets the refused argument rather than a
    // closed trunk's ENXIO.
    for (int t = 0; t < 4; ++t)
        ASSERT_EQ(0, Result(Board::ioctlValue(fd, cas::openTrunk, t)));
    BadChannel const& c = GetParam();
    EXPECT_EQ(-EINVAL, Channel(fd, c.path, c.timeslot, 1, c.close));
}

// The refused values are timeslots 0, 16, 32 and -1, trunks 4 and -1, and close flags 2 and -1.
INSTANTIATE_TEST_SUITE_P(E1, SimE1BadChannel,
                         ::testing::Values(BadChannel{1, 0, 0}, BadChannel{1, 16, 0}, BadChannel{1, 32, 0},
                                           BadChannel{1, -1, 0}, BadChannel{4, 5, 0}, BadChannel{-1, 5, 0},
                                           BadChannel{1, 5, 2}, BadChannel{1, 5, -1}),
                         testsupport::PrintedName());

TEST_F(SimE1, CasTrunkRequestsTakeAValueAndATrunkOfTheBoard)
{
    int const fd = Open(cas::path);
    std::uint8_t record[cas::commandRecordSize] = {};
    // openTrunk takes a plain value, so a record pointer fails with EFAULT. readBits takes a
    // record, so a plain value fails the same way.
    EXPECT_EQ(-EFAULT, Result(Board::ioctl(fd, cas::openTrunk, record)));
    EXPECT_EQ(-EINVAL, Result(Board::ioctlValue(fd, cas::openTrunk, 4)));
    EXPECT_EQ(-EINVAL, Result(Board::ioctlValue(fd, cas::closeTrunk, -1)));
    EXPECT_EQ(-EFAULT, Result(Board::ioctlValue(fd, cas::readBits, 0)));
    // A maintenance word is unknown on the CAS device.
    EXPECT_EQ(-ENOTTY, Result(Board::ioctlValue(fd, mnt::setTclk, 0)));
}

TEST_F(SimE1, ChangedBitsOfAnOpenChannelReachEveryOpenOnce)
{
    int const first = Open(cas::path);
    int const second = Open(cas::path);
    // The command sets the receive bits of trunk 2, timeslot 9 to 0xD. With no open channel there,
    // nothing is reported and the bits are kept.
    EXPECT_EQ("ok kept\n", Execute("cas 2 9 0xD"));
    ASSERT_EQ(0, Result(Board::ioctlValue(first, cas::openTrunk, 2)));
    ASSERT_EQ(0, Channel(first, 2, 9, 0x5, 0));
    // The second open sees both the bits the command set and the bits set through the first open,
    // since all opens share the driver's state: rx 13 (0xD) and tx 5.
    EXPECT_EQ("13 5", Bits(second, 2, 9));
    // The same bits again are no change.
    EXPECT_EQ("ok kept\n", Execute("cas 2 9 13"));
    // New receive bits, 9, on an open channel are reported once to each of the two opens.
    EXPECT_EQ("ok reported 2\n", Execute("cas 2 9 9"));
    for (int fd : {first, second}) {
        std::uint8_t record[32];
        ASSERT_EQ(12, Board::read(fd, record, sizeof record));
        // The record is 12 bytes: trunk 2, timeslot 9, rx 9, tx 5, and two zero bytes.
        EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 2, 0, 0, 0, 9, 9, 5, 0, 0}),
                  std::vector<std::uint8_t>(record, record + 12));
        // Each open gets one record for the change. The next read on the non-blocking open finds
        // nothing and fails with EAGAIN.
        EXPECT_EQ(-1, Board::read(fd, record, sizeof record));
        EXPECT_EQ(EAGAIN, errno);
    }
}

TEST_F(SimE1, TheDriversStateOutlivesEveryClose)
{
    // Opened directly rather than through Open, since this open is closed within the test and
    // TearDown must not close it again.
    int const fd = Board::open(cas::path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_EQ(0, Result(Board::ioctlValue(fd, cas::openTrunk, 0)));
    ASSERT_EQ(0, Channel(fd, 0, 3, 0x2, 0));
    Board::close(fd);
    // The board is reaped after the close, and the trunk and channel states still hold on the next
    // open.
    board().reap();
    int const again = Open(cas::path);
    EXPECT_EQ("0 2", Bits(again, 0, 3));
    std::string const inspected = Execute("inspect /dev/e1-cas");
    EXPECT_NE(std::string::npos, inspected.find("\ntrunk 0 open\n")) << inspected;
    EXPECT_NE(std::string::npos, inspected.find("\nchannel 0 3 open rx 0x0 tx 0x2\n")) << inspected;
}

TEST_F(SimE1, CasCommandRefusesWhatItCannotTake)
{
    // In turn: no arguments, no bits, trunk 4, timeslot 32, bits 256 in decimal and in hex, bits
    // that are not a number, a bad hex digit, and an extra word.
    for (char const* bad : {"cas", "cas 1 5", "cas 4 5 1", "cas 1 32 1", "cas 1 5 256", "cas 1 5 0x100", "cas 1 5 x",
                            "cas 1 5 0xG", "cas 1 5 1 2"}) {
        std::string const answer = Execute(bad);
        EXPECT_EQ(0u, answer.find("error ")) << bad << ": " << answer;
    }
}

} // namespace
