#ifndef TESTS_SERVER_E2E_SUPPORT_H
#define TESTS_SERVER_E2E_SUPPORT_H
// Helpers of the server's end-to-end tests, which run the real server program through the
// end-to-end launcher (tests/support/e2e_launcher.h: the namespaces, the sandbox, the server
// process), and talk to it as a controller that sends raw or built frames and reads the answers
// summed up in one line.
//
// Every wait is bounded by a deadline and waits for a condition (a line, a frame, an exit),
// never for an amount of time.

#include "ctrl_support.h"

#include "tests/support/e2e_launcher.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace e2e {

// ---- the controller

// A controller on loopback: TPKT frames over one TCP connection.
class Controller {
public:
    Controller() = default;
    Controller(Controller const&) = delete;
    Controller& operator=(Controller const&) = delete;
    ~Controller() { Close(); }

    // Connects to the port, trying again while nothing listens there yet.
    bool Connect(unsigned short port, int ms = kDeadlineMs)
    {
        auto const deadline = deadlineIn(ms);
        for (;;) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                int const on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                return true;
            }
            int const why = errno;
            Close();
            if (why != ECONNREFUSED || Clock::now() >= deadline)
                return false;
            // The listener comes up just after the start line; look again shortly.
            ::poll(nullptr, 0, 5);
        }
    }

    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void SendRaw(std::string const& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    void Send(std::string const& body) { SendRaw(ctrltest::tpkt(body)); }
    void Send(LGCP::Message const& m) { Send(ctrltest::encode(m)); }

    // The next whole frame, header included; empty when the connection closed or nothing came.
    std::string ReceiveRaw(int ms = kDeadlineMs)
    {
        auto const deadline = deadlineIn(ms);
        while (!Complete()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0)
                return "";
            char chunk[4096];
            ssize_t const n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                closed = true;
                return "";
            }
            pending.append(chunk, static_cast<size_t>(n));
        }
        size_t const length = FrameLength();
        std::string frame = pending.substr(0, length);
        pending.erase(0, length);
        return frame;
    }

    // The next frame summed up ("seq 7, no slot, success"), or "nothing" / "closed".
    std::string Receive(int ms = kDeadlineMs)
    {
        std::string const frame = ReceiveRaw(ms);
        if (frame.empty())
            return closed ? "closed" : "nothing";
        LGCP::Message m;
        if (frame[0] != 3 || !ctrltest::decode(frame.substr(4), m))
            return "undecodable " + ctrltest::hex(frame);
        return ctrltest::summary(m);
    }

    std::string Request(LGCP::Message const& m)
    {
        Send(m);
        return Receive();
    }

    // True when the server closes the connection before the deadline.
    bool WaitClosed(int ms = kDeadlineMs)
    {
        std::string const frame = ReceiveRaw(ms);
        return frame.empty() && closed;
    }

    // Two pings answered in turn: whatever the server's loop had to do when the first was sent
    // is done by the time the second is answered.
    void Barrier()
    {
        for (int seq : {90001, 90002})
            ASSERT_EQ("seq " + std::to_string(seq) + ", no slot, success", Request(ctrltest::ping(seq)));
    }

private:
    size_t FrameLength() const
    {
        return (static_cast<unsigned char>(pending[2]) << 8) | static_cast<unsigned char>(pending[3]);
    }
    bool Complete() const { return pending.size() >= 4 && pending.size() >= FrameLength(); }

    int fd = -1;
    bool closed = false;
    std::string pending;
};

} // namespace e2e

#endif
