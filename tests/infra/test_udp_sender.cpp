// The UDP record sender against a real receiver on loopback. The receiver listens on every
// local address of one port and learns each datagram's destination address (IP_PKTINFO), so
// destinations 127.0.0.1, 127.0.0.2, ... of one port show the order of the sends on a single
// socket. Every check ends with a marker datagram, which proves that nothing else was sent.

#include "infra/udp_sender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Datagram {
    std::string to;   // destination address, dotted quad
    unsigned short from = 0; // source port
    std::string data;
};

// Binds to the wildcard address with port 0, so the kernel picks a free port, and getsockname then
// reads that port back.
class Receiver {
public:
    Receiver()
    {
        fd = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        int on = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        // A failed step only marks the test as failed; construction still goes on.
        if (::setsockopt(fd.lowlevel_fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
            ::bind(fd.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::getsockname(fd.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "cannot set up the receiver";
        port = std::to_string(ntohs(a.sin_port));
    }

    // "127.0.0.<host>:<port>"
    std::string at(int host) const { return "127.0.0." + std::to_string(host) + ":" + port; }

    // Everything received before the marker, which `sender` sends to 127.0.0.99.
    std::vector<Datagram> takeUntilMarker(CDR_Sender::Sender& sender)
    {
        // Sent through the same sender socket after the records under test, so on loopback it
        // arrives after them.
        std::string marker = "marker";
        EXPECT_TRUE(sender.SendTo(marker, at(99)));
        std::vector<Datagram> got;
        for (;;) {
            Datagram d;
            if (!receive(d)) {
                ADD_FAILURE() << "the marker never arrived";
                return got;
            }
            // Both address and contents must match, so a record reading "marker" sent to another
            // address is still collected.
            if (d.to == "127.0.0.99" && d.data == marker)
                return got;
            got.push_back(d);
        }
    }

    std::string port;

private:
    bool receive(Datagram& d)
    {
        pollfd p{fd.lowlevel_fd(), POLLIN, 0};
        // Ten seconds is only a bound on a hang.
        if (::poll(&p, 1, 10000) != 1) // loopback delivers at once; this only bounds a fault
            return false;
        char buf[2048];
        char control[256];
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        // The control buffer receives the IP_PKTINFO data enabled in the constructor.
        ssize_t const n = ::recvmsg(fd.lowlevel_fd(), &m, 0);
        if (n < 0)
            return false;
        d.data.assign(buf, static_cast<size_t>(n));
        d.from = ntohs(from.sin_port);
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                // Copied out with memcpy because CMSG_DATA need not be aligned for in_pktinfo.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                char text[INET_ADDRSTRLEN];
                // ipi_addr is the destination taken from the header. `to` stays empty when no such
                // message arrives.
                d.to = ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
            }
        return true;
    }

    Fd fd;
};

// Only the destination addresses, in arrival order.
std::vector<std::string> destinations(std::vector<Datagram> const& got)
{
    std::vector<std::string> out;
    for (Datagram const& d : got)
        out.push_back(d.to);
    return out;
}

TEST(UdpSender, EachDestinationGetsTheRecordInTextOrderWhateverTheWhiteSpace)
{
    Receiver rx;
    CDR_Sender::Sender sender;
    // The explicit length 14 keeps the NUL: "call 42" (7) + NUL, 0x01, 0xff (3) + " end" (4).
    std::string record("call 42\0\x01\xff end", 14); // binary bytes go out as they stand
    struct Case {
        char const* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // A repeated destination gets the record again. Empty or blank text sends nothing, yet SendTo
    // still reports success.
    std::vector<Case> const cases = {
        {"blanks", rx.at(1) + " " + rx.at(2), {"127.0.0.1", "127.0.0.2"}},
        {"tabs", rx.at(2) + "\t" + rx.at(1), {"127.0.0.2", "127.0.0.1"}},
        {"line ends", rx.at(3) + "\n" + rx.at(1) + "\r\n", {"127.0.0.3", "127.0.0.1"}},
        {"mixed around and between", "  \t" + rx.at(1) + " \n\t " + rx.at(2) + "\t" + rx.at(3) + "\n",
         {"127.0.0.1", "127.0.0.2", "127.0.0.3"}},
        {"the same destination twice", rx.at(1) + " " + rx.at(2) + " " + rx.at(1),
         {"127.0.0.1", "127.0.0.2", "127.0.0.1"}},
        {"one destination", rx.at(5), {"127.0.0.5"}},
        {"empty text", "", {}},
        {"blank text", " \t\n ", {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // One sender and one receiver serve every case, and the marker keeps each case's datagrams
        // apart.
        EXPECT_TRUE(sender.SendTo(record, c.text));
        std::vector<Datagram> const got = rx.takeUntilMarker(sender);
        EXPECT_EQ(c.expected, destinations(got));
        for (Datagram const& d : got)
            EXPECT_EQ(record, d.data);
    }
}

TEST(UdpSender, AnEmptyRecordIsAnEmptyDatagramToEachDestination)
{
    Receiver rx;
    CDR_Sender::Sender sender;
    std::string empty;
    // A zero-length record still goes out as an empty datagram to each destination.
    EXPECT_TRUE(sender.SendTo(empty, rx.at(1) + " " + rx.at(2)));
    std::vector<Datagram> const got = rx.takeUntilMarker(sender);
    ASSERT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.2"}), destinations(got));
    EXPECT_EQ("", got[0].data);
    EXPECT_EQ("", got[1].data);
}

TEST(UdpSender, EverySendLeavesFromTheSameSocket)
{
    Receiver rx;
    CDR_Sender::Sender sender;
    std::string a = "first", b = "second";
    EXPECT_TRUE(sender.SendTo(a, rx.at(1)));
    EXPECT_TRUE(sender.SendTo(b, rx.at(2)));
    std::vector<Datagram> const got = rx.takeUntilMarker(sender);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("first", got[0].data);
    EXPECT_EQ("second", got[1].data);
    // Equal source ports show that both sends left from one socket.
    EXPECT_EQ(got[0].from, got[1].from);
}

TEST(UdpSender, WordsThatNameNoDestinationAreSkipped)
{
    // Taken as they stand, a rejected address would be 0.0.0.0 (this very host, so the
    // receiver would see it) and a port beyond 65535 would wrap onto the receiver's port.
    Receiver rx;
    CDR_Sender::Sender sender;
    std::string record = "cdr";
    int const port = std::stoi(rx.port);
    for (std::string const& word : {"localhost:" + rx.port, "999.1.2.3:" + rx.port, ":" + rx.port,
                                    std::string("127.0.0.1"), std::string("127.0.0.1:0"),
                                    "127.0.0.1:" + std::to_string(port + 65536), "127.0.0.1:-" + rx.port}) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(sender.SendTo(record, word + " " + rx.at(7)));
        EXPECT_EQ((std::vector<std::string>{"127.0.0.7"}), destinations(rx.takeUntilMarker(sender)));
    }
}

TEST(UdpSender, WithoutASocketNothingIsSentAndSendToSaysSo)
{
    Receiver rx;
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    rlimit none = saved;
    none.rlim_cur = 0;
    // With a soft limit of 0 open files, the socket created by the next constructor cannot be
    // opened.
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &none));
    CDR_Sender::Sender broken;
    ::setrlimit(RLIMIT_NOFILE, &saved);

    std::string record = "cdr";
    EXPECT_FALSE(broken.SendTo(record, rx.at(1)));
    CDR_Sender::Sender working;
    // The working sender sends only the marker, so an empty list proves that the broken sender
    // sent nothing.
    EXPECT_TRUE(destinations(rx.takeUntilMarker(working)).empty());
}

}  // namespace
