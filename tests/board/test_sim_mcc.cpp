// The simulated multichannel controller "/dev/mcc/ctl": its request words and records, channel
// allocation per open and per kind, the frame queues both ways with their limits, the line
// side for an outside peer, and its control-socket commands.

#include "sim_support.h"

#include "board/device.h"
#include "board/mcc.h"
#include "board/sim/control_socket.h"
#include "board/sim/mcc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::MccModel;

// Exercises the simulated multichannel controller at mccPath through the Board seam and through
// the MccModel registered for that device. The fixture opens descriptors and closes them at
// teardown, allocates a channel with a packed mcc_allocate record, and learns its TDM channel from
// MCC_TIMESLOT. Frames then move both ways: write and read act for the server, while take and send
// act for the far end. runFor turns the board loop so queued frames pass between the model and the
// server's socket. A line peer connects over a SEQPACKET socket in a temporary directory, and
// ControlSocket commands drive the same model as text.
constexpr char mccPath[] = "/dev/mcc/ctl";

// Copies n bytes into a vector so that a whole record compares in one EXPECT_EQ and prints in full
// on failure.
std::vector<std::uint8_t> bytes(std::uint8_t const* p, std::size_t n) { return std::vector<std::uint8_t>(p, p + n); }

TEST(MccRecords, WordsAndRecordsAreTheBoardsBytes)
{
    EXPECT_EQ(0x40144D00u, Board::MCC_ALLOCATE);
    EXPECT_EQ(0x20004D02u, Board::MCC_TIMESLOT);
    EXPECT_EQ(0x80104D03u, Board::MCC_CHANNEL_COUNTS);

    Board::mcc_allocate a;
    a.type = 3;
    a.rxPacketSize = 512;
    a.rxThreshold = 1;
    a.txThreshold = 4;
    std::uint8_t rec[Board::mccAllocateSize];
    // The 0xAA fill shows that pack writes every byte: bytes 8 to 11 belong to no field set here
    // and come out zero.
    std::memset(rec, 0xAA, sizeof rec);
    Board::pack(a, rec);
    // Each field takes four bytes, most significant first. Type 3 gives 0,0,0,3 and packet size
    // 512 gives 0,0,2,0.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 3, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4}),
              bytes(rec, sizeof rec));
    // Bytes 4 to 7 (0,0,4,0) unpack to 1024. The 9s in bytes 8 to 11 reach none of the checked
    // fields.
    std::uint8_t const in[Board::mccAllocateSize] = {0, 0, 0, 2, 0, 0, 4, 0, 9, 9, 9, 9, 0, 0, 0, 5, 0, 0, 0, 0};
    Board::mcc_allocate const b = Board::unpackAllocate(in);
    EXPECT_EQ(2, b.type);
    EXPECT_EQ(1024, b.rxPacketSize);
    EXPECT_EQ(5, b.rxThreshold);
    EXPECT_EQ(0, b.txThreshold);

    // Three counts of four bytes each, most significant first: 0,0,1,0 is 256. The fourth word,
    // all 0xFF, is not among the checked fields.
    std::uint8_t const counts[Board::mccChannelCountsSize] = {0, 0, 0, 32, 0, 0, 0, 8, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    Board::mcc_channel_counts const c = Board::unpackCounts(counts);
    EXPECT_EQ(32, c.data);
    EXPECT_EQ(8, c.bri);
    EXPECT_EQ(256, c.transparent);
}

class MccModelTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // The model is found through the device registered at the path. The checked dynamic_cast
        // makes setup fail if another kind of model is there.
        model = dynamic_cast<MccModel*>(board().device(mccPath)->model);
        ASSERT_NE(nullptr, model);
    }
    void TearDown() override
    {
        // Closes every descriptor still listed. Tests that close one themselves remove it from fds
        // first, so it is not closed a second time.
        for (int fd : fds)
            Board::close(fd);
        // dir is set only by tempDir, so tests that never made a line directory skip this.
        if (!dir.empty())
            ::rmdir(dir.c_str());
        SimTest::TearDown();
    }

    // The default open is nonblocking, so reading an empty queue returns at once; readFrame's
    // loops rely on this to stop.
    int openMcc(int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC)
    {
        int const fd = Board::open(mccPath, flags);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }

    // Both thresholds are 1 and the packet size defaults to 512. The result is the raw ioctl
    // result: 0, or -1 with errno.
    static int allocate(int fd, std::int32_t type, std::int32_t size = 512)
    {
        Board::mcc_allocate a;
        a.type = type;
        a.rxPacketSize = size;
        a.rxThreshold = 1;
        a.txThreshold = 1;
        std::uint8_t rec[Board::mccAllocateSize];
        Board::pack(a, rec);
        return Board::ioctl(fd, Board::MCC_ALLOCATE, rec);
    }

    // An open with a channel of the type; its TDM channel.
    int channel(int& fd, std::int32_t type = Board::MCC_TYPE_DATA)
    {
        fd = openMcc();
        EXPECT_EQ(0, allocate(fd, type));
        // MCC_TIMESLOT takes no record and returns the channel number, or -1 before allocation.
        return Board::ioctl(fd, Board::MCC_TIMESLOT, nullptr);
    }

    static std::string readFrame(int fd)
    {
        char buf[2048];
        ssize_t const n = Board::read(fd, buf, sizeof buf);
        // Returns empty on an error or when nothing is queued, which ends the callers' read loops.
        // A real empty frame cannot occur, because empty writes are refused.
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

    std::string tempDir()
    {
        char templ[] = "/tmp/mcc-test-XXXXXX";
        // mkdtemp fills in the XXXXXX part of templ. The resulting path is kept in dir so teardown
        // can remove it.
        dir = ::mkdtemp(templ);
        return dir;
    }

    MccModel* model = nullptr;
    std::vector<int> fds;
    std::string dir;
};

TEST_F(MccModelTest, EachOpenAllocatesOneChannelAndTheLastCloseFreesIt)
{
    int a = -1, b = -1;
    // Channels are numbered from 256, the first= value shown by the "mcc" command, in order of
    // allocation.
    EXPECT_EQ(256, channel(a));
    EXPECT_EQ(257, channel(b, Board::MCC_TYPE_TRANSPARENT));
    auto chans = model->channels();
    ASSERT_EQ(2u, chans.size());
    EXPECT_EQ(Board::MCC_TYPE_TRANSPARENT, chans[1].record.type);

    // The duplicate shares the open. reap must run after each close for the model to see whether
    // the open is gone.
    int const copy = ::dup(a);
    Board::close(a);
    fds.erase(fds.begin());
    board().reap();
    EXPECT_EQ(2u, model->channels().size()) << "a duplicate keeps the channel";
    ::close(copy);
    board().reap();
    ASSERT_EQ(1u, model->channels().size());
    int c = -1;
    // The freed channel 256 is handed out again before any higher number.
    EXPECT_EQ(256, channel(c));
}

TEST_F(MccModelTest, ChannelCountsAreAnsweredOnAnyOpen)
{
    // Raising transparentChannels changes the third count to 256. The counts are answered on a
    // read-only open with no channel allocated, and the unused fourth word comes back zero.
    model->transparentChannels = 256;
    int const fd = openMcc(O_RDONLY | O_CLOEXEC);
    std::uint8_t rec[Board::mccChannelCountsSize];
    std::memset(rec, 0xAA, sizeof rec);
    ASSERT_EQ(0, Board::ioctl(fd, Board::MCC_CHANNEL_COUNTS, rec));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 32, 0, 0, 0, 8, 0, 0, 1, 0, 0, 0, 0, 0}), bytes(rec, sizeof rec));
}

struct Refusal {
    char const* name;
    int error;
};

