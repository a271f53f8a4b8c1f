/*
 * Drives one session with the rtp_ext device for a radio slot. The constructor picks one of three
 * modes, which fixes what start and stop do: open, init and attach an extension session; attach an
 * existing RTP descriptor; or open and init only. When an extension descriptor is open, it is
 * polled for input, and events go to the overridable OnRtpExtEvent. A timer repeatedly calls
 * ProcessRadioStatus, whose answer sets the next delay. The control also sets or clears the
 * device's source-address filter and writes packed extensions, keeping send statistics. The
 * interface defaults here do nothing and answer false or the given interval.
 */
#include "radio/radio_control.h"

#include "runtime/clock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>

#include <cstdio>
#include <iostream>

namespace RTPSignalling {

char const* GetRtpExtDevName()
{
    return "/dev/rtp_ext";
}

// By default no status is forwarded to the channel, and the answer is false.
bool IRadioController::SendASNToChan(TERM::RadioStatus::ConstRef)
{
    return false;
}

bool IRadioController::SendASNToChan(TERM::RadioModifier::ConstRef)
{
    return false;
}

// By default the squelch reads as off.
bool IRadioController::GetSQU()
{
    return false;
}

void IRadioIntController::OnRtpExtEvent(int, short) {}

unsigned long IRadioIntController::ProcessRadioStatus(std::uint32_t, unsigned long interval)
{
    // Answering the interval unchanged keeps the timer on the same period.
    return interval;
}

namespace {

// A request with a record packed by the caller; an empty descriptor fails like a refused one.
template <std::size_t N>
int request(Fd const& fd, Board::RequestWord word, std::uint8_t (&record)[N])
{
    // Setting EBADF lets callers read errno the same way as for a refused request.
    if (!fd.is_valid()) {
        errno = EBADF;
        return -1;
    }
    return Board::ioctl(fd.lowlevel_fd(), word, record);
}

} // namespace

RadioControl::RadioControl(int channel, rtp_ext_attach_session_params const& attach, rtp_ext_init_params const& init)
    : ext_attach(attach), ext_init(init), id(static_cast<unsigned long>(channel))
{
    // Init starts the session at once, so the parameters must be complete when the control is
    // built.
    Init(ExtAttachInit);
}

RadioControl::RadioControl(rtp_ext_init_params const& init) : ext_init(init), id(0)
{
    Init(ExtInitOnly);
}

RadioControl::RadioControl(int channel, Fd const& rtp, rtp_attach_session_params const& attach)
    : rtp_fd(rtp), rtp_attach(attach), id(static_cast<unsigned long>(channel))
{
    Init(RtpAttach);
}

RadioControl::~RadioControl() = default;

std::uint32_t RadioControl::Now()
{
    return Mux::monotonicMilliseconds();
}

void RadioControl::Init(RadioControlType t)
{
    type = t;
    last_time = Now();
    // This is the period the status timer uses when SetTimerEnable turns it on.
    interval = 1000;
    filter_on = false;
    timer_enabled = false;
    debug = false;
    notify = nullptr;
    // Bound once: a session started again after a stop reuses the handler.
    ext_event.Bind("RadioControl::OnRtpExtEvent", &RadioControl::OnExtEvent, this);
    // With reopen true, the ExtInitOnly mode opens its session here too.
    RtpExtStart(true);
}

void RadioControl::OnExtEvent(int fd, short revents)
{
    // An error or hang-up without data would be reported on every poll.
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) && !(revents & POLLIN)) {
        StopEvents("the session failed");
        return;
    }
    // Other events, including data arriving with an error flag, go to the overridable handler.
    OnRtpExtEvent(fd, revents);
}

void RadioControl::StopEvents(char const* why)
{
    // Stopping twice logs only once.
    if (!ext_event.IsActive())
        return;
    std::cerr << GetPrefix() << "fail to read extensions: " << why << ", extension events stopped" << std::endl;
    ext_event.Release();
}

void RadioControl::OnRtpExtEvent(int, short revents)
{
    if ((revents & POLLIN) && debug)
        std::clog << GetPrefix() << "receive extension packet(s)!" << std::endl;
}

bool RadioControl::OpenSession(bool bind)
{
    // ext_fd is replaced only after every request has succeeded, so a failed open leaves the
    // previous descriptor in place.
    Fd session(Board::open(GetRtpExtDevName(), O_RDWR | O_CLOEXEC));
    if (!session.is_valid()) {
        std::cerr << GetPrefix() << "create rtp_ext session fail !!!" << std::endl;
        return false;
    }
    std::uint8_t init[Board::rtpExtInitParamsSize];
    Board::pack(ext_init, init);
    if (request(session, Board::RTP_EXT_INIT, init) < 0) {
        std::cerr << GetPrefix() << "init rtp_ext session fail !!!" << std::endl;
        return false;
    }
    if (bind) {
        std::uint8_t attach[Board::rtpExtAttachParamsSize];
        Board::pack(ext_attach, attach);
        if (request(session, Board::RTP_EXT_ATTACH, attach) < 0) {
            std::cerr << GetPrefix() << "attach rtp_ext session fail !!!" << std::endl;
            return false;
        }
    }
    ext_fd = std::move(session);
    // Reading extensions is left to the handler; this only waits for the descriptor to become
    // readable.
    ext_event.Schedule(ext_fd, POLLIN);
    return true;
}

