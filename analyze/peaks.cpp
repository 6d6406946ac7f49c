/*
 * Finds the components of one windowed stretch. FindComponents takes the local maxima of the
 * padded power spectrum above a threshold and places each between bins with a parabola on log
 * power. For the strongest `maxRefined` peaks it then refines the frequency with RefineOmega and
 * measures the level at that frequency with LevelAt; the weaker peaks keep the parabola's values.
 * RefineOmega and LevelAt both rely on EvaluateTransform, which sums the unpadded windowed samples
 * against a rotating phasor. The result is sorted by level.
 */
#include "analyze/peaks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace analysis_detail {

namespace {

// Sums of the windowed samples against exp(-i w m), m and m^2 weighted, with
// m counted from the stretch's centre. The rotation is carried by recurrence
// and re-seeded exactly every 1024 samples.
struct TransformSums {
  // re0/im0 hold S0, the windowed transform at omega; re1/im1 and re2/im2 hold the same sum
  // weighted by m and by m^2. RefineOmega forms the first two derivatives of |S0|^2 from these.
  double re0 = 0, im0 = 0, re1 = 0, im1 = 0, re2 = 0, im2 = 0;
};

TransformSums EvaluateTransform(const std::vector<double>& y, double omega) {
  TransformSums t;
  const std::size_t n = y.size();
  // Counting m from the middle keeps the weights symmetric; for n = 5 the centre is 2 and m runs
  // from -2 to 2.
  const double centre = (static_cast<double>(n) - 1.0) / 2.0;
  const double stepRe = std::cos(omega), stepIm = -std::sin(omega);
  double zr = 0.0, zi = 0.0;
  const double* const v = y.data();  // plain pointer: see StepRotors
  for (std::size_t i = 0; i < n; ++i) {
    const double m = static_cast<double>(i) - centre;
    // The exact reseed limits the rounding drift of the recurrence to at most 1023 steps.
    if (i % 1024 == 0) {
      zr = std::cos(omega * m);
      zi = -std::sin(omega * m);
    } else {
      // Multiplies the phasor by exp(-i omega) to advance it by one sample.
      const double nr = zr * stepRe - zi * stepIm;
      const double ni = zr * stepIm + zi * stepRe;
      zr = nr;
      zi = ni;
    }
    const double re = v[i] * zr, im = v[i] * zi;
    t.re0 += re;
    t.im0 += im;
    t.re1 += m * re;
    t.im1 += m * im;
    t.re2 += m * m * re;
    t.im2 += m * m * im;
  }
  return t;
}

}  // namespace

// Runs at most 12 iterations, each step clamped to a tenth of a bin. Where the curvature is not
// negative (d2 >= 0), it takes a fixed 0.05-bin step uphill in the direction of the slope d1. It
// stops once a step falls below 1e-6 bin.
double RefineOmega(const std::vector<double>& y, double omega0) {
  // The bin width of the unpadded stretch; for 4096 samples it is 2*Pi/4096.
  const double bin = 2.0 * Pi / static_cast<double>(y.size());
  double omega = omega0;
  for (int it = 0; it < 12; ++it) {
    const TransformSums t = EvaluateTransform(y, omega);
    // F = |S0|^2; F' = 2 Im(conj(S0) S1); F'' = 2 (|S1|^2 - Re(conj(S0) S2)).
    const double d1 = 2.0 * (t.re0 * t.im1 - t.im0 * t.re1);
    const double d2 = 2.0 * (t.re1 * t.re1 + t.im1 * t.im1 - (t.re0 * t.re2 + t.im0 * t.im2));
    double step;
    if (d2 < 0.0)
      step = -d1 / d2;
    else
      step = (d1 > 0.0 ? 0.05 : -0.05) * bin;
    step = std::clamp(step, -0.1 * bin, 0.1 * bin);
    omega += step;
    // It answers omega0 itself, not the last iterate.
    if (std::fabs(omega - omega0) > bin) return omega0;
    if (std::fabs(step) < 1e-6 * bin) break;
  }
  return omega;
}

double LevelAt(const std::vector<double>& y, double omega, double gain, double fullScale) {
  const TransformSums t = EvaluateTransform(y, omega);
  return PowerToDbfs(t.re0 * t.re0 + t.im0 * t.im0, gain, fullScale);
}

std::vector<Found> FindComponents(const WindowedStretch& s, const AnalysisSettings& settings, std::size_t maxRefined) {
  std::vector<Found> found;
  if (s.lastBin <= s.firstBin) return found;
  // With thresholdDb = 10, a peak must reach ten times the mean noise power per bin, and it must
  // also reach the power of floorDbfs.
  const double threshold = std::max(s.noisePower * std::pow(10.0, settings.thresholdDb / 10.0),
                                    DbfsToPower(settings.floorDbfs, s.gain, s.fullScale));
  struct Peak {
    std::int64_t bin;
    double power;
  };
  std::vector<Peak> peaks;
  const auto& p = s.power;
  for (std::int64_t k = s.firstBin; k <= s.lastBin; ++k) {
    const auto i = static_cast<std::size_t>(k);
    // The index i-1 and i+1 need firstBin >= 1 and lastBin below the last bin. The strict test on
    // the left means a flat top of two equal bins gives one peak, the left one.
    if (p[i] >= threshold && p[i] > p[i - 1] && p[i] >= p[i + 1]) peaks.push_back({k, p[i]});
  }
  // Ordering by raw bin power makes the first maxRefined peaks the strongest ones.
  std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.power > b.power; });
  for (std::size_t n = 0; n < peaks.size(); ++n) {
    const auto i = static_cast<std::size_t>(peaks[n].bin);
    // Quadratic on log power through the peak and its neighbours.
    const double a = std::log(p[i - 1]), b = std::log(p[i]), c = std::log(p[i + 1]);
    const double den = a - 2.0 * b + c;
    // The three points are concave only when den < 0. For log powers a=1, b=2, c=0, den is -3 and
    // delta is -1/6, leaning toward the stronger left neighbour; the offset is kept within half a
    // bin.
    const double delta = den < 0.0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
    // Divides by the padded transform length, because the bins come from the padded spectrum.
    double omega = 2.0 * Pi * (static_cast<double>(peaks[n].bin) + delta) / static_cast<double>(s.length);
    Found f;
    if (n < maxRefined) {
      omega = RefineOmega(s.weighted, omega);
      f.levelDbfs = LevelAt(s.weighted, omega, s.gain, s.fullScale);
    } else {
      // The parabola's vertex value, b - (a-c)*delta/4, is turned back from log power to power.
      f.levelDbfs = PowerToDbfs(std::exp(b - 0.25 * (a - c) * delta), s.gain, s.fullScale);
    }
    f.omega = omega;
    f.hz = omega * s.rate / (2.0 * Pi);
    found.push_back(f);
  }
  // Sorted again by level, since refined levels can change the order given by raw bin power.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.levelDbfs > b.levelDbfs; });
  return found;
}

}  // namespace analysis_detail
