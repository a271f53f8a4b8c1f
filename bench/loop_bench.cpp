// Cost of one pass of the poll loop as attached events and pending timers grow.
// Each benchmark iteration is one loop pass; the first attached event drives the benchmark.

#include "bench/loop_farewell.h"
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

// A pipe; `ready` leaves one byte in it for good, so its read end always polls readable.
struct Pipe {
    Fd r, w;
    explicit Pipe(bool ready)
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK) != 0)
            return;
        r = Fd(fds[0]);
        w = Fd(fds[1]);
        if (ready && ::write(fds[1], "x", 1) != 1)
            r.close();
    }
};

// The first attached event: it is serviced once per pass and ends the loop with the benchmark.
struct Driver {
    benchmark::State* state;
    Event event;
    Driver(benchmark::State& s, Fd const& ready) : state(&s)
    {
        event.Bind("Driver::onEvent", &Driver::onEvent, this);
        event.Schedule(ready, POLLIN);
    }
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

std::vector<std::unique_ptr<Sink>> attachSinks(int64_t n, Fd const& fd)
{
    std::vector<std::unique_ptr<Sink>> sinks;
    for (int64_t i = 0; i < n; ++i) {
        sinks.push_back(std::make_unique<Sink>());
        sinks.back()->event.Bind("Sink::onEvent", &Sink::onEvent, sinks.back().get());
        sinks.back()->event.Schedule(fd, POLLIN);
    }
    return sinks;
}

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
    Pipe ready(true);
    Driver driver(state, ready.r);
    auto sinks = attachSinks(state.range(0) - 1, ready.r);
    multiplexer.run(false, true);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PassAllEventsReady)->RangeMultiplier(4)->Range(1, 4096);

// One event ready among many idle ones: the usual shape of a busy server.
void BM_PassOneReadyManyIdle(benchmark::State& state)
{
    raiseDescriptorLimit();
    Pipe ready(true), idle(false);
    Driver driver(state, ready.r);
    auto sinks = attachSinks(state.range(0) - 1, idle.r);
    multiplexer.run(false, true);
}
BENCHMARK(BM_PassOneReadyManyIdle)->RangeMultiplier(4)->Range(1, 4096);

// Pending timers far in the future do not slow a pass down.
void BM_PassWithPendingTimers(benchmark::State& state)
{
    Pipe ready(true);
    Driver driver(state, ready.r);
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
    DropLoopFarewell quiet; // every run ends with the loop's own farewell line
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
