/*
 * Draws the spectrum picture. It makes a private temporary folder and writes one data block per
 * segment and side, holding the curve from ComputeSpectrumCurve. It then writes a gnuplot script
 * with one panel per side, in which each segment is a curve that refers to its data block by
 * index. gnuplot is started with posix_spawnp, first with the pngcairo terminal and then with png,
 * and the folder is removed at the end. The block order in the data file and the index formula in
 * WriteScript must stay in step.
 */
#include "analyze/plot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

// Handed to posix_spawnp, so gnuplot inherits this process's environment, including PATH.
extern char** environ;

namespace {

constexpr int Bands = 1500;

// A gnuplot single-quoted string: only the quote itself needs escaping, by
// doubling it.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Doubling the quote turns it's into 'it''s'. Line breaks become spaces, because a line break
    // would end the gnuplot command.
    if (c == '\'') out += '\'';
    if (c == '\n' || c == '\r') c = ' ';
    out += c;
  }
  return out + "'";
}

// Runs gnuplot on `script` with its output discarded. Answers its exit
// status, or -1 when it could not be started.
int RunGnuplot(const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends gnuplot's stdout and stderr to /dev/null in the child only.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string prog = "gnuplot";
  char* argv[] = {prog.data(), const_cast<char*>(script.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Waits again when interrupted by a signal; any other error counts as not started.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A gnuplot killed by a signal also answers -1, so the caller reports it as "cannot run
  // gnuplot".
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string WriteScript(const std::string& terminal, const std::string& pngPath, const std::string& dataPath,
                        const AnalysisReport& report, double bottomDbfs) {
  std::string s;
  s += "set terminal " + terminal + " size 1200,900\n";
  s += "set output " + Quoted(pngPath) + "\n";
  // One panel row per channel, in a single column.
  s += "set multiplot layout " + std::to_string(report.channels) + ",1 title " +
       Quoted("Spectrum of " + report.fileName) + " noenhanced\n";
  s += "set logscale x\nset grid\nset key outside right top noenhanced\n";
  char range[128];
  // The x axis runs from 10 Hz to Nyquist, for example 24000 Hz at 48 kHz.
  std::snprintf(range, sizeof range, "set xrange [10:%g]\nset yrange [%g:0]\n", report.sampleRate / 2.0, bottomDbfs);
  s += range;
  s += "set xlabel 'Frequency (Hz)'\nset ylabel " +
       Quoted(std::string("Level (dBFS, ") + LevelConvention(report.format) + ")") + "\n";
  for (int side = 0; side < report.channels; ++side) {
    std::string title = SideName(report.channels, side);
    // The offset arithmetic turns a lower-case first letter into upper case.
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
    s += "set title '" + title + "'\nplot ";
    for (std::size_t i = 0; i < report.segments.size(); ++i) {
      const SegmentReport& seg = report.segments[i];
      char title[96];
      std::snprintf(title, sizeof title, "segment %zu (%.3f-%.3f s)", i + 1,
                    static_cast<double>(seg.span.start) / report.sampleRate,
                    static_cast<double>(seg.span.end) / report.sampleRate);
      if (i > 0) s += ", ";
      // Matches the data file's block order: in stereo, segment 2's right side is block 2*1+1 = 3.
      const auto index = static_cast<std::size_t>(report.channels) * i + static_cast<std::size_t>(side);
      s += Quoted(dataPath) + " index " + std::to_string(index) + " using 1:2 with lines title " + Quoted(title);
    }
    s += "\n";
  }
  s += "unset multiplot\n";
  return s;
}

}  // namespace

bool DrawSpectrumPicture(const WavRecording& wav, const AnalysisReport& report, const std::string& pngPath,
                         std::string& error) {
  if (report.segments.empty()) {
    error = "nothing to draw: the recording has no samples";
    return false;
  }
  std::error_code ec;
  std::string base = std::filesystem::temp_directory_path(ec).string();
  if (ec) base = "/tmp";
  std::string folder = base + "/kq-analyze-XXXXXX";
  // mkdtemp rewrites the XXXXXX in the string's own buffer, so folder then holds the created path.
  if (mkdtemp(folder.data()) == nullptr) {
    error = "cannot create a temporary folder: " + std::string(std::strerror(errno));
    return false;
  }
  // A quantiser of finer steps than a word puts its floor lower.
  const double bottomDbfs = wav.scale.stepWord < 1.0 ? -240.0 : -180.0;
  const std::string dataPath = folder + "/spectrum.dat";
  const std::string scriptPath = folder + "/spectrum.gp";
  bool ok = false;
  {
    // Blocks in order segment 1 left, segment 1 right, segment 2 left, ...
    std::ofstream data(dataPath);
    data.precision(10);
    for (const SegmentReport& seg : report.segments) {
      for (const std::vector<float>* side : wav.Sides()) {
        const SpectrumCurve c = ComputeSpectrumCurve(side->data() + seg.span.start, seg.span.end - seg.span.start,
                                                     wav.sampleRate, wav.scale.fullScaleWord, Bands);
        data << "# frequency_hz level_dbfs\n";
        // An empty curve still gets one point at CurveFloorDbfs, so that every block exists and
        // the later indices stay aligned.
        if (c.frequencyHz.empty()) data << "1 " << CurveFloorDbfs << "\n";
        for (std::size_t i = 0; i < c.frequencyHz.size(); ++i)
          data << c.frequencyHz[i] << ' ' << c.levelDbfs[i] << '\n';
        // Two blank lines end a block, which is how gnuplot counts its index.
        data << "\n\n";
      }
    }
    // The stream state is checked once, after all writes; the file is closed when the block ends.
    ok = static_cast<bool>(data);
  }
  if (!ok) error = "cannot write the plot data";
  int status = -1;
  // png is tried only when pngcairo ran and exited non-zero; a gnuplot that cannot be started (-1)
  // is not tried again.
  for (const char* terminal : {"pngcairo", "png"}) {
    if (!ok) break;
    std::ofstream script(scriptPath, std::ios::trunc);
    script << WriteScript(terminal, pngPath, dataPath, report, bottomDbfs);
    script.close();
    status = RunGnuplot(scriptPath);
    if (status == 0 || status == -1) break;
  }
  if (ok && status == -1) {
    error = "cannot run gnuplot";
    ok = false;
  } else if (ok && status != 0) {
    error = "gnuplot failed (exit status " + std::to_string(status) + ")";
    ok = false;
  }
  // Passing ec means a failed cleanup neither throws nor changes the answer.
  std::filesystem::remove_all(folder, ec);
  return ok;
}
