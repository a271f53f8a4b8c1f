/*
 * Runs a TPKT listener on the event loop: OnEvent() accepts every waiting client and schedules its
 * socket for OnDataEvent(), which finds the client, reads whole frames with readFrames() (header,
 * then payload, each into the start of the client's buffer) and hands each payload to the receiver
 * through deliver(). Three fields tie the steps together: current is the client being read,
 * delivering marks the receiver's call, and retired keeps a client closed during that call alive
 * until it returns. Send() frames a payload with sendFrame() and writes it with one sendmsg() per
 * client.
 */
#include "infra/tpkt_tracer.h"

#include "runtime/fd.h"
#include "runtime/inet_addr.h"

#include <cerrno>
#include <iostream>
#include <iterator>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

constexpr unsigned char tpktVersion = 3;
constexpr unsigned char tpktReserved = 0;
constexpr int headerSize = 4;

unsigned load16be(unsigned char const* p)
{
    return (static_cast<unsigned>(p[0]) << 8) | p[1];
}

void store16be(unsigned char* p, unsigned value)
{
    p[0] = static_cast<unsigned char>((value >> 8) & 0xFF);
    p[1] = static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

// One accepted client: its socket and the frame being read from it. The header and then the
// payload are each read from the start of the buffer.
class TPKTTracer::Connection {
public:
    Connection() = default;
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    void expectHeader()
    {
        headerMode = true;
        received = 0;
        expected = headerSize;
    }

    bool headerMode = true;
    int expected = headerSize;
    int received = 0;
    Event event;
    unsigned char buffer[maxPayload];
};

TPKTTracer::TPKTTracer() : current(connections.end()) {}

TPKTTracer::~TPKTTracer() = default;

bool TPKTTracer::Listen(unsigned short port)
{
    Fd socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!socket)
        return false;
    INet4::Addr any;
    any.port(port);
    // The listening socket is non-blocking so that the accept loop stops once no client waits.
    if (::bind(socket.lowlevel_fd(), any, any.size()) != 0 || ::listen(socket.lowlevel_fd(), 1) != 0 ||
        !socket.NonBlock())
        return false;
    listenEvent.Bind<TPKTTracer>("TPKTTracer::OnEvent", &TPKTTracer::OnEvent, this);
    listenEvent.Schedule(std::move(socket), POLLIN);
    return true;
}

void TPKTTracer::OnEvent(int fd, short revents)
{
    if (revents & POLLIN)
        accept(fd);
}

void TPKTTracer::accept(int listenFd)
{
    // Takes every waiting client, stopping at the first failed accept(); a client whose socket
    // cannot be made non-blocking is not kept.
    for (;;) {
        INet4::Addr peer;
        socklen_t size = peer.size();
        Fd socket(::accept(listenFd, peer, &size));
        if (!socket)
            return;
        std::clog << "ACP connection open from " << peer << std::endl;
        if (!socket.NonBlock())
            continue;
        auto c = std::make_unique<Connection>();
        c->event.Bind<TPKTTracer>("TPKTTracer::OnDataEvent", &TPKTTracer::OnDataEvent, this);
        c->event.Schedule(std::move(socket), POLLIN);
        connections.push_back(std::move(c));
    }
}

void TPKTTracer::OnDataEvent(int fd, short revents)
{
    // current names the client being read, so that CloseConnection() and a reply from OnReceive
    // can find it; it is reset once reading ends.
    current = FindConnection(fd);
    if (current == connections.end())
        return;
    if (revents & (POLLERR | POLLHUP)) {
        CloseConnection(current);
        return;
    }
    readFrames(**current);
    current = connections.end();
}

