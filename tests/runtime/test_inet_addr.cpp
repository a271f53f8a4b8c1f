// The IPv4 endpoint: parsing a.b.c.d[:port] (including what it keeps on rejected input),
// its text forms, comparison, and its use as a socket address.

#include "runtime/inet_addr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using INet4::Addr;

// A known previous value, so that what a parse leaves alone is visible.
Addr previous()
{
    Addr a;
    EXPECT_TRUE(a.Assign("9.8.7.6:4321", nullptr));
    return a;
}

// One row of the parse table. `accepted` is what Assign returns and `portOut` is what it writes
// through its pointer, which is -1 in every row whose text has no colon. `expected` is the text
// form afterwards.
struct ParseCase {
    char const* name;
    char const* text;
    bool accepted;
    int portOut;
    char const* expected;  // GetString() afterwards, starting from 9.8.7.6:4321
};

// gtest calls PrintTo to show a parameter in its messages, and printing only the name keeps a
// failing row easy to find.
void PrintTo(ParseCase const& c, std::ostream* os)
{
    *os << c.name;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, AssignStoresWhatItAcceptsAndKeepsTheRest)
{
    ParseCase const& c = GetParam();
    Addr a = previous();
    // No row expects 12345 here, so a path that wrote nothing through the pointer would fail the
    // next check.
    int portOut = 12345;
    EXPECT_EQ(c.accepted, a.Assign(c.text, &portOut));
    EXPECT_EQ(c.portOut, portOut);
    EXPECT_EQ(c.expected, a.GetString());

    // The string form parses the same characters.
    Addr b = previous();
    int portOut2 = 12345;
    // The std::string overload is checked against the result of the char const* one rather than
    // against the row. Any difference between the two overloads fails on its own.
    EXPECT_EQ(c.accepted, b.Assign(std::string(c.text), &portOut2));
    EXPECT_EQ(portOut, portOut2);
    EXPECT_EQ(a.GetString(), b.GetString());
}

