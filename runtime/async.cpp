#include "runtime/async.h"

#include "runtime/inet_addr.h"

#include <cerrno>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace ASync {

namespace {

constexpr short failureEvents = POLLERR | POLLHUP | POLLNVAL;

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Only a complete a.b.c.d:port names a peer. A rejected address part would be left as
// 0.0.0.0, which the system takes for this very host, and a port outside 1..65535 would
// be cut to some other port.
bool parsePeer(std::string const& text, INet4::Addr& peer)
{
    int port = -1;
    bool const accepted = peer.Assign(text, &port);
    return accepted && port > 0 && port <= 65535;
}

}  // namespace

// ================================================================ Copy

Copy::EventsParams::EventsParams() : src_events(POLLIN), dst_events(POLLOUT), flush_events(POLLWRNORM) {}

Copy::EventsParams::EventsParams(int src, int dst, int flush)
    : src_events(src), dst_events(dst), flush_events(flush)
{
}

Copy::Copy() = default;

Copy::~Copy()
{
    buffer.reset();
    handler.reset();
    // The events leave the loop and the descriptors close as the members go.
}

void Copy::set_events(EventsParams const& p)
{
    params = p;
    end(Status::Reconfigured);
}

void Copy::set_bufsize(unsigned n)
{
    bufsize = n;
    buffer.reset();
    if (n != 0)
        buffer.reset(new unsigned char[n]);
    end(Status::Reconfigured);
}

void Copy::Bind(Handler* h)
{
    if (h != handler.get())
        handler.reset(h);
}

void Copy::UnBind()
{
    handler.reset();
}

void Copy::Start(Fd source, Fd destination)
{
    status = Status::Running;
    src = std::move(source);
    dst = std::move(destination);

    srcEvent.Release();
    dstEvent.Release();
    srcEvent.Bind("Copy::OnSrcEvent", &Copy::OnSrcEvent, this);
    dstEvent.Bind("Copy::OnDstEvent", &Copy::OnDstEvent, this);

    if (!buffer) {
        bufsize = defaultBufsize;
        buffer.reset(new unsigned char[bufsize]);
    }

    srcEvent.Schedule(src, 0);
    dstEvent.Schedule(dst, 0);
    bytesWritten = 0;
    step = &Copy::readStep;

    // Without both descriptors (none given, or no duplicate to be had) nothing can be
    // copied, and an empty source must not pass for a completed copy.
    if (!src || !dst) {
        end(Status::Failed);
        return;
    }
    progress();
}

void Copy::Stop()
{
    if (status != Status::Running)
        return;
    finishSource();
}

void Copy::progress()
{
    // Reads `step` again only after a step that returned true, i.e. one that neither waits
    // nor ended the copy: an ended copy's handler may have destroyed this object.
    while ((this->*step)()) {
    }
}

bool Copy::readStep()
{
    ssize_t const n = read(src, buffer.get(), bufsize);
    if (n < 0) {
        int const error = errno;
        if (wouldBlock(error)) {
            waitFor(params.src_events, 0);
            return false;
        }
        if (bytesWritten == 0) {
            end(Status::Failed);
            return false;
        }
        // After some data an error is the end of the stream (a peer that reset, a device
        // channel that went away): what was copied stands.
        return finishSource();
    }
    if (n == 0)
        return finishSource();

    writePos = 0;
    dataEnd = static_cast<unsigned>(n);
    waitFor(0, params.dst_events);
    step = &Copy::writeStep;
    return true;
}

bool Copy::writeStep()
{
    while (writePos < dataEnd) {
        ssize_t const n = write(dst, buffer.get() + writePos, dataEnd - writePos);
        if (n < 0 && wouldBlock(errno)) {
            waitFor(0, params.dst_events);
            return false;
        }
        if (n <= 0) {
            end(Status::Failed);
            return false;
        }
        bytesWritten += static_cast<std::uint64_t>(n);
        writePos += static_cast<unsigned>(n);
    }
    if (status == Status::Draining)
        return flushWait();
    waitFor(params.src_events, 0);
    step = &Copy::readStep;
    return true;
}

