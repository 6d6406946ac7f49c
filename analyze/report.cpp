/*
 * Renders an AnalysisReport as a text table or as JSON. The table is assembled from printf-style
 * pieces through Append. ReportToJson builds a JSON tree, which FormatReportJson dumps. Both print
 * times through Seconds and print integral word values without a fraction. Figures that are
 * absent, such as SFDR without a tone, appear as "-" in the table and as null in JSON.
 */
#include "analyze/report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// vsnprintf answers the length it wanted, so text longer than 511 characters is cut to the buffer;
// a zero or negative result appends nothing.
void Append(std::string& out, const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

// A rate of zero answers 0 s instead of dividing by zero.
double Seconds(std::int64_t frame, double rate) { return rate > 0.0 ? static_cast<double>(frame) / rate : 0.0; }

// Whole words (every 16-bit figure) print as integers.
bool IsWhole(double word) { return word == std::trunc(word) && std::fabs(word) < 1e15; }

nlohmann::json WordToJson(double word) {
  // Whole values, for example a peak of 32767, are written as JSON integers rather than 32767.0;
  // the 1e15 limit keeps the cast within int64.
  return IsWhole(word) ? nlohmann::json(static_cast<std::int64_t>(word)) : nlohmann::json(word);
}

nlohmann::json ComponentsToJson(const std::vector<SpectralComponent>& list) {
  nlohmann::json a = nlohmann::json::array();
  for (const SpectralComponent& c : list) a.push_back({{"frequency_hz", c.frequencyHz}, {"level_dbfs", c.levelDbfs}});
  return a;
}

}  // namespace

std::string FormatReportTable(const AnalysisReport& report) {
  std::string out;
  const std::string format =
      std::string(SampleFormatName(report.format)) + (report.container.empty() ? "" : " " + report.container);
  Append(out, "File: %s  (%s, %s, %.0f Hz, %lld frames, %.3f s)\n", report.fileName.c_str(), format.c_str(),
         report.channels == 1 ? "mono" : "stereo", report.sampleRate, static_cast<long long>(report.frames),
         Seconds(report.frames, report.sampleRate));
  out += std::string("Levels in dBFS: ") + LevelConvention(report.format);
  // Words are 16-bit words in every format, so that figures compare.
  out += report.format == SampleFormat::Pcm16 ? "\n" : "; words are 1/32768 of full scale\n";
  if (report.segments.empty()) out += "\nNo samples.\n";
  for (std::size_t i = 0; i < report.segments.size(); ++i) {
    const SegmentReport& seg = report.segments[i];
    Append(out, "\nSegment %zu: %.3f-%.3f s (frames %lld-%lld)\n", i + 1, Seconds(seg.span.start, report.sampleRate),
           Seconds(seg.span.end, report.sampleRate), static_cast<long long>(seg.span.start),
           static_cast<long long>(seg.span.end));
    for (int s = 0; s < report.channels; ++s) {
      const SideReport& side = seg.side[s];
      // Whole peak words print without decimals, others to four places.
      Append(out, IsWhole(side.peakWord) ? "  %-5s  peak word %.0f  DC %.2f" : "  %-5s  peak word %.4f  DC %.2f",
             SideName(report.channels, s), side.peakWord, side.dcWord);
      if (side.hasSfdr)
        Append(out, "  SFDR %.2f dB", side.sfdrDb);
      else
        out += "  SFDR -";
      if (side.hasThdN)
        Append(out, "  THD+N %.2f dB\n", side.thdNDb);
      else
        out += "  THD+N -\n";
      if (side.tones.empty()) out += "         no tone\n";
      for (const SpectralComponent& c : side.tones)
        Append(out, "         tone  %10.2f Hz  %8.2f dBFS\n", c.frequencyHz, c.levelDbfs);
      for (const SpectralComponent& c : side.spurs)
        Append(out, "         spur  %10.2f Hz  %8.2f dBFS\n", c.frequencyHz, c.levelDbfs);
    }
  }
  return out;
}

nlohmann::json ReportToJson(const AnalysisReport& report) {
  nlohmann::json doc;
  doc["file"] = report.fileName;
  doc["format"] = SampleFormatName(report.format);
  doc["container"] = report.container;
  doc["channels"] = report.channels;
  doc["sample_rate"] = report.sampleRate;
  doc["frames"] = report.frames;
  doc["level_convention"] = LevelConvention(report.format);
  // Tells programs the full-scale peak in the report's words for this format.
  doc["full_scale_word"] = FullScaleWord(report.format);
  doc["warnings"] = report.warnings;
  doc["segments"] = nlohmann::json::array();
  for (const SegmentReport& seg : report.segments) {
    nlohmann::json j;
    j["start_frame"] = seg.span.start;
    j["end_frame"] = seg.span.end;
    j["start_s"] = Seconds(seg.span.start, report.sampleRate);
    j["end_s"] = Seconds(seg.span.end, report.sampleRate);
    for (int s = 0; s < report.channels; ++s) {
      const SideReport& side = seg.side[s];
      nlohmann::json k;
      k["tones"] = ComponentsToJson(side.tones);
      k["spurs"] = ComponentsToJson(side.spurs);
      // null, not a number, when the figure does not exist.
      k["sfdr_db"] = side.hasSfdr ? nlohmann::json(side.sfdrDb) : nlohmann::json(nullptr);
      k["thd_n_db"] = side.hasThdN ? nlohmann::json(side.thdNDb) : nlohmann::json(nullptr);
      k["peak_word"] = WordToJson(side.peakWord);
      k["min_word"] = WordToJson(side.minWord);
      k["max_word"] = WordToJson(side.maxWord);
      k["dc_word"] = side.dcWord;
      k["noise_floor_dbfs_per_bin"] =
          side.noiseFloorDbfs > -400.0 ? nlohmann::json(side.noiseFloorDbfs) : nlohmann::json(nullptr);
      // Each side's object is keyed by its SideName, next to the segment's frame and time fields.
      j[SideName(report.channels, s)] = k;
    }
    doc["segments"].push_back(j);
  }
  return doc;
}

std::string FormatReportJson(const AnalysisReport& report) {
  // Indents by two spaces, keeps non-ASCII characters as UTF-8 instead of escaping them, and
  // replaces invalid UTF-8 bytes rather than throwing.
  return ReportToJson(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
