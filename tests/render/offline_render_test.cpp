// kq-render as a user runs it: the WAV it writes against FillBuffer's words
// with the settings the script gives at the boundaries the timeline gives
// (worked out by hand below), its messages and exit statuses, and the tones
// it lists for a script.
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fill_buffer.h"
#include "engine/generator_state.h"
#include "testing/channels.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The number of stereo frames per FillBuffer call, and the spacing of the render's boundaries. One
// buffer is 4096 words.
constexpr std::int64_t BufferFrames = 2048;
// Passed to timeout, so a kq-render that hangs is ended. Its status is then not one the tests
// expect.
constexpr int RunLimitSeconds = 300;

// A file that cannot be opened reads back as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// status stays -1 unless the process exited normally, for example when it is ended by a signal.
struct RenderRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs kq-render with `args` (already quoted) in `folder`, where the script
// is script.kq, with a bounded run time.
RenderRun RunRender(const fs::path& folder, const std::string& script, const std::string& args) {
  // Written into the folder; the command runs there with cd, so arguments name it simply as
  // script.kq.
  std::ofstream(folder / "script.kq", std::ios::binary) << script;
  const std::string command = "cd '" + folder.string() + "' && timeout " + std::to_string(RunLimitSeconds) +
                              " '" KQ_RENDER_PATH "' " + args + " >out.txt 2>err.txt";
  const int raw = std::system(command.c_str());
  RenderRun run;
  // A run ended by a signal is recorded as -1, which matches no expected status.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadAll(folder / "out.txt");
  run.err = ReadAll(folder / "err.txt");
  return run;
}

// The whole WAV as interleaved words; false when it is not 44.1 kHz 16-bit stereo.
bool ReadWav(const fs::path& path, std::vector<std::int16_t>& words) {
  // The format check is noted, but all frames are still read. The result is true only when the
  // format matched and every frame arrived. Zero frames gives an empty vector and no read call.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return false;
  const bool format = info.samplerate == 44100 && info.channels == 2 &&
                      (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
                      (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
  words.assign(static_cast<std::size_t>(info.frames) * 2, 0);
  const sf_count_t read = info.frames > 0 ? sf_readf_short(file, words.data(), info.frames) : 0;
  sf_close(file);
  return format && read == info.frames;
}

// One buffer of FillBuffer's words on the current state.
std::vector<std::int16_t> FillOne() {
  // Each call moves the generator's counters on, so consecutive calls give consecutive buffers of
  // the render.
  std::vector<std::int16_t> words(2 * BufferFrames);
  FillBuffer(words.data(), static_cast<std::int32_t>(BufferFrames));
  return words;
}

// The first frame where `got` (from frame `start` of the WAV) leaves
// `expected`, or -1.
std::int64_t FirstDifference(const std::int16_t* got, const std::vector<std::int16_t>& expected) {
  // Compares expected.size() words, so got must hold at least that many. Halving the word index
  // gives the frame: word 5 is frame 2's right channel.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (got[i] != expected[i]) return static_cast<std::int64_t>(i / 2);
  }
  return -1;
}

// Four tones, one start, ten minutes, one stop: every word of the render is
// FillBuffer's from count 0, and the render ends on the boundary nearest
// 600 s (12,919.9 buffers: 12,920). Read from standard output as it is made.
TEST(OfflineRender, SteadyToneIsFillBufferEveryWord) {
  TempFolder folder("kq-render-test");
  ASSERT_FALSE(folder.Path().empty());
  // Volumes 100, 90, 80 and 70 and master 60 are percentages. They appear below as 1.0, 0.9, 0.8,
  // 0.7 and 0.6.
  std::ofstream(folder.Path() / "steady.kq") << "SetKalvix1FreqLeft 440\nSetKalvix1FreqRight 445\n"
                                                "SetKalvix2FreqLeft 200\nSetKalvix2FreqRight 210\n"
                                                "SetKalvix1VolumeLeft 100\nSetKalvix1VolumeRight 90\n"
                                                "SetKalvix2VolumeLeft 80\nSetKalvix2VolumeRight 70\n"
                                                "SetKalvix2MasterVolume 60\n"
                                                "Kalvix_Start\nwait 600000\nKalvix_Stop\n";
  // "--out -" sends the WAV to standard output. It is read through the pipe as it is made, so no
  // file is written.
  const std::string command = "timeout " + std::to_string(RunLimitSeconds) + " '" KQ_RENDER_PATH "' --out - '" +
                              (folder.Path() / "steady.kq").string() + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  SF_INFO info{};
  // SF_FALSE leaves the descriptor open, because pclose below closes it. The header's count must
  // be 12920 × 2048 = 26,460,160 frames.
  SNDFILE* wav = sf_open_fd(fileno(pipe), SFM_READ, &info, SF_FALSE);
  ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.frames, 12920 * BufferFrames);

  GeneratorStateRecord& s = GeneratorState;
  // This mirrors the script before Kalvix_Start. ResetCounters makes FillBuffer begin at count 0,
  // as the render does at its start.
  LoadDefaults();
  SetChannels({440.0, 445.0, 200.0, 210.0}, {1.0, 0.9, 0.8, 0.7});
  Store(s.Gen2MasterVolume, 0.6);
  ResetCounters();
  std::vector<std::int16_t> got(2 * BufferFrames);
  std::int64_t frames = 0;
  std::int64_t firstDifference = -1;
  // The loop reads the pipe to its end even after a difference, so the frame count is complete.
  // FillOne is still called each time, keeping the generator one buffer per read.
  for (sf_count_t n; (n = sf_readf_short(wav, got.data(), BufferFrames)) > 0; frames += n) {
    const std::vector<std::int16_t> expected = FillOne();
    if (firstDifference >= 0) continue;
    // A short last read of n frames is compared with the first 2n expected words only. got then
    // regains its full size for the next read.
    got.resize(static_cast<std::size_t>(2 * n));
    std::vector<std::int16_t> head(expected.begin(), expected.begin() + 2 * n);
    const std::int64_t at = FirstDifference(got.data(), head);
    if (at >= 0) firstDifference = frames + at;
    got.resize(2 * BufferFrames);
  }
  sf_close(wav);
  const int raw = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  EXPECT_EQ(frames, 12920 * BufferFrames);
  EXPECT_EQ(firstDifference, -1) << "the render first differs from FillBuffer at frame " << firstDifference;
}

