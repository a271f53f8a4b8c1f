/*
 * Exercises Packet, a handle on a pool block laid out as head room, data and tail room, which in
 * every layout shown add up to 65536 bytes, and the Packet_pool it draws from. A default Packet is
 * null and owns nothing; a reservation or restart gives it a block, after which put and push write
 * at the two ends and pull and trim consume them. Copies share one block and any change through a
 * shared handle copies first, so the pool's free count shows how many blocks are in use. The
 * fixture checks that count around each test, and the death tests match the report printed when a
 * precondition breaks.
 */
#include "runtime/packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// "head=<n>, data=<n>, tail=<n>", or "" for a null packet.
std::string layout(Packet const& p)
{
    std::ostringstream os;
    p.dump(os);
    return os.str();
}

// PacketInfo's report: "(null)\n" for a null packet, otherwise the layout line, followed by
// "dump:" and a line of lower-case hex bytes when there is data.
std::string info(Packet const& p)
{
    std::ostringstream os;
    os << PacketInfo(p);
    return os.str();
}

// reserve_head takes a block even with no bytes to add, so make({}) is empty but not null, with
// head room head and tail room 65536 - head before the bytes go in.
Packet make(std::initializer_list<unsigned char> bytes, unsigned head = 0)
{
    Packet p;
    p.reserve_head(head);
    for (unsigned char b : bytes)
        p.put8(b);
    return p;
}

// Every test gives back every block it took.
class PacketTest : public ::testing::Test {
protected:
    // An ASSERT here stops a test at once when an earlier one leaked a block, instead of upsetting
    // its counts.
    void SetUp() override { ASSERT_EQ(Packet_pool::free_count(), packet_pool_size); }
    void TearDown() override { EXPECT_EQ(Packet_pool::free_count(), packet_pool_size); }
};

TEST_F(PacketTest, NewPacketIsNull)
{
    Packet p;
    EXPECT_TRUE(p.null());
    EXPECT_EQ(p.length(), 0u);
    EXPECT_TRUE(p.empty());
    // Packet < n compares the data length with n, so a null packet, length 0, is below 1 but not
    // below 0.
    EXPECT_TRUE(p < 1);
    EXPECT_FALSE(p < 0);
    EXPECT_EQ(p.text(), "(null)");
    std::ostringstream os;
    os << p;
    EXPECT_EQ(os.str(), "(null)");

    std::ostringstream dumped;
    EXPECT_FALSE(p.dump(dumped));
    EXPECT_FALSE(p.dump_context(dumped));
    EXPECT_EQ(dumped.str(), "");
    EXPECT_EQ(info(p), "(null)\n");

    // Appending nothing needs no buffer.
    EXPECT_EQ(p.put(Packet()), 0u);
    EXPECT_TRUE(p.null());
    EXPECT_EQ(Packet_pool::free_count(), packet_pool_size);
}

struct Reservation {
    bool head; // reserve_head, else reserve_tail
    unsigned n;
};

// On a null packet the first reservation takes a block: reserve_head(n) leaves n bytes of head
// room and the rest as tail, reserve_tail(n) the reverse. Later ones move the empty data point:
// reserve_head(10) then reserve_tail(4) goes from head 10, tail 65526 to head 6, tail 65530.
TEST_F(PacketTest, ReservingRoomOnNullAndEmptyPackets)
{
    struct Case {
        std::vector<Reservation> steps;
        char const* expected;
    } const cases[] = {
        {{{true, 0}}, "head=0, data=0, tail=65536"},
        {{{true, 0}, {true, 4}}, "head=4, data=0, tail=65532"},
        {{{true, 0}, {true, 4}, {true, 3}}, "head=7, data=0, tail=65529"},
        {{{true, 65536}}, "head=65536, data=0, tail=0"},
        {{{false, 10}}, "head=65526, data=0, tail=10"},
        {{{false, 0}}, "head=65536, data=0, tail=0"},
        {{{false, 65536}}, "head=0, data=0, tail=65536"},
        {{{true, 10}, {false, 4}}, "head=6, data=0, tail=65530"},
        {{{false, 10}, {true, 10}}, "head=65536, data=0, tail=0"},
    };
    for (Case const& c : cases) {
        Packet p;
        for (Reservation const& r : c.steps)
            r.head ? p.reserve_head(r.n) : p.reserve_tail(r.n);
        EXPECT_EQ(layout(p), c.expected) << "after " << c.steps.size() << " steps";
        EXPECT_TRUE(p.empty());
    }
}

