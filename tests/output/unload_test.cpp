// The DLL loaded, started, stopped and unloaded as a host does it, in every
// order and however often: the host must neither crash nor hang, the sound
// must stop with the unload, the unload must return within its bound, and
// nothing may be left behind. Each case runs against the shipped DLL and
// against the test build of the module whose worker page the system always
// refuses, where the worker runs on the module's own routine.
#include <windows.h>
// The thread snapshot needs windows.h first.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/fill_buffer.h"
#include "engine/generator_state.h"
#include "output/run_control.h"
#include "testing/capture.h"
#include "testing/channels.h"
#include "tests/support/checked_calls.h"
#include "testing/plugin_loader.h"
#include "tests/support/process_figures.h"

namespace {

constexpr DWORD CaptureTimeoutMs = 20000;
constexpr std::int64_t SomeBuffers = 3 * 8192;

// An unload that neither waited out its bound for the worker nor ended it by
// force takes well under the bound (a few milliseconds, here).
constexpr ULONGLONG QuickUnloadMs = UnloadBoundMs / 2;
// What the test allows an unload with a held worker beyond the bound: Wine's
// scheduling of the suspension and the end, and the unmapping of the DLL.
constexpr ULONGLONG HeldUnloadMarginMs = 500;

// Which build of the module a case loads.
struct ModuleBuild {
  const char* name;
  const char* path;  // from the test program's folder
};
const ModuleBuild Builds[] = {{"Shipped", PlugInFileName}, {"PageRefused", PageRefusedPlugInPath}};
void PrintTo(const ModuleBuild& b, std::ostream* os) { *os << b.name; }

// Generator 1 left at 440 Hz, volume 80: a tone that makes nonzero words, so
// growth of the capture is real sound.
void SendTone(const LoadedPlugIn& p) {
  Exec(p, 1010, "440");
  Exec(p, 1012, "80");
}

LoadedPlugIn LoadAndStart(const char* path) {
  ResetCapture();
  LoadedPlugIn p = LoadPlugIn(path);
  if (p.module == nullptr) return p;
  SendTone(p);
  Exec(p, 1000);
  return p;
}

// Unloads and reports how long FreeLibrary took, in milliseconds.
ULONGLONG TimedUnload(HMODULE module) {
  ULONGLONG t0 = GetTickCount64();
  EXPECT_TRUE(FreeLibrary(module));
  return GetTickCount64() - t0;
}

// From `since` (a capture size) on, while the host goes on for a second, the
// capture may gain only the one period of silence that Wine's pipeline
// writes when a stream that was reset is closed, and then no more.
void ExpectSilenceSince(std::int64_t since) {
  Sleep(1000);
  std::vector<std::int16_t> words = ReadCapture();
  const std::size_t from = static_cast<std::size_t>(since / 2);
  ASSERT_GE(words.size(), from);
  EXPECT_LE(words.size() - from, 2u * 441u) << "sound went on";
  std::size_t nonzero = 0;
  for (std::size_t i = from; i < words.size(); ++i) nonzero += words[i] != 0;
  EXPECT_EQ(nonzero, 0u) << "sound went on";
  std::int64_t settled = CaptureBytes();
  Sleep(300);
  EXPECT_EQ(CaptureBytes(), settled) << "the capture still grows";
}

// After the unload returns: the DLL is gone and so is the sound.
void ExpectSilenceAfterUnload() {
  EXPECT_EQ(GetModuleHandleA(PlugInFileName), nullptr) << "the DLL is still loaded";
  ExpectSilenceSince(CaptureBytes());
}

// The platform's loader lock, held for the object's life. A new thread needs
// it before it can begin, so a start and an unload made while it is held
// always find the worker not yet begun.
class LoaderLockHeld {
 public:
  LoaderLockHeld() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    lock = reinterpret_cast<LockProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    unlock = reinterpret_cast<UnlockProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    held = lock != nullptr && unlock != nullptr && lock(0, nullptr, &cookie) == 0;
  }
  ~LoaderLockHeld() {
    if (held) unlock(0, cookie);
  }
  LoaderLockHeld(const LoaderLockHeld&) = delete;
  LoaderLockHeld& operator=(const LoaderLockHeld&) = delete;
  bool Held() const { return held; }

