// The analyser on the generator's own synthesis: buffers of 2048 frames made
// by FillBuffer, with a script-like change of settings between two buffers.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fill_buffer.h"
#include "engine/generator_state.h"
#include "testing/channels.h"
#include "analyze/analysis.h"

namespace {

constexpr std::int32_t BufferFrames = 2048;

void Render(WavRecording& wav, int buffers) {
  std::vector<std::int16_t> buf(2 * BufferFrames);
  for (int b = 0; b < buffers; ++b) {
    FillBuffer(buf.data(), BufferFrames);
    for (std::int32_t i = 0; i < BufferFrames; ++i) {
      wav.left.push_back(buf[2 * static_cast<std::size_t>(i)]);
      wav.right.push_back(buf[2 * static_cast<std::size_t>(i) + 1]);
    }
  }
}

double Dbfs(double gain) { return 20.0 * std::log10(gain * 0.2); }

TEST(EngineRender, ToneChangesAreFoundOnTheBufferEdgeAndMeasured) {
  LoadDefaults();
  ResetCounters();
  GeneratorStateRecord& s = GeneratorState;
  // Left: Generator 1 at full gain, Generator 2 at its load-time gain 0.001.
  SetChannel(Gen1Left, 1000.0, 1.0);
  Store(s.Gen2FreqLeft, 440.25);
  // Right: Generator 1 alone at half gain.
  SetChannel(Gen1Right, 300.0, 0.5);

  WavRecording wav;
  wav.sampleRate = 44100.0;
  Render(wav, 32);
  Store(s.Gen1FreqLeft, 1500.0);
  Store(s.Gen1VolumeRight, 0.25);
  Render(wav, 32);

  const AnalysisReport r = AnalyseRecording(wav, "engine", {}, AnalysisSettings{});
  ASSERT_EQ(r.segments.size(), 2u);
  EXPECT_NEAR(static_cast<double>(r.segments[1].span.start), 32.0 * BufferFrames, 2.0);

  const double loudLeft[2] = {1000.0, 1500.0}, rightGain[2] = {0.5, 0.25};
  for (int seg = 0; seg < 2; ++seg) {
    const SideReport& left = r.segments[static_cast<std::size_t>(seg)].side[0];
    ASSERT_EQ(left.tones.size(), 2u) << "segment " << seg;
    EXPECT_NEAR(left.tones[0].frequencyHz, loudLeft[seg], 0.01);
    EXPECT_NEAR(left.tones[0].levelDbfs, Dbfs(1.0), 0.1);
    EXPECT_NEAR(left.tones[1].frequencyHz, 440.25, 0.01);
    // 6.55 words, truncated toward zero next to a loud tone.
    EXPECT_NEAR(left.tones[1].levelDbfs, Dbfs(0.001), 0.25);
    EXPECT_LE(left.peakWord, 13106);

    const SideReport& right = r.segments[static_cast<std::size_t>(seg)].side[1];
    ASSERT_EQ(right.tones.size(), 1u) << "segment " << seg;
    EXPECT_NEAR(right.tones[0].frequencyHz, 300.0, 0.01);
    EXPECT_NEAR(right.tones[0].levelDbfs, Dbfs(rightGain[seg]), 0.1);
    // Truncation's error is far below the tone.
    ASSERT_TRUE(right.hasThdN);
    EXPECT_LT(right.thdNDb, -60.0);
  }
}

}  // namespace
