// The TPKT layer: framing on the way down, and reassembly of an untrusted byte stream on the way
// up (any chunking, bad header bytes, too-short lengths, incomplete frames on virtual time);
// then whole stacks carrying frames both ways over a socket pair and a loopback TCP connection.

#include "runtime/multiplexer.h"
#include "runtime/packet.h"
#include "runtime/profile.h"
#include "runtime/protocol.h"
#include "runtime/strm_protocol.h"
#include "runtime/timer.h"
#include "runtime/tpkt_protocol.h"
#include "tests/runtime/empty_pool.h"
#include "tests/runtime/virtual_time.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <list>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using Status = Smart_pointer<Internal_protocol_status>;
using Lines = std::vector<std::string>;

using testsupport::frame;
using testsupport::pattern;

std::string bytes(Packet const& p)
{
    if (p.empty())
        return std::string();
    return std::string(reinterpret_cast<char const*>(p.bytes()), p.length());
}

// Collects the lines written to std::clog while it lives; a sink, when given, takes each line
// as it ends instead.
class LogCapture : public std::streambuf {
public:
    explicit LogCapture(std::function<void(std::string const&)> sink = {}) : sink(std::move(sink))
    {
        saved = std::clog.rdbuf(this);
    }
    ~LogCapture() override { std::clog.rdbuf(saved); }

    Lines lines;

protected:
    int overflow(int c) override
    {
        if (c == '\n') {
            if (sink)
                sink(partial);
            else
                lines.push_back(partial);
            partial.clear();
        } else if (c != traits_type::eof()) {
            partial.push_back(static_cast<char>(c));
        }
        return c;
    }

private:
    std::function<void(std::string const&)> sink;
    std::string partial;
    std::streambuf* saved;
};

// The owner of a stack holding only the TPKT layer: what comes up is kept, what goes down is
// kept as the bytes that would go on the wire.
class TpktOwner : public ProtocolsFamily {
public:
    TpktOwner() { tpkt = static_cast<Tpkt_protocol*>(add_protocol_tail(new Tpkt_protocol)); }

    void on_message(Packet& p) override
    {
        bodies.push_back(bytes(p));
        if (onPacket)
            onPacket(p);
        if (onBody)
            onBody(bodies.back());
    }
    void transmit(Packet& p) override { wire.push_back(bytes(p)); }
    void on_activated(Protocol*) override { ++activated; }
    void on_deactivated(Protocol* layer, Status const status) override
    {
        statuses.push_back(layer->name().name() + std::string(":") + status->message() +
                           (status->success() ? ":ok" : ":failed"));
    }

    void feed(std::string const& chunk)
    {
        Packet p;
        p.reserve_head(0);
        if (!chunk.empty())
            std::memcpy(p.put(static_cast<unsigned>(chunk.size())), chunk.data(), chunk.size());
        receive(p);
    }

    // Frames and sends one body; the packet is built the way a connection builds it.
    void send(std::string const& body)
    {
        Packet p;
        prepare_head(p);
        if (!body.empty())
            std::memcpy(p.put(static_cast<unsigned>(body.size())), body.data(), body.size());
        message(p);
    }

    Tpkt_protocol* tpkt = nullptr;
    Lines bodies;
    Lines wire;
    Lines statuses;
    int activated = 0;
    std::function<void(std::string const&)> onBody;
    // Gets the packet itself, as the layer handed it up.
    std::function<void(Packet&)> onPacket;
};

// Every test gives back every pool block it took, body buffers included.
class TpktTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(packet_pool_size, Packet_pool::free_count()); }
    void TearDown() override { EXPECT_EQ(packet_pool_size, Packet_pool::free_count()); }
};

// ------------------------------------------------------------------ sending

struct SendCase {
    size_t body;
    std::string header; // the 4 bytes in front of the body
};

TEST_F(TpktTest, SendingPutsTheHeaderInFrontOfTheBody)
{
    SendCase const cases[] = {
        {10, std::string("\x03\x00\x00\x0E", 4)},
        {0, std::string("\x03\x00\x00\x04", 4)},
        {252, std::string("\x03\x00\x01\x00", 4)},
        {65531, std::string("\x03\x00\xFF\xFF", 4)},
    };
    for (SendCase const& c : cases) {
        TpktOwner owner;
        std::string const body = pattern(c.body);
        owner.send(body);
        ASSERT_EQ(1u, owner.wire.size()) << c.body;
        EXPECT_EQ(c.header + body, owner.wire[0]) << c.body;

        // and what went down comes back up as the same body
        owner.feed(owner.wire[0]);
        EXPECT_EQ(Lines{body}, owner.bodies) << c.body;
    }
    std::ostringstream points;
    Profile::dump(points);
    EXPECT_NE(std::string::npos, points.str().find("[Tpkt_protocol::message]: ")) << points.str();
}