// Changes, mutes, a stop, a run of no length, a second start, a start while
// playing and a script that ends while playing. The boundaries are worked
// out by hand: a change at script time T takes effect from buffer
// round(T * 44.1 / 2048), half way counting as the later one.
TEST(OfflineRender, ChangesLandOnTheirBoundaries) {
  const char* const script =
      "SetKalvix1FreqLeft 1000\nSetKalvix1VolumeLeft 100\n"
      "SetKalvix2FreqLeft 3000\nSetKalvix2VolumeLeft 40\n"
      "SetKalvix2FreqRight 500\nSetKalvix2VolumeRight 100\n"
      "SetKalvix1VolumeRight 100\n"
      "wait 5000\n"  // before the start: not in the render
      "Kalvix_Start\n"
      "wait 100\nSetKalvix1FreqLeft 1500\n"             //   100 ms =  4410 frames: buffer 2 (2.15)
      "wait 70\nMuteGen2\n"                             //   170 ms =  7497 frames: buffer 4 (3.66)
      "wait 58\nSetKalvix2FreqRight 700\n"              //   228 ms = 10055 frames: buffer 5 (4.91)
      "wait 46\nUnMuteGen2\nSetKalvix1VolumeLeft 30\n"  // 274 ms = 12083 frames: buffer 6 (5.90)
      "wait 200\nKalvix_Stop\n"                         //   474 ms = 20903 frames: ends after 10 buffers (10.21)
      "wait 3000\n"                                     // stopped: not in the render
      "Kalvix_Start\nwait 10\nSetKalvix1FreqRight 2000\nKalvix_Stop\n"  // 10 ms: 0 buffers (0.22)
      "SetKalvix1MasterVolume 50\nMuteGen1\n"
      "Kalvix_Start\n"
      "wait 10240\nUnMuteGen1\n"  // 10240 ms = 451584 frames: exactly 220.5, so buffer 221
      "wait 500\nKalvix_Start\n"  // 10740 ms: playing already, counters go on
      "wait 100\n";               // 10840 ms = 478044 frames: ends after 233 buffers (233.42)

  // apply runs just before buffer `buffer` of its run is filled. Buffers are counted from 0 within
  // each run.
  struct Change {
    std::int64_t buffer;
    std::function<void()> apply;
  };
  struct Run {
    std::int64_t buffers;
    std::vector<Change> changes;
  };
  GeneratorStateRecord& s = GeneratorState;
  // The zero-length run gives no buffers, so it has no entry. Its change sits at buffer 10, past
  // the end of run 1, and is applied after that run. The Start made while already playing has no
  // entry either, because the counters go on.
  const std::vector<Run> runs = {
      {10,
       {{2, [&] { Store(s.Gen1FreqLeft, 1500.0); }},
        {4, [&] { Store(s.Gen2Muted, 1); }},
        {5, [&] { Store(s.Gen2FreqRight, 700.0); }},
        {6,
         [&] {
           Store(s.Gen2Muted, 0);
           Store(s.Gen1VolumeLeft, 0.3);
         }},
        {10, [&] { Store(s.Gen1FreqRight, 2000.0); }}}},  // made in the empty run
      {233,
       {{0,
         [&] {
           Store(s.Gen1MasterVolume, 0.5);
           Store(s.Gen1Muted, 1);
         }},
        {221, [&] { Store(s.Gen1Muted, 0); }}}},
  };

  TempFolder folder("kq-render-test");
  ASSERT_FALSE(folder.Path().empty());
  const RenderRun run = RunRender(folder.Path(), script, "--out render.wav script.kq");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("stopping playback (Kalvix_Stop)"), std::string::npos) << run.out;
  std::vector<std::int16_t> words;
  ASSERT_TRUE(ReadWav(folder.Path() / "render.wav", words));
  // Only the two runs that play are in the file: 2 × (10 + 233) × 2048 = 995,328 words.
  ASSERT_EQ(static_cast<std::int64_t>(words.size()), 2 * (10 + 233) * BufferFrames);

  LoadDefaults();
  // This mirrors the script's first seven lines, with volume 100 as 1.0 and 40 as 0.4.
  SetChannel(Gen1Left, 1000.0, 1.0);
  SetChannel(Gen2Left, 3000.0, 0.4);
  SetChannel(Gen2Right, 500.0, 1.0);
  Store(s.Gen1VolumeRight, 1.0);
  std::int64_t frame = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    // Every start from stopped begins the counters at 0. frame keeps counting across runs, because
    // the render joins them end to end.
    ResetCounters();
    for (std::int64_t b = 0; b < runs[r].buffers; ++b, frame += BufferFrames) {
      for (const Change& c : runs[r].changes) {
        if (c.buffer == b) c.apply();
      }
      const std::int64_t at = FirstDifference(&words[static_cast<std::size_t>(2 * frame)], FillOne());
      // Stops at the first bad buffer. frame + at locates the difference in the whole render.
      ASSERT_EQ(at, -1) << "run " << r + 1 << ", buffer " << b << ": first difference at frame " << frame + at
                        << " of the render";
    }
    // Changes past a run's end are applied after it, so the state carries into the next run.
    for (const Change& c : runs[r].changes) {
      if (c.buffer >= runs[r].buffers) c.apply();
    }
  }
}

