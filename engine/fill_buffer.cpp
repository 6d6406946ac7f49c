#include "engine/fill_buffer.h"

#include <atomic>
#include <cstdint>

#include "engine/exact_remainder.h"
#include "engine/generator_state.h"
#include "engine/synthesis_kernels.h"

using synthesis_detail::SynthesisPlan;

namespace {

std::atomic<std::uint64_t> ScalarFallback{0};
std::atomic<std::int32_t> SelectedKernel{-1};  // -1: not yet decided

}  // namespace

namespace synthesis_detail {

void AddScalarFallback(std::uint64_t channelSamples) {
  ScalarFallback.fetch_add(channelSamples, std::memory_order_relaxed);
}

}  // namespace synthesis_detail

std::uint64_t ScalarFallbackChannelSamples() { return ScalarFallback.load(std::memory_order_relaxed); }

bool SynthesisKernelAvailable(SynthesisKernel kernel) {
  switch (kernel) {
    case SynthesisKernel::Scalar:
    case SynthesisKernel::Sse2: return true;
    case SynthesisKernel::Avx: return synthesis_detail::AvxUsable();
  }
  return false;
}

SynthesisKernel SelectedSynthesisKernel() {
  // A plain atomic rather than a function-local static: its first use takes
  // no lock. Two threads deciding at once store the same answer.
  std::int32_t k = SelectedKernel.load(std::memory_order_relaxed);
  if (k < 0) {
    k = static_cast<std::int32_t>(synthesis_detail::AvxUsable() ? SynthesisKernel::Avx : SynthesisKernel::Sse2);
    SelectedKernel.store(k, std::memory_order_relaxed);
  }
  return static_cast<SynthesisKernel>(k);
}

std::int32_t FillBufferWith(SynthesisKernel kernel, void* buffer, std::int32_t frames) {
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
    plan.count[ch] = muted ? 0 : Load(*counters[ch]);
  }
  plan.rate = s.SampleRate;
  plan.period = PrepareDivisor(twoPi);

  auto* out = static_cast<unsigned char*>(buffer);
  if (kernel == SynthesisKernel::Avx && !synthesis_detail::AvxUsable()) kernel = SynthesisKernel::Sse2;
  switch (kernel) {
    case SynthesisKernel::Scalar: synthesis_detail::FillScalar(plan, out, frames); break;
    case SynthesisKernel::Avx: synthesis_detail::FillAvx(plan, out, frames); break;
    default: synthesis_detail::FillSse2(plan, out, frames); break;
  }

  // Counters: only an unmuted generator's advance, each by `frames`.
  for (int ch = 0; ch < 4; ++ch) {
    if (plan.muted[ch]) continue;
    Store(*counters[ch],
          static_cast<std::int64_t>(static_cast<std::uint64_t>(plan.count[ch]) + static_cast<std::uint64_t>(frames)));
  }
  return 0;
}

void PackedRemainders(SynthesisKernel kernel, const RemainderDivisor& period, const double* t, double* p,
                      std::int32_t count) {
  if (kernel == SynthesisKernel::Avx && synthesis_detail::AvxUsable()) {
    synthesis_detail::RemaindersAvx(period, t, p, count);
  } else {
    synthesis_detail::RemaindersSse2(period, t, p, count);
  }
}

void PackedSines(SynthesisKernel kernel, const double* x, double* s, std::int32_t count) {
  if (kernel == SynthesisKernel::Avx && synthesis_detail::AvxUsable()) {
    synthesis_detail::SinesAvx(x, s, count);
  } else {
    synthesis_detail::SinesSse2(x, s, count);
  }
}

std::int32_t FillBuffer(void* buffer, std::int32_t frames) {
  return FillBufferWith(SelectedSynthesisKernel(), buffer, frames);
}
