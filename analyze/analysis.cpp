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
void MeasurePeakWords(const float* x, std::int64_t count, SideReport& r) {
  // The caller has already rejected an empty stretch, so the first sample can seed both extremes.
  if (count <= 0) return;
  double lo = x[0], hi = x[0];
  double sum = 0.0;
  for (std::int64_t i = 0; i < count; ++i) {
    lo = std::min<double>(lo, x[i]);
    hi = std::max<double>(hi, x[i]);
    sum += x[i];
  }
  r.dcWord = count > 0 ? sum / static_cast<double>(count) : 0.0;
  r.minWord = lo;
  r.maxWord = hi;
  // Largest magnitude on either side of zero: a minimum of -32768 and a maximum of 32000 give
  // 32768.
  r.peakWord = std::max(-lo, hi);
}

// Keeps only frequency and level; the angular frequency is dropped.
SpectralComponent ToComponent(const Found& f) { return {f.hz, f.levelDbfs}; }

}  // namespace

SideReport AnalyseSide(const float* samples, std::int64_t count, double rate, const SampleScale& scale,
                       const AnalysisSettings& settings, int side) {
  // Any side other than 1 reads the left list of expected frequencies.
  const std::vector<double>& expected = settings.expectedHz[side == 1 ? 1 : 0];
  SideReport r;
  // Set before the early return, so an empty or invalid stretch reports a silent floor rather than
  // 0 dBFS.
  r.noiseFloorDbfs = SilentDb;
  if (samples == nullptr || count <= 0 || !(rate > 0.0)) return r;
  // Peak words cover the whole segment; the spectrum below may use only its middle.
  MeasurePeakWords(samples, count, r);
  // Long segments: measure the middle part.
  const std::int64_t used = std::min(count, MaxTransformed);
  // Trims equal halves from each end; when count is at most MaxTransformed the offset is 0.
  const float* x = samples + (count - used) / 2;

  const WindowedStretch s = MakeWindowed(x, used, rate, scale.fullScaleWord);
  r.noiseFloorDbfs = PowerToDbfs(s.noisePower, s.gain, s.fullScale);
  const std::vector<Found> all = FindComponents(s, settings);
  ClassifyContext ctx;
  ctx.rate = rate;
  // Bin width comes from the unpadded length: at 48000 Hz over 48000 samples, binHz is 1 Hz, tolHz
  // 0.1 Hz and periodTolHz 0.002 Hz.
  ctx.binHz = rate / static_cast<double>(used);
  ctx.noiseDbfs = r.noiseFloorDbfs;
  ctx.tolHz = 0.1 * ctx.binHz;
  ctx.periodTolHz = 0.002 * ctx.binHz;
  ctx.scale = scale;

  std::vector<Found> tones, spurs;
  ClassifyComponents(all, settings, expected, ctx, tones, spurs);
  // The result tells CheckSteadyLines that power outside the lines is already explained, so no
  // second warning is raised for it.
  const bool excluded = CheckExcludedBands(s, settings, r.warnings);
  CheckSteadyLines(x, used, rate, scale.stepWord, all, tones, excluded, r.warnings);
  for (const Found& t : tones) r.tones.push_back(ToComponent(t));
  // Only the listed spurs are cut to maxSpursListed; SFDR below still reads the full spur list.
  for (std::size_t i = 0; i < spurs.size() && static_cast<int>(i) < settings.maxSpursListed; ++i)
    r.spurs.push_back(ToComponent(spurs[i]));
  // Without a tone, hasSfdr and hasThdN stay false.
  if (tones.empty()) return r;

  // SFDR: against the strongest spur or, failing that, the highest noise bin
  // outside every component's main lobe.
  double other = SilentDb;
  if (!spurs.empty()) other = spurs.front().levelDbfs;
  // Converts the lobe half-width from bins of the stretch into padded bins; if s.length is twice
  // used, it spans 2*LobeBins bins.
  const double lobe = LobeBins * static_cast<double>(s.length) / static_cast<double>(used);
  std::vector<char> inLobe(s.power.size(), 0);
  for (const Found& c : all) {
    // The component's padded-bin index, from omega = 2*pi*ck/length.
    const double ck = c.omega * static_cast<double>(s.length) / (2.0 * Pi);
    const auto from = static_cast<std::int64_t>(std::max(0.0, std::ceil(ck - lobe)));
    const auto to =
        std::min(static_cast<std::int64_t>(std::floor(ck + lobe)), static_cast<std::int64_t>(inLobe.size()) - 1);
    for (std::int64_t k = from; k <= to; ++k) inLobe[static_cast<std::size_t>(k)] = 1;
  }
  double noisePeak = 0.0;
  // Only bins in the measured band count, so content in the excluded edge bands never sets SFDR.
  for (std::int64_t k = s.firstBin; k <= s.lastBin; ++k)
    if (!inLobe[static_cast<std::size_t>(k)]) noisePeak = std::max(noisePeak, s.power[static_cast<std::size_t>(k)]);
  other = std::max(other, PowerToDbfs(noisePeak, s.gain, s.fullScale));
  r.hasSfdr = other > SilentDb;
  // tones is strongest first, so front() is the strongest tone.
  r.sfdrDb = tones.front().levelDbfs - other;

  // THD+N: everything the tones do not explain, relative to the tones.
  std::vector<double> omegas, coef;
  for (const Found& t : tones) omegas.push_back(t.omega);
  // Both FitSines and FitResidual use this centre origin, so the coefficients and the residual
  // refer to the same phase.
  const double origin = (static_cast<double>(used) - 1.0) / 2.0;
  if (FitSines(x, 0, used, origin, omegas, coef)) {
    double tonePower = 0.0;
    for (std::size_t k = 0; k < omegas.size(); ++k)
      tonePower += 0.5 * (coef[1 + 2 * k] * coef[1 + 2 * k] + coef[2 + 2 * k] * coef[2 + 2 * k]);
    const double residual = FitResidual(x, 0, used, origin, omegas, coef) / static_cast<double>(used);
    if (tonePower > 0.0) {
      r.hasThdN = true;
      // The floor keeps the logarithm finite for an exact fit. For example, a tone of peak 1000
      // words has power 500000; a residual of 0.5 gives -60 dB.
      r.thdNDb = 10.0 * std::log10(std::max(residual, 1e-30) / tonePower);
    }
  }
  return r;
}

