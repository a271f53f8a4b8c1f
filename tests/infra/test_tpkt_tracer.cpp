// The TPKT tracer over real loopback sockets: several clients, framing of an untrusted byte
// stream, replies and broadcasts, and clients that break the framing, hang up, reset or stop
// reading, none of which may take the process or the other clients down.

#include "infra/tpkt_tracer.h"

#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Longest wait for something that is expected to happen; a passing test never reaches it.
constexpr int kArrivalMs = 10000;

using testsupport::frame;
using testsupport::pattern;

// Collects the lines written to std::clog while it lives.
class LogCapture : public std::streambuf {
public:
    LogCapture() : saved(std::clog.rdbuf(this)) {}
    ~LogCapture() override { std::clog.rdbuf(saved); }

    Lines lines;

protected:
    int overflow(int c) override
    {
        if (c == '\n') {
            lines.push_back(partial);
            partial.clear();
        } else if (c != traits_type::eof()) {
            partial.push_back(static_cast<char>(c));
        }
        return c;
    }

private:
    std::string partial;
    std::streambuf* saved;
};

sockaddr_in loopback(unsigned short port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return to;
}

bool connects(unsigned short port)
{
    Fd probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in const to = loopback(port);
    return ::connect(probe.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&to), sizeof to) == 0;
}

// A port nobody listens on at the moment of asking.
unsigned short freePort()
{
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t size = sizeof any;
    EXPECT_EQ(0, ::bind(s.lowlevel_fd(), reinterpret_cast<sockaddr*>(&any), sizeof any));
    EXPECT_EQ(0, ::getsockname(s.lowlevel_fd(), reinterpret_cast<sockaddr*>(&any), &size));
    return ntohs(any.sin_port);
}

