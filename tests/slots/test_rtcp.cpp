// The session's own RTCP packets: SDES at start, BYE at the end, byte for byte and as RFC 3550
// reads them; the encoders never pass the buffer they are given; the sender on a real UDP
// socket; the process's SSRC source.

#include "slots/rtcp.h"

#include "runtime/fd.h"
#include "tests/support/hex_octets.h"
#include "tests/support/rfc3550.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::hex;
using testsupport::octets;
using testsupport::readRtcp;
using testsupport::RtcpPacket;

// Encodes into a heap buffer of exactly size bytes, so that the sanitizer sees any write past it.
std::string encoded(RTPC::Msg const& msg, unsigned size = RTPC::sendBufferSize)
{
    std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
    int const n = msg.encode(buffer.get(), size);
    EXPECT_GE(n, 0);
    EXPECT_LE(static_cast<unsigned>(n), size);
    return std::string(buffer.get(), static_cast<std::size_t>(n > 0 ? n : 0));
}

std::string text(char const* hexText)
{
    return octets<std::string>(hexText);
}

// "Quarvik Halvoreth", 17 bytes.
constexpr char cnameHex[] = "51 75 61 72 76 69 6B 20 48 61 6C 76 6F 72 65 74 68";

TEST(RtcpBye, SessionEndForSsrc01020304IsTwentyBytes)
{
    std::string const wire = encoded(RTPC::BYE(0x01020304, "session end"));
    EXPECT_EQ("81 CB 00 04 01 02 03 04 0B 73 65 73 73 69 6F 6E 20 65 6E 64", hex(wire.data(), wire.size()));
}

TEST(RtcpBye, EmptyReasonIsHeaderAndSsrc)
{
    std::string const wire = encoded(RTPC::BYE(0x01020304, ""));
    EXPECT_EQ("81 CB 00 01 01 02 03 04", hex(wire.data(), wire.size()));
}

TEST(RtcpBye, ReasonIsPaddedWithNullsToTheNextWord)
{
    std::string const wire = encoded(RTPC::BYE(0xFFFFFFFF, "bye"));
    EXPECT_EQ("81 CB 00 02 FF FF FF FF 03 62 79 65", hex(wire.data(), wire.size()));
    std::string const two = encoded(RTPC::BYE(0x80000001, "ab"));
    EXPECT_EQ("81 CB 00 02 80 00 00 01 02 61 62 00", hex(two.data(), two.size()));
    std::string const four = encoded(RTPC::BYE(0, "abcd"));
    EXPECT_EQ("81 CB 00 03 00 00 00 00 04 61 62 63 64 00 00 00", hex(four.data(), four.size()));
}

TEST(RtcpBye, ReasonLongerThan255IsCut)
{
    std::string const reason(300, 'r');
    std::string const wire = encoded(RTPC::BYE(1, reason));
    ASSERT_EQ(8u + 256u, wire.size());
    EXPECT_EQ("81 CB 00 41 00 00 00 01 FF", hex(wire.data(), 9));
    EXPECT_EQ(std::string(255, 'r'), wire.substr(9));
}

TEST(RtcpBye, SessionEndHelperCarriesItsReason)
{
    EXPECT_EQ(encoded(RTPC::BYE(0xDEADBEEF, "session end")), encoded(RTPC::sessionEnd(0xDEADBEEF)));
}

TEST(RtcpSdes, EmptyEmailAndPhoneWithTheCnameIs32Bytes)
{
    RTPC::SDES sdes(0x01020304);
    sdes.add(RTPC::SDES::Item::CNAME, "Quarvik Halvoreth");
    sdes.add(RTPC::SDES::Item::EMAIL, "");
    sdes.add(RTPC::SDES::Item::PHONE, "");
    std::string const wire = encoded(sdes);
    EXPECT_EQ(text("81 CA 00 07 01 02 03 04 01 11") + text(cnameHex) + text("03 00 04 00 00"), wire);
}