 private:
  using LockProc = LONG(WINAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
  using UnlockProc = LONG(WINAPI*)(ULONG flags, ULONG_PTR cookie);
  LockProc lock = nullptr;
  UnlockProc unlock = nullptr;
  ULONG_PTR cookie = 0;
  bool held = false;
};

// What every round of a repeated unload must leave as it found it: handles,
// committed private memory (the heaps, a thread's stack), mapped views,
// worker pages (private memory that holds code) and thread-local slots.
// `perRound` bytes of private memory a round are allowed, for what the
// system itself keeps.
// `before` was taken after round `beforeAt`.
void ExpectNothingGrew(const ProcessFigures& before, const ProcessFigures& after, std::int64_t rounds,
                       std::int64_t perRound, std::int64_t beforeAt = 0) {
  PrintFiguresHeading("after round");
  PrintFigures(beforeAt, before);
  PrintFigures(beforeAt + rounds, after);
  ASSERT_GE(before.handles, 0) << "the handle table is not available";
  EXPECT_LE(after.handles, before.handles + 3) << "handles grew with the rounds";
  EXPECT_LE(after.committed - before.committed, 64 * 1024 + rounds * perRound)
      << "committed memory grew with the rounds";
  EXPECT_LE(static_cast<std::int64_t>(after.pagefileUsage) - static_cast<std::int64_t>(before.pagefileUsage),
            64 * 1024 + rounds * perRound)
      << "the pagefile usage grew with the rounds";
  EXPECT_LE(after.mapped - before.mapped, 16 * 1024) << "mapped views grew with the rounds";
  EXPECT_EQ(after.executable, before.executable) << "worker pages were left behind";
  EXPECT_EQ(after.freeTlsSlots, before.freeTlsSlots) << "thread-local slots were lost";
}

// This process's threads, by id.
std::vector<DWORD> OwnThreads() {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return ids;
}

// Where a thread began: the routine CreateThread was given.
void* StartAddressOf(HANDLE thread) {
  using QueryProc = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  static auto query = reinterpret_cast<QueryProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
  void* start = nullptr;
  constexpr ULONG Win32StartAddress = 9;
  if (query == nullptr || query(thread, Win32StartAddress, &start, sizeof start, nullptr) != 0) return nullptr;
  return start;
}

// The worker among the threads that are not in `before`: the one that began
// on the plug-in's routine or on a page outside every module. Null if none.
HANDLE FindWorker(const std::vector<DWORD>& before, HMODULE plugin) {
  for (DWORD id : OwnThreads()) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, id);
    if (thread == nullptr) continue;
    HMODULE owner = nullptr;
    void* start = StartAddressOf(thread);
    const bool inModule = start != nullptr && GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                                 static_cast<const char*>(start), &owner);
    if (start != nullptr && (!inModule || owner == plugin)) return thread;
    CloseHandle(thread);
  }
  return nullptr;
}

// The capture the module must have made: FillBuffer's words for SendTone's
// settings from count 0, in ring-sized fills, as far as the capture goes.
void ExpectCaptureIsTheTone(std::vector<std::int16_t> captured) {
  DropResetSilence(captured);
  LoadDefaults();
  SetChannel(0, 440.0, 0.8);
  ResetCounters();
  std::vector<std::int16_t> expected((captured.size() / (2 * 2048) + 1) * 2 * 2048);
  for (std::size_t at = 0; at < expected.size(); at += 2 * 2048) FillBuffer(&expected[at], 2048);
  std::size_t differ = 0, first = captured.size();
  for (std::size_t i = 0; i < captured.size(); ++i) {
    if (captured[i] == expected[i]) continue;
    ++differ;
    first = std::min(first, i);
  }
  EXPECT_EQ(differ, 0u) << "of " << captured.size() << " words; the first at word " << first;
}

// The host carries on: a new load plays, stops and unloads.
void ExpectItPlaysAgain(const char* path) {
  LoadedPlugIn p = LoadAndStart(path);
  ASSERT_NE(p.module, nullptr);
  EXPECT_TRUE(WaitForCapture(SomeBuffers, CaptureTimeoutMs)) << "no sound from a new load";
  EXPECT_EQ(StopWithin(p), 1) << "the stop did not return";
  EXPECT_TRUE(FreeLibrary(p.module));
}

