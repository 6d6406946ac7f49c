#include "render/wave_file.h"

#include <bit>
#include <initializer_list>

namespace {

constexpr std::uint32_t Rate = 44100;
constexpr std::uint16_t Channels = 2;
constexpr std::uint16_t Bits = 16;
constexpr std::uint16_t BlockAlign = Channels * Bits / 8;

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// The common part of the format chunk: the format tag, channels, rate, bytes
// a second, block alignment and bits a sample.
void PutFormat(std::vector<std::uint8_t>& out, std::uint16_t formatTag) {
  Put(out, formatTag, 2);
  Put(out, Channels, 2);
  Put(out, Rate, 4);
  Put(out, Rate * BlockAlign, 4);
  Put(out, BlockAlign, 2);
  Put(out, Bits, 2);
}

}  // namespace

std::vector<std::uint8_t> WaveFileHeader(WaveContainer container, std::int64_t frames) {
  const auto dataBytes = static_cast<std::uint64_t>(frames) * BlockAlign;
  std::vector<std::uint8_t> out;
  if (container == WaveContainer::Wav) {
    // RIFF, a plain PCM format chunk, data.
    PutTag(out, "RIFF");
    Put(out, 36 + dataBytes, 4);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put(out, 16, 4);
    PutFormat(out, 1);
    PutTag(out, "data");
    Put(out, dataBytes, 4);
    return out;
  }
  // RF64: the 32-bit sizes are all ones and the true ones stand in the ds64
  // chunk; the format chunk is the extensible one, with its PCM subformat.
  constexpr std::uint64_t Ds64Bytes = 28, FormatBytes = 40;
  const std::uint64_t headerBytes = 12 + (8 + Ds64Bytes) + (8 + FormatBytes) + 8;
  PutTag(out, "RF64");
  Put(out, 0xFFFFFFFFu, 4);
  PutTag(out, "WAVE");
  PutTag(out, "ds64");
  Put(out, Ds64Bytes, 4);
  Put(out, headerBytes - 8 + dataBytes, 8);  // the RIFF size
  Put(out, dataBytes, 8);
  Put(out, static_cast<std::uint64_t>(frames), 8);
  Put(out, 0, 4);  // no table of further sizes
  PutTag(out, "fmt ");
  Put(out, FormatBytes, 4);
  PutFormat(out, 0xFFFE);
  Put(out, 22, 2);    // the extension's size
  Put(out, Bits, 2);  // valid bits a sample
  Put(out, 3, 4);     // channel mask: front left and right
  // The PCM subformat: 00000001-0000-0010-8000-00AA00389B71.
  Put(out, 1, 4);
  Put(out, 0, 2);
  Put(out, 0x10, 2);
  for (std::uint8_t b : {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) out.push_back(b);
  PutTag(out, "data");
  Put(out, 0xFFFFFFFFu, 4);
  return out;
}

bool BeginWaveFile(WaveFileOut& out, std::FILE* file, bool ownsFile, WaveContainer container, std::int64_t frames) {
  out = WaveFileOut{file, ownsFile, frames, 0, false};
  const std::vector<std::uint8_t> header = WaveFileHeader(container, frames);
  out.failed = file == nullptr || std::fwrite(header.data(), 1, header.size(), file) != header.size();
  return !out.failed;
}

bool WriteWaveFrames(WaveFileOut& out, const std::int16_t* words, std::int64_t frames) {
  // The file's words are little-endian, as they are in memory here.
  static_assert(std::endian::native == std::endian::little);
  const auto count = static_cast<std::size_t>(frames) * Channels;
  if (out.failed || out.writtenFrames + frames > out.expectedFrames ||
      std::fwrite(words, sizeof(std::int16_t), count, out.file) != count) {
    out.failed = true;
    return false;
  }
  out.writtenFrames += frames;
  return true;
}

bool EndWaveFile(WaveFileOut& out) {
  if (out.file == nullptr) return false;
  bool ok = !out.failed && out.writtenFrames == out.expectedFrames && std::fflush(out.file) == 0;
  if (out.ownsFile) ok = std::fclose(out.file) == 0 && ok;
  out.file = nullptr;
  return ok;
}