// outHas and errHas are substrings that must appear. writesWav says whether r.wav must exist
// afterwards.
struct MessageCase {
  const char* what;
  const char* script;
  const char* args;  // "script.kq" is the script
  int status;
  std::vector<std::string> outHas;
  std::vector<std::string> errHas;
  bool writesWav;
};

// In this table, script errors exit with 1 and argument or file errors with 2; in both cases no
// r.wav is written.
const MessageCase MessageCases[] = {
    {"published variables and prints go to standard output",
     "set F 440\nSetKalvix1FreqLeft [F]\nprint Kalvix1FreqLeft\n",
     "-p --out r.wav script.kq",
     0,
     {"published Kalvix1FreqLeft = 440.00\nKalvix1FreqLeft = 440.00\n"},
     {"never starts playback"},
     true},
    {"the actions are listed as kqhost lists them",
     "actions\n",
     "--out r.wav script.kq",
     0,
     {"1000 Kalvix_Start - Start orvane-precision tone generator.\n",
      "1024 SetKalvix2MasterVolume <parameter> - Set Generator 2 master volume 0-100.\n"},
     {},
     true},
    {"with the WAV on standard output, messages go to standard error",
     "print\n",
     "--out - script.kq",
     0,
     {},
     {"(no variables)\n"},
     false},
    {"malformed lines are reported by number and nothing is written",
     "wait 5\nwait soon\nset\n",
     "--out r.wav script.kq",
     1,
     {},
     {"script.kq:2: error: 'wait' needs a whole number", "script.kq:3: error: 'set' needs a variable name"},
     false},
    {"unknown actions and missing parameters are reported by number",
     "Kalvix_Start\nSetKalvix3FreqLeft 5\nSetKalvix1FreqLeft\n",
     "--out r.wav script.kq",
     1,
     {},
     {"script.kq:2: error: unknown action or command 'SetKalvix3FreqLeft'",
      "script.kq:3: error: action 'SetKalvix1FreqLeft' needs a parameter"},
     false},
    {"a render longer than a WAV holds is refused at its line, naming the formats that hold it",
     "Kalvix_Start\nwait 86400000\nKalvix_Stop\n",
     "--out r.wav script.kq",
     1,
     {},
     {"script.kq:2: error: the render would pass the 6 h 45 min of audio that a WAV file can hold; "
      "write it with --format rf64 or --format flac\n"},
     false},
    {"FLAC cannot stream to standard output",
     "Kalvix_Start\nwait 10\n",
     "--format flac --out - script.kq",
     2,
     {},
     {"kq-render: error: FLAC cannot go to standard output"},
     false},
    {"an unknown format", "", "--format mp3 --out r.wav script.kq", 2, {}, {"--format: mp3 not in"}, false},
    {"a missing script",
     "",
     "--out r.wav missing.kq",
     2,
     {},
     {"kq-render: error: cannot read script 'missing.kq'"},
     false},
    {"an output that cannot be written",
     "Kalvix_Start\nwait 10\n",
     "--out no/such/folder/r.wav script.kq",
     2,
     {},
     {"kq-render: error: cannot write 'no/such/folder/r.wav'"},
     false},
    {"no output named", "", "script.kq", 2, {}, {"--out is required"}, false},
};