bool RadioControl::RtpExtStart(bool reopen)
{
    switch (type) {
    case ExtAttachInit:
        sessionUp = OpenSession(true);
        return sessionUp;
    case RtpAttach: {
        std::uint8_t attach[Board::rtpExtAttachParamsSize];
        Board::pack(rtp_attach, attach);
        // This mode opens no extension descriptor, so no extension events are scheduled for it.
        sessionUp = request(rtp_fd, Board::RTP_ATTACH_SESSION, attach) >= 0;
        if (!sessionUp)
            std::cerr << GetPrefix() << "attach rtp session fail !!!" << std::endl;
        return sessionUp;
    }
    case ExtInitOnly:
        // A start without reopen leaves the init-only session as it is and reports success.
        if (!reopen)
            return true;
        sessionUp = OpenSession(false);
        return sessionUp;
    }
    return false;
}

bool RadioControl::RtpExtStop()
{
    // Only the mode that attached a session here detaches it; the other modes have nothing to
    // undo.
    if (type != ExtAttachInit)
        return true;
    // A control whose session never came up has nothing to release.
    if (ext_fd.is_valid()) {
        std::uint8_t attach[Board::rtpExtAttachParamsSize];
        Board::pack(ext_attach, attach);
        if (request(ext_fd, Board::RTP_EXT_DETACH, attach) < 0)
            std::cerr << GetPrefix() << "detach rtp_ext session fail !!!" << std::endl;
    }
    ext_fd.close();
    ext_event.Release();
    sessionUp = false;
    return true;
}

void RadioControl::SetRtpSession(Fd const& rtp)
{
    // The raw descriptor is stored for the next attach request; the init-only mode ignores the
    // call.
    if (type == ExtAttachInit)
        ext_attach.fd_rtp = rtp.lowlevel_fd();
    else if (type == RtpAttach)
        rtp_fd = rtp;
}

void RadioControl::SetTimerEnable(bool on)
{
    timer_enabled = on;
    if (on)
        status_timer.set(static_cast<unsigned>(interval), &RadioControl::OnProcessStatus, this);
    else
        status_timer.reset();
}

void RadioControl::OnProcessStatus(Timer*)
{
    // The period is captured before ProcessRadioStatus runs. Its answer sets only the next delay
    // and does not change `interval`. For example, the base version answers the period, so the
    // timer keeps a steady rate.
    unsigned long const period = interval;
    last_time = Now();
    unsigned long const next = ProcessRadioStatus(last_time, period);
    status_timer.set(static_cast<unsigned>(next), &RadioControl::OnProcessStatus, this);
}

int RadioControl::UpdateAccess(bool on, in_addr const& addr)
{
    // Bound to an extension session another process holds: the filter is that session's, and
    // this control has no descriptor to ask it on.
    if (type == RtpAttach)
        return 0;
    // The filter address is kept in host order. Asking for the filter already in place, or turning
    // it off while it is off, sends nothing.
    std::uint32_t const wanted = on ? ntohl(addr.s_addr) : 0;
    if (on ? filter_on && filter.addr == wanted : !filter_on)
        return 0;
    rtp_ext_filter_params next;
    next.addr = wanted;
    std::uint8_t record[Board::rtpExtFilterParamsSize];
    Board::pack(next, record);
    // The state changes only once the driver took it, so that the next call tries again.
    if (request(ext_fd, on ? Board::RTP_EXT_FILTER : Board::RTP_EXT_UNFILTER, record) < 0) {
        std::cerr << GetPrefix() << (on ? "set filer rtp_ext session fail !!!" : "reset filer rtp_ext session fail !!!")
                  << std::endl;
        // Failures are only logged, and the answer is 0 either way.
        return 0;
    }
    filter = next;
    filter_on = on;
    return 0;
}

int RadioControl::SendContent(unsigned char const* buf, int packed)
{
    if (packed <= 0) {
        // A non-positive packed length is the packer's result code; it is kept in the statistics,
        // and nothing is written.
        stats.pack_error = packed;
        return 0;
    }
    // A missing descriptor counts as a failed write with EBADF.
    ssize_t const n = ext_fd.is_valid() ? Board::write(ext_fd.lowlevel_fd(), buf, static_cast<std::size_t>(packed)) : -1;
    if (n > 0) {
        stats.tx_bytes += static_cast<std::uint32_t>(n);
        ++stats.tx_packets;
    } else if (n < 0) {
        stats.tx_errno = ext_fd.is_valid() ? errno : EBADF;
    }
    return static_cast<int>(n);
}

std::string const& RadioControl::GetPrefix()
{
    Mux::timeval now;
    Mux::gettimeval(now);
    // The prefix is rebuilt on each call with the current time, and the returned reference holds
    // only until the next call.
    std::string const time = Mux::timevaltostring(now);
    char text[255];
    if (type == ExtInitOnly)
        std::snprintf(text, sizeof text, "rtp_ext %s:", time.c_str());
    else
        std::snprintf(text, sizeof text, "rtp_ext[%lu] %s:", id, time.c_str());
    prefix = text;
    return prefix;
}

} // namespace RTPSignalling
