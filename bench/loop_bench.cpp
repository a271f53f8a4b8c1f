// Cost of one pass of the poll loop as attached events and pending timers grow.
// Each benchmark iteration is one loop pass; the first attached event drives the benchmark.

#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

struct Readable {
    Fd r, w;
    Readable()
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK) == 0) {
            r = Fd(fds[0]);
            w = Fd(fds[1]);
            ssize_t n = ::write(fds[1], "x", 1);
            (void)n;
        }
    }
};

struct Idle {
    Fd r, w;
    Idle()
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK) == 0) {
            r = Fd(fds[0]);
            w = Fd(fds[1]);
        }
    }
};

struct Driver {
    benchmark::State* state;
    Event event;
    void onEvent(int, short)
    {
        if (!state->KeepRunning())
            multiplexer.terminate();
    }
};

struct Sink {
    Event event;
    unsigned long seen = 0;
    void onEvent(int, short revents) { seen += static_cast<unsigned short>(revents); }
};

struct Nothing {
    Timer timer;
    void onTimer() {}
};

void raiseDescriptorLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// Every attached event is ready, so every pass services all of them.
void BM_PassAllEventsReady(benchmark::State& state)
{
    raiseDescriptorLimit();
    Readable ready;
    Driver driver{&state, {}};
    driver.event.Bind("Driver::onEvent", &Driver::onEvent, &driver);
    driver.event.Schedule(ready.r, POLLIN);
    std::vector<std::unique_ptr<Sink>> sinks;
    for (int64_t i = 1; i < state.range(0); ++i) {
        sinks.push_back(std::make_unique<Sink>());
        sinks.back()->event.Bind("Sink::onEvent", &Sink::onEvent, sinks.back().get());
        sinks.back()->event.Schedule(ready.r, POLLIN);
    }
    multiplexer.run(false, true);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PassAllEventsReady)->RangeMultiplier(4)->Range(1, 4096);

// One event ready among many idle ones: the usual shape of a busy server.
void BM_PassOneReadyManyIdle(benchmark::State& state)
{
    raiseDescriptorLimit();
    Readable ready;
    Idle idle;
    Driver driver{&state, {}};
    driver.event.Bind("Driver::onEvent", &Driver::onEvent, &driver);
    driver.event.Schedule(ready.r, POLLIN);
    std::vector<std::unique_ptr<Sink>> sinks;
    for (int64_t i = 1; i < state.range(0); ++i) {
        sinks.push_back(std::make_unique<Sink>());
        sinks.back()->event.Bind("Sink::onEvent", &Sink::onEvent, sinks.back().get());
        sinks.back()->event.Schedule(idle.r, POLLIN);
    }
    multiplexer.run(false, true);
}
BENCHMARK(BM_PassOneReadyManyIdle)->RangeMultiplier(4)->Range(1, 4096);

// Pending timers far in the future do not slow a pass down.
void BM_PassWithPendingTimers(benchmark::State& state)
{
    Readable ready;
    Driver driver{&state, {}};
    driver.event.Bind("Driver::onEvent", &Driver::onEvent, &driver);
    driver.event.Schedule(ready.r, POLLIN);
    std::vector<std::unique_ptr<Nothing>> timers;
    for (int64_t i = 0; i < state.range(0); ++i) {
        timers.push_back(std::make_unique<Nothing>());
        timers.back()->timer.set(3600000 + static_cast<unsigned>(i), &Nothing::onTimer, timers.back().get());
    }
    multiplexer.run(false, true);
}
BENCHMARK(BM_PassWithPendingTimers)->RangeMultiplier(4)->Range(1, 4096);

// Arming and cancelling one timer among many pending ones.
void BM_ArmAndCancelAmongPendingTimers(benchmark::State& state)
{
    std::vector<std::unique_ptr<Nothing>> timers;
    for (int64_t i = 0; i < state.range(0); ++i) {
        timers.push_back(std::make_unique<Nothing>());
        timers.back()->timer.set(60000 + static_cast<unsigned>(i), &Nothing::onTimer, timers.back().get());
    }
    Nothing probe;
    for (auto _ : state) {
        probe.timer.set(120000, &Nothing::onTimer, &probe);
        probe.timer.reset();
    }
}
BENCHMARK(BM_ArmAndCancelAmongPendingTimers)->RangeMultiplier(4)->Range(1, 4096);

} // namespace

int main(int argc, char** argv)
{
    std::clog.setstate(std::ios::badbit); // every run ends with the loop's own farewell line
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
