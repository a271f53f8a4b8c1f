// The simulated board's control socket: its commands and answers, the socket file it makes and
// what it leaves alone, and its clients: several at once, long lines, clients that leave early
// or stop reading, and the trace followed as it is made.

#include "sim_support.h"

#include "board/device.h"
#include "board/sim/control_socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::ControlSocket;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// ---- commands, without a socket

struct Exchange {
    // The line as a client would send it, without its newline.
    char const* command;
    // The whole expected answer, newline included; an empty string means no answer at all, which
    // is what blank lines get.
    char const* answer;
};

// Drives ControlSocket::execute directly on the fixture's board, so commands are checked without
// opening any socket or running the loop.
class ControlCommands : public SimTest {
protected:
    // Every command but follow must leave the follow flag false; a failure is tagged with the line
    // that caused it.
    std::string run(std::string const& line)
    {
        bool follow = false;
        std::string const answer = control.execute(line, follow);
        EXPECT_FALSE(follow) << line;
        return answer;
    }

    // Each command in turn, answered as the table says.
    template <size_t N>
    void expectAnswers(Exchange const (&exchanges)[N])
    {
        // Order matters: later rows list and clear faults that earlier rows armed, so each table
        // is one session against one fault list.
        for (Exchange const& e : exchanges)
            EXPECT_EQ(e.answer, run(e.command)) << e.command;
    }

    // Never opened, so execute is its only use here.
    ControlSocket control{board()};
};

// The answers normalise the words: "eacces" comes back as EACCES, errno 5 as EIO, and the decimal
// word 1074023680 as 0x40044D00. A TIMES word shows as "N left", and without one the fault has no
// count. The first "clear /dev/hal" removes the two /dev/hal request faults, so the plain "clear"
// finds the other 6 of the 8 armed.
TEST_F(ControlCommands, FaultsAreArmedListedAndClearedAndBadWordsRefused)
{
    // Each refusal names the word at fault, and none of them arms anything, as the final empty
    // faults listing shows.
    Exchange const exchanges[] = {
        {"fail open /dev/dtmf ENODEV 2", "ok open /dev/dtmf ENODEV 2 left\n"},
        {"fail open /proc/temperature eacces", "ok open /proc/temperature EACCES\n"},
        {"fail ioctl /dev/hal 0x40144D00 EIO", "ok ioctl /dev/hal 0x40144D00 EIO\n"},
        {"fail ioctl /dev/hal 1074023680 5 1", "ok ioctl /dev/hal 0x40044D00 EIO 1 left\n"},
        {"fail ioctl hdlc0 any ENODEV", "ok ioctl hdlc0 any ENODEV\n"},
        {"fail write /dev/misc/gw-wd EIO", "ok write /dev/misc/gw-wd EIO\n"},
        {"fail read /dev/dsp short 3 1", "ok read /dev/dsp short 3 1 left\n"},
        {"fail read /dev/dsp empty", "ok read /dev/dsp empty\n"},
        {"faults",
         "ok\nopen /dev/dtmf ENODEV 2 left\nopen /proc/temperature EACCES\nioctl /dev/hal 0x40144D00 EIO\n"
         "ioctl /dev/hal 0x40044D00 EIO 1 left\nioctl hdlc0 any ENODEV\nwrite /dev/misc/gw-wd EIO\n"
         "read /dev/dsp short 3 1 left\nread /dev/dsp empty\n.\n"},
        {"clear /dev/hal", "ok 2 cleared\n"},
        {"clear", "ok 6 cleared\n"},
        {"faults", "ok\n.\n"},
        // refused
        {"fail open /dev/nothing EIO", "error no such device /dev/nothing\n"},
        {"fail open hdlc0 EIO", "error no such device hdlc0\n"},
        {"fail write /proc/temperature EIO", "error no such device /proc/temperature\n"},
        {"fail open /dev/dtmf EWHATEVER", "error bad errno EWHATEVER\n"},
        {"fail open /dev/dtmf 0", "error bad errno 0\n"},
        {"fail open /dev/dtmf EIO 0", "error bad times 0\n"},
        {"fail open /dev/dtmf EIO -1", "error bad times -1\n"},
        {"fail open /dev/dtmf EIO 2 3", "error too many words (help lists the commands)\n"},
        {"fail ioctl /dev/hal 0xZZ EIO", "error bad request word 0xZZ\n"},
        {"fail ioctl /dev/hal 0x123456789 EIO", "error bad request word 0x123456789\n"},
        {"fail ioctl /dev/hal any", "error bad errno \n"},
        {"fail read /dev/dsp long 3", "error usage: fail read PATH short LENGTH [TIMES] | fail read PATH empty [TIMES]\n"},
        {"fail read /dev/dsp short x", "error bad length x\n"},
        {"fail bend /dev/dsp EIO", "error no such fault bend (help lists them)\n"},
        {"fail open", "error usage: fail open|ioctl|write|read PATH ... (help lists them)\n"},
        {"faults", "ok\n.\n"},
    };
    expectAnswers(exchanges);
}

