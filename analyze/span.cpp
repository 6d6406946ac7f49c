// Span parsing: "START:END" in seconds to frames of a recording.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "analyze/analysis.h"

bool ParseSegmentSpan(const std::string& text, const WavRecording& wav, SegmentSpan& out, std::string& error) {
  const std::size_t colon = text.find(':');
  // Exactly one colon is required, so "1:2:3" and "5" are both refused.
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
    error = "segment '" + text + "' is not START:END";
    return false;
  }
  double t[2];
  const std::string parts[2] = {text.substr(0, colon), text.substr(colon + 1)};
  for (int i = 0; i < 2; ++i) {
    const char* begin = parts[i].c_str();
    char* end = nullptr;
    errno = 0;
    t[i] = std::strtod(begin, &end);
    // A part is rejected if it is empty, has no number, has characters after the number, is out of
    // range (ERANGE), is "inf" or "nan", or is negative. strtod still skips leading whitespace.
    if (parts[i].empty() || end == begin || *end != '\0' || errno != 0 || !std::isfinite(t[i]) || t[i] < 0.0) {
      error = "segment '" + text + "': '" + parts[i] + "' is not a time in seconds";
      return false;
    }
  }
  const std::int64_t total = wav.Frames();
  const double start = std::round(t[0] * wav.sampleRate), end = std::round(t[1] * wav.sampleRate);
  // The seconds are compared before rounding, so equal times get their own message instead of the
  // one-frame message.
  if (!(t[1] > t[0])) {
    error = "segment '" + text + "' " + (t[1] < t[0] ? "ends before it starts" : "ends where it starts");
    return false;
  }
  // At 44100 Hz, "1.000001:1.000002" rounds both ends to frame 44100, leaving an empty span.
  if (!(end > start)) {
    error = "segment '" + text + "' is shorter than one frame (1/" +
            std::to_string(static_cast<long long>(wav.sampleRate)) + " s): it holds no sample";
    return false;
  }
  // end == total is accepted because the span excludes its end frame.
  if (end > static_cast<double>(total)) {
    error = "segment '" + text + "' goes beyond the recording's end";
    return false;
  }
  out = {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
  return true;
}
