#include "hardware/hdlc.h"

#include "board/device.h"
#include "board/mcc.h"
#include "hardware/hw_mux.h"
#include "infra/traces.h"
#include "runtime/ext.h"
#include "runtime/fd.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

char const mccDevice[] = "/dev/mcc/ctl";

// Everything the channel hears before its user binds, and after it unbinds, goes here.
class Stub : public HDLC::Notify {
public:
    void on_hdlc_receive(Packet&) override {}
    void on_hdlc_error(Cause::Type) override {}
    void on_hdlc_ready() override {}
};

HDLC::Notify* stub()
{
    static Stub receiver;
    return &receiver;
}

// The allocate record's channel type for a mode; -1 for a mode that does not exist.
std::int32_t channelType(std::int32_t mode)
{
    switch (mode) {
    case 0:
        return Board::MCC_TYPE_SS7;
    case 1:
        return Board::MCC_TYPE_DATA;
    case 2:
        return Board::MCC_TYPE_BRI;
    default:
        return -1;
    }
}

} // namespace

HDLC::HDLC()
{
    unbind();
}

HDLC::~HDLC()
{
    event.Release();
}

void HDLC::bind(Notify* receiver)
{
    notify = receiver ? receiver : stub();
}

void HDLC::unbind()
{
    notify = stub();
}

bool HDLC::activate()
{
    deactivate();
    stats = Statistics();

    std::int32_t const type = channelType(params_.mode);
    if (type < 0) {
        std::cerr << ext::header(this) << "no such channel mode: " << params_.mode << std::endl;
        return false;
    }

    Fd device(Board::open(mccDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!device.is_valid()) {
        std::cerr << ext::header(this) << "fail to open MCC device: " << Errno() << std::endl;
        return false;
    }

    std::uint8_t record[Board::mccAllocateSize];
    Board::mcc_allocate allocate;
    allocate.type = type;
    allocate.rxPacketSize = 512;
    allocate.rxThreshold = 1;
    allocate.txThreshold = 4;
    Board::pack(allocate, record);
    if (Board::ioctl(device.lowlevel_fd(), Board::MCC_ALLOCATE, record) < 0) {
        Errno const error;
        std::cerr << ext::header(this) << "MCC_ALLOCATE fail: " << error << std::endl;
        return false;
    }

    int const mcc = Board::ioctl(device.lowlevel_fd(), Board::MCC_TIMESLOT, nullptr);
    if (mcc < 0) {
        Errno const error;
        std::cerr << ext::header(this) << "MCC_TIMESLOT fail: " << error << std::endl;
        return false;
    }

    // The switch reports its own refusals; the channel opens regardless.
    HwMux* mux = HwMux::instance();
    mux->Connect(mcc, params_.mode == 2 ? params_.tdm2 : params_.tdm);
    mux->Connect(params_.tdm, mcc);

    mcc_ = mcc;
    event.Bind("HDLC::OnEvent", &HDLC::on_event, this);
    // The event's copy becomes the channel's only descriptor when `device` goes.
    event.Schedule(device, POLLIN | POLLOUT);

    ready = false;
    if (traces.signalling.hdlc)
        std::clog << ext::header(this) << "activated" << std::endl;
    return true;
}

void HDLC::deactivate()
{
    event.Release();
    ready = false;
    mcc_ = -1;
    if (traces.signalling.hdlc)
        std::clog << ext::header(this) << "deactivated" << std::endl;
}

bool HDLC::hdlc_transmit(Packet& frame)
{
    if (frame.null() || frame.empty())
        return true;
    if (!event.IsActive()) {
        ++stats.txDiscard;
        return false;
    }
    if (traces.signalling.hdlc)
        std::clog << "HDLC[" << trunkNo_ << "]: tx " << frame << std::endl;

    ssize_t n;
    do
        n = Board::write(event.lowlevel_fd(), frame.bytes(), frame.length());
    while (n < 0 && errno == EINTR);

    if (n == static_cast<ssize_t>(frame.length())) {
        ++stats.txSU;
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Not kept: the user hears on_hdlc_ready once the driver takes frames again.
        ready = false;
        event.SetEvents(POLLIN | POLLOUT);
        return false;
    }
    // A frame the driver took only in part did not go out whole: a failed write too.
    ++stats.txError;
    return false;
}

void HDLC::on_event(int, short revents)
{
    if (revents & POLLIN) {
        do_read();
    } else if ((revents & (POLLERR | POLLHUP | POLLNVAL)) && event.IsActive()) {
        // Nothing to read, and the descriptor would be reported again on every pass: the
        // channel ends here as on a failed read.
        fail(revents & POLLHUP ? "channel hung up" : "channel failed");
        return;
    }
    if ((revents & POLLOUT) && !ready && event.IsActive()) {
        ready = true;
        event.SetEvents(POLLIN);
        notify->on_hdlc_ready();
    }
}

void HDLC::do_read()
{
    if (traces.signalling.hdlc)
        std::clog << ext::header(this) << "do_read" << std::endl;
    if (!event.IsActive()) {
        std::clog << ext::header(this) << "do_read: !m_event.IsActive()" << std::endl;
        return;
    }
    while (event.IsActive()) {
        Packet frame;
        InputPoolWait::Taken const taken = poolWait.take(frame);
        if (!taken) {
            if (taken.firstOfEpisode)
                std::cerr << ext::header(this) << "no packet buffer free: input waits" << std::endl;
            return;
        }
        ssize_t const n = Board::read(event.lowlevel_fd(), frame.tail(), frame.tailroom());
        if (n <= 0) {
            int const error = n < 0 ? errno : 0;
            if (n < 0 && error == EINTR)
                continue;
            if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
                return;
            // A read of nothing is the driver's end of the channel: reading again would only
            // spin, so the channel closes as for any other failure.
            fail(n == 0 ? "end of channel" : std::strerror(error));
            return;
        }
        frame.put(static_cast<unsigned>(n));
        if (traces.signalling.hdlc)
            std::clog << "HDLC[" << trunkNo_ << "]: rx " << frame << std::endl;
        ++stats.rxSU;
        notify->on_hdlc_receive(frame);
    }
}

void HDLC::fail(char const* why)
{
    std::cerr << ext::header(this) << "read error: " << why << std::endl;
    deactivate();
    notify->on_hdlc_error(Notify::Cause::readError);
}

void HDLC::PutHeader(std::ostream& os) const
{
    os << "hdlc" << " [" << trunkNo_ << "/" << params_.timeslot << "]: ";
}