TEST_F(MccModelTest, RefusalsChangeNothing)
{
    int const fd = openMcc();
    EXPECT_EQ(-1, Board::ioctl(fd, Board::MCC_TIMESLOT, nullptr));
    EXPECT_EQ(EINVAL, errno) << "timeslot before allocate";
    EXPECT_EQ(-1, Board::write(fd, "x", 1));
    EXPECT_EQ(EINVAL, errno) << "write before allocate";
    EXPECT_EQ(-1, Board::ioctl(fd, Board::MCC_ALLOCATE, nullptr));
    EXPECT_EQ(EFAULT, errno);
    EXPECT_EQ(-1, allocate(fd, 4));
    EXPECT_EQ(EINVAL, errno) << "type 4";
    EXPECT_EQ(-1, allocate(fd, -1));
    EXPECT_EQ(EINVAL, errno) << "type -1";
    EXPECT_EQ(-1, allocate(fd, 0, 0));
    EXPECT_EQ(EINVAL, errno) << "packet size 0";
    EXPECT_EQ(-1, Board::ioctl(fd, 0x20004D09, nullptr));
    EXPECT_EQ(ENOTTY, errno);
    // Every refusal above left this open's entry unallocated: entry 0 exists for the open before
    // any allocation.
    EXPECT_FALSE(model->channels()[0].allocated);

    ASSERT_EQ(0, allocate(fd, 0));
    // A second allocate on the same open fails with EBUSY and keeps the first record's type.
    EXPECT_EQ(-1, allocate(fd, 1));
    EXPECT_EQ(EBUSY, errno);
    EXPECT_EQ(Board::MCC_TYPE_DATA, model->channels()[0].record.type);
    // An empty frame is refused even after the channel is allocated.
    EXPECT_EQ(-1, Board::write(fd, "", 0));
    EXPECT_EQ(EINVAL, errno) << "empty frame";
}

TEST_F(MccModelTest, EachKindHasItsOwnChannelsAndSs7DrawsOnData)
{
    // With one data channel and one BRI channel, SS7 takes the only data channel, so a data
    // allocation fails with ENOSPC. Transparent channels have their own pool.
    model->dataChannels = 1;
    model->briChannels = 1;
    int const a = openMcc(), b = openMcc(), c = openMcc(), d = openMcc();
    EXPECT_EQ(0, allocate(a, Board::MCC_TYPE_SS7));
    EXPECT_EQ(-1, allocate(b, Board::MCC_TYPE_DATA));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(0, allocate(c, Board::MCC_TYPE_BRI));
    EXPECT_EQ(-1, allocate(d, Board::MCC_TYPE_BRI));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(0, allocate(d, Board::MCC_TYPE_TRANSPARENT));
}

TEST_F(MccModelTest, WritesQueueFramesForTheFarEndAndWouldBlockWhenFull)
{
    // queueLimit bounds the frames waiting for the far end: with 3 queued, the fourth write fails
    // with EAGAIN and adds one to txBlocked.
    model->queueLimit = 3;
    int fd = -1;
    int const tdm = channel(fd);
    for (char c : std::string("abc"))
        ASSERT_EQ(1, Board::write(fd, &c, 1));
    EXPECT_EQ(-1, Board::write(fd, "d", 1));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(1u, model->find(tdm)->txBlocked);

    std::string frame;
    // take removes the oldest frame. That makes room for "de", and the order a, b, c, de is kept.
    ASSERT_TRUE(model->take(tdm, frame));
    EXPECT_EQ("a", frame);
    EXPECT_EQ(2, Board::write(fd, "de", 2));
    for (char const* want : {"b", "c", "de"}) {
        ASSERT_TRUE(model->take(tdm, frame));
        EXPECT_EQ(want, frame);
    }
    EXPECT_FALSE(model->take(tdm, frame));
}

// What the seam's poll says of the open's write readiness, asked as the loop asks.
short pollOut(int fd)
{
    pollfd p{fd, POLLIN | POLLOUT, 0};
    // Returns only the POLLOUT bit, or 0 when poll reports nothing ready.
    return Board::poll(&p, 1, 0) > 0 ? static_cast<short>(p.revents & POLLOUT) : 0;
}