// The fault list has a fixed capacity. Exactly maxArmed arms succeed and the next is refused
// without disturbing the others. Clearing the path reports every one removed and makes room again.
TEST_F(ControlCommands, ArmedFaultsAreBounded)
{
    for (size_t i = 0; i < Board::Sim::Faults::maxArmed; ++i)
        ASSERT_EQ("ok open /dev/dtmf EIO\n", run("fail open /dev/dtmf EIO"));
    EXPECT_EQ("error too many faults armed (clear some)\n", run("fail open /dev/dtmf EIO"));
    // The count cleared is maxArmed because every armed fault is on /dev/dtmf.
    EXPECT_EQ("ok " + std::to_string(Board::Sim::Faults::maxArmed) + " cleared\n", run("clear /dev/dtmf"));
    EXPECT_EQ("ok open /dev/dtmf EIO\n", run("fail open /dev/dtmf EIO"));
}

// Blank and all-space lines get no answer, and command words are case-sensitive. An unknown
// command or a wrong number of words quotes only the first word. Inject takes hex bytes, and its
// words are joined before they are checked, so "00 1" is refused as "001". A well-formed record
// for a device nobody has open is taken by 0 opens.
TEST_F(ControlCommands, UnknownAndMalformedCommandsAreAnsweredWithAnError)
{
    Exchange const exchanges[] = {
        {"", ""},
        {"   ", ""},
        {"bogus", "error unknown command or wrong words: bogus (help lists them)\n"},
        {"HELP", "error unknown command or wrong words: HELP (help lists them)\n"},
        {"devices now", "error unknown command or wrong words: devices (help lists them)\n"},
        {"inspect", "error unknown command or wrong words: inspect (help lists them)\n"},
        {"inspect /dev/nothing", "error no such device /dev/nothing\n"},
        {"trace x", "error bad count x\n"},
        {"trace 5000", "error bad count 5000\n"},
        {"inject /dev/dtmf zz", "error bad record zz\n"},
        {"inject /dev/dtmf 0", "error bad record 0\n"},
        {"inject /dev/nothing 00", "error no such device /dev/nothing\n"},
        {"inject /dev/dtmf 00 1", "error bad record 001\n"},
        {"inject /dev/dtmf 00 11", "ok 0 taken\n"},
    };
    expectAnswers(exchanges);
}

