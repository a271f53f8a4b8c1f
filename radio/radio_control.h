#ifndef RADIO_RADIO_CONTROL_H
#define RADIO_RADIO_CONTROL_H
// The base of the radio controls: one header-extension session of "/dev/rtp_ext" bound to a
// radio slot's RTP session, its descriptor event, a periodic status timer, the driver's source
// filter and the log prefix. It knows no packet format: the VORN and ED-137 controls derive
// from it, decode what is read and encode what is written.
//
// Three kinds of session, fixed by the constructor: ExtAttachInit opens its own session,
// initialises it and binds it to the slot's RTP session; ExtInitOnly opens and initialises one
// without binding it; RtpAttach binds the slot's RTP session to an extension session another
// process holds, and has none of its own.
//
// Times are taken on the monotonic clock, so that stepping the time of day neither fakes nor
// hides a silence. The source filter's recorded state changes only once the driver has taken
// the request, so a refused request is made again by the next call.

#include "board/device.h"
#include "board/rtp_ext.h"
#include "messages/TERM.h"
#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/timer.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace RTPSignalling {

using rtp_ext_init_params = Board::rtp_ext_init_params;
using rtp_ext_attach_session_params = Board::rtp_ext_attach_session_params;
using rtp_attach_session_params = Board::rtp_attach_session_params;
using rtp_ext_source_params = Board::rtp_ext_source_params;
using rtp_ext_filter_params = Board::rtp_ext_filter_params;

// "/dev/rtp_ext".
char const* GetRtpExtDevName();

// What a radio slot holds of its control.
class IRadioController {
public:
    virtual ~IRadioController() = default;
    // A whole radio status from the controller; false when it is not this control's protocol.
    virtual bool SendASNToChan(TERM::RadioStatus::ConstRef status);
    // One radio command from the controller; false when it is not taken.
    virtual bool SendASNToChan(TERM::RadioModifier::ConstRef modifier);
    // The radio's squelch as the controller last gave it.
    virtual bool GetSQU();
};

// The control's own callbacks.
class IRadioIntController {
public:
    virtual ~IRadioIntController() = default;
    // The extension descriptor reported events.
    virtual void OnRtpExtEvent(int fd, short revents);
    // One status tick at clock value `now`; the delay in ms until the next one.
    virtual unsigned long ProcessRadioStatus(std::uint32_t now, unsigned long interval);
};

// Implemented by the radio slot: what the control reports.
class IRadioControlNotify {
public:
    virtual ~IRadioControlNotify() = default;
    // A radio report for the controller.
    virtual void RadioControlNotify(TERM::RtpRadioRequest const&) {}
    // The radio session must be aborted with this reason.
    virtual void RadioControlNotify(int) {}
};

class RadioControl : public IRadioController, private IRadioIntController {
public:
    enum RadioControlType { ExtAttachInit = 0, RtpAttach = 1, ExtInitOnly = 2 };
    enum RadioControlMode { GW = 0, WS = 1 };

    // What the read and write paths count; nothing reads them but tests.
    struct Statistics {
        std::uint32_t src_queries = 0;
        std::uint32_t rx_packets = 0;
        std::uint32_t tx_packets = 0;
        std::uint32_t rx_bytes = 0;
        std::uint32_t tx_bytes = 0;
        std::int32_t pack_error = 0;
        std::int32_t unpack_error = 0;
        std::int32_t src_errno = 0;
        std::int32_t rx_errno = 0;
        std::int32_t tx_errno = 0;
    };

    // Every constructor copies its records and starts the session at once.
    RadioControl(int channel, rtp_ext_attach_session_params const& attach, rtp_ext_init_params const& init);
    explicit RadioControl(rtp_ext_init_params const& init);
    // Keeps a duplicate of the slot's RTP session descriptor.
    RadioControl(int channel, Fd const& rtp, rtp_attach_session_params const& attach);
    // Issues no driver request: the owner stops the session first.
    ~RadioControl() override;

    void Bind(IRadioControlNotify* listener) { notify = listener; }
    void UnBind() { notify = nullptr; }
    void SetDebug(bool on) { debug = on; }
    void SetRadioControlMode(RadioControlMode m) { mode = m; }
    // On arms the status timer for one interval (a pending tick is replaced); off cancels it.
    void SetTimerEnable(bool on);
    // Takes effect at the next arming.
    void SetTimerInterval(unsigned long ms) { interval = ms; }
    // Starts the session as its kind says; false (logged) when it cannot. `reopen` false keeps
    // an init-only session as it is.
    bool RtpExtStart(bool reopen);
    // Ends an own bound session (detach, close); the other kinds keep theirs. Always true.
    bool RtpExtStop();
    // Names the slot's RTP session as it is now, for the next RtpExtStart: after a codec change
    // the slot's session has a new descriptor, and the one named at creation may be closed or
    // another session's.
    void SetRtpSession(Fd const& rtp);
    // The session as the kind wants it: an own session open and initialised (bound for
    // ExtAttachInit), or the RTP session bound.
    bool IsSessionUp() const { return sessionUp; }

