/*
 * Exercises the report formatters and the built kq-analyze tool, checking that the JSON and the
 * printed table carry the same figures, that segment times and empty sides serialise correctly,
 * and that the command line names formats, warns and rejects bad input. RunTool spawns the binary
 * with its standard output and error redirected into temporary files, then reads both back once
 * the child exits. ParseTable pulls the figures out of the printed table so they can be compared,
 * as two-decimal strings, with the JSON's numbers. WriteRawWav builds files through libsndfile
 * directly, for layouts the test-signal helpers do not produce. Plot checks run last in their
 * tests and are skipped when gnuplot is absent.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "test_signals.h"
#include "analyze/analysis.h"
#include "analyze/report.h"

// Handed to posix_spawn so the tool runs with this test process's own environment.
extern char** environ;

namespace {

// status stays -1 when the spawn fails or the child does not exit normally, so any check against
// an exit code fails rather than passing by accident.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps the PNG bytes unchanged for the signature check.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the built kq-analyze with `args`, capturing its output in files.
ToolRun RunTool(const std::vector<std::string>& args) {
  // Every call reuses the same two names, and O_TRUNC empties them, so each run overwrites the
  // previous run's captured output.
  const std::string out = TempPath("tool.out"), err = TempPath("tool.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These opens happen in the child only, on descriptors 1 and 2; the test's own streams are
  // untouched.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // argv points into the strings held by `all`, so `all` must outlive the spawn; argv[0] is the
  // tool's own path.
  std::vector<std::string> all = {KQ_ANALYZE_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ToolRun run;
  pid_t pid = 0;
  // The exit code is taken only when waitpid reaps this exact child and it exited normally.
  if (posix_spawn(&pid, KQ_ANALYZE_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

std::string Fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Two tones on the left with a listed spur (3rd harmonic 80 dB down), the
// right side silent.
TestSignal TwoToneSignal() {
  TestSignal s;
  // 3000 Hz is the 3rd harmonic of 1000 Hz, and -94 is 80 dB below -14, which is the SFDR checked
  // later; the -40 dB line at 3150.37 Hz is a second tone, not a spur.
  s.spans = {{0, {{1000.0, -14.0}, {3150.37, -40.0, 1.0}, {3000.0, -94.0}}, {}}};
  return s;
}

// The table's figures for each segment and side, in printed order.
struct TableSide {
  std::string peak, dc, sfdr, thdN;
  std::vector<std::pair<std::string, std::string>> tones, spurs;
};

// Sides are appended in printed order across every segment, so one segment yields left then right;
// tone or spur lines seen before any side header are dropped by the emptiness guard, and all other
// lines are ignored.
std::vector<TableSide> ParseTable(const std::string& table) {
  std::vector<TableSide> sides;
  // SFDR and THD+N are either a number followed by " dB" or a bare token such as "-", which is why
  // the unit is optional.
  const std::regex head(R"(^  (left|right)\s+peak word (\d+)  DC (\S+)  SFDR (\S+)(?: dB)?  THD\+N (\S+)(?: dB)?$)");
  const std::regex line(R"(^\s+(tone|spur)\s+(\S+) Hz\s+(\S+) dBFS$)");
  std::istringstream in(table);
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (std::regex_match(text, m, head)) {
      sides.push_back({m[2], m[3], m[4], m[5], {}, {}});
    } else if (std::regex_match(text, m, line) && !sides.empty()) {
      (m[1] == "tone" ? sides.back().tones : sides.back().spurs).push_back({m[2], m[3]});
    }
  }
  return sides;
}

// The test expects the table to print "-" wherever the JSON holds null.
std::string JsonFigure(const nlohmann::json& v) { return v.is_null() ? "-" : Fixed2(v.get<double>()); }

TEST(Report, JsonParsesAndCarriesTheTablesFigures) {
  const std::string path = WriteTestWav(TwoToneSignal(), "two_tone.wav");
  WavRecording wav;
  std::string error;
  ASSERT_TRUE(ReadWavRecording(path, wav, error)) << error;
  const AnalysisReport report = AnalyseRecording(wav, path, {}, AnalysisSettings{});
  const std::vector<TableSide> table = ParseTable(FormatReportTable(report));
  const nlohmann::json doc = nlohmann::json::parse(FormatReportJson(report));

  ASSERT_EQ(doc["segments"].size(), 1u);
  ASSERT_EQ(table.size(), 2u);
  // A 16-bit file's convention, with no bit-depth note; the format test below checks the longer
  // wording used for other formats.
  EXPECT_EQ(doc["level_convention"], "0 dBFS = sine of peak 32767");
  const char* names[2] = {"left", "right"};
  for (int s = 0; s < 2; ++s) {
    const nlohmann::json& side = doc["segments"][0][names[s]];
    EXPECT_EQ(table[s].peak, std::to_string(side["peak_word"].get<int>())) << names[s];
    EXPECT_EQ(table[s].dc, JsonFigure(side["dc_word"])) << names[s];
    EXPECT_EQ(table[s].sfdr, JsonFigure(side["sfdr_db"])) << names[s];
    EXPECT_EQ(table[s].thdN, JsonFigure(side["thd_n_db"])) << names[s];
    for (const char* kind : {"tones", "spurs"}) {
      // kind is a const char*, so it is wrapped in std::string to compare its contents instead of
      // its pointer.
      const auto& rows = std::string(kind) == "tones" ? table[s].tones : table[s].spurs;
      ASSERT_EQ(rows.size(), side[kind].size()) << names[s] << ' ' << kind;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, Fixed2(side[kind][i]["frequency_hz"].get<double>()));
        EXPECT_EQ(rows[i].second, Fixed2(side[kind][i]["level_dbfs"].get<double>()));
      }
    }
  }
  // The figures themselves: two tones and the spur on the left, nothing right.
  const nlohmann::json& left = doc["segments"][0]["left"];
  ASSERT_EQ(left["tones"].size(), 2u);
  EXPECT_NEAR(left["tones"][1]["frequency_hz"].get<double>(), 3150.37, 0.01);
  ASSERT_GE(left["spurs"].size(), 1u);
  EXPECT_NEAR(left["spurs"][0]["frequency_hz"].get<double>(), 3000.0, 0.01);
  // About 80 dB, from the -14 dBFS tone down to the -94 dBFS harmonic.
  EXPECT_NEAR(left["sfdr_db"].get<double>(), 80.0, 1.0);
  EXPECT_TRUE(doc["segments"][0]["right"]["tones"].empty());
  // The silent right side has no tones, so it has no SFDR and serialises null.
  EXPECT_TRUE(doc["segments"][0]["right"]["sfdr_db"].is_null());
}

// Each segment's times are its frames over the rate, and a side with nothing
// in it (silent, or held at a constant) has no noise floor.
TEST(Report, JsonTimesFollowTheFramesAndASilentSideHasNoFloor) {
  TestSignal s;
  s.spans = {{0, {{1000.0, -20.0}}, {}}};
  WavRecording wav;
  wav.sampleRate = s.rate;
  wav.left = SynthesiseSide(s, 0);
  wav.right.assign(wav.left.size(), 0);
  // From frame 66150 onward the right side holds a constant, so the second span sees only that
  // constant and the first and third see only zeros, covering both kinds of empty side.
  std::fill(wav.right.begin() + 66150, wav.right.end(), std::int16_t{-6553});
  // The last span starts before the others and overlaps the first; the checks below expect the
  // report to keep the given order. For example, 11025 frames give a start of 0.25 s.
  const std::vector<SegmentSpan> spans = {{11025, 55125}, {88200, 132300}, {4410, 30870}};
  AnalysisReport report = AnalyseRecording(wav, "times.wav", spans, AnalysisSettings{});
  // Replaced after analysis so that the test checks how arbitrary warning text is serialised,
  // independent of what the analysis found.
  report.warnings = {"one", "two"};
  const nlohmann::json doc = nlohmann::json::parse(FormatReportJson(report));
  ASSERT_EQ(doc["segments"].size(), spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const nlohmann::json& seg = doc["segments"][i];
    EXPECT_EQ(seg["start_frame"].get<std::int64_t>(), spans[i].start);
    EXPECT_EQ(seg["end_frame"].get<std::int64_t>(), spans[i].end);
    EXPECT_DOUBLE_EQ(seg["start_s"].get<double>(), static_cast<double>(spans[i].start) / 44100.0) << i;
    EXPECT_DOUBLE_EQ(seg["end_s"].get<double>(), static_cast<double>(spans[i].end) / 44100.0) << i;
    EXPECT_TRUE(seg["right"]["noise_floor_dbfs_per_bin"].is_null()) << i;
    EXPECT_TRUE(seg["left"]["noise_floor_dbfs_per_bin"].is_number()) << i;
  }
  EXPECT_EQ(doc["warnings"], nlohmann::json({"one", "two"}));
}

TEST(Report, JsonSurvivesAFileNameThatIsNotUtf8) {
  AnalysisReport report;
  // 0xff and 0xfe can never occur in UTF-8; the report must still parse, and the readable tail of
  // the name must survive.
  report.fileName = "bad\xff\xfename.wav";
  report.sampleRate = 44100.0;
  const nlohmann::json doc = nlohmann::json::parse(FormatReportJson(report));
  EXPECT_TRUE(doc["segments"].empty());
  EXPECT_NE(doc["file"].get<std::string>().find("name.wav"), std::string::npos);
}

TEST(CommandLine, PrintsJsonTableAndPicture) {
  // The space in the name checks that the path reaches the tool as a single argument.
  const std::string path = WriteTestWav(TwoToneSignal(), "cli two tone.wav");
  const ToolRun json = RunTool({"--json", path});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["segments"].size(), 1u);
  EXPECT_NEAR(doc["segments"][0]["left"]["tones"][0]["frequency_hz"].get<double>(), 1000.0, 0.01);

  // 0.5 s and 2.5 s at 44100 Hz give frames 22050 and 110250, as the expected header line shows.
  const ToolRun table = RunTool({path, "--segment", "0.5:2.5"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("Segment 1: 0.500-2.500 s (frames 22050-110250)"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("tone     1000.00 Hz    -14.00 dBFS"), std::string::npos) << table.out;

  // The skip comes after the JSON and table checks have run, so only the picture is left
  // unchecked.
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot not installed";
  // Quotes and spaces in the picture's name must reach gnuplot intact.
  const std::string png = TempPath("it's a plot.png");
  const ToolRun plot = RunTool({path, "--plot", png});
  ASSERT_EQ(plot.status, 0) << plot.err;
  const std::string bytes = ReadAll(png);
  ASSERT_GT(bytes.size(), 1000u);
  // The first eight bytes must be the PNG signature.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// The table and the JSON name the file's format and its level convention; a
// mono file has one side, "mono", which expects the frequencies given for
// either side (1000 Hz is the 5th harmonic of 200 Hz: a tone only when
// expected), and its warnings say "mono".
TEST(CommandLine, NamesTheFormatAndAMonoSide) {
  struct Case {
    const char* name;
    TestSignal signal;
    const char* format;
    const char* convention;
    // A format's full scale in 16-bit words: 8388607 / 256 for 24-bit, 32768 for float, 32767 for
    // 16-bit.
    double fullScaleWord;
    std::vector<std::string> sides;
    const char* header;
    // Mono gets 2 because --expect-right 1000 makes its 1000 Hz harmonic count as a tone; stereo
    // float's left side has its single 1000 Hz tone, and the 16-bit left side has TwoToneSignal's
    // two tones.
    std::size_t tones;  // on the first side
  };
  TestSignal mono;
  mono.format = TestFormat::Pcm24;
  mono.channels = 1;
  mono.rate = 48000.0;
  mono.frames = 3 * 48000;
  // 2 Hz lies below the 2.67 Hz that 3 s measure: a warning.
  mono.spans = {{0, {{200.0, -20.36}, {1000.0, -40.0, 0.4}, {2.0, -30.0}}, {}}};
  TestSignal stereo = mono;
  stereo.format = TestFormat::Float;
  stereo.channels = 2;
  stereo.spans = {{0, {{1000.0, -6.0}}, {{440.0, -20.0}}}};
  const Case cases[] = {
      {"mono.wav",
       mono,
       "24-bit PCM",
       "0 dBFS = sine of peak 8388607 (24-bit full scale)",
       8388607.0 / 256.0,
       {"mono"},
       "(24-bit PCM WAV, mono, 48000 Hz, 144000 frames, 3.000 s)",
       2},
      {"float.wav",
       stereo,
       "32-bit float",
       "0 dBFS = sine of peak 1.0 (float full scale)",
       32768.0,
       {"left", "right"},
       "(32-bit float WAV, stereo, 48000 Hz, 144000 frames, 3.000 s)",
       1},
      {"sixteen.wav",
       TwoToneSignal(),
       "16-bit PCM",
       "0 dBFS = sine of peak 32767",
       32767.0,
       {"left", "right"},
       "(16-bit PCM WAV, stereo, 44100 Hz, 132300 frames, 3.000 s)",
       2},
  };
  for (const Case& c : cases) {
    const std::string path = WriteTestWav(c.signal, c.name);
    const ToolRun json = RunTool({"--json", "--expect-right", "1000", path});
    ASSERT_EQ(json.status, 0) << c.name << ": " << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["format"], c.format) << c.name;
    EXPECT_EQ(doc["container"], "WAV") << c.name;
    EXPECT_EQ(doc["channels"], c.sides.size()) << c.name;
    EXPECT_EQ(doc["level_convention"], c.convention) << c.name;
    EXPECT_EQ(doc["full_scale_word"].get<double>(), c.fullScaleWord) << c.name;
    ASSERT_EQ(doc["segments"].size(), 1u) << c.name;
    const nlohmann::json& seg = doc["segments"][0];
    std::vector<std::string> keys;
    for (const char* key : {"left", "right", "mono"})
      if (seg.contains(key)) keys.push_back(key);
    EXPECT_EQ(keys, c.sides) << c.name;
    ASSERT_TRUE(seg.contains(c.sides[0])) << c.name;
    EXPECT_EQ(seg[c.sides[0]]["tones"].size(), c.tones) << c.name << ": " << seg.dump();
    // Every warning must begin with its segment and side; only the mono case warns, because of its
    // 2 Hz line.
    for (const auto& w : doc["warnings"])
      EXPECT_EQ(w.get<std::string>().rfind("segment 1 (0.000-3.000 s), " + c.sides[0] + ": ", 0), 0u) << c.name;
    EXPECT_EQ(doc["warnings"].empty(), c.sides[0] != "mono") << c.name << ": " << doc["warnings"].dump();

    const ToolRun table = RunTool({path});
    ASSERT_EQ(table.status, 0) << c.name << ": " << table.err;
    EXPECT_NE(table.out.find(c.header), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(std::string("Levels in dBFS: ") + c.convention), std::string::npos) << table.out;
    for (const char* side : {"left", "right", "mono"}) {
      const bool listed = std::find(c.sides.begin(), c.sides.end(), side) != c.sides.end();
      // A side's header line begins with a newline, two spaces, its name and a space, which is the
      // same shape ParseTable's header pattern matches.
      EXPECT_EQ(table.out.find("\n  " + std::string(side) + " ") != std::string::npos, listed) << c.name << ' ' << side;
    }
  }
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot not installed";
  // One panel for the one side.
  const std::string png = TempPath("mono.png");
  // This relies on WriteTestWav having written mono.wav under TempPath in the loop above.
  const ToolRun plot = RunTool({TempPath("mono.wav"), "--plot", png});
  ASSERT_EQ(plot.status, 0) << plot.err;
  EXPECT_EQ(ReadAll(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// Silence, but for one sample `value` (of full scale 1) at index `at` of the
// interleaved samples, when given.
void WriteRawWav(const std::string& path, int format, int channels, sf_count_t frames = 1000, int rate = 44100,
                 sf_count_t at = -1, float value = 0.0f) {
  // Samples are written as floats of full scale 1, and libsndfile converts them to the file's
  // format. With zero frames nothing is written, which leaves a file with no samples. An index
  // such as 2 * 500 + 1 in a stereo file means frame 500, second channel.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // sf_strerror(nullptr) reports the error left by the failed open; ASSERT in a void function only
  // returns from it.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<std::size_t>(frames * channels), 0.0f);
  if (at >= 0) samples[static_cast<std::size_t>(at)] = value;
  if (frames > 0) sf_writef_float(f, samples.data(), frames);
  sf_close(f);
}

// Warnings reach standard error and the JSON's warnings array alike.
TEST(CommandLine, WarnsOnStandardErrorAndInJson) {
  TestSignal s;
  // The tones at 1000 and 1002 Hz, 2 Hz apart, raise the second expected warning.
  s.spans = {{0, {{1000.0, -20.0}, {1002.0, -20.0, 0.5}}, {{440.0, -20.0}}}};
  const std::string path = WriteTestWav(s, "warned.wav");
  // Cut the data chunk to half the frames its header declares.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 66150 * 4);
  const ToolRun run = RunTool({"--json", path});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  ASSERT_EQ(doc["warnings"].size(), 2u) << doc["warnings"].dump();
  EXPECT_EQ(
      doc["warnings"][0].get<std::string>().rfind("the data chunk declares 132300 frames but the file holds 66150", 0),
      0u);
  EXPECT_EQ(
      doc["warnings"][1].get<std::string>().rfind("segment 1 (0.000-1.500 s), left: tones about 2.00 Hz apart", 0), 0u);
  const ToolRun table = RunTool({path});
  // Both the JSON run and the table run must print each warning found in the first run's JSON on
  // standard error, with the tool's prefix.
  for (const ToolRun* r : {&run, &table})
    for (const auto& w : doc["warnings"])
      EXPECT_NE(r->err.find("kq-analyze: warning: " + w.get<std::string>() + "\n"), std::string::npos) << r->err;
}

TEST(CommandLine, RejectsWhatItCannotMeasure) {
  const std::string three = TempPath("three.wav"), int32 = TempPath("32bit.wav"), dbl = TempPath("double.wav");
  const std::string fast = TempPath("768k.wav"), empty = TempPath("empty.wav"), hour = TempPath("hour.wav");
  const std::string text = TempPath("text.wav"), good = WriteTestWav(TwoToneSignal(), "ok.wav");
  WriteRawWav(three, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3);
  // Held in a float word, 32-bit PCM and doubles would lose precision.
  WriteRawWav(int32, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2);
  WriteRawWav(dbl, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1);
  WriteRawWav(fast, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 1000, 768000);
  WriteRawWav(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 0);
  // At 1000 Hz, 3600 * 1000 + 1 frames is one frame past an hour.
  WriteRawWav(hour, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 3600 * 1000 + 1, 1000);
  // Float samples no level can be made of: NaN, and one whose words no float holds.
  const std::string nan = TempPath("nan.wav"), huge = TempPath("huge.wav");
  WriteRawWav(nan, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 1000, 44100, 2 * 500 + 1, NAN);
  // 1e35 times 32768 is about 3.3e39, beyond the largest float (about 3.4e38), so its value in
  // words cannot be held.
  WriteRawWav(huge, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 1000, 44100, 500, 1e35f);
  std::ofstream(text) << "not a sound file\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // 1.00001 - 1 is 0.441 frames at 44100 Hz, under one frame, and 4 s is past the file's 3 s. A
  // plot failure exits with 2, unlike the input errors that exit with 1.
  const Case cases[] = {
      {{TempPath("missing.wav")}, 1, "cannot read"},
      {{text}, 1, "cannot read"},
      {{three}, 1, "expected 1 or 2 channels, found 3"},
      {{int32}, 1, "expected 16- or 24-bit PCM or 32-bit float samples, found Signed 32 bit PCM"},
      {{dbl}, 1, "expected 16- or 24-bit PCM or 32-bit float samples, found 64 bit float"},
      {{fast}, 1, "unsupported sample rate 768000"},
      {{hour}, 1, "longer than one hour"},
      {{nan}, 1, "channel 2, frame 500 holds the sample nan: no level to measure"},
      {{huge}, 1, "channel 1, frame 500 holds the sample 1e+35: no level to measure"},
      {{empty}, 1, "holds no samples to measure"},
      {{good, "--segment", "2:1"}, 1, "ends before it starts"},
      {{good, "--segment", "1:1.00001"}, 1, "is shorter than one frame"},
      {{good, "--segment", "0:4"}, 1, "beyond the recording's end"},
      {{good, "--plot", TempPath("no such folder") + "/x.png"}, 2, "gnuplot failed"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.args);
    // The last argument labels each case in the failure output.
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args.back() << ": " << run.err;
  }
}

}  // namespace
