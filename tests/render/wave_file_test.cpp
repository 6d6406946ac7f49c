// The project's own WAV and RF64 writer (what the Windows kq-render writes
// with) against libsndfile (what the Linux one writes with): the same bytes,
// file for file and stream for stream, at the lengths where a header or a
// buffer could go wrong.
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/audio_out.h"
#include "render/wave_file.h"
#include "testing/temp_folder.h"

namespace {

// Every word differs from its neighbours and both signs occur, so that a
// swapped or shifted word shows.
std::vector<std::int16_t> Words(std::int64_t frames) {
  std::vector<std::int16_t> words(static_cast<std::size_t>(frames) * 2);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::int16_t>(i * 7919 + 3);
  return words;
}

std::vector<unsigned char> ReadAll(std::FILE* file) {
  std::vector<unsigned char> bytes;
  std::rewind(file);
  unsigned char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  return bytes;
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::vector<unsigned char> bytes = ReadAll(file);
  std::fclose(file);
  return bytes;
}

// Writes `words` through libsndfile's writer (AudioOut) to `path`, or to
// `stream` when path is "-", in buffers of at most 2048 frames.
bool WriteWithLibrary(const std::string& path, std::FILE* stream, AudioFormat format,
                      const std::vector<std::int16_t>& words) {
  const auto frames = static_cast<std::int64_t>(words.size() / 2);
  AudioOut out;
  std::string error;
  bool ok = OpenAudioOut(out, path, format, frames, error, stream);
  for (std::int64_t at = 0; ok && at < frames; at += 2048) {
    ok = WriteAudioFrames(out, words.data() + 2 * at, std::min<std::int64_t>(2048, frames - at), error);
  }
  return CloseAudioOut(out, error) && ok;
}

// The same through the project's writer.
bool WriteWithOwn(std::FILE* file, bool ownsFile, WaveContainer container, const std::vector<std::int16_t>& words) {
  const auto frames = static_cast<std::int64_t>(words.size() / 2);
  WaveFileOut out;
  bool ok = BeginWaveFile(out, file, ownsFile, container, frames);
  for (std::int64_t at = 0; ok && at < frames; at += 2048) {
    ok = WriteWaveFrames(out, words.data() + 2 * at, std::min<std::int64_t>(2048, frames - at));
  }
  return EndWaveFile(out) && ok;
}

struct Container {
  const char* name;
  AudioFormat format;
  WaveContainer container;
};
const Container Containers[] = {{"wav", AudioFormat::Wav, WaveContainer::Wav},
                                {"rf64", AudioFormat::Rf64, WaveContainer::Rf64}};

TEST(WaveFile, SameBytesAsLibsndfileToAFileAndToAStream) {
  TempFolder temp("kq-wave-file-test");
  ASSERT_FALSE(temp.Path().empty());
  for (const Container& c : Containers) {
    for (std::int64_t frames : {0, 1, 2047, 2048, 100003}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << frames << " frames");
      const std::vector<std::int16_t> words = Words(frames);
      const std::string library = (temp.Path() / "library").string(), own = (temp.Path() / "own").string();
      ASSERT_TRUE(WriteWithLibrary(library, nullptr, c.format, words));
      ASSERT_TRUE(WriteWithOwn(std::fopen(own.c_str(), "wb"), true, c.container, words));
      const std::vector<unsigned char> fromLibrary = ReadAll(library);
      ASSERT_GT(fromLibrary.size(), words.size() * 2) << "libsndfile wrote no header";
      EXPECT_TRUE(ReadAll(own) == fromLibrary) << "the files differ";

      std::FILE* libraryStream = std::tmpfile();
      std::FILE* ownStream = std::tmpfile();
      ASSERT_NE(libraryStream, nullptr);
      ASSERT_NE(ownStream, nullptr);
      ASSERT_TRUE(WriteWithLibrary("-", libraryStream, c.format, words));
      ASSERT_TRUE(WriteWithOwn(ownStream, false, c.container, words));
      const std::vector<unsigned char> streamed = ReadAll(libraryStream);
      EXPECT_TRUE(streamed == fromLibrary) << "libsndfile's stream differs from its file";
      EXPECT_TRUE(ReadAll(ownStream) == streamed) << "the streams differ";
      std::fclose(libraryStream);
      std::fclose(ownStream);
    }
  }
}

// Past 4 GiB of words only RF64 holds a render: its header counts them in
// 64 bits. Only the headers are compared (the words would be 4 GiB).
TEST(WaveFile, Rf64HeaderPastFourGibibytesIsLibsndfiles) {
  const std::int64_t frames = (std::int64_t{1} << 30) + 12345;  // 4 GiB of words and more
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  AudioOut out;
  std::string error;
  ASSERT_TRUE(OpenAudioOut(out, "-", AudioFormat::Rf64, frames, error, stream)) << error;
  const std::vector<std::uint8_t> own = WaveFileHeader(WaveContainer::Rf64, frames);
  std::fflush(stream);
  const std::vector<unsigned char> library = ReadAll(stream);
  CloseAudioOut(out, error);  // fails: the frames were announced, not written
  std::fclose(stream);
  ASSERT_EQ(library.size(), own.size());
  EXPECT_TRUE(std::vector<unsigned char>(own.begin(), own.end()) == library);
}

// A WAV's sizes are 32-bit: its last frame is the last whose sizes fit.
TEST(WaveFile, WavLimitIsWhereTheSizesEnd) {
  const std::vector<std::uint8_t> header = WaveFileHeader(WaveContainer::Wav, WavFrameLimit);
  const auto riffSize = static_cast<std::uint64_t>(header[4]) | static_cast<std::uint64_t>(header[5]) << 8 |
                        static_cast<std::uint64_t>(header[6]) << 16 | static_cast<std::uint64_t>(header[7]) << 24;
  EXPECT_EQ(riffSize, 36 + static_cast<std::uint64_t>(WavFrameLimit) * 4);
  EXPECT_GT(36 + static_cast<std::uint64_t>(WavFrameLimit + 1) * 4, 0xFFFFFFFFu);
}

}  // namespace
