// The writer where libsndfile is not at hand (the Windows kq-render): WAV and
// RF64 through the project's own header (render/wave_file.h). FLAC needs an
// encoder, which only the Linux kq-render has.
#include <memory>

#include "render/audio_out.h"
#include "render/platform.h"
#include "render/wave_file.h"

// The target is not read here: WAV and RF64 may go to a file or to standard output alike, and FLAC
// is refused for both.
bool CanWrite(AudioFormat format, bool, std::string& why) {
  if (format == AudioFormat::Flac) {
    why = "this kq-render writes WAV and RF64 only; FLAC is written by the Linux kq-render";
    return false;
  }
  return true;
}

bool OpenAudioOut(AudioOut& out, const std::string& path, AudioFormat format, std::int64_t totalFrames,
                  std::string& error, std::FILE* stream) {
  if (!PrepareAudioOut(out, path, format, totalFrames, error)) return false;
  // Standard output uses the stream the caller passed; any other path is turned from UTF-8 into
  // the platform's form before it is opened.
  std::FILE* file = out.toStdout ? stream : OpenForWriting(PathFromUtf8(path));
  if (file == nullptr) {
    error = "cannot write '" + path + "'";
    return false;
  }
  auto writer = std::make_unique<WaveFileOut>();
  const WaveContainer container = format == AudioFormat::Rf64 ? WaveContainer::Rf64 : WaveContainer::Wav;
  const bool begun = BeginWaveFile(*writer, file, !out.toStdout, container, totalFrames);
  // Ownership moves to `out` before `begun` is checked, so even after a failed start CloseAudioOut
  // still finds the writer and frees it.
  out.writer = writer.release();
  if (!begun) {
    error = out.toStdout ? "writing to standard output failed" : "writing '" + path + "' failed";
    return false;
  }
  return true;
}

bool WriteAudioFrames(AudioOut& out, const std::int16_t* words, std::int64_t frames, std::string& error) {
  // A zero or negative count writes nothing, adds nothing to `writtenFrames` and succeeds.
  if (frames <= 0) return true;
  if (!WriteWaveFrames(*static_cast<WaveFileOut*>(out.writer), words, frames)) {
    error = out.toStdout ? "writing to standard output failed" : "writing '" + out.path + "' failed";
    return false;
  }
  out.writtenFrames += frames;
  return true;
}

bool CloseAudioOut(AudioOut& out, std::string& error) {
  if (out.writer == nullptr) return true;
  // The unique_ptr frees the writer on both the success and the failure path, and clearing
  // `writer` first means a second close returns true at once.
  std::unique_ptr<WaveFileOut> writer(static_cast<WaveFileOut*>(out.writer));
  out.writer = nullptr;
  if (!EndWaveFile(*writer)) {
    error = out.toStdout ? "writing to standard output failed" : "writing '" + out.path + "' failed";
    return false;
  }
  return true;
}
