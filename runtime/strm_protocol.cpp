#include "runtime/strm_protocol.h"

#include "runtime/clock.h"
#include "runtime/ext.h"
#include "runtime/multiplexer.h"
#include "runtime/protocol_status.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

namespace {

constexpr int receiveFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
// Never blocking, so the write budget holds whatever mode the socket is in; and a peer that
// has gone away gives EPIPE, not a SIGPIPE that could end the process.
constexpr int sendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

StrmProtocol::PollFn pollFunction = ::poll;

std::string text(Errno const& err)
{
    std::ostringstream os;
    os << err;
    return os.str();
}

int socketOption(int fd, int name)
{
    int value = 0;
    socklen_t size = sizeof value;
    ::getsockopt(fd, SOL_SOCKET, name, &value, &size);
    return value;
}

int ioctlValue(int fd, unsigned long request)
{
    int value = 0;
    ::ioctl(fd, request, &value);
    return value;
}

} // namespace

void StrmProtocol::setPollFunction(PollFn fn)
{
    pollFunction = fn ? fn : ::poll;
}

StrmProtocol::StrmProtocol()
{
    readEvent.Bind<StrmProtocol>("StrmProtocol::on_event", &StrmProtocol::on_event, this);
}

StrmProtocol::StrmProtocol(Fd descriptor) : StrmProtocol()
{
    attach(std::move(descriptor));
}

StrmProtocol::~StrmProtocol()
{
    release();
}

void StrmProtocol::attach(Fd descriptor)
{
    release();
    fd = std::move(descriptor); // already the caller's duplicate
    freeRoom = ioctlValue(fd.lowlevel_fd(), TIOCOUTQ) > 0;
    readPaused = false;
}

void StrmProtocol::pause_reading(bool paused)
{
    readPaused = paused;
    if (readEvent.IsActive())
        readEvent.SetEvents(paused ? 0 : POLLIN);
}

void StrmProtocol::release()
{
    if (!fd.is_valid())
        return;
    if (batched > 0) {
        // Written before it closes, as they would have been without the batch; the socket
        // closes whatever the outcome, and no status may be sent from here.
        unsigned const length = batched;
        batched = 0;
        std::string failure;
        write_out(batch.get(), length, failure);
    }
    readEvent.Release();
    fd.close();
}

void StrmProtocol::PutHeader(std::ostream& os) const
{
    os << "SockStream[" << serviceName << "]: ";
}

unsigned StrmProtocol::sendbuf_space() const
{
    return static_cast<unsigned>(socketOption(fd.lowlevel_fd(), SO_SNDBUF));
}

unsigned StrmProtocol::recvbuf_space() const
{
    return static_cast<unsigned>(socketOption(fd.lowlevel_fd(), SO_RCVBUF));
}

unsigned StrmProtocol::inq_space() const
{
    return static_cast<unsigned>(ioctlValue(fd.lowlevel_fd(), FIONREAD));
}

unsigned StrmProtocol::outq_space() const
{
    return static_cast<unsigned>(ioctlValue(fd.lowlevel_fd(), TIOCOUTQ));
}

unsigned StrmProtocol::free_space() const
{
    return freeRoom ? outq_space() : sendbuf_space() - outq_space();
}

void StrmProtocol::local_activate()
{
    if (!fd.is_valid()) {
        on_deactivate(Status(new Protocol_status_error(this, "fd not attached")));
        return;
    }
    readEvent.Schedule(fd, readPaused ? 0 : POLLIN);
    on_activate();
}

void StrmProtocol::local_deactivate()
{
    // A failed write of what the read held back has reported the stack down already.
    if (!flush())
        return;
    release();
    on_deactivate(Status(new Protocol_status_success(this, "success")));
}

// Also called with revents 0 when only other descriptors of the pass reported something.
void StrmProtocol::on_event(int, short revents)
{
    if (revents & POLLERR) {
        Errno const err;
        on_error("pollerr: " + text(err));
    } else if (revents & POLLHUP) {
        // A hang-up wins over data still waiting: the connection is gone either way.
        Errno const err;
        on_error("pollhup: " + text(err));
    } else if (revents & POLLIN) {
        do_read();
    }
}

