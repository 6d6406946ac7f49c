// WAV reading: mono or stereo files of 16- or 24-bit PCM or 32-bit float
// samples through libsndfile, and a look at a WAV file's own chunk sizes,
// which libsndfile quietly corrects.
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "analyze/analysis.h"

namespace {

std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Compares a RIFF WAVE file's data chunk size with what the file holds.
// Other containers, and sizes a streaming writer leaves unset (0 or all
// ones), are not judged.
void CheckDataChunk(const std::string& path, std::vector<std::string>& warnings) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  unsigned char head[12];
  std::uint32_t blockAlign = 0;
  if (std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    unsigned char chunk[8];
    while (std::fread(chunk, 1, 8, f) == 8) {
      const std::uint32_t size = Le32(chunk + 4);
      if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
        unsigned char fmt[16];
        if (std::fread(fmt, 1, 16, f) != 16) break;
        blockAlign = static_cast<std::uint32_t>(fmt[12]) | static_cast<std::uint32_t>(fmt[13]) << 8;
        if (std::fseek(f, static_cast<long>(size - 16 + (size & 1u)), SEEK_CUR) != 0) break;
        continue;
      }
      if (std::memcmp(chunk, "data", 4) == 0) {
        const long start = std::ftell(f);
        if (blockAlign == 0 || size == 0 || size == 0xffffffffu || start < 0 || std::fseek(f, 0, SEEK_END) != 0) break;
        const long end = std::ftell(f);
        if (end < start) break;
        const auto held = static_cast<std::uint64_t>(end - start);
        const std::uint64_t present = held < size ? held : size;
        if (held < size)
          warnings.push_back("the data chunk declares " + std::to_string(size / blockAlign) +
                             " frames but the file holds " + std::to_string(present / blockAlign) +
                             ": the recording ends early, and only those are measured");
        if (present % blockAlign != 0)
          warnings.push_back("the data ends in a partial frame (" + std::to_string(present % blockAlign) + " of " +
                             std::to_string(blockAlign) + " bytes), which is left out");
        break;
      }
      if (std::fseek(f, static_cast<long>(size + (size & 1u)), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(f);
}

// Frames read at once: the interleaved block stays small however long the file.
constexpr sf_count_t BlockFrames = 65536;
// libsndfile reads every format as doubles of full scale 1; words are 1/32768.
constexpr double WordsPerUnit = 32768.0;
// Finest step looked for: one 24-bit step. Float samples finer than it are
// taken as of 24-bit precision, which their 24-bit significand gives near
// full scale.
constexpr double FinestStepWord = 1.0 / 256.0;

bool FormatOf(int subtype, SampleFormat& format) {
  switch (subtype) {
    case SF_FORMAT_PCM_16: format = SampleFormat::Pcm16; return true;
    case SF_FORMAT_PCM_24: format = SampleFormat::Pcm24; return true;
    case SF_FORMAT_FLOAT: format = SampleFormat::Float32; return true;
    default: return false;
  }
}

// libsndfile's name of a format or subtype, up to its first space and
// parenthesis ("WAV (Microsoft)" is "WAV").
std::string FormatInfoName(int format, bool firstWord) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return "unknown";
  std::string name = info.name;
  if (firstWord) name = name.substr(0, name.find(' '));
  return name;
}

// The coarsest power-of-two step (FinestStepWord to 1 word) that every sample
// lies on, gathered block by block.
class StepFinder {
 public:
  void Add(double word) {
    const double steps = word / FinestStepWord;
    if (steps != std::nearbyint(steps)) {
      finer = true;
    } else if (std::fabs(steps) < 0x1p62) {
      bits |= static_cast<std::uint64_t>(std::llabs(static_cast<long long>(steps)));
    }
  }
  double StepWord() const {
    if (finer) return FinestStepWord;
    if (bits == 0) return 1.0;
    return std::min(1.0, std::ldexp(FinestStepWord, std::countr_zero(bits)));
  }

 private:
  std::uint64_t bits = 0;  // every sample's magnitude in finest steps, or-ed
  bool finer = false;
};

// Reads every frame of an open file into out.left (and out.right).
bool ReadSamples(SNDFILE* file, const SF_INFO& info, WavRecording& out, std::string& error) {
  const int channels = info.channels;
  std::vector<float>* sides[2] = {&out.left, &out.right};
  for (int c = 0; c < channels; ++c) sides[c]->reserve(static_cast<std::size_t>(info.frames));
  std::vector<double> block(static_cast<std::size_t>(BlockFrames * channels));
  StepFinder step;
  sf_count_t done = 0;
  while (done < info.frames) {
    const sf_count_t want = std::min(BlockFrames, info.frames - done);
    const sf_count_t got = sf_readf_double(file, block.data(), want);
    for (sf_count_t i = 0; i < got * channels; ++i) {
      const double word = block[static_cast<std::size_t>(i)] * WordsPerUnit;
      // A float file may hold NaN, infinities or values no float word holds.
      if (!(std::fabs(word) <= FLT_MAX)) {
        char text[160];
        std::snprintf(text, sizeof text, "channel %d, frame %lld holds the sample %g: no level to measure",
                      static_cast<int>(i % channels) + 1, static_cast<long long>(done + i / channels),
                      block[static_cast<std::size_t>(i)]);
        error = text;
        return false;
      }
      step.Add(word);
      sides[i % channels]->push_back(static_cast<float>(word));  // exact: at most 24 significant bits
    }
    done += got;
    if (got < want) break;
  }
  if (done != info.frames) {
    error = "file ends early: " + std::to_string(done) + " of " + std::to_string(info.frames) + " frames";
    return false;
  }
  out.scale.stepWord = step.StepWord();
  return true;
}

}  // namespace

const char* SampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::Pcm16: return "16-bit PCM";
    case SampleFormat::Pcm24: return "24-bit PCM";
    case SampleFormat::Float32: return "32-bit float";
  }
  return "?";
}

double FullScaleWord(SampleFormat format) {
  switch (format) {
    case SampleFormat::Pcm16: return 32767.0;
    case SampleFormat::Pcm24: return 8388607.0 / 256.0;
    case SampleFormat::Float32: return 32768.0;
  }
  return 32767.0;
}

const char* LevelConvention(SampleFormat format) {
  switch (format) {
    case SampleFormat::Pcm16: return "0 dBFS = sine of peak 32767";
    case SampleFormat::Pcm24: return "0 dBFS = sine of peak 8388607 (24-bit full scale)";
    case SampleFormat::Float32: return "0 dBFS = sine of peak 1.0 (float full scale)";
  }
  return "?";
}

const char* SideName(int channels, int side) {
  if (channels == 1) return "mono";
  return side == 0 ? "left" : "right";
}

std::int64_t WavRecording::Frames() const {
  if (channels == 1) return static_cast<std::int64_t>(left.size());
  return static_cast<std::int64_t>(std::min(left.size(), right.size()));
}

std::vector<const std::vector<float>*> WavRecording::Sides() const {
  if (channels == 1) return {&left};
  return {&left, &right};
}

bool ReadWavRecording(const std::string& path, WavRecording& out, std::string& error) {
  out = WavRecording{};
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = "cannot read '" + path + "': " + sf_strerror(nullptr);
    return false;
  }
  bool ok = false;
  SampleFormat format = SampleFormat::Pcm16;
  if (info.channels != 1 && info.channels != 2) {
    error = "expected 1 or 2 channels, found " + std::to_string(info.channels);
  } else if (!FormatOf(info.format & SF_FORMAT_SUBMASK, format)) {
    error = "expected 16- or 24-bit PCM or 32-bit float samples, found " +
            FormatInfoName(info.format & SF_FORMAT_SUBMASK, false);
  } else if (info.samplerate < 1000 || info.samplerate > 384000) {
    error = "unsupported sample rate " + std::to_string(info.samplerate);
  } else if (info.frames < 0 || info.frames > static_cast<sf_count_t>(info.samplerate) * MaxSeconds) {
    error = "recording longer than one hour";
  } else {
    out.sampleRate = info.samplerate;
    out.format = format;
    out.container = FormatInfoName(info.format & SF_FORMAT_TYPEMASK, true);
    out.scale.fullScaleWord = FullScaleWord(format);
    out.channels = info.channels;
    try {
      ok = ReadSamples(file, info, out, error);
    } catch (const std::bad_alloc&) {
      char text[128];
      std::snprintf(text, sizeof text, "not enough memory for %lld frames (%.1f GiB)",
                    static_cast<long long>(info.frames),
                    static_cast<double>(info.frames) * info.channels * sizeof(float) / 1073741824.0);
      error = text;
    }
  }
  sf_close(file);
  if (ok) {
    CheckDataChunk(path, out.warnings);
  } else {
    out = WavRecording{};
  }
  return ok;
}
