// Every kernel of the table against the scalar one: the same words and
// counters for any settings; for the packed kernels also their remainder and
// sine bit for bit, and the scalar fallback inside them confined to the
// lanes that need it.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/exact_remainder.h"
#include "engine/fill_buffer.h"
#include "engine/generator_state.h"
#include "engine/precise_sine.h"
#include "engine/synthesis_kernels.h"
#include "tests/engine/double_bits.h"
#include "testing/synthesis_reference.h"
#include "testing/channels.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double TwoPi = 6.28318530717959;
constexpr std::int64_t TwoTo53 = std::int64_t{1} << 53;
constexpr std::int64_t Year = 44100LL * 3600 * 24 * 365;

// Every kernel of the table this processor runs but the scalar one, which
// the others are compared with.
std::vector<SynthesisKernel> ComparedKernels() {
  std::vector<SynthesisKernel> kernels;
  for (const SynthesisKernelRow& row : SynthesisKernelTable) {
    if (row.kernel != SynthesisKernel::Scalar && SynthesisKernelAvailable(row.kernel)) kernels.push_back(row.kernel);
  }
  return kernels;
}

// The packed ones among them: those with a remainder and a sine of their own.
std::vector<SynthesisKernel> PackedKernels() {
  std::vector<SynthesisKernel> kernels;
  for (SynthesisKernel kernel : ComparedKernels()) {
    if (SynthesisKernelTable[static_cast<int>(kernel)].sines != nullptr) kernels.push_back(kernel);
  }
  return kernels;
}

const char* Name(SynthesisKernel k) { return SynthesisKernelName(k); }

// Words (raw bytes) and counters after filling `frames` frames twice in a
// row from `s` with `kernel`: the second call continues from the counters the
// first one left.
struct FillResult {
  std::vector<unsigned char> bytes;
  std::vector<std::int64_t> counters;
  bool operator==(const FillResult&) const = default;
};

FillResult FillTwice(SynthesisKernel kernel, const ToneSettings& s, int frames) {
  ApplySettings(s);
  FillResult r;
  r.bytes.assign(8 * static_cast<std::size_t>(frames), 0xA5);
  EXPECT_EQ(FillBufferWith(kernel, r.bytes.data(), frames), 0);
  EXPECT_EQ(FillBufferWith(kernel, r.bytes.data() + 4 * static_cast<std::size_t>(frames), frames), 0);
  const std::array<std::int64_t, 4> counters = LoadCounters();
  r.counters.assign(counters.begin(), counters.end());
  return r;
}

std::string Describe(const ToneSettings& s, int frames) {
  std::string d = "frames " + std::to_string(frames);
  for (int ch = 0; ch < 4; ++ch) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "; ch%d f=%a vol=%a count=%lld", ch, s.freq[ch], s.volume[ch],
                  static_cast<long long>(s.counter[ch]));
    d += buf;
  }
  char buf[120];
  std::snprintf(buf, sizeof buf, "; master %a %a muted %d %d", s.master[0], s.master[1], s.muted[0], s.muted[1]);
  return d + buf;
}

// Random settings from raw generator words (the same on every platform),
// mixing ordinary values with the ones that take the unusual paths.
class SettingsSource {
 public:
  explicit SettingsSource(std::uint64_t seed) : random(seed) {}

  ToneSettings Next() {
    ToneSettings s;
    for (int ch = 0; ch < 4; ++ch) {
      s.freq[ch] = Frequency();
      s.volume[ch] = Gain();
    }
    for (int gen = 0; gen < 2; ++gen) {
      s.master[gen] = Gain();
      const std::uint64_t m = random() % 8;
      s.muted[gen] = m == 0 ? 1 : m == 1 ? 7 : 0;
      const std::int64_t count = Count();
      s.counter[2 * gen] = count;
      // The two counters of a generator are equal in playback; the kernels
      // must not depend on it.
      s.counter[2 * gen + 1] = random() % 6 == 0 ? Count() : count;
    }
    return s;
  }

  int Frames() {
    const std::uint64_t k = random() % 10;
    return k == 0 ? 2048 : k == 1 ? 1 + static_cast<int>(random() % 3) : 1 + static_cast<int>(random() % 700);
  }