bool TPKTTracer::readFrames(Connection& c)
{
    for (;;) {
        ssize_t const n = ::recv(c.event.lowlevel_fd(), c.buffer + c.received,
                                 static_cast<size_t>(c.expected - c.received), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // A return of 0 is the peer's orderly close; any error other than EINTR or EAGAIN ends the
        // client too.
        if (n <= 0) {
            CloseConnection(current);
            return false;
        }
        c.received += static_cast<int>(n);
        if (c.received < c.expected)
            return true;
        if (c.headerMode) {
            if (!takeHeader(c)) {
                CloseConnection(current);
                return false;
            }
            continue;
        }
        // The payload of expected bytes now sits at the start of buffer.
        deliver(c);
        // The receiver's reply may have failed and closed this client; then c is gone.
        if (current == connections.end())
            return false;
        c.expectHeader();
    }
}

bool TPKTTracer::takeHeader(Connection& c)
{
    if (c.buffer[0] != tpktVersion || c.buffer[1] != tpktReserved)
        return false;
    // Big-endian length of the whole frame: bytes 0x02 0x04 give 516, a 512-byte payload and the
    // largest accepted; 517 is refused.
    unsigned const length = load16be(c.buffer + 2);
    if (length < static_cast<unsigned>(headerSize))
        return false;
    if (length == static_cast<unsigned>(headerSize)) {
        // An empty frame carries nothing for the receiver.
        c.expectHeader();
        return true;
    }
    if (length - headerSize > maxPayload)
        return false;
    c.headerMode = false;
    c.received = 0;
    // A header 03 00 00 0A asks for 6 payload bytes, read into the start of buffer over the
    // header.
    c.expected = static_cast<int>(length) - headerSize;
    return true;
}

void TPKTTracer::deliver(Connection& c)
{
    if (!receiver)
        return;
    // While delivering is set, Send() replies to current alone and CloseConnection() parks a
    // closed current client in retired; resetting retired afterwards frees it once its buffer is
    // no longer read.
    delivering = true;
    receiver->OnReceive(c.buffer, static_cast<unsigned>(c.expected));
    delivering = false;
    retired.reset();
}

void TPKTTracer::Send(void const* data, unsigned length)
{
    // The length plus the 4 header bytes must fit 16 bits: 65531 frames as 0xFFFF.
    if (length > maxSendPayload)
        return;
    if (delivering) {
        // A reply goes to its asker only, never to everybody, even when the asker is gone.
        if (current != connections.end() && !sendFrame(**current, data, length))
            CloseConnection(current);
        return;
    }
    for (iterator it = connections.begin(); it != connections.end();) {
        // next is taken first because CloseConnection() erases it.
        iterator const next = std::next(it);
        if (!sendFrame(**it, data, length))
            CloseConnection(it);
        it = next;
    }
}

bool TPKTTracer::sendFrame(Connection& c, void const* data, unsigned length)
{
    unsigned char header[headerSize] = {tpktVersion, tpktReserved, 0, 0};
    store16be(header + 2, length + headerSize);
    iovec pieces[2];
    pieces[0].iov_base = header;
    pieces[0].iov_len = sizeof header;
    pieces[1].iov_base = const_cast<void*>(data);
    pieces[1].iov_len = length;
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    // A client gone away must cost only its connection, not the process: no SIGPIPE.
    for (;;) {
        ssize_t const n = ::sendmsg(c.event.lowlevel_fd(), &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A partial write counts as failure, since the rest of the frame is never sent.
        return n == static_cast<ssize_t>(length + headerSize);
    }
}

void TPKTTracer::CloseConnection(iterator it)
{
    // Clearing current tells readFrames() and Send() that the handled client is gone.
    bool const handled = it == current;
    if (handled)
        current = connections.end();
    std::unique_ptr<Connection> c = std::move(*it);
    connections.erase(it);
    c->event.Release();
    // The receiver may still be reading the frame out of this connection's buffer.
    if (handled && delivering)
        retired = std::move(c);
}

TPKTTracer::iterator TPKTTracer::FindConnection(int fd)
{
    for (iterator it = connections.begin(); it != connections.end(); ++it) {
        if ((*it)->event.lowlevel_fd() == fd)
            return it;
    }
    return connections.end();
}
