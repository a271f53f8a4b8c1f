// Voice players and recorders and their factory, driven through the slot table on a controller
// server of the test's own, on the simulated multichannel controller: what each create
// allocates and what refuses it, phrase files played into the channel a given number of times
// (names skipped, refused, or gone between rounds), network streams fetched from a real
// loopback TCP peer after the stream id, recordings copied to one, and the 5000 ms connect
// time-out on the loop's own clock. Audio is read and written at the channel's far end.

#include "tests/slots/bus_slots_support.h"
#include "tests/support/voice_commands.h"

#include "slots/mcc.h"
#include "slots/voice.h"

#include "board/mcc.h"
#include "board/sim/faults.h"
#include "board/sim/mcc.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace bustest;
using Board::Sim::Fault;
using Board::Sim::MccModel;

// Path the simulated controller model is installed under in SetUp. Fail and the open-flag check in
// VoiceCreate both match on it.
char const* const kDevice = "/dev/mcc/ctl";
// First timeslot the model hands out. The first voice slot created in a test gets this channel,
// and FarEnd, Collect and mcc->send all read or write it.
constexpr int kFirst = MccModel::defaultFirstChannel;

// ---- signals, with what the stream summary leaves out

std::string Describe(LGCP::Message const& m)
{
    // Starts from the shared summary. For a signal it appends the abort code or the kind of ioctl
    // answer, so "abort 0" and "ioctl stopRecording 1" can be told apart. Any other message comes
    // back unchanged.
    std::string text = describe(m);
    if (!m.get_pdu().signal_isSelected())
        return text;
    LGCP::Signal::ConstRef s = m.get_pdu().get_signal();
    if (s.abort_isSelected())
        text += " " + std::to_string(s.get_abort().getValue());
    // Only startPlaying and stopRecording are named. Any other ioctl answer prints as "other", so
    // it can never match a test's expected line.
    if (s.ioctl_isSelected()) {
        LGCP::IoctlResponse::ConstRef r = s.get_ioctl();
        if (r.startPlaying_isSelected())
            text += " startPlaying";
        else if (r.stopRecording_isSelected())
            text += " stopRecording " + std::to_string(static_cast<int>(r.get_stopRecording()));
        else
            text += " other";
    }
    return text;
}

// ---- a TCP peer on the loopback