TEST(RtcpSdes, TwoByteCnameIsSixteenBytes)
{
    RTPC::SDES sdes(0x0A0B0C0D);
    sdes.add(RTPC::SDES::Item::CNAME, "ab");
    std::string const wire = encoded(sdes);
    EXPECT_EQ("81 CA 00 03 0A 0B 0C 0D 01 02 61 62 00 00 00 00", hex(wire.data(), wire.size()));
}

TEST(RtcpSdes, ItemTextLongerThan255IsCut)
{
    RTPC::SDES sdes(0xFFFFFFFF);
    sdes.add(RTPC::SDES::Item::CNAME, std::string(256, 'c') + "tail");
    std::string const wire = encoded(sdes);
    // 4 header + 4 SSRC + 2 + 255 + end byte = 266, padded to 268.
    ASSERT_EQ(268u, wire.size());
    EXPECT_EQ("81 CA 00 42 FF FF FF FF 01 FF", hex(wire.data(), 10));
    EXPECT_EQ(std::string(255, 'c'), wire.substr(10, 255));
    EXPECT_EQ(std::string(3, '\0'), wire.substr(265));
}

TEST(RtcpSdes, SessionStartCarriesTheIdentityTextsWithEmptyContactsByDefault)
{
    EXPECT_STREQ("", RTPC::sdesContactEmail);
    EXPECT_STREQ("", RTPC::sdesContactPhone);
    std::string const wire = encoded(RTPC::sessionStart(0x01020304));
    EXPECT_EQ(text("81 CA 00 07 01 02 03 04 01 11") + text(cnameHex) + text("03 00 04 00 00"), wire);
}

TEST(RtcpSdes, TheLargestSdesWeBuildFitsTheSendBuffer)
{
    RTPC::SDES sdes(7);
    sdes.add(RTPC::SDES::Item::CNAME, std::string(255, 'a'));
    sdes.add(RTPC::SDES::Item::EMAIL, std::string(255, 'b'));
    sdes.add(RTPC::SDES::Item::PHONE, std::string(255, 'c'));
    std::string const wire = encoded(sdes);
    ASSERT_EQ(4u + 4u + 3u * 257u + 1u + 0u, wire.size());
    std::vector<RtcpPacket> packets;
    ASSERT_EQ("", readRtcp(wire, packets));
    ASSERT_EQ(1u, packets.size());
    ASSERT_EQ(3u, packets[0].chunks.at(0).items.size());
    EXPECT_EQ(std::string(255, 'c'), packets[0].chunks[0].items[2].text);
}

// Every packet we can send, read back by the RFC 3550 reader: what an analyser shows.
TEST(RtcpRfc3550, SessionStartReadsAsOneSdesChunkWithCnameEmailPhone)
{
    std::vector<RtcpPacket> packets;
    ASSERT_EQ("", readRtcp(encoded(RTPC::sessionStart(0xC0FFEE01)), packets));
    ASSERT_EQ(1u, packets.size());
    RtcpPacket const& p = packets[0];
    EXPECT_EQ(2u, p.version);
    EXPECT_FALSE(p.padding);
    EXPECT_EQ(202u, p.type);
    EXPECT_EQ(1u, p.count);
    ASSERT_EQ(1u, p.chunks.size());
    EXPECT_EQ(0xC0FFEE01u, p.chunks[0].ssrc);
    ASSERT_EQ(3u, p.chunks[0].items.size());
    EXPECT_EQ(1u, p.chunks[0].items[0].type);
    EXPECT_EQ("Quarvik Halvoreth", p.chunks[0].items[0].text);
    EXPECT_EQ(3u, p.chunks[0].items[1].type);
    EXPECT_EQ(RTPC::sdesContactEmail, p.chunks[0].items[1].text);
    EXPECT_EQ(4u, p.chunks[0].items[2].type);
    EXPECT_EQ(RTPC::sdesContactPhone, p.chunks[0].items[2].text);
}

TEST(RtcpRfc3550, SessionEndReadsAsOneByeSourceWithItsReason)
{
    std::vector<RtcpPacket> packets;
    ASSERT_EQ("", readRtcp(encoded(RTPC::sessionEnd(0xC0FFEE01)), packets));
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(203u, packets[0].type);
    EXPECT_EQ(std::vector<std::uint32_t>{0xC0FFEE01u}, packets[0].sources);
    EXPECT_TRUE(packets[0].hasReason);
    EXPECT_EQ("session end", packets[0].reason);
}

