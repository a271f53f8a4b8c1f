// Cost of a call through the board's device seam next to the plain system call. On the board
// (GW_BOARD=real) the seam is the system call itself and the two figures match; the simulated
// build shows what its descriptor look-up and model dispatch add.

#include "board/device.h"
#include "board/hal.h"
#include "board/record.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>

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

// The TDM switch's refresh request (a disable of an output that is off already), as the loop
// makes 128 of them a pass: the board requests per second the seam carries.
void BM_SeamSwitchRefresh(benchmark::State& state)
{
    int const fd = Board::open(Board::Hal::path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("no /dev/hal here");
        return;
    }
    std::uint8_t record[Board::Hal::channelRecordSize];
    Board::RecordWriter(record, sizeof record).i32(8192 + 100);
    for (auto _ : state)
        benchmark::DoNotOptimize(Board::ioctl(fd, Board::Hal::muxDisable, record));
    state.SetItemsProcessed(state.iterations());
    Board::close(fd);
}
BENCHMARK(BM_SeamSwitchRefresh);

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