TEST_F(ControlCommands, ListingsDescribeTheOpensAndTheServersDescriptors)
{
    std::string const help = run("help");
    // Help begins with ok and then its own first line.
    EXPECT_EQ(0u, help.find("ok\nhelp "));
    // Multi-line answers end with a line holding only a dot: for an answer of size n, that dot
    // sits at n-2, one past the newline that find reports.
    EXPECT_EQ(help.size() - 2, help.find("\n.\n") + 1);

    int const wd = Board::open("/dev/misc/gw-wd", O_WRONLY | O_CLOEXEC);
    int const dtmf = Board::open("/dev/dtmf", O_RDWR | O_NONBLOCK);
    // F_DUPFD takes the lowest free number from 200 up, giving a second descriptor of the dtmf
    // open that fds should list beside the first.
    int const copy = ::fcntl(dtmf, F_DUPFD, 200);
    std::string const devices = run("devices");
    // The devices listing starts with the watchdog and then hal. Its open field counts current
    // opens and opened counts every open made.
    EXPECT_EQ(0u, devices.find("ok\n/dev/misc/gw-wd model=watchdog open=1 opened=1\n/dev/hal model=hal open=0 opened=0\n"));
    EXPECT_NE(std::string::npos, devices.find("\n/dev/dtmf model=dtmf open=1 opened=1\n"));
    // The expression works out to 15 line ends: the ok and dot lines plus 13 device lines.
    EXPECT_EQ(2u + 13u + 1u - 1u, static_cast<size_t>(std::count(devices.begin(), devices.end(), '\n')));

    // Labels number opens in the order they were made across all devices (#1, #2). Flags are shown
    // by name, and fds lists every descriptor number of an open, here the dtmf's own and 200.
    EXPECT_EQ("ok\n/dev/misc/gw-wd#1 flags=O_WRONLY|O_CLOEXEC fds=" + std::to_string(wd) +
                  "\n/dev/dtmf#2 flags=O_RDWR|O_NONBLOCK fds=" + std::to_string(dtmf) + ",200\n.\n",
              run("fds"));

    // Writing START to the watchdog shows in inspect as state running, starts 1 and a record line;
    // the rest of that line holds a stamp and is not compared.
    Board::write(wd, "START", 5);
    std::string const inspect = run("inspect /dev/misc/gw-wd");
    EXPECT_EQ(0u, inspect.find("ok\ndevice /dev/misc/gw-wd\nmodel watchdog\nopen 1\nopened 1\n"
                               "channel /dev/misc/gw-wd#1 flags=O_WRONLY|O_CLOEXEC\nstate running\nstarts 1\n"
                               "pings 0\nstops 0\nrecord START t="));
    // With nothing open, the data device lists its d-channel and three b-channels with their tdm
    // numbers, all free.
    EXPECT_EQ("ok\ndevice /dev/dsp-data\nmodel dsp-data\nopen 0\nopened 0\nd-channel 240 free\n"
              "b-channel 0 tdm 241 free\nb-channel 1 tdm 242 free\nb-channel 2 tdm 243 free\n.\n",
              run("inspect /dev/dsp-data"));
    // "inspect hdlc" answers for the interface family rather than a device path, one line per
    // interface.
    EXPECT_EQ("ok\nhdlc0 index 100 flags 0x10 down point-to-point protocol hdlc channel 120\n"
              "hdlc1 index 101 flags 0x10 down point-to-point protocol hdlc channel 121\n.\n",
              run("inspect hdlc"));

    // Opens closed by a plain close are gone from the next answer.
    ::close(dtmf);
    ::close(copy);
    // Both numbers of the dtmf open had to close before it left the listing; the watchdog's number
    // is still listed.
    EXPECT_EQ("ok\n/dev/misc/gw-wd#1 flags=O_WRONLY|O_CLOEXEC fds=" + std::to_string(wd) + "\n.\n", run("fds"));
    Board::close(wd);
}

