// The login-request relay's records and its peer check, without the server around them: the
// records against fixed byte vectors written from their tables, the question about a socket's
// owner put to the kernel's socket diagnostics and its answers as fixed byte vectors, and the
// same lookup on real loopback connections whose sockets belong to root and to another user.
//
// The records travel in this machine's byte order, so the vectors are the little-endian ones
// (the addresses of the address record excepted: those are network byte order on any machine).

#include "slots/login_relay.h"

#include "tests/support/hex_octets.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

bool littleEndian()
{
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

#define REQUIRE_LITTLE_ENDIAN()                                                  \
    do {                                                                         \
        if (!littleEndian())                                                     \
            GTEST_SKIP() << "the fixed vectors are this machine's byte order";   \
    } while (0)

std::string hex(unsigned char const* data, std::size_t size)
{
    return testsupport::hex(reinterpret_cast<char const*>(data), size);
}

// A record from its bytes.
attr recordOf(std::vector<unsigned char> const& bytes)
{
    attr record;
    std::memcpy(record.bytes, bytes.data(), bytes.size());
    return record;
}

// A text field of `size` bytes: the text, then NUL bytes.
void field(std::vector<unsigned char>& to, std::string const& text, std::size_t size)
{
    std::vector<unsigned char> f(size, 0);
    std::memcpy(f.data(), text.data(), std::min(text.size(), size));
    to.insert(to.end(), f.begin(), f.end());
}

std::vector<unsigned char> authBytes(std::string const& user, std::string const& password)
{
    std::vector<unsigned char> b = {0x8C, 0, 0, 0, 0x01, 0, 0, 0, 0x03, 0, 0, 0};
    field(b, user, 64);
    field(b, password, 64);
    return b;
}

// ---------------------------------------------------------------- records

TEST(LoginRelayRecords, HeaderWordsAreReadInThisMachinesOrder)
{
    REQUIRE_LITTLE_ENDIAN();
    attr const r = recordOf({0x10, 0, 0, 0, 0x02, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(16u, r.length());
    EXPECT_EQ(2u, r.type());
    EXPECT_EQ(-2, r.session());
}

TEST(LoginRelayRecords, EachTypeHasItsOneLength)
{
    struct Case {
        std::uint32_t type;
        std::size_t size;
    };
    for (Case c : {Case{1, 140}, Case{2, 16}, Case{3, 36}, Case{4, 64}, Case{0, 0}, Case{5, 0}, Case{0xFFFFFFFF, 0}})
        EXPECT_EQ(c.size, attr::sizeOf(c.type)) << "type " << c.type;
}

TEST(LoginRelayRecords, AuthRequestGivesSessionUserAndPassword)
{
    REQUIRE_LITTLE_ENDIAN();
    voauth a;
    ASSERT_TRUE(voauth::unpack(recordOf(authBytes("alice", "s3cret")), a));
    EXPECT_EQ(3, a.session);
    EXPECT_EQ("alice", a.username);
    EXPECT_EQ("s3cret", a.password);
}

TEST(LoginRelayRecords, AFullFieldWithoutNulIsTakenWholeAndStopsAtItsEnd)
{
    REQUIRE_LITTLE_ENDIAN();
    std::string const user(64, 'u');
    std::string const password(64, 'p');
    voauth a;
    ASSERT_TRUE(voauth::unpack(recordOf(authBytes(user, password)), a));
    EXPECT_EQ(user, a.username);
    EXPECT_EQ(password, a.password);
}

TEST(LoginRelayRecords, AFieldEndsAtItsFirstNul)
{
    REQUIRE_LITTLE_ENDIAN();
    std::vector<unsigned char> b = authBytes("bob", "");
    b[12 + 5] = 'x'; // after the NUL that ends "bob"
    voauth a;
    ASSERT_TRUE(voauth::unpack(recordOf(b), a));
    EXPECT_EQ("bob", a.username);
    EXPECT_EQ("", a.password);
}

TEST(LoginRelayRecords, AuthRequestOfAnotherLengthOrTypeIsNotRead)
{
    REQUIRE_LITTLE_ENDIAN();
    std::vector<unsigned char> shorter = authBytes("alice", "pw");
    shorter[0] = 139;
    std::vector<unsigned char> accounting = authBytes("alice", "pw");
    accounting[4] = 4;
    for (auto const& bytes : {shorter, accounting}) {
        voauth a;
        a.username = "untouched";
        EXPECT_FALSE(voauth::unpack(recordOf(bytes), a));
        EXPECT_EQ("untouched", a.username);
    }
}

TEST(LoginRelayRecords, AccountingGivesTheWordPairsAndTheSessionTime)
{
    REQUIRE_LITTLE_ENDIAN();
    attr const r = recordOf({
        0x40, 0, 0, 0, 0x04, 0, 0, 0, 0x05, 0, 0, 0,  // header: 64, type 4, session 5
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, // not read
        0x01, 0, 0, 0, 0x02, 0, 0, 0,                 // octets out: high 1, low 2
        0, 0, 0, 0, 0, 0, 0, 0x80,                    // octets in: high 0, low 2^31
        0x03, 0, 0, 0, 0x04, 0, 0, 0,                 // packets out: high 3, low 4
        0xFF, 0xFF, 0xFF, 0xFF, 0x06, 0, 0, 0,        // packets in: high 0xFFFFFFFF, low 6
        0x3C, 0, 0, 0,                                // session time 60
        0xEE, 0xEE, 0xEE, 0xEE,                       // not read
    });
    voacct a;
    ASSERT_TRUE(voacct::unpack(r, a));
    EXPECT_EQ(5, a.session);
    EXPECT_EQ(1u, a.octetsOut.high);
    EXPECT_EQ(2u, a.octetsOut.low);
    EXPECT_EQ(0u, a.octetsIn.high);
    EXPECT_EQ(0x80000000u, a.octetsIn.low);
    EXPECT_EQ(3u, a.packetsOut.high);
    EXPECT_EQ(4u, a.packetsOut.low);
    EXPECT_EQ(0xFFFFFFFFu, a.packetsIn.high);
    EXPECT_EQ(6u, a.packetsIn.low);
    EXPECT_EQ(60u, a.sessionTime);
}

TEST(LoginRelayRecords, AccountingOfAnotherLengthIsNotRead)
{
    REQUIRE_LITTLE_ENDIAN();
    std::vector<unsigned char> b(64, 0);
    b[0] = 65;
    b[4] = 4;
    voacct a;
    EXPECT_FALSE(voacct::unpack(recordOf(b), a));
}

TEST(LoginRelayRecords, AcceptRecord)
{
    REQUIRE_LITTLE_ENDIAN();
    attr const r = makeAcceptRecord(7);
    EXPECT_EQ("10 00 00 00 02 00 00 00 07 00 00 00 01 00 00 00", hex(r.bytes, 16));
}

TEST(LoginRelayRecords, AddressRecordCarriesTheAddressesInNetworkOrder)
{
    REQUIRE_LITTLE_ENDIAN();
    attr const r = makeAddressRecord(-1, addressWord("192.168.1.2"), addressWord("255.255.255.0"),
                                     addressWord("192.168.1.1"), addressWord("8.8.8.8"), 1500);
    EXPECT_EQ("24 00 00 00 03 00 00 00 FF FF FF FF 00 00 00 00 "
              "C0 A8 01 02 FF FF FF 00 C0 A8 01 01 08 08 08 08 DC 05 00 00",
              hex(r.bytes, 36));
}

TEST(LoginRelayRecords, AddressTextsConvertAsInetAddrDoes)
{
    struct Case {
        char const* text;
        char const* bytes;
    };
    for (Case c : {Case{"10.0.0.1", "0A 00 00 01"}, Case{"not an address", "FF FF FF FF"}, Case{"", "FF FF FF FF"},
                   Case{"1.2.3.4.5", "FF FF FF FF"}, Case{"255.255.255.255", "FF FF FF FF"}}) {
        std::uint32_t const w = addressWord(c.text);
        EXPECT_EQ(c.bytes, hex(reinterpret_cast<unsigned char const*>(&w), 4)) << "\"" << c.text << "\"";
    }
}

// ---------------------------------------------------------------- the guard

struct Guarded {
    int level = 0;
    std::vector<int> doneAt; // the level seen by each Done call
    void Done() { doneAt.push_back(level); }
};

TEST(LoginRelayGuard, OnlyTheOutermostFrameCallsDone)
{
    using G = RecursiveGuard<Guarded, &Guarded::Done, &Guarded::level>;
    Guarded g;
    {
        G outer(g);
        {
            G inner(g);
            EXPECT_EQ(2, g.level);
        }
        EXPECT_TRUE(g.doneAt.empty());
    }
    EXPECT_EQ(std::vector<int>{0}, g.doneAt);
}

// ---------------------------------------------------------------- the socket table

sockaddr_in end(char const* address, unsigned short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ::inet_addr(address);
    a.sin_port = htons(port);
    return a;
}

// The relay's port 52000 is CB20, the peer's port 40000 9C40; 127.0.0.1 is 7F 00 00 01.
TEST(LoginRelayOwner, TheQuestionNamesTheOneSocketByItsExactEnds)
{
    REQUIRE_LITTLE_ENDIAN();
    std::vector<unsigned char> const request =
        relaypeer::ownerRequest(end("127.0.0.1", 40000), end("127.0.0.1", 52000), 7);
    EXPECT_EQ(
        // netlink header: length 72, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST (one socket, no dump), seq 7
        "48 00 00 00 14 00 01 00 07 00 00 00 00 00 00 00 "
        // AF_INET, TCP, no extensions, every state
        "02 06 00 00 FF FF FF FF "
        // the ends in network byte order: ports, then 16-byte addresses, no interface
        "9C 40 CB 20 7F 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 "
        "7F 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        // and any cookie
        "FF FF FF FF FF FF FF FF",
        hex(request.data(), request.size()));
}

// The kernel's answer: a netlink header (type 20, or 2 for an error) and the socket's record,
// whose last two words are its owner and its inode.
std::vector<unsigned char> answerOf(std::string const& text)
{
    std::vector<char> const octets = testsupport::octets(text);
    return std::vector<unsigned char>(octets.begin(), octets.end());
}

std::string const kAnswerHeader = "58 00 00 00 14 00 00 00 07 00 00 00 00 00 00 00 ";
std::string const kSocket = "02 01 00 00 9C 40 CB 20 7F 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 "
                            "7F 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 "
                            "3A 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";

struct AnswerCase {
    char const* name;
    std::string answer;
    std::optional<uid_t> owner;
};

std::ostream& operator<<(std::ostream& os, AnswerCase const& c)
{
    return os << c.name;
}

class LoginRelayAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(LoginRelayAnswer, GivesTheOwnerOnlyOfASocketSomeoneHolds)
{
    REQUIRE_LITTLE_ENDIAN();
    std::vector<unsigned char> const answer = answerOf(GetParam().answer);
    EXPECT_EQ(GetParam().owner, relaypeer::ownerOf(answer.data(), answer.size(), 7));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LoginRelayAnswer,
    ::testing::Values(
        AnswerCase{"Held", kAnswerHeader + kSocket + "00 00 00 00 00 00 00 00 E8 03 00 00 EA 03 00 00", uid_t(1000)},
        AnswerCase{"HeldByRoot", kAnswerHeader + kSocket + "00 00 00 00 00 00 00 00 00 00 00 00 EA 03 00 00",
                   uid_t(0)},
        // A closed socket lingering: no process holds it, and its uid 0 vouches for nobody.
        AnswerCase{"HeldByNobody", kAnswerHeader + kSocket + "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                   std::nullopt},
        // No such socket: an error answer (ENOENT) carrying the request's header.
        AnswerCase{"NoSuchSocket",
                   "24 00 00 00 02 00 00 00 07 00 00 00 00 00 00 00 FE FF FF FF "
                   "48 00 00 00 14 00 01 00 07 00 00 00 00 00 00 00",
                   std::nullopt},
        AnswerCase{"AnotherQuestionsAnswer",
                   "58 00 00 00 14 00 00 00 08 00 00 00 00 00 00 00 " + kSocket +
                       "00 00 00 00 00 00 00 00 E8 03 00 00 EA 03 00 00",
                   std::nullopt},
        AnswerCase{"CutShort", kAnswerHeader + kSocket, std::nullopt},
        AnswerCase{"LengthBeyondTheBytes", "58 00 00 00 14 00 00 00 07 00 00 00 00 00 00 00 02 01", std::nullopt},
        AnswerCase{"Empty", "", std::nullopt}),
    [](::testing::TestParamInfo<AnswerCase> const& info) { return std::string(info.param.name); });

TEST(LoginRelayOwner, RootAndTheServersOwnUserOnly)
{
    struct Case {
        uid_t owner;
        uid_t self;
        bool may;
    };
    for (Case c : {Case{0, 0, true}, Case{0, 1000, true}, Case{1000, 1000, true}, Case{1001, 1000, false},
                   Case{65534, 0, false}})
        EXPECT_EQ(c.may, relaypeer::mayUse(c.owner, c.self)) << "owner " << c.owner << ", self " << c.self;
}

// ---------------------------------------------------------------- on real sockets

INet4::Addr localEnd(Fd const& s)
{
    INet4::Addr a;
    socklen_t size = a.size();
    EXPECT_EQ(0, ::getsockname(s.lowlevel_fd(), a, &size));
    return a;
}

TEST(LoginRelayOwner, OfARealLoopbackPeer)
{
    auto [client, server] = testsupport::loopbackTcp();
    EXPECT_EQ(std::optional<uid_t>(::geteuid()), relaypeer::peerOwner(localEnd(client), localEnd(server)));
}

TEST(LoginRelayOwner, OfARealIpv6PeerOnTheMappedAddress)
{
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    INet4::Addr any(std::string("127.0.0.1:0"));
    ASSERT_EQ(0, ::bind(listener.lowlevel_fd(), any, any.size()));
    ASSERT_EQ(0, ::listen(listener.lowlevel_fd(), 1));
    INet4::Addr const serverAddr = localEnd(listener);
    Fd client(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client.is_valid())
        GTEST_SKIP() << "no IPv6 here";
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(serverAddr.port());
    ASSERT_EQ(1, ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr));
    ASSERT_EQ(0, ::connect(client.lowlevel_fd(), reinterpret_cast<sockaddr*>(&to), sizeof to));
    INet4::Addr peer;
    socklen_t size = peer.size();
    Fd accepted(::accept(listener.lowlevel_fd(), peer, &size));
    ASSERT_TRUE(accepted.is_valid());
    EXPECT_EQ(std::optional<uid_t>(::geteuid()), relaypeer::peerOwner(peer, localEnd(accepted)));
}

TEST(LoginRelayOwner, OfAPeerSocketMadeByAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a socket of another user";
    uid_t const nobody = 65534;
    // The socket belongs to the user that makes it; the user that connects it does not count.
    ASSERT_EQ(0, ::seteuid(nobody));
    Fd foreign(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(0, ::seteuid(0));
    ASSERT_TRUE(foreign.is_valid());

    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    INet4::Addr any(std::string("127.0.0.1:0"));
    ASSERT_EQ(0, ::bind(listener.lowlevel_fd(), any, any.size()));
    ASSERT_EQ(0, ::listen(listener.lowlevel_fd(), 1));
    INet4::Addr const serverAddr = localEnd(listener);
    ASSERT_EQ(0, ::connect(foreign.lowlevel_fd(), serverAddr, serverAddr.size()));
    Fd accepted(::accept(listener.lowlevel_fd(), nullptr, nullptr));
    ASSERT_TRUE(accepted.is_valid());

    EXPECT_EQ(std::optional<uid_t>(nobody), relaypeer::peerOwner(localEnd(foreign), localEnd(accepted)));
    // Gone from the peer's hands, the socket vouches for nobody.
    INet4::Addr const peer = localEnd(foreign);
    foreign.close();
    EXPECT_EQ(std::nullopt, relaypeer::peerOwner(peer, localEnd(accepted)));
}

} // namespace