DWORD WINAPI UnloadThread(LPVOID module) { return FreeLibrary(static_cast<HMODULE>(module)) ? 1 : 0; }

// Unloads on a thread of its own, as a host may; false if the unload failed
// or did not return within 10 s.
bool UnloadOnAnotherThread(HMODULE module) {
  HANDLE thread = CreateThread(nullptr, 0, &UnloadThread, module, 0, nullptr);
  if (thread == nullptr) return false;
  const bool ended = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return ended && code == 1;
}

class Unload : public ::testing::TestWithParam<ModuleBuild> {
 protected:
  void SetUp() override { ASSERT_FALSE(CapturePath().empty()) << "KQ_CAPTURE is not set"; }
  const char* Path() const { return GetParam().path; }
};

// A start always plays, page or no page: the captured words are FillBuffer's.
// Then the usual sequence (stop, then unload) is quick and silent, and a new
// load starts from a fresh module that plays again.
TEST_P(Unload, PlaysExactlyAndUnloadsAfterAStop) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(::testing::Message() << "load " << round + 1);
    LoadedPlugIn p = LoadAndStart(Path());
    ASSERT_NE(p.module, nullptr) << GetLastError();
    const bool played = WaitForCapture(2 * 44100 * 4, CaptureTimeoutMs);
    ASSERT_EQ(StopWithin(p), 1) << "the stop did not return";
    ASSERT_TRUE(played) << "no sound";
    std::int64_t atStop = CaptureBytes();
    ExpectCaptureIsTheTone(ReadCapture());
    ULONGLONG ms = TimedUnload(p.module);
    std::printf("unload after a stop took %llu ms\n", ms);
    EXPECT_LT(ms, QuickUnloadMs);
    EXPECT_EQ(GetModuleHandleA(PlugInFileName), nullptr) << "the DLL is still loaded";
    ExpectSilenceSince(atStop);
  }
}

TEST_P(Unload, WhilePlayingStopsTheSoundAndTheHostCarriesOn) {
  LoadedPlugIn p = LoadAndStart(Path());
  ASSERT_NE(p.module, nullptr);
  ASSERT_TRUE(WaitForCapture(SomeBuffers, CaptureTimeoutMs));
  ULONGLONG ms = TimedUnload(p.module);
  std::printf("unload while playing took %llu ms\n", ms);
  // Well under the bound: the worker stopped and signalled, no forced end.
  EXPECT_LT(ms, QuickUnloadMs);
  ExpectSilenceAfterUnload();
}

// When the unload comes right after a start, the worker may not have begun,
// may be opening the device (which needs the loader lock the unload holds)
// or may be playing; a thousand rounds spread the unload over those moments.
// In every case the unload is quick, the sound stops, nothing is left behind
// (no worker page above all), and the host can play again afterwards.
TEST_P(Unload, AThousandTimesRightAfterTheStart) {
  constexpr int WarmRounds = 10, Rounds = 1000;
  std::vector<ULONGLONG> times;
  ProcessFigures before;
  for (int round = 0; round < WarmRounds + Rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round + 1);
    if (round == WarmRounds) before = SettledFigures();
    LoadedPlugIn p = LoadAndStart(Path());
    ASSERT_NE(p.module, nullptr);
    Sleep(static_cast<DWORD>(round % 12));
    times.push_back(TimedUnload(p.module));
    ASSERT_EQ(GetModuleHandleA(PlugInFileName), nullptr) << "the DLL is still loaded";
  }
  std::sort(times.begin(), times.end());
  std::printf("%d unloads right after the start (0-11 ms): median %llu ms, slowest %llu ms\n", Rounds,
              times[times.size() / 2], times.back());
  EXPECT_LT(times.back(), QuickUnloadMs);
  ExpectSilenceAfterUnload();
  // The audio system's own memory grows in steps while devices open and
  // close: 8 KiB a round for it. The heaps a round would leak are over 100 KiB.
  ExpectNothingGrew(before, SettledFigures(), Rounds, 8 * 1024);

  ExpectItPlaysAgain(Path());
}

