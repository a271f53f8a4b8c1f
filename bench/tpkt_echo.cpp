// The yardstick for the controller link: a bare TPKT echo that decodes nothing. It accepts one
// connection at a time on 127.0.0.1 and sends every complete frame it reads straight back,
// all the frames of one read in one write; a partial frame waits for the rest of its bytes.
// Loaded with `ctrl_load --echo`, it shows what the link itself can carry on this machine.
//
//   build/rel/bench/tpkt_echo 3001 &
//   build/rel/bench/ctrl_load --echo 127.0.0.1:3001

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Writes all of [data, data + n); false when the peer is gone.
bool writeAll(int fd, unsigned char const* data, size_t n)
{
    while (n > 0) {
        ssize_t const w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Echoes whole frames until the peer closes.
void serve(int fd)
{
    std::vector<unsigned char> buffer(1 << 17);
    size_t held = 0;
    for (;;) {
        ssize_t const n = ::recv(fd, buffer.data() + held, buffer.size() - held, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        held += static_cast<size_t>(n);
        // Only the length field is looked at: 03 00, then the frame's length with its header.
        size_t whole = 0;
        while (held - whole >= 4) {
            size_t const length = static_cast<size_t>(buffer[whole + 2]) << 8 | buffer[whole + 3];
            if (buffer[whole] != 3 || length < 4) {
                std::fprintf(stderr, "not a TPKT stream\n");
                return;
            }
            if (held - whole < length)
                break;
            whole += length;
        }
        if (whole > 0 && !writeAll(fd, buffer.data(), whole))
            return;
        std::memmove(buffer.data(), buffer.data() + whole, held - whole);
        held -= whole;
    }
}

} // namespace

int main(int argc, char** argv)
{
    long const port = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: tpkt_echo port\n");
        return 2;
    }
    int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int const on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
        std::perror("tpkt_echo: listen");
        return 1;
    }
    for (;;) {
        int const fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            std::perror("tpkt_echo: accept");
            return 1;
        }
        // As the server does with its controller.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        serve(fd);
        ::close(fd);
    }
}