// Copies the recording's description, widens the expected frequencies for mono, then measures each
// valid span side by side.
AnalysisReport AnalyseRecording(const WavRecording& wav, const std::string& fileName, std::vector<SegmentSpan> spans,
                                const AnalysisSettings& settings) {
  AnalysisReport report;
  report.fileName = fileName;
  report.format = wav.format;
  report.container = wav.container;
  report.channels = wav.channels;
  report.sampleRate = wav.sampleRate;
  report.frames = wav.Frames();
  report.warnings = wav.warnings;
  const std::vector<const std::vector<float>*> sides = wav.Sides();
  // A mono recording may hold what either side played (a host's downmix).
  AnalysisSettings used = settings;
  // A mono side expects the right side's frequencies as well as its own.
  if (sides.size() == 1)
    used.expectedHz[0].insert(used.expectedHz[0].end(), settings.expectedHz[1].begin(), settings.expectedHz[1].end());
  if (spans.empty()) spans = DetectSegments(wav, settings);
  for (const SegmentSpan& span : spans) {
    // Invalid spans are skipped silently and take no segment number.
    if (span.start < 0 || span.end > report.frames || span.end <= span.start) continue;
    SegmentReport seg;
    seg.span = span;
    for (std::size_t side = 0; side < sides.size(); ++side)
      seg.side[side] = AnalyseSide(sides[side]->data() + span.start, span.end - span.start, wav.sampleRate, wav.scale,
                                   used, static_cast<int>(side));
    // Pushed before the length check, so a short segment still appears, and size() is then its
    // 1-based number.
    report.segments.push_back(seg);
    char where[96];
    std::snprintf(where, sizeof where, "segment %zu (%.3f-%.3f s)", report.segments.size(),
                  static_cast<double>(span.start) / wav.sampleRate, static_cast<double>(span.end) / wav.sampleRate);
    // A segment too short for a spectrum gets this one warning in place of its sides' warnings.
    if (span.end - span.start < MinSpectrumFrames) {
      report.warnings.push_back(std::string(where) + ": only " + std::to_string(span.end - span.start) +
                                " frames, too short for a spectrum (" + std::to_string(MinSpectrumFrames) +
                                " at least): no tone is measured");
      continue;
    }
    for (std::size_t side = 0; side < sides.size(); ++side)
      for (const std::string& w : seg.side[side].warnings)
        report.warnings.push_back(std::string(where) + ", " + SideName(report.channels, static_cast<int>(side)) + ": " +
                                  w);
  }
  return report;
}