// Moving the window of a packet that holds data must not change its bytes.
TEST_F(PacketTest, ReservingRoomOnAPacketWithDataKeepsTheBytes)
{
    // Head 5, data 2, tail 65529; reserve_head(65529) moves the data up to head 65534, tail 0, and
    // reserve_tail(65534) moves it back down to head 0.
    Packet p = make({0x10, 0x20}, 5);
    p.reserve_head(65529);
    EXPECT_EQ(layout(p), "head=65534, data=2, tail=0");
    EXPECT_EQ(p.text(), "10 20");
    p.reserve_tail(65534);
    EXPECT_EQ(layout(p), "head=0, data=2, tail=65534");
    EXPECT_EQ(p.text(), "10 20");
}

TEST_F(PacketTest, PutFillsTheTailRoomExactly)
{
    Packet p;
    p.reserve_head(0);
    p.reserve_head(4);
    // put(n) returns the first new byte, which for an empty packet is data(); 4 head plus 65532
    // data fills the 65536-byte block exactly.
    unsigned char* first = p.put(65532);
    EXPECT_EQ(first, p.data());
    EXPECT_EQ(layout(p), "head=4, data=65532, tail=0");
    EXPECT_EQ(p.tailroom(), 0u);
    EXPECT_EQ(p.tail(), p.data() + 65532);
    EXPECT_FALSE(p < 65532);
    EXPECT_TRUE(p < 65533);
}

TEST_F(PacketTest, BuildsAFrameDownwardsAndStripsItUpwards)
{
    Packet p;
    p.reserve_head(0);
    p.reserve_head(4);
    // The body goes in first and the header is pushed in front of it, last field first, using up
    // the 4 bytes of head room.
    unsigned char* body = p.put(3);
    body[0] = 'a';
    body[1] = 'b';
    body[2] = 'c';
    p.push16_b(7);
    p.push8(0);
    p.push8(3);
    EXPECT_EQ(p.text(), "03 00 00 07 61 62 63");
    EXPECT_EQ(layout(p), "head=0, data=7, tail=65529");

    EXPECT_EQ(p.pull8(), 3);
    EXPECT_EQ(p.pull8(), 0);
    EXPECT_EQ(p.pull16_b(), 7);
    // pull returns the removed bytes, still readable in the block, and advances the start: head 4
    // after the three header pulls, then 6.
    unsigned char* removed = p.pull(2);
    EXPECT_EQ(removed[0], 'a');
    EXPECT_EQ(removed[1], 'b');
    EXPECT_EQ(p.text(), "63");
    EXPECT_EQ(layout(p), "head=6, data=1, tail=65529");

    // With one byte left, trim(1) leaves the packet empty, so its return, data() and tail() all
    // coincide.
    EXPECT_EQ(p.trim(1), p.data());
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.tail(), p.data());
}