TEST_F(ControlCommands, TraceGivesTheLastLinesAndInjectReachesTheOpens)
{
    int const dtmf = Board::open("/dev/dtmf", O_RDONLY | O_NONBLOCK);
    // "0a0B" is one word of two bytes, accepted in either case, so the record is the four bytes 01
    // 02 0A 0B. One open of the device means one taken.
    EXPECT_EQ("ok 1 taken\n", run("inject /dev/dtmf 01 02 0a0B"));
    uint8_t record[8];
    // The read asks for 8 bytes and gets 4: one record per read.
    ASSERT_EQ(4, Board::read(dtmf, record, sizeof record));
    EXPECT_EQ(0x01020A0Bu, Board::load32be(record));

    std::string const last = run("trace 1");
    // Three lines were made (the open, the post and the read), so the last one is numbered 3.
    EXPECT_EQ(0u, last.find("ok\n3 t="));
    EXPECT_NE(std::string::npos, last.find(" /dev/dtmf#1 read 8 = 4\n.\n"));
    std::string const all = run("trace");
    // With no count, all three lines come back between the ok and the dot: five line ends.
    EXPECT_EQ(5, std::count(all.begin(), all.end(), '\n'));
    EXPECT_NE(std::string::npos, all.find(" /dev/dtmf#1 post 01 02 0A 0B\n"));
    // A count of 0 asks for no lines and still gets a well-formed empty listing.
    EXPECT_EQ("ok\n.\n", run("trace 0"));
    Board::close(dtmf);
}

TEST_F(ControlCommands, FollowAnswersWithTheKeptLines)
{
    // A line added straight to the trace, with subject x.
    board().trace().add("x", "one");
    bool follow = false;
    std::string const answer = control.execute("follow", follow);
    EXPECT_TRUE(follow);
    EXPECT_EQ(0u, answer.find("ok following\n1 t="));
    // " x one\n" is 7 characters, so finding it at size-7 shows that the kept line ends the answer
    // and that no dot follows, unlike in listings.
    EXPECT_EQ(answer.size() - 7, answer.find(" x one\n"));
}

// ---- the socket

class ControlSocketTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // literal.
        char dir[] = "/tmp/board-control-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(dir));
        // Each test gets its own directory, so socket paths never clash between tests.
        folder = dir;
        path = folder + "/board.sock";
    }
    void TearDown() override
    {
        // Destroying the control socket first lets it remove its own file. The calls after it
        // clear whatever a test left at the path or beside it, and the folder goes last because
        // rmdir only removes an empty directory.
        control.reset();
        ::unlink(path.c_str());
        ::rmdir((path + ".d").c_str());
        ::rmdir(folder.c_str());
        SimTest::TearDown();
    }

    // Each call makes a fresh ControlSocket, destroying any earlier one, and reports whether it
    // could open at path.
    bool open()
    {
        control = std::make_unique<ControlSocket>(board());
        return control->open(path);
    }

    // Lets the loop serve whatever is ready.
    void pump() { runFor(10); }

    // As many clients as the socket serves, each connected and accepted.
    template <class C>
    void Fill(std::vector<std::unique_ptr<C>>& clients)
    {
        for (size_t i = 0; i < ControlSocket::maxClients; ++i) {
            clients.push_back(std::make_unique<C>());
            ASSERT_TRUE(clients.back()->connect(path));
            // Accepted one by one: the listening queue is short.
            pump();
        }
    }

    std::string folder;
    std::string path;
    // Null until open(); tests reset it to make the socket close and remove its file.
    std::unique_ptr<ControlSocket> control;
};

// A client of the control socket on the test's side.
struct Client {
    Fd fd;
    // Set once a read sees the end of the stream or an error other than EAGAIN; never cleared.
    bool ended = false;

    bool connect(std::string const& path)
    {
        fd = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // Copying at most sizeof - 1 bytes into the zeroed address keeps sun_path terminated even
        // for a path that fills it.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        return ::connect(fd.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void send(std::string const& text)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, which
        // would end the test program. Anything short of the whole text fails the test.
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::send(fd.lowlevel_fd(), text.data(), text.size(), MSG_NOSIGNAL));
    }
    // Whatever has arrived, without waiting.
    std::string arrived()
    {
        std::string text;
        char chunk[65536];
        for (;;) {
            // MSG_DONTWAIT keeps this from blocking, so only bytes already delivered are returned.
            ssize_t const n = ::recv(fd.lowlevel_fd(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                text.append(chunk, static_cast<size_t>(n));
                continue;
            }
            // Zero means the server closed its end; EAGAIN only means nothing more has arrived
            // yet.
            ended = ended || n == 0 || (n < 0 && errno != EAGAIN);
            return text;
        }
    }
};

