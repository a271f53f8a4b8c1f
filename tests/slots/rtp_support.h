#ifndef TESTS_SLOTS_RTP_SUPPORT_H
#define TESTS_SLOTS_RTP_SUPPORT_H
// What the tests of the slots with an RTP session share: the far end of its RTCP (a UDP socket
// on 127.0.0.1 at an odd port the system picked, the RTCP port of the even RTP port below it), a
// free local RTP port found the same way, and the sessions the simulated engine has begun.

#include "board/sim/rtp.h"
#include "runtime/fd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace rtptest {

class Catcher {
public:
    Catcher()
    {
        fd = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // An even RTP port below it: an odd port here, and never 0.
        for (int tries = 0; tries < 64; ++tries) {
            a.sin_port = 0;
            if (::bind(fd.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
                break;
            socklen_t size = sizeof a;
            ::getsockname(fd.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), &size);
            port = ntohs(a.sin_port);
            if (port % 2 == 1)
                return;
            fd = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        }
        ADD_FAILURE() << "no odd loopback port";
    }
    // The next datagram, empty when none is waiting.
    std::string Next()
    {
        char buffer[2048];
        ssize_t const n = ::recv(fd.lowlevel_fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    unsigned rtpPort() const { return port - 1; }

private:
    Fd fd;
    unsigned port = 0;
};

// A local RTP port whose RTCP port (+1) is free now.
inline unsigned freeRtpPort()
{
    Catcher probe;
    return probe.rtpPort();
}

// The sessions of the engine that are begun, oldest first.
inline std::vector<Board::Sim::RtpModel::Session> begunSessions(Board::Sim::RtpModel const& engine)
{
    std::vector<Board::Sim::RtpModel::Session> begun;
    for (Board::Sim::RtpModel::Session const& s : engine.sessions())
        if (s.begun)
            begun.push_back(s);
    return begun;
}

} // namespace rtptest

#endif
