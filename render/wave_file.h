// The render's WAV and RF64 headers as this project writes them itself, for
// the kq-render that has no libsndfile (the Windows one): 44,100 Hz 16-bit
// stereo PCM, byte for byte as libsndfile writes the same file (the native
// tests compare the two). The frames of a render are known before its first
// word, so the header is made first and the words follow it, to a file or
// to standard output alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

enum class WaveContainer { Wav, Rf64 };

// The most frames of this format a WAV file holds: its sizes are 32-bit.
constexpr std::int64_t WavFrameLimit = (0xFFFFFFFFll - 36) / 4;

// The bytes before the first word of a file of `frames` frames (0 up to
// WavFrameLimit for Wav; any count for Rf64).
std::vector<std::uint8_t> WaveFileHeader(WaveContainer container, std::int64_t frames);

// A file of this format being written: the header first, for the frames
// announced, then the words as they come.
struct WaveFileOut {
  std::FILE* file = nullptr;
  bool ownsFile = false;  // closed by EndWaveFile
  std::int64_t expectedFrames = 0;
  std::int64_t writtenFrames = 0;
  bool failed = false;
};

// Writes the header of a file of `frames` frames to `file` (standard output,
// say); with `ownsFile`, EndWaveFile closes it. False when the write fails.
bool BeginWaveFile(WaveFileOut& out, std::FILE* file, bool ownsFile, WaveContainer container, std::int64_t frames);

// Appends interleaved frames (left, right words). False when the write fails
// or the frames would pass those the header announced.
bool WriteWaveFrames(WaveFileOut& out, const std::int16_t* words, std::int64_t frames);

// Flushes, and closes the file if it is owned. False when anything failed
// or fewer frames came than the header announced.
bool EndWaveFile(WaveFileOut& out);
