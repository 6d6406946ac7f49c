// The scalar kernel: one channel-sample at a time, in the formula's own
// grouping. The packed kernels are compared with it, and fall back to it for
// a period they cannot reduce.
#include <cstdint>

#include "engine/exact_remainder.h"
#include "engine/precise_sine.h"
#include "engine/synthesis_kernels.h"

namespace synthesis_detail {
namespace {

// Channel values are made in blocks so that each channel's loop runs on its
// own without the others' branches in between; the block lives on the stack
// (under 4 KB, so the 32-bit build calls no stack probe).
constexpr int BlockFrames = 64;
// Below this magnitude every integer count, and every count plus a block
// offset, is exactly a double.
constexpr std::int64_t BlockExactLimit = ExactCountLimit - BlockFrames;

// One channel value for count n: the phase formula in its written grouping,
// the exact remainder, the sine, the gain and the limit (NaN becomes -1).
inline double ChannelValue(double step, double n, double rate, const RemainderDivisor& period, double gain) {
  const double t = (step * n) / rate;
  const double p = FastRemainder(period, t);
  double v = PreciseSine(p) * gain;
  if (v > 1.0) v = 1.0;
  if (!(v >= -1.0)) v = -1.0;
  return v;
}

void ChannelBlock(const SynthesisPlan& plan, int ch, std::int64_t firstOffset, int len, double* out) {
  if (plan.muted[ch]) {
    for (int i = 0; i < len; ++i) out[i] = 0.0;
    return;
  }
  const double step = plan.step[ch];
  const double gain = plan.gain[ch];
  // Counts advance with 64-bit wrap-around; nobody reaches 2^63 frames, but
  // a stored counter of any value still gives a defined result.
  const std::int64_t first =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(plan.count[ch]) + static_cast<std::uint64_t>(firstOffset));
  if (first > -BlockExactLimit && first < BlockExactLimit) {
    const double n0 = static_cast<double>(first);
    for (int i = 0; i < len; ++i) {
      out[i] = ChannelValue(step, n0 + static_cast<double>(i), plan.rate, plan.period, gain);
    }
  } else {
    for (int i = 0; i < len; ++i) {
      const std::int64_t n =
          static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(i));
      out[i] = ChannelValue(step, static_cast<double>(n), plan.rate, plan.period, gain);
    }
  }
}

inline void StoreWord(unsigned char* at, std::int32_t word) {
  const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(word));
  at[0] = static_cast<unsigned char>(bits & 0xff);
  at[1] = static_cast<unsigned char>(bits >> 8);
}

}  // namespace

void FillScalar(const SynthesisPlan& plan, unsigned char* out, std::int32_t frames) {
  double values[4][BlockFrames];
  // `start + len` never passes `frames`, so the index cannot overflow.
  for (std::int32_t start = 0, len = 0; start < frames; start += len) {
    len = frames - start < BlockFrames ? frames - start : BlockFrames;
    for (int ch = 0; ch < 4; ++ch) ChannelBlock(plan, ch, start, len, values[ch]);
    for (int i = 0; i < len; ++i) {
      const double left = (values[0][i] + values[2][i]) * MixGain;
      const double right = (values[1][i] + values[3][i]) * MixGain;
      // Conversion truncates toward zero; the limits keep |word| <= 13106.
      StoreWord(out, static_cast<std::int32_t>(left * WordScale));
      StoreWord(out + 2, static_cast<std::int32_t>(right * WordScale));
      out += 4;
    }
  }
}

}  // namespace synthesis_detail
