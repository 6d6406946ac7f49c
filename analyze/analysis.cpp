// Measuring one side of a segment: its components, which of them are tones,
// SFDR, THD+N and the peak words; and a whole recording segment by segment.
#include "analyze/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analyze/checks.h"
#include "analyze/classify.h"
#include "analyze/peaks.h"
#include "analyze/sine_fit.h"
#include "analyze/fourier.h"

using namespace analysis_detail;

namespace {

// Extremes start from the first sample: a side held at +5 has minimum 5.
void MeasurePeakWords(const std::int16_t* x, std::int64_t count, SideReport& r) {
  if (count <= 0) return;
  int lo = x[0], hi = x[0];
  double sum = 0.0;
  for (std::int64_t i = 0; i < count; ++i) {
    lo = std::min<int>(lo, x[i]);
    hi = std::max<int>(hi, x[i]);
    sum += x[i];
  }
  r.dcWord = count > 0 ? sum / static_cast<double>(count) : 0.0;
  r.minWord = lo;
  r.maxWord = hi;
  r.peakWord = std::max(-lo, hi);
}

SpectralComponent ToComponent(const Found& f) { return {f.hz, f.levelDbfs}; }

}  // namespace

SideReport AnalyseSide(const std::int16_t* samples, std::int64_t count, double rate, const AnalysisSettings& settings,
                       int side) {
  const std::vector<double>& expected = settings.expectedHz[side == 1 ? 1 : 0];
  SideReport r;
  r.noiseFloorDbfs = SilentDb;
  if (samples == nullptr || count <= 0 || !(rate > 0.0)) return r;
  MeasurePeakWords(samples, count, r);
  // Long segments: measure the middle part.
  const std::int64_t used = std::min(count, MaxTransformed);
  const std::int16_t* x = samples + (count - used) / 2;

  const WindowedStretch s = MakeWindowed(x, used, rate);
  r.noiseFloorDbfs = PowerToDbfs(s.noisePower, s.gain);
  const std::vector<Found> all = FindComponents(s, settings);
  ClassifyContext ctx;
  ctx.rate = rate;
  ctx.binHz = rate / static_cast<double>(used);
  ctx.noiseDbfs = r.noiseFloorDbfs;
  ctx.tolHz = 0.1 * ctx.binHz;
  ctx.periodTolHz = 0.002 * ctx.binHz;

  std::vector<Found> tones, spurs;
  ClassifyComponents(all, settings, expected, ctx, tones, spurs);
  const bool excluded = CheckExcludedBands(s, settings, r.warnings);
  CheckSteadyLines(x, used, rate, all, tones, excluded, r.warnings);
  for (const Found& t : tones) r.tones.push_back(ToComponent(t));
  for (std::size_t i = 0; i < spurs.size() && static_cast<int>(i) < settings.maxSpursListed; ++i)
    r.spurs.push_back(ToComponent(spurs[i]));
  if (tones.empty()) return r;

  // SFDR: against the strongest spur or, failing that, the highest noise bin
  // outside every component's main lobe.
  double other = SilentDb;
  if (!spurs.empty()) other = spurs.front().levelDbfs;
  const double lobe = LobeBins * static_cast<double>(s.length) / static_cast<double>(used);
  std::vector<char> inLobe(s.power.size(), 0);
  for (const Found& c : all) {
    const double ck = c.omega * static_cast<double>(s.length) / (2.0 * Pi);
    const auto from = static_cast<std::int64_t>(std::max(0.0, std::ceil(ck - lobe)));
    const auto to =
        std::min(static_cast<std::int64_t>(std::floor(ck + lobe)), static_cast<std::int64_t>(inLobe.size()) - 1);
    for (std::int64_t k = from; k <= to; ++k) inLobe[static_cast<std::size_t>(k)] = 1;
  }
  double noisePeak = 0.0;
  for (std::int64_t k = s.firstBin; k <= s.lastBin; ++k)
    if (!inLobe[static_cast<std::size_t>(k)]) noisePeak = std::max(noisePeak, s.power[static_cast<std::size_t>(k)]);
  other = std::max(other, PowerToDbfs(noisePeak, s.gain));
  r.hasSfdr = other > SilentDb;
  r.sfdrDb = tones.front().levelDbfs - other;

  // THD+N: everything the tones do not explain, relative to the tones.
  std::vector<double> omegas, coef;
  for (const Found& t : tones) omegas.push_back(t.omega);
  const double origin = (static_cast<double>(used) - 1.0) / 2.0;
  if (FitSines(x, 0, used, origin, omegas, coef)) {
    double tonePower = 0.0;
    for (std::size_t k = 0; k < omegas.size(); ++k)
      tonePower += 0.5 * (coef[1 + 2 * k] * coef[1 + 2 * k] + coef[2 + 2 * k] * coef[2 + 2 * k]);
    const double residual = FitResidual(x, 0, used, origin, omegas, coef) / static_cast<double>(used);
    if (tonePower > 0.0) {
      r.hasThdN = true;
      r.thdNDb = 10.0 * std::log10(std::max(residual, 1e-30) / tonePower);
    }
  }
  return r;
}

AnalysisReport AnalyseRecording(const WavRecording& wav, const std::string& fileName, std::vector<SegmentSpan> spans,
                                const AnalysisSettings& settings) {
  AnalysisReport report;
  report.fileName = fileName;
  report.sampleRate = wav.sampleRate;
  report.frames = static_cast<std::int64_t>(std::min(wav.left.size(), wav.right.size()));
  report.warnings = wav.warnings;
  if (spans.empty()) spans = DetectSegments(wav, settings);
  for (const SegmentSpan& span : spans) {
    if (span.start < 0 || span.end > report.frames || span.end <= span.start) continue;
    SegmentReport seg;
    seg.span = span;
    seg.side[0] = AnalyseSide(wav.left.data() + span.start, span.end - span.start, wav.sampleRate, settings, 0);
    seg.side[1] = AnalyseSide(wav.right.data() + span.start, span.end - span.start, wav.sampleRate, settings, 1);
    report.segments.push_back(seg);
    char where[96];
    std::snprintf(where, sizeof where, "segment %zu (%.3f-%.3f s)", report.segments.size(),
                  static_cast<double>(span.start) / wav.sampleRate, static_cast<double>(span.end) / wav.sampleRate);
    if (span.end - span.start < MinSpectrumFrames) {
      report.warnings.push_back(std::string(where) + ": only " + std::to_string(span.end - span.start) +
                                " frames, too short for a spectrum (" + std::to_string(MinSpectrumFrames) +
                                " at least): no tone is measured");
      continue;
    }
    for (int side = 0; side < 2; ++side)
      for (const std::string& w : seg.side[side].warnings)
        report.warnings.push_back(std::string(where) + (side == 0 ? ", left: " : ", right: ") + w);
  }
  return report;
}