// A client driven by the test itself, outside the loop. Every wait is a bounded poll.
class Client {
public:
    // A receive buffer, when given, is set before connecting so that the window keeps to it.
    explicit Client(unsigned short port, int receiveBuffer = 0) : fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (receiveBuffer) {
            EXPECT_EQ(0, ::setsockopt(fd.lowlevel_fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                                      sizeof receiveBuffer));
        }
        sockaddr_in const to = loopback(port);
        EXPECT_EQ(0, ::connect(fd.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&to), sizeof to));
    }

    unsigned short port() const
    {
        sockaddr_in self{};
        socklen_t size = sizeof self;
        ::getsockname(fd.lowlevel_fd(), reinterpret_cast<sockaddr*>(&self), &size);
        return ntohs(self.sin_port);
    }

    void send(std::string const& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const n = ::send(fd.lowlevel_fd(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                ADD_FAILURE() << "client send failed after " << done << " bytes";
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

    // Exactly n bytes, or what came of them with a failure.
    std::string read(size_t n)
    {
        std::string out;
        while (out.size() < n) {
            if (!readable()) {
                ADD_FAILURE() << "only " << out.size() << " of " << n << " bytes arrived";
                break;
            }
            ssize_t const got = ::recv(fd.lowlevel_fd(), chunk, std::min(sizeof chunk, n - out.size()), MSG_DONTWAIT);
            if (got <= 0) {
                ADD_FAILURE() << "the connection ended after " << out.size() << " of " << n << " bytes";
                break;
            }
            out.append(chunk, static_cast<size_t>(got));
        }
        return out;
    }

    // Everything until the tracer's end of the connection (a close or a reset).
    std::string readToEnd(bool& ended)
    {
        std::string out;
        ended = false;
        while (readable()) {
            ssize_t const got = ::recv(fd.lowlevel_fd(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                out.append(chunk, static_cast<size_t>(got));
                continue;
            }
            ended = got == 0 || errno == ECONNRESET;
            break;
        }
        return out;
    }

    bool idle() const
    {
        pollfd entry{fd.lowlevel_fd(), POLLIN, 0};
        return ::poll(&entry, 1, 0) == 0;
    }

    // The tracer closed or reset its end; seen without reading what is still queued.
    bool peerGone() const
    {
        tcp_info info{};
        socklen_t size = sizeof info;
        return ::getsockopt(fd.lowlevel_fd(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_state != TCP_ESTABLISHED;
    }

    void hangUp() { fd.close(); }

    void reset()
    {
        linger const abort{1, 0};
        ::setsockopt(fd.lowlevel_fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        fd.close();
    }

private:
    bool readable() const
    {
        pollfd entry{fd.lowlevel_fd(), POLLIN, 0};
        return ::poll(&entry, 1, kArrivalMs) == 1;
    }

    Fd fd;
    char chunk[65536];
};

// A tracer listening on a free port, this fixture as its receiver, and the loop driven until
// what a test waits for has happened. A probe that is always readable and polled after every
// other descriptor makes each pass service every handler and then look at the condition.
class TracerTest : public ::testing::Test, public TPKTTracer::Receiver {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        probeEnd = Fd(fds[0]);
        probeFeed = Fd(fds[1]);
        ASSERT_EQ(1, ::write(probeFeed.lowlevel_fd(), "p", 1));
        probe.Bind<TracerTest>("TracerTest::onProbe", &TracerTest::onProbe, this);

        tracer = std::make_unique<TPKTTracer>();
        tracer->Bind(this);
        for (int attempt = 0; attempt < 20 && !listening; ++attempt) {
            port = freePort();
            listening = tracer->Listen(port);
        }
        ASSERT_TRUE(listening);
    }

    void OnReceive(void const* data, unsigned length) override
    {
        payloads.emplace_back(static_cast<char const*>(data), length);
        payloadPasses.push_back(passes);
        if (onPayload)
            onPayload(data, length);
    }

    void runUntil(std::function<bool()> condition, char const* what)
    {
        if (condition())
            return;
        done = std::move(condition);
        probe.Schedule(probeEnd, POLLIN); // to the end of the polling order
        safety.set(kArrivalMs, &TracerTest::onSafety, this);
        multiplexer.run(false, true);
        safety.reset();
        EXPECT_TRUE(done()) << what;
        done = nullptr;
    }

    // One pass in which every descriptor attached so far is serviced.
    void settle()
    {
        unsigned const start = passes;
        runUntil([this, start] { return passes > start; }, "one pass");
    }

    Lines accepted() const
    {
        Lines out;
        for (std::string const& line : log.lines) {
            if (line.rfind("ACP connection open from ", 0) == 0)
                out.push_back(line);
        }
        return out;
    }

    // A new client, once the tracer has accepted it.
    Client& connect(int receiveBuffer = 0)
    {
        size_t const before = accepted().size();
        clients.push_back(std::make_unique<Client>(port, receiveBuffer));
        runUntil([this, before] { return accepted().size() > before; }, "accepting the client");
        return *clients.back();
    }

    LogCapture log;
    std::unique_ptr<TPKTTracer> tracer;
    unsigned short port = 0;
    bool listening = false;
    std::vector<std::unique_ptr<Client>> clients;
    Lines payloads;
    std::vector<unsigned> payloadPasses; // the pass in which each payload arrived
    std::function<void(void const*, unsigned)> onPayload;

private:
    void onProbe(int, short)
    {
        ++passes;
        if (done && done())
            multiplexer.terminate();
    }
    void onSafety()
    {
        ADD_FAILURE() << "gave up waiting";
        multiplexer.terminate();
    }

    Fd probeEnd;
    Fd probeFeed;
    Event probe;
    Timer safety;
    unsigned passes = 0;
    std::function<bool()> done;
};

TEST_F(TracerTest, EveryClientIsLoggedAsAcceptedAndDeliversItsFrames)
{
    Client& a = connect();
    Client& b = connect();
    Client& c = connect();
    Lines expected;
    for (Client* client : {&a, &b, &c})
        expected.push_back("ACP connection open from 127.0.0.1:" + std::to_string(client->port()));
    EXPECT_EQ(expected, accepted());

    c.send(frame("from c"));
    a.send(frame("from a"));
    b.send(frame("from b"));
    runUntil([this] { return payloads.size() == 3; }, "three payloads");
    std::sort(payloads.begin(), payloads.end());
    EXPECT_EQ((Lines{"from a", "from b", "from c"}), payloads);
}

struct FramingCase {
    char const* name;
    std::string bytes; // sent in one write
    Lines payloads;
    bool staysOpen;
};

TEST_F(TracerTest, FramesAreCutFromTheStreamAndAViolationClosesOnlyThatClient)
{
    std::string const largest = pattern(512);
    FramingCase const cases[] = {
        {"empty frame is skipped", std::string("\x03\x00\x00\x04", 4) + frame("after"), {"after"}, true},
        {"two frames in one segment", frame("one") + frame("two"), {"one", "two"}, true},
        {"516 bytes in all", std::string("\x03\x00\x02\x04", 4) + largest, {largest}, true},
        {"517 bytes in all", std::string("\x03\x00\x02\x05", 4) + pattern(513), {}, false},
        {"bad version", std::string("\x04\x00\x00\x05x", 5), {}, false},
        {"bad reserved byte", std::string("\x03\x01\x00\x05x", 5), {}, false},
        {"length 0", std::string("\x03\x00\x00\x00", 4), {}, false},
        {"length 3", std::string("\x03\x00\x00\x03", 4), {}, false},
        {"length 3 with bytes after it", std::string("\x03\x00\x00\x03xyz", 7), {}, false},
        {"a good frame, then a bad one", frame("ok") + std::string("\x03\x00\x00\x02", 4), {"ok"}, false},
    };
    Client& bystander = connect();
    for (FramingCase const& c : cases) {
        SCOPED_TRACE(c.name);
        payloads.clear();
        payloadPasses.clear();
        Client& client = connect();
        client.send(c.bytes);
        runUntil([&] { return payloads.size() >= c.payloads.size() && (c.staysOpen || client.peerGone()); },
                 c.name);
        EXPECT_EQ(c.payloads, payloads);
        // Everything sent in one write is handled in one service.
        EXPECT_TRUE(std::all_of(payloadPasses.begin(), payloadPasses.end(),
                                [&](unsigned p) { return p == payloadPasses.front(); }));
        if (c.staysOpen) {
            // The next frame is read from a header again.
            client.send(frame("more"));
            runUntil([&] { return payloads.size() == c.payloads.size() + 1; }, "the next frame");
            EXPECT_EQ("more", payloads.back());
            EXPECT_FALSE(client.peerGone());
        } else {
            EXPECT_TRUE(client.peerGone());
        }
    }
    payloads.clear();
    bystander.send(frame("still here"));
    runUntil([&] { return !payloads.empty(); }, "the bystander's frame");
    EXPECT_EQ(Lines{"still here"}, payloads);
    tracer->Send("news", 4);
    EXPECT_EQ(frame("news"), bystander.read(8));
}

TEST_F(TracerTest, FrameInPiecesIsDeliveredOnceWhenItsLastByteArrives)
{
    Client& client = connect();
    std::string const stream = frame(pattern(300));
    size_t const cuts[] = {1, 3, 4, 5, 150, 303};
    size_t from = 0;
    for (size_t cut : cuts) {
        client.send(stream.substr(from, cut - from));
        from = cut;
        settle();
        EXPECT_TRUE(payloads.empty()) << "after " << cut << " bytes";
    }
    client.send(stream.substr(from));
    runUntil([&] { return !payloads.empty(); }, "the frame");
    settle();
    EXPECT_EQ(Lines{pattern(300)}, payloads);
}

TEST_F(TracerTest, ReplyReachesOnlyTheSenderAndSendOutsideAReceiveReachesEveryone)
{
    Client& a = connect();
    Client& b = connect();
    Client& c = connect();
    onPayload = [&](void const*, unsigned) {
        std::string const reply = "re:" + payloads.back();
        tracer->Send(reply.data(), static_cast<unsigned>(reply.size()));
    };
    b.send(frame("ask"));
    runUntil([&] { return payloads.size() == 1; }, "the question");
    EXPECT_EQ(frame("re:ask"), b.read(frame("re:ask").size()));

    struct Header {
        size_t payload;
        std::string bytes;
    };
    Header const headers[] = {
        {0, std::string("\x03\x00\x00\x04", 4)},
        {1, std::string("\x03\x00\x00\x05", 4)},
        {512, std::string("\x03\x00\x02\x04", 4)},
        {65531, std::string("\x03\x00\xFF\xFF", 4)},
    };
    for (Header const& h : headers) {
        std::string const payload = pattern(h.payload, 7);
        tracer->Send(payload.data(), static_cast<unsigned>(payload.size()));
        // a and c see the broadcast first: the reply went to b alone.
        for (Client* client : {&a, &b, &c})
            EXPECT_EQ(h.bytes + payload, client->read(h.payload + 4)) << h.payload;
    }

    // Too long for the length field: nothing goes out, not even a truncated header.
    std::string const tooLong = pattern(65532);
    tracer->Send(tooLong.data(), static_cast<unsigned>(tooLong.size()));
    tracer->Send("end", 3);
    for (Client* client : {&a, &b, &c}) {
        EXPECT_EQ(frame("end"), client->read(7));
        EXPECT_TRUE(client->idle());
    }
}

TEST_F(TracerTest, ClientThatStopsReadingIsClosedByTheSendItCannotTake)
{
    Client& stalled = connect(4096);
    Client& reader = connect();
    constexpr int kSends = 1000; // far more than any socket buffer holds
    std::string const base = pattern(65531);
    auto frameOf = [&base](int k) {
        std::string payload = base;
        payload.replace(0, std::to_string(k).size(), std::to_string(k));
        return frame(payload);
    };
    for (int k = 0; k < kSends; ++k) {
        std::string const f = frameOf(k);
        tracer->Send(f.data() + 4, static_cast<unsigned>(f.size() - 4));
        ASSERT_EQ(f, reader.read(f.size())) << "send " << k;
    }

    // The stalled client gets whole frames in order, possibly the start of the one that did
    // not fit, and then the end of the connection long before the last send.
    bool ended = false;
    std::string const got = stalled.readToEnd(ended);
    EXPECT_TRUE(ended);
    size_t at = 0;
    int whole = 0;
    for (; at < got.size(); ++whole) {
        std::string const f = frameOf(whole);
        size_t const n = std::min(f.size(), got.size() - at);
        ASSERT_EQ(0, got.compare(at, n, f, 0, n)) << "frame " << whole;
        at += n;
    }
    EXPECT_GT(whole, 0);
    EXPECT_LT(whole, kSends);
    EXPECT_TRUE(reader.idle());
}

TEST_F(TracerTest, FailedReplyClosesTheSenderAndItsFrameStaysReadableToTheEndOfTheCall)
{
    Client& stalled = connect(4096);
    Client& bystander = connect();
    std::string const big = pattern(65531);
    Lines afterReply;
    onPayload = [&](void const* data, unsigned length) {
        tracer->Send(big.data(), static_cast<unsigned>(big.size()));
        afterReply.emplace_back(static_cast<char const*>(data), length);
        // Once the asker is gone this goes nowhere, in particular not to everybody.
        tracer->Send("second", 6);
    };
    constexpr size_t kQuestions = 1000; // the replies outgrow any socket buffer
    std::string questions;
    for (size_t i = 0; i < kQuestions; ++i)
        questions += frame("ask");
    stalled.send(questions);
    runUntil([&] { return stalled.peerGone(); }, "the stalled client being dropped");

    EXPECT_GT(payloads.size(), 0u);
    EXPECT_LT(payloads.size(), kQuestions);
    EXPECT_EQ(Lines(payloads.size(), "ask"), afterReply);
    EXPECT_TRUE(bystander.idle());
    tracer->Send("marker", 6);
    EXPECT_EQ(frame("marker"), bystander.read(10));
    EXPECT_TRUE(bystander.idle());
}

struct HostileCase {
    char const* name;
    std::string sent;     // before it goes
    bool reset;           // aborts instead of closing
    bool loopSeesItFirst; // the loop runs before the tracer next sends
};

TEST_F(TracerTest, ClientThatHangsUpOrResetsCostsOnlyItsOwnConnection)
{
    std::string const partial = frame("cut short").substr(0, 6);
    HostileCase const cases[] = {
        {"hangs up, then the tracer sends twice", "", false, false},
        {"resets, then the tracer sends twice", "", true, false},
        {"hangs up mid-frame", partial, false, true},
        {"resets mid-frame", partial, true, true},
        {"hangs up after a frame", frame("last words"), false, true},
    };
    Client& bystander = connect();
    for (HostileCase const& c : cases) {
        SCOPED_TRACE(c.name);
        payloads.clear();
        Client& hostile = connect();
        hostile.send(c.sent);
        if (c.reset)
            hostile.reset();
        else
            hostile.hangUp();
        if (c.loopSeesItFirst)
            settle();
        // Writing to a peer that is gone must not raise a signal that ends the process.
        tracer->Send("one", 3);
        tracer->Send("two", 3);
        EXPECT_EQ(frame("one") + frame("two"), bystander.read(14));

        bystander.send(frame("fine"));
        runUntil([&] { return !payloads.empty() && payloads.back() == "fine"; }, "the bystander's frame");
    }
}

TEST_F(TracerTest, WithoutAReceiverPayloadsAreReadAndDropped)
{
    Client& client = connect();
    tracer->UnBind();
    client.send(frame("dropped") + frame(pattern(512)));
    settle();
    EXPECT_TRUE(payloads.empty());
    tracer->Bind(this);
    client.send(frame("kept"));
    runUntil([&] { return !payloads.empty(); }, "the frame after binding");
    EXPECT_EQ(Lines{"kept"}, payloads);
}

TEST_F(TracerTest, FailedListenKeepsTheListenerAndASecondListenReplacesIt)
{
    Fd holder(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t size = sizeof any;
    ASSERT_EQ(0, ::bind(holder.lowlevel_fd(), reinterpret_cast<sockaddr*>(&any), sizeof any));
    ASSERT_EQ(0, ::listen(holder.lowlevel_fd(), 1));
    ASSERT_EQ(0, ::getsockname(holder.lowlevel_fd(), reinterpret_cast<sockaddr*>(&any), &size));
    EXPECT_FALSE(tracer->Listen(ntohs(any.sin_port)));
    connect();

    unsigned short const first = port;
    bool moved = false;
    for (int attempt = 0; attempt < 20 && !moved; ++attempt) {
        port = freePort();
        moved = tracer->Listen(port);
    }
    ASSERT_TRUE(moved);
    EXPECT_FALSE(connects(first));
    connect();
    EXPECT_EQ(2u, accepted().size());
}

TEST_F(TracerTest, DestructionClosesEveryClientAndTheListener)
{
    Client& a = connect();
    Client& b = connect();
    a.send(frame("x").substr(0, 3));
    settle();
    tracer.reset();
    for (Client* client : {&a, &b}) {
        bool ended = false;
        EXPECT_EQ("", client->readToEnd(ended));
        EXPECT_TRUE(ended);
    }
    EXPECT_FALSE(connects(port));
}

} // namespace
