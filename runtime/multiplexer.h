#ifndef RUNTIME_MULTIPLEXER_H
#define RUNTIME_MULTIPLEXER_H
// The single poll() loop of the process: descriptor events, one-shot timers, deferred calls
// and the hardware watchdog. One instance, the global `multiplexer`; everything else works
// from its callbacks. Attaching, detaching, arming and cancelling never allocate.

#include "runtime/dual_list.h"
#include "runtime/event.h"
#include "runtime/measure.h"
#include "runtime/timer.h"

#include <csignal>
#include <cstdint>
#include <vector>

#include <poll.h>
#include <sys/types.h>

class Dpc;
class TimerPoolPlugin;

class Multiplexer {
public:
    // The system calls the loop makes. Tests and the board's device layer replace them; the
    // defaults are the system's own poll(), open(), write() and close().
    using PollFn = int (*)(pollfd* fds, nfds_t n, int timeout);
    using OpenFn = int (*)(char const* path, int flags);
    using WriteFn = ssize_t (*)(int fd, void const* data, size_t length);
    using CloseFn = int (*)(int fd);

    // Every call the loop makes on the watchdog device; a null member means the system call.
    struct DeviceCalls {
        OpenFn open = nullptr;
        WriteFn write = nullptr;
        CloseFn close = nullptr;
    };

    class TimerPollNotify {
    public:
        virtual ~TimerPollNotify() = default;
        virtual void removeTimerPoolPlugin(TimerPoolPlugin* plugin) = 0;
    };

    Multiplexer();
    Multiplexer(Multiplexer const&) = delete;
    Multiplexer& operator=(Multiplexer const&) = delete;
    // Detaches and closes nothing: statics destroyed later may still detach.
    ~Multiplexer() = default;

    // Runs passes until terminate(). `watchdog` opens and drives the watchdog device;
    // `liveClock` false makes every clock reading return a sample taken once per pass.
    void run(bool watchdog, bool liveClock);
    // Safe from a signal handler.
    void terminate() { terminating = 1; }

    void attach(EventHandler* h);
    void detach(EventHandler* h);
    bool event_exists(EventHandler* h) const { return h->muxList != nullptr; }

    void set(TimerEvent* e);
    void reset(TimerEvent* e);

    void attach(Dpc* d);
    void dettach(Dpc* d);

    void hook(TimerPoolPlugin* p);
    void unhook(TimerPoolPlugin* p);

    // Steps of one pass; a wait of -1 means none.
    int timers_schedule();
    int timerPoll_schedule();
    void execute_dpc();

    // Where the loop's pass stands: firing the timers and running the first deferred-call
    // sweep, running the second sweep just before poll(), or neither. A deferred call whose
    // work is meant once a pass does it in one of the two sweeps.
    enum class Sweep { None, AfterTimers, BeforePoll };
    Sweep sweep() const { return sweep_; }

    void resetWD();

    // The loop's report of itself: its three measurements, the timing points and a table of
    // the handlers polled in the current pass.
    void dump(std::ostream& os) const;

    Measure const& dpcTransitions() const { return dpcMeasure; }
    Measure const& eventTransitions() const { return eventMeasure; }
    Measure const& timerTransitions() const { return timerMeasure; }
    unsigned pendingTimers() const { return timers.count(); }

    static void setPollFunction(PollFn fn);
    // Replaces all three device calls.
    static void setDeviceCalls(DeviceCalls const& calls);
    // Replaces the open alone; the write and close stay as they are.
    static void setDeviceOpen(OpenFn fn);

    static constexpr char const* watchdogDevice = "/dev/misc/gw-wd";
    static constexpr int maxTimerWait = 7200000; // two hours, in ms
    static constexpr int watchdogPeriod = 1000;  // ms

private:
    class PluginQuery;

    bool openWatchdog();
    void closeWatchdog();
    void pass(bool liveClock, uint32_t& lastPing);
    void poll(int wait, bool liveClock, uint32_t& lastPing);
    void service();
    void link(F_dual_list<EventHandler>& list, EventHandler* h);
    void unlink(EventHandler* h);

    F_sorted_list<TimerEvent> timers;
    F_dual_list<EventHandler> incoming;
    F_dual_list<EventHandler> serviced;
    F_dual_list<EventHandler> active;
    std::vector<pollfd> pollfds;
    std::vector<EventHandler*> polled; // the handler that filled each entry of pollfds
    std::vector<Dpc*> dpcs;            // sorted by address, each once
    std::vector<Dpc*> dpcSweep;        // the current sweep's copy; taken entries are null
    size_t sweepNext = 0;
    Sweep sweep_ = Sweep::None;
    volatile sig_atomic_t terminating = 0;
    Measure dpcMeasure;
    Measure eventMeasure;
    Measure timerMeasure;
    std::vector<TimerPoolPlugin*> plugins;
    TimerPollNotify* pollGuard = nullptr;
    int watchdogFd = -1;
};

extern Multiplexer multiplexer;

// The names of the set bits of a poll mask in bit order, joined by "|"; empty for none.
std::string PollEventAsText(short mask);

// A provider of an extra poll wait, asked once per pass while hooked.
class TimerPoolPlugin {
public:
    TimerPoolPlugin() = default;
    TimerPoolPlugin(TimerPoolPlugin const&) = delete;
    TimerPoolPlugin& operator=(TimerPoolPlugin const&) = delete;
    virtual ~TimerPoolPlugin() { timerUnhook(); }
    // The wanted wait in ms; negative for none.
    virtual int poll_timeout() = 0;

    void timerHook();
    void timerUnhook();

private:
    bool hooked = false;
};

#endif