TEST_F(TpktTest, BodyTooLongForTheLengthFieldIsRefusedWithALogLine)
{
    LogCapture log;
    TpktOwner owner;
    owner.send(pattern(65532));
    EXPECT_TRUE(owner.wire.empty());
    EXPECT_EQ(Lines{"TPKT message of 65532 bytes refused, max = 65531"}, log.lines);

    owner.send("next");
    EXPECT_EQ(Lines{frame("next")}, owner.wire);
}

TEST_F(TpktTest, PreparedPacketOffersRoomForTheLargestBody)
{
    TpktOwner owner;
    Packet p;
    owner.prepare_head(p);
    EXPECT_EQ(65532u, p.tailroom());
}

// ------------------------------------------------------------------ reassembly

// Feeds `stream` cut at the given positions and returns the bodies and log lines it gave, up to
// and including the end of the layer.
std::pair<Lines, Lines> chunked(std::string const& stream, std::vector<size_t> const& cuts)
{
    LogCapture log;
    Lines bodies;
    {
        TpktOwner owner;
        size_t from = 0;
        for (size_t cut : cuts) {
            owner.feed(stream.substr(from, cut - from));
            from = cut;
        }
        owner.feed(stream.substr(from));
        bodies = owner.bodies;
    }
    return {bodies, log.lines};
}

TEST_F(TpktTest, EverySplitOfAStreamIntoThreeChunksGivesTheSameFramesAndLog)
{
    // Good frames, among them an empty one, mixed with every kind of bad header.
    std::string const stream = std::string("\x55", 1) + frame("") + frame("A") +
                               std::string("\x03\x01", 2) + frame(pattern(20)) +
                               std::string("\x03\x00\x00\x02", 4) + frame("xyz") + frame("");
    Lines const expectedBodies{"", "A", pattern(20), "xyz", ""};
    Lines const expectedLog{"TPKT bad TPKT packet start. 1 byte skipped",
                            "TPKT bad TPKT reserved. 2 bytes skipped", "TPKT too small 2"};

    auto const whole = chunked(stream, {});
    ASSERT_EQ(expectedBodies, whole.first);
    ASSERT_EQ(expectedLog, whole.second);

    for (size_t i = 0; i <= stream.size(); ++i) {
        for (size_t j = i; j <= stream.size(); ++j) {
            auto const got = chunked(stream, {i, j});
            ASSERT_EQ(whole, got) << "cut at " << i << " and " << j;
        }
    }
}

TEST_F(TpktTest, EveryTwoChunkSplitOfLongerFramesAndByteByByteGiveTheSameFrames)
{
    std::string const stream = frame(pattern(300)) + frame("hello") + frame(pattern(1000, 2));
    Lines const expected{pattern(300), "hello", pattern(1000, 2)};

    for (size_t i = 0; i <= stream.size(); ++i)
        ASSERT_EQ(expected, chunked(stream, {i}).first) << "cut at " << i;

    std::vector<size_t> everyByte;
    for (size_t i = 1; i < stream.size(); ++i)
        everyByte.push_back(i);
    EXPECT_EQ(expected, chunked(stream, everyByte).first);
}

TEST_F(TpktTest, RandomChunkingsOfLargestFramesGiveTheSameFrames)
{
    std::string const stream = frame("a") + frame(pattern(65531)) + frame(pattern(65531, 3)) + frame("z");
    Lines const expected{"a", pattern(65531), pattern(65531, 3), "z"};

    std::mt19937 random(12345);
    for (int round = 0; round < 30; ++round) {
        // From one byte to the most one read hands over, a little more than a frame.
        std::uniform_int_distribution<size_t> size(1, round % 2 ? 16 : packet_max_size);
        std::vector<size_t> cuts;
        for (size_t at = size(random); at < stream.size(); at += size(random))
            cuts.push_back(at);
        ASSERT_EQ(expected, chunked(stream, cuts).first) << "round " << round;
    }
}