// An unload made under the loader lock right after the start. With a page,
// the lock is taken before the start, so the worker has always not begun:
// it is turned back at its gate, having run nothing of the module. Without a
// page, the start opens the device itself (which needs the lock) and
// returns only once its worker has begun, so the lock is taken after it: the
// worker must still be stopped at once. Either way the unload does not wait
// out its bound, the heaps are given back, and nothing is left behind
// however often it happens; with a page, no sound is made at all.
TEST_P(Unload, UnderTheLoaderLockRightAfterTheStartIsQuickAndLeavesNothing) {
  const bool page = std::string(GetParam().name) == "Shipped";
  constexpr int WarmRounds = 3, Rounds = 60;
  ULONGLONG slowest = 0;
  ProcessFigures before;
  for (int round = 0; round < WarmRounds + Rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round + 1);
    if (round == WarmRounds) before = SettledFigures();
    ResetCapture();
    LoadedPlugIn p = LoadPlugIn(Path());
    ASSERT_NE(p.module, nullptr);
    SendTone(p);
    if (!page) Exec(p, 1000);
    {
      LoaderLockHeld lock;
      ASSERT_TRUE(lock.Held()) << "the loader lock could not be taken";
      if (page) Exec(p, 1000);
      slowest = std::max(slowest, TimedUnload(p.module));
    }
    ASSERT_EQ(GetModuleHandleA(PlugInFileName), nullptr) << "the DLL is still loaded";
  }
  std::printf("%d unloads under the loader lock right after the start: the slowest took %llu ms\n", Rounds, slowest);
  EXPECT_LT(slowest, QuickUnloadMs);
  Sleep(300);
  if (page) {
    EXPECT_LE(CaptureBytes(), 0) << "a worker that never began played sound";
  }
  ExpectNothingGrew(before, SettledFigures(), Rounds, 4 * 1024);
}

// A worker held inside the module (here the host suspends it while it
// plays) cannot signal: the unload waits out its bound, finds it still held
// and ends it, resets its device and has it closed. The unload returns
// within the bound, the sound ends with it, and the host carries on and
// plays again.
TEST_P(Unload, WithAHeldWorkerReturnsWithinTheBound) {
  // A first run, so that the audio system's own threads exist before the
  // threads are listed.
  LoadedPlugIn warm = LoadAndStart(Path());
  ASSERT_NE(warm.module, nullptr);
  ASSERT_TRUE(WaitForCapture(SomeBuffers, CaptureTimeoutMs));
  ASSERT_EQ(StopWithin(warm), 1);
  ASSERT_TRUE(FreeLibrary(warm.module));

  ResetCapture();
  LoadedPlugIn p = LoadPlugIn(Path());
  ASSERT_NE(p.module, nullptr);
  SendTone(p);
  const std::vector<DWORD> threads = OwnThreads();
  Exec(p, 1000);
  ASSERT_TRUE(WaitForCapture(SomeBuffers, CaptureTimeoutMs));
  HANDLE worker = FindWorker(threads, p.module);
  ASSERT_NE(worker, nullptr) << "the worker thread was not found";
  ASSERT_NE(SuspendThread(worker), static_cast<DWORD>(-1));
  const std::int64_t atHold = CaptureBytes();

  ULONGLONG ms = TimedUnload(p.module);
  std::printf("unload with a held worker took %llu ms (bound %u ms)\n", ms, static_cast<unsigned>(UnloadBoundMs));
  EXPECT_LE(ms, UnloadBoundMs + HeldUnloadMarginMs);
  EXPECT_GE(ms, UnloadBoundMs / 2) << "the unload did not wait for the held worker";
  EXPECT_EQ(WaitForSingleObject(worker, 2000), WAIT_OBJECT_0) << "the held worker was not ended";
  CloseHandle(worker);
  EXPECT_EQ(GetModuleHandleA(PlugInFileName), nullptr) << "the DLL is still loaded";
  // While the worker was held the device played out what was queued, at most
  // the ring, and then silence of its own; after the unload, nothing.
  const std::int64_t atUnload = CaptureBytes();
  const std::vector<std::int16_t> words = ReadCapture();
  std::int64_t sounding = 0;
  for (std::size_t i = static_cast<std::size_t>(atHold / 2); i < words.size(); ++i) sounding += words[i] != 0;
  EXPECT_LE(sounding, 4 * 2 * 2048) << "more than the ring played while the worker was held";
  ExpectSilenceSince(atUnload);

  ExpectItPlaysAgain(Path());
}

