// kq-render.exe as a Windows user runs it: the pinned files (the same bytes
// as the Linux kq-render's, from the project's own writer), a script and a
// render in a folder whose name is not ASCII (the wide command line, and
// files opened by wide paths), the render on standard output without any
// line-end translation, and no progress where standard error is no console.
// Each run is a new process made with CreateProcessW, its output read with
// CreateFileW, so the Linux locale decides nothing.
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture_file.h"
#include "testing/plugin_loader.h"
#include "tests/render/pinned_renders.h"

namespace {

constexpr DWORD RunLimitMs = 120000;

std::wstring Wide(const std::string& utf8) {
  std::wstring out(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                    static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// A file's bytes, read by its wide path; false when it cannot be opened.
bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  char chunk[1 << 16];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return true;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
  CloseHandle(file);
  return ok;
}

// The SHA-256 of some bytes, by the system's own provider, in lowercase hex.
std::string Sha256(const std::string& bytes) {
  unsigned char digest[32] = {};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
            BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
            BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                           static_cast<ULONG>(bytes.size()), 0) == 0 &&
            BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return "<no hash>";
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// A new, empty folder of this test's own under the temporary folder.
std::wstring NewFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"kq-render-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  folder += name;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder + L"\\";
}

struct RenderRun {
  DWORD status = 0xFFFFFFFF;  // the exit status; this value when it did not end in time
  std::string out;
  std::string err;
  DWORD millis = 0;
};

// Runs kq-render.exe (beside this program) with `arguments`, its standard
// output and error going to files, and waits for it, bounded.
RenderRun RunRender(const std::wstring& arguments, const std::wstring& folder) {
  RenderRun run;
  const std::wstring outPath = folder + L"stdout", errPath = folder + L"stderr";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  std::wstring command = L"\"" + Wide(BesideProgram("kq-render.exe")) + L"\" " + arguments;
  PROCESS_INFORMATION pi{};
  const ULONGLONG t0 = GetTickCount64();
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    if (WaitForSingleObject(pi.hProcess, RunLimitMs) == WAIT_OBJECT_0) {
      GetExitCodeProcess(pi.hProcess, &run.status);
    } else {
      TerminateProcess(pi.hProcess, 99);
    }
    run.millis = static_cast<DWORD>(GetTickCount64() - t0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  ReadFileBytes(outPath, run.out);
  ReadFileBytes(errPath, run.err);
  return run;
}

std::wstring SourcePath(const char* relative) {
  return Wide(WindowsPathOf(std::string(KQ_SOURCE_DIR) + "/" + relative));
}

TEST(WindowsRender, PinnedFilesHaveTheirHashes) {
  const std::wstring folder = NewFolder(L"pinned");
  for (const PinnedRender& r : PinnedRenders) {
    SCOPED_TRACE(std::string(r.script) + " as " + r.extension);
    const std::wstring file = folder + L"out." + Wide(r.extension);
    const RenderRun run = RunRender(L"\"" + SourcePath(r.script) + L"\" --out \"" + file + L"\"", folder);
    ASSERT_EQ(run.status, 0u) << run.err;
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(file, bytes));
    EXPECT_EQ(Sha256(bytes), r.sha256);
    std::printf("%s as %s: %lu ms\n", r.script, r.extension, static_cast<unsigned long>(run.millis));
  }
}

// A script saved by a Windows editor (a byte-order mark, CRLF line ends) in
// a folder named in German and Greek, rendered into that folder, and the same render
// on standard output: both are the pinned file, byte for byte.
TEST(WindowsRender, NonAsciiPathsAndStandardOutput) {
  const PinnedRender& everyAction = PinnedRenders[3];
  // Beyond any ANSI code page: the German umlaut and a Greek capital.
  const std::wstring folder = NewFolder(L"Kl\u00e4nge \u03a9");
  std::string text;
  ASSERT_TRUE(ReadFileBytes(SourcePath(everyAction.script), text));
  const std::wstring script = folder + L"Schlaf.kq", file = folder + L"Schlaf.wav";
  ASSERT_TRUE(WriteFileBytes(script, AsWindowsEditorSavesIt(text)));

  const RenderRun toFile = RunRender(L"\"" + script + L"\" --out \"" + file + L"\"", folder);
  ASSERT_EQ(toFile.status, 0u) << toFile.err;
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(file, bytes)) << "no file in the folder named in German and Greek";
  EXPECT_EQ(Sha256(bytes), everyAction.sha256);

  const RenderRun toStdout = RunRender(L"\"" + script + L"\" --out -", folder);
  ASSERT_EQ(toStdout.status, 0u) << toStdout.err;
  EXPECT_EQ(toStdout.out.size(), bytes.size());
  EXPECT_EQ(Sha256(toStdout.out), everyAction.sha256) << "standard output changed bytes";
}

// Ten minutes take long enough that a console would see progress; standard
// error here is a file, and it stays empty. FLAC, which this build cannot
// write, is refused in one line.
TEST(WindowsRender, NoProgressWithoutAConsoleAndFlacRefused) {
  const std::wstring folder = NewFolder(L"quiet");
  const RenderRun run =
      RunRender(L"\"" + SourcePath("tests/render/ten_minutes.kq") + L"\" --out \"" + folder + L"ten.wav\"", folder);
  ASSERT_EQ(run.status, 0u) << run.err;
  EXPECT_EQ(run.err, "") << "progress went to a standard error that is no console";

  const RenderRun flac =
      RunRender(L"\"" + SourcePath("tests/render/ten_minutes.kq") + L"\" --out \"" + folder + L"ten.flac\"", folder);
  EXPECT_EQ(flac.status, 2u);
  EXPECT_EQ(flac.err.rfind(
                "kq-render: error: this kq-render writes WAV and RF64 only; FLAC is written by the Linux kq-render", 0),
            0u)
      << flac.err;
  EXPECT_EQ(flac.err.find('\n'), flac.err.size() - 1) << "more than one line";
}

}  // namespace
