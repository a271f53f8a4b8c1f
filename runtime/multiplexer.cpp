/*
 * Runs the process's event loop as a series of passes. Each pass fires the due timers and runs
 * deferred calls, then asks the hooked plugins for a shorter wait. It moves newly attached
 * handlers into the active list and lets each one fill a pollfd, runs a second deferred-call
 * sweep, and then polls, pings the watchdog and services the handlers. Handlers move between the
 * incoming, active and serviced lists, and muxList names the list that holds each one. pollIndex
 * and the polled vector tie a handler to its pollfd slot for one pass only. Deferred calls and
 * plugins are swept from copies, so callbacks may remove entries during a sweep.
 */
#include "runtime/multiplexer.h"

#include "runtime/clock.h"
#include "runtime/dpc.h"
#include "runtime/ext.h"
#include "runtime/fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

int systemOpen(char const* path, int flags)
{
    return ::open(path, flags);
}

ssize_t systemWrite(int fd, void const* data, size_t length)
{
    return ::write(fd, data, length);
}

int systemClose(int fd)
{
    return ::close(fd);
}

// These are the calls the loop makes. The static setters replace them, and a null argument to a
// setter restores the system's own call.
Multiplexer::PollFn pollFunction = ::poll;
Multiplexer::OpenFn deviceOpen = systemOpen;
Multiplexer::WriteFn deviceWrite = systemWrite;
Multiplexer::CloseFn deviceClose = systemClose;

// Writes one watchdog command whole; a failure is reported after `failure` and gives false.
bool sendWatchdog(int fd, char const* command, char const* failure)
{
    size_t const length = std::strlen(command);
    ssize_t const n = deviceWrite(fd, command, length);
    if (n == static_cast<ssize_t>(length))
        return true;
    // A short write leaves errno as it was, so it is set to EIO to give the report a cause. A -1
    // keeps the errno that the write set.
    if (n >= 0)
        errno = EIO;
    Errno err;
    std::cerr << failure << err << std::endl;
    return false;
}

} // namespace

// Built before any other static object of the program, which may attach to it.
Multiplexer multiplexer __attribute__((init_priority(101)));

void Multiplexer::setPollFunction(PollFn fn)
{
    pollFunction = fn ? fn : ::poll;
}

void Multiplexer::setDeviceCalls(DeviceCalls const& calls)
{
    deviceOpen = calls.open ? calls.open : systemOpen;
    deviceWrite = calls.write ? calls.write : systemWrite;
    deviceClose = calls.close ? calls.close : systemClose;
}

void Multiplexer::setDeviceOpen(OpenFn fn)
{
    deviceOpen = fn ? fn : systemOpen;
}

Multiplexer::Multiplexer() = default;

// ---------------------------------------------------------------- handlers

void Multiplexer::link(F_dual_list<EventHandler>& list, EventHandler* h)
{
    // Recording the owning list lets unlink() remove the handler without knowing which list holds
    // it, and it is what event_exists() tests.
    list.insert_to_tail(h);
    h->muxList = &list;
}

void Multiplexer::unlink(EventHandler* h)
{
    h->muxList->remove(h);
    h->muxList = nullptr;
    // A handler detached after the poll set was built gets nothing from that poll.
    if (h->pollIndex >= 0) {
        // The bounds and identity test guard against a stale pollIndex. The slot is cleared only
        // if it still names this handler, so poll() skips it when copying revents.
        if (static_cast<size_t>(h->pollIndex) < polled.size() && polled[h->pollIndex] == h)
            polled[h->pollIndex] = nullptr;
        h->pollIndex = -1;
    }
}

void Multiplexer::attach(EventHandler* h)
{
    // A non-null muxList means the handler already sits on one of the lists. Linking it again
    // would put it into a second list.
    if (h->muxList) {
        std::cerr << "duplicate multiplexer attach \"" << h->event_name() << "\" ignored." << std::endl;
        return;
    }
    link(incoming, h);
}

void Multiplexer::detach(EventHandler* h)
{
    // A handler on no list has a null muxList, which unlink() would dereference.
    if (!h->muxList) {
        std::cerr << "indvalid Multiplexer::detach " << h->event_name() << std::endl;
        return;
    }
    unlink(h);
}

// ---------------------------------------------------------------- timers

void Multiplexer::set(TimerEvent* e)
{
    // Removing an armed timer first keeps each timer in the list at most once. timers_schedule()
    // stops at the first head that is not yet due, so this insert is relied on to keep later
    // expiries behind earlier ones.
    reset(e);
    timers.insert_to_tail_by_grown(e);
    e->pending = true;
}

void Multiplexer::reset(TimerEvent* e)
{
    if (!e->pending)
        return;
    timers.remove(e);
    e->pending = false;
}

int Multiplexer::timers_schedule()
{
    uint32_t const now = Mux::milliseconds();
    while (timers.count() != 0) {
        TimerEvent* first = *timers.begin();
        // The signed difference survives a wrap of the millisecond counter. For example, with now
        // = 5 just after a wrap and expiry = 0xFFFFFFF0, now - expiry is 21, which is not
        // negative, so the timer is due.
        if (static_cast<int32_t>(now - first->expiry) < 0)
            break;
        timers.remove_from_head();
        // The timer is unlinked and marked not pending before fire(), so the callback may call
        // set() on it again without reset() touching the list.
        first->pending = false;
        timerMeasure.begin();
        first->fire();
        timerMeasure.end();
    }

    // A deferred call attached by a timer callback is already in dpcs here, so it runs in this
    // same pass, before the wait is computed.
    execute_dpc();

    if (timers.count() == 0)
        return -1;
    TimerEvent* first = *timers.begin();
    // The wait is measured from the now read before any timer fired, so time spent in callbacks is
    // not subtracted. A head expiring at now + 250 gives 250.
    int32_t const wait = static_cast<int32_t>(first->expiry - now);
    if (wait >= 0 && wait <= maxTimerWait)
        return wait;

    // The clock stepped back by more than the longest wait, or a timer was armed too far
    // ahead: rather than sleep on a wrong figure, let everything fire a second from now.
    std::cerr << "******** RUNTIME ERROR CONDITION *************"
              << "Multiplexer::timers_schedule() invalid wait time detected!" << std::endl
              << "now = " << now << std::endl
              << "first = " << first->expiry << std::endl
              << "count = " << timers.count() << std::endl;
    // Every armed timer is moved, not only the head, and all get the same expiry, so the list
    // order stays consistent.
    for (auto it = timers.begin(); it != timers.end(); ++it)
        (*it)->expiry = now + 1000;
    return 1000;
}

// ---------------------------------------------------------------- deferred calls

void Multiplexer::attach(Dpc* d)
{
    // This is a binary search on the address-sorted vector. A Dpc already present is not added
    // again, so each one is invoked at most once per sweep.
    auto pos = std::lower_bound(dpcs.begin(), dpcs.end(), d, std::less<Dpc*>());
    if (pos == dpcs.end() || *pos != d)
        dpcs.insert(pos, d);
}

void Multiplexer::dettach(Dpc* d)
{
    auto pos = std::lower_bound(dpcs.begin(), dpcs.end(), d, std::less<Dpc*>());
    if (pos != dpcs.end() && *pos == d)
        dpcs.erase(pos);
    // Only entries not yet taken by the running sweep (from sweepNext on) are nulled. A Dpc
    // detached by an earlier call in the same sweep is then skipped, while entries already taken
    // stay as they are.
    for (size_t i = sweepNext; i < dpcSweep.size(); ++i)
        if (dpcSweep[i] == d)
            dpcSweep[i] = nullptr;
}

void Multiplexer::execute_dpc()
{
    // Sweeping a copy lets a Dpc attach or detach others, or itself, while the sweep runs. One
    // attached during the sweep waits for the next sweep.
    dpcSweep.assign(dpcs.begin(), dpcs.end());
    for (sweepNext = 0; sweepNext < dpcSweep.size();) {
        // sweepNext is advanced before Invoke(), so a dettach() from inside the call scans only
        // entries still to come.
        Dpc* d = dpcSweep[sweepNext++];
        if (!d)
            continue;
        dpcMeasure.begin();
        d->Invoke();
        dpcMeasure.end();
    }
    dpcSweep.clear();
    sweepNext = 0;
}

// ---------------------------------------------------------------- plugins

// Holds the plugins not yet asked during one query, so that a plugin may unhook itself
// or another while the query runs.
class Multiplexer::PluginQuery : public Multiplexer::TimerPollNotify {
public:
    // The query takes the whole plugin list and leaves plugins empty. timerPoll_schedule() pushes
    // each plugin back before asking it, so a plugin unhooked during the query is erased either
    // from plugins or from waiting.
    explicit PluginQuery(std::vector<TimerPoolPlugin*>& all) { waiting.swap(all); }
    void removeTimerPoolPlugin(TimerPoolPlugin* p) override
    {
        waiting.erase(std::remove(waiting.begin(), waiting.end(), p), waiting.end());
    }
    TimerPoolPlugin* next()
    {
        if (waiting.empty())
            return nullptr;
        TimerPoolPlugin* p = waiting.front();
        waiting.erase(waiting.begin());
        return p;
    }

private:
    std::vector<TimerPoolPlugin*> waiting;
};

void Multiplexer::hook(TimerPoolPlugin* p)
{
    // Duplicates are not checked here. The hooked flag of TimerPoolPlugin keeps timerHook() from
    // adding one plugin twice.
    plugins.push_back(p);
}

void Multiplexer::unhook(TimerPoolPlugin* p)
{
    plugins.erase(std::remove(plugins.begin(), plugins.end(), p), plugins.end());
    if (pollGuard)
        pollGuard->removeTimerPoolPlugin(p);
}

int Multiplexer::timerPoll_schedule()
{
    if (plugins.empty())
        return -1;
    PluginQuery query(plugins);
    pollGuard = &query;
    int result = -1;
    while (TimerPoolPlugin* p = query.next()) {
        plugins.push_back(p);
        int wait = p->poll_timeout();
        // The smallest non-negative wait wins. For example, plugins answering -1, 40 and 15 give
        // 15.
        if (wait >= 0 && (result < 0 || wait < result))
            result = wait;
    }
    pollGuard = nullptr;
    return result;
}

void TimerPoolPlugin::timerHook()
{
    if (!hooked)
        multiplexer.hook(this);
    hooked = true;
}

void TimerPoolPlugin::timerUnhook()
{
    if (hooked)
        multiplexer.unhook(this);
    hooked = false;
}

// ---------------------------------------------------------------- watchdog

bool Multiplexer::openWatchdog()
{
    watchdogFd = deviceOpen(watchdogDevice, O_WRONLY | O_CLOEXEC);
    if (watchdogFd < 0) {
        Errno err;
        std::cerr << "Mux: fail to open watchdog: " << err << std::endl;
        return false;
    }
    // If START fails, the descriptor is closed and reset to -1. The loop then behaves as if it had
    // no watchdog: pass() does not cap the wait and resetWD() writes nothing.
    if (!sendWatchdog(watchdogFd, "START", "Mux: fail to activate watchdog: ")) {
        deviceClose(watchdogFd);
        watchdogFd = -1;
        return false;
    }
    return true;
}

void Multiplexer::closeWatchdog()
{
    if (watchdogFd < 0)
        return;
    sendWatchdog(watchdogFd, "STOP", "Mux: stop watchdog failed: ");
    // The device is closed even when STOP could not be written.
    deviceClose(watchdogFd);
    watchdogFd = -1;
}

void Multiplexer::resetWD()
{
    if (watchdogFd >= 0)
        sendWatchdog(watchdogFd, "PING", "Mux: ping watchdog failed: ");
}

// ---------------------------------------------------------------- the loop

void Multiplexer::run(bool watchdog, bool liveClock)
{
    terminating = 0;
    // Zero makes the first poll() ping the watchdog at once.
    uint32_t lastPing = 0;
    if (watchdog)
        openWatchdog();
    // With a sampled clock, a first sample is taken before the first pass reads the time.
    if (!liveClock)
        Mux::mux_settimeofday();

    while (!terminating)
        pass(liveClock, lastPing);

    std::clog << "Mux: terminating..." << std::endl;
    closeWatchdog();
}

void Multiplexer::pass(bool liveClock, uint32_t& lastPing)
{
    ext::restoreStandardStreams();
    // sweep_ stays AfterTimers through every timer callback as well as the first deferred-call
    // sweep, and it is None while plugins are asked.
    sweep_ = Sweep::AfterTimers;
    int wait = timers_schedule();
    sweep_ = Sweep::None;
    int pluginWait = timerPoll_schedule();
    // This takes the shorter of the two waits, with -1 meaning none. Timers 500 and plugin 20 give
    // 20, and timers -1 and plugin 20 also give 20.
    if (pluginWait >= 0 && (wait < 0 || pluginWait < wait))
        wait = pluginWait;

    // Handlers attached since the last pass join the tail of the active list only here, so an
    // attach made during a callback takes effect in the next pass.
    while (EventHandler* h = incoming.remove_from_head()) {
        active.insert_to_tail(h);
        h->muxList = &active;
    }
    size_t const n = static_cast<size_t>(active.count());
    // The vectors are resized only when the handler count changes, so a steady set of handlers
    // polls without reallocating.
    if (pollfds.size() != n) {
        pollfds.resize(n);
        polled.resize(n);
    }
    size_t i = 0;
    for (auto it = active.begin(); it != active.end(); ++it, ++i) {
        EventHandler* h = *it;
        pollfd& entry = pollfds[i];
        entry.revents = 0;
        h->shedule_event(entry);
        polled[i] = h;
        // pollIndex records the slot so that unlink() can blank it if the handler is detached
        // before its revents are copied.
        h->pollIndex = static_cast<int>(i);
    }

    // A callback of this pass may already have asked to stop: waiting in poll() for
    // nothing, or taking an empty loop for a hang, would be wrong then.
    if (!terminating) {
        // With no timer or plugin wait and no descriptor, poll() would block forever, so the
        // process aborts.
        if (wait < 0 && pollfds.empty()) {
            std::cerr << "multiplexer: system hang detected!!!" << std::endl;
            std::abort();
        }
        // An open watchdog caps the wait at watchdogPeriod. A timer wait of 5000 becomes 1000, so
        // poll() returns in time for the next ping.
        if (watchdogFd >= 0 && (wait < 0 || wait > watchdogPeriod))
            wait = watchdogPeriod;

        sweep_ = Sweep::BeforePoll;
        execute_dpc();
        sweep_ = Sweep::None;
    }
    if (!terminating)
        poll(wait, liveClock, lastPing);

    // Clearing every slot and every pollIndex after the pass stops unlink() from blanking a slot
    // that a later pass has reused.
    for (size_t k = 0; k < polled.size(); ++k) {
        if (EventHandler* h = polled[k])
            h->pollIndex = -1;
        polled[k] = nullptr;
    }
}

void Multiplexer::poll(int wait, bool liveClock, uint32_t& lastPing)
{
    int const result = pollFunction(pollfds.data(), pollfds.size(), wait);
    // errno is saved at once because mux_settimeofday(), resetWD() and the clock reads come before
    // it is examined.
    int const pollErrno = errno;

    if (!liveClock)
        Mux::mux_settimeofday();

    uint32_t const now = Mux::milliseconds();
    // A ping is sent when none has been sent yet, when the clock went back, or when more than 999
    // ms have passed. For example, lastPing 1000 and now 2000 ping, but now 1999 does not.
    if (lastPing == 0 || lastPing > now || now - lastPing > 999) {
        lastPing = now;
        resetWD();
    }

    if (result < 0) {
        // An interrupted poll, as from a signal whose handler calls terminate(), ends the pass
        // quietly. Any other failure is fatal.
        if (pollErrno == EINTR)
            return;
        errno = pollErrno;
        Errno err;
        std::cerr << "multiplexer poll failed: " << err << std::endl;
        std::abort();
    }
    if (result == 0)
        return;
    // revents is copied only to handlers still in their slot. One detached during this pass has a
    // null slot and gets nothing.
    for (size_t k = 0; k < polled.size(); ++k)
        if (EventHandler* h = polled[k])
            h->revents = pollfds[k].revents;
    service();
}

void Multiplexer::service()
{
    while (!terminating) {
        // Each handler is moved onto serviced before svc_event(). A handler detached during a
        // callback is then removed from whichever list holds it, and none is serviced twice.
        EventHandler* h = active.remove_from_head();
        if (!h)
            break;
        serviced.insert_to_tail(h);
        h->muxList = &serviced;
        eventMeasure.begin();
        h->svc_event();
        eventMeasure.end();
    }
    // Handlers left unserviced by terminate() stay attached, behind the serviced ones, so
    // that a later run polls them again in their order.
    while (EventHandler* h = active.remove_from_head()) {
        serviced.insert_to_tail(h);
        h->muxList = &serviced;
    }
    // active is empty at this point, so the merge brings back the whole set in polled order. Each
    // muxList is then pointed back at active so that later unlink() calls remove from the right
    // list.
    active.merge(serviced);
    for (auto it = active.begin(); it != active.end(); ++it)
        (*it)->muxList = &active;
}