// End of input, or Stop: nothing more is read; what the buffer holds is still written.
bool Copy::finishSource()
{
    srcEvent.Release();
    src.close();
    if (step == &Copy::writeStep) {
        status = Status::Draining;
        return true;
    }
    return flushWait();
}

bool Copy::flushWait()
{
    if (params.flush_events == 0) {
        end(Status::Completed);
        return false;
    }
    waitFor(0, params.flush_events);
    step = &Copy::noStep;
    status = Status::Flushing;
    return false;
}

void Copy::waitFor(int srcMask, int dstMask)
{
    srcEvent.SetEvents(srcMask);
    dstEvent.SetEvents(dstMask);
}

bool Copy::running() const
{
    return status == Status::Running || status == Status::Draining || status == Status::Flushing;
}

void Copy::end(Status::Type s)
{
    if (!running())
        return;
    srcEvent.UnBind();
    dstEvent.UnBind();
    status = s;
    srcEvent.Release();
    dstEvent.Release();
    if (src)
        src.close();
    if (dst)
        dst.close();
    step = &Copy::noStep;
    // Last: the handler may start the copy again or destroy it.
    if (handler)
        handler->Invoke(s);
}

void Copy::OnSrcEvent(int, short revents)
{
    if (revents & params.src_events) {
        progress();
    } else if (revents & failureEvents) {
        // Polled no more, or a hung-up source would wake every pass; the next read sees
        // the end of the source or its error.
        srcEvent.Release();
        progress();
    }
}

void Copy::OnDstEvent(int, short revents)
{
    if (revents & failureEvents)
        end(Status::Failed);
    else if ((status == Status::Running || status == Status::Draining) && (revents & params.dst_events))
        progress();
    else if (status == Status::Flushing && (revents & params.flush_events))
        end(Status::Completed);
}

// ================================================================ Connect

Connect::Connect() = default;

Connect::~Connect()
{
    handler.reset();
    timer.reset();
    // The event leaves the loop and the socket closes as the members go.
}

void Connect::Bind(Handler* h)
{
    if (h != handler.get())
        handler.reset(h);
}

void Connect::UnBind()
{
    handler.reset();
}

void Connect::Start(std::string const& address, unsigned timeout_ms)
{
    status = Status::Connecting;
    socket = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket || !socket.NonBlock()) {
        end(Status::Failed);
        return;
    }
    INet4::Addr peer;
    if (!parsePeer(address, peer)) {
        end(Status::Failed);
        return;
    }
    if (::connect(socket.lowlevel_fd(), peer, peer.size()) == 0) {
        end(Status::Connected);
        return;
    }
    if (errno != EINPROGRESS) {
        end(Status::Failed);
        return;
    }
    event.Schedule(socket, POLLOUT);
    event.Bind("Connect::OnSocketEvent", &Connect::OnSocketEvent, this);
    timer.set(timeout_ms, &Connect::OnTimeout, this);
}

void Connect::Stop()
{
    end(Status::Stopped);
}

void Connect::OnSocketEvent(int, short revents)
{
    if (revents & failureEvents) {
        end(Status::Failed);
        return;
    }
    if (!(revents & POLLOUT))
        return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.lowlevel_fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        end(Status::Failed);
    else
        end(Status::Connected);
}

void Connect::OnTimeout(Timer*)
{
    end(Status::Failed);
}

void Connect::end(Status::Type s)
{
    if (status != Status::Connecting)
        return;
    status = s;
    // The connected socket itself goes to the handler: a duplicate could fail and turn a
    // connection into a success without a socket.
    Fd connected;
    if (s == Status::Connected)
        connected = std::move(socket);
    else if (socket)
        socket.close();
    event.Release();
    event.UnBind();
    timer.reset();
    // Last: the handler may start again or destroy this object.
    if (handler)
        handler->Invoke(s, std::move(connected));
}

}  // namespace ASync