TEST(OfflineRender, MessagesAndExitStatuses) {
  for (const MessageCase& c : MessageCases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("kq-render-test");
    ASSERT_FALSE(folder.Path().empty());
    const RenderRun run = RunRender(folder.Path(), c.script, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& s : c.outHas) EXPECT_NE(run.out.find(s), std::string::npos) << s << " in\n" << run.out;
    for (const std::string& s : c.errHas) EXPECT_NE(run.err.find(s), std::string::npos) << s << " in\n" << run.err;
    // A failed run must leave no r.wav. A stdout run writes none either.
    EXPECT_EQ(fs::exists(folder.Path() / "r.wav"), c.writesWav);
    if (c.writesWav) {
      std::vector<std::int16_t> words;
      EXPECT_TRUE(ReadWav(folder.Path() / "r.wav", words));
      // None of these scripts runs Kalvix_Start, so the file must be a valid WAV with zero frames.
      EXPECT_TRUE(words.empty()) << "a script that never starts plays nothing";
    }
  }
}

// Each format holds the same words: the extension chooses it, --format
// overrides the extension, and libsndfile reads each back as its own
// container.
TEST(OfflineRender, EveryFormatHoldsTheSameWords) {
  struct Output {
    const char* args;
    const char* file;
    int container;
  };
  // The extension is matched regardless of case (r.RF64). --format wins over the extension, so
  // r2.flac is written as a WAV.
  const Output outputs[] = {{"--out r.wav", "r.wav", SF_FORMAT_WAV},
                            {"--out r.RF64", "r.RF64", SF_FORMAT_RF64},
                            {"--out r.flac", "r.flac", SF_FORMAT_FLAC},
                            {"--format rf64 --out r.data", "r.data", SF_FORMAT_RF64},
                            {"--format wav --out r2.flac", "r2.flac", SF_FORMAT_WAV}};
  TempFolder folder("kq-render-test");
  ASSERT_FALSE(folder.Path().empty());
  // The script plays 1500 ms, which is 66,150 frames or 32.3 buffers; the render ends on boundary
  // 32, giving 65,536 frames.
  const std::string script =
      "SetKalvix1FreqLeft 997\nSetKalvix1VolumeLeft 90\nSetKalvix2FreqRight 3001\n"
      "SetKalvix2VolumeRight 70\nKalvix_Start\nwait 1000\nSetKalvix1FreqLeft 20\nwait 500\n";
  std::vector<std::int16_t> reference;
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.args);
    const RenderRun run = RunRender(folder.Path(), script, std::string(o.args) + " script.kq");
    ASSERT_EQ(run.status, 0) << run.err;
    SF_INFO info{};
    SNDFILE* file = sf_open((folder.Path() / o.file).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<std::int16_t> words(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t read = sf_readf_short(file, words.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, o.container);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    ASSERT_EQ(read, info.frames);
    // The first output, the WAV, becomes the reference; every later format must hold the same
    // words.
    if (reference.empty()) {
      reference = words;
      ASSERT_EQ(reference.size(), 2u * 32u * 2048u) << "1.5 s ends at the boundary after 32 buffers";
    }
    EXPECT_TRUE(words == reference) << "the words differ from the WAV's";
  }
}

