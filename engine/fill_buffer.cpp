/*
 * Turns the shared generator state into interleaved 16-bit stereo frames through one of the
 * kernels listed in the kernel table. FillBufferWith reads every setting and counter once into a
 * SynthesisPlan, hands the plan to the kernel chosen by a switch expanded from the rows, then
 * advances the counters. ChosenKernel decides the highest-ranked available kernel on first use and
 * caches it in SelectedKernel. ScalarFallback only accumulates what kernels report through
 * AddScalarFallback. PackedRemainders and PackedSines reach a kernel's parts through the table's
 * pointers and serve tests only.
 */
#include "engine/fill_buffer.h"

#include <atomic>
#include <cstdint>
#include <iterator>

#include "engine/exact_remainder.h"
#include "engine/generator_state.h"
#include "engine/synthesis_kernels.h"

using synthesis_detail::SynthesisPlan;

namespace {

std::atomic<std::uint64_t> ScalarFallback{0};
std::atomic<std::int32_t> SelectedKernel{-1};  // -1: not yet decided

constexpr int KernelCount = static_cast<int>(std::size(SynthesisKernelTable));

}  // namespace

// The rows are expanded into switches rather than called through pointers:
// every call in the synthesis has a known target, which the DLL's hot-path
// check verifies.
namespace synthesis_detail {

bool AlwaysUsable() { return true; }

bool KernelAvailable(SynthesisKernel kernel) {
  switch (kernel) {
#define KQ_AVAILABLE_CASE(id, name, available, ...) \
  case SynthesisKernel::id: return available();
    KQ_SYNTHESIS_KERNELS(KQ_AVAILABLE_CASE)
#undef KQ_AVAILABLE_CASE
  }
  // Reached only for a value that matches no enumerator, such as an integer cast from outside
  // 0..KernelCount-1.
  return false;
}

SynthesisKernel ChosenKernel() {
  // A plain atomic rather than a function-local static: its first use takes
  // no lock. Two threads deciding at once store the same answer.
  std::int32_t k = SelectedKernel.load(std::memory_order_relaxed);
  if (k < 0) {
    for (const SynthesisKernelRow& row : SynthesisKernelTable) {
      // Indexing the table by k relies on rows being in enumerator order. Traced without AVX:
      // Scalar sets k=0, Sse2's rank 1 beats 0 so k=1, and Avx's rank 2 beats 1 but it is
      // unavailable, so Sse2 stays. The strict comparison keeps the earlier row on a tie.
      if ((k < 0 || row.rank > SynthesisKernelTable[k].rank) && KernelAvailable(row.kernel)) {
        k = static_cast<std::int32_t>(row.kernel);
      }
    }
    // Relaxed order suffices because every thread computes the same value and nothing else is
    // published with it.
    SelectedKernel.store(k, std::memory_order_relaxed);
  }
  return static_cast<SynthesisKernel>(k);
}

void AddScalarFallback(std::uint64_t channelSamples) {
  ScalarFallback.fetch_add(channelSamples, std::memory_order_relaxed);
}

}  // namespace synthesis_detail

std::uint64_t ScalarFallbackChannelSamples() { return ScalarFallback.load(std::memory_order_relaxed); }

const char* SynthesisKernelName(SynthesisKernel kernel) {
  const int k = static_cast<int>(kernel);
  return k >= 0 && k < KernelCount ? SynthesisKernelTable[k].name : "?";
}

bool SynthesisKernelAvailable(SynthesisKernel kernel) { return synthesis_detail::KernelAvailable(kernel); }

SynthesisKernel SelectedSynthesisKernel() { return synthesis_detail::ChosenKernel(); }

