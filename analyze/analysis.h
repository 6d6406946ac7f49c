// Spectrum analysis of the generator's recorded output: a mono or stereo
// recording (16- or 24-bit PCM, 32-bit float) with up to two sine tones per
// side, changing at the moments a script set new tones.
//
// Level convention, used everywhere in the tool: a component's level is
// 20*log10(A / F) dBFS, where A is its peak amplitude and F the format's full
// scale, so 0 dBFS is a sine whose peak is the largest value of the format:
// 32767 at 16 bits (one generator channel at full gain peaks at 6553 words,
// -14.0 dBFS), 8388607 at 24 bits, 1.0 in float. Samples are held in 16-bit
// words, 1/32768 of full scale, in every format, so word figures compare
// across formats.
//
// How a segment is measured:
//  - its samples (mean removed) are weighted with a 7-term Blackman-Harris
//    window, whose side lobes (about -180 dB) stay below the 16-bit noise
//    floor and near a 24-bit one, and transformed with 2x zero padding;
//  - the noise floor is the mean noise power per bin, estimated as the median
//    bin power divided by ln 2 (exact for noise-only bins);
//  - detection rule: a local spectral maximum is a component when its
//    sine-equivalent level is at least `thresholdDb` (20 dB) above that noise
//    floor and above `floorDbfs` (-130 dBFS), and it lies at least eight bins
//    away from 0 Hz and from half the sample rate;
//  - each component's frequency is the maximum of the windowed spectrum found
//    by Newton steps on the continuous transform, and its level is read there,
//    where the window's gain is known exactly;
//  - the strongest component is a tone; each further one, while fewer than
//    `maxTones` tones are found, is a tone when it lies on an expected
//    frequency, or when it lies within `toneRangeDb` (90 dB) of the strongest
//    and no louder tone explains it. A louder tone explains a component
//      . on its harmonic k when the component is at least max(9, s - 1) dB
//        below it, where s is how far below the fundamental a sampled square
//        wave of the tone's period puts that line (the hardest clipping):
//        20 log10(sin(pi k'/q) / sin(pi/q)) for a tone that repeats every q
//        samples (k' the order folded into 0..q/2, as its aliases share the
//        line), 20 log10(k) for a tone without a period of 4096 samples or
//        less; where s exceeds 20 dB (beyond about the 10th harmonic: on a
//        short period's grid every frequency is some harmonic) only when the
//        tone's 2nd or 3rd harmonic is a component at least as loud;
//      . on a 2nd/3rd-order intermodulation product of two tones each at least
//        9 dB louder;
//      . at two quantisation steps or less (-84 dBFS for steps of one word:
//        the most an error of under one step leaves on one line), however
//        close to the tone's level, on the tone's quantisation grid:
//        multiples of rate/q for a tone that repeats every q samples,
//        otherwise its aliased harmonics k up to where the error's lines fade
//        (a tone of peak A steps quantised without dither leaves at most
//        2 max(x^(-1/3) m^(-4/3), 1/k) steps on harmonic k, x = 2 pi A,
//        m = ceil(k/x)).
//    An expected frequency is a tone unless it is such a quantisation line.
//    Every other component is a spur;
//  - SFDR is the strongest tone's level minus the strongest other spectral
//    content (a spur, or else the highest noise bin outside the components'
//    main lobes);
//  - THD+N is the power left after a least-squares fit of the tones (and DC)
//    relative to the fitted tones' power;
//  - warnings say where a figure cannot be trusted: tones closer than the
//    segment resolves, a tone that is not steady, power outside the lines
//    (a sweep, noise), a component in the excluded bands near 0 Hz or half
//    the rate, a segment too short for a spectrum, a data chunk shorter than
//    its header declares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The sample formats read. Each is held exactly as 16-bit words in a float:
// a 24-bit sample is its value over 256, a float one its value times 32768.
enum class SampleFormat { Pcm16, Pcm24, Float32 };

// "16-bit PCM", "24-bit PCM", "32-bit float".
const char* SampleFormatName(SampleFormat format);

// The level convention in the format's own units: "0 dBFS = sine of peak
// 32767" at 16 bits.
const char* LevelConvention(SampleFormat format);

// Peak of a 0 dBFS sine in 16-bit words: the format's largest value (32767,
// 8388607 / 256, 1.0 * 32768).
double FullScaleWord(SampleFormat format);

// Side `side` of a recording of `channels` channels: "left", "right", or "mono".
const char* SideName(int channels, int side);

// How a recording's samples relate to levels and to the quantiser that made
// them.
struct SampleScale {
  double fullScaleWord = 32767.0;  // FullScaleWord of the format
  // The coarsest step every sample lies on, between 1/256 and 1 word: 1 in a
  // 24-bit or float file that holds 16-bit words. The rules about
  // quantisation error (its lines, its noise) are in these steps.
  double stepWord = 1.0;
};

// A whole recording as read, in 16-bit words (a float holds every accepted
// format exactly, at half the memory of a double).
struct WavRecording {
  double sampleRate = 0.0;
  SampleFormat format = SampleFormat::Pcm16;
  std::string container;  // the file's type as libsndfile names it ("WAV"); empty when not read from a file
  SampleScale scale;
  int channels = 2;  // 1: the one side is `left`, and `right` stays empty
  std::vector<float> left;
  std::vector<float> right;
  std::vector<std::string> warnings;  // what the file's own structure casts doubt on