struct Peer {
    // The port in addr stays zero from value-initialisation, so the kernel picks a free loopback
    // port and getsockname reads it back into port. The listener is non-blocking so that Accept
    // never waits.
    explicit Peer(int backlog = 4)
    {
        listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        EXPECT_EQ(0, ::bind(listener.lowlevel_fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        EXPECT_EQ(0, ::listen(listener.lowlevel_fd(), backlog));
        EXPECT_EQ(0, ::getsockname(listener.lowlevel_fd(), reinterpret_cast<sockaddr*>(&addr), &size));
        port = ntohs(addr.sin_port);
    }

    // The next connection made to the peer; empty when none waits.
    Fd Accept()
    {
        // With SOCK_NONBLOCK on the listener, accept4 returns -1 when no connection is queued,
        // giving an invalid Fd. The RunUntil loops poll is_valid() for this. The accepted socket
        // is non-blocking as well, for ReadAll.
        return Fd(::accept4(listener.lowlevel_fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    }

    Fd listener;
    int port = 0;
};

// A loopback port where nothing listens: connects to it are refused.
int closedPort()
{
    // The port number is read while gone still holds it and is returned after gone is destroyed.
    Peer gone;
    return gone.port;
}

// Everything the socket holds now.
std::string ReadAll(Fd& fd)
{
    std::string got;
    char buffer[8192];
    ssize_t n;
    // MSG_DONTWAIT makes recv return -1 when the queue is empty and 0 at end of stream; either
    // stops the loop. The result is only what was already queued, so callers poll it inside
    // RunUntil.
    while ((n = ::recv(fd.lowlevel_fd(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

void SendAll(Fd& fd, std::string const& bytes)
{
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. The whole string must go in
    // one call, so callers keep each send small, for example the 5000-byte pieces in the network
    // test.
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd.lowlevel_fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

using namespace testsupport::voice;

// ---- the commands

using Build = std::function<void(LGCP::Command::Ref)>;

Build createRawChannel()
{
    // A transparent, standard-mode channel with no voice logic. It is the receiver players write
    // into and the source recorders copy from.
    return [](LGCP::Command::Ref c) {
        LGCP::MccParams::Ref p = c.select_create().select_mcc();
        p.set_type(LGCP::MccType::transparent);
        p.set_mode(LGCP::MccMode::standard);
    };
}

class VoiceTest : public DeviceSlotsTest {
protected:
    static void SetUpTestSuite()
    {
        // The base suite is set up first. The two instance() calls make both factories exist
        // before any create command reaches the server.
        BusSlotsTest::SetUpTestSuite();
        // The raw channels are the players' receivers and the recorders' sources here.
        MccFactory::instance();
        VoiceFactory::instance();
        // A peer that has gone must fail a write, not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
    }

    void SetUp() override
    {
        DeviceSlotsTest::SetUp();
        // Each test gets a fresh model, so no channel or queued frame carries over. Core owns the
        // model; mcc is a non-owning pointer to it.
        auto fresh = std::make_unique<MccModel>();
        mcc = fresh.get();
        Board::Sim::Core::instance().setModel(kDevice, std::move(fresh));
        // mkdtemp rewrites the XXXXXX in place, so templ then names the created folder. The player
        // folder is set with a trailing slash, and the refusal lines quote it with that slash.
        char templ[] = "/tmp/voice-test-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(templ));
        folder = templ;
        PlaySlotFile::SetFolder(folder + "/voice/");
        ASSERT_EQ(0, ::mkdir((folder + "/voice").c_str(), 0755));
    }

    void TearDown() override
    {
        // The base tear-down runs first so the slots are destroyed. reap then lets the model drop
        // closed descriptors before the checks that no channel stays open and that both factory
        // counts are back to zero.
        DeviceSlotsTest::TearDown();
        Board::Sim::Core::instance().reap();
        EXPECT_TRUE(mcc->channels().empty()) << "a channel stays open";
        EXPECT_EQ(0u, VoiceFactory::instance()->PlayerCount());
        EXPECT_EQ(0u, VoiceFactory::instance()->RecorderCount());
        // The default folder is restored before the temporary tree is removed, so nothing later
        // points at a deleted folder.
        PlaySlotFile::SetFolder(PlaySlotFile::defaultFolder);
        std::system(("rm -rf '" + folder + "'").c_str());
    }

    void Phrase(std::string const& name, std::string const& bytes)
    {
        // The temporary stream is flushed and closed at the end of the statement, so the phrase
        // file is complete before the test goes on.
        std::ofstream(folder + "/voice/" + name, std::ios::binary) << bytes;
    }

    // Runs the loop a millisecond at a time until done() holds; false when it never does.
    bool RunUntil(std::function<bool()> const& done, int passes = 2000)
    {
        // With the default 2000 passes of runFor(1), this waits up to about 2000 ms of loop time.
        // done() is checked once more after the last pass, so a condition met on that pass still
        // counts.
        for (int i = 0; i < passes; ++i) {
            if (done())
                return true;
            runFor(1);
        }
        return done();
    }

    // The raw channels that feed recorders and receive from players are slots 10 and up;
    // their own signals are left out of what the tests look at.
    static bool RawChannelSignal(std::string const& line)
    {
        // "no seq, slot 1" is 14 characters, so index 14 must be a second digit followed by ",
        // signal ". This drops signals from slots 10 to 19, for example "no seq, slot 10, signal
        // ...", but keeps "no seq, slot 1, signal ..." because index 14 there is a comma. Answers
        // carry a seq, so Success(10) is kept.
        return line.rfind("no seq, slot 1", 0) == 0 && line.size() > 15 && line[14] >= '0' && line[14] <= '9' &&
               line.compare(15, 9, ", signal ") == 0;
    }

    // What came out since the last call, with abort codes and ioctl answers.
    Strings Signals()
    {
        Strings out;
        for (std::string const& line : link->Answers(Describe))
            if (!RawChannelSignal(line))
                out.push_back(line);
        return out;
    }

    // One command with a slot number; what came out for it.
    Strings On(int slot, Build const& build)
    {
        // ++seq gives each command its own sequence number. The server handles the command at
        // once, so Signals collects only what that command produced synchronously; nothing that
        // needs the loop to run is included.
        server.OnMessage(ctrltest::command(++seq, slot, build));
        return Signals();
    }

    Strings Join(int source, int receiver)
    {
        // The connect goes to the source slot and names the receiver. Join(3, 10) makes player 3
        // feed channel 10, and Join(10, 5) makes channel 10 the recorder's source.
        return On(source, [=](LGCP::Command::Ref c) { c.select_connect(receiver); });
    }

    Strings Leave(int receiver)
    {
        // The disconnect goes to the receiver, which drops its source.
        return On(receiver, [](LGCP::Command::Ref c) { c.select_disconnect(); });
    }

    Strings Remove(int slot)
    {
        return On(slot, [](LGCP::Command::Ref c) { c.select_destroy(); });
    }

    std::string Success(int slot) const { return Answer(slot) + ", success"; }

    // The bytes the channel has written towards its far end so far.
    std::string FarEnd(int tdm)
    {
        std::string bytes, frame;
        // take returns false once no frame is queued for tdm, so this drains every frame written
        // so far.
        while (mcc->take(tdm, frame))
            bytes += frame;
        return bytes;
    }

    // Plays until `want` bytes have reached the far end, or the loop has run dry.
    std::string Collect(int tdm, std::size_t want, int passes = 3000)
    {
        std::string got;
        // Frames arrive whole, so the result can be longer than want. It is shorter only if the
        // passes run out. Callers compare sizes themselves, and some ask for one byte more than
        // they expect so the loop runs all its passes.
        RunUntil(
            [&] {
                got += FarEnd(tdm);
                return got.size() >= want;
            },
            passes);
        return got;
    }

    // A player as slot 3 (the channel kFirst) with a raw channel as its receiver, slot 10.
    Strings StartPlayer(Build const& create)
    {
        // The player is created before the raw channel, so it takes kFirst. The connect's answers
        // are returned; for a file player they are "transmitter active" followed by the success.
        Strings out = On(3, create);
        EXPECT_EQ(Strings{Success(3)}, out);
        EXPECT_EQ(Strings{Success(10)}, On(10, createRawChannel()));
        return Join(3, 10);
    }

    // A recorder as slot 5 (the channel kFirst) and a raw channel as slot 10, its source to be.
    void MakeRecorder(int port)
    {
        // A recorder answers its create with the success and then "receiver active" on its
        // channel, in the same call.
        EXPECT_EQ((Strings{Success(5), Signal(5, "receiver active " + std::to_string(kFirst))}),
                  On(5, createRecorder("127.0.0.1", port)));
        EXPECT_EQ(Strings{Success(10)}, On(10, createRawChannel()));
    }

    // The voice slots' own log lines since the last call.
    std::string VoiceLog()
    {
        // Take drains the log. Only lines from the voice slots and their channel helper are kept,
        // so log lines from other modules cannot upset the equality checks.
        std::istringstream all(log->Take());
        std::string kept, line;
        while (std::getline(all, line))
            if (line.rfind("player[", 0) == 0 || line.rfind("recorder[", 0) == 0 || line.rfind("voice/mcc", 0) == 0)
                kept += line + "\n";
        return kept;
    }

    // Makes the next open of kDevice, or its request with the given word, fail with the given
    // errno.
    static void Fail(Fault::Kind kind, Board::RequestWord word, int error) { FailOn(kDevice, kind, word, error); }

    MccModel* mcc = nullptr;
    std::string folder;
};

// Prefix of every log and error line from the voice slot on the first channel.
std::string const playerHeader = "player[" + std::to_string(kFirst) + "]: ";
std::string const recorderHeader = "recorder[" + std::to_string(kFirst) + "]: ";

// ================================================================ the factory

struct CreateCase {
    char const* name;
    Build create;
    char const* slotName;
    // The allocation request the model must have received for this kind of slot.
    Board::mcc_allocate record;
    // The text the simulator trace must show for the open of kDevice: write-only for players,
    // read-only for recorders.
    char const* openFlags;
};

// Prints only the case name, so gtest does not dump the bytes of the std::function member.
void PrintTo(CreateCase const& c, std::ostream* os)
{
    *os << c.name;
}

// The two directions differ only in their thresholds. Players get a transmit threshold and no
// receive threshold, and recorders the reverse. The receive packet size of 1024 is the same for
// both.
Board::mcc_allocate allocation(std::int32_t rx, std::int32_t tx)
{
    Board::mcc_allocate a;
    a.type = Board::MCC_TYPE_TRANSPARENT;
    a.rxPacketSize = 1024;
    a.rxThreshold = rx;
    a.txThreshold = tx;
    return a;
}

class VoiceCreate : public VoiceTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(VoiceCreate, AllocatesATransparentChannelOfItsDirection)
{
    CreateCase const& c = GetParam();
    Strings const out = On(3, c.create);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Success(3), out[0]);
    ASSERT_NE(nullptr, At(3));
    EXPECT_STREQ(c.slotName, At(3)->GetName());
    std::vector<MccModel::Info> const channels = mcc->channels();
    ASSERT_EQ(1u, channels.size()) << "the factory's own descriptor stays open";
    EXPECT_EQ(kFirst, channels[0].tdm);
    EXPECT_TRUE(channels[0].record == c.record);
    bool opened = false;
    // Searches every trace line for one holding both the device path and the expected flags.
    for (std::string const& line : Board::Sim::Core::instance().trace().lines())
        opened = opened || (line.find(kDevice) != std::string::npos && line.find(c.openFlags) != std::string::npos);
    EXPECT_TRUE(opened) << "no open " << c.openFlags;
    EXPECT_EQ("", err->Take());
    // Removing the slot brings the factory counts back to the zero that TearDown checks.
    EXPECT_EQ(Strings{Success(3)}, Remove(3));
}

// None of these slots gets a receiver or a source here, so the port 9 they name is never connected
// to.
INSTANTIATE_TEST_SUITE_P(
    Kinds, VoiceCreate,
    ::testing::Values(CreateCase{"FilePlayer", createFile({"a"}, 1), "player", allocation(0, 5), "open O_WRONLY|O_NONBLOCK"},
                      CreateCase{"NetworkPlayer", createNetwork("127.0.0.1", 9, 1), "player", allocation(0, 5),
                                 "open O_WRONLY|O_NONBLOCK"},
                      CreateCase{"Recorder", createRecorder("127.0.0.1", 9), "recorder", allocation(5, 0),
                                 "open O_RDONLY|O_NONBLOCK"}),
    [](auto const& info) { return std::string(info.param.name); });

struct RefusedCase {
    char const* name;
    bool player;
    Fault::Kind kind;
    Board::RequestWord word;
    char const* error;
};

void PrintTo(RefusedCase const& c, std::ostream* os)
{
    *os << c.name;
}

class VoiceRefused : public VoiceTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(VoiceRefused, NothingIsMadeAndNoChannelStays)
{
    RefusedCase const& c = GetParam();
    // Each case makes one setup step fail with ENODEV. The create must answer
    // insufficientResources, leave slot 3 empty and log exactly one voice/mcc[0] line.
    Fail(c.kind, c.word, ENODEV);
    // A file player stands for both kinds of player. Its phrase "a" is never written, because it
    // is never connected.
    Build const create = c.player ? createFile({"a"}, 1) : createRecorder("127.0.0.1", 9);
    EXPECT_EQ(Strings{Answer(3) + ", error insufficientResources"}, On(3, create));
    EXPECT_EQ(nullptr, At(3));
    EXPECT_EQ(std::string("voice/mcc[0]: ") + c.error + "\n", err->Take());
    // reap runs first so that a descriptor closed on the failure path no longer shows as a
    // channel.
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(mcc->channels().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, VoiceRefused,
    ::testing::Values(
        RefusedCase{"PlayerOpen", true, Fault::Open, 0, "fail to open /dev/mcc/ctl device for writing: No such device"},
        RefusedCase{"RecorderOpen", false, Fault::Open, 0, "fail to open /dev/mcc/ctl device for reading: No such device"},
        RefusedCase{"PlayerAllocate", true, Fault::Request, Board::MCC_ALLOCATE, "MCC_ALLOCATE fail: No such device"},
        RefusedCase{"RecorderAllocate", false, Fault::Request, Board::MCC_ALLOCATE, "MCC_ALLOCATE fail: No such device"},
        RefusedCase{"PlayerTimeslot", true, Fault::Request, Board::MCC_TIMESLOT, "MCC_TIMESLOT request failed."},
        RefusedCase{"RecorderTimeslot", false, Fault::Request, Board::MCC_TIMESLOT, "MCC_TIMESLOT request failed."}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(VoiceTest, TheFactoryKeepsItsLiveSlotsAndAddsNothingToTheReport)
{
    // The network player and the recorder never get a receiver or source, so they stay idle. The
    // file and network players both count toward PlayerCount.
    On(3, createFile({"a"}, 1));
    On(4, createNetwork("127.0.0.1", 9, 1));
    On(5, createRecorder("127.0.0.1", 9));
    EXPECT_EQ(2u, VoiceFactory::instance()->PlayerCount());
    EXPECT_EQ(1u, VoiceFactory::instance()->RecorderCount());
    // Query fills an empty report, which must encode the same as an untouched one; the factory
    // adds no resources of its own.
    LGCP::Resources before;
    LGCP::Resources after;
    VoiceFactory::instance()->Query(after);
    EXPECT_EQ(ReportOctets(before), ReportOctets(after));
    Remove(4);
    EXPECT_EQ(1u, VoiceFactory::instance()->PlayerCount());
    Remove(5);
    EXPECT_EQ(0u, VoiceFactory::instance()->RecorderCount());
    Remove(3);
}

TEST_F(VoiceTest, AHostAddressIsWrittenAsAddressColonPort)
{
    TERM::HostAddress h;
    h.set_iaddr(ASN1::IA5String(std::string("10.1.2.3"), &ASN1::IA5String::theInfo));
    // 65535, the largest port, checks that the port is printed in full after the colon.
    h.set_port(65535);
    EXPECT_EQ("10.1.2.3:65535", dhost2str(h));
}

// ================================================================ file player

TEST_F(VoiceTest, AFilePlayerPlaysItsListOnceAndThenReleasesItsOutput)
{
    // 20000 bytes spans several 8192-byte file chunks (8192 + 8192 + 3616); 300 bytes fits in one.
    std::string const a = audio(20000, 1), b = audio(300, 2);
    Phrase("a", a);
    Phrase("b", b);
    EXPECT_EQ((Strings{Signal(3, "transmitter active " + std::to_string(kFirst)), Success(3)}),
              StartPlayer(createFile({"a", "b"}, 1)));
    EXPECT_EQ(a + b, Collect(kFirst, a.size() + b.size()));
    // After its single round the player drops its receiver. Only then do "transmitter inactive"
    // and "abort 0" follow, in that order.
    ASSERT_TRUE(RunUntil([&] { return At(3)->GetReceivers().empty(); }));
    EXPECT_EQ((Strings{Signal(3, "transmitter inactive"), Signal(3, "abort 0")}), Signals());
    // 20 more milliseconds with no byte at the far end and no signal show that nothing runs after
    // the release.
    runFor(20);
    EXPECT_EQ("", FarEnd(kFirst));
    EXPECT_TRUE(Signals().empty());
    EXPECT_EQ("", err->Take());
}

struct RepeatCase {
    int repeat;
    int rounds;
};

void PrintTo(RepeatCase const& c, std::ostream* os)
{
    *os << "repeat " << c.repeat;
}

class VoiceRepeat : public VoiceTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(VoiceRepeat, TheListPlaysItsCountOfRoundsAndNoMore)
{
    std::string const a = audio(9000, 3), b = audio(17, 4);
    Phrase("a", a);
    Phrase("b", b);
    // Each round is a (9000 bytes) then b (17 bytes), so rounds rounds make rounds × 9017 bytes.
    StartPlayer(createFile({"a", "b"}, GetParam().repeat));
    std::string want;
    for (int i = 0; i < GetParam().rounds; ++i)
        want += a + b;
    // Asking for one byte more than all the rounds makes Collect run all 400 passes. An extra
    // round would show as extra bytes: for repeat 3 it waits for 27052 bytes, but only 27051 may
    // come.
    std::string const got = Collect(kFirst, want.size() + 1, 400);
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got) << "the rounds are not the list again and again";
    EXPECT_TRUE(At(3)->GetReceivers().empty());
    Strings const signals = Signals();
    // Since StartPlayer drained its own answers, exactly two signals remain, and the last must be
    // the abort.
    ASSERT_EQ(2u, signals.size());
    EXPECT_EQ(Signal(3, "abort 0"), signals.back());
}

INSTANTIATE_TEST_SUITE_P(Counts, VoiceRepeat, ::testing::Values(RepeatCase{1, 1}, RepeatCase{3, 3}, RepeatCase{2, 2}),
                         testsupport::PrintedName());

TEST_F(VoiceTest, ARepeatOfZeroPlaysUntilTheSlotIsDestroyed)
{
    std::string const a = audio(5000, 5);
    Phrase("a", a);
    StartPlayer(createFile({"a"}, 0));
    std::string want;
    // Twelve rounds of 5000 bytes, 60000 in all, shows that a repeat of 0 is not a small count.
    // The receiver is still attached afterwards.
    for (int i = 0; i < 12; ++i)
        want += a;
    std::string const got = Collect(kFirst, want.size());
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(got.compare(0, want.size(), want) == 0);
    EXPECT_EQ(1u, At(3)->GetReceivers().size());
    // Draining first means Remove's answer holds only its success, with no inactive or abort
    // signal for a destroyed player.
    Signals();
    EXPECT_EQ(Strings{Success(3)}, Remove(3));
    EXPECT_EQ(Strings{Success(10)}, Remove(10));
}

TEST_F(VoiceTest, ANameThatCannotBeOpenedIsSkippedEveryRound)
{
    std::string const a = audio(700, 6), c = audio(900, 7);
    Phrase("first", a);
    Phrase("third", c);
    StartPlayer(createFile({"first", "missing", "third"}, 2));
    // "missing" is never written, so each of the 2 rounds gives first then third: 2 × (700 + 900)
    // = 3200 bytes. The extra byte asked for proves nothing more comes, and an unopenable name
    // writes no error line.
    EXPECT_EQ(a + c + a + c, Collect(kFirst, 2 * (a.size() + c.size()) + 1, 300));
    EXPECT_EQ(Signal(3, "abort 0"), Signals().back());
    EXPECT_EQ("", err->Take());
}

TEST_F(VoiceTest, NamesOutsideTheVoiceFolderAreRefusedAndLogged)
{
    // A file beside the folder, which "../secret" would reach.
    std::ofstream(folder + "/secret") << "not for the line";
    ASSERT_EQ(0, ::mkdir((folder + "/voice/sub").c_str(), 0755));
    std::ofstream(folder + "/voice/sub/x") << "not for the line either";
    std::string const ok = audio(400, 8);
    Phrase("ok", ok);
    // The check happens at create: the four refusal lines are logged in list order before any
    // connect, yet the create itself still succeeds.
    EXPECT_EQ(Success(3), On(3, createFile({"../secret", "sub/x", "ok", "..", "/etc/passwd"}, 1))[0]);
    std::string const refused = playerHeader + "phrase name \"";
    std::string const folderText = "\" refused: not a name in " + folder + "/voice/\n";
    EXPECT_EQ(refused + "../secret" + folderText + refused + "sub/x" + folderText + refused + ".." + folderText +
                  refused + "/etc/passwd" + folderText,
              err->Take());
    // Only the accepted name stays in the phrase list that rounds are played from.
    EXPECT_EQ(std::vector<std::string>{"ok"}, dynamic_cast<PlaySlotFile*>(At(3))->GetPhrases());
    On(10, createRawChannel());
    Join(3, 10);
    EXPECT_EQ(ok, Collect(kFirst, ok.size() + 1, 300));
}

TEST_F(VoiceTest, ANameThatIsNoPlainFileIsSkippedWithALogLine)
{
    ASSERT_EQ(0, ::mkdir((folder + "/voice/dir").c_str(), 0755));
    std::string const ok = audio(300, 9);
    Phrase("ok", ok);
    // ".", "" and "dir" are not refused at create, but they name directories (the folder itself
    // for "." and ""). They are skipped with a log line when played, and "ok" still plays.
    StartPlayer(createFile({".", "", "dir", "ok"}, 1));
    EXPECT_EQ(ok, Collect(kFirst, ok.size() + 1, 300));
    EXPECT_EQ(playerHeader + "phrase \".\" is not a file; skipped\n" + playerHeader +
                  "phrase \"\" is not a file; skipped\n" + playerHeader + "phrase \"dir\" is not a file; skipped\n",
              err->Take());
}

TEST_F(VoiceTest, WithNoPhraseToPlayTheConnectIsRefusedAndOneAbortFollows)
{
    // An empty list, and a list whose names are all missing or refused, both leave nothing to
    // play.
    for (auto const& names : {std::vector<std::string>{}, std::vector<std::string>{"missing", "../x"}}) {
        SCOPED_TRACE(names.size());
        On(3, createFile(names, 1));
        On(10, createRawChannel());
        Strings const answer = Join(3, 10);
        ASSERT_EQ(1u, answer.size());
        EXPECT_NE(std::string::npos, answer[0].find("error")) << answer[0];
        EXPECT_TRUE(At(3)->GetReceivers().empty());
        runFor(5);
        // The abort comes on a later loop pass, not in the connect's own answer.
        EXPECT_EQ(Strings{Signal(3, "abort 0")}, Signals());
        // Not started: a later connect tries again, and aborts again.
        EXPECT_NE(std::string::npos, Join(3, 10)[0].find("error"));
        runFor(5);
        EXPECT_EQ(Strings{Signal(3, "abort 0")}, Signals());
        Remove(3);
        Remove(10);
        // Drains refusal lines from the second list so that the next round, and TearDown, start
        // clean.
        err->Take();
    }
}

TEST_F(VoiceTest, APlayerWhosePhrasesAreGoneAtANewRoundReleasesItsOutput)
{
    std::string const a = audio(3000, 10);
    Phrase("a", a);
    StartPlayer(createFile({"a"}, 0));
    // The copy holds the file open: removing it lets this round finish, and the next finds
    // nothing.
    ASSERT_EQ(a.substr(0, 100), Collect(kFirst, 1).substr(0, 100));
    ASSERT_EQ(0, ::unlink((folder + "/voice/a").c_str()));
    ASSERT_TRUE(RunUntil([&] { return At(3)->GetReceivers().empty(); }, 300)) << "the output stays on";
    EXPECT_EQ((Strings{Signal(3, "transmitter inactive"), Signal(3, "abort 0")}), Signals());
}

TEST_F(VoiceTest, DestroyingAPlayingPlayerStopsItQuietlyAndClosesItsChannel)
{
    // 100000 bytes with a repeat of 0 ensures the player is still copying when it is destroyed.
    Phrase("a", audio(100000, 11));
    StartPlayer(createFile({"a"}, 0));
    Collect(kFirst, 1);
    Signals();
    EXPECT_EQ(Strings{Success(3)}, Remove(3));
    runFor(5);
    // Drops what reached the far end before the stop, so Signals reflects only what came after the
    // destroy.
    FarEnd(kFirst);
    EXPECT_TRUE(Signals().empty());
    Board::Sim::Core::instance().reap();
    // After reap, find returns null: the destroyed player's channel is closed.
    EXPECT_EQ(nullptr, mcc->find(kFirst));
    Remove(10);
}

// ================================================================ network player

TEST_F(VoiceTest, ANetworkPlayerSendsItsStreamIdThenPlaysWhatThePeerSendsUntilItCloses)
{
    Peer peer;
    EXPECT_EQ((Strings{Signal(3, "transmitter active " + std::to_string(kFirst)), Success(3)}),
              StartPlayer(createNetwork("127.0.0.1", peer.port, 258)));
    Fd conn;
    // The connect starts at the Join, so the accept is polled while the loop runs.
    ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
    std::string header;
    ASSERT_TRUE(RunUntil([&] {
        header += ReadAll(conn);
        return header.size() >= 4;
    }));
    EXPECT_EQ(std::string("\x00\x00\x01\x02", 4), header);
    // The startPlaying answer comes once the id has been sent.
    EXPECT_EQ(Strings{Signal(3, "ioctl startPlaying")}, Signals());
    EXPECT_EQ("127.0.0.1:" + std::to_string(peer.port), [&] {
        std::ostringstream os;
        dynamic_cast<PlaySlotNetwork*>(At(3))->PutAddr(os);
        return os.str();
    }());
    EXPECT_EQ(playerHeader + "connected to 127.0.0.1:" + std::to_string(peer.port) + ".\n", VoiceLog());

    std::string const stream = audio(50000, 12);
    std::string got;
    // The stream goes in ten 5000-byte pieces, and each Collect waits only for the piece just
    // sent. For example, at 5000 with got holding 5000 bytes, it waits for 5000 more.
    for (std::size_t at = 0; at < stream.size(); at += 5000) {
        SendAll(conn, stream.substr(at, 5000));
        got += Collect(kFirst, at + 5000 - got.size());
    }
    EXPECT_TRUE(stream == got);
    EXPECT_TRUE(ReadAll(conn).empty()) << "nothing but the id goes to the peer";
    conn.close();
    // The peer's close ends the stream: the receiver is dropped, the two signals follow and the
    // state is released.
    ASSERT_TRUE(RunUntil([&] { return At(3)->GetReceivers().empty(); }));
    EXPECT_EQ((Strings{Signal(3, "transmitter inactive"), Signal(3, "abort 0")}), Signals());
    EXPECT_NE(std::string::npos, VoiceLog().find(playerHeader + "connection to 127.0.0.1:" +
                                                  std::to_string(peer.port) + " closed.\n"));
    EXPECT_EQ(PlaySlotNetwork::released, dynamic_cast<PlaySlotNetwork*>(At(3))->GetState());
}

class VoiceStreamId : public VoiceTest, public ::testing::WithParamInterface<std::pair<int, std::string>> {};

TEST_P(VoiceStreamId, IsFourBytesBigEndian)
{
    Peer peer;
    StartPlayer(createNetwork("127.0.0.1", peer.port, GetParam().first));
    Fd conn;
    ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
    std::string header;
    ASSERT_TRUE(RunUntil([&] {
        header += ReadAll(conn);
        return header.size() >= 4;
    }));
    EXPECT_EQ(GetParam().second, header);
}

// Negative ids go out in two's complement: -2 becomes FF FF FF FE. 0x7FFFFFFF is the largest
// positive id.
INSTANTIATE_TEST_SUITE_P(Ids, VoiceStreamId,
                         ::testing::Values(std::make_pair(258, std::string("\x00\x00\x01\x02", 4)),
                                           std::make_pair(0, std::string(4, '\0')),
                                           std::make_pair(0x7FFFFFFF, std::string("\x7F\xFF\xFF\xFF", 4)),
                                           std::make_pair(-2, std::string("\xFF\xFF\xFF\xFE", 4))),
                         [](auto const& info) { return "Id" + testsupport::testName(std::to_string(info.param.first)); });

TEST_F(VoiceTest, TheStreamIdGoesOutWholeBeforeAudioWhenTheSocketHasNoRoomAtFirst)
{
    // Port 9 is never reached here. OnConnect is called directly with a socketpair end instead.
    EXPECT_EQ(Success(3), On(3, createNetwork("127.0.0.1", 9, 258))[0]);
    auto* player = dynamic_cast<PlaySlotNetwork*>(At(3));
    // A connected socket whose send queue is full: the id cannot go out at once.
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
    Fd ours(fds[0]), theirs(fds[1]);
    std::string filler;
    std::string const block(4096, 'f');
    // Sends until a non-blocking send fails, which leaves the queue full. filler keeps exactly the
    // bytes the far side must read before the id.
    for (;;) {
        ssize_t const n = ::send(ours.lowlevel_fd(), block.data(), block.size(), 0);
        if (n <= 0)
            break;
        filler.append(block, 0, static_cast<std::size_t>(n));
    }
    // The startPlaying answer must come at OnConnect, even though no byte of the id has left yet.
    player->OnConnect(ASync::Connect::Status::Connected, ours);
    ours.close();
    EXPECT_EQ(Strings{Signal(3, "ioctl startPlaying")}, Signals());
    runFor(5);
    // The peer drains, sends audio; it must see the whole id after the filler, and the audio
    // must reach the channel.
    std::string seen;
    std::string const stream = audio(3000, 13);
    bool sent = false;
    std::string got;
    ASSERT_TRUE(RunUntil([&] {
        seen += ReadAll(theirs);
        // Audio is sent only once the far side has read the filler and four more bytes. This lets
        // the test check that the id came whole, straight after the filler.
        if (!sent && seen.size() >= filler.size() + 4) {
            SendAll(theirs, stream);
            sent = true;
        }
        got += FarEnd(kFirst);
        return got.size() >= stream.size();
    }));
    // Exactly four bytes follow the filler: the id went out once and no audio was sent back.
    EXPECT_EQ(filler.size() + 4, seen.size());
    EXPECT_EQ(std::string("\x00\x00\x01\x02", 4), seen.substr(filler.size()));
    EXPECT_TRUE(stream == got);
    EXPECT_EQ("", err->Take());
}

TEST_F(VoiceTest, TwoReceiversOneAfterTheOtherMakeOneConnection)
{
    Peer peer;
    StartPlayer(createNetwork("127.0.0.1", peer.port, 1));
    Fd conn;
    ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
    // A second receiver joins while the first still listens.
    EXPECT_EQ(Strings{Success(11)}, On(11, createRawChannel()));
    EXPECT_EQ(Strings{Success(3)}, Join(3, 11));
    // And after both receivers have gone and one comes back.
    EXPECT_EQ(Strings{Success(10)}, Leave(10));
    EXPECT_EQ(Strings{Success(11)}, Leave(11));
    // Both receivers leave and one returns. After 50 ms there is still no second accept and the
    // state is still playing.
    EXPECT_EQ(Strings{Success(3)}, Join(3, 10));
    runFor(50);
    EXPECT_FALSE(peer.Accept().is_valid()) << "a second connection";
    EXPECT_EQ(PlaySlotNetwork::playing, dynamic_cast<PlaySlotNetwork*>(At(3))->GetState());
}

TEST_F(VoiceTest, ARefusedConnectionReleasesThePlayerForGood)
{
    int const port = closedPort();
    // The closed port refuses the connect, so the player ends with inactive and abort signals and
    // one " fail." log line.
    StartPlayer(createNetwork("127.0.0.1", port, 1));
    ASSERT_TRUE(RunUntil([&] { return At(3)->GetReceivers().empty(); }));
    EXPECT_EQ((Strings{Signal(3, "transmitter inactive"), Signal(3, "abort 0")}), Signals());
    EXPECT_EQ(playerHeader + "connection to 127.0.0.1:" + std::to_string(port) + " fail.\n", VoiceLog());
    // A released player does not connect again: a later receiver sees the stream on, nothing
    // more.
    EXPECT_EQ((Strings{Signal(3, "transmitter active " + std::to_string(kFirst)), Success(3)}), Join(3, 10));
    runFor(50);
    EXPECT_TRUE(Signals().empty());
    EXPECT_EQ("", VoiceLog());
}

TEST_F(VoiceTest, APeerThatAcceptsAndClosesAtOnceGivesTheWholeStory)
{
    Peer peer;
    StartPlayer(createNetwork("127.0.0.1", peer.port, 7));
    Fd conn;
    ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
    // Accepting and closing at once races with the id being sent. The close is read either as an
    // end of stream or as a failed send, and the check below takes either path.
    conn.close();
    ASSERT_TRUE(RunUntil([&] { return At(3)->GetReceivers().empty(); }));
    EXPECT_EQ((Strings{Signal(3, "ioctl startPlaying"), Signal(3, "transmitter inactive"), Signal(3, "abort 0")}),
              Signals());
    std::string const where = "127.0.0.1:" + std::to_string(peer.port);
    std::string const logged = VoiceLog();
    std::size_t const connected = logged.find(playerHeader + "connected to " + where + ".\n");
    ASSERT_NE(std::string::npos, connected) << logged;
    // Closed after the id was taken, or failed on a reset: either way the player ends.
    bool const closed = logged.find(playerHeader + "connection to " + where + " closed.\n") != std::string::npos;
    EXPECT_TRUE(closed || err->Take() == playerHeader + "play failed\n") << logged;
}

TEST_F(VoiceTest, APeerThatCannotBeTriedEndsThePlayerAndRefusesTheConnect)
{
    // An address that cannot be parsed still creates. The connect made during Join fails at once,
    // so "abort 0" comes inside the answer, before the error.
    EXPECT_EQ(Success(3), On(3, createNetwork("not an address", 80, 1))[0]);
    On(10, createRawChannel());
    Strings const answer = Join(3, 10);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(Signal(3, "abort 0"), answer[0]);
    EXPECT_NE(std::string::npos, answer.back().find("error")) << answer.back();
    EXPECT_TRUE(At(3)->GetReceivers().empty());
    EXPECT_EQ(playerHeader + "connection to not an address:80 fail.\n", VoiceLog());
}

// ================================================================ connect time-out

// A loopback listener whose accept queue is full: its host answers no further connect.
struct SilentPeer {
    // peer is declared before filler, so it is built first and its port is set when the body runs.
    // A backlog of 0 with the blocking filler connect fills the accept queue, and filler stays
    // open for the test's length.
    SilentPeer() : peer(0)
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(peer.port));
        filler = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(0, ::connect(filler.lowlevel_fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    }
    Peer peer;
    Fd filler;
};

TEST_F(VoiceTest, ANetworkPlayerGivesUpAfterFiveSecondsWithoutAnAnswer)
{
    SilentPeer silent;
    StartPlayer(createNetwork("127.0.0.1", silent.peer.port, 1));
    Signals();
    // 4990 ms after the connect began nothing has happened and the state is still connecting. 20
    // more milliseconds pass the 5000 ms limit, which is counted in loop time.
    runFor(4990);
    EXPECT_TRUE(Signals().empty());
    EXPECT_EQ(PlaySlotNetwork::connecting, dynamic_cast<PlaySlotNetwork*>(At(3))->GetState());
    runFor(20);
    EXPECT_EQ((Strings{Signal(3, "transmitter inactive"), Signal(3, "abort 0")}), Signals());
    EXPECT_NE(std::string::npos, VoiceLog().find(" fail.\n"));
}

TEST_F(VoiceTest, ARecorderGivesUpAfterFiveSecondsWithoutAnAnswer)
{
    SilentPeer silent;
    MakeRecorder(silent.peer.port);
    // A recorder connects only once it has a source, so its 5000 ms start at this Join.
    EXPECT_EQ(Strings{Success(10)}, Join(10, 5));
    runFor(4990);
    EXPECT_TRUE(Signals().empty());
    EXPECT_TRUE(dynamic_cast<RecordSlot*>(At(5))->IsConnecting());
    runFor(20);
    // A time-out ends the recording with cause 0, as a refused connection does.
    EXPECT_EQ(Strings{Signal(5, "ioctl stopRecording 0")}, Signals());
}

// ================================================================ recorder

TEST_F(VoiceTest, ARecorderCopiesItsChannelToThePeerFromItsFirstSource)
{
    Peer peer;
    MakeRecorder(peer.port);
    // 20 ms without a source and no connection has been made.
    runFor(20);
    EXPECT_FALSE(peer.Accept().is_valid()) << "connected before it had a source";
    EXPECT_EQ(Strings{Success(10)}, Join(10, 5));
    Fd conn;
    ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
    EXPECT_TRUE(RunUntil([&] { return dynamic_cast<RecordSlot*>(At(5))->IsRecording(); }));
    EXPECT_EQ(recorderHeader + "connected to 127.0.0.1:" + std::to_string(peer.port) + ".\n", VoiceLog());
    std::string const sent = audio(40000, 14);
    // 40000 bytes go into the channel's far end in 3000-byte pieces. send returns 0 for each piece
    // taken.
    for (std::size_t at = 0; at < sent.size(); at += 3000)
        ASSERT_EQ(0, mcc->send(kFirst, sent.substr(at, 3000)));
    std::string got;
    ASSERT_TRUE(RunUntil([&] {
        got += ReadAll(conn);
        return got.size() >= sent.size();
    }));
    EXPECT_TRUE(sent == got) << "the recording is not the channel's bytes";
    EXPECT_TRUE(Signals().empty());
}

TEST_F(VoiceTest, ARefusedRecorderReportsConnectionFailAndKeepsItsInput)
{
    int const port = closedPort();
    MakeRecorder(port);
    EXPECT_EQ(Strings{Success(10)}, Join(10, 5));
    // A refusal ends the connecting state and answers stopRecording with cause 0. The input stream
    // and source slot 10 stay as they were.
    ASSERT_TRUE(RunUntil([&] { return !dynamic_cast<RecordSlot*>(At(5))->IsConnecting(); }));
    EXPECT_EQ(Strings{Signal(5, "ioctl stopRecording 0")}, Signals());
    EXPECT_EQ(recorderHeader + "connection to 127.0.0.1:" + std::to_string(port) + " fail.\n", VoiceLog());
    EXPECT_TRUE(At(5)->GetInputStream());
    EXPECT_EQ(At(10), At(5)->GetSource());
}

TEST_F(VoiceTest, APeerThatGoesAwayAbortsTheRecordingAndANewSourceRecordsAgain)
{
    Peer peer;
    MakeRecorder(peer.port);
    Join(10, 5);
    Fd conn;
    ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
    ASSERT_TRUE(RunUntil([&] { return dynamic_cast<RecordSlot*>(At(5))->IsRecording(); }));
    // Gone with a reset, then audio comes.
    linger hard{1, 0};
    ASSERT_EQ(0, ::setsockopt(conn.lowlevel_fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard));
    conn.close();
    int sent = 0;
    // 500 bytes are sent on each pass, so the recorder keeps writing and meets the reset.
    ASSERT_TRUE(RunUntil([&] {
        mcc->send(kFirst, audio(500, static_cast<unsigned>(sent++)));
        return !dynamic_cast<RecordSlot*>(At(5))->IsRecording();
    }));
    // Cause 1 here, for an aborted copy, against 0 for a failed connect and 2 for an ended
    // channel.
    EXPECT_EQ(Strings{Signal(5, "ioctl stopRecording 1")}, Signals());
    EXPECT_EQ(recorderHeader + "record aborted\n", err->Take());
    EXPECT_TRUE(At(5)->GetInputStream());

    // Recording starts again only with a source anew.
    runFor(20);
    EXPECT_FALSE(peer.Accept().is_valid());
    // Leaving and joining again gives the recorder a new source, which starts a new connection.
    Leave(5);
    EXPECT_EQ(Strings{Success(10)}, Join(10, 5));
    ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
    ASSERT_TRUE(RunUntil([&] { return dynamic_cast<RecordSlot*>(At(5))->IsRecording(); }));
    std::string const again = audio(1000, 99);
    ASSERT_EQ(0, mcc->send(kFirst, again));
    std::string got;
    ASSERT_TRUE(RunUntil([&] {
        got += ReadAll(conn);
        return got.size() >= again.size();
    }));
    // What came before the new connection may be in front; the new audio ends it.
    ASSERT_GE(got.size(), again.size());
    EXPECT_TRUE(got.compare(got.size() - again.size(), again.size(), again) == 0);
}

TEST_F(VoiceTest, DestroyingARecordingRecorderClosesItsConnectionQuietly)
{
    Peer peer;
    MakeRecorder(peer.port);
    Join(10, 5);
    Fd conn;
    ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
    ASSERT_TRUE(RunUntil([&] { return dynamic_cast<RecordSlot*>(At(5))->IsRecording(); }));
    Signals();
    EXPECT_EQ(Strings{Success(5)}, Remove(5));
    // The peer sees the end of the stream.
    char byte;
    // recv returning 0 means an orderly end of stream, not a reset.
    EXPECT_TRUE(RunUntil([&] { return ::recv(conn.lowlevel_fd(), &byte, 1, MSG_DONTWAIT) == 0; }));
    runFor(5);
    EXPECT_TRUE(Signals().empty());
    Remove(10);
}

// ================================================================ copies and their ends

// The frames the channel has written towards its far end so far, one a write.
std::vector<std::string> Frames(MccModel& mcc, int tdm)
{
    // Unlike FarEnd, each write is kept as its own frame so its size can be checked.
    std::vector<std::string> frames;
    std::string frame;
    while (mcc.take(tdm, frame))
        frames.push_back(frame);
    return frames;
}

TEST_F(VoiceTest, AFilePlayerCopiesInChunksOf8192BytesAndANetworkPlayerInChunksOf1024)
{
    // The frames that come out until `expected` has come whole: it must come unchanged, and
    // the largest frame is answered.
    auto largestFrame = [&](std::string const& expected, std::size_t& largest) {
        std::string got;
        largest = 0;
        ASSERT_TRUE(RunUntil([&] {
            for (std::string const& f : Frames(*mcc, kFirst)) {
                largest = std::max(largest, f.size());
                got += f;
            }
            return got.size() >= expected.size();
        }));
        EXPECT_TRUE(expected == got);
    };

    std::string const a = audio(20000, 15);
    Phrase("a", a);
    StartPlayer(createFile({"a"}, 1));
    std::size_t largest = 0;
    ASSERT_NO_FATAL_FAILURE(largestFrame(a, largest));
    // 20000 bytes come as frames of at most 8192 bytes (8192, 8192, 3616), so the largest is 8192.
    EXPECT_EQ(8192u, largest);
    ASSERT_TRUE(RunUntil([&] { return At(3)->GetReceivers().empty(); }));
    // Both slots are removed so the network player made next takes kFirst again, where the frames
    // are read.
    Remove(3);
    Remove(10);
    Signals();

    Peer peer;
    StartPlayer(createNetwork("127.0.0.1", peer.port, 1));
    Fd conn;
    ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
    std::string const stream = audio(5000, 16);
    SendAll(conn, stream);
    ASSERT_NO_FATAL_FAILURE(largestFrame(stream, largest));
    // 5000 bytes is more than four 1024-byte chunks, yet no frame from the network player is
    // larger than 1024.
    EXPECT_EQ(1024u, largest);
}

struct PlayFailCase {
    char const* name;
    bool network;
    char const* error; // on the error stream, after the slot's prefix
};

void PrintTo(PlayFailCase const& c, std::ostream* os)
{
    *os << c.name;
}

class VoicePlayFail : public VoiceTest, public ::testing::WithParamInterface<PlayFailCase> {};

TEST_P(VoicePlayFail, ACopyThatFailsReleasesThePlayer)
{
    Peer peer;
    Fd conn;
    if (GetParam().network) {
        StartPlayer(createNetwork("127.0.0.1", peer.port, 1));
        ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
        // Waiting until the id arrives puts the player in its playing state before the failure is
        // given.
        ASSERT_TRUE(RunUntil([&] { return ReadAll(conn).size() > 0; }));
    } else {
        Phrase("a", audio(100000, 17));
        StartPlayer(createFile({"a"}, 0));
        Collect(kFirst, 1);
    }
    Signals();
    VoiceLog();
    // OnPlayComplete is called directly with Failed, on whichever kind of player the case made.
    if (GetParam().network)
        dynamic_cast<PlaySlotNetwork*>(At(3))->OnPlayComplete(ASync::Copy::Status::Failed);
    else
        dynamic_cast<PlaySlotFile*>(At(3))->OnPlayComplete(ASync::Copy::Status::Failed);
    EXPECT_EQ((Strings{Signal(3, "transmitter inactive"), Signal(3, "abort 0")}), Signals());
    EXPECT_TRUE(At(3)->GetReceivers().empty());
    std::string const error = GetParam().error;
    // The file player writes no error line for a failed copy; the network player writes "play
    // failed".
    EXPECT_EQ(error.empty() ? "" : playerHeader + error + "\n", err->Take());
    EXPECT_EQ("", VoiceLog());
    runFor(20);
    FarEnd(kFirst);
    EXPECT_TRUE(Signals().empty()) << "the player went on after its release";
}

INSTANTIATE_TEST_SUITE_P(Players, VoicePlayFail,
                         ::testing::Values(PlayFailCase{"File", false, ""},
                                           PlayFailCase{"Network", true, "play failed"}),
                         [](auto const& info) { return std::string(info.param.name); });

struct RecordEndCase {
    char const* name;
    // status is handed to OnRecordComplete, and cause is the number expected in the stopRecording
    // answer.
    ASync::Copy::Status::Type status;
    int cause;
    char const* logged; // on the log stream, after the address
    char const* error;  // on the error stream, after the slot's prefix
};

void PrintTo(RecordEndCase const& c, std::ostream* os)
{
    *os << c.name;
}

class VoiceRecordEnd : public VoiceTest, public ::testing::WithParamInterface<RecordEndCase> {};

TEST_P(VoiceRecordEnd, TheCopysEndGivesItsLineAndCauseAndTheInputStaysActive)
{
    Peer peer;
    MakeRecorder(peer.port);
    Join(10, 5);
    Fd conn;
    ASSERT_TRUE(RunUntil([&] { return (conn = peer.Accept()).is_valid(); }));
    ASSERT_TRUE(RunUntil([&] { return dynamic_cast<RecordSlot*>(At(5))->IsRecording(); }));
    Signals();
    VoiceLog();
    // Completed gives cause 2 and a " closed." log line. Failed gives cause 1 and a "record
    // aborted" error line.
    dynamic_cast<RecordSlot*>(At(5))->OnRecordComplete(GetParam().status);
    EXPECT_EQ(Strings{Signal(5, "ioctl stopRecording " + std::to_string(GetParam().cause))}, Signals());
    std::string const logged = GetParam().logged;
    EXPECT_EQ(logged.empty() ? "" : recorderHeader + "connection to 127.0.0.1:" + std::to_string(peer.port) + logged,
              VoiceLog());
    std::string const error = GetParam().error;
    EXPECT_EQ(error.empty() ? "" : recorderHeader + error + "\n", err->Take());
    EXPECT_FALSE(dynamic_cast<RecordSlot*>(At(5))->IsRecording());
    EXPECT_TRUE(At(5)->GetInputStream());
    // The peer's connection has gone with the copy.
    char byte;
    // Either ending closes the peer's connection, which the peer sees as an orderly end of stream.
    EXPECT_TRUE(RunUntil([&] { return ::recv(conn.lowlevel_fd(), &byte, 1, MSG_DONTWAIT) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, VoiceRecordEnd,
    ::testing::Values(RecordEndCase{"ChannelEnded", ASync::Copy::Status::Completed, 2, " closed.\n", ""},
                      RecordEndCase{"CopyFailed", ASync::Copy::Status::Failed, 1, "", "record aborted"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(VoiceTest, PlayersTakeNoSourceAndRecordersFeedNoReceiver)
{
    On(3, createFile({"a"}, 1));
    On(5, createRecorder("127.0.0.1", 9));
    On(10, createRawChannel());
    Signals();
    // A player accepts no source: the connect is answered with an error and slot 3 gets no source.
    Strings answer = Join(10, 3);
    ASSERT_EQ(1u, answer.size());
    EXPECT_NE(std::string::npos, answer[0].find("error")) << answer[0];
    EXPECT_EQ(nullptr, At(3)->GetSource());
    // A recorder feeds no receiver: the connect is answered with an error and slot 5 keeps no
    // receiver.
    answer = Join(5, 10);
    ASSERT_EQ(1u, answer.size());
    EXPECT_NE(std::string::npos, answer[0].find("error")) << answer[0];
    EXPECT_TRUE(At(5)->GetReceivers().empty());
}

} // namespace