// --list-tones: what the scripts pass to kq-analyze as expected tones, read
// line by line, so the whole standard output is compared.
struct ToneListCase {
  // out must match standard output exactly. errHas is a substring, and an empty errHas matches any
  // error text because find("") returns 0.
  const char* what;
  const char* script;
  const char* args;
  int status;
  const char* out;
  const char* errHas;
};

// From the first case's data, -200 and 200 appear once as 200 and -3000 appears as 3000. 0, nan
// and -inf are not listed. The print and actions output stays out of the list.
const ToneListCase ToneListCases[] = {
    {"each side's frequencies once, lowest first, as stored and as they sound; no script output in the list",
     "set F 440.5\nSetKalvix1FreqLeft 1000\nSetKalvix2FreqLeft -200\nSetKalvix1FreqRight [F]\n"
     "SetKalvix2FreqRight -3000\nSetKalvix1VolumeLeft 50\nprint\nactions\nKalvix_Start\nwait 100\n"
     "SetKalvix1FreqLeft 1500.125\nSetKalvix2FreqLeft 200\nSetKalvix1FreqLeft 0\n"
     "SetKalvix2FreqRight nan\nSetKalvix2FreqRight -inf\nKalvix_Stop\n",
     "--list-tones script.kq", 0, "left 200\nleft 1000\nleft 1500.125\nright 440.5\nright 3000\n", ""},
    {"a script that sets no frequency lists none", "SetKalvix1VolumeLeft 50\nKalvix_Start\nwait 10\n",
     "--list-tones script.kq", 0, "", ""},
    {"a script error lists nothing", "SetKalvix1FreqLeft 440\nSetKalvix3FreqLeft 5\n", "--list-tones script.kq", 1, "",
     "script.kq:2: error: unknown action or command 'SetKalvix3FreqLeft'"},
    {"a missing script", "", "--list-tones missing.kq", 2, "", "kq-render: error: cannot read script 'missing.kq'"},
    {"the list is not mixed with a WAV", "SetKalvix1FreqLeft 440\n", "--list-tones --out - script.kq", 2, "",
     "excludes"},
};

TEST(OfflineRender, ListsTheTonesTheScriptSets) {
  for (const ToneListCase& c : ToneListCases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("kq-render-test");
    ASSERT_FALSE(folder.Path().empty());
    const RenderRun run = RunRender(folder.Path(), c.script, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // The whole of standard output is compared, so any extra line or script message fails.
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.err.find(c.errHas), std::string::npos) << c.errHas << " in\n" << run.err;
  }
}

}  // namespace
