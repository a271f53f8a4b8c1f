// The controller server's rules with services of the test's own: the frames on the link byte
// for byte, one answer per command, the order in which services are asked and told, and the
// signals they send each other.

#include "ctrl_support.h"

#include "tests/infra/control_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ctrltest::NotingService;
using ctrltest::PairLink;
using Strings = std::vector<std::string>;

class CtrlServerTest : public ::testing::Test {
protected:
    void SetUp() override { VirtualTime::install(controltest::kStartMs); }
    void TearDown() override
    {
        server.Deactivate();
        VirtualTime::uninstall();
    }

    // Binds A, B and C in this order, activates a link and connects a controller.
    void Start()
    {
        server.Bind(&a);
        server.Bind(&b);
        server.Bind(&c);
        Activate();
        link->Connect();
        notes.clear();
        timeline.take();
    }

    void Activate()
    {
        auto fresh = std::make_unique<PairLink>();
        link = fresh.get();
        server.Activate(std::move(fresh));
    }

    // One payload in; the answers that came out.
    Strings Feed(std::string const& payload)
    {
        server.OnMessage(payload.data(), static_cast<int>(payload.size()));
        return link->Answers();
    }
    Strings Feed(LGCP::Message const& m) { return Feed(ctrltest::encode(m)); }

    controltest::Timeline timeline;
    Strings notes;
    NotingService a{"A", notes};
    NotingService b{"B", notes};
    NotingService c{"C", notes};
    CtrlSrv::Server server;
    PairLink* link = nullptr;
};

auto const takeWithSuccess = [](NotingService& s) {
    s.take = [&s](LGCP::Command::ConstRef) {
        s.Success();
        return true;
    };
};

TEST_F(CtrlServerTest, FramesOfTheLink)
{
    Start();
    // A takes every command but query, which nobody takes.
    a.take = [this](LGCP::Command::ConstRef command) {
        if (command.query_isSelected())
            return false;
        a.Success();
        return true;
    };

    struct Case {
        char const* what;
        std::string in;
        char const* out;
    };
    std::vector<Case> const cases = {
        {"ping, seq 7", ctrltest::octets("80 01 07 18"), "80 01 07 40"},
        {"query nobody takes, seq 1", ctrltest::octets("80 01 01 00"), "80 01 01 64"},
        {"destroy, slot 5", ctrltest::octets("40 00 05 0A"), "40 00 05 40"},
        {"destroy, seq 200, slot 5", ctrltest::octets("C0 02 00 C8 00 05 0A"), "C0 02 00 C8 00 05 40"},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        server.OnMessage(k.in.data(), static_cast<int>(k.in.size()));
        Strings const frames = [&] {
            Strings hex;
            for (std::string const& body : link->Frames())
                hex.push_back(ctrltest::hex(body));
            return hex;
        }();
        EXPECT_EQ(Strings{k.out}, frames);
    }
}

