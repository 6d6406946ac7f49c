// A fresh folder under the system's temporary folder for one test or one
// benchmark run, removed with everything in it when the object goes, unless
// kept to look at after a failure. Native programs only (mkdtemp).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class TempFolder {
 public:
  // `prefix` names the folder (prefix.XXXXXX); Path() is empty when no
  // folder could be made.
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) folder = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!folder.empty() && !kept) std::filesystem::remove_all(folder, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return folder; }
  // Leaves the folder in place (a failure's files), and says where.
  const std::filesystem::path& Keep() {
    kept = true;
    return folder;
  }

 private:
  std::filesystem::path folder;
  bool kept = false;
};
