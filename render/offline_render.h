// Rendering a script offline: the script host's commands, the plug-in's own
// action steps and FillBuffer on the one GeneratorState, laid out on the
// ideal timeline of docs/host.md ("Timeline"). No clock and no device: a
// render takes as long as the synthesis does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "host/script.h"
#include "render/audio_out.h"

// The plug-in fills whole buffers of this many frames.
constexpr std::int64_t RenderBufferFrames = 2048;

// The buffer boundary nearest to `scriptMillis` after the start, in frames;
// half way between two boundaries counts as the later one.
std::int64_t BoundaryFrames(std::uint64_t scriptMillis);

// Where the commands of a checked script fall on the timeline.
struct RenderPlan {
  // Per command: the frames of audio in the file when it runs. An action
  // while playing runs at its buffer boundary, so the audio is filled up to
  // there first.
  std::vector<std::int64_t> framesBefore;
  std::int64_t totalFrames = 0;  // when the last run has ended
  bool stopsAtEnd = false;       // still playing at the end: stopped there, as kqhost does
  bool starts = false;           // some Kalvix_Start began a run
};

// Lays the checked commands on the timeline. Returns false, with the line
// reported, when the render would not fit a file of `format`
// (FrameLimitOf).
bool PlanRender(const ScriptHostRecord& host, const std::vector<ScriptCommand>& commands, AudioFormat format,
                RenderPlan& plan);

// Loads the generator's defaults and runs the commands, writing the audio
// to `out` as it is made. Progress goes to standard error when `progress`.
// Returns ExitOk, ExitScriptError (with the line reported) or ExitLoadError
// (the output failed; reported).
int RenderScript(ScriptHostRecord& host, const std::vector<ScriptCommand>& commands, const RenderPlan& plan,
                 AudioOut& out, bool progress);

// The frequencies a script sets on each side, as they sound: a negative
// frequency is the positive one inverted, so it is kept as its magnitude;
// 0 Hz (silence), NaN and the infinities make no tone and are left out.
struct ScriptTones {
  std::set<double> left;
  std::set<double> right;
};

// Runs the checked commands with the plug-in's action steps and no audio,
// collecting every frequency an action stores. Returns ExitOk or
// ExitScriptError (with the line reported).
int CollectScriptTones(ScriptHostRecord& host, const std::vector<ScriptCommand>& commands, ScriptTones& tones);

// Registers every action of the plug-in with the host, in table order.
void RegisterPlugInActions(ScriptHostRecord& host);