TEST_F(CtrlServerTest, OneAnswerPerCommand)
{
    Start();
    struct Case {
        char const* what;
        std::function<bool(NotingService&)> act; // B's handling; its result says whether B took it
        Strings answers;
        bool softwareError;
    };
    auto const error = [](LGCP::ErrorCause::NamedNumber cause) {
        return "seq 3, no slot, error " + std::string(LGCP::ErrorCause::theInfo.names[cause]);
    };
    std::string const success = "seq 3, no slot, success";
    std::vector<Case> const cases = {
        {"nobody takes it", [](NotingService&) { return false; }, {error(LGCP::ErrorCause::unexpectedMsgType)}, false},
        {"taken, nothing answered", [](NotingService&) { return true; }, {error(LGCP::ErrorCause::internal)}, true},
        {"success", [](NotingService& s) { s.Success(); return true; }, {success}, false},
        {"error", [](NotingService& s) { s.Error(LGCP::ErrorCause::slotNotExists); return true; },
         {error(LGCP::ErrorCause::slotNotExists)}, false},
        {"success, then error",
         [](NotingService& s) {
             s.Success();
             s.Error(LGCP::ErrorCause::busError);
             return true;
         },
         {success, error(LGCP::ErrorCause::busError)}, false},
        {"error, then success",
         [](NotingService& s) {
             s.Error(LGCP::ErrorCause::busError);
             s.Success();
             return true;
         },
         {error(LGCP::ErrorCause::busError)}, false},
        {"two errors",
         [](NotingService& s) {
             s.Error(LGCP::ErrorCause::connectFail);
             s.Error(LGCP::ErrorCause::busError);
             return true;
         },
         {error(LGCP::ErrorCause::connectFail)}, false},
        {"two successes",
         [](NotingService& s) {
             s.Success();
             s.Success();
             return true;
         },
         {success}, false},
        {"answer deferred",
         [](NotingService& s) {
             EXPECT_EQ(3, s.delayResponse());
             return true;
         },
         {}, false},
        {"answer deferred, then an error",
         [](NotingService& s) {
             s.delayResponse();
             s.Error(LGCP::ErrorCause::unsupported);
             return true;
         },
         {error(LGCP::ErrorCause::unsupported)}, false},
    };
    // One server for all: each command starts from nothing answered.
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        b.take = [&](LGCP::Command::ConstRef) { return k.act(b); };
        EXPECT_EQ(k.answers, Feed(ctrltest::ping(3)));
        Strings const lines = timeline.take();
        Strings const expected = k.softwareError
                                     ? Strings{"0 err:ctrl [192.0.2.7:4000]: software error: server do NOT send ack!!!"}
                                     : Strings{};
        EXPECT_EQ(expected, lines);
    }
}

TEST_F(CtrlServerTest, AnswersCarryTheSeqAndSlotOfTheCommand)
{
    Start();
    takeWithSuccess(a);
    struct Case {
        int seq;
        int slot;
        char const* answer;
    };
    for (Case const& k : {Case{7, -1, "seq 7, no slot, success"}, Case{-1, -1, "no seq, no slot, success"},
                          Case{-1, 5, "no seq, slot 5, success"}, Case{200, 1023, "seq 200, slot 1023, success"},
                          Case{-5, 0, "no seq, slot 0, success"}}) {
        SCOPED_TRACE(k.answer);
        EXPECT_EQ(Strings{k.answer}, Feed(ctrltest::ping(k.seq, k.slot)));
    }
    // A negative sequence number is a number like any other.
    LGCP::Message m = ctrltest::ping();
    m.set_seq(-12);
    EXPECT_EQ(Strings{"seq -12, no slot, success"}, Feed(m));
}

TEST_F(CtrlServerTest, DeferredAnswerGoesOutLaterWithTheKeptNumber)
{
    Start();
    int kept = -1;
    b.take = [&](LGCP::Command::ConstRef) {
        kept = b.delayResponse();
        return true;
    };
    // Before any sequence number was received, the number is 0.
    EXPECT_EQ(Strings{}, Feed(ctrltest::ping(-1, 4)));
    EXPECT_EQ(0, kept);
    EXPECT_EQ(Strings{}, Feed(ctrltest::ping(9, 4)));
    EXPECT_EQ(9, kept);
    // A command without one defers with the last number received.
    EXPECT_EQ(Strings{}, Feed(ctrltest::ping(-1, 4)));
    EXPECT_EQ(9, kept);
    EXPECT_EQ(Strings{}, timeline.take());

    b.delayedSuccess(4, static_cast<unsigned>(kept));
    EXPECT_EQ(Strings{"seq 9, slot 4, success"}, link->Answers());
}

TEST_F(CtrlServerTest, CommandIsOfferedInBindOrderUntilTaken)
{
    Start();
    takeWithSuccess(b);
    EXPECT_EQ(Strings{"seq 1, no slot, success"}, Feed(ctrltest::ping(1)));
    EXPECT_EQ((Strings{"A:command", "B:command"}), notes);
}