// The reader must itself catch the faults it is there for.
struct BrokenPacket {
    char const* name;
    char const* wire;
    char const* fault;
};

void PrintTo(BrokenPacket const& c, std::ostream* os)
{
    *os << c.name;
}

class RtcpReaderCatches : public ::testing::TestWithParam<BrokenPacket> {};

TEST_P(RtcpReaderCatches, Fault)
{
    std::vector<RtcpPacket> packets;
    EXPECT_EQ(GetParam().fault, readRtcp(octets<std::string>(GetParam().wire), packets));
}

INSTANTIATE_TEST_SUITE_P(
    Rfc3550, RtcpReaderCatches,
    ::testing::Values(
        BrokenPacket{"version1", "41 CB 00 01 01 02 03 04", "version is not 2"},
        BrokenPacket{"lengthTooLong", "81 CB 00 02 01 02 03 04", "length field runs past the datagram"},
        BrokenPacket{"sdesWithoutEnd", "81 CA 00 02 01 02 03 04 01 02 61 62", "SDES item list not ended by a null octet"},
        BrokenPacket{"sdesPaddingNotNull", "81 CA 00 03 0A 0B 0C 0D 01 02 61 62 00 00 01 00",
                     "SDES chunk padding is not null"},
        BrokenPacket{"byeReasonPastEnd", "81 CB 00 02 01 02 03 04 05 61 62 63", "BYE reason runs past the packet"},
        BrokenPacket{"byeOverPadded", "81 CB 00 03 01 02 03 04 01 61 00 00 00 00 00 00",
                     "BYE reason padded past the next 32-bit boundary"},
        BrokenPacket{"receiverReport", "81 C9 00 01 01 02 03 04", "packet type 201 is neither SDES nor BYE"},
        BrokenPacket{"notWords", "81 CB 00 01 01 02 03", "datagram is not a whole number of 32-bit words"}),
    [](::testing::TestParamInfo<BrokenPacket> const& info) { return std::string(info.param.name); });

// Small buffers: the encoders stop short instead of writing past the end, and whatever they
// give is a whole, valid packet. The buffers are exactly the given size on the heap.
struct TightCase {
    char const* name;
    unsigned size;
    char const* wire;  // "" when nothing fits
};

void PrintTo(TightCase const& c, std::ostream* os)
{
    *os << c.name;
}

std::unique_ptr<RTPC::Msg> tightSdes()
{
    // A 3-byte CNAME leaves the next item one byte past a word boundary: the one-byte EMAIL then
    // needs 7 bytes with the end byte and padding, more than a round-down of its length suggests.
    auto sdes = std::make_unique<RTPC::SDES>(0x01020304);
    sdes->add(RTPC::SDES::Item::CNAME, "abc");
    sdes->add(RTPC::SDES::Item::EMAIL, "x");
    return sdes;
}

class RtcpSdesInTightBuffer : public ::testing::TestWithParam<TightCase> {};

