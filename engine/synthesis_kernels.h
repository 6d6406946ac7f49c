// The kernels behind FillBuffer. Each one turns the same snapshot into the
// same words: the scalar kernel one channel-sample at a time, the packed ones
// two (SSE2) or four (AVX) channel-samples per instruction, with the same
// operations in the same order, so every rounding is the same. FillBuffer
// uses the available kernel of the highest rank; tests and benchmarks may
// name one. The kernels are listed in engine/synthesis_kernel_table.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/exact_remainder.h"
#include "engine/synthesis_kernel_table.h"

#define KQ_KERNEL_ENUMERATOR(id, ...) id,
enum class SynthesisKernel : std::int32_t { KQ_SYNTHESIS_KERNELS(KQ_KERNEL_ENUMERATOR) };
#undef KQ_KERNEL_ENUMERATOR

namespace synthesis_detail {

// The snapshot FillBuffer takes at entry, in channel order G1L, G1R, G2L,
// G2R. A muted channel has step 0, gain 0 and count 0, which yields +0.0 in
// every kernel without a test of its own.
struct SynthesisPlan {
  double step[4];           // TwoPi * f, rounded: the first product of the phase
  double gain[4];           // channel gain times master gain, rounded
  std::int64_t count[4];    // the counter at entry (0 when muted)
  bool muted[4];            // the channel's generator is muted
  double rate;              // SampleRate
  RemainderDivisor period;  // prepared TwoPi
};

// Counts within this magnitude, plus any offset within one call, are exact
// doubles and step exactly by adding 1.0.
inline constexpr std::int64_t ExactCountLimit = std::int64_t{1} << 53;

// The mix: each side is (Generator 1 + Generator 2) * MixGain, which keeps
// two full-scale channels inside the word, then * WordScale, truncated.
inline constexpr double MixGain = 0.2;
inline constexpr double WordScale = 32767.0;

// The functions a row of the kernel table names, declared from the rows.
// Whether this processor and system can run the kernel. Any thread.
using AvailableFunction = bool();
// Writes `frames` > 0 frames to out; counters are not touched.
using FillFunction = void(const SynthesisPlan& plan, unsigned char* out, std::int32_t frames);
// p[i] = the remainder of t[i] by `period` (FastRemainder's result).
using RemaindersFunction = void(const RemainderDivisor& period, const double* t, double* p, std::int32_t count);
// s[i] = PreciseSine(x[i]).
using SinesFunction = void(const double* x, double* s, std::int32_t count);

#define KQ_DECLARE_KERNEL_PARTS(remainders, sines) \
  RemaindersFunction remainders;                   \
  SinesFunction sines;
#define KQ_DECLARE_KERNEL(id, name, available, rank, fill, ...) \
  AvailableFunction available;                                  \
  FillFunction fill;                                            \
  __VA_OPT__(KQ_DECLARE_KERNEL_PARTS(__VA_ARGS__))
KQ_SYNTHESIS_KERNELS(KQ_DECLARE_KERNEL)
#undef KQ_DECLARE_KERNEL
#undef KQ_DECLARE_KERNEL_PARTS

// Every processor runs the kernels that take only SSE2, which every build
// of the engine has (x86-64, and the 32-bit build's -msse2).
bool AlwaysUsable();
// CPUID and XGETBV: AVX instructions present and their state saved by the
// system.
bool AvxUsable();

// The row's availability test, false for a value that is no kernel. Any thread.
bool KernelAvailable(SynthesisKernel kernel);
// The kernel FillBuffer uses. Any thread.
SynthesisKernel ChosenKernel();

void AddScalarFallback(std::uint64_t channelSamples);

}  // namespace synthesis_detail

// A row of the kernel table as data, for the programs that go through every
// kernel: tests and benchmarks.
struct SynthesisKernelRow {
  SynthesisKernel kernel;
  const char* name;
  int rank;
  synthesis_detail::RemaindersFunction* remainders = nullptr;  // none of its own
  synthesis_detail::SinesFunction* sines = nullptr;            // none of its own
};

#define KQ_KERNEL_PARTS(remainders, sines) , synthesis_detail::remainders, synthesis_detail::sines
#define KQ_KERNEL_ROW(id, name, available, rank, fill, ...) \
  {SynthesisKernel::id, name, rank __VA_OPT__(KQ_KERNEL_PARTS(__VA_ARGS__))},
// In the order of the rows; SynthesisKernelTable[int(k)] is kernel k's row.
inline constexpr SynthesisKernelRow SynthesisKernelTable[] = {KQ_SYNTHESIS_KERNELS(KQ_KERNEL_ROW)};
#undef KQ_KERNEL_ROW
#undef KQ_KERNEL_PARTS

// The kernel's name, "?" for a value that is no kernel.
const char* SynthesisKernelName(SynthesisKernel kernel);

// Whether this processor and system can run the kernel (AVX needs the
// instructions and a system that saves the wider registers). Any thread.
bool SynthesisKernelAvailable(SynthesisKernel kernel);

// The kernel FillBuffer uses: the available one of the highest rank.
// Decided on the first call and kept.
SynthesisKernel SelectedSynthesisKernel();

// FillBuffer with a named kernel; one that is not available (or no kernel)
// gives way to SelectedSynthesisKernel().
std::int32_t FillBufferWith(SynthesisKernel kernel, void* buffer, std::int32_t frames);

// Channel-samples for which a packed kernel computed part of the value one
// lane at a time (counts too large to step exactly as doubles, phase
// quotients beyond the packed remainder's reach), since the module was
// loaded. Stays put for all ordinary settings.
std::uint64_t ScalarFallbackChannelSamples();

// A kernel's own remainder and sine on their own, for tests. Both return
// false and write nothing when the kernel has none of its own or is not
// available here.
// p[i] = the remainder of t[i] by `period` (FastRemainder's result), for a
// period whose remainders the packed kernels can make (the synthesis' own).
bool PackedRemainders(SynthesisKernel kernel, const RemainderDivisor& period, const double* t, double* p,
                      std::int32_t count);
// s[i] = PreciseSine(x[i]) for |x[i]| up to precise_sine_detail::ReductionLimit, and NaN.
bool PackedSines(SynthesisKernel kernel, const double* x, double* s, std::int32_t count);