 private:
  double Unit() { return static_cast<double>(random() >> 11) * 0x1p-53; }

  double Frequency() {
    static constexpr double Special[] = {0.0,     -0.0, NaN,   -NaN,    Inf,    -Inf,     1e300,   -1e300,
                                         1e200,   1e20, -3e15, 1e12,    5e-324, 1e-300,   11025.0, 22050.0,
                                         44100.0, 1e6,  -1e6,  88200.5, 0.1,    -19999.99};
    switch (random() % 5) {
      case 0: return Special[random() % std::size(Special)];
      case 1: return (Unit() * 2.0 - 1.0) * 1e7;  // far beyond hearing
      default: return (Unit() * 2.0 - 1.0) * 22050.0;
    }
  }

  double Gain() {
    static constexpr double Special[] = {0.0, -0.0, 1.0, 1.5, 100.0, -0.5, -2.0, NaN, Inf, -Inf, 1e-300, 1e300};
    return random() % 4 == 0 ? Special[random() % std::size(Special)] : Unit();
  }

  std::int64_t Count() {
    const auto near = [&](std::int64_t centre) {
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(centre) + random() % 6000 - 3000);
    };
    switch (random() % 10) {
      case 0: return 0;
      case 1: return static_cast<std::int64_t>(random() % 100000);
      case 2: return near(1000000000);
      case 3: return near(Year);
      case 4: return near(TwoTo53);
      case 5: return near(-TwoTo53);
      case 6: return near(std::numeric_limits<std::int64_t>::max());  // wraps within the call
      case 7: return static_cast<std::int64_t>(random());
      default: return static_cast<std::int64_t>(random() >> (11 + random() % 40));
    }
  }

  std::mt19937_64 random;
};

TEST(SynthesisKernels, EveryKernelGivesTheScalarWordsOnRandomSettings) {
  SettingsSource source(0x5eed2048);
  int compared = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const ToneSettings s = source.Next();
    const int frames = source.Frames();
    const FillResult scalar = FillTwice(SynthesisKernel::Scalar, s, frames);
    for (SynthesisKernel kernel : ComparedKernels()) {
      const FillResult packed = FillTwice(kernel, s, frames);
      ++compared;
      if (!(packed == scalar)) {
        std::size_t first = 0;
        while (first < scalar.bytes.size() && packed.bytes[first] == scalar.bytes[first]) ++first;
        ADD_FAILURE() << Name(kernel) << " differs from the scalar kernel at byte " << first
                      << " (counters equal: " << (packed.counters == scalar.counters) << ") for "
                      << Describe(s, frames);
      }
    }
  }
  EXPECT_GE(compared, 600);
}

// The pinned words of the large-count cases from every kernel, in every
// build (FillBuffer's own kernel is pinned by the FillBuffer tests).
TEST(SynthesisKernels, EveryKernelGivesThePinnedLargeCountWords) {
  std::vector<SynthesisKernel> kernels = ComparedKernels();
  kernels.insert(kernels.begin(), SynthesisKernel::Scalar);
  for (SynthesisKernel kernel : kernels) {
    std::vector<std::int16_t> all;
    for (const ToneSettings& s : LargeCountCases()) {
      ApplySettings(s);
      std::vector<unsigned char> bytes(4 * 1500);
      FillBufferWith(kernel, bytes.data(), 1500);
      for (std::size_t i = 0; i < bytes.size(); i += 2) {
        all.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
      }
    }
    EXPECT_EQ(HashWords(all), LargeCountWordsHash) << Name(kernel);
  }
}

struct FallbackCase {
  const char* name;
  ToneSettings settings;
  int frames;
  std::uint64_t expected;  // channel-samples computed partly one lane at a time
};

ToneSettings Tones(double f0, double f1, double f2, double f3, std::int64_t count1, std::int64_t count2) {
  ToneSettings s;
  const double f[4] = {f0, f1, f2, f3};
  for (int ch = 0; ch < 4; ++ch) {
    s.freq[ch] = f[ch];
    s.volume[ch] = 1.0;
    s.counter[ch] = ch < 2 ? count1 : count2;
  }
  return s;
}