TEST_F(CtrlServerTest, ResponseOrSignalFromTheControllerReachesNoService)
{
    Start();
    takeWithSuccess(a);
    LGCP::Message response;
    response.set_seq(4);
    response.set_slot(6);
    response.set_pdu().select_response().select_error(LGCP::ErrorCause::internal);
    EXPECT_EQ(Strings{"seq 4, no slot, error unexpectedMsgType"}, Feed(response));

    LGCP::Message signal;
    signal.set_slot(6);
    signal.set_pdu().select_signal(ctrltest::activated());
    EXPECT_EQ(Strings{"no seq, no slot, error unexpectedMsgType"}, Feed(signal));
    EXPECT_EQ(Strings{}, notes);
}

TEST_F(CtrlServerTest, SlotAbove1023IsInvalid)
{
    Start();
    takeWithSuccess(a);
    // Decoding cannot yield such a slot; a message built in the program can.
    LGCP::Message m = ctrltest::ping(2);
    m.set_slot(1024);
    server.OnMessage(m);
    EXPECT_EQ(Strings{"seq 2, no slot, error invalidSlot"}, link->Answers());
    EXPECT_EQ(Strings{}, notes);

    m.set_slot(1023);
    server.OnMessage(m);
    EXPECT_EQ(Strings{"seq 2, slot 1023, success"}, link->Answers());
}

TEST_F(CtrlServerTest, PayloadThatDoesNotDecodeIsNotAnswered)
{
    Start();
    takeWithSuccess(a);
    struct Case {
        char const* what;
        std::string payload;
        std::string hex;
    };
    // userData of 16383 octets, slot 2: the longest that has a plain length.
    std::string const longest = ctrltest::encode(ctrltest::command(-1, 2, [](LGCP::Command::Ref c) {
        c.select_userData(std::vector<char>(16383, 'u'));
    }));
    ASSERT_EQ("40 00 02 10 BF FF 75", ctrltest::hex(longest.substr(0, 7)));
    // 16384 octets need the fragmented length form (one 16K fragment, then an empty one),
    // which the decoder refuses.
    std::string const tooLong = ctrltest::octets("40 00 02 10 C1") + std::string(16384, 'u') + std::string(1, '\0');
    // No such PDU, then bytes that count up.
    auto junk = [](size_t length) {
        std::string s = ctrltest::octets("30");
        while (s.size() < length)
            s.push_back(static_cast<char>(s.size()));
        return s;
    };
    std::string const first256 = ctrltest::hex(junk(256)) + " ";
    std::vector<Case> const cases = {
        {"cut short", ctrltest::octets("80 01"), "80 01 "},
        {"no such PDU", ctrltest::octets("30"), "30 "},
        {"256 octets, shown whole", junk(256), first256},
        // A long payload shows its first 256 octets and says how long it was, so that a
        // controller sending junk cannot fill the log with three times what it sends.
        {"257 octets", junk(257), first256 + "... (257 bytes, first 256 shown)"},
        {"userData of 16384 octets", tooLong,
         ctrltest::hex(tooLong.substr(0, 256)) + " ... (16390 bytes, first 256 shown)"},
        {"60000 octets", junk(60000), first256 + "... (60000 bytes, first 256 shown)"},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Strings{}, Feed(k.payload));
        Strings const lines = timeline.take();
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ("0 err:ctrl [192.0.2.7:4000]: receive fail: decode error!", lines[0]);
        EXPECT_EQ("0 err: msg: " + k.hex, lines[1]);
    }
    // An empty frame reaches the server as no bytes at all.
    server.OnMessage(nullptr, 0);
    EXPECT_EQ(Strings{}, link->Answers());
    EXPECT_EQ((Strings{"0 err:ctrl [192.0.2.7:4000]: receive fail: decode error!", "0 err: msg: "}), timeline.take());

    EXPECT_EQ(Strings{}, notes);
    // The largest userData that decodes is taken as usual.
    EXPECT_EQ(Strings{"no seq, slot 2, success"}, Feed(longest));
}

