/*
 * Turns a stretch of samples into a windowed, zero-padded power spectrum with a noise estimate,
 * and reduces that spectrum to a log-frequency curve. MakeWindowed removes the mean, applies a
 * 7-term Blackman-Harris window, pads to a length with only small prime factors and runs a real
 * FFT through RealFft, which owns the FFTW buffers and plan. The window's sum (gain) ties a bin's
 * power to a sine's amplitude; PowerToDbfs and DbfsToPower convert between the two.
 * ComputeSpectrumCurve calls MakeWindowed on the middle of a recording and keeps the strongest bin
 * in each band.
 */
#include "analyze/fourier.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "analyze/analysis.h"

namespace analysis_detail {

namespace {

// 7-term Blackman-Harris coefficients (side lobes near -180 dB).
constexpr double Bh7[7] = {0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
                           0.01081174209837, 0.00077658482522, 0.00001388721735};

}  // namespace

// Symmetric form (divides by n-1), so both ends get the same weight; with fewer than two points
// every weight stays 1.
std::vector<double> Bh7Window(std::int64_t n) {
  std::vector<double> w(static_cast<std::size_t>(n), 1.0);
  if (n < 2) return w;
  for (std::int64_t i = 0; i < n; ++i) {
    const double x = 2.0 * Pi * static_cast<double>(i) / static_cast<double>(n - 1);
    double v = 0.0;
    for (int k = 0; k < 7; ++k) {
      const double sign = (k % 2 == 0) ? 1.0 : -1.0;
      v += sign * Bh7[k] * std::cos(static_cast<double>(k) * x);
    }
    w[static_cast<std::size_t>(i)] = v;
  }
  return w;
}

// Smallest size of at least max(n, 2) with no prime factor above 7, so 11 gives 12 and 13 gives
// 14, keeping the FFT on small radices.
std::int64_t SmoothSize(std::int64_t n) {
  for (std::int64_t m = std::max<std::int64_t>(n, 2);; ++m) {
    std::int64_t r = m;
    for (std::int64_t p : {2, 3, 5, 7})
      while (r % p == 0) r /= p;
    if (r == 1) return m;
  }
}

double PowerToDbfs(double power, double gain, double fullScale) {
  if (!(power > 0.0) || !(gain > 0.0)) return SilentDb;
  // A sine of peak A under a window summing to gain has a bin magnitude of A*gain/2, so the root
  // of the power is scaled back to A; DbfsToPower inverts this.
  const double amplitude = 2.0 * std::sqrt(power) / gain;
  return 20.0 * std::log10(amplitude / fullScale);
}

double DbfsToPower(double dbfs, double gain, double fullScale) {
  const double amplitude = fullScale * std::pow(10.0, dbfs / 20.0);
  const double half = amplitude * gain / 2.0;
  return half * half;
}

RealFft::RealFft(std::int64_t points)
    : length(points),
      in(fftw_alloc_real(static_cast<std::size_t>(points))),
      out(fftw_alloc_complex(static_cast<std::size_t>(points / 2 + 1))),
      plan(nullptr) {
  // A failed allocation or plan frees whatever was obtained and throws bad_alloc, so the
  // destructor only runs on a fully built object.
  if (in != nullptr && out != nullptr) plan = fftw_plan_dft_r2c_1d(static_cast<int>(points), in, out, FFTW_ESTIMATE);
  if (plan == nullptr) {
    fftw_free(out);
    fftw_free(in);
    throw std::bad_alloc();
  }
}

RealFft::~RealFft() {
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
}

// Transforms whatever Input() holds at this moment, so the caller fills it first; the result is
// length/2+1 unscaled squared magnitudes.
void RealFft::PowerSpectrum(std::vector<double>& power) {
  fftw_execute(plan);
  power.resize(static_cast<std::size_t>(length / 2 + 1));
  for (std::size_t k = 0; k < power.size(); ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
}

WindowedStretch MakeWindowed(const float* x, std::int64_t count, double rate, double fullScale) {
  WindowedStretch s;
  s.count = count;
  s.rate = rate;
  s.fullScale = fullScale;
  // A stretch this short comes back with an empty power spectrum and zero gain.
  if (count < MinSpectrumFrames) return s;
  double sum = 0.0;
  for (std::int64_t i = 0; i < count; ++i) sum += x[i];
  const double mean = sum / static_cast<double>(count);
  const std::vector<double> w = Bh7Window(count);
  s.weighted.resize(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    s.weighted[static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(i)] * (x[i] - mean);
    s.gain += w[static_cast<std::size_t>(i)];
    s.windowPower += w[static_cast<std::size_t>(i)] * w[static_cast<std::size_t>(i)];
  }
  // Padding to at least twice the stretch spaces bins at half its resolution or finer, e.g. 1000
  // samples give a 2000-point transform.
  s.length = SmoothSize(2 * count);
  RealFft fft(s.length);
  std::copy(s.weighted.begin(), s.weighted.end(), fft.Input());
  std::fill(fft.Input() + count, fft.Input() + s.length, 0.0);
  fft.PowerSpectrum(s.power);

  // LobeBins widths of the stretch's resolution expressed in padded bins and rounded up; with
  // count 1000 and length 2000 the guard is twice LobeBins. Bins this close to 0 Hz or to half the
  // rate are left out.
  const std::int64_t guard = (LobeBins * s.length + count - 1) / count;
  s.firstBin = guard;
  s.lastBin = s.length / 2 - guard;
  if (s.lastBin > s.firstBin) {
    std::vector<double> band(s.power.begin() + s.firstBin, s.power.begin() + s.lastBin + 1);
    auto mid = band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2);
    std::nth_element(band.begin(), mid, band.end());
    // For noise, the median bin power is the mean times ln 2, so dividing by it recovers the mean
    // noise power per bin while a few strong lines barely shift the median.
    s.noisePower = *mid / std::log(2.0);
  }
  return s;
}

}  // namespace analysis_detail