TEST(SynthesisKernels, ScalarFallbackOnlyForLanesThatNeedIt) {
  ToneSettings mutedFar = Tones(440.0, 445.0, 200.0, 210.0, std::int64_t{1} << 60, 5);
  mutedFar.muted[0] = 1;
  const FallbackCase cases[] = {
      {"audible tones from the start", Tones(440.0, 445.0, 200.0, 210.0, 0, 0), 2048, 0},
      {"20 kHz after ten years", Tones(20000.0, -20000.0, 19999.5, 3.5, 10 * Year, 10 * Year), 2048, 0},
      {"half the rate just below 2^53 counts", Tones(22050.0, -22050.0, 1.0, 2.0, TwoTo53 - 5000, 0), 2048, 0},
      {"NaN and infinite frequencies", Tones(NaN, Inf, -Inf, 440.0, 1000, 1000), 2048, 0},
      {"a phase beyond the double range", Tones(1e300, -1e300, 440.0, 1e300, 1000000000, 1000000000), 2048, 0},
      {"a terahertz tone after 1e9 frames", Tones(1e12, 440.0, 440.0, 440.0, 1000000000, 0), 2048, 0},
      {"a 1e15 Hz tone after 1e9 frames", Tones(1e15, 440.0, 440.0, 440.0, 1000000000, 0), 2048, 2048},
      {"counts past 2^53 on Generator 2", Tones(440.0, 445.0, 200.0, 210.0, 0, TwoTo53 + 5), 300, 2 * 300},
      {"counts reaching 2^53 within the call", Tones(440.0, 445.0, 200.0, 210.0, TwoTo53 - 100, 0), 300, 2 * 300},
      {"a muted generator at any count", mutedFar, 2048, 0},
  };
  for (SynthesisKernel kernel : PackedKernels()) {
    for (const FallbackCase& c : cases) {
      SCOPED_TRACE(std::string(Name(kernel)) + ": " + c.name);
      const FillResult scalar = FillTwice(SynthesisKernel::Scalar, c.settings, c.frames);
      const std::uint64_t before = ScalarFallbackChannelSamples();
      const FillResult packed = FillTwice(kernel, c.settings, c.frames);
      EXPECT_EQ(ScalarFallbackChannelSamples() - before, 2 * c.expected);  // two calls
      EXPECT_TRUE(packed == scalar);
    }
  }
}

// Every audible frequency, either sign, at counts from the start to the
// largest exact count: the packed kernels never fall back.
TEST(SynthesisKernels, NoScalarFallbackForAudibleTonesAtAnyExactCount) {
  const std::int64_t counts[] = {0, 1000000000, Year, 100 * Year, TwoTo53 - 2048};
  for (SynthesisKernel kernel : PackedKernels()) {
    const std::uint64_t before = ScalarFallbackChannelSamples();
    for (double f = 20.0; f <= 22050.0; f *= 1.37) {
      for (std::int64_t count : counts) {
        ToneSettings s = Tones(f, -f, f * 0.999, -f * 1.001, count, count);
        ApplySettings(s);
        std::vector<unsigned char> bytes(4 * 64);
        FillBufferWith(kernel, bytes.data(), 64);
      }
    }
    EXPECT_EQ(ScalarFallbackChannelSamples() - before, 0u) << Name(kernel);
  }
}

// Dividends of every kind: phase arguments, the doubles next to multiples of
// the period around each quotient the packed remainder treats apart (2^31,
// 2^61), random bit patterns of every magnitude, zeros, NaN and infinities.
std::vector<double> RemainderArguments() {
  std::vector<double> args;
  std::mt19937_64 gen(31);
  for (int i = 0; i < 100000; ++i) {
    const double f = static_cast<double>(gen() % 4000000) / 100.0 - 20000.0;
    const double n = static_cast<double>(gen() % (std::uint64_t{1} << 53));
    args.push_back(((TwoPi * f) * n) / 44100.0);
  }
  const double quotients[] = {1.0,          2.0,        3.0,    4097.0,         2147483647.0, 2147483648.0,
                              2147483649.0, 0x1p40 + 1, 0x1p52, 0x1p61 - 0x1p9, 0x1p61,       0x1p61 + 0x1p10,
                              0x1p70};
  for (double k : quotients) {
    double x = k * TwoPi;
    for (int i = 0; i < 4; ++i) x = std::nextafter(x, 0.0);
    for (int i = 0; i < 9; ++i, x = std::nextafter(x, Inf)) {
      args.push_back(x);
      args.push_back(-x);
    }
  }
  for (int i = 0; i < 100000; ++i) args.push_back(FromBits(gen()));
  for (double x : {0.0, -0.0, 5e-324, -5e-324, TwoPi, -TwoPi, NaN, Inf, -Inf, 1.7e308}) args.push_back(x);
  return args;
}