TEST_F(CtrlServerTest, SignalsAreOfferedToTheOtherServicesFirst)
{
    Start();
    // From inside a command with a slot: the command's slot.
    b.take = [&](LGCP::Command::ConstRef) {
        b.SendSignal(ctrltest::activated());
        b.Success();
        return true;
    };
    EXPECT_EQ((Strings{"no seq, slot 5, signal activated", "seq 1, slot 5, success"}), Feed(ctrltest::ping(1, 5)));
    EXPECT_EQ((Strings{"A:command", "B:command", "A:signal", "C:signal"}), notes);
    notes.clear();

    // From outside a command (a timer, a descriptor event): no slot, or the given one.
    b.SendSignal(ctrltest::activated());
    b.SendSignal(9, ctrltest::abort(3));
    EXPECT_EQ((Strings{"no seq, no slot, signal activated", "no seq, slot 9, signal abort"}), link->Answers());
    EXPECT_EQ((Strings{"A:signal", "C:signal", "A:signal", "C:signal"}), notes);
    notes.clear();

    // A signal sent while another is offered goes out first, and its sender's peers hear it.
    a.onSignal = [&](LGCP::Signal::ConstRef s) {
        if (s.activated_isSelected())
            a.SendSignal(7, ctrltest::abort(1));
    };
    b.SendSignal(8, ctrltest::activated());
    EXPECT_EQ((Strings{"no seq, slot 7, signal abort", "no seq, slot 8, signal activated"}), link->Answers());
    EXPECT_EQ((Strings{"A:signal", "B:signal", "C:signal", "C:signal"}), notes);
}

// Everything on the link's socket now, as written.
std::string rawOutput(PairLink& link)
{
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(link.peer.lowlevel_fd(), chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<size_t>(n));
    return out;
}

// The frames of a byte stream, decoded and summed up.
Strings summaries(std::string stream)
{
    Strings out;
    while (stream.size() >= 4) {
        size_t const length = (static_cast<unsigned char>(stream[2]) << 8) | static_cast<unsigned char>(stream[3]);
        if (length < 4 || stream.size() < length)
            break;
        LGCP::Message m;
        std::string const body = stream.substr(4, length - 4);
        out.push_back(ctrltest::decode(body, m) ? ctrltest::summary(m) : "undecodable " + ctrltest::hex(body));
        stream.erase(0, length);
    }
    if (!stream.empty())
        out.push_back("left over: " + ctrltest::hex(stream));
    return out;
}

// The answers and signals of every command in one read leave in one write, byte for byte what
// the same commands handled one by one outside a read write in one write each.
TEST_F(CtrlServerTest, AnswersAndSignalsOfOneReadGoOutInOneWrite)
{
    Start();
    b.take = [this](LGCP::Command::ConstRef) {
        b.Success();
        b.SendSignal(ctrltest::activated());
        return true;
    };
    std::string const commands[] = {
        ctrltest::octets("80 01 07 18"),          // ping, seq 7
        ctrltest::octets("C0 02 00 C8 00 05 0A"), // destroy, seq 200, slot 5
        ctrltest::octets("80 01 08 18"),          // ping, seq 8
    };
    Strings const expected = {
        "seq 7, no slot, success",   "no seq, no slot, signal activated",
        "seq 200, slot 5, success",  "no seq, slot 5, signal activated",
        "seq 8, no slot, success",   "no seq, no slot, signal activated",
    };

    uint32_t writes = link->get_write_measure().count();
    for (std::string const& command : commands)
        server.OnMessage(command.data(), static_cast<int>(command.size()));
    EXPECT_EQ(6u, link->get_write_measure().count() - writes);
    std::string const separate = rawOutput(*link);
    EXPECT_EQ("03 00 00 08 80 01 07 40", ctrltest::hex(separate.substr(0, 8)));

    writes = link->get_write_measure().count();
    std::string together;
    for (std::string const& command : commands)
        together += ctrltest::tpkt(command);
    ASSERT_EQ(static_cast<ssize_t>(together.size()),
              ::write(link->peer.lowlevel_fd(), together.data(), together.size()));
    controltest::Script script;
    script.runUntil(100);
    EXPECT_EQ(1u, link->get_write_measure().count() - writes);
    std::string const batched = rawOutput(*link);
    EXPECT_EQ(ctrltest::hex(separate), ctrltest::hex(batched));

    EXPECT_EQ(expected, summaries(batched));

    // A signal from a timer is not held back: it is on the socket before the next one is sent.
    std::string first;
    writes = link->get_write_measure().count();
    script.at(150, [&] {
        b.SendSignal(ctrltest::activated());
        first = rawOutput(*link);
        b.SendSignal(9, ctrltest::abort(3));
    });
    script.runUntil(200);
    EXPECT_EQ(Strings{"no seq, no slot, signal activated"}, summaries(first));
    EXPECT_EQ(Strings{"no seq, slot 9, signal abort"}, summaries(rawOutput(*link)));
    EXPECT_EQ(2u, link->get_write_measure().count() - writes);
}

