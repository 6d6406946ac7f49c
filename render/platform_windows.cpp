/*
 * Windows side of the platform calls: arguments are rebuilt as UTF-8 from the wide command line,
 * paths come from UTF-8 text, files open through _wfopen, and standard output is put in binary
 * mode.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "render/platform.h"

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // When the wide command line cannot be split, the narrow arguments are used as given.
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating zero; a failed conversion leaves just that zero, so the
    // argument becomes empty.
    std::string text(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
    text.resize(text.size() - 1);  // the terminating zero
    arguments.push_back(std::move(text));
  }
  LocalFree(wide);
  return arguments;
}

std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

std::FILE* OpenForWriting(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"wb"); }

std::filesystem::path NullDevice() { return L"NUL"; }

void SetStdoutBinary() { _setmode(_fileno(stdout), _O_BINARY); }

bool StderrIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