using namespace analysis_detail;

SpectrumCurve ComputeSpectrumCurve(const float* samples, std::int64_t count, double rate, double fullScaleWord,
                                   int bands) {
  SpectrumCurve curve;
  if (samples == nullptr || count <= 0 || !(rate > 0.0) || bands < 1) return curve;
  // A longer recording contributes only its middle MaxTransformed samples.
  const std::int64_t used = std::min(count, MaxTransformed);
  const WindowedStretch s = MakeWindowed(samples + (count - used) / 2, used, rate, fullScaleWord);
  if (s.lastBin <= s.firstBin) return curve;
  const double binHz = rate / static_cast<double>(s.length);
  const double lowHz = static_cast<double>(s.firstBin) * binHz, highHz = rate / 2.0;
  const double span = std::log(highHz / lowHz);
  std::vector<double> bestHz(static_cast<std::size_t>(bands), 0.0), bestPower(static_cast<std::size_t>(bands), -1.0);
  for (std::int64_t k = s.firstBin; k <= s.lastBin; ++k) {
    const double hz = static_cast<double>(k) * binHz;
    // Bands divide the span from the first kept bin up to half the rate evenly in log frequency;
    // the clamp keeps rounding at the edges inside 0..bands-1.
    const auto band = static_cast<std::size_t>(
        std::clamp(std::floor(std::log(hz / lowHz) / span * bands), 0.0, static_cast<double>(bands - 1)));
    // Each band keeps its strongest bin. The starting value of -1 marks a band that no bin fell
    // into, and such bands are skipped below because powers are never negative.
    if (s.power[static_cast<std::size_t>(k)] > bestPower[band]) {
      bestPower[band] = s.power[static_cast<std::size_t>(k)];
      bestHz[band] = hz;
    }
  }
  for (std::size_t b = 0; b < bestHz.size(); ++b) {
    if (bestPower[b] < 0.0) continue;
    curve.frequencyHz.push_back(bestHz[b]);
    curve.levelDbfs.push_back(std::max(PowerToDbfs(bestPower[b], s.gain, s.fullScale), CurveFloorDbfs));
  }
  return curve;
}