TEST_F(MccModelTest, AFullQueueTowardsTheFarEndHoldsPolloutBackUntilTheFarEndTakesAFrame)
{
    model->queueLimit = 2;
    int fd = -1;
    int const tdm = channel(fd);
    int const copy = ::dup(fd);
    // With a limit of 2: an empty queue and a queue of one both report POLLOUT, and two queued
    // frames report none.
    EXPECT_EQ(POLLOUT, pollOut(fd));
    ASSERT_EQ(1, Board::write(fd, "a", 1));
    EXPECT_EQ(POLLOUT, pollOut(fd)) << "room for one more";
    ASSERT_EQ(1, Board::write(fd, "b", 1));
    EXPECT_EQ(0, pollOut(fd));
    // Write readiness belongs to the open, so the duplicate is held back as well.
    EXPECT_EQ(0, pollOut(copy)) << "every descriptor of the open";
    EXPECT_EQ(-1, Board::write(fd, "c", 1));
    EXPECT_EQ(EAGAIN, errno);

    std::string frame;
    ASSERT_TRUE(model->take(tdm, frame));
    EXPECT_EQ(POLLOUT, pollOut(fd));
    EXPECT_EQ(1, Board::write(fd, "c", 1));

    // Another open is not held back by this one's queue; the poll leaves the asked events as
    // they were.
    int other = -1;
    channel(other);
    pollfd both[2] = {{fd, POLLIN | POLLOUT, 0}, {other, POLLOUT, 0}};
    // Only the other open is ready, so poll counts 1. The first entry's events are left as asked.
    ASSERT_EQ(1, Board::poll(both, 2, 0));
    EXPECT_EQ(0, both[0].revents);
    EXPECT_EQ(POLLOUT, both[1].revents);
    EXPECT_EQ(POLLIN | POLLOUT, both[0].events);
    ::close(copy);
}

TEST_F(MccModelTest, FarEndFramesAreReadOneARecordAndWhatCannotBeQueuedIsCountedAndTraced)
{
    model->queueLimit = 4;
    int fd = -1;
    int const tdm = channel(fd);
    int accepted = 0;
    // Frames are 1000 to 1002 bytes, filled with the byte i. When send fails, an extra one-byte
    // send checks that the queue stays full. Every failed iteration therefore counts two drops,
    // which gives rxDropped = 2 × (1000 − accepted).
    for (int i = 0; i < 1000; ++i)
        if (model->send(tdm, std::string(1000 + i % 3, static_cast<char>(i))) == 0)
            ++accepted;
        else
            EXPECT_EQ(ENOBUFS, model->send(tdm, "x")) << "stays full";
    ASSERT_GT(accepted, 4);
    ASSERT_LT(accepted, 1000);
    MccModel::Info const info = *model->find(tdm);
    EXPECT_EQ(4u, info.toServer);
    // toServer stays at the queue limit of 4. Accepted frames beyond those four are held in the
    // server's socket.
    EXPECT_EQ(2u * (1000u - static_cast<unsigned>(accepted)), info.rxDropped);
    bool traced = false;
    for (std::string const& l : traceWhat())
        traced = traced || l.find("mcc far-end frame dropped, queue full") != std::string::npos;
    EXPECT_TRUE(traced);

    // What was taken arrives whole, in order, as the server makes room.
    int got = 0;
    // Reading makes room in the socket, and runFor(1) lets the model move queued frames into it.
    // The loop is capped at 50 rounds, and each frame's content is rebuilt from its index to check
    // order and length.
    for (int round = 0; round < 50 && got < accepted; ++round) {
        for (std::string f = readFrame(fd); !f.empty(); f = readFrame(fd)) {
            ASSERT_EQ(std::string(1000 + got % 3, static_cast<char>(got)), f);
            ++got;
        }
        runFor(1);
    }
    EXPECT_EQ(accepted, got);
    EXPECT_EQ(0u, model->find(tdm)->toServer);
}