  // Frames of every side.
  std::int64_t Frames() const;
  // The sides in order: left and right, or the one of a mono recording.
  std::vector<const std::vector<float>*> Sides() const;
};

struct AnalysisSettings {
  double thresholdDb = 20.0;  // detection margin over the noise floor per bin
  double floorDbfs = -130.0;  // nothing quieter is a component
  int maxTones = 2;           // tones per side (two generators mix per side)
  // Components further below the strongest are spurs unless expected (0: no
  // limit). 90 dB spans a full-scale tone and one of a single word.
  double toneRangeDb = 90.0;
  int maxSpursListed = 8;  // spurs reported per side (all count for SFDR)
  double changeDb = 1.0;   // level step that starts a new segment
  double changeHz = 0.5;   // frequency step that starts a new segment
  int frameLength = 4096;  // short-time spectra for change detection (frames)
  // Frequencies known to have been played on each side (0 left, 1 right; a
  // script's settings, in Hz): a component on one of them is a tone, also
  // where it falls on a harmonic or an intermodulation product of a louder
  // tone of that side, or lies beyond toneRangeDb; not when it lies on a
  // louder tone's quantisation grid at the level of such a line. maxTones
  // still applies.
  std::vector<double> expectedHz[2];
};

struct SpectralComponent {
  double frequencyHz = 0.0;
  double levelDbfs = 0.0;
};

struct SideReport {
  std::vector<SpectralComponent> tones;  // strongest first
  std::vector<SpectralComponent> spurs;  // strongest first, at most maxSpursListed
  bool hasSfdr = false;
  double sfdrDb = 0.0;
  bool hasThdN = false;
  double thdNDb = 0.0;
  double peakWord = 0.0;  // largest magnitude in words: 0..32768 at 16 bits
  double minWord = 0.0;
  double maxWord = 0.0;
  double dcWord = 0.0;                // mean of the samples, in words
  double noiseFloorDbfs = 0.0;        // sine-equivalent level of the mean noise per bin
  std::vector<std::string> warnings;  // figures of this side that cannot be trusted, and why
};

// Frames [start, end) of the recording.
struct SegmentSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

struct SegmentReport {
  SegmentSpan span;
  SideReport side[2];  // 0 left (or mono), 1 right
};

struct AnalysisReport {
  std::string fileName;
  SampleFormat format = SampleFormat::Pcm16;
  std::string container;
  int channels = 2;  // 1: side[0] of each segment is the mono side
  double sampleRate = 0.0;
  std::int64_t frames = 0;
  std::vector<SegmentReport> segments;
  // The file's warnings, then every side's, each led by where it applies
  // ("segment 2 (3.994-7.023 s), left: ...").
  std::vector<std::string> warnings;
};

// Longest recording read: one hour at its rate.
constexpr std::int64_t MaxSeconds = 3600;

// Reads a mono or stereo file of 16- or 24-bit PCM or 32-bit float samples,
// at 1 to 384 kHz and up to an hour long, with libsndfile into `out`, and
// finds the step its samples lie on. Answers true on success, with a warning
// in out.warnings when a WAV file's data chunk holds fewer frames than its
// header declares or ends in a partial frame (the frames present are read);
// on failure (also a float sample that is no finite number, or too little
// memory) answers false with a one-line reason in `error` and leaves `out`
// empty. Any thread, no shared state.
bool ReadWavRecording(const std::string& path, WavRecording& out, std::string& error);

// Measures one side of one stretch of samples (`count` words at `rate` Hz).
// Answers the report; an empty or silent stretch gives no tone and no
// SFDR/THD+N. `side` (0 left, 1 right) picks the expected frequencies.
// Any thread except concurrently with another FFTW planner user.
SideReport AnalyseSide(const float* samples, std::int64_t count, double rate, const SampleScale& scale,
                       const AnalysisSettings& settings, int side = 0);

// Splits the recording where either side's tone content changes (a tone
// appears, vanishes, or moves by more than changeHz or changeDb) and places
// each boundary on the sample where the two neighbouring tone models meet;
// a boundary stays only when the two models explain its neighbourhood clearly
// better than one. A recording that one model explains throughout is one span.
// Answers spans covering the whole recording in order (none when it is empty).
std::vector<SegmentSpan> DetectSegments(const WavRecording& wav, const AnalysisSettings& settings);

// Parses "START:END" in seconds into frames of `wav`, each time rounded to the
// nearest frame. Answers false with a reason for bad syntax, negative or
// non-finite times, END not after START, a span shorter than one frame, or a
// span beyond the recording's end.
bool ParseSegmentSpan(const std::string& text, const WavRecording& wav, SegmentSpan& out, std::string& error);

// Analyses every side of every span (automatic detection when `spans` is
// empty); the one side of a mono recording expects the frequencies given for
// either side. Same threading rule as AnalyseSide.
AnalysisReport AnalyseRecording(const WavRecording& wav, const std::string& fileName, std::vector<SegmentSpan> spans,
                                const AnalysisSettings& settings);

// Spectrum of one stretch for drawing: pairs of frequency (Hz) and
// sine-equivalent level (dBFS), reduced to the maximum per log-spaced band;
// a silent band reads CurveFloorDbfs, below any format's noise floor.
constexpr double CurveFloorDbfs = -300.0;
struct SpectrumCurve {
  std::vector<double> frequencyHz;
  std::vector<double> levelDbfs;
};
SpectrumCurve ComputeSpectrumCurve(const float* samples, std::int64_t count, double rate, double fullScaleWord,
                                   int bands);
