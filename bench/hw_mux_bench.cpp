// Cost of the TDM switch front end through the board's device seam: one refresh step (the loop
// runs two of them on every pass, 128 disables each) and a connect with its disconnect, as a
// slot connect and disconnect command pay them. On the simulated board this includes the
// descriptor look-up and the switch model.

#include "hardware/hw_mux.h"

#include <benchmark/benchmark.h>

namespace {

void BM_RefreshStep(benchmark::State& state)
{
    HwMux mux;
    if (!mux.IsOpened()) {
        state.SkipWithError("no switch device here");
        return;
    }
    for (auto _ : state)
        mux.OnDPC();
    state.SetItemsProcessed(state.iterations() * HwMux::refreshBatch);
}
BENCHMARK(BM_RefreshStep);

void BM_ConnectAndDisconnect(benchmark::State& state)
{
    HwMux mux;
    if (!mux.IsOpened()) {
        state.SkipWithError("no switch device here");
        return;
    }
    int ch = 0;
    for (auto _ : state) {
        int const output = HwMux::busFirst + ch;
        benchmark::DoNotOptimize(mux.Connect(ch, output));
        benchmark::DoNotOptimize(mux.Disconnect(output));
        ch = (ch + 1) % HwMux::busOutputs;
    }
}
BENCHMARK(BM_ConnectAndDisconnect);

} // namespace

BENCHMARK_MAIN();
