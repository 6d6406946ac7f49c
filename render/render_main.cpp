// kq-render: renders a script of the plug-in's actions to a WAV, RF64 or
// FLAC file on the ideal timeline, with the plug-in's own action steps and
// synthesis, without a host or a sound device; on Linux and on Windows.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <set>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/script.h"
#include "render/audio_out.h"
#include "render/offline_render.h"
#include "render/platform.h"

namespace {

// It follows ScriptSyntaxHelp in the help footer, which is why it begins with a space.
const char* const RenderHelpTail = R"( The render
holds the playing time only, from each Kalvix_Start to its Kalvix_Stop (or the
script's end), one run after another; every change takes effect at the
2048-frame buffer boundary nearest its script time (the kqhost guide, "Timeline").
A WAV file holds up to 6 h 45 min; RF64 and FLAC hold any render.
Exit status: 0 success, 1 script error, 2 the script could not be read, the
file could not be written, or a bad command line.)";

// The shortest text that reads back as the same double: 440, 440.5.
std::string ShortestText(double value) {
  // Thirty-two characters hold the shortest form of any double; std::to_chars with no format or
  // precision picks the shortest text that reads back exactly and writes no terminating zero, so
  // the string ends at result.ptr.
  char text[32];
  const auto result = std::to_chars(std::begin(text), std::end(text), value);
  return std::string(text, result.ptr);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Renders a script of the tone generator's actions to a 44,100 Hz 16-bit stereo file, as the plug-in "
      "plays it, in a fraction of its playing time."};
  std::string scriptPath;
  std::string outPath;
  std::string formatName;
  bool showPublished = false;
  bool listTones = false;
  app.add_option("script", scriptPath, "Script file to render; - reads standard input")->required();
  CLI::Option* outOption = app.add_option("-o,--out", outPath, "File to write; - writes it to standard output");
  app.add_option("-f,--format", formatName,
                 "wav, rf64 or flac; by default the file's extension chooses (.rf64, .flac), anything else is WAV")
      ->check(CLI::IsMember({"wav", "rf64", "flac"}));
  CLI::Option* showOption = app.add_flag("-p,--show-published", showPublished,
                                         "Print every variable the actions publish, as \"published Name = value\"");
  app.add_flag("--list-tones", listTones,
               "Write no file; print the frequencies the script sets, as the tones a recording of it holds: "
               "one a line, \"left HZ\" then \"right HZ\", lowest first, without 0 Hz, NaN and infinities "
               "(negative ones as positive)")
      ->excludes(outOption)
      ->excludes(showOption);
  app.footer(std::string(ScriptSyntaxHelp) + RenderHelpTail);
  // The UTF-8 copies are parsed rather than argv, and pointers stays valid only while arguments
  // lives.
  const std::vector<std::string> arguments = Utf8Arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& a : arguments) pointers.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
    // --out is needed only without --list-tones, so it is checked here and then reported like any
    // other parse error.
    if (!listTones && outOption->count() == 0) throw CLI::RequiredError("--out");
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error; a help request yields 0 and ends with ExitOk, any
    // real error ends with ExitLoadError (status 2).
    return app.exit(e) == 0 ? ExitOk : ExitLoadError;
  }

  ScriptHostRecord host;
  host.program = "kq-render";
  host.source = scriptPath == "-" ? "<stdin>" : scriptPath;
  // Standard output may carry the file: messages then go to standard error.
  // The list of tones is the whole output: the script's own prints are
  // dropped, so that a reader sees tone lines only.
  const bool toStdout = outPath == "-";
  // With --list-tones the script's prints go to the null device; if it cannot be opened they fall
  // back to standard error, so standard output carries tone lines only.
  std::FILE* discard = listTones ? OpenForWriting(NullDevice()) : nullptr;
  host.out = listTones ? discard : toStdout ? stderr : stdout;
  if (host.out == nullptr) host.out = stderr;
  host.showPublished = showPublished;
  AudioFormat format = FormatOfPath(outPath);
  // The extension chooses first and an explicit --format overrides it; the check on the option
  // already limits the name to wav, rf64 or flac.
  if (!formatName.empty()) ParseAudioFormat(formatName, format);
  std::string error;
  // Checked before the script is read, so an output that cannot be written this way fails at once
  // with status 2.
  if (!CanWrite(format, toStdout, error)) {
    ReportScriptError(host, 0, error);
    return ExitLoadError;
  }

  std::vector<std::string> lines;
  bool read = false;
  if (scriptPath == "-") {
    read = ReadScriptLines(std::string("-"), lines);
  } else {
    // Binary mode keeps line ends untranslated, and the path from UTF-8 keeps names in any
    // language.
    std::ifstream file(PathFromUtf8(scriptPath), std::ios::binary);
    read = file && ReadScriptLines(file, lines);
  }
  if (!read) {
    ReportScriptError(
        host, 0,
        scriptPath == "-" ? "cannot read the script from standard input" : "cannot read script '" + scriptPath + "'");
    return ExitLoadError;
  }
  // The whole script is checked before anything is written.
  std::vector<ScriptCommand> commands;
  if (!ParseScript(host, lines, commands)) return ExitScriptError;
  // The actions are registered before CheckScriptActions so that the check can find them.
  RegisterPlugInActions(host);
  if (!CheckScriptActions(host, commands)) return ExitScriptError;
  if (listTones) {
    ScriptTones tones;
    const int status = CollectScriptTones(host, commands, tones);
    if (status != ExitOk) return status;
    // The sets are ordered, so each side prints lowest first, all left lines before the right
    // ones; a left 440 and a left -440 print as the single line "left 440".
    const auto print = [](const char* side, const std::set<double>& frequencies) {
      for (const double hz : frequencies) std::printf("%s %s\n", side, ShortestText(hz).c_str());
    };
    print("left", tones.left);
    print("right", tones.right);
    if (discard != nullptr) std::fclose(discard);
    // A failed flush, such as a closed pipe, means the list was not fully delivered and gives
    // status 2.
    return std::fflush(stdout) == 0 ? ExitOk : ExitLoadError;
  }
  RenderPlan plan;
  if (!PlanRender(host, commands, format, plan)) return ExitScriptError;
  // A script with no run still writes a file of zero frames; the warning always goes to standard
  // error.
  if (!plan.starts) {
    std::fprintf(stderr,
                 "kq-render: warning: the script never starts playback (Kalvix_Start); the file holds no audio\n");
  }

  // Only when the audio itself goes to standard output, since Windows text mode would alter its
  // bytes.
  if (toStdout) SetStdoutBinary();
  AudioOut out;
  if (!OpenAudioOut(out, outPath, format, plan.totalFrames, error)) {
    ReportScriptError(host, 0, error);
    // The output is closed even after a failed open; the open error is the one reported.
    CloseAudioOut(out, error);
    return ExitLoadError;
  }
  // Progress is shown only when a person watches standard error.
  int status = RenderScript(host, commands, plan, out, StderrIsConsole());
  // A close error is reported only after a successful render, so an earlier failure keeps its own
  // status and message.
  if (!CloseAudioOut(out, error) && status == ExitOk) {
    ReportScriptError(host, 0, error);
    status = ExitLoadError;
  }
  std::fflush(host.out);
  return status;
}
