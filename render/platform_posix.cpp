/*
 * POSIX side of the platform calls: arguments and paths pass through as the bytes given, standard
 * output needs no mode change, and isatty detects a console.
 */
#include <unistd.h>

#include "render/platform.h"

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::filesystem::path PathFromUtf8(const std::string& text) { return text; }

std::FILE* OpenForWriting(const std::filesystem::path& path) { return std::fopen(path.c_str(), "wb"); }

std::filesystem::path NullDevice() { return "/dev/null"; }

void SetStdoutBinary() {}

bool StderrIsConsole() { return isatty(STDERR_FILENO) != 0; }