// Run in a child process only: exits with the DLL named by KQ_UNLOAD_CHILD
// loaded and playing.
TEST(UnloadChild, ExitWhilePlaying) {
  const char* path = std::getenv("KQ_UNLOAD_CHILD");
  if (path == nullptr) GTEST_SKIP() << "child process only";
  LoadedPlugIn p = LoadAndStart(path);
  ASSERT_NE(p.module, nullptr);
  ASSERT_TRUE(WaitForCapture(SomeBuffers, CaptureTimeoutMs));
}

// A host that exits while sound plays: the process-exit path must neither
// hang nor crash.
TEST_P(Unload, ProcessExitWhilePlayingEndsCleanly) {
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string command = std::string("\"") + self + "\" --gtest_filter=UnloadChild.*";
  ASSERT_TRUE(SetEnvironmentVariableA("KQ_UNLOAD_CHILD", Path()));
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL created = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableA("KQ_UNLOAD_CHILD", nullptr);
  ASSERT_TRUE(created) << GetLastError();
  DWORD waited = WaitForSingleObject(pi.hProcess, 30000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  DWORD code = 12345;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the child hung at exit";
  EXPECT_EQ(code, 0u);
  std::int64_t atExit = CaptureBytes();
  EXPECT_GE(atExit, SomeBuffers) << "the child did not play";
  ExpectSilenceSince(atExit);
}

INSTANTIATE_TEST_SUITE_P(Builds, Unload, ::testing::ValuesIn(Builds),
                         [](const ::testing::TestParamInfo<ModuleBuild>& info) {
                           return std::string(info.param.name);
                         });

// A host that loads and unloads the plug-in over and over (one that loads it
// for each script), from the loading thread or another one, every tenth time
// with a start and a stop: every load gives back what it took, so the host's
// handles, memory, thread-local slots and executable pages stay put. The
// rounds outnumber many times over the thread-local slots a process has,
// which a load that kept one would use up.
TEST(TenThousandLoads, LeaveTheHostAsTheyFoundIt) {
  ASSERT_FALSE(CapturePath().empty()) << "KQ_CAPTURE is not set";
  constexpr int FirstRounds = 100, Rounds = 10000;
  ProcessFigures first;
  const ULONGLONG t0 = GetTickCount64();
  for (int round = 0; round < Rounds; ++round) {
    if (round == FirstRounds) first = SettledFigures();
    HMODULE module = LoadLibraryA(BesideProgram(PlugInFileName).c_str());
    ASSERT_NE(module, nullptr) << "load " << round + 1 << ": " << GetLastError();
    if (round % 10 == 0) {
      LoadedPlugIn p = LoadPlugIn();  // the same module, counted once more
      ASSERT_EQ(p.module, module);
      ASSERT_EQ(Exec(p, 1000), 1) << "start " << round + 1;
      ASSERT_EQ(StopWithin(p), 1) << "the stop of round " << round + 1 << " did not return";
      ASSERT_TRUE(FreeLibrary(p.module));
    }
    if (round % 2 == 0) {
      ASSERT_TRUE(FreeLibrary(module)) << "unload " << round + 1;
    } else {
      ASSERT_TRUE(UnloadOnAnotherThread(module)) << "unload " << round + 1 << " on another thread";
    }
    ASSERT_EQ(GetModuleHandleA(PlugInFileName), nullptr) << "round " << round + 1 << " left the DLL loaded";
  }
  std::printf(
      "%d loads and unloads in %.1f s, every tenth with a start and a stop, every other one unloaded on "
      "another thread; figures after the first %d and after the last:\n",
      Rounds, static_cast<double>(GetTickCount64() - t0) / 1000.0, FirstRounds);
  // 24 bytes a load on average, at most: the old x86 build kept about 270.
  ExpectNothingGrew(first, SettledFigures(), Rounds - FirstRounds, 24, FirstRounds);
}

}  // namespace
