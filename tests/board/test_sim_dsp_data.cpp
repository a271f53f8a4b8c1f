// The simulated QSIG port of "/dev/dsp-data": its request words and records, the D channel held
// by the open that asks for its timeslot, the D channel's frames both ways with the far end's
// queues and write readiness, the B channels added and removed per open, the refusals, and the
// control-socket commands.

#include "sim_support.h"

#include "board/device.h"
#include "board/dsp_data.h"
#include "board/sim/control_socket.h"
#include "board/sim/dsp_data.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::DspDataModel;
namespace dd = Board::DspData;

TEST(DspDataRecords, WordsAndRecordsAreTheBoardsBytes)
{
    // The request words are compared with fixed board values, so any change to their encoding
    // shows up here.
    EXPECT_EQ(0x40044211u, dd::qsigTimeslot);
    EXPECT_EQ(0x8008420Fu, dd::addBChannel);
    EXPECT_EQ(0x80044210u, dd::removeBChannel);
    std::uint8_t add[dd::addRecordSize];
    dd::packAdd(2, add);
    // An add record is the B channel number followed by 0xFFFFFFFF in the word that the device
    // fills in.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF}), std::vector<std::uint8_t>(add, add + 8));
    std::uint8_t const back[dd::addRecordSize] = {0, 0, 0, 2, 0, 0, 0x01, 0x2C};
    // addedChannel reads the second big-endian word of the record: 0x0000012C is 300.
    EXPECT_EQ(300, dd::addedChannel(back));
    std::uint8_t remove[dd::removeRecordSize];
    dd::packRemove(1, remove);
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 1}), std::vector<std::uint8_t>(remove, remove + 4));
}