TEST_F(ControlSocketTest, TheSocketFileIsPrivateAndGoesWithTheSocket)
{
    ASSERT_TRUE(open());
    struct stat st;
    ASSERT_EQ(0, ::lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Masking with 07777 leaves only the permission bits, so this checks for owner read and write
    // and nothing else.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    control.reset();
    // Destroying the ControlSocket removed its file.
    EXPECT_NE(0, ::lstat(path.c_str(), &st));
}

TEST_F(ControlSocketTest, OnlyASocketNobodyListensOnIsReplaced)
{
    // Left by a server that ended without removing it.
    {
        // Bound but never listening, and closed at the end of the block, it leaves a socket file
        // that nobody answers at.
        Fd old(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(0, ::bind(old.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), sizeof a));
    }
    // Open succeeds here, so the stale file was replaced; the client's connect shows that a live
    // listener now holds the path.
    ASSERT_TRUE(open());
    Client c;
    ASSERT_TRUE(c.connect(path));

    // Another live control socket at the path is not taken over.
    CaptureStderr();
    ControlSocket second(board());
    // With a listener at the path, the second socket refuses rather than unlinking it, and says so
    // on stderr.
    EXPECT_FALSE(second.open(path));
    EXPECT_EQ("board: control socket " + path + ": in use\n", GetCapturedStderr());
    // The first socket still answers, so the refused attempt did not disturb it.
    c.send("help\n");
    pump();
    EXPECT_EQ(0u, c.arrived().find("ok\nhelp"));
}

TEST_F(ControlSocketTest, WhatIsNotASocketIsLeftAlone)
{
    // Each case plants something other than a socket at the path, checks that open refuses, and
    // removes the plant before the next case.
    struct Case {
        char const* what;
        std::function<void()> plant;
        std::function<void()> remove;
    } const cases[] = {
        {"plain file",
         [&] {
             Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
             ASSERT_EQ(4, ::write(f.lowlevel_fd(), "keep", 4));
         },
         [&] { ::unlink(path.c_str()); }},
        {"directory", [&] { ASSERT_EQ(0, ::mkdir(path.c_str(), 0755)); }, [&] { ::rmdir(path.c_str()); }},
        {"symbolic link to a socket path", [&] { ASSERT_EQ(0, ::symlink((folder + "/elsewhere").c_str(), path.c_str())); },
         [&] { ::unlink(path.c_str()); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        struct stat before;
        ASSERT_EQ(0, ::lstat(path.c_str(), &before));
        CaptureStderr();
        EXPECT_FALSE(open());
        EXPECT_EQ("board: control socket " + path + ": something that is not a socket is in the way\n",
                  GetCapturedStderr());
        // Destroying the refused ControlSocket must not remove what it found either.
        control.reset();
        struct stat after;
        ASSERT_EQ(0, ::lstat(path.c_str(), &after));
        // The same inode and mode mean the thing at the path was neither replaced nor altered.
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        c.remove();
    }
    // A path that cannot be a socket's.
    path = folder + "/" + std::string(200, 'p');
    CaptureStderr();
    EXPECT_FALSE(open());
    EXPECT_NE(std::string::npos, GetCapturedStderr().find(": unusable path\n"));
}

TEST_F(ControlSocketTest, ASocketFileReplacedMeanwhileIsNotRemoved)
{
    ASSERT_TRUE(open());
    // The path now names a plain file made after the socket's own file was unlinked.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    control.reset();
    struct stat st;
    EXPECT_EQ(0, ::lstat(path.c_str(), &st));
    // It is still a regular file after the ControlSocket is destroyed, so the socket removes only
    // a socket file at its path.
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ControlSocketTest, SeveralClientsAtOnceEachGetTheirOwnAnswers)
{
    ASSERT_TRUE(open());
    Client a, b;
    ASSERT_TRUE(a.connect(path));
    ASSERT_TRUE(b.connect(path));
    // Commands in pieces, with carriage returns and blank lines, interleaved between clients.
    a.send("fail open /dev/hal EIO\r\n\ninsp");
    b.send("faults\n");
    pump();
    EXPECT_EQ("ok open /dev/hal EIO\n", a.arrived());
    // b sees the fault that a armed: every client shares the one board fault list.
    EXPECT_EQ("ok\nopen /dev/hal EIO\n.\n", b.arrived());
    // Completing the held text makes the line "inspect /dev/nothing".
    a.send("ect /dev/nothing\n");
    b.send("clear\n");
    pump();
    EXPECT_EQ("error no such device /dev/nothing\n", a.arrived());
    // One fault was armed, so clear reports 1.
    EXPECT_EQ("ok 1 cleared\n", b.arrived());
    EXPECT_EQ(2u, control->clients());
}

TEST_F(ControlSocketTest, ALineTooLongIsRefusedAndTheNextOneServed)
{
    ASSERT_TRUE(open());
    Client c;
    ASSERT_TRUE(c.connect(path));
    // A line of exactly maxLine bytes is still read as a command, so only its content is refused.
    c.send(std::string(ControlSocket::maxLine, 'x') + "\n");
    // One byte past the limit is refused once, and the 5000 bytes after it, up to the newline, are
    // thrown away rather than read as further lines.
    c.send(std::string(ControlSocket::maxLine + 1, 'y') + std::string(5000, 'y') + "\n");
    // The following line is served normally, which shows the discarding stopped at the newline.
    c.send("faults\n");
    pump();
    EXPECT_EQ("error unknown command or wrong words: " + std::string(ControlSocket::maxLine, 'x') +
                  " (help lists them)\nerror line longer than 1024 bytes\nok\n.\n",
              c.arrived());
}

TEST_F(ControlSocketTest, AClientThatLeavesIsForgottenAndTheOthersServed)
{
    ASSERT_TRUE(open());
    Client stays, leaves, halfway;
    ASSERT_TRUE(stays.connect(path));
    ASSERT_TRUE(leaves.connect(path));
    ASSERT_TRUE(halfway.connect(path));
    pump();
    // Many answers asked for, then gone before a byte is read.
    std::string many;
    // 500 requests queue up answers that this client will never read.
    for (int i = 0; i < 500; ++i)
        many += "help\n";
    leaves.send(many);
    // With answers still owed, the server must forget this client while it keeps serving the other
    // two.
    leaves.fd.close();
    // Says what it wants and that it has said all: it still gets the answer, then the end.
    halfway.send("faults\n");
    // SHUT_WR sends the end of the stream after the line while the client can still read.
    ASSERT_EQ(0, ::shutdown(halfway.fd.lowlevel_fd(), SHUT_WR));
    pump();
    EXPECT_EQ("ok\n.\n", halfway.arrived());
    // The answer arrives first, then the server closes its side.
    EXPECT_TRUE(halfway.ended);
    stays.send("faults\n");
    pump();
    EXPECT_EQ("ok\n.\n", stays.arrived());
    // Only stays remains; leaves and halfway were dropped.
    EXPECT_EQ(1u, control->clients());
}

TEST_F(ControlSocketTest, AFollowerGetsEveryLineAsItIsMadeAndNothingElse)
{
    ASSERT_TRUE(open());
    Client follower;
    ASSERT_TRUE(follower.connect(path));
    // Added before follow, this line comes back at the start of the stream as one of the kept
    // lines.
    board().trace().add("before", "it");
    follower.send("follow\n");
    pump();
    std::string const start = follower.arrived();
    EXPECT_EQ(0u, start.find("ok following\n1 t="));
    EXPECT_NE(std::string::npos, start.find(" before it\n"));

    // No loop needed: a line reaches the follower as it is made, as "STOP" does after the loop
    // has ended.
    int const fd = Board::open("/dev/misc/gw-wd", O_WRONLY);
    Board::write(fd, "STOP", 4);
    std::string const live = follower.arrived();
    EXPECT_NE(std::string::npos, live.find(" /dev/misc/gw-wd#1 open O_WRONLY = "));
    EXPECT_NE(std::string::npos, live.find(" /dev/misc/gw-wd#1 write \"STOP\" = 4\n"));
    // Exactly the open and the write arrive, each sent during the call that made it.
    EXPECT_EQ(2, std::count(live.begin(), live.end(), '\n'));

    // Commands from a follower are not answered.
    follower.send("faults\n");
    pump();
    // The faults command is read but gets no answer: a follower only receives trace lines.
    EXPECT_EQ("", follower.arrived());
    Board::close(fd);
    // The close and the last close.
    EXPECT_EQ(2, [&] {
        std::string const more = follower.arrived();
        return std::count(more.begin(), more.end(), '\n');
    }());
    // Its end ends the stream.
    control.reset();
    follower.arrived();
    EXPECT_TRUE(follower.ended);
}

TEST_F(ControlSocketTest, AFollowerThatDoesNotReadIsDropped)
{
    ASSERT_TRUE(open());
    Client slow, other;
    ASSERT_TRUE(slow.connect(path));
    ASSERT_TRUE(other.connect(path));
    slow.send("follow\n");
    pump();
    std::string const line(100, 'z');
    // Lines of about 100 bytes go to the follower, which never reads, until the server drops it.
    // The bound of twice maxPending plus 4 MiB (4u << 20 bytes) only keeps the loop finite.
    for (size_t sent = 0; sent < 2 * ControlSocket::maxPending + (4u << 20) && control->clients() == 2; sent += line.size())
        board().trace().add("flood", line);
    // The slow follower was dropped, leaving only other.
    EXPECT_EQ(1u, control->clients());
    other.send("faults\n");
    pump();
    EXPECT_EQ("ok\n.\n", other.arrived());
    // The loop body is empty: arrived() drains what the socket still holds, and the loop stops at
    // the end of the stream or at the first empty read.
    while (!slow.ended && !slow.arrived().empty()) {
    }
    EXPECT_TRUE(slow.ended);
}

TEST_F(ControlSocketTest, ClientsBeyondTheLimitAreTurnedAway)
{
    ASSERT_TRUE(open());
    std::vector<std::unique_ptr<Client>> clients;
    ASSERT_NO_FATAL_FAILURE(Fill(clients));
    Client extra;
    ASSERT_TRUE(extra.connect(path));
    pump();
    // The extra client is told why and then closed.
    EXPECT_EQ("error too many clients\n", extra.arrived());
    EXPECT_TRUE(extra.ended);
    // Once one has gone, there is room again.
    clients.front()->fd.close();
    pump();
    Client next;
    ASSERT_TRUE(next.connect(path));
    next.send("faults\n");
    pump();
    EXPECT_EQ("ok\n.\n", next.arrived());
}

// Clients that have hung up hold no place, even before their hang-up is handled: a client that
// comes in the same pass is served.
TEST_F(ControlSocketTest, ClientsThatHaveHungUpDoNotCountAgainstTheLimit)
{
    ASSERT_TRUE(open());
    std::vector<std::unique_ptr<Client>> clients;
    ASSERT_NO_FATAL_FAILURE(Fill(clients));
    ASSERT_EQ(ControlSocket::maxClients, control->clients());
    for (auto& c : clients)
        c->fd.close();
    Client next;
    ASSERT_TRUE(next.connect(path));
    next.send("faults\n");
    pump();
    EXPECT_EQ("ok\n.\n", next.arrived());
    // next keeps its connection: it was served, not turned away.
    EXPECT_FALSE(next.ended);
    // Only next remains once the hang-ups are handled.
    EXPECT_EQ(1u, control->clients());
}

} // namespace