TEST_P(RtcpSdesInTightBuffer, WritesWhatFitsAndNoMore)
{
    std::string const wire = encoded(*tightSdes(), GetParam().size);
    EXPECT_EQ(GetParam().wire, hex(wire.data(), wire.size()));
    if (!wire.empty()) {
        std::vector<RtcpPacket> packets;
        EXPECT_EQ("", readRtcp(wire, packets));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RtcpSdesInTightBuffer,
    ::testing::Values(TightCase{"none", 0, ""}, TightCase{"seven", 7, ""},
                      // Room for the header and the SSRC but not the end of the list.
                      TightCase{"eleven", 11, ""},
                      // A chunk with no item: the list ends at once.
                      TightCase{"twelve", 12, "81 CA 00 02 01 02 03 04 00 00 00 00"},
                      TightCase{"fifteen", 15, "81 CA 00 02 01 02 03 04 00 00 00 00"},
                      TightCase{"cnameOnly", 16, "81 CA 00 03 01 02 03 04 01 03 61 62 63 00 00 00"},
                      // Room for the EMAIL item and its end byte but not for the padding.
                      TightCase{"emailWithoutPadding", 17, "81 CA 00 03 01 02 03 04 01 03 61 62 63 00 00 00"},
                      TightCase{"emailStillShort", 19, "81 CA 00 03 01 02 03 04 01 03 61 62 63 00 00 00"},
                      TightCase{"both", 20, "81 CA 00 04 01 02 03 04 01 03 61 62 63 03 01 78 00 00 00 00"}),
    [](::testing::TestParamInfo<TightCase> const& info) { return std::string(info.param.name); });

class RtcpByeInTightBuffer : public ::testing::TestWithParam<TightCase> {};

TEST_P(RtcpByeInTightBuffer, WritesWhatFitsAndNoMore)
{
    std::string const wire = encoded(RTPC::BYE(0x01020304, "session end"), GetParam().size);
    EXPECT_EQ(GetParam().wire, hex(wire.data(), wire.size()));
    if (!wire.empty()) {
        std::vector<RtcpPacket> packets;
        EXPECT_EQ("", readRtcp(wire, packets));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RtcpByeInTightBuffer,
    ::testing::Values(TightCase{"seven", 7, ""}, TightCase{"eight", 8, "81 CB 00 01 01 02 03 04"},
                      TightCase{"eleven", 11, "81 CB 00 01 01 02 03 04"},
                      TightCase{"twelve", 12, "81 CB 00 02 01 02 03 04 03 73 65 73"},
                      // Room for 5 reason bytes, but not for the padding after them.
                      TightCase{"fourteen", 14, "81 CB 00 02 01 02 03 04 03 73 65 73"},
                      TightCase{"nineteen", 19, "81 CB 00 03 01 02 03 04 07 73 65 73 73 69 6F 6E"},
                      TightCase{"twenty", 20, "81 CB 00 04 01 02 03 04 0B 73 65 73 73 69 6F 6E 20 65 6E 64"}),
    [](::testing::TestParamInfo<TightCase> const& info) { return std::string(info.param.name); });

// Every buffer size from nothing to a whole session start: never past the end, always valid.
TEST(RtcpTightBuffers, EverySizeGivesAValidPacketOrNothing)
{
    RTPC::SDES full(0x11223344);
    full.add(RTPC::SDES::Item::CNAME, "Quarvik Halvoreth");
    full.add(RTPC::SDES::Item::EMAIL, "ops@example.org");
    full.add(RTPC::SDES::Item::PHONE, "+1 555 0100");
    RTPC::BYE const bye(0x11223344, "session end");
    for (unsigned size = 0; size <= 72; ++size) {
        for (RTPC::Msg const* msg : {static_cast<RTPC::Msg const*>(&full), static_cast<RTPC::Msg const*>(&bye)}) {
            SCOPED_TRACE("size " + std::to_string(size) + " type " + std::to_string(msg->pt()));
            std::string const wire = encoded(*msg, size);
            if (wire.empty())
                continue;
            std::vector<RtcpPacket> packets;
            EXPECT_EQ("", readRtcp(wire, packets));
        }
    }
}

// A packet type whose body never fits: the header alone would claim a source it lacks.
class NoBody : public RTPC::Msg {
public:
    int pt() const override { return 203; }
    int count() const override { return 1; }
    int encode_body(char*, unsigned int) const override { return 0; }
};

TEST(RtcpEncode, NoBodyMeansNoPacket)
{
    char buffer[64];
    EXPECT_EQ(0, NoBody().encode(buffer, sizeof buffer));
}

// The sender, on real UDP sockets on the loopback address.
class RtcpSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        receiver = Fd(::socket(AF_INET, SOCK_DGRAM, 0));
        ASSERT_TRUE(receiver.is_valid());
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, ::bind(receiver.lowlevel_fd(), reinterpret_cast<sockaddr*>(&peer), sizeof peer));
        socklen_t size = sizeof peer;
        ASSERT_EQ(0, ::getsockname(receiver.lowlevel_fd(), reinterpret_cast<sockaddr*>(&peer), &size));
        sender = Fd(::socket(AF_INET, SOCK_DGRAM, 0));
        ASSERT_TRUE(sender.is_valid());
    }

    // The next datagram, "" when none arrives (the loopback delivers at once: no wait needed).
    std::string received()
    {
        char buffer[2048];
        ssize_t const n = ::recv(receiver.lowlevel_fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    Fd receiver;
    Fd sender;
    sockaddr_in peer{};
};

TEST_F(RtcpSend, SessionStartAndEndArriveByteForByte)
{
    EXPECT_EQ(32, RTPC::send(sender, peer, RTPC::sessionStart(0x01020304)));
    EXPECT_EQ(20, RTPC::send(sender, peer, RTPC::sessionEnd(0x01020304)));
    EXPECT_EQ(text("81 CA 00 07 01 02 03 04 01 11") + text(cnameHex) + text("03 00 04 00 00"), received());
    EXPECT_EQ("81 CB 00 04 01 02 03 04 0B 73 65 73 73 69 6F 6E 20 65 6E 64", [&] {
        std::string const bye = received();
        return hex(bye.data(), bye.size());
    }());
    EXPECT_EQ("", received());
}

TEST_F(RtcpSend, NothingToEncodeSendsNothing)
{
    EXPECT_EQ(0, RTPC::send(sender, peer, NoBody()));
    EXPECT_EQ("", received());
}

TEST_F(RtcpSend, WithoutASocketThePacketIsLostQuietly)
{
    Fd none;
    EXPECT_EQ(-1, RTPC::send(none, peer, RTPC::sessionEnd(1)));
    EXPECT_EQ("", received());
}

// SplitMix64 from seed 1234567: the high halves of its published first outputs
// 6457827717110365317, 3203168211198807973, 9817491932198370423, 4593380528125082431,
// 16408922859458223821.
TEST(SsrcGenerator, FixedSeedFollowsTheReferenceSequence)
{
    RTPC::SsrcGenerator generator(1234567);
    EXPECT_EQ(0x599ED017u, generator.next());
    EXPECT_EQ(0x2C73F084u, generator.next());
    EXPECT_EQ(0x883EBCE5u, generator.next());
    EXPECT_EQ(0x3FBEF740u, generator.next());
    EXPECT_EQ(0xE3B83467u, generator.next());
}

// The C library's generator is shared by the whole process: SSRCs must neither consume nor
// follow it.
TEST(SsrcGenerator, LeavesTheCLibraryGeneratorAlone)
{
    std::srand(4242);
    std::vector<int> before;
    for (int i = 0; i < 8; ++i)
        before.push_back(std::rand());
    std::srand(4242);
    RTPC::SsrcGenerator own;
    for (int i = 0; i < 100; ++i) {
        own.next();
        RTPC::newSsrc();
    }
    std::vector<int> after;
    for (int i = 0; i < 8; ++i)
        after.push_back(std::rand());
    EXPECT_EQ(before, after);
}

TEST(SsrcGenerator, SystemSeedIsNotTheCLibrarySeed)
{
    // Two generators made under the same srand seed must not repeat each other, as they would if
    // they were seeded from rand(). (A chance match of four 32-bit values is out of reach.)
    std::srand(1);
    RTPC::SsrcGenerator first;
    std::srand(1);
    RTPC::SsrcGenerator second;
    std::vector<std::uint32_t> a, b;
    for (int i = 0; i < 4; ++i) {
        a.push_back(first.next());
        b.push_back(second.next());
    }
    EXPECT_NE(a, b);
}

TEST(SsrcGenerator, ProcessGeneratorIsOneSharedSource)
{
    EXPECT_EQ(&RTPC::SsrcGenerator::instance(), &RTPC::SsrcGenerator::instance());
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(RTPC::newSsrc());
    // 64 draws of 32 bits: a repeat would mean a stuck generator, not chance.
    EXPECT_GT(seen.size(), 60u);
}

}  // namespace
