// Cost of a call through the board's device seam next to the plain system call. On the board
// (GW_BOARD=real) the seam is the system call itself and the two figures match; the simulated
// build shows what its descriptor look-up and model dispatch add.

#include "board/device.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

void BM_SystemWrite(benchmark::State& state)
{
    int const fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(fd, "PING", 4));
    ::close(fd);
}
BENCHMARK(BM_SystemWrite);

// A descriptor that is no board device's: what every call of the server's other code would
// pay if it went through the seam.
void BM_SeamWriteNotADevice(benchmark::State& state)
{
    int const fd = Board::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state)
        benchmark::DoNotOptimize(Board::write(fd, "PING", 4));
    Board::close(fd);
}
BENCHMARK(BM_SeamWriteNotADevice);

// The watchdog's ping, as the loop writes it once a second.
void BM_SeamWatchdogPing(benchmark::State& state)
{
    int const fd = Board::open("/dev/misc/gw-wd", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("no watchdog device here");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Board::write(fd, "PING", 4));
    Board::close(fd);
}
BENCHMARK(BM_SeamWatchdogPing);

void BM_SystemRequest(benchmark::State& state)
{
    int const fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (auto _ : state)
        benchmark::DoNotOptimize(::ioctl(fd, 0x40045602u, 0L));
    ::close(fd);
}
BENCHMARK(BM_SystemRequest);

void BM_SeamRequestNotADevice(benchmark::State& state)
{
    int const fd = Board::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (auto _ : state)
        benchmark::DoNotOptimize(Board::ioctlValue(fd, 0x40045602u, 0));
    Board::close(fd);
}
BENCHMARK(BM_SeamRequestNotADevice);

} // namespace

BENCHMARK_MAIN();