TEST_F(CtrlServerTest, ConnectAndLossReachEveryServiceInBindOrder)
{
    server.Bind(&a);
    server.Bind(&b);
    server.Bind(&c);
    Activate();
    EXPECT_EQ(1, link->activations);
    EXPECT_EQ("server", link->service_name());

    link->Connect();
    EXPECT_EQ((Strings{"A:connect", "B:connect", "C:connect"}), notes);
    EXPECT_EQ(Strings{"0 log:ctrl [192.0.2.7:4000]: controller connect."}, timeline.take());
    notes.clear();

    // The link reports its loss from the loop's next sweep.
    server.OnHeartbeatTimeout();
    EXPECT_EQ(Strings{}, notes);
    multiplexer.execute_dpc();
    EXPECT_EQ((Strings{"A:disconnect", "B:disconnect", "C:disconnect"}), notes);
    EXPECT_TRUE(link->PeerClosed());
    notes.clear();

    // Shutting down without a controller still tells every service, once.
    server.Deactivate();
    EXPECT_EQ((Strings{"A:disconnect", "B:disconnect", "C:disconnect"}), notes);
    notes.clear();
    server.Deactivate();
    EXPECT_EQ(Strings{}, notes);
}

TEST_F(CtrlServerTest, ActivatingAgainReleasesTheOldLinkFirst)
{
    server.Bind(&a);
    Activate();
    link->Connect();
    PairLink* const old = link;
    notes.clear();
    Activate();
    EXPECT_EQ(Strings{"A:disconnect"}, notes);
    EXPECT_NE(old, link);
    EXPECT_EQ(1, link->activations);
}

TEST_F(CtrlServerTest, SignalsWithoutAControllerAreDroppedWithOneLineAndCountedAtItsReturn)
{
    server.Bind(&a);
    server.Bind(&b);
    Activate();
    auto const signals = [this](int count) {
        for (int i = 0; i < count; ++i) {
            b.SendSignal(ctrltest::activated());
            b.SendSignal(9, ctrltest::abort(i));
        }
    };

    // Before the first controller: one line for any number of them.
    signals(50);
    EXPECT_EQ(Strings{"0 log:ctrl [not connected]: no controller: signals are dropped until one connects."},
              timeline.take());

    link->Connect();
    EXPECT_EQ((Strings{"0 log:ctrl [192.0.2.7:4000]: controller connect.",
                       "0 log:ctrl [192.0.2.7:4000]: 100 signals dropped while no controller was connected."}),
              timeline.take());
    signals(1);
    EXPECT_EQ((Strings{"no seq, no slot, signal activated", "no seq, slot 9, signal abort"}), link->Answers());
    EXPECT_EQ(Strings{}, timeline.take());

    // Every disconnection has its line, and each return its own count.
    server.OnHeartbeatTimeout();
    multiplexer.execute_dpc();
    timeline.take();
    signals(3);
    signals(1000);
    EXPECT_EQ(Strings{"0 log:ctrl [not connected]: no controller: signals are dropped until one connects."},
              timeline.take());
    // An answer is no signal: the link still says what it drops.
    b.delayedSuccess(3, 7);
    EXPECT_EQ(Strings{"0 err:Control::Service::Send() ignore Send request in Connecting state."}, timeline.take());

    link->Connect();
    EXPECT_EQ((Strings{"0 log:ctrl [192.0.2.7:4000]: controller connect.",
                       "0 log:ctrl [192.0.2.7:4000]: 2006 signals dropped while no controller was connected."}),
              timeline.take());

    // A controller that comes and goes while nothing is sent leaves no count behind.
    server.OnHeartbeatTimeout();
    multiplexer.execute_dpc();
    timeline.take();
    link->Connect();
    EXPECT_EQ(Strings{"0 log:ctrl [192.0.2.7:4000]: controller connect."}, timeline.take());
}