std::int32_t FillBufferWith(SynthesisKernel kernel, void* buffer, std::int32_t frames) {
  // Zero or negative frames, or a null buffer, write nothing, leave the counters untouched and
  // still return 0.
  if (frames <= 0 || buffer == nullptr) return 0;
  GeneratorStateRecord& s = GeneratorState;

  // The snapshot: settings and mute flags once per call.
  const bool muted1 = Load(s.Gen1Muted) != 0;
  const bool muted2 = Load(s.Gen2Muted) != 0;
  const double master1 = Load(s.Gen1MasterVolume);
  const double master2 = Load(s.Gen2MasterVolume);
  const double twoPi = s.TwoPi;
  std::atomic<std::int64_t>* counters[4] = {&s.Gen1CounterLeft, &s.Gen1CounterRight, &s.Gen2CounterLeft,
                                            &s.Gen2CounterRight};
  const double freq[4] = {Load(s.Gen1FreqLeft), Load(s.Gen1FreqRight), Load(s.Gen2FreqLeft), Load(s.Gen2FreqRight)};
  const double gain[4] = {Load(s.Gen1VolumeLeft) * master1, Load(s.Gen1VolumeRight) * master1,
                          Load(s.Gen2VolumeLeft) * master2, Load(s.Gen2VolumeRight) * master2};
  SynthesisPlan plan;
  for (int ch = 0; ch < 4; ++ch) {
    const bool muted = ch < 2 ? muted1 : muted2;
    plan.muted[ch] = muted;
    plan.step[ch] = muted ? 0.0 : twoPi * freq[ch];
    plan.gain[ch] = muted ? 0.0 : gain[ch];
    // A muted channel's counter is not read, so the plan's count is 0 as the plan's contract
    // requires.
    plan.count[ch] = muted ? 0 : Load(*counters[ch]);
  }
  plan.rate = s.SampleRate;
  plan.period = PrepareDivisor(twoPi);

  auto* out = static_cast<unsigned char*>(buffer);
  // An unavailable kernel or a value that is no kernel gives way to the chosen one, so the switch
  // below always runs a kernel this processor can execute.
  if (!synthesis_detail::KernelAvailable(kernel)) kernel = synthesis_detail::ChosenKernel();
  switch (kernel) {
#define KQ_FILL_CASE(id, name, available, rank, fill, ...) \
  case SynthesisKernel::id: synthesis_detail::fill(plan, out, frames); break;
    KQ_SYNTHESIS_KERNELS(KQ_FILL_CASE)
#undef KQ_FILL_CASE
  }

  // Counters: only an unmuted generator's advance, each by `frames`.
  for (int ch = 0; ch < 4; ++ch) {
    if (plan.muted[ch]) continue;
    // The addition is done unsigned so it wraps instead of overflowing: a count of 100 with 512
    // frames stores 612.
    Store(*counters[ch],
          static_cast<std::int64_t>(static_cast<std::uint64_t>(plan.count[ch]) + static_cast<std::uint64_t>(frames)));
  }
  return 0;
}

// Test entry points, not the synthesis: through the row's pointers.
bool PackedRemainders(SynthesisKernel kernel, const RemainderDivisor& period, const double* t, double* p,
                      std::int32_t count) {
  const int k = static_cast<int>(kernel);
  // The bounds test comes before indexing the table, and the Scalar row has no remainders pointer,
  // so that kernel yields false here.
  if (k < 0 || k >= KernelCount || SynthesisKernelTable[k].remainders == nullptr || !SynthesisKernelAvailable(kernel)) {
    return false;
  }
  SynthesisKernelTable[k].remainders(period, t, p, count);
  return true;
}

bool PackedSines(SynthesisKernel kernel, const double* x, double* s, std::int32_t count) {
  const int k = static_cast<int>(kernel);
  // Same checks as PackedRemainders, and the Scalar row likewise has no sines pointer.
  if (k < 0 || k >= KernelCount || SynthesisKernelTable[k].sines == nullptr || !SynthesisKernelAvailable(kernel)) {
    return false;
  }
  SynthesisKernelTable[k].sines(x, s, count);
  return true;
}

std::int32_t FillBuffer(void* buffer, std::int32_t frames) {
  return FillBufferWith(synthesis_detail::ChosenKernel(), buffer, frames);
}