// Remembers every open it made so that TearDown closes any port a test left open.
class DspDataTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        model = dynamic_cast<DspDataModel*>(board().device(dd::path)->model);
        ASSERT_NE(nullptr, model);
    }
    void TearDown() override
    {
        for (int fd : fds)
            Board::close(fd);
        SimTest::TearDown();
    }

    int openPort()
    {
        int const fd = Board::open(dd::path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }

    void closePort(int fd)
    {
        Board::close(fd);
        // The descriptor is dropped from the list so TearDown does not close it a second time.
        // reap runs before the test checks the model's state after the close.
        fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
        board().reap();
    }

    // The B channel's TDM channel, or minus the errno of a refusal.
    static int addB(int fd, std::int32_t n)
    {
        std::uint8_t record[dd::addRecordSize];
        dd::packAdd(n, record);
        // On success the device has written the TDM channel into the record's second word.
        return Board::ioctl(fd, dd::addBChannel, record) < 0 ? -errno : dd::addedChannel(record);
    }

    static int removeB(int fd, std::int32_t n)
    {
        std::uint8_t record[dd::removeRecordSize];
        dd::packRemove(n, record);
        return Board::ioctl(fd, dd::removeBChannel, record) < 0 ? -errno : 0;
    }

    static std::string readFrame(int fd)
    {
        char buf[2048];
        ssize_t const n = Board::read(fd, buf, sizeof buf);
        // A failed or empty read gives an empty string, so comparisons fail plainly instead of
        // reading garbage.
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

    DspDataModel* model = nullptr;
    std::vector<int> fds;
};

TEST_F(DspDataTest, TheFirstOpenToAskTheTimeslotHoldsTheDChannelUntilItsLastClose)
{
    int const a = openPort();
    int const b = openPort();
    // The D channel's timeslot is 240. Asking again from the holding open gives the same answer
    // instead of EBUSY.
    EXPECT_EQ(240, Board::ioctl(a, dd::qsigTimeslot, nullptr));
    EXPECT_EQ(240, Board::ioctl(a, dd::qsigTimeslot, nullptr)) << "asked again";
    EXPECT_EQ(-1, Board::ioctl(b, dd::qsigTimeslot, nullptr));
    EXPECT_EQ(EBUSY, errno);
    // Writing D-channel frames needs the open that holds the D channel; any other open gets
    // EINVAL.
    EXPECT_EQ(-1, Board::write(b, "\x01", 1)) << "no D channel on this open";
    EXPECT_EQ(EINVAL, errno);
    closePort(a);
    // Closing the holder frees the D channel, so the other open can now take it.
    EXPECT_EQ(nullptr, model->dOwner());
    EXPECT_EQ(240, Board::ioctl(b, dd::qsigTimeslot, nullptr));
}

TEST_F(DspDataTest, DChannelFramesGoBothWaysOneARecordAndAFullQueueHoldsWritesBack)
{
    int const fd = openPort();
    ASSERT_EQ(240, Board::ioctl(fd, dd::qsigTimeslot, nullptr));
    // With a limit of one, a single written frame fills the queue towards the far end.
    model->dFrames().queueLimit = 1;
    ASSERT_EQ(0, model->dFrames().send(240, std::string("\x02\x01\x7F", 3)));
    EXPECT_EQ(std::string("\x02\x01\x7F", 3), readFrame(fd));

    ASSERT_EQ(3, Board::write(fd, "\x00\x01\x73", 3));
    pollfd p{fd, POLLOUT, 0};
    // While that queue is full, poll reports the open as not writable and a write fails with
    // EAGAIN. Taking the frame makes it writable again.
    EXPECT_EQ(0, Board::poll(&p, 1, 0));
    EXPECT_EQ(-1, Board::write(fd, "\x00", 1));
    EXPECT_EQ(EAGAIN, errno);
    std::string frame;
    ASSERT_TRUE(model->dFrames().take(240, frame));
    EXPECT_EQ(std::string("\x00\x01\x73", 3), frame);
    EXPECT_EQ(1, Board::poll(&p, 1, 0));
}

TEST_F(DspDataTest, BChannelsAreAddedWithTheirTdmChannelsAndFreedByTheirOpen)
{
    int const a = openPort();
    int const b = openPort();
    // B channel n maps to TDM channel 241 + n. Only 0..2 are accepted, so 3 and -1 give EINVAL.
    EXPECT_EQ(241, addB(a, 0));
    EXPECT_EQ(243, addB(a, 2));
    EXPECT_EQ(-EBUSY, addB(b, 2));
    EXPECT_EQ(-EINVAL, addB(a, 3));
    EXPECT_EQ(-EINVAL, addB(a, -1));
    // Removal succeeds only for a channel held by the same open; an unowned channel or another
    // open's channel gives ENOENT.
    EXPECT_EQ(-ENOENT, removeB(b, 0)) << "not this open's";
    EXPECT_EQ(-ENOENT, removeB(a, 1));
    EXPECT_EQ(0, removeB(a, 2));
    EXPECT_EQ(nullptr, model->bOwner(2));
    EXPECT_EQ(243, addB(b, 2));
    // A null record gives EFAULT and an unknown request word gives ENOTTY.
    EXPECT_EQ(-EFAULT, Board::ioctl(a, dd::addBChannel, nullptr) < 0 ? -errno : 0);
    EXPECT_EQ(-ENOTTY, Board::ioctl(a, 0x40044299u, nullptr) < 0 ? -errno : 0);
    // Closing a frees its B channel 0 but leaves b's channel 2 held.
    closePort(a);
    EXPECT_EQ(nullptr, model->bOwner(0)) << "freed with its open";
    EXPECT_NE(nullptr, model->bOwner(2));
}

TEST_F(DspDataTest, ControlCommandsShowThePortAndDriveTheDChannelsFarEnd)
{
    Board::Sim::ControlSocket control(board());
    auto run = [&](std::string const& line) {
        bool follow = false;
        return control.execute(line, follow);
    };
    // take is refused until some open holds the D channel.
    EXPECT_EQ("error no open holds the D channel\n", run("dsp-data take"));
    int const fd = openPort();
    ASSERT_EQ(240, Board::ioctl(fd, dd::qsigTimeslot, nullptr));
    ASSERT_EQ(242, addB(fd, 1));
    // The listing shows the D channel's counters, then one line per B channel, and ends with a
    // lone dot.
    EXPECT_EQ("ok\nd-channel 240 open 1 to-server=0 to-far-end=0 rx-dropped=0 tx-blocked=0 line=none\n"
              "b-channel 0 tdm 241 free\nb-channel 1 tdm 242 open 1\nb-channel 2 tdm 243 free\n.\n",
              run("dsp-data"));
    EXPECT_EQ("ok queued\n", run("dsp-data send 02 01 7F"));
    EXPECT_EQ(std::string("\x02\x01\x7F", 3), readFrame(fd));
    ASSERT_EQ(2, Board::write(fd, "\x0A\xB0", 2));
    // take returns the oldest frame the open wrote, in hex. A second take finds the queue empty.
    EXPECT_EQ("ok 0A B0\n", run("dsp-data take"));
    EXPECT_EQ("ok none\n", run("dsp-data take"));
    EXPECT_EQ("error no control socket directory for the line\n", run("dsp-data line"));
    EXPECT_EQ(0u, run("dsp-data frob").find("error usage: dsp-data"));
    EXPECT_NE(std::string::npos, run("help").find("dsp-data send HEX|take|line"));
}

} // namespace
