// What kq-render needs of the system it runs on, the one place that differs
// between Linux and Windows: its arguments as UTF-8, files by UTF-8 paths,
// standard output without line-end translation, and whether standard error
// is a console.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// The program's arguments as UTF-8. On Windows they are taken from the wide
// command line, so that a path in any language survives; elsewhere they are
// the bytes given.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// A path named by UTF-8 text.
std::filesystem::path PathFromUtf8(const std::string& text);

// Opens a file to write bytes to, replacing it; null when that fails.
std::FILE* OpenForWriting(const std::filesystem::path& path);

// The device that swallows what is written to it.
std::filesystem::path NullDevice();

// Standard output passes every byte as it is (Windows translates line ends
// in text mode).
void SetStdoutBinary();

// Whether standard error is a console a person watches.
bool StderrIsConsole();
