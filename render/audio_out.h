// The render's file (44,100 Hz, 16-bit stereo PCM) in the format asked for,
// written as the frames are made, to a file or to standard output. Only one
// buffer is held at a time. Two writers stand behind it: libsndfile where it
// is at hand (Linux: WAV, RF64 and FLAC), and the project's own for WAV and
// RF64 where it is not (Windows; render/wave_file.h), byte for byte the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class AudioFormat { Wav, Rf64, Flac };

// "wav", "rf64" or "flac".
const char* AudioFormatName(AudioFormat format);
// Reads a format's name; false when it is none.
bool ParseAudioFormat(const std::string& name, AudioFormat& format);
// The format a file name asks for: the extensions .rf64 and .flac (in any
// case) choose theirs, anything else, standard output included, is WAV.
AudioFormat FormatOfPath(const std::string& path);

// The most frames a render in this format may hold (whole buffers): a WAV
// file's sizes are 32-bit (about 6 h 45 min); RF64 and FLAC hold far more.
std::int64_t FrameLimitOf(AudioFormat format);
// The one line that refuses a render past FrameLimitOf(format).
std::string TooLongMessage(AudioFormat format);

// Whether this build writes `format` to a file (`toStdout` false) or to
// standard output; when not, `why` holds the one line that says so.
bool CanWrite(AudioFormat format, bool toStdout, std::string& why);

struct AudioOut {
  AudioFormat format = AudioFormat::Wav;
  bool toStdout = false;
  std::int64_t expectedFrames = 0;  // what the file will hold
  std::int64_t writtenFrames = 0;
  std::string path;        // for messages; "-" for standard output
  void* writer = nullptr;  // the writer's own state
};

// The writers' common first step: `out` set for the render, and false (with
// the reason) when this build does not write `format` there (CanWrite).
bool PrepareAudioOut(AudioOut& out, const std::string& path, AudioFormat format, std::int64_t totalFrames,
                     std::string& error);

// Opens the output. `path` is UTF-8; "-" streams to `stream` (standard
// output unless a test gives another): a pipe cannot be seeked back to
// complete a header, so the header is made first for exactly `totalFrames`
// frames, and that many must then be written.
bool OpenAudioOut(AudioOut& out, const std::string& path, AudioFormat format, std::int64_t totalFrames,
                  std::string& error, std::FILE* stream = stdout);

// Appends interleaved frames (left, right words).
bool WriteAudioFrames(AudioOut& out, const std::int16_t* words, std::int64_t frames, std::string& error);

// Completes and closes the output.
bool CloseAudioOut(AudioOut& out, std::string& error);