void StrmProtocol::do_read()
{
    Packet p;
    p.reserve_head(0);
    readMeasure.begin();
    ssize_t const n = ::recv(fd.lowlevel_fd(), p.tail(), p.tailroom(), receiveFlags);
    Errno const err;
    readMeasure.end();

    if (n < 0) {
        if (err.value() != EAGAIN)
            on_error("read error: " + text(err));
        return;
    }
    if (n == 0) {
        // An orderly close by the peer fails the connection like any other loss.
        on_error("read error: " + text(err));
        return;
    }
    p.put(static_cast<unsigned>(n));
    // Everything sent while this read is handled goes out in one write at its end.
    begin_batch();
    on_message(p);
    end_batch();
}

bool StrmProtocol::end_batch()
{
    batching = false;
    return flush();
}

void StrmProtocol::message(Packet& p)
{
    unsigned const length = p.length();
    if (batching && fd.is_valid()) {
        // A packet that does not fit behind the ones held back is not sent before them.
        if (batched + length > batchCapacity && !flush())
            return;
        if (length <= batchCapacity - batched) {
            if (!batch)
                batch.reset(new unsigned char[batchCapacity]);
            if (length > 0)
                std::memcpy(batch.get() + batched, p.bytes(), length);
            batched += length;
            return;
        }
    }
    std::string failure;
    if (!write_out(p.bytes(), length, failure))
        on_error(failure);
}

bool StrmProtocol::flush()
{
    if (batched == 0)
        return true;
    unsigned const length = batched;
    batched = 0;
    std::string failure;
    if (write_out(batch.get(), length, failure))
        return true;
    on_error(failure);
    return false;
}

bool StrmProtocol::write_out(unsigned char const* bytes, unsigned length, std::string& failure)
{
    writeMeasure.begin();
    uint32_t const t0 = Mux::milliseconds();
    unsigned done = 0;

    while (done < length) {
        ssize_t const n = ::send(fd.lowlevel_fd(), bytes + done, length - done, sendFlags);
        if (n >= 0) {
            done += static_cast<unsigned>(n);
            continue;
        }
        Errno const err;
        if (err.value() == EINTR)
            continue;
        if (err.value() != EAGAIN) {
            writeMeasure.end();
            failure = "write error: " + text(err);
            report_write_failure("write error", text(err));
            return false;
        }
        // Counted once for the whole write. Compared unsigned, so that a clock stepping
        // back during the wait ends it instead of stretching it.
        uint32_t const elapsed = Mux::milliseconds() - t0;
        bool drained = false;
        if (elapsed < writeBudget) {
            multiplexer.resetWD();
            pollfd entry{fd.lowlevel_fd(), POLLOUT, 0};
            int const result = pollFunction(&entry, 1, static_cast<int>(writeBudget - elapsed));
            int const pollErrno = errno;
            multiplexer.resetWD();
            drained = result == 1 || (result < 0 && pollErrno == EINTR);
        }
        if (!drained) {
            writeMeasure.end();
            failure = "write timeout";
            report_write_failure("write timeout", std::string());
            return false;
        }
    }
    writeMeasure.end();
    return true;
}

void StrmProtocol::report_write_failure(char const* what, std::string const& error)
{
    std::cerr << ext::header(this) << what << ", sendbuf=" << sendbuf_space()
              << ", recvbuf=" << recvbuf_space() << ", free=" << free_space()
              << ", inq=" << inq_space() << ", outq=" << outq_space();
    if (!error.empty())
        std::cerr << ", error=" << error;
    std::cerr << std::endl;
    ++overflow;
}

void StrmProtocol::on_error(std::string const& text)
{
    // Nothing more goes to a socket that failed.
    batched = 0;
    release();
    on_deactivate(Status(new Protocol_status_error(this, text)));
}