TEST_F(CtrlServerTest, HeaderAndConnectionStateFollowTheLink)
{
    auto const header = [this] {
        std::ostringstream os;
        server.PutHeader(os);
        return os.str();
    };
    bool connected = true;
    EXPECT_EQ("ctrl [null]: ", header());
    EXPECT_FALSE(server.CheckServerConnection(connected));

    Activate();
    EXPECT_EQ("ctrl [not connected]: ", header());
    EXPECT_TRUE(server.CheckServerConnection(connected));
    EXPECT_FALSE(connected);

    link->Connect("10.1.2.3:5555");
    EXPECT_EQ("ctrl [10.1.2.3:5555]: ", header());
    EXPECT_TRUE(server.CheckServerConnection(connected));
    EXPECT_TRUE(connected);

    server.Bind(&a);
    connected = false;
    EXPECT_TRUE(a.CheckServerConnection(connected));
    EXPECT_TRUE(connected);
}

TEST_F(CtrlServerTest, NothingIsSentWithoutALink)
{
    server.Bind(&a);
    takeWithSuccess(a);
    std::string const payload = ctrltest::encode(ctrltest::ping(1));
    server.OnMessage(payload.data(), static_cast<int>(payload.size()));
    EXPECT_EQ(Strings{"0 err:ctrl [null]: send fail: Service not attached!"}, timeline.take());
}

TEST_F(CtrlServerTest, MessageThatDoesNotEncodeIsReportedAndNotSent)
{
    Start();
    b.take = [&](LGCP::Command::ConstRef) {
        b.SendSignal(LGCP::Signal()); // nothing selected
        b.Success();
        return true;
    };
    EXPECT_EQ(Strings{"seq 1, no slot, success"}, Feed(ctrltest::ping(1)));
    // The value notation as far as it prints; the error stream stays usable.
    EXPECT_EQ((Strings{"0 err:ctrl [192.0.2.7:4000]: send fail: encode error!{", "0 err:  pdu signal : "}),
              timeline.take());

    b.delayedSuccess(1024, 1); // no such slot
    EXPECT_EQ(Strings{}, link->Answers());
    EXPECT_EQ((Strings{"0 err:ctrl [192.0.2.7:4000]: send fail: encode error!{", "0 err:  seq 1,", "0 err:  slot 1024,",
                       "0 err:  pdu response : success : NULL", "0 err:}"}),
              timeline.take());
}

TEST(CtrlService, UnboundServiceDoesNothingButSaySo)
{
    VirtualTime::install(controltest::kStartMs);
    {
        controltest::Timeline timeline;
        Strings notes;
        NotingService s("S", notes);
        std::string const line = "0 err:CtrlSrv::Service error! service not connected to server.";

        EXPECT_EQ(-1, s.GetSlot());
        EXPECT_FALSE(s.IsSlotPresent());
        EXPECT_EQ(-1, s.delayResponse());
        s.Success();
        s.Error(LGCP::ErrorCause::internal);
        s.SendSignal(ctrltest::activated());
        s.SendSignal(3, ctrltest::activated());
        s.delayedSuccess(1, 1);
        EXPECT_EQ(Strings(8, line), timeline.take());

        bool connected = true;
        EXPECT_FALSE(s.CheckServerConnection(connected));
        EXPECT_EQ(Strings{}, timeline.take());
        EXPECT_FALSE(s.CheckServer());
        EXPECT_EQ(Strings{line}, timeline.take());
    }
    VirtualTime::uninstall();
}

} // namespace