TEST_F(PacketTest, SixteenBitValuesInBothByteOrders)
{
    // The _b calls use big-endian order; put16, pull16 and pull16_l use little-endian. Each case
    // starts from AA with 2 bytes of head room so push16_b can prepend.
    struct Case {
        char const* name;
        std::function<void(Packet&)> op;
        char const* expected;
    } const cases[] = {
        {"put16_b", [](Packet& p) { p.put16_b(0x0102); }, "AA 01 02"},
        {"put16", [](Packet& p) { p.put16(0x0102); }, "AA 02 01"},
        {"push16_b", [](Packet& p) { p.push16_b(0x0102); }, "01 02 AA"},
        {"put16_b high", [](Packet& p) { p.put16_b(0xFF80); }, "AA FF 80"},
        {"put16 high", [](Packet& p) { p.put16(0xFF80); }, "AA 80 FF"},
    };
    for (auto const& c : cases) {
        Packet p = make({0xAA}, 2);
        c.op(p);
        EXPECT_EQ(p.text(), c.expected) << c.name;
    }

    Packet p = make({0x01, 0x02, 0x01, 0x02, 0x01, 0x02, 0xFF, 0x80});
    EXPECT_EQ(p.pull16_b(), 0x0102);
    EXPECT_EQ(p.pull16(), 0x0201);
    EXPECT_EQ(p.pull16_l(), 0x0201);
    EXPECT_EQ(p.pull16_b(), 0xFF80);
    EXPECT_TRUE(p.empty());
}

TEST_F(PacketTest, PullingPastTheEndYieldsZeros)
{
    // Missing bytes read as zeros: pull8 on an empty packet returns 0 and leaves the layout
    // unchanged, and pull16_b on the single byte 12 gives 0x1200 and empties the packet.
    Packet empty = make({});
    EXPECT_EQ(empty.pull8(), 0);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(layout(empty), "head=0, data=0, tail=65536");

    Packet one = make({0x12});
    EXPECT_EQ(one.pull16_b(), 0x1200);
    EXPECT_TRUE(one.empty());

    Packet low = make({0x12});
    EXPECT_EQ(low.pull16_l(), 0x0012);

    // A length byte that promises more than there is.
    Packet s = make({5, 'h', 'i'});
    // Length byte 5 with only 'h' and 'i' after it: the string is 5 bytes long, the last three
    // zero.
    EXPECT_EQ(s.pull_string(), std::string("hi\0\0\0", 5));
    EXPECT_TRUE(s.empty());
}

TEST_F(PacketTest, StringsCarryALengthByte)
{
    Packet p = make({});
    // The return counts the string's bytes, not the length byte: "abc" returns 3 but adds 4 bytes,
    // and "" adds only the byte 00.
    EXPECT_EQ(p.put(std::string("abc")), 3u);
    EXPECT_EQ(p.put(std::string()), 0u);
    EXPECT_EQ(p.text(), "03 61 62 63 00");
    EXPECT_EQ(p.pull_string(), "abc");
    EXPECT_EQ(p.pull_string(), "");
    EXPECT_TRUE(p.empty());

    std::string longest(255, '\xC3');
    // 255 is the largest length a byte holds: 256 bytes are written, the first one FF.
    EXPECT_EQ(p.put(longest), 255u);
    EXPECT_EQ(p.length(), 256u);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p.pull_string(), longest);
}

