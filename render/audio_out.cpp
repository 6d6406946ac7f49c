/*
 * Maps each format to and from its name and its file extension, gives the most frames each format
 * may hold, and does the setup that every writer's OpenAudioOut runs first. Names round-trip
 * through AudioFormatName, so ParseAudioFormat accepts only the three lowercase names, while
 * FormatOfPath lowercases the extension before comparing. PrepareAudioOut resets the record and
 * then leaves the final say to the CanWrite of whichever writer the build links.
 */
#include "render/audio_out.h"

#include <algorithm>
#include <cctype>

#include "render/wave_file.h"

namespace {
// Whole buffers of the plug-in's 2048 frames.
constexpr std::int64_t BufferFrames = 2048;
// FLAC counts a stream's frames in 36 bits; RF64 is held to the same, some
// 432 hours, so that every format but WAV takes any render a user makes.
constexpr std::int64_t LongFrameLimit = ((std::int64_t{1} << 36) - 1) / BufferFrames * BufferFrames;
}  // namespace

const char* AudioFormatName(AudioFormat format) {
  switch (format) {
    case AudioFormat::Wav: return "wav";
    case AudioFormat::Rf64: return "rf64";
    case AudioFormat::Flac: return "flac";
  }
  // Reached only for a value that no case names; such a value reads as "wav".
  return "wav";
}

bool ParseAudioFormat(const std::string& name, AudioFormat& format) {
  // The comparison is exact, so "WAV" or "Flac" fails, returns false and leaves `format` as it
  // was.
  for (AudioFormat f : {AudioFormat::Wav, AudioFormat::Rf64, AudioFormat::Flac}) {
    if (name == AudioFormatName(f)) {
      format = f;
      return true;
    }
  }
  return false;
}

AudioFormat FormatOfPath(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of("/\\");
  // A dot before the last separator belongs to a directory: "out.d/render" is WAV, and so is "-",
  // which has no dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return AudioFormat::Wav;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "rf64") return AudioFormat::Rf64;
  if (extension == "flac") return AudioFormat::Flac;
  return AudioFormat::Wav;
}

std::int64_t FrameLimitOf(AudioFormat format) {
  // Both limits are rounded down to whole 2048-frame buffers; RF64 and FLAC get (2^36 − 1) / 2048
  // = 33,554,431 buffers, that is 68,719,474,688 frames.
  return format == AudioFormat::Wav ? WavFrameLimit / BufferFrames * BufferFrames : LongFrameLimit;
}

std::string TooLongMessage(AudioFormat format) {
  if (format == AudioFormat::Wav) {
    return "the render would pass the 6 h 45 min of audio that a WAV file can hold; "
           "write it with --format rf64 or --format flac";
  }
  return std::string("the render would pass the 432 hours of audio that kq-render writes in ") +
         AudioFormatName(format);
}

bool PrepareAudioOut(AudioOut& out, const std::string& path, AudioFormat format, std::int64_t totalFrames,
                     std::string& error) {
  // Resetting first leaves `writer` null and `writtenFrames` 0, so a refused format still leaves a
  // record that CloseAudioOut treats as nothing open.
  out = AudioOut{};
  out.format = format;
  out.path = path;
  out.expectedFrames = totalFrames;
  out.toStdout = path == "-";
  return CanWrite(format, out.toStdout, error);
}
