// FillBuffer throughput: one 2048-frame call per iteration, four channels
// sounding, counters held near a chosen count so the phase arguments keep
// their magnitude. Frames per second appear as items_per_second.
// BM_FillBuffer is what playback runs (the kernel chosen for this
// processor); BM_Kernel/<name>/<count> times each kernel of the kernel
// table by its name (skipped where unavailable).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_settings.h"
#include "engine/fill_buffer.h"
#include "engine/synthesis_kernels.h"

namespace {

template <class Fill>
void Run(benchmark::State& state, std::int64_t start, Fill fill) {
  ApplyBenchSettings();
  std::vector<unsigned char> buffer(4 * BenchFrames);
  std::int64_t calls = 0;
  for (auto _ : state) {
    // Restart every 1024 calls (about 47 s of sound) to stay near `start`.
    if ((calls++ & 1023) == 0) SetBenchCounters(start);
    fill(buffer.data());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * BenchFrames);
}

void BM_FillBuffer(benchmark::State& state) {
  state.SetLabel(SynthesisKernelName(SelectedSynthesisKernel()));
  Run(state, state.range(0), [](unsigned char* b) { FillBuffer(b, BenchFrames); });
}
BENCHMARK(BM_FillBuffer)->Arg(0)->Arg(1000000000)->MinTime(1.0);

void BM_Kernel(benchmark::State& state, SynthesisKernel kernel) {
  if (!SynthesisKernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    for (auto _ : state) {
    }
    return;
  }
  state.SetLabel(SynthesisKernelName(kernel));
  Run(state, state.range(0), [kernel](unsigned char* b) { FillBufferWith(kernel, b, BenchFrames); });
}

const bool KernelsRegistered = [] {
  for (const SynthesisKernelRow& row : SynthesisKernelTable) {
    benchmark::RegisterBenchmark((std::string("BM_Kernel/") + row.name).c_str(), BM_Kernel, row.kernel)
        ->Arg(0)
        ->Arg(1000000000)
        ->MinTime(1.0);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