// A longer string does not fit its length byte: writing it would make the reader take the
// wrong number of bytes, so it is refused with a log line and nothing is written.
TEST_F(PacketTest, StringTooLongForItsLengthByteIsRefused)
{
    Packet p = make({0x01});
    std::ostringstream log;
    // clog is redirected to capture the refusal message and restored before log goes out of scope.
    std::streambuf* saved = std::clog.rdbuf(log.rdbuf());
    unsigned written = p.put(std::string(256, 'x'));
    std::clog.rdbuf(saved);

    EXPECT_EQ(written, 0u);
    EXPECT_EQ(p.text(), "01");
    // The message must name both the string's length and the limit.
    EXPECT_NE(log.str().find("256"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("255"), std::string::npos) << log.str();
}

TEST_F(PacketTest, AppendingAnotherPacket)
{
    Packet p = make({0x01});
    Packet other = make({0x02, 0x03}, 9);
    // Appends the other packet's data bytes, not its head room, and returns their count; the
    // source packet is left unchanged.
    EXPECT_EQ(p.put(other), 2u);
    EXPECT_EQ(p.text(), "01 02 03");
    EXPECT_EQ(other.text(), "02 03");

    EXPECT_EQ(p.put(Packet()), 0u);
    EXPECT_EQ(p.put(make({})), 0u);
    EXPECT_EQ(p.text(), "01 02 03");

    // Onto itself, and onto a copy of itself.
    EXPECT_EQ(p.put(p), 3u);
    EXPECT_EQ(p.text(), "01 02 03 01 02 03");
    Packet copy = p;
    // copy shares p's block, so appending p to copy copies first, and p still reads its six bytes.
    EXPECT_EQ(copy.put(p), 6u);
    EXPECT_EQ(copy.length(), 12u);
    EXPECT_EQ(p.text(), "01 02 03 01 02 03");
}

TEST_F(PacketTest, IndexingReadsAndWritesDataBytes)
{
    Packet p = make({0x10, 0x20, 0x30}, 3);
    Packet const& view = p;
    // Indexes count from the start of the data, not the block: index 0 is 0x10 despite 3 bytes of
    // head room.
    EXPECT_EQ(view[0], 0x10);
    EXPECT_EQ(view[2], 0x30);
    p[1] = 0xEE;
    EXPECT_EQ(p.text(), "10 EE 30");
    EXPECT_EQ(p.data()[1], 0xEE);
}

TEST_F(PacketTest, TextAndDumps)
{
    // text() is upper-case two-digit hex separated by spaces, "" when empty; the dumps below use
    // lower case without padding.
    EXPECT_EQ(make({0x0A, 0xFF}).text(), "0A FF");
    EXPECT_EQ(make({}).text(), "");

    struct Case {
        Packet packet;
        char const* context; // dump_context
        char const* report;  // PacketInfo
    } cases[] = {
        {make({0x0A, 0xFF, 0x00}, 1), "dump: a ff 0", "head=1, data=3, tail=65532\ndump:\n a ff 0\n"},
        {make({}), "", "head=0, data=0, tail=65536\n"},
        {Packet(), "", "(null)\n"},
    };
    for (Case& c : cases) {
        std::ostringstream os;
        os << std::hex; // the dumps choose their own base and leave the stream's alone
        // dump_context returns false and writes nothing for a null packet.
        EXPECT_EQ(c.packet.dump_context(os), !c.packet.null());
        EXPECT_EQ(os.str(), c.context);
        EXPECT_TRUE(os.flags() & std::ios_base::hex);
        EXPECT_EQ(info(c.packet), c.report);
    }
}

TEST_F(PacketTest, SubCopiesAPartAtTheSamePlace)
{
    Packet p = make({0x10, 0x20, 0x30, 0x40}, 2);
    // The arguments are length first, then start: sub(2, 1) copies two bytes from offset 1. The
    // part keeps the same position in its own block: head 2 + 1 = 3 and tail 65536 - 3 - 2 =
    // 65531.
    Packet part = p.sub(2, 1);
    EXPECT_EQ(part.text(), "20 30");
    EXPECT_EQ(layout(part), "head=3, data=2, tail=65531");
    EXPECT_NE(part.data(), p.data() + 1);

    // The part is its own buffer.
    part[0] = 0x99;
    EXPECT_EQ(p.text(), "10 20 30 40");

    // Length 0 gives an empty part; length 4 from offset 0 gives all the data.
    EXPECT_TRUE(p.sub(0, 4).empty());
    EXPECT_EQ(p.sub(4, 0).text(), "10 20 30 40");
}

// ---- Copy-on-write ----

TEST_F(PacketTest, CopiesShareUntilOneChanges)
{
    Packet a = make({0x01, 0x02}, 4);
    Packet b = a;
    // The copy takes no block of its own: only one is in use.
    EXPECT_EQ(Packet_pool::free_count(), packet_pool_size - 1);
    // Reading never copies.
    EXPECT_EQ(b.length(), 2u);
    EXPECT_EQ(b.text(), "01 02");
    EXPECT_EQ(layout(b), layout(a));
    EXPECT_EQ(static_cast<Packet const&>(b)[1], 0x02);
    EXPECT_EQ(b.tailroom(), a.tailroom());
    EXPECT_EQ(Packet_pool::free_count(), packet_pool_size - 1);

    b.put8(0x03);
    EXPECT_EQ(a.text(), "01 02");
    EXPECT_EQ(b.text(), "01 02 03");
    // b's write took a second block; a keeps the first.
    EXPECT_EQ(Packet_pool::free_count(), packet_pool_size - 2);
    // The copy keeps the head room and tail room sizes of the original.
    EXPECT_EQ(layout(b), "head=4, data=3, tail=65529");

    // A sole holder changes its buffer in place.
    unsigned char* own = b.data();
    b.put8(0x04);
    EXPECT_EQ(b.data(), own);
    EXPECT_EQ(Packet_pool::free_count(), packet_pool_size - 2);

    // clear makes b null and returns its block; a still holds the other.
    b.clear();
    EXPECT_TRUE(b.null());
    EXPECT_EQ(Packet_pool::free_count(), packet_pool_size - 1);
}

// Whatever a holder of a shared buffer changes, the other holder's packet stays as it was
// (positions included: they live in the shared buffer).
TEST_F(PacketTest, EveryChangeThroughASharedHandleCopiesFirst)
{
    // Covers appends, prepends, consumes, writable access through index, data() and tail(), window
    // moves and dump_context on a non-const packet; after each, two blocks are in use, so the
    // change took a block for the copy.
    struct Case {
        char const* name;
        std::function<void(Packet&)> change;
    } const cases[] = {
        {"put", [](Packet& p) { p.put(1); }},
        {"put8", [](Packet& p) { p.put8(0x77); }},
        {"put16_b", [](Packet& p) { p.put16_b(0x7777); }},
        {"put packet", [](Packet& p) { p.put(make({0x77})); }},
        {"put string", [](Packet& p) { p.put(std::string("x")); }},
        {"push8", [](Packet& p) { p.push8(0x77); }},
        {"push16_b", [](Packet& p) { p.push16_b(0x7777); }},
        {"pull", [](Packet& p) { p.pull(1); }},
        {"pull8", [](Packet& p) { p.pull8(); }},
        {"pull16_b", [](Packet& p) { p.pull16_b(); }},
        {"pull_string", [](Packet& p) { p.pull_string(); }},
        {"trim", [](Packet& p) { p.trim(1); }},
        {"index", [](Packet& p) { p[0] = 0x77; }},
        {"data", [](Packet& p) { p.data()[0] = 0x77; }},
        {"tail", [](Packet& p) { p.tail()[-1] = 0x77; }},
        {"reserve_head", [](Packet& p) { p.reserve_head(1); }},
        {"reserve_tail", [](Packet& p) { p.reserve_tail(1); }},
        {"dump_context", [](Packet& p) { std::ostringstream os; p.dump_context(os); }},
    };
    for (auto const& c : cases) {
        Packet original = make({0x01, 0x02, 0x03}, 4);
        Packet copy = original;
        c.change(copy);
        EXPECT_EQ(original.text(), "01 02 03") << c.name;
        EXPECT_EQ(layout(original), "head=4, data=3, tail=65529") << c.name;
        EXPECT_EQ(Packet_pool::free_count(), packet_pool_size - 2) << c.name;
    }
}

// ---- The pool ----

class PacketPool : public PacketTest {
protected:
    // Takes every block of the pool.
    void exhaust()
    {
        // Default packets are null; reserve_head(0) gives each one a block.
        held.resize(packet_pool_size);
        for (Packet& p : held)
            p.reserve_head(0);
        ASSERT_EQ(Packet_pool::free_count(), 0u);
    }
    void TearDown() override
    {
        // The held packets must give back their blocks before the base class checks the count.
        held.clear();
        PacketTest::TearDown();
    }
    std::vector<Packet> held;
};

TEST_F(PacketPool, RunsDryAndRecovers)
{
    exhaust();
    Packet fresh;
    // With no free block a reservation throws bad_alloc and the packet stays null.
    EXPECT_THROW(fresh.reserve_head(0), std::bad_alloc);
    EXPECT_THROW(fresh.reserve_tail(0), std::bad_alloc);
    EXPECT_TRUE(fresh.null());

    // A change to a shared packet needs a block too; both holders stay as they were.
    held[0].put8(0x42);
    Packet shared = held[0];
    // held[0] and shared hold one block, so this write needs a new one and throws; neither packet
    // changes.
    EXPECT_THROW(shared.put8(0x43), std::bad_alloc);
    EXPECT_EQ(shared.text(), "42");
    EXPECT_EQ(held[0].text(), "42");
    // Drops the share so held[0] is sole holder again.
    shared.clear();

    // A released block is the next one handed out.
    unsigned char* released = held[7].data();
    held[7].clear();
    fresh.reserve_head(0);
    EXPECT_EQ(fresh.data(), released);
    EXPECT_EQ(Packet_pool::free_count(), 0u);
}

TEST_F(PacketPool, ATryTakesABlockOnlyWhereEnoughAreFreeAndNeverThrows)
{
    exhaust();
    // Shrinking held releases two blocks.
    held.resize(packet_pool_size - 2);
    ASSERT_EQ(2u, Packet::pool_free());
    Packet p;
    EXPECT_FALSE(p.try_reserve_head(0, 2)) << "two free, two to be kept";
    EXPECT_TRUE(p.null());
    // The second argument is the number of blocks that must stay free: with 2 free, keeping 1
    // allows the take, keeping 2 does not.
    EXPECT_TRUE(p.try_reserve_head(3, 1));
    EXPECT_EQ(packet_max_size - 3, p.tailroom());
    EXPECT_EQ(1u, Packet::pool_free());
    Packet q;
    // Without a second argument the last free block may be taken.
    EXPECT_TRUE(q.try_reserve_head(0));
    Packet none;
    EXPECT_FALSE(none.try_reserve_head(0));
    EXPECT_TRUE(none.null());
    // A packet that has its block moves its window, whatever the pool holds.
    q.put8(0x42);
    // q already holds a block, so this succeeds with no block free; head 2 plus one data byte
    // leaves 65536 - 3 tail room.
    EXPECT_TRUE(q.try_reserve_head(2, 5));
    EXPECT_EQ(q.text(), "42");
    EXPECT_EQ(packet_max_size - 3, q.tailroom());
}

TEST_F(PacketPool, ReusesBlocksFirstInFirstOut)
{
    exhaust();
    // Block 3 is released before block 1, so a gets block 3 and b gets block 1.
    unsigned char* first = held[3].data();
    unsigned char* second = held[1].data();
    held[3].clear();
    held[1].clear();

    Packet a, b;
    a.reserve_tail(0);
    b.reserve_head(0);
    // reserve_tail(0) puts the empty data at the block's end, packet_max_size bytes past its
    // start; reserve_head(0) puts it at the start.
    EXPECT_EQ(a.data(), first + packet_max_size);
    EXPECT_EQ(b.data(), second);
}

// A packet that holds its buffer alone builds the next frame in it, whatever the pool holds:
// empty, with all of the buffer as tail room, as a fresh one starts. One that shares its buffer
// takes a block of its own and leaves the other holder's bytes as they were; with the pool
// empty it is left null.
TEST_F(PacketPool, RestartBuildsTheNextFrameInTheBufferItHoldsAlone)
{
    Packet p = make({0x01, 0x02, 0x03}, 10);
    p.push8(0x00);
    // make left head 10 and push8 took one byte of it, so data() - 9 is the block's start.
    unsigned char* const start = p.data() - 9;
    held.resize(packet_pool_size - 1);
    for (Packet& h : held)
        h.reserve_head(0);
    ASSERT_EQ(0u, Packet::pool_free());
    // p is the sole holder and the pool is empty, yet restart succeeds in the same block.
    p.restart();
    EXPECT_EQ(start, p.data());
    EXPECT_EQ("head=0, data=0, tail=65536", layout(p));
    p.reserve_head(4);
    p.put8(0x42);
    EXPECT_EQ("head=4, data=1, tail=65531", layout(p));
    EXPECT_EQ("42", p.text());

    Packet other = p;
    // Now shared with other: restart needs a block, throws with the pool empty and leaves p null.
    EXPECT_THROW(p.restart(), std::bad_alloc);
    EXPECT_TRUE(p.null());
    EXPECT_EQ("42", other.text());
    held.pop_back();
    p = other;
    // One block is free after pop_back: p takes it and other keeps the old one.
    p.restart();
    EXPECT_NE(other.data(), p.data());
    EXPECT_EQ("head=0, data=0, tail=65536", layout(p));
    EXPECT_EQ("42", other.text());

    held.pop_back();
    Packet none;
    // A null packet's restart takes a block, like a fresh reservation.
    none.restart();
    EXPECT_EQ("head=0, data=0, tail=65536", layout(none));
    EXPECT_EQ(0u, Packet::pool_free());
}

TEST_F(PacketPool, ACopyOnWriteReturnsTheSharedBlockWithTheLastHolder)
{
    Packet a = make({0x01});
    {
        Packet b = a;
        b.put8(0x02); // b takes a second block
        a.clear();    // the first one goes back
        EXPECT_EQ(Packet_pool::free_count(), packet_pool_size - 1);
    }
    // b going out of scope returns the second block.
    EXPECT_EQ(Packet_pool::free_count(), packet_pool_size);
}

// ---- Broken contracts end the process with a report naming the numbers ----

// The text as a regular expression that matches it literally.
std::string literally(std::string const& text)
{
    // Backslash-escapes each regex metacharacter so EXPECT_DEATH matches the text literally.
    std::string re;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            re.push_back('\\');
        re.push_back(c);
    }
    return re;
}

