// Segmentation: where a recording's tone content changes. Short-time spectra
// find each change roughly; tone models fitted on either side place it on
// the sample and decide whether it is real.
#include <algorithm>
#include <cmath>
#include <limits>

#include "analyze/analysis.h"
#include "analyze/checks.h"
#include "analyze/peaks.h"
#include "analyze/sine_fit.h"
#include "analyze/fourier.h"

using namespace analysis_detail;

namespace {

// Components kept in the models that place a boundary.
constexpr std::size_t MaxModelled = 12;
constexpr std::int64_t ModelSpan = 16384;
// Longest recording first tested as a whole for having no change at all.
constexpr std::int64_t MaxSteadyCheck = std::int64_t{1} << 20;

struct FramePeak {
  double hz;
  double dbfs;
};

// Peaks of one short-time frame: those clearly above its noise (strong) and
// those merely detectable (weak), for matching with hysteresis.
struct FramePeaks {
  std::vector<FramePeak> strong;
  std::vector<FramePeak> weak;
  double noiseDbfs = SilentDb;
};

// The short-time spectra's window and transform, made once per recording.
struct FrameAnalyser {
  FrameAnalyser(std::int64_t frames, double fullScaleWord)
      : length(frames), padded(2 * frames), window(Bh7Window(frames)), fullScale(fullScaleWord), fft(2 * frames) {
    for (double w : window) gain += w;
  }
  std::int64_t length;
  std::int64_t padded;
  std::vector<double> window;
  double gain = 0.0;
  double fullScale;
  RealFft fft;
};

FramePeaks AnalyseFrame(FrameAnalyser& f, const float* x, double rate, const AnalysisSettings& settings) {
  FramePeaks r;
  double sum = 0.0;
  for (std::int64_t i = 0; i < f.length; ++i) sum += x[i];
  const double mean = sum / static_cast<double>(f.length);
  double* in = f.fft.Input();
  for (std::int64_t i = 0; i < f.length; ++i) in[i] = f.window[static_cast<std::size_t>(i)] * (x[i] - mean);
  std::fill(in + f.length, in + f.padded, 0.0);
  std::vector<double> p;
  f.fft.PowerSpectrum(p);
  const std::size_t bins = p.size();
  const std::size_t first = 2 * LobeBins, last = bins - 1 - 2 * LobeBins;
  std::vector<double> band(p.begin() + static_cast<std::ptrdiff_t>(first),
                           p.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  auto mid = band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2);
  std::nth_element(band.begin(), mid, band.end());
  const double noise = *mid / std::log(2.0);
  r.noiseDbfs = PowerToDbfs(noise, f.gain, f.fullScale);
  const double floorPower = DbfsToPower(settings.floorDbfs, f.gain, f.fullScale);
  const double weak = std::max(noise * std::pow(10.0, settings.thresholdDb / 10.0), floorPower);
  const double strong = std::max(noise * std::pow(10.0, (settings.thresholdDb + 10.0) / 10.0), floorPower);
  for (std::size_t k = first; k <= last; ++k) {
    if (!(p[k] >= weak && p[k] > p[k - 1] && p[k] >= p[k + 1])) continue;
    const double a = std::log(p[k - 1]), b = std::log(p[k]), c = std::log(p[k + 1]);
    const double den = a - 2.0 * b + c;
    const double delta = den < 0.0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
    const FramePeak peak{(static_cast<double>(k) + delta) * rate / static_cast<double>(f.padded),
                         PowerToDbfs(std::exp(b - 0.25 * (a - c) * delta), f.gain, f.fullScale)};
    r.weak.push_back(peak);
    if (p[k] >= strong) r.strong.push_back(peak);
  }
  return r;
}

// True when a strong peak of `a` has no counterpart in `b`, or its
// counterpart moved by more than the change thresholds plus what the noise
// of either frame explains.
bool StrongPeaksDiffer(const FramePeaks& a, const FramePeaks& b, double binHz, const AnalysisSettings& settings) {
  const double noiseDb = std::max(a.noiseDbfs, b.noiseDbfs);
  for (const FramePeak& p : a.strong) {
    const FramePeak* match = nullptr;
    for (const FramePeak& q : b.weak)
      if (std::fabs(q.hz - p.hz) < 2.0 * binHz &&
          (match == nullptr || std::fabs(q.hz - p.hz) < std::fabs(match->hz - p.hz)))
        match = &q;
    if (match == nullptr) return true;
    const double snr = std::min(p.dbfs, match->dbfs) - noiseDb;
    const double noiseShare = std::pow(10.0, -snr / 20.0);
    if (std::fabs(match->dbfs - p.dbfs) > settings.changeDb + 40.0 * noiseShare) return true;
    if (std::fabs(match->hz - p.hz) > settings.changeHz + 2.0 * binHz * noiseShare) return true;
  }
  return false;
}

bool FramesDiffer(const FramePeaks& a, const FramePeaks& b, double binHz, const AnalysisSettings& settings) {
  return StrongPeaksDiffer(a, b, binHz, settings) || StrongPeaksDiffer(b, a, binHz, settings);
}

struct ToneModel {
  std::vector<double> omegas;
  std::vector<double> coef;
  double origin = 0.0;
  double noiseVariance = 0.0;  // per sample, from the spectrum's noise floor
  bool valid = false;
};

ToneModel FitModel(const float* x, std::int64_t a, std::int64_t b, const WavRecording& wav,
                   const AnalysisSettings& settings) {
  ToneModel m;
  m.origin = static_cast<double>(a);
  const WindowedStretch s = MakeWindowed(x + a, b - a, wav.sampleRate, wav.scale.fullScaleWord);
  const std::vector<Found> found = FindComponents(s, settings, MaxModelled);
  for (std::size_t i = 0; i < found.size() && i < MaxModelled; ++i) m.omegas.push_back(found[i].omega);
  if (s.windowPower > 0.0) m.noiseVariance = s.noisePower / s.windowPower;
  m.valid = FitSines(x, a, b, m.origin, m.omegas, m.coef);
  return m;
}

// The sample in [lo, hi] where switching from the models before to the models
// after leaves the least squared residual over both sides.
std::int64_t PlaceBoundary(const WavRecording& wav, std::int64_t beforeStart, std::int64_t lo, std::int64_t hi,
                           std::int64_t afterEnd, const AnalysisSettings& settings) {
  const std::int64_t fallback = (lo + hi) / 2;
  const std::int64_t a = std::max(beforeStart, lo - ModelSpan);
  const std::int64_t b = std::min(afterEnd, hi + ModelSpan);
  if (lo - a < 1024 || b - hi < 1024) return fallback;
  const std::int64_t width = hi - lo;
  std::vector<double> before(static_cast<std::size_t>(width) + 1, 0.0), after(static_cast<std::size_t>(width) + 1, 0.0);
  for (const std::vector<float>* side : wav.Sides()) {
    const float* x = side->data();
    const ToneModel mb = FitModel(x, a, lo, wav, settings);
    const ToneModel ma = FitModel(x, hi, b, wav, settings);
    if (!mb.valid || !ma.valid) return fallback;
    std::vector<double> eb(static_cast<std::size_t>(width)), ea(static_cast<std::size_t>(width));
    FitResidual(x, lo, hi, mb.origin, mb.omegas, mb.coef, eb.data());
    FitResidual(x, lo, hi, ma.origin, ma.omegas, ma.coef, ea.data());
    for (std::size_t i = 0; i < eb.size(); ++i) {
      before[i + 1] += eb[i];
      after[i + 1] += ea[i];
    }
  }
  for (std::size_t i = 1; i < before.size(); ++i) {
    before[i] += before[i - 1];
    after[i] += after[i - 1];
  }
  std::int64_t best = lo;
  double bestCost = std::numeric_limits<double>::infinity();
  for (std::int64_t c = lo; c <= hi; ++c) {
    const auto i = static_cast<std::size_t>(c - lo);
    const double cost = before[i] + (after.back() - after[i]);
    if (cost < bestCost) {
      bestCost = cost;
      best = c;
    }
  }
  return best;
}

double ResidualSum(const float* x, std::int64_t a, std::int64_t b, const ToneModel& m) {
  return FitResidual(x, a, b, m.origin, m.omegas, m.coef);
}

// True when separate tone models before and after `c` explain the samples
// around it clearly better than one model across it. Tones too close for the
// short-time spectra to resolve beat, which looks like a change there but is
// explained as well by one model as by two.
bool IsRealChange(const WavRecording& wav, std::int64_t a, std::int64_t c, std::int64_t b,
                  const AnalysisSettings& settings) {
  const std::int64_t lo = std::max(a, c - ModelSpan), hi = std::min(b, c + ModelSpan);
  if (c - lo < 2048 || hi - c < 2048) return true;
  // The quantiser's own error, in its steps squared, is no change.
  const double step2 = wav.scale.stepWord * wav.scale.stepWord;
  for (const std::vector<float>* side : wav.Sides()) {
    const float* x = side->data();
    const ToneModel before = FitModel(x, lo, c, wav, settings);
    const ToneModel after = FitModel(x, c, hi, wav, settings);
    const ToneModel across = FitModel(x, lo, hi, wav, settings);
    if (!before.valid || !after.valid || !across.valid) return true;
    const double n = static_cast<double>(hi - lo);
    const double separate = ResidualSum(x, lo, c, before) + ResidualSum(x, c, hi, after);
    const double joint = ResidualSum(x, lo, hi, across);
    const double ratio = (joint + 0.01 * step2 * n) / (separate + 0.01 * step2 * n);
    // When the separate models leave only noise, a small but certain
    // improvement is a change too (a quiet tone's level step).
    const double noise = std::min(before.noiseVariance, after.noiseVariance);
    const bool wellFit = separate / n <= 4.0 * noise + 0.02 * step2;
    if (ratio > 2.0 || (wellFit && ratio > 1.1)) return true;
  }
  return false;
}

// True when the model explains every block of x[0, total) down to its noise.
bool ExplainsEveryBlock(const float* x, std::int64_t total, const ToneModel& m, double stepWord) {
  constexpr std::int64_t Block = 4096;
  std::vector<double> each(static_cast<std::size_t>(total));
  FitResidual(x, 0, total, m.origin, m.omegas, m.coef, each.data());
  // Allowance: four times the noise, plus the error of a truncating
  // converter (at most a third of a step squared) that a periodic tone
  // leaves on lines the model does not hold.
  const double allowed = 4.0 * m.noiseVariance + 0.5 * stepWord * stepWord;
  for (std::int64_t b = 0; b + Block <= total; b += Block) {
    double sum = 0.0;
    for (std::int64_t n = b; n < b + Block; ++n) sum += each[static_cast<std::size_t>(n)];
    if (sum / static_cast<double>(Block) > allowed) return false;
  }
  return true;
}

// True when one tone model per side explains every block of the whole
// recording down to its noise: nothing changes. Close tones that beat within
// a short-time frame are resolved here by the length of the whole recording,
// and tones closer still by the envelope they leave (they stay one line in
// the segment's report, with a warning).
bool IsSteady(const WavRecording& wav, std::int64_t total, const AnalysisSettings& settings) {
  if (total > MaxSteadyCheck) return false;
  for (const std::vector<float>* side : wav.Sides()) {
    const float* x = side->data();
    ToneModel m = FitModel(x, 0, total, wav, settings);
    if (!m.valid) return false;
    if (ExplainsEveryBlock(x, total, m, wav.scale.stepWord)) continue;
    if (!RefineCloseLines(x, total, m.origin, m.omegas, m.coef)) return false;
    m.valid = FitSines(x, 0, total, m.origin, m.omegas, m.coef);
    if (!m.valid || !ExplainsEveryBlock(x, total, m, wav.scale.stepWord)) return false;
  }
  return true;
}

}  // namespace

