// The Linux kq-render gives the pinned files, to a file and to standard
// output, and reads a script saved by a Windows editor as the same script.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"
#include "tests/render/pinned_renders.h"

namespace fs = std::filesystem;

namespace {

// The SHA-256 of a file, by the system's own tool; empty when it failed.
std::string Sha256(const fs::path& file) {
  std::FILE* pipe = popen(("sha256sum '" + file.string() + "'").c_str(), "r");
  if (pipe == nullptr) return {};
  char hash[65] = {};
  const bool read = std::fscanf(pipe, "%64s", hash) == 1;
  return pclose(pipe) == 0 && read ? hash : "";
}

// Runs kq-render on `script` with `args` after it (redirections included),
// bounded; its exit status.
int Render(const fs::path& script, const std::string& args) {
  const std::string command = "timeout 300 '" KQ_RENDER_PATH "' '" + script.string() + "' " + args;
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(PinnedRenders, FilesAndStandardOutputHaveTheirHashes) {
  TempFolder temp("kq-render-pinned");
  ASSERT_FALSE(temp.Path().empty());
  for (const PinnedRender& r : PinnedRenders) {
    SCOPED_TRACE(std::string(r.script) + " as " + r.extension);
    const fs::path script = fs::path(KQ_SOURCE_DIR) / r.script;
    const fs::path file = temp.Path() / (std::string("out.") + r.extension);
    ASSERT_EQ(Render(script, "--out '" + file.string() + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(Sha256(file), r.sha256) << "the file";
    const fs::path streamed = temp.Path() / "streamed";
    ASSERT_EQ(
        Render(script, std::string("--format ") + r.extension + " --out - 2>/dev/null >'" + streamed.string() + "'"),
        0);
    EXPECT_EQ(Sha256(streamed), r.sha256) << "standard output";
  }
}

TEST(PinnedRenders, ScriptSavedByAWindowsEditorRendersTheSame) {
  TempFolder temp("kq-render-pinned");
  ASSERT_FALSE(temp.Path().empty());
  const PinnedRender& everyAction = PinnedRenders[3];
  std::ifstream in(fs::path(KQ_SOURCE_DIR) / everyAction.script, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const fs::path script = temp.Path() / "windows.kq";
  std::ofstream(script, std::ios::binary) << AsWindowsEditorSavesIt(text.str());
  const fs::path file = temp.Path() / "out.wav";
  ASSERT_EQ(Render(script, "--out '" + file.string() + "' >/dev/null 2>&1"), 0);
  EXPECT_EQ(Sha256(file), everyAction.sha256);
}

}  // namespace