std::string assertion(std::string const& text, std::string const& report)
{
    // The expected report: a fixed header line, the failed condition's text, then the packet's
    // report.
    return literally("PACKET ASSERTION FAILED!\n" + text + "\n" + report);
}

using PacketDeathTest = PacketTest;

TEST_F(PacketDeathTest, EveryOperationThatNeedsABufferRefusesANullPacket)
{
    struct Case {
        char const* name;
        std::function<void(Packet&)> op;
    } const cases[] = {
        {"data", [](Packet& p) { p.data(); }},
        {"tail", [](Packet& p) { p.tail(); }},
        {"tailroom", [](Packet& p) { (void)p.tailroom(); }},
        {"index", [](Packet& p) { (void)p[0]; }},
        {"const index", [](Packet& p) { (void)static_cast<Packet const&>(p)[0]; }},
        {"put", [](Packet& p) { p.put(1); }},
        {"put8", [](Packet& p) { p.put8(1); }},
        {"put16", [](Packet& p) { p.put16(1); }},
        {"put16_b", [](Packet& p) { p.put16_b(1); }},
        {"push", [](Packet& p) { p.push(0); }},
        {"push8", [](Packet& p) { p.push8(1); }},
        {"push16_b", [](Packet& p) { p.push16_b(1); }},
        {"pull", [](Packet& p) { p.pull(0); }},
        {"pull8", [](Packet& p) { p.pull8(); }},
        {"pull16_b", [](Packet& p) { p.pull16_b(); }},
        {"pull16_l", [](Packet& p) { p.pull16_l(); }},
        {"pull_string", [](Packet& p) { p.pull_string(); }},
        {"trim", [](Packet& p) { p.trim(0); }},
        {"sub", [](Packet& p) { p.sub(0, 0); }},
        {"put packet", [](Packet& p) { p.put(make({1})); }},
        {"put string", [](Packet& p) { p.put(std::string("x")); }},
    };
    for (auto const& c : cases) {
        Packet p;
        // A null packet's report is just "(null)", with no extra newline appended, unlike the
        // cases below.
        EXPECT_DEATH(c.op(p), assertion("null packet", "(null)")) << c.name;
    }
}