// Rows with worked numbers: 70000 = 65536 + 4464, so the stored 16-bit port is 4464 while the
// output keeps 70000. -1 taken as 16 bits is 65535. The rejected rows show that the port after a
// colon is parsed and stored whether or not the address part was taken.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTest,
    ::testing::Values(
        ParseCase{"AddressAndPort", "10.1.2.3:20001", true, 20001, "10.1.2.3:20001"},
        ParseCase{"NoColon", "10.1.2.3", true, -1, "10.1.2.3:4321"},            // no colon: port kept
        ParseCase{"NothingAfterTheColon", "10.1.2.3:", true, 0, "10.1.2.3:0"},
        ParseCase{"PortByName", "10.1.2.3:http", true, 0, "10.1.2.3:0"},
        ParseCase{"BlankBeforeThePort", "10.1.2.3: 80", true, 80, "10.1.2.3:80"},          // atoi skips blanks
        ParseCase{"LetterAfterThePort", "10.1.2.3:80x", true, 80, "10.1.2.3:80"},          // and stops at a non-digit
        ParseCase{"PortAbove16Bits", "10.1.2.3:70000", true, 70000, "10.1.2.3:4464"},   // low 16 bits stored
        ParseCase{"NegativePort", "10.1.2.3:-1", true, -1, "10.1.2.3:65535"},
        ParseCase{"TwoColons", "1.2.3.4:5:6", true, 5, "1.2.3.4:5"},              // split at the first colon
        ParseCase{"HighestAddressAndPort", "255.255.255.255:65535", true, 65535, "255.255.255.255:65535"},
        ParseCase{"ZeroAddressAndPort", "0.0.0.0:0", true, 0, "0.0.0.0:0"},
        // Rejected address parts: the address stays, a port after a colon is stored anyway.
        ParseCase{"NoAddress", ":80", false, 80, "9.8.7.6:80"},
        ParseCase{"HostName", "controller:80", false, 80, "9.8.7.6:80"},
        ParseCase{"OctetAbove255", "1.2.3.256:80", false, 80, "9.8.7.6:80"},
        ParseCase{"FiveOctets", "1.2.3.4.5", false, -1, "9.8.7.6:4321"},
        ParseCase{"Empty", "", false, -1, "9.8.7.6:4321"},
        ParseCase{"ColonAlone", ":", false, 0, "9.8.7.6:0"},
        ParseCase{"ColonsOnly", "::::", false, 0, "9.8.7.6:0"},
        ParseCase{"BlankInTheName", "host name", false, -1, "9.8.7.6:4321"},
        // A port beyond int is clamped, not undefined: port_out INT_MAX, low bits 65535.
        ParseCase{"PortBeyondInt", "1.2.3.4:99999999999999999999999", true, 2147483647, "1.2.3.4:65535"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(InetAddr, NullTextIsRejectedLikeAnEmptyOne)
{
    Addr a = previous();
    int portOut = 0;
    // The cast selects the char const* overload, so no std::string is built from a null pointer.
    // The outcome matches the "Empty" row: false, port output -1, object unchanged.
    EXPECT_FALSE(a.Assign(static_cast<char const*>(nullptr), &portOut));
    EXPECT_EQ(-1, portOut);
    EXPECT_EQ("9.8.7.6:4321", a.GetString());
}

TEST(InetAddr, PortOutputIsOptional)
{
    Addr a;
    EXPECT_TRUE(a.Assign("10.1.2.3:20001", nullptr));
    EXPECT_EQ(20001, a.port());
    // Even with no output pointer, a rejected address still stores the port after the colon: "x:7"
    // leaves port 7.
    EXPECT_FALSE(a.Assign("x:7", nullptr));
    EXPECT_EQ(7, a.port());
}

TEST(InetAddr, DefaultIsZeroAddressWithFamilyInet)
{
    Addr a;
    EXPECT_EQ("0.0.0.0:0", a.GetString());
    std::ostringstream os;
    os << a;
    EXPECT_EQ("0.0.0.0:0", os.str());

    sockaddr_in expected;
    std::memset(&expected, 0, sizeof expected);
    expected.sin_family = AF_INET;
    // Comparing all of sockaddr_in against a zeroed struct with only the family set also proves
    // that the padding is zero. The cast shows that Addr converts to a sockaddr pointer.
    EXPECT_EQ(0, std::memcmp(&expected, static_cast<sockaddr const*>(a), sizeof expected));
    EXPECT_EQ(16u, a.size());
}

TEST(InetAddr, ConstructingFromTextResetsAssigningKeepsThePort)
{
    Addr built(std::string("10.1.2.3"));
    EXPECT_EQ("10.1.2.3:0", built.GetString());

    Addr held;
    held.port(5000);
    // Construction from text without a port gives port 0, but assigning such text keeps the
    // earlier port, as in the "NoColon" row.
    held = std::string("10.1.2.3");
    EXPECT_EQ("10.1.2.3:5000", held.GetString());

    held = std::string("10.1.2.4:6000");
    EXPECT_EQ("10.1.2.4:6000", held.GetString());
}

TEST(InetAddr, EqualityComparesAddressAndPortOnly)
{
    sockaddr_in raw;
    // Because family and padding hold 0xab filler, the equality below can only hold if == and
    // IsEqual compare address and port alone.
    std::memset(&raw, 0xab, sizeof raw);  // odd family and non-zero padding
    raw.sin_port = htons(20001);
    raw.sin_addr.s_addr = htonl(0x0a010203);
    Addr fromRaw(raw);
    Addr parsed(std::string("10.1.2.3:20001"));
    EXPECT_TRUE(fromRaw == parsed);
    EXPECT_TRUE(parsed.IsEqual(fromRaw));

    Addr otherPort(std::string("10.1.2.3:20002"));
    Addr otherHost(std::string("10.1.2.4:20001"));
    EXPECT_FALSE(parsed == otherPort);
    EXPECT_FALSE(parsed == otherHost);
    EXPECT_TRUE(parsed != otherHost);

    // The raw copy keeps all 16 bytes as they came.
    EXPECT_EQ(0, std::memcmp(&raw, static_cast<sockaddr const*>(fromRaw), sizeof raw));
}

TEST(InetAddr, AssignOfANumberTakesItInNetworkOrder)
{
    Addr a(std::string("1.1.1.1:99"));
    // The number is taken as already in network order, hence htonl on the host value. The port 99
    // is left as it was.
    a.Assign(static_cast<unsigned long>(htonl(0xc0a80105)));
    EXPECT_EQ("192.168.1.5:99", a.GetString());
    EXPECT_STREQ("192.168.1.5", a.GetStrAddr());
}

TEST(InetAddr, VectorHoldsTheAddressBytesInNetworkOrder)
{
    Addr a(std::string("10.200.3.255:1"));
    std::vector<char> v = a.GetVector();
    ASSERT_EQ(4u, v.size());
    // The casts matter because char may be signed, where 200 or 255 would read negative.
    EXPECT_EQ(10, static_cast<unsigned char>(v[0]));
    EXPECT_EQ(200, static_cast<unsigned char>(v[1]));
    EXPECT_EQ(3, static_cast<unsigned char>(v[2]));
    EXPECT_EQ(255, static_cast<unsigned char>(v[3]));
}

TEST(InetAddr, StreamOutputSwitchesToDecimalAndLeavesItSo)
{
    Addr a(std::string("10.1.2.3:20001"));
    std::ostringstream os;
    // std::hex is set before the address, yet the port prints as 20001 and the 255 after it prints
    // in decimal.
    os << std::hex << a << ' ' << 255;
    EXPECT_EQ("10.1.2.3:20001 255", os.str());
}

TEST(InetAddr, BindsAndReportsItsPortAsASocketAddress)
{
    int const s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    Addr local(std::string("127.0.0.1:0"));
    // Port 0 lets the kernel choose one. Addr converts to a sockaddr pointer for bind and, below,
    // for getsockname to write into.
    ASSERT_EQ(0, ::bind(s, local, local.size()));

    Addr bound;
    // getsockname reads len as the room available and writes back the length it used, which is
    // expected to be 16.
    socklen_t len = bound.size();
    ASSERT_EQ(0, ::getsockname(s, bound, &len));
    EXPECT_EQ(16u, len);
    EXPECT_NE(0, bound.port());
    EXPECT_STREQ("127.0.0.1", bound.GetStrAddr());
    ::close(s);
}

// Ports come from the command line and the configuration file: decimal digits only, 1 to 65535.
TEST(ParsePort, TakesOnlyDecimalDigitsFrom1To65535)
{
    struct Case {
        char const* text;
        int port; // -1: refused
    };
    // "00080" is taken as 80, so leading zeros are allowed within five characters. Every refused
    // row must leave the initial 7 in place, as the second check requires.
    for (Case const& c : {Case{"1", 1}, Case{"20001", 20001}, Case{"65535", 65535}, Case{"00080", 80},
                          Case{"0", -1}, Case{"65536", -1}, Case{"100000", -1}, Case{"", -1}, Case{"-1", -1},
                          Case{"+80", -1}, Case{" 80", -1}, Case{"80 ", -1}, Case{"0x50", -1}, Case{"8o", -1}}) {
        unsigned short port = 7;
        bool const taken = INet4::parsePort(c.text, port);
        EXPECT_EQ(c.port >= 0, taken) << '"' << c.text << '"';
        EXPECT_EQ(c.port >= 0 ? c.port : 7, port) << '"' << c.text << '"';
    }
}

// The reason a refused port is given in the message of whoever read it; none for a port taken.
TEST(ParsePort, SaysWhyItRefusesAText)
{
    struct Case {
        char const* text;
        char const* why;
    };
    // An empty expected reason means the text is accepted. The quoted character in a reason is the
    // first one after the digits, and six digits are refused even when their value is in range, as
    // with "000080".
    for (Case const& c : {Case{"3000", ""}, Case{"00080", ""}, Case{"", "empty"}, Case{"abc", "not a decimal number"},
                          Case{"-1", "not a decimal number"}, Case{" 80", "not a decimal number"},
                          Case{"3000x", "not a decimal number (\"x\" after its digits)"},
                          Case{"80 ", "not a decimal number (\" \" after its digits)"},
                          Case{"0", "out of range (1 to 65535)"}, Case{"70000", "out of range (1 to 65535)"},
                          Case{"65536", "out of range (1 to 65535)"}, Case{"000080", "more than five digits"}}) {
        EXPECT_EQ(c.why, INet4::portError(c.text)) << '"' << c.text << '"';
    }
}

}  // namespace
