// kq-analyze on each sample format it reads (16- and 24-bit PCM, 32-bit
// float; mono or stereo): samples read at full precision, levels against the
// format's own full scale, word figures in 16-bit words.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_signals.h"
#include "analyze/analysis.h"

namespace {

struct Measured {
  WavRecording wav;
  AnalysisReport report;
};

// Reads a written file back and measures it as one segment.
Measured MeasureFile(const std::string& path) {
  Measured m;
  std::string error;
  EXPECT_TRUE(ReadWavRecording(path, m.wav, error)) << path << ": " << error;
  m.report = AnalyseRecording(m.wav, path, {{0, m.wav.Frames()}}, AnalysisSettings{});
  return m;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Undithered tones, one per side, against their nominal frequency and level
// in the file's own full scale, within the limits analyze/README.md states
// for undithered tones (1e-4 Hz; 0.001 dB, and 0.0001 dB for a full-scale
// sine, whose peak is 8388607 at 24 bits and 1.0 in float).
TEST(Formats, UnditheredTonesMeasureWithinTheStatedLimits) {
  struct Case {
    const char* name;
    TestFormat format;
    SampleFormat read;
    int channels;
    double rate;
    std::int64_t frames;
    std::vector<TestTone> left, right;
  };
  const Case cases[] = {
      {"24-bit stereo, 44.1 kHz",
       TestFormat::Pcm24,
       SampleFormat::Pcm24,
       2,
       44100.0,
       3 * 44100,
       {{997.3, 0.0, 0.3}},
       {{12345.67, -60.0, 0.7}}},
      {"32-bit float stereo, 48 kHz",
       TestFormat::Float,
       SampleFormat::Float32,
       2,
       48000.0,
       3 * 48000,
       {{1000.0, 0.0, 1.0}},
       {{20.0, -90.0, 0.2}}},
      {"24-bit mono, 48 kHz", TestFormat::Pcm24, SampleFormat::Pcm24, 1, 48000.0, 3 * 48000, {{440.25, -30.0}}, {}},
      {"32-bit float mono, 48 kHz",
       TestFormat::Float,
       SampleFormat::Float32,
       1,
       48000.0,
       3 * 48000,
       {{19000.0, -14.0, 2.0}},
       {}},
      {"16-bit mono, 44.1 kHz", TestFormat::Pcm16, SampleFormat::Pcm16, 1, 44100.0, 3 * 44100, {{5000.0, -6.0}}, {}},
      // The highest rate read.
      {"24-bit stereo, 384 kHz",
       TestFormat::Pcm24,
       SampleFormat::Pcm24,
       2,
       384000.0,
       384000,
       {{100000.5, -20.0}},
       {{1000.0, -6.0, 0.4}}},
  };
  for (const Case& c : cases) {
    TestSignal s;
    s.dither = false;
    s.format = c.format;
    s.channels = c.channels;
    s.rate = c.rate;
    s.frames = c.frames;
    s.spans = {{0, c.left, c.right}};
    const Measured m = MeasureFile(WriteTestWav(s, "formats.wav"));
    EXPECT_EQ(m.wav.format, c.read) << c.name;
    EXPECT_EQ(m.wav.channels, c.channels) << c.name;
    EXPECT_EQ(m.wav.sampleRate, c.rate) << c.name;
    // Finer than one word: the quantisation rules work in 24-bit steps.
    EXPECT_EQ(m.wav.scale.stepWord, c.format == TestFormat::Pcm16 ? 1.0 : 1.0 / 256.0) << c.name;
    ASSERT_EQ(m.report.segments.size(), 1u) << c.name;
    EXPECT_EQ(Joined(m.report.warnings), "") << c.name;
    for (int side = 0; side < c.channels; ++side) {
      const std::string where = std::string(c.name) + (side == 0 ? " left" : " right");
      const TestTone& want = (side == 0 ? c.left : c.right)[0];
      const SideReport& got = m.report.segments[0].side[side];
      ASSERT_EQ(got.tones.size(), 1u) << where;
      EXPECT_NEAR(got.tones[0].frequencyHz, want.hz, 1e-4) << where;
      EXPECT_NEAR(got.tones[0].levelDbfs, want.dbfs, want.dbfs == 0.0 ? 1e-4 : 1e-3) << where;
      // Word figures in 16-bit words: a 24-bit sample over 256, a float one
      // times 32768.
      const std::vector<float> words = SynthesiseSide(s, side);
      const auto [lo, hi] = std::minmax_element(words.begin(), words.end());
      double sum = 0.0;
      for (float w : words) sum += w;
      EXPECT_EQ(got.minWord, *lo) << where;
      EXPECT_EQ(got.maxWord, *hi) << where;
      EXPECT_EQ(got.peakWord, std::max(-*lo, *hi)) << where;
      EXPECT_NEAR(got.dcWord, sum / static_cast<double>(words.size()), 1e-9) << where;
    }
  }
}

// A line at -120 dBFS beside a -6 dBFS tone, both TPDF-dithered by one step
// of the format: 24-bit samples carry it, read at their full precision. As
// 16-bit words the dither's floor per bin lies within the detection margin
// of the line, so the same signal loses it.
TEST(Formats, A24BitSpurAt120DbfsIsReportedWhere16BitWordsLoseIt) {
  TestSignal s;
  s.channels = 1;
  s.spans = {{0, {{997.3, -6.0}, {5123.4, -120.0, 0.4}}, {}}};
  s.format = TestFormat::Pcm24;
  const Measured wide = MeasureFile(WriteTestWav(s, "spur24.wav"));
  ASSERT_EQ(wide.report.segments.size(), 1u);
  const SideReport& got = wide.report.segments[0].side[0];
  ASSERT_EQ(got.tones.size(), 1u);
  EXPECT_NEAR(got.tones[0].frequencyHz, 997.3, 1e-4);
  ASSERT_FALSE(got.spurs.empty());
  EXPECT_NEAR(got.spurs[0].frequencyHz, 5123.4, 0.01);
  EXPECT_NEAR(got.spurs[0].levelDbfs, -120.0, 0.05);
  EXPECT_NEAR(got.sfdrDb, 114.0, 0.05);

  s.format = TestFormat::Pcm16;
  const Measured narrow = MeasureFile(WriteTestWav(s, "spur16.wav"));
  ASSERT_EQ(narrow.report.segments.size(), 1u);
  const SideReport& lost = narrow.report.segments[0].side[0];
  ASSERT_EQ(lost.tones.size(), 1u);
  EXPECT_GT(lost.noiseFloorDbfs + AnalysisSettings{}.thresholdDb, -120.0) << "the 16-bit floor should hide the line";
  for (const SpectralComponent& spur : lost.spurs) EXPECT_GT(std::fabs(spur.frequencyHz - 5123.4), 1.0);
}

// The rules about quantisation error work in the samples' own steps: in
// 24-bit samples a tone at -90 dBFS on a louder tone's line grid (1000 Hz
// repeats every 441 samples: 100 Hz) is a tone, not that tone's error, and a
// line appearing at -110 dBFS (a third of a word) is a change.
TEST(Formats, TwentyFourBitStepsMeasureBelowOneWord) {
  TestSignal s;
  s.format = TestFormat::Pcm24;
  s.channels = 1;
  s.spans = {{0, {{1000.0, -6.0}, {2500.0, -90.0, 0.4}}, {}}};
  const Measured grid = MeasureFile(WriteTestWav(s, "grid24.wav"));
  ASSERT_EQ(grid.report.segments.size(), 1u);
  const SideReport& both = grid.report.segments[0].side[0];
  ASSERT_EQ(both.tones.size(), 2u);
  EXPECT_NEAR(both.tones[1].frequencyHz, 2500.0, 1e-3);
  EXPECT_NEAR(both.tones[1].levelDbfs, -90.0, 0.01);

  s.spans = {{0, {{1000.0, -6.0}}, {}}, {66150, {{1000.0, -6.0}, {3000.5, -110.0, 0.3}}, {}}};
  std::string error;
  WavRecording wav;
  ASSERT_TRUE(ReadWavRecording(WriteTestWav(s, "change24.wav"), wav, error)) << error;
  const AnalysisReport r = AnalyseRecording(wav, "change24.wav", {}, AnalysisSettings{});
  ASSERT_EQ(r.segments.size(), 2u);
  EXPECT_NEAR(static_cast<double>(r.segments[1].span.start), 66150.0, 2.0);
  EXPECT_TRUE(r.segments[0].side[0].spurs.empty());
  ASSERT_FALSE(r.segments[1].side[0].spurs.empty());
  EXPECT_NEAR(r.segments[1].side[0].spurs[0].frequencyHz, 3000.5, 0.01);
  EXPECT_NEAR(r.segments[1].side[0].spurs[0].levelDbfs, -110.0, 0.05);
}

// A 24-bit or float recording of the generator's 16-bit words (a host that
// records its output bit for bit) measures as the 16-bit file does: its
// samples lie on whole words, so a quiet tone's quantisation lines stay
// spurs (read as 24-bit steps, 1000 Hz at -90 dBFS truncated showed its
// 3000 Hz error line as a second tone). Levels differ by the full scales alone.
TEST(Formats, SixteenBitWordsInAWiderFormatMeasureAsSixteenBit) {
  const struct {
    double hz, dbfs;
    bool truncate;
  } signals[] = {{1000.0, -90.0, true}, {97.3, -60.0, false}};
  const struct {
    TestFormat format;
    double offsetDb;  // 20 log10(32767 / full scale in words)
  } formats[] = {{TestFormat::Pcm24, 20.0 * std::log10(32767.0 * 256.0 / 8388607.0)},
                 {TestFormat::Float, 20.0 * std::log10(32767.0 / 32768.0)}};
  for (const auto& sig : signals) {
    TestSignal s;
    s.dither = false;
    s.truncate = sig.truncate;
    s.spans = {{0, {{sig.hz, sig.dbfs}}, {{sig.hz, sig.dbfs, 0.7}}}};
    const std::vector<std::vector<float>> words = {SynthesiseSide(s, 0), SynthesiseSide(s, 1)};
    const Measured reference = MeasureFile(WriteWordsWav(words, s.rate, TestFormat::Pcm16, "words16.wav"));
    ASSERT_EQ(reference.report.segments.size(), 1u);
    for (const auto& f : formats) {
      const std::string name = std::to_string(sig.hz) + " Hz in format " + std::to_string(static_cast<int>(f.format));
      const Measured m = MeasureFile(WriteWordsWav(words, s.rate, f.format, "words_wide.wav"));
      EXPECT_EQ(m.wav.scale.stepWord, 1.0) << name;
      ASSERT_EQ(m.report.segments.size(), 1u) << name;
      EXPECT_EQ(Joined(m.report.warnings), "") << name;
      for (int side = 0; side < 2; ++side) {
        const SideReport& want = reference.report.segments[0].side[side];
        const SideReport& got = m.report.segments[0].side[side];
        ASSERT_EQ(got.tones.size(), 1u) << name << ": second tone at " << got.tones.back().frequencyHz;
        ASSERT_EQ(got.spurs.size(), want.spurs.size()) << name;
        EXPECT_NEAR(got.tones[0].frequencyHz, want.tones[0].frequencyHz, 1e-9) << name;
        EXPECT_NEAR(got.tones[0].levelDbfs, want.tones[0].levelDbfs + f.offsetDb, 1e-9) << name;
        for (std::size_t i = 0; i < got.spurs.size(); ++i) {
          EXPECT_NEAR(got.spurs[i].frequencyHz, want.spurs[i].frequencyHz, 1e-9) << name << " spur " << i;
          EXPECT_NEAR(got.spurs[i].levelDbfs, want.spurs[i].levelDbfs + f.offsetDb, 1e-9) << name << " spur " << i;
        }
        EXPECT_EQ(got.peakWord, want.peakWord) << name;
        EXPECT_EQ(got.dcWord, want.dcWord) << name;
      }
    }
  }
}

}  // namespace