TEST_F(PacketDeathTest, LengthsBeyondTheRoomAndIndexesOutOfRange)
{
    // Each case breaks one bound by one byte, and the report is the packet's state when the check
    // fired. push16_b with one byte of head room shows data=1 holding 34: the low byte went in
    // before the check for the high one failed. Reservations fail at 65537, one past the block
    // size, and sub(0xFFFFFFFF, 1) must fail on the start+len check even though that sum wraps in
    // a 32-bit unsigned.
    struct Case {
        char const* name;
        std::function<void()> op;
        char const* text;
        char const* report;
    } const cases[] = {
        {"put", [] { Packet p = make({}, 4); p.put(65533); },
         "len<=_tailroom()", "head=4, data=0, tail=65532\n"},
        {"put16 at the end", [] { Packet p = make({}, 65535); p.put16(1); },
         "len<=_tailroom()", "head=65535, data=0, tail=1\n"},
        {"push", [] { Packet p = make({0x10}, 4); p.push(5); },
         "len<=_headroom()", "head=4, data=1, tail=65531\ndump:\n 10\n"},
        {"push16_b", [] { Packet p = make({}, 1); p.push16_b(0x1234); },
         "len<=_headroom()", "head=0, data=1, tail=65535\ndump:\n 34\n"},
        {"pull", [] { Packet p = make({0x10, 0x20}); p.pull(3); },
         "len<=_length()", "head=0, data=2, tail=65534\ndump:\n 10 20\n"},
        {"trim", [] { Packet p = make({0x10, 0x20}); p.trim(3); },
         "len<=_length()", "head=0, data=2, tail=65534\ndump:\n 10 20\n"},
        {"index = length", [] { Packet p = make({0xAB}); p[1] = 0; },
         "index out of range", "head=0, data=1, tail=65535\ndump:\n ab\n"},
        {"index -1", [] { Packet p = make({0xAB}); p[-1] = 0; },
         "index out of range", "head=0, data=1, tail=65535\ndump:\n ab\n"},
        {"const index", [] { Packet const p = make({0xAB}); (void)p[1]; },
         "index out of range", "head=0, data=1, tail=65535\ndump:\n ab\n"},
        {"reserve_head null", [] { Packet p; p.reserve_head(65537); },
         "length>packet_max_size", "(null)\n"},
        {"reserve_head", [] { Packet p = make({}, 10); p.reserve_head(65527); },
         "new_len>packet_max_size", "head=10, data=0, tail=65526\n"},
        {"reserve_head data", [] { Packet p = make({0x01, 0x02}); p.reserve_head(65535); },
         "new_len>packet_max_size", "head=0, data=2, tail=65534\ndump:\n 1 2\n"},
        {"reserve_tail null", [] { Packet p; p.reserve_tail(65537); },
         "len>packet_max_size", "(null)\n"},
        {"reserve_tail", [] { Packet p; p.reserve_tail(10); p.reserve_tail(65527); },
         "_tailroom()+len <= packet_max_size", "head=65526, data=0, tail=10\n"},
        {"sub start", [] { make({1, 2, 3, 4}).sub(0, 5); },
         "start<=_length()", "head=0, data=4, tail=65532\ndump:\n 1 2 3 4\n"},
        {"sub length", [] { make({1, 2, 3, 4}).sub(4, 1); },
         "start+len<=_length()", "head=0, data=4, tail=65532\ndump:\n 1 2 3 4\n"},
        {"sub wrapping", [] { make({1, 2, 3, 4}).sub(0xFFFFFFFFu, 1); },
         "start+len<=_length()", "head=0, data=4, tail=65532\ndump:\n 1 2 3 4\n"},
    };
    for (auto const& c : cases)
        EXPECT_DEATH(c.op(), assertion(c.text, std::string(c.report) + "\n")) << c.name;
}

TEST_F(PacketDeathTest, CheckOfANullPacket)
{
    Packet p;
    // check on a null packet prints its own message, naming the step and ending with "terminate.".
    EXPECT_DEATH(p.check("put"),
                 literally("packet check fail\nafter \"put\" packet is null\nterminate.\n"));
}

} // namespace