struct BadInput {
    char const* name;
    std::string stream;
    Lines bodies;
    Lines log;
};

std::string raw(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

TEST_F(TpktTest, BadHeaderBytesAreLoggedAndSkippedAndTheNextFrameStillArrives)
{
    std::string const good = frame("OK");
    BadInput const cases[] = {
        {"stray byte", raw({0x55}) + good, {"OK"}, {"TPKT bad TPKT packet start. 1 byte skipped"}},
        {"bad version",
         raw({0x04, 0x00, 0x00, 0x05, 0x41}) + good,
         {"OK"},
         {"TPKT bad TPKT packet start. 5 bytes skipped"}},
        {"non-zero reserved", raw({0x03, 0x01}) + good, {"OK"}, {"TPKT bad TPKT reserved. 2 bytes skipped"}},
        {"reserved byte then stray", raw({0x03, 0x07, 0x09}) + good, {"OK"},
         {"TPKT bad TPKT reserved. 3 bytes skipped"}},
        // The stray version byte must not take the frame's own with it.
        {"stray version byte", raw({0x03}) + good, {"OK"}, {"TPKT bad TPKT reserved. 1 byte skipped"}},
        {"two stray version bytes", raw({0x03, 0x03}) + good, {"OK"},
         {"TPKT bad TPKT reserved. 2 bytes skipped"}},
        {"length 0", raw({0x03, 0x00, 0x00, 0x00}) + good, {"OK"}, {"TPKT too small 0"}},
        {"length 1", raw({0x03, 0x00, 0x00, 0x01}) + good, {"OK"}, {"TPKT too small 1"}},
        {"length 2", raw({0x03, 0x00, 0x00, 0x02}) + good, {"OK"}, {"TPKT too small 2"}},
        {"length 3", raw({0x03, 0x00, 0x00, 0x03}) + good, {"OK"}, {"TPKT too small 3"}},
        // An empty body is a whole frame: it goes up at once, not with the next byte.
        {"length 4 alone", raw({0x03, 0x00, 0x00, 0x04}), {""}, {}},
        {"length 4 then a frame", raw({0x03, 0x00, 0x00, 0x04}) + good, {"", "OK"}, {}},
    };
    for (BadInput const& c : cases) {
        auto const got = chunked(c.stream, {});
        EXPECT_EQ(c.bodies, got.first) << c.name;
        EXPECT_EQ(c.log, got.second) << c.name;
    }
}

// Bytes that never hold a version byte, so that none of them can start a frame.
std::string junk(size_t length)
{
    std::string s;
    for (size_t i = 0; s.size() < length; ++i)
        if (i % 256 != Tpkt_protocol::version)
            s.push_back(static_cast<char>(i % 256));
    return s;
}

std::string repeated(std::string const& unit, size_t times)
{
    std::string s;
    for (size_t i = 0; i < times; ++i)
        s += unit;
    return s;
}

// Cuts at every `step` bytes.
std::vector<size_t> every(size_t step, size_t length)
{
    std::vector<size_t> cuts;
    for (size_t at = step; at < length; at += step)
        cuts.push_back(at);
    return cuts;
}

struct JunkCase {
    char const* name;
    std::string junk;
    std::string line;
};

TEST_F(TpktTest, ARunOfBadBytesIsOneLineWithItsCountHoweverItIsCut)
{
    JunkCase const cases[] = {
        {"no version byte", junk(10000), "TPKT bad TPKT packet start. 10000 bytes skipped"},
        {"version bytes with bad reserved bytes", repeated(raw({0x03, 0x01}), 5000),
         "TPKT bad TPKT reserved. 10000 bytes skipped"},
        {"both kinds: the first names the run", raw({0x55}) + repeated(raw({0x03, 0x01}), 4999) + raw({0x03}),
         "TPKT bad TPKT packet start. 10000 bytes skipped"},
    };
    for (JunkCase const& c : cases) {
        ASSERT_EQ(10000u, c.junk.size()) << c.name;
        std::string const stream = c.junk + frame("OK") + junk(1);
        // The one extra stray byte after the frame starts a run of its own, reported when the
        // layer goes.
        Lines const log{c.line, "TPKT bad TPKT packet start. 1 byte skipped"};
        for (size_t step : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
            auto const got = chunked(stream, step ? every(step, stream.size()) : std::vector<size_t>{});
            EXPECT_EQ(Lines{"OK"}, got.first) << c.name << ", chunks of " << step;
            EXPECT_EQ(log, got.second) << c.name << ", chunks of " << step;
        }
    }
}

TEST_F(TpktTest, BadBytesBeforeAFrameAreCountedByWhatTheyCostTheStream)
{
    // A rejected reserved byte costs the version byte before it too, unless it is itself a
    // version byte, which may begin the next frame.
    BadInput const cases[] = {
        {"stray, bad reserved, stray version", raw({0x55, 0x03, 0x01, 0x03}) + frame("OK"), {"OK"},
         {"TPKT bad TPKT packet start. 4 bytes skipped"}},
        {"bad version then bad reserved", raw({0x04, 0x00, 0x03, 0x09}) + frame("OK"), {"OK"},
         {"TPKT bad TPKT packet start. 4 bytes skipped"}},
        {"runs on both sides of a frame", raw({0x03, 0x02}) + frame("A") + raw({0x07, 0x08, 0x09}) + frame("B"),
         {"A", "B"},
         {"TPKT bad TPKT reserved. 2 bytes skipped", "TPKT bad TPKT packet start. 3 bytes skipped"}},
        // A header that is too small ends the run before it, like any good frame start.
        {"run, then a too small length", raw({0x41}) + raw({0x03, 0x00, 0x00, 0x02}) + raw({0x42}) + frame("OK"),
         {"OK"},
         {"TPKT bad TPKT packet start. 1 byte skipped", "TPKT too small 2",
          "TPKT bad TPKT packet start. 1 byte skipped"}},
    };
    for (BadInput const& c : cases) {
        auto const got = chunked(c.stream, {});
        EXPECT_EQ(c.bodies, got.first) << c.name;
        EXPECT_EQ(c.log, got.second) << c.name;
    }
}

TEST_F(TpktTest, DeactivationReportsARunStillOpen)
{
    LogCapture log;
    TpktOwner owner;
    owner.feed(junk(300));
    EXPECT_TRUE(log.lines.empty());
    owner.deactivate();
    EXPECT_EQ(Lines{"TPKT bad TPKT packet start. 300 bytes skipped"}, log.lines);
    EXPECT_EQ(Lines{"TPKT:TPKT deactivated:ok"}, owner.statuses);
    owner.activate();
    owner.feed(frame("kept"));
    EXPECT_EQ(Lines{"kept"}, owner.bodies);
    EXPECT_EQ(1u, log.lines.size());
}

TEST_F(TpktTest, ActivationDropsAPartialFrameAndDoesNotReportTheLayerUp)
{
    LogCapture log;
    TpktOwner owner;
    owner.feed(frame("lost").substr(0, 6));
    owner.activate();
    owner.feed(frame("kept"));
    EXPECT_EQ(Lines{"kept"}, owner.bodies);
    EXPECT_EQ(0, owner.activated);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(TpktTest, DeactivationDropsAPartialFrameAndReportsTPKTDeactivated)
{
    TpktOwner owner;
    owner.feed(frame("lost").substr(0, 6));
    owner.deactivate();
    EXPECT_EQ(Lines{"TPKT:TPKT deactivated:ok"}, owner.statuses);
    owner.feed(frame("kept"));
    EXPECT_EQ(Lines{"kept"}, owner.bodies);
}

TEST_F(TpktTest, OwnerMayDeactivateFromWithinOnMessage)
{
    TpktOwner owner;
    owner.onBody = [&](std::string const& body) {
        if (body == "stop")
            owner.deactivate();
    };
    owner.feed(frame("stop") + frame("after"));
    EXPECT_EQ((Lines{"stop", "after"}), owner.bodies);
    EXPECT_EQ(Lines{"TPKT:TPKT deactivated:ok"}, owner.statuses);
}

// ------------------------------------------------------------------ frames in place

Packet chunkOf(std::string const& bytes)
{
    Packet p;
    p.reserve_head(0);
    if (!bytes.empty())
        std::memcpy(p.put(static_cast<unsigned>(bytes.size())), bytes.data(), bytes.size());
    return p;
}

unsigned blocksInUse()
{
    return packet_pool_size - Packet_pool::free_count();
}

// A body that came whole in one chunk goes up from the chunk's own buffer: no copy, no block of
// its own. Only a frame split over chunks is gathered in a buffer of its own.
TEST_F(TpktTest, AFrameWholeInAChunkGoesUpWhereItLies)
{
    TpktOwner owner;
    std::string const big = pattern(3000);
    Packet first = chunkOf(frame("first") + frame("") + frame(big) + frame("split").substr(0, 6));
    unsigned char const* base = first.bytes();
    std::vector<long> offsets;
    std::vector<unsigned> blocks;
    owner.onPacket = [&](Packet& p) {
        offsets.push_back(p.bytes() - base);
        blocks.push_back(blocksInUse());
    };
    owner.receive(first);
    EXPECT_EQ((std::vector<long>{4, 13, 17}), offsets);
    EXPECT_EQ((std::vector<unsigned>{1, 1, 1}), blocks);
    first.clear();

    Packet second = chunkOf(frame("split").substr(6));
    base = second.bytes();
    offsets.clear();
    blocks.clear();
    owner.receive(second);
    ASSERT_EQ(1u, offsets.size());
    EXPECT_TRUE(offsets[0] < 0 || offsets[0] >= 3) << "the split frame was gathered elsewhere";
    EXPECT_EQ(std::vector<unsigned>{2}, blocks);
    EXPECT_EQ((Lines{"first", "", big, "split"}), owner.bodies);
}

// Whatever a receiver does with the packet it is handed, the frames after it in the same chunk
// arrive as they were sent.
TEST_F(TpktTest, AReceiverThatKeepsOrChangesAFrameLeavesTheFramesAfterItIntact)
{
    struct Case {
        char const* name;
        std::function<void(Packet&, std::vector<Packet>&)> act;
    } const cases[] = {
        {"reads it", [](Packet&, std::vector<Packet>&) {}},
        {"keeps it", [](Packet& p, std::vector<Packet>& kept) { kept.push_back(p); }},
        {"appends to it", [](Packet& p, std::vector<Packet>&) { p.put8(0xEE); }},
        {"appends to it after keeping it",
         [](Packet& p, std::vector<Packet>& kept) {
             kept.push_back(p);
             p.put8(0xEE);
         }},
        {"strips its first byte", [](Packet& p, std::vector<Packet>&) { p.pull8(); }},
        {"trims it", [](Packet& p, std::vector<Packet>&) { p.trim(p.length()); }},
        {"lets it go", [](Packet& p, std::vector<Packet>&) { p.clear(); }},
        {"puts another packet in its place", [](Packet& p, std::vector<Packet>&) { p = chunkOf("other"); }},
    };
    Lines const sent = {"abc", "", "defg", "hi", "xyz"};
    std::string stream;
    for (std::string const& body : sent)
        stream += frame(body);
    size_t const cut = stream.size() - 3; // the last frame ends in a second chunk
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TpktOwner owner;
        std::vector<Packet> kept;
        owner.onPacket = [&](Packet& p) { c.act(p, kept); };
        Packet first = chunkOf(stream.substr(0, cut));
        owner.receive(first);
        Packet second = chunkOf(stream.substr(cut));
        owner.receive(second);
        EXPECT_EQ(sent, owner.bodies);
        // A kept frame is a value: what the receiver did to its packet afterwards is not in it.
        if (!kept.empty()) {
            ASSERT_EQ(sent.size(), kept.size());
            for (size_t i = 0; i < sent.size(); ++i)
                EXPECT_EQ(sent[i], bytes(kept[i])) << i;
        }
    }
}

TEST_F(TpktTest, AFrameToGatherWithoutABufferIsDroppedCountedAndSkipped)
{
    LogCapture log;
    TpktOwner owner;
    std::string const lost = frame("split over two chunks");
    {
        // Only the chunk's own buffer: none to gather the frame in.
        EmptyPool pool(1);
        owner.feed(lost.substr(0, 7));
    }
    owner.feed(lost.substr(7) + frame("next"));
    EXPECT_EQ(Lines{"next"}, owner.bodies);
    EXPECT_EQ(Lines{"TPKT no packet buffer free: 21 bytes of the stream dropped"}, log.lines);
    EXPECT_EQ(21u, owner.tpkt->dropped());
}

TEST_F(TpktTest, TheRestOfAChunkBehindAKeptFrameIsDroppedWithoutABuffer)
{
    LogCapture log;
    TpktOwner owner;
    std::vector<Packet> kept;
    owner.onPacket = [&](Packet& p) { kept.push_back(p); };
    {
        EmptyPool pool(1);
        owner.feed(frame("kept") + frame("behind"));
    }
    EXPECT_EQ(Lines{"kept"}, owner.bodies);
    EXPECT_EQ(Lines{"TPKT no packet buffer free: 10 bytes of the stream dropped"}, log.lines);
    kept.clear();
    owner.feed(frame("later"));
    EXPECT_EQ((Lines{"kept", "later"}), owner.bodies);
}

// ------------------------------------------------------------------ incomplete frames

constexpr uint64_t kStartMs = 1700000000000;

uint64_t elapsedMs()
{
    return VirtualTime::nowUs / 1000 - kStartMs;
}

// Runs a function at a given time of the virtual clock.
struct At {
    std::function<void()> fn;
    Timer timer;
    void fire() { fn(); }
};

struct TimedCase {
    char const* name;
    std::vector<std::pair<unsigned, std::string>> chunks; // (ms, bytes)
    Lines timeline;                                       // "<ms> frame:<body>" or "<ms> log:<line>"
};

// Feeds the chunks at their times on the virtual clock and notes when frames and log lines
// come out.
Lines timeline(TimedCase const& c)
{
    Lines out;
    VirtualTime::install(kStartMs);
    {
        LogCapture log([&](std::string const& line) {
            out.push_back(std::to_string(elapsedMs()) + " log:" + line);
        });
        TpktOwner owner;
        owner.onBody = [&](std::string const& body) {
            out.push_back(std::to_string(elapsedMs()) + " frame:" + body);
        };
        std::list<At> steps;
        auto at = [&](unsigned ms, std::function<void()> fn) {
            steps.emplace_back();
            steps.back().fn = std::move(fn);
            steps.back().timer.set(ms, &At::fire, &steps.back());
        };
        for (auto const& chunk : c.chunks)
            at(chunk.first, [&owner, &chunk] { owner.feed(chunk.second); });
        at(20000, [] { multiplexer.terminate(); });
        multiplexer.run(false, true);
        // the loop's own goodbye
        if (!out.empty() && out.back() == "20000 log:Mux: terminating...")
            out.pop_back();
        else
            ADD_FAILURE() << c.name << ": the loop did not stop at 20000 ms";
    }
    VirtualTime::uninstall();
    return out;
}

TEST_F(TpktTest, IncompleteFrameIsDroppedAfter3000MsOfSilenceAndLaterFramesArrive)
{
    std::string const f = frame("ABCD");
    TimedCase const cases[] = {
        {"silence after a partial body",
         {{0, f.substr(0, 6)}, {5000, frame("next")}},
         {"3000 log: TPKT packet timeout.", "5000 frame:next"}},
        {"silence after a partial header",
         {{0, f.substr(0, 2)}, {4000, frame("next")}},
         {"3000 log: TPKT packet timeout.", "4000 frame:next"}},
        {"each chunk restarts the wait",
         {{0, f.substr(0, 4)}, {2000, f.substr(4, 1)}, {4000, f.substr(5, 1)}, {8000, frame("next")}},
         {"7000 log: TPKT packet timeout.", "8000 frame:next"}},
        {"completing the frame just in time cancels the wait",
         {{0, f.substr(0, 5)}, {2999, f.substr(5)}},
         {"2999 frame:ABCD"}},
        {"a chunk ending on a frame boundary arms nothing",
         {{0, f}, {1000, frame("x")}},
         {"0 frame:ABCD", "1000 frame:x"}},
        {"the rest of a dropped frame is read as bad bytes",
         {{0, f.substr(0, 5)}, {3001, f.substr(5) + frame("next")}},
         {"3000 log: TPKT packet timeout.", "3001 log:TPKT bad TPKT packet start. 3 bytes skipped",
          "3001 frame:next"}},
        {"a run with nothing after it is reported after the silence",
         {{0, junk(10000)}, {2000, junk(5)}},
         {"5000 log:TPKT bad TPKT packet start. 10005 bytes skipped"}},
        {"a run that goes on is reported every 65536 bytes",
         {{0, junk(40000)}, {1000, junk(40000)}, {2000, junk(40000)}, {2500, junk(11072)}, {2600, junk(10)}},
         {"1000 log:TPKT bad TPKT packet start. 65536 bytes skipped",
          "2500 log:TPKT bad TPKT packet start. 65536 bytes skipped",
          "5600 log:TPKT bad TPKT packet start. 10 bytes skipped"}},
        {"a run before a partial header comes out before the time-out line",
         {{0, raw({0x55, 0x03})}},
         {"3000 log:TPKT bad TPKT packet start. 1 byte skipped", "3000 log: TPKT packet timeout."}},
    };
    for (TimedCase const& c : cases)
        EXPECT_EQ(c.timeline, timeline(c)) << c.name;
}

// ------------------------------------------------------------------ over sockets

// One end of a connection: a stream layer under a TPKT layer.
class Connection : public ProtocolsFamily {
public:
    explicit Connection(Fd fd)
    {
        stream = static_cast<StrmProtocol*>(add_protocol_tail(new StrmProtocol(std::move(fd))));
        add_protocol_tail(new Tpkt_protocol);
        activate();
    }

    void send(std::string const& body)
    {
        Packet p;
        prepare_head(p);
        if (!body.empty())
            std::memcpy(p.put(static_cast<unsigned>(body.size())), body.data(), body.size());
        message(p);
    }

    void on_message(Packet& p) override
    {
        received.push_back(bytes(p));
        if (onBody)
            onBody(received.back());
    }
    void on_deactivated(Protocol*, Status const status) override { statuses.push_back(status->message()); }

    StrmProtocol* stream;
    Lines received;
    Lines statuses;
    std::function<void(std::string const&)> onBody;
    // Gets the packet itself, as the layer handed it up.
    std::function<void(Packet&)> onPacket;
};

std::pair<Fd, Fd> socketPair()
{
    int fds[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
    return {Fd(fds[0]), Fd(fds[1])};
}

// Buffers set before the connection exists, so that the window scales to them: the one thread
// writes whole frames while the other end is not reading.
void roomyBuffers(Fd const& fd)
{
    int const size = 1 << 20;
    EXPECT_EQ(0, ::setsockopt(fd.lowlevel_fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size));
    EXPECT_EQ(0, ::setsockopt(fd.lowlevel_fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size));
}

std::pair<Fd, Fd> loopbackTcp()
{
    return testsupport::loopbackTcp(roomyBuffers);
}

struct Transport {
    char const* name;
    std::pair<Fd, Fd> (*make)();
};

void PrintTo(Transport const& c, std::ostream* os)
{
    *os << c.name;
}

class TpktSocketTest : public ::testing::TestWithParam<Transport> {
protected:
    void TearDown() override { EXPECT_EQ(packet_pool_size, Packet_pool::free_count()); }
};

// Runs the loop on the system's clock until `done` terminates it; the timer only keeps a broken
// test from hanging.
struct Stopper {
    Timer timer;
    void fire() { ADD_FAILURE() << "the exchange did not finish"; multiplexer.terminate(); }
};

TEST_P(TpktSocketTest, FramesCrossBothWaysAndRepliesSentFromOnMessageArrive)
{
    LogCapture quiet;
    auto fds = GetParam().make();
    Connection a(std::move(fds.first));
    Connection b(std::move(fds.second));

    Lines const sent{"", "x", pattern(1000), pattern(65531), "last"};
    // b answers every frame with its reverse; a stops the loop when all answers are in.
    b.onBody = [&](std::string const& body) { b.send(std::string(body.rbegin(), body.rend())); };
    a.onBody = [&](std::string const&) {
        if (a.received.size() == sent.size())
            multiplexer.terminate();
    };
    for (std::string const& body : sent)
        a.send(body);

    Stopper stopper;
    stopper.timer.set(10000, &Stopper::fire, &stopper);
    multiplexer.run(false, true);

    EXPECT_EQ(sent, b.received);
    Lines reversed;
    for (std::string const& body : sent)
        reversed.emplace_back(body.rbegin(), body.rend());
    EXPECT_EQ(reversed, a.received);
    EXPECT_TRUE(a.statuses.empty());
    EXPECT_TRUE(b.statuses.empty());
    EXPECT_EQ(0u, a.stream->GetOverflowCounter() + b.stream->GetOverflowCounter());
}

INSTANTIATE_TEST_SUITE_P(Transports, TpktSocketTest,
                         ::testing::Values(Transport{"SocketPair", &socketPair},
                                           Transport{"LoopbackTcp", &loopbackTcp}),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace
