#ifndef TESTS_RUNTIME_VIRTUAL_TIME_H
#define TESTS_RUNTIME_VIRTUAL_TIME_H
// Drives the loop on a clock of the test's own: every time reading returns `now`, and a
// poll() that finds nothing ready returns at once after moving `now` on by its wait. Loop
// tests thus see exact waits and run without sleeping.

#include "runtime/clock.h"
#include "runtime/multiplexer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <poll.h>

struct VirtualTime {
    static inline uint64_t nowUs = 0;       // microseconds since the epoch
    static inline std::vector<int> waits;   // the wait of every poll(), in order
    // Called as every poll() returns, with the number of polls so far: where a test steps
    // the clock as the system would, while the loop sleeps.
    static inline std::function<void(size_t)> afterPoll;
    // What looks at the descriptors (the system's poll, or one that asks device models too).
    static inline int (*look)(pollfd*, nfds_t, int) = ::poll;

    static int source(Mux::timeval& tv)
    {
        tv = Mux::timeval(static_cast<int>(nowUs / 1000000), static_cast<int>(nowUs % 1000000));
        return 0;
    }

    static int poll(pollfd* fds, nfds_t n, int timeout)
    {
        waits.push_back(timeout);
        int r = look(fds, n, 0);
        if (r == 0) {
            if (timeout < 0) {
                ADD_FAILURE() << "the loop would wait forever";
                multiplexer.terminate();
            } else {
                nowUs += static_cast<uint64_t>(timeout) * 1000;
            }
        }
        if (afterPoll)
            afterPoll(waits.size());
        return r;
    }

    static uint32_t ms() { return Mux::milliseconds(); }

    static void install(uint64_t startMs)
    {
        nowUs = startMs * 1000;
        waits.clear();
        afterPoll = nullptr;
        look = ::poll;
        Mux::g_tv_time = Mux::timeval();
        Mux::setTimeSource(&VirtualTime::source);
        Multiplexer::setPollFunction(&VirtualTime::poll);
    }

    static void uninstall()
    {
        afterPoll = nullptr;
        look = ::poll;
        Mux::setTimeSource(nullptr);
        Multiplexer::setPollFunction(nullptr);
        Multiplexer::setDeviceCalls({});
        Mux::g_tv_time = Mux::timeval();
    }
};

#endif