    RadioControlType GetType() const { return type; }
    RadioControlMode GetMode() const { return mode; }
    bool IsTimerEnabled() const { return timer_enabled; }
    bool IsTimerRunning() const { return status_timer.is_running(); }
    unsigned long GetInterval() const { return interval; }
    bool IsDebug() const { return debug; }
    Statistics const& GetStatistics() const { return stats; }
    bool IsFilterOn() const { return filter_on; }
    std::uint32_t GetFilterAddr() const { return filter.addr; } // a number: 127.0.0.1 is 0x7F000001
    int GetExtFd() const { return ext_fd.lowlevel_fd(); }

    // The log-line prefix: "rtp_ext[<id>] <local time>:" ("rtp_ext <local time>:" for an
    // init-only session).
    std::string const& GetPrefix();

protected:
    // The clock every time stamp of the controls is on (ms, wrapping).
    static std::uint32_t Now();

    // Sets the driver's source filter to addr (network order) while `on`, removes it otherwise;
    // asks the driver only when that changes the filter. A control bound to another process's
    // session (RtpAttach) asks nothing. Always 0.
    int UpdateAccess(bool on, in_addr const& addr);

    // Until a read gives 0 or less: the source of the next content into `source`, then one read;
    // each content that came goes to content(bytes, length).
    template <class Content>
    void ReadContents(Content&& content);

    // Reads a burst and hands each run of consecutive records from one sender to process() once,
    // as the last record of the run. parse(bytes, length, record) fills a record and says whether
    // it parsed; differs(a, b) whether two records come from different senders.
    template <class Record, class Parse, class Differs, class Process>
    void ReadBurst(Record& rx, Record& held, Parse&& parse, Differs&& differs, Process&& process);

    // A session that failed: its events are no longer watched (one log line), so the loop does
    // not come back to it on every pass; writes and the status timer go on.
    void StopEvents(char const* why);

    // Writes the `packed` bytes of buf as one content (a pack result of 0 or less is counted
    // and nothing written); the write's result.
    int SendContent(unsigned char const* buf, int packed);

    RadioControlType type;
    Fd rtp_fd;
    Fd ext_fd;
    Event ext_event;
    Timer status_timer;
    rtp_attach_session_params rtp_attach;
    rtp_ext_attach_session_params ext_attach;
    rtp_ext_init_params ext_init;
    rtp_ext_source_params source;
    RadioControlMode mode = GW;
    Statistics stats;
    std::uint32_t last_time = 0;
    unsigned long interval = 1000;
    unsigned long id = 0;
    bool debug = false;
    bool timer_enabled = false;
    bool filter_on = false;
    rtp_ext_filter_params filter;
    IRadioControlNotify* notify = nullptr;
    std::string prefix;

private:
    // Reads nothing: a trace line when debugging. The protocol classes replace it.
    void OnRtpExtEvent(int fd, short revents) override;
    void Init(RadioControlType t);
    bool OpenSession(bool bind);
    void OnExtEvent(int fd, short revents);
    void OnProcessStatus(Timer*);

    bool sessionUp = false;
};

template <class Content>
void RadioControl::ReadContents(Content&& content)
{
    for (;;) {
        std::uint8_t record[Board::rtpExtSourceParamsSize] = {};
        int const asked = ext_fd.is_valid() ? Board::ioctl(ext_fd.lowlevel_fd(), Board::RTP_EXT_SOURCE, record) : -1;
        if (asked > 0)
            ++stats.src_queries;
        else if (asked < 0)
            stats.src_errno = ext_fd.is_valid() ? errno : EBADF;
        source = Board::unpackSource(record);
        unsigned char buffer[1024];
        ssize_t const n = ext_fd.is_valid() ? Board::read(ext_fd.lowlevel_fd(), buffer, sizeof buffer) : -1;
        if (n <= 0) {
            if (n < 0) {
                stats.rx_errno = ext_fd.is_valid() ? errno : EBADF;
                if (stats.rx_errno != EAGAIN && stats.rx_errno != EWOULDBLOCK)
                    StopEvents(std::strerror(stats.rx_errno));
            }
            return;
        }
        stats.rx_bytes += static_cast<std::uint32_t>(n);
        content(buffer, static_cast<int>(n));
    }
}

template <class Record, class Parse, class Differs, class Process>
void RadioControl::ReadBurst(Record& rx, Record& held, Parse&& parse, Differs&& differs, Process&& process)
{
    int count = 0;
    ReadContents([&](unsigned char const* bytes, int length) {
        if (!parse(bytes, length, rx))
            return;
        ++stats.rx_packets;
        if (count > 0 && differs(rx, held))
            process(held);
        held = rx;
        ++count;
    });
    if (count > 0)
        process(held);
}

} // namespace RTPSignalling

#endif