TEST(SynthesisKernels, PackedRemainderIsTheExactRemainder) {
  const auto args = RemainderArguments();
  const RemainderDivisor period = PrepareDivisor(TwoPi);
  for (SynthesisKernel kernel : PackedKernels()) {
    std::vector<double> got(args.size());
    ASSERT_TRUE(PackedRemainders(kernel, period, args.data(), got.data(), static_cast<std::int32_t>(args.size())))
        << Name(kernel);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!SameResult(got[i], ExactRemainder(args[i], TwoPi)) && wrong++ == 0) {
        ADD_FAILURE() << Name(kernel) << ": remainder of " << std::hexfloat << args[i] << " gave " << got[i];
      }
    }
    EXPECT_EQ(wrong, 0u) << Name(kernel);
  }
}

// PreciseSine with the first reduction stage only, as it runs where it does
// not refine.
double FirstStageSine(double x) {
  using namespace precise_sine_detail;
  const double n = (x * TwoOverPi + RoundingShift) - RoundingShift;
  const double r = x - n * P1;
  const double w = n * P1Tail;
  const double head = r - w;
  const double tail = (r - head) - w;
  switch (static_cast<int>(n) & 3) {
    case 0: return SinKernel(head, tail);
    case 1: return CosKernel(head, tail);
    case 2: return -SinKernel(head, tail);
    default: return -CosKernel(head, tail);
  }
}

// Arguments 2^-26 to 2^-16 (relative) away from a multiple of pi/2, where
// the sine refines its reduction, at which the first stage alone gives other
// bits: a sine that refines only closer to the multiple gets each of them
// wrong. Such arguments are rare (about one in 10^4 of that band), hence the
// search. Even multiples only: there the value is the reduced argument
// itself and carries its error, where near odd ones the cosine is flat. The
// synthesis' own multiples (its phases lie within a period either side) and
// two far ones.
std::vector<double> RefinementBandArguments() {
  const long double halfPi = 1.57079632679489661923132169163975144L;
  const long double multiples[] = {-4.0L, -2.0L, 2.0L, 4.0L, 1000002.0L, -1000002.0L};
  constexpr int PerMultiple = 8;
  std::mt19937_64 gen(0xba4d);
  std::vector<double> args;
  for (long double k : multiples) {
    const long double centre = k * halfPi;
    int found = 0;
    for (int tries = 0; found < PerMultiple && tries < 2000000; ++tries) {
      const long double relative = std::exp2(-16.0L - 10.0L * static_cast<long double>(gen() >> 11) * 0x1p-53L);
      const long double away = std::fabs(centre) * relative * (gen() & 1 ? 1 : -1);
      const double x = static_cast<double>(centre + away);
      if (!SameResult(FirstStageSine(x), PreciseSine(x))) {
        args.push_back(x);
        ++found;
      }
    }
    EXPECT_EQ(found, PerMultiple) << "near " << static_cast<double>(k) << " pi/2";
  }
  return args;
}

