// Renders whose every byte is pinned: the example, ten minutes of four tones
// and a script that runs every action, as WAV and one as RF64. The Linux
// kq-render (libsndfile) and the Windows one (the project's own writer)
// must both give these files; a changed word or header byte changes a hash.
#pragma once

#include <cstdio>
#include <string>

struct PinnedRender {
  const char* script;     // from the source folder
  const char* extension;  // of the file written: chooses its format
  const char* sha256;
};

inline const PinnedRender PinnedRenders[] = {
    {"examples/demo.kq", "wav", "5f0ef3f5601cd458333dbdf8d84cbef3bfdea82bb1b608dfdae37c823dd4ed36"},
    {"examples/demo.kq", "rf64", "738efeb1dbddfbd6e75ee431deaae179e30f6f0c82fa4a4cde7a9ef4c1c26edf"},
    {"tests/render/ten_minutes.kq", "wav", "a98a78ec41210612649de7d1239d3eb2ccd6ef4fdbee50b253cd4a4905283d32"},
    {"tests/render/every_action.kq", "wav", "53af44e3eb838a14f2ea10f181a4cfa84eb74df8b049fc5685449d557785e375"},
};

// The every-action script as a Windows editor saves it: a UTF-8 byte-order
// mark, then CRLF line ends. It must render to the same bytes.
inline std::string AsWindowsEditorSavesIt(const std::string& text) {
  std::string out = "\xEF\xBB\xBF";
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