TEST_F(MccModelTest, ALinePeerExchangesFramesOneARecordAndABurstIsHeldBackNotLost)
{
    model->queueLimit = 4;
    int fd = -1;
    int const tdm = channel(fd);
    std::string const path = tempDir() + "/line.sock";
    // line opens a listening socket file at the path, readable and writable by its owner only
    // (mode 0600).
    ASSERT_EQ(0, model->line(tdm, path));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A nonblocking peer, so its send loop below stops when the socket is full instead of blocking
    // the test.
    Fd peer(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(0, ::connect(peer.lowlevel_fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // One turn of the loop lets the model accept the connection before lineConnected is checked.
    runFor(1);
    ASSERT_TRUE(model->find(tdm)->lineConnected);

    // Server to line: one record a frame.
    ASSERT_EQ(3, Board::write(fd, "\x01\x02\x03", 3));
    ASSERT_EQ(1, Board::write(fd, "\x04", 1));
    runFor(1);
    char buf[64];
    // SEQPACKET keeps record boundaries, so the two writes arrive as a 3-byte record and then a
    // 1-byte record.
    ASSERT_EQ(3, ::recv(peer.lowlevel_fd(), buf, sizeof buf, 0));
    EXPECT_EQ(0, std::memcmp(buf, "\x01\x02\x03", 3));
    ASSERT_EQ(1, ::recv(peer.lowlevel_fd(), buf, sizeof buf, 0));
    EXPECT_EQ('\x04', buf[0]);

    // Line to server: a burst of 300 frames far beyond the queue, none lost or doubled.
    int const total = 300;
    int sent = 0, got = 0;
    // Each round sends until the peer's socket would block, turns the loop, and reads whatever has
    // arrived. rxDropped staying 0 shows the model holds frames back while the queue is full
    // instead of dropping them.
    for (int round = 0; round < 2000 && got < total; ++round) {
        while (sent < total) {
            std::string const f = "frame " + std::to_string(sent);
            if (::send(peer.lowlevel_fd(), f.data(), f.size(), MSG_DONTWAIT) < 0)
                break;
            ++sent;
        }
        runFor(1);
        for (std::string f = readFrame(fd); !f.empty(); f = readFrame(fd))
            ASSERT_EQ("frame " + std::to_string(got++), f);
    }
    EXPECT_EQ(total, got);
    EXPECT_EQ(0u, model->find(tdm)->rxDropped);

    // The line goes with the channel.
    Board::close(fd);
    // fds is cleared so teardown does not close fd again. Reaping frees the channel, and the
    // socket file goes with it.
    fds.clear();
    board().reap();
    EXPECT_NE(0, ::stat(path.c_str(), &st));
}

TEST_F(MccModelTest, APeerThatSendsABurstAndLeavesLosesNothing)
{
    model->queueLimit = 2;
    int fd = -1;
    int const tdm = channel(fd);
    std::string const path = tempDir() + "/line.sock";
    ASSERT_EQ(0, model->line(tdm, path));
    {
        // A blocking peer sends 20 frames and is closed at the end of this scope, before the model
        // has read most of them.
        Fd peer(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(0, ::connect(peer.lowlevel_fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        runFor(1);
        for (int i = 0; i < 20; ++i) {
            std::string const f = "f" + std::to_string(i);
            ASSERT_EQ(static_cast<ssize_t>(f.size()), ::send(peer.lowlevel_fd(), f.data(), f.size(), 0));
        }
    }
    // The model notices the hang-up, yet every frame already sent still reaches the server, with a
    // queue limit of only 2 and no drops.
    runFor(5);
    EXPECT_FALSE(model->find(tdm)->lineConnected);
    int got = 0;
    for (std::string f = readFrame(fd); !f.empty(); f = readFrame(fd))
        ASSERT_EQ("f" + std::to_string(got++), f);
    EXPECT_EQ(20, got);
    EXPECT_EQ(0u, model->find(tdm)->rxDropped);
}

// ---- the server's descriptor used directly, as a copy loop does

TEST_F(MccModelTest, DirectWritesReachTheFarEndInOrderAndAFullQueueHoldsTheWriterBack)
{
    model->queueLimit = 3;
    int fd = -1;
    // These writes use ::write on the descriptor itself, bypassing the Board seam, as a copy loop
    // would.
    int const tdm = channel(fd, Board::MCC_TYPE_TRANSPARENT);
    for (char const* f : {"a", "bb", "ccc", "dddd", "eeeee"})
        ASSERT_EQ(static_cast<ssize_t>(std::strlen(f)), ::write(fd, f, std::strlen(f))) << f;
    runFor(1);
    // Three taken; the rest wait in the server's socket, not lost.
    EXPECT_EQ(3u, model->find(tdm)->toFarEnd);
    std::vector<std::string> got;
    // Each round takes everything queued and turns the loop, so frames waiting in the server's
    // socket move up in order.
    for (int round = 0; round < 10 && got.size() < 5; ++round) {
        std::string frame;
        while (model->take(tdm, frame))
            got.push_back(frame);
        runFor(1);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "bb", "ccc", "dddd", "eeeee"}), got);
    EXPECT_EQ(0u, model->find(tdm)->txDropped);
}

TEST_F(MccModelTest, DirectWritesReachTheLinePeerAndOnesBeforeTheAllocationAreDroppedAndTraced)
{
    int const fd = openMcc();
    // The socket accepts the bytes, but the model drops them when the loop runs because the open
    // has no channel yet. The drop is counted on this open's entry and traced with its byte count.
    ASSERT_EQ(2, ::write(fd, "no", 2));
    runFor(1);
    ASSERT_EQ(0, allocate(fd, Board::MCC_TYPE_TRANSPARENT));
    int const tdm = Board::ioctl(fd, Board::MCC_TIMESLOT, nullptr);
    EXPECT_EQ(1u, model->find(tdm)->txDropped);
    bool traced = false;
    for (std::string const& l : traceWhat())
        traced = traced || l.find("mcc direct write of 2 bytes dropped, no channel") != std::string::npos;
    EXPECT_TRUE(traced);

    std::string const path = tempDir() + "/line.sock";
    ASSERT_EQ(0, model->line(tdm, path));
    Fd peer(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(0, ::connect(peer.lowlevel_fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    runFor(1);
    // The 3000-byte write arrives at the peer as one record, followed by the 1-byte record.
    // toFarEnd stays 0 because the line takes frames instead of the queue.
    std::string const audio(3000, '\x55');
    ASSERT_EQ(3000, ::write(fd, audio.data(), audio.size()));
    ASSERT_EQ(1, ::write(fd, "\x01", 1));
    runFor(1);
    char buf[4096];
    EXPECT_EQ(3000, ::recv(peer.lowlevel_fd(), buf, sizeof buf, 0));
    EXPECT_EQ(1, ::recv(peer.lowlevel_fd(), buf, sizeof buf, 0));
    EXPECT_EQ(0u, model->find(tdm)->toFarEnd);
}

TEST_F(MccModelTest, ATransparentChannelHandsFarEndBytesInPiecesOfItsReceivePacketSize)
{
    int fd = -1;
    int const tdm = channel(fd, Board::MCC_TYPE_TRANSPARENT); // receive packet size 512
    std::string stream(1300, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<char>(i * 7);
    ASSERT_EQ(0, model->send(tdm, stream));
    std::string const a = readFrame(fd), b = readFrame(fd), c = readFrame(fd);
    // 1300 bytes in 512-byte pieces: 512 + 512 + 276.
    EXPECT_EQ(512u, a.size());
    EXPECT_EQ(512u, b.size());
    EXPECT_EQ(276u, c.size());
    EXPECT_EQ(stream, a + b + c);
    // A data channel keeps its frames whole.
    int other = -1;
    int const data = channel(other, Board::MCC_TYPE_DATA);
    ASSERT_EQ(0, model->send(data, stream));
    EXPECT_EQ(stream, readFrame(other));
}

TEST_F(MccModelTest, FramesThatFoundTheServersSideFullFollowWhenItReadsDirectly)
{
    // The limit is high enough that send never fails. 2000 frames of 500 bytes exceed the socket's
    // room, so toServer becomes non-zero.
    model->queueLimit = 100000;
    int fd = -1;
    int const tdm = channel(fd, Board::MCC_TYPE_TRANSPARENT);
    // Far more than the socket holds: some frames must wait in the model.
    int const total = 2000;
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(0, model->send(tdm, std::string(500, static_cast<char>(i)))) << i;
    ASSERT_GT(model->find(tdm)->toServer, 0u);
    // While the server reads nothing the model waits without spinning the loop.
    VirtualTime::waits.clear();
    runFor(50);
    // Fewer than 10 waits in 50 turns shows the model does not wake again and again while the
    // server's side stays full.
    EXPECT_LT(VirtualTime::waits.size(), 10u);

    int got = 0;
    char buf[1024];
    for (int round = 0; round < 1000 && got < total; ++round) {
        for (;;) {
            // Reads straight from the descriptor without blocking. Each record is one 500-byte
            // frame whose first byte is its index, wrapped to char.
            ssize_t const n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            ASSERT_EQ(500, n);
            ASSERT_EQ(static_cast<char>(got), buf[0]) << got;
            ++got;
        }
        runFor(1);
    }
    EXPECT_EQ(total, got);
    EXPECT_EQ(0u, model->find(tdm)->toServer);
}

TEST_F(MccModelTest, ControlCommandsDriveTheFarEnd)
{
    Board::Sim::ControlSocket control(board());
    auto run = [&](std::string const& line) {
        bool follow = false;
        return control.execute(line, follow);
    };
    int fd = -1;
    ASSERT_EQ(256, channel(fd, Board::MCC_TYPE_BRI));
    // "mcc" lists the counts, the first channel and the queue limit, then one line for each open
    // with its record, counters and line state. The list ends with ".".
    EXPECT_EQ("ok\ncounts data=32 bri=8 transparent=16 first=256 queue=64\nopen 1 channel 256 type=1 size=512 "
              "rx-threshold=1 tx-threshold=1 to-server=0 to-far-end=0 rx-dropped=0 tx-blocked=0 line=none\n.\n",
              run("mcc"));
    // send takes hex bytes as one frame to the server. take prints the oldest server frame in hex,
    // or "none".
    EXPECT_EQ("ok queued\n", run("mcc send 256 7E 00 ff"));
    EXPECT_EQ(std::string("\x7E\x00\xFF", 3), readFrame(fd));
    EXPECT_EQ("ok none\n", run("mcc take 256"));
    ASSERT_EQ(2, Board::write(fd, "\x0A\xB0", 2));
    EXPECT_EQ("ok 0A B0\n", run("mcc take 256"));
    EXPECT_EQ("ok queue 1\n", run("mcc queue 1"));

    EXPECT_EQ("error no channel 257\n", run("mcc send 257 01"));
    EXPECT_EQ("error bad frame 0G\n", run("mcc send 256 0G"));
    EXPECT_EQ("error bad limit 0\n", run("mcc queue 0"));
    // This control socket was built with no directory, so there is nowhere to create a line
    // socket.
    EXPECT_EQ("error no control socket directory for the line\n", run("mcc line 256"));
    // Wrong word counts and unknown subcommands all answer with a usage line that starts "error
    // usage: mcc".
    EXPECT_EQ(0u, run("mcc take").find("error usage: mcc"));
    EXPECT_EQ(0u, run("mcc frob 256").find("error usage: mcc"));
    EXPECT_EQ(0u, run("mcc send 256").find("error usage: mcc"));
    EXPECT_EQ(0u, run("mcc take 256 1").find("error usage: mcc"));
    EXPECT_NE(std::string::npos, run("help").find("mcc line CHANNEL"));
}

} // namespace
