// The writer where libsndfile is at hand: WAV, RF64 and FLAC.
#include <sndfile.h>

#include "render/audio_out.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int Rate = 44100;
constexpr int Channels = 2;
constexpr sf_count_t BytesPerFrame = 4;
// A WAV header from libsndfile for this format is far shorter.
constexpr sf_count_t MaxHeaderBytes = 4096;

SF_INFO Format(AudioFormat format) {
  SF_INFO info{};
  info.samplerate = Rate;
  info.channels = Channels;
  const int container = format == AudioFormat::Rf64   ? SF_FORMAT_RF64
                        : format == AudioFormat::Flac ? SF_FORMAT_FLAC
                                                      : SF_FORMAT_WAV;
  info.format = container | SF_FORMAT_PCM_16;
  return info;
}

// A virtual file for libsndfile that keeps the header area (the bytes before
// the data) in memory and either drops the data (the rehearsal) or streams
// it, in order, to the output stream.
struct StreamFile {
  std::FILE* stream = nullptr;
  sf_count_t position = 0;
  sf_count_t length = 0;
  sf_count_t dataOffset = MaxHeaderBytes;  // where the header ends, once known
  unsigned char header[MaxHeaderBytes] = {};
  bool streaming = false;   // data goes to the stream
  sf_count_t streamed = 0;  // data bytes sent so far
  bool outOfOrder = false;  // data written anywhere but at the end of the stream
  bool writeFailed = false;
};

sf_count_t StreamLength(void* user) { return static_cast<StreamFile*>(user)->length; }

sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<StreamFile*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->length;
  f->position = std::max<sf_count_t>(0, base + offset);
  return f->position;
}

sf_count_t StreamRead(void*, sf_count_t, void*) { return 0; }

sf_count_t StreamWrite(const void* data, sf_count_t count, void* user) {
  auto* f = static_cast<StreamFile*>(user);
  const auto* bytes = static_cast<const unsigned char*>(data);
  sf_count_t done = 0;
  // Header bytes are kept; the last version written is the one that counts.
  while (done < count && f->position + done < f->dataOffset) {
    f->header[f->position + done] = bytes[done];
    ++done;
  }
  if (done < count && f->streaming) {
    if (f->position + done != f->dataOffset + f->streamed) {
      f->outOfOrder = true;
    } else {
      const auto n = static_cast<std::size_t>(count - done);
      if (std::fwrite(bytes + done, 1, n, f->stream) != n) f->writeFailed = true;
      f->streamed += count - done;
    }
  }
  f->position += count;
  f->length = std::max(f->length, f->position);
  return count;
}

sf_count_t StreamTell(void* user) { return static_cast<StreamFile*>(user)->position; }

SF_VIRTUAL_IO StreamIo = {&StreamLength, &StreamSeek, &StreamRead, &StreamWrite, &StreamTell};

// The header libsndfile writes for a file of exactly `frames` frames: a
// rehearsal that writes that many zero frames to nowhere.
bool RehearseHeader(StreamFile& rehearsal, AudioFormat format, std::int64_t frames) {
  SF_INFO info = Format(format);
  SNDFILE* file = sf_open_virtual(&StreamIo, SFM_WRITE, &info, &rehearsal);
  if (file == nullptr) return false;
  rehearsal.dataOffset = rehearsal.position;
  const std::vector<short> zeros(static_cast<std::size_t>(8192) * Channels, 0);
  bool ok = true;
  for (std::int64_t left = frames; left > 0 && ok;) {
    const sf_count_t n = std::min<std::int64_t>(left, 8192);
    ok = sf_writef_short(file, zeros.data(), n) == n;
    left -= n;
  }
  return sf_close(file) == 0 && ok && rehearsal.length == rehearsal.dataOffset + frames * BytesPerFrame;
}

// The one streaming output of the process (standard output exists once).
StreamFile Stream;
StreamFile Rehearsal;

}  // namespace

bool CanWrite(AudioFormat format, bool toStdout, std::string& why) {
  if (format == AudioFormat::Flac && toStdout) {
    why = "FLAC cannot go to standard output (its header is completed at its end); write it to a file";
    return false;
  }
  return true;
}

bool OpenAudioOut(AudioOut& out, const std::string& path, AudioFormat format, std::int64_t totalFrames,
                  std::string& error, std::FILE* stream) {
  if (!PrepareAudioOut(out, path, format, totalFrames, error)) return false;
  SF_INFO info = Format(format);
  SNDFILE* file = nullptr;
  if (!out.toStdout) {
    file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
      error = "cannot write '" + path + "': " + sf_strerror(nullptr);
      return false;
    }
    out.writer = file;
    return true;
  }
  Rehearsal = StreamFile{};
  if (!RehearseHeader(Rehearsal, format, totalFrames)) {
    error = std::string("cannot make the ") + AudioFormatName(format) + " header for standard output";
    return false;
  }
  Stream = StreamFile{};
  Stream.stream = stream;
  Stream.dataOffset = Rehearsal.dataOffset;
  Stream.streaming = true;
  file = sf_open_virtual(&StreamIo, SFM_WRITE, &info, &Stream);
  out.writer = file;
  if (file == nullptr || Stream.position != Stream.dataOffset) {
    error = "cannot write to standard output";
    return false;
  }
  // The final header goes out first; the data follows it as it is made.
  const auto headerBytes = static_cast<std::size_t>(Rehearsal.dataOffset);
  if (std::fwrite(Rehearsal.header, 1, headerBytes, stream) != headerBytes) {
    error = "writing to standard output failed";
    return false;
  }
  return true;
}

bool WriteAudioFrames(AudioOut& out, const std::int16_t* words, std::int64_t frames, std::string& error) {
  if (frames <= 0) return true;
  if (out.writtenFrames + frames > out.expectedFrames) {
    error = "more frames than the render holds";
    return false;
  }
  const sf_count_t written = sf_writef_short(static_cast<SNDFILE*>(out.writer), words, frames);
  if (written != frames || (out.toStdout && (Stream.writeFailed || Stream.outOfOrder))) {
    error = out.toStdout ? "writing to standard output failed" : "writing '" + out.path + "' failed";
    return false;
  }
  out.writtenFrames += frames;
  return true;
}

bool CloseAudioOut(AudioOut& out, std::string& error) {
  if (out.writer == nullptr) return true;
  const int closed = sf_close(static_cast<SNDFILE*>(out.writer));
  out.writer = nullptr;
  if (!out.toStdout) {
    if (closed != 0) error = "writing '" + out.path + "' failed";
    return closed == 0;
  }
  const bool flushed = std::fflush(Stream.stream) == 0;
  // What libsndfile wrote last into the header must be what went out first.
  const bool sameHeader =
      std::memcmp(Stream.header, Rehearsal.header, static_cast<std::size_t>(Rehearsal.dataOffset)) == 0;
  if (closed != 0 || !flushed || Stream.writeFailed || Stream.outOfOrder || !sameHeader ||
      out.writtenFrames != out.expectedFrames) {
    error = "writing to standard output failed";
    return false;
  }
  return true;
}
