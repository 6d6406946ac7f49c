// Known test recordings: sums of sines at given levels, quantised as a file
// format holds them and written with libsndfile, like the generator's output
// as recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Levels are relative to a sine whose peak is the format's largest value:
// 32767 at 16 bits, 8388607 at 24 bits, 1.0 in float.
enum class TestFormat { Pcm16, Pcm24, Float };

struct TestTone {
  double hz;
  double dbfs;         // 0 dBFS = sine whose peak is the format's full scale
  double phase = 0.0;  // radians at frame 0
};

// One side from frame `from` on; tones' phases run from frame 0, so a change
// keeps each frequency's phase as the generator does.
struct TestSpan {
  std::int64_t from;
  std::vector<TestTone> left;
  std::vector<TestTone> right;
};

struct TestSignal {
  std::int64_t frames = 3 * 44100;
  std::vector<TestSpan> spans;  // ascending From, first From 0
  bool dither = true;           // TPDF dither of +-1 step before rounding (PCM only)
  bool truncate = false;        // toward zero and without dither, as the generator converts
  double rate = 44100.0;
  TestFormat format = TestFormat::Pcm16;
  int channels = 2;  // 1: a mono file of the left side
};

// Samples of one side (0 left, 1 right) in 16-bit words (1/32768 of full
// scale): quantised to the format's steps (a 24-bit step is 1/256 word) and
// clipped to its range, or rounded to floats.
std::vector<float> SynthesiseSide(const TestSignal& signal, int side);

// A fresh file name in the test's temporary folder.
std::string TempPath(const std::string& name);

// Writes the signal in its format and channels; answers the path.
std::string WriteTestWav(const TestSignal& signal, const std::string& name);

// Writes sides of words (one or two, each a multiple of the format's step) as
// a WAV of that format; answers the path.
std::string WriteWordsWav(const std::vector<std::vector<float>>& sides, double rate, TestFormat format,
                          const std::string& name);

// The truth of a periodic side, from the exact spectrum of its first period
// (`period` samples, the fundamental on line `fundamental` of it): the
// fundamental's level against a full scale of `fullScaleWord` words, SFDR
// against the strongest other line, and THD+N as every other line's power
// (DC aside) over the fundamental's.
struct LineTruth {
  double levelDbfs = 0.0;
  double sfdrDb = 0.0;
  double thdNDb = 0.0;
};
LineTruth PeriodicTruth(const std::vector<float>& samples, std::int64_t period, std::int64_t fundamental,
                        double fullScaleWord = 32767.0);
