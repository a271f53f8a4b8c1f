// The login-request relay's records and its peer check, without the server around them: the
// records against fixed byte vectors written from their tables, the lookup of a socket's owner
// in texts of the kernel's socket table, and the same lookup on real loopback connections whose
// sockets belong to root and to another user.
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

// The relay's port 52000 is CB20; the peers' ports 40000.. are 9C40..
char const* const kTcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:CB20 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1001 1 "
    "0000000000000000 100 0 0 10 0\n"
    // the peer's socket of a connection from port 40000, and the server's socket of it
    "   1: 0100007F:9C40 0100007F:CB20 01 00000000:00000000 00:00000000 00000000  1000        0 1002 1 "
    "0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:CB20 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 1003 1 "
    "0000000000000000 20 4 30 10 -1\n"
    // a peer that has closed: no process holds its socket
    "   3: 0100007F:9C41 0100007F:CB20 06 00000000:00000000 03:00001770 00000000     0        0 0 3 "
    "0000000000000000\n"
    // a port used again: the lingering socket of the earlier connection, then the live one
    "   6: 0100007F:9C46 0100007F:CB20 06 00000000:00000000 03:00001770 00000000     0        0 0 3 "
    "0000000000000000\n"
    "   7: 0100007F:9C46 0100007F:CB20 01 00000000:00000000 00:00000000 00000000  1006        0 1006 1 "
    "0000000000000000 20 4 30 10 -1\n"
    // a peer from another loopback address
    "   4: 0200007F:9C43 0100007F:CB20 01 00000000:00000000 00:00000000 00000000  1005        0 1004 1 "
    "0000000000000000 20 4 30 10 -1\n"
    // a garbled line
    "   5: 0100007F:9C44\n";

char const* const kTcp6Table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9C42 0000000000000000FFFF00000100007F:CB20 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 2001 1 0000000000000000 20 4 30 10 -1\n"
    "   1: 00000000000000000000000001000000:9C45 0000000000000000FFFF00000100007F:CB20 01 00000000:00000000 "
    "00:00000000 00000000  1002        0 2002 1 0000000000000000 20 4 30 10 -1\n";

struct OwnerCase {
    char const* name;
    char const* table;
    char const* peer;
    unsigned short peerPort;
    std::optional<uid_t> owner;
};

void PrintTo(OwnerCase const& c, std::ostream* os)
{
    *os << c.name;
}

class LoginRelayOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(LoginRelayOwner, OfThePeersSocket)
{
    REQUIRE_LITTLE_ENDIAN();
    OwnerCase const& c = GetParam();
    EXPECT_EQ(c.owner, relaypeer::socketOwner(c.table, end(c.peer, c.peerPort), end("127.0.0.1", 52000)));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LoginRelayOwner,
    ::testing::Values(
        // The peer's own socket counts, not the server's socket of the same connection.
        OwnerCase{"peer_not_server_side", kTcpTable, "127.0.0.1", 40000, uid_t(1000)},
        OwnerCase{"closed_peer_vouches_for_nobody", kTcpTable, "127.0.0.1", 40001, std::nullopt},
        OwnerCase{"absent", kTcpTable, "127.0.0.1", 40002, std::nullopt},
        OwnerCase{"live_socket_after_a_lingering_one", kTcpTable, "127.0.0.1", 40006, uid_t(1006)},
        OwnerCase{"other_loopback_address", kTcpTable, "127.0.0.2", 40003, uid_t(1005)},
        OwnerCase{"address_must_match_too", kTcpTable, "127.0.0.3", 40003, std::nullopt},
        OwnerCase{"garbled_line_is_skipped", kTcpTable, "127.0.0.1", 40004, std::nullopt},
        OwnerCase{"mapped_ipv6_socket", kTcp6Table, "127.0.0.1", 40002, uid_t(1001)},
        OwnerCase{"plain_ipv6_socket_is_not_ipv4", kTcp6Table, "127.0.0.1", 40005, std::nullopt},
        OwnerCase{"empty_table", "", "127.0.0.1", 40000, std::nullopt}),
    [](::testing::TestParamInfo<OwnerCase> const& info) { return std::string(info.param.name); });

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
