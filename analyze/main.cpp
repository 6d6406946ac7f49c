// kq-analyze: measures the tones in a recording of the generator's output.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "analyze/analysis.h"
#include "analyze/plot.h"
#include "analyze/report.h"

// Reads the recording, turns each --segment text into a span, measures, and prints warnings to
// stderr and the report to stdout, then draws the optional plot. It exits with 1 on bad input, 2
// when only the plot fails, and 0 otherwise.
int main(int argc, char** argv) {
  // Each segment's transforms take and free buffers of up to 32 MiB. glibc's
  // sliding threshold moves such buffers onto the heap, where the report's
  // small allocations between them kept up to a GiB from reuse; mapped one by
  // one, they go back to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  CLI::App app{
      "Spectrum analyser for recordings of the tone generator: mono or stereo, 16- or\n"
      "24-bit PCM or 32-bit float. Per side and per segment: every tone (frequency,\n"
      "level in dBFS where 0 dBFS is a sine whose peak is the format's full scale),\n"
      "SFDR, THD+N and the peak in 16-bit words."};
  std::string input, plotPath;
  bool json = false;
  std::vector<std::string> segmentTexts;
  // Starts from AnalysisSettings' defaults; only the options given on the command line overwrite
  // its fields.
  AnalysisSettings settings;
  app.add_option("wav", input, "Recording to analyse (16-/24-bit PCM or 32-bit float, 1 or 2 channels)")->required();
  app.add_flag("--json", json, "Print JSON instead of the table");
  app.add_option("--plot", plotPath, "Draw the spectra into this PNG file (needs gnuplot)");
  app.add_option("--segment", segmentTexts, "Analyse START:END (seconds) instead of detecting segments; repeatable");
  app.add_option("--threshold-db", settings.thresholdDb, "Detection margin over the noise floor per bin (dB)")
      ->check(CLI::Range(3.0, 100.0));
  app.add_option("--max-tones", settings.maxTones, "Tones per side; further components are spurs")
      ->check(CLI::Range(1, 16));
  app.add_option("--tone-range", settings.toneRangeDb,
                 "Components further below the strongest are spurs unless expected (dB; 0: no limit)")
      ->check(CLI::Range(0.0, 200.0));
  app.add_option("--expect-left", settings.expectedHz[0],
                 "A frequency known to have been played on the left (Hz): a component there is a tone, "
                 "even on a louder tone's harmonic; repeatable (a mono file expects both sides' frequencies)");
  app.add_option("--expect-right", settings.expectedHz[1], "The same for the right side; repeatable");
  app.add_option("--max-spurs", settings.maxSpursListed, "Spurs listed per side")->check(CLI::Range(0, 1000));
  app.add_option("--change-db", settings.changeDb, "Level step that starts a new segment (dB)")
      ->check(CLI::Range(0.05, 60.0));
  app.add_option("--change-hz", settings.changeHz, "Frequency step that starts a new segment (Hz)")
      ->check(CLI::Range(0.01, 10000.0));
  app.add_option("--frame", settings.frameLength, "Frames per short-time spectrum for segment detection")
      ->check(CLI::Range(512, 65536));
  // On a parse error or --help, CLI11_PARSE returns from main with CLI11's exit code.
  CLI11_PARSE(app, argc, argv);

  WavRecording wav;
  std::string error;
  if (!ReadWavRecording(input, wav, error)) {
    std::fprintf(stderr, "kq-analyze: %s\n", error.c_str());
    return 1;
  }
  // A file with a valid header but no frames is refused before any measurement.
  if (wav.Frames() == 0) {
    std::fprintf(stderr, "kq-analyze: '%s' holds no samples to measure\n", input.c_str());
    return 1;
  }
  std::vector<SegmentSpan> spans;
  // Spans keep their command-line order; with none given, AnalyseRecording receives an empty list,
  // which per the option's help means the segments are detected.
  for (const std::string& text : segmentTexts) {
    SegmentSpan span;
    if (!ParseSegmentSpan(text, wav, span, error)) {
      std::fprintf(stderr, "kq-analyze: %s\n", error.c_str());
      return 1;
    }
    spans.push_back(span);
  }
  const AnalysisReport report = AnalyseRecording(wav, input, spans, settings);
  // Warnings go to stderr so that stdout holds only the table or the JSON.
  for (const std::string& warning : report.warnings) std::fprintf(stderr, "kq-analyze: warning: %s\n", warning.c_str());
  const std::string text = json ? FormatReportJson(report) : FormatReportTable(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The report is already written at this point, so a failing plot still leaves it on stdout and
  // exits with 2.
  if (!plotPath.empty() && !DrawSpectrumPicture(wav, report, plotPath, error)) {
    std::fprintf(stderr, "kq-analyze: %s\n", error.c_str());
    return 2;
  }
  return 0;
}
