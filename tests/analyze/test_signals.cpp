/*
 * Builds test recordings and the reference measurements to check them against. SynthesiseSide
 * computes one side sample by sample from the tone set of the current span. It quantises each
 * sample to the format's grid, counted in 16-bit words. WriteTestWav synthesises each channel and
 * passes the words to WriteWordsWav, which scales them to libsndfile's float or 32-bit integer
 * convention and writes a WAV into one shared temporary folder. PeriodicTruth derives level, SFDR
 * and THD+N from an exact DFT of one period.
 */
#include "tests/analyze/test_signals.h"

#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace {

// A format's quantiser: its step and range in words, and its full scale.
struct Quantiser {
  double stepWord;  // 0: float, rounded to the nearest float
  double lowest, highest;
  double fullScaleWord;
};

// Pcm24 works in words of 1/256, so its range of -8388608 to 8388607 steps becomes -32768 to
// 8388607/256. Float uses a step of zero as the flag for rounding to float precision instead of to
// a grid.
Quantiser QuantiserOf(TestFormat format) {
  switch (format) {
    case TestFormat::Pcm16: return {1.0, -32768.0, 32767.0, 32767.0};
    case TestFormat::Pcm24: return {1.0 / 256.0, -32768.0, 8388607.0 / 256.0, 8388607.0 / 256.0};
    case TestFormat::Float: return {0.0, 0.0, 0.0, 32768.0};
  }
  return {};
}

}  // namespace

std::vector<float> SynthesiseSide(const TestSignal& signal, int side) {
  const Quantiser q = QuantiserOf(signal.format);
  std::vector<float> out(static_cast<std::size_t>(signal.frames));
  // The seed depends on the side, so each side's dither is reproducible and differs from the other
  // side's.
  std::mt19937 rng(1234u + static_cast<unsigned>(side));
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::size_t span = 0;
  for (std::int64_t n = 0; n < signal.frames; ++n) {
    while (span + 1 < signal.spans.size() && signal.spans[span + 1].from <= n) ++span;
    const std::vector<TestTone>& tones = side == 0 ? signal.spans[span].left : signal.spans[span].right;
    double v = 0.0;
    for (const TestTone& t : tones)
      v += q.fullScaleWord * std::pow(10.0, t.dbfs / 20.0) *
           std::sin(2.0 * M_PI * t.hz * static_cast<double>(n) / signal.rate + t.phase);
    if (q.stepWord == 0.0) {
      // Dividing by 32768 and multiplying back, both powers of two, leaves only the rounding to
      // float precision.
      out[static_cast<std::size_t>(n)] = static_cast<float>(v / 32768.0) * 32768.0f;
      continue;
    }
    double steps = v / q.stepWord;
    // The sum of two uniforms in ±0.5 gives triangular dither spanning ±1 step. Truncation skips
    // it even when dither is set.
    if (signal.dither && !signal.truncate) steps += u(rng) + u(rng);
    // For example, Pcm24 with v = 1000.3 gives steps = 256076.8, which rounds to 256077, so word =
    // 1000.30078125.
    const double word = (signal.truncate ? std::trunc(steps) : std::round(steps)) * q.stepWord;
    out[static_cast<std::size_t>(n)] = static_cast<float>(std::clamp(word, q.lowest, q.highest));
  }
  return out;
}

std::string TempPath(const std::string& name) {
  // One folder for the whole program, removed when it exits.
  static TempFolder folder("kq-analyze-test");
  return (folder.Path() / name).string();
}

std::string WriteTestWav(const TestSignal& signal, const std::string& name) {
  std::vector<std::vector<float>> sides;
  for (int side = 0; side < signal.channels; ++side) sides.push_back(SynthesiseSide(signal, side));
  return WriteWordsWav(sides, signal.rate, signal.format, name);
}

std::string WriteWordsWav(const std::vector<std::vector<float>>& sides, double rate, TestFormat format,
                          const std::string& name) {
  const std::size_t channels = sides.size(), frames = sides.empty() ? 0 : sides[0].size();
  const std::string path = TempPath(name);
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels);
  const int subtypes[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
  // This array is indexed by TestFormat's enumerators, so its order must match theirs.
  info.format = SF_FORMAT_WAV | subtypes[static_cast<int>(format)];
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  // A failed open is recorded as a test failure, and the path is still returned.
  if (f == nullptr) return path;
  if (format == TestFormat::Float) {
    // Words are float samples times 32768: a float file holds them exactly.
    std::vector<float> frame(channels * frames);
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t c = 0; c < channels; ++c) frame[i * channels + c] = sides[c][i] / 32768.0f;
    sf_writef_float(f, frame.data(), static_cast<sf_count_t>(frames));
  } else {
    // libsndfile takes integers left-aligned in 32 bits: a word is 65536.
    std::vector<int> frame(channels * frames);
    for (std::size_t i = 0; i < frames; ++i)
      for (std::size_t c = 0; c < channels; ++c)
        frame[i * channels + c] = static_cast<int>(std::lround(static_cast<double>(sides[c][i]) * 65536.0));
    sf_writef_int(f, frame.data(), static_cast<sf_count_t>(frames));
  }
  sf_close(f);
  return path;
}

LineTruth PeriodicTruth(const std::vector<float>& samples, std::int64_t period, std::int64_t fundamental,
                        double fullScaleWord) {
  // samples must hold at least `period` values, and fundamental must lie in 1..period/2.
  const auto n = static_cast<std::size_t>(period);
  std::vector<double> in(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<fftw_complex> out(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  // Sine amplitude of line k (the Nyquist line, when there is one, counts once).
  auto amplitude = [&](std::size_t k) {
    // FFTW leaves the DFT unscaled. A sine of amplitude A on line k has |X| = A·n/2, so dividing
    // by n and doubling gives back A.
    const double a = std::hypot(out[k][0], out[k][1]) / static_cast<double>(n);
    return 2 * k == n ? a : 2.0 * a;
  };
  const auto f = static_cast<std::size_t>(fundamental);
  double others = 0.0, strongest = 0.0;
  for (std::size_t k = 1; k <= n / 2; ++k) {
    if (k == f) continue;
    const double a = amplitude(k);
    // A sine of amplitude A has power A²/2. The Nyquist line alternates ±A, so its power is A². DC
    // (k = 0) is skipped by starting at 1.
    others += 2 * k == n ? a * a : a * a / 2.0;
    strongest = std::max(strongest, a);
  }
  const double a1 = amplitude(f);
  LineTruth t;
  t.levelDbfs = 20.0 * std::log10(a1 / fullScaleWord);
  // With no other line present (strongest = 0), SFDR comes out as +inf and THD+N as -inf.
  t.sfdrDb = 20.0 * std::log10(a1 / strongest);
  t.thdNDb = 10.0 * std::log10(others / (a1 * a1 / 2.0));
  return t;
}