// Arguments around every multiple of pi/2 within a period either side (where
// the reduction's second and third stages run), a few far multiples within
// the packed sine's range, the kernel boundaries, and uniform ones; then the
// band where the refinement begins.
std::vector<double> SineArguments() {
  std::vector<double> args;
  const long double halfPi = 1.57079632679489661923132169163975144L;
  std::vector<long double> centres;
  for (int k = -4; k <= 4; ++k) centres.push_back(k * halfPi);
  for (long double k : {5.0L, 4097.0L, 1000003.0L}) centres.push_back(k * halfPi);
  centres.push_back(halfPi / 2);
  centres.push_back(-halfPi / 2);
  for (long double c : centres) {
    double x = static_cast<double>(c);
    for (int i = 0; i < 300; ++i) x = std::nextafter(x, -Inf);
    for (int i = 0; i < 600; ++i, x = std::nextafter(x, Inf)) args.push_back(x);
  }
  for (double x : {0x1p-26, 0x1.fffffffffffffp-27, 1e-300, 5e-324, 0.0, TwoPi, 0x1.921fb5p+20}) {
    args.push_back(x);
    args.push_back(-x);
  }
  args.push_back(NaN);
  std::mt19937_64 gen(20261211);
  for (int i = 0; i < 200000; ++i) args.push_back((static_cast<double>(gen() >> 11) * 0x1p-53 * 2.0 - 1.0) * TwoPi);
  const std::vector<double> band = RefinementBandArguments();
  args.insert(args.end(), band.begin(), band.end());
  return args;
}

TEST(SynthesisKernels, PackedSineHasTheScalarBits) {
  const auto args = SineArguments();
  for (SynthesisKernel kernel : PackedKernels()) {
    std::vector<double> got(args.size());
    ASSERT_TRUE(PackedSines(kernel, args.data(), got.data(), static_cast<std::int32_t>(args.size()))) << Name(kernel);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!SameResult(got[i], PreciseSine(args[i])) && wrong++ == 0) {
        ADD_FAILURE() << Name(kernel) << ": sine of " << std::hexfloat << args[i] << " gave " << got[i]
                      << " instead of " << PreciseSine(args[i]);
      }
    }
    EXPECT_EQ(wrong, 0u) << Name(kernel) << " of " << args.size();
  }
}

// Benchmark names and the printed figures take the kernels by name.
TEST(SynthesisKernelTable, NamesAreDistinctLowercaseWords) {
  std::set<std::string> seen;
  for (const SynthesisKernelRow& row : SynthesisKernelTable) {
    const std::string name = row.name;
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << name;
    EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    EXPECT_EQ(SynthesisKernelName(row.kernel), name);
  }
  EXPECT_STREQ(SynthesisKernelName(static_cast<SynthesisKernel>(-1)), "?");
}

TEST(SynthesisKernelTable, TheChoiceIsTheAvailableKernelOfHighestRank) {
  const SynthesisKernel chosen = SelectedSynthesisKernel();
  ASSERT_TRUE(SynthesisKernelAvailable(chosen)) << Name(chosen);
  for (const SynthesisKernelRow& row : SynthesisKernelTable) {
    if (SynthesisKernelAvailable(row.kernel)) {
      EXPECT_LE(row.rank, SynthesisKernelTable[static_cast<int>(chosen)].rank) << row.name << " over " << Name(chosen);
    }
  }
}

// A value that is no row fills with the chosen kernel and has no remainder
// or sine of its own; nor has the scalar kernel.
TEST(SynthesisKernelTable, AValueOutsideTheTableGivesWayToTheChosenKernel) {
  const ToneSettings s = Tones(440.0, 445.0, 200.0, 210.0, 1000, 1000);
  const FillResult chosen = FillTwice(SelectedSynthesisKernel(), s, 300);
  const int outside[] = {-1, static_cast<int>(std::size(SynthesisKernelTable)), 1000};
  double x = 1.0, y = 0.0;
  for (int value : outside) {
    const auto kernel = static_cast<SynthesisKernel>(value);
    EXPECT_FALSE(SynthesisKernelAvailable(kernel)) << value;
    EXPECT_TRUE(FillTwice(kernel, s, 300) == chosen) << value;
    EXPECT_FALSE(PackedSines(kernel, &x, &y, 1)) << value;
    EXPECT_FALSE(PackedRemainders(kernel, PrepareDivisor(TwoPi), &x, &y, 1)) << value;
  }
  EXPECT_FALSE(PackedSines(SynthesisKernel::Scalar, &x, &y, 1));
  EXPECT_EQ(y, 0.0);  // nothing written
}

}  // namespace