std::vector<SegmentSpan> DetectSegments(const WavRecording& wav, const AnalysisSettings& settings) {
  const std::int64_t total = wav.Frames();
  if (total == 0) return {};
  const std::int64_t length = std::clamp<std::int64_t>(settings.frameLength, 256, 65536);
  const std::int64_t hop = length / 4;
  if (total < 2 * length || !(wav.sampleRate > 0.0) || IsSteady(wav, total, settings)) return {{0, total}};
  const std::int64_t frames = (total - length) / hop + 1;
  const double binHz = wav.sampleRate / static_cast<double>(length);
  const std::vector<const std::vector<float>*> sides = wav.Sides();

  // Coarse pass: compare each frame with the first frame after the last
  // change; a mismatch bounds the change to [lo, hi]. Only the reference
  // frame's peaks are kept, so memory does not grow with the recording.
  FrameAnalyser fa(length, wav.scale.fullScaleWord);
  auto peaksAt = [&](std::int64_t j) {
    std::vector<FramePeaks> p;
    for (const std::vector<float>* side : sides)
      p.push_back(AnalyseFrame(fa, side->data() + j * hop, wav.sampleRate, settings));
    return p;
  };
  struct Change {
    std::int64_t lo, hi;
  };
  std::vector<Change> changes;
  std::int64_t lastHi = 0;
  std::vector<FramePeaks> ref = peaksAt(0);
  for (std::int64_t j = 1; j < frames; ++j) {
    const std::vector<FramePeaks> now = peaksAt(j);
    bool differ = false;
    for (std::size_t side = 0; side < sides.size() && !differ; ++side)
      differ = FramesDiffer(ref[side], now[side], binHz, settings);
    if (!differ) continue;
    const std::int64_t lo = std::max(lastHi, (j - 1) * hop - length / 2);
    const std::int64_t hi = std::min(total, j * hop + length);
    changes.push_back({lo, hi});
    lastHi = hi;
    j = (hi + hop - 1) / hop;
    if (j + 1 < frames) ref = peaksAt(j);
  }

  // Fine pass: place each boundary between the tone models on either side.
  std::vector<SegmentSpan> spans;
  std::int64_t start = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::int64_t beforeStart = i == 0 ? 0 : changes[i - 1].hi;
    const std::int64_t afterEnd = i + 1 < changes.size() ? changes[i + 1].lo : total;
    const std::int64_t boundary = PlaceBoundary(wav, beforeStart, changes[i].lo, changes[i].hi, afterEnd, settings);
    const bool real = boundary > start && boundary < total && IsRealChange(wav, start, boundary, afterEnd, settings);
    if (real) {
      spans.push_back({start, boundary});
      start = boundary;
    }
  }
  spans.push_back({start, total});
  return spans;
}
