// The DLL loaded and unloaded as a host does it, while sound plays: the host
// must neither crash nor hang, and the sound must stop with the unload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "output/lifecycle.h"
#include "tests/output/capture.h"
#include "tests/support/checked_calls.h"
#include "tests/support/plugin_loader.h"
#include "tests/support/process_figures.h"

namespace {

constexpr DWORD CaptureTimeoutMs = 20000;
constexpr std::int64_t SomeBuffers = 3 * 8192;

// A tone that makes nonzero words, so growth of the capture is real sound.
LoadedPlugin LoadAndStart() {
  ResetCapture();
  LoadedPlugin p = LoadPlugin();
  if (p.module == nullptr) return p;
  Exec(p, 1010, "440");
  Exec(p, 1012, "80");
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
// capture may gain only the one period of silence that Wine's pipeline writes
// when a stream that was reset is closed, and then no more.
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
  EXPECT_EQ(GetModuleHandleA(PluginFileName), nullptr) << "the DLL is still loaded";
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

// An unload that neither waited out its bound for the worker nor ended it
// by force takes well under the bound (a few milliseconds, here).
constexpr ULONGLONG QuickUnloadMs = UnloadStopTimeoutMs / 2;

class Unload : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(CapturePath().empty()) << "KQ_CAPTURE is not set"; }
};

TEST_F(Unload, WhilePlayingStopsTheSoundAndTheHostCarriesOn) {
  LoadedPlugin p = LoadAndStart();
  ASSERT_NE(p.module, nullptr);
  ASSERT_TRUE(WaitForCapture(SomeBuffers, CaptureTimeoutMs));
  ULONGLONG ms = TimedUnload(p.module);
  // Well under the bounded wait: the worker stopped and signalled, no forced end.
  EXPECT_LT(ms, QuickUnloadMs);
  ExpectSilenceAfterUnload();
}

// What every round of a repeated unload must leave as it found it: handles,
// committed private memory (the heaps, a thread's stack) and mapped views
// (the worker's page is one per process, found again by every load).
// `perRound` bytes of private memory a round are allowed, for what the
// system itself keeps.
void ExpectNothingGrew(const ProcessFigures& before, const ProcessFigures& after, int rounds, std::int64_t perRound) {
  PrintFiguresHeading("");
  PrintFigures(0, before);
  PrintFigures(rounds, after);
  ASSERT_GE(before.handles, 0) << "the handle table is not available";
  EXPECT_LE(after.handles, before.handles + 3) << "handles grew with the rounds";
  EXPECT_LE(after.committed - before.committed, 64 * 1024 + rounds * perRound)
      << "committed memory grew with the rounds";
  EXPECT_LE(after.mapped - before.mapped, 16 * 1024) << "mapped views grew with the rounds";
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

// When the unload comes right after a start, the worker may not have begun,
// may be opening the device (which needs the loader lock the unload holds)
// or may be playing; the rounds spread the unload over those moments, and
// outnumber the worker gates the process has. In every case the unload is
// quick, the sound stops, nothing is left behind, and the host can play
// again afterwards.
TEST_F(Unload, RightAfterTheStart) {
  constexpr int WarmRounds = 10, Rounds = 60;
  ULONGLONG slowest = 0;
  std::string times;
  ProcessFigures before;
  for (int round = 0; round < WarmRounds + Rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round + 1);
    if (round == WarmRounds) before = SettledFigures();
    LoadedPlugin p = LoadAndStart();
    ASSERT_NE(p.module, nullptr);
    Sleep(static_cast<DWORD>(round % 6));
    ULONGLONG ms = TimedUnload(p.module);
    slowest = std::max(slowest, ms);
    times += " " + std::to_string(ms);
    ASSERT_EQ(GetModuleHandleA(PluginFileName), nullptr) << "the DLL is still loaded";
  }
  std::printf("unloads right after the start took (ms):%s\n", times.c_str());
  EXPECT_LT(slowest, QuickUnloadMs);
  ExpectSilenceAfterUnload();
  // The audio system's own memory grows in steps while devices open and
  // close: 8 KiB a round for it. The heaps a round would leak are over 100 KiB.
  ExpectNothingGrew(before, SettledFigures(), Rounds, 8 * 1024);

  LoadedPlugin p = LoadAndStart();
  ASSERT_NE(p.module, nullptr);
  EXPECT_TRUE(WaitForCapture(SomeBuffers, CaptureTimeoutMs)) << "no sound after the rounds";
  EXPECT_NE(StopWithin(p), -1) << "the stop did not return";
  EXPECT_TRUE(FreeLibrary(p.module));
}

// A worker that has not begun when the unload comes is turned back before it
// runs any of the module's code: the unload does not wait for it, the heaps
// are given back, and nothing is left behind however often it happens (a
// leak of the heaps, the thread or the worker's page would show in the
// figures).
TEST_F(Unload, BeforeTheWorkerBeginsIsQuickAndLeavesNothing) {
  constexpr int WarmRounds = 3, Rounds = 60;
  ULONGLONG slowest = 0;
  ProcessFigures before;
  for (int round = 0; round < WarmRounds + Rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round + 1);
    if (round == WarmRounds) before = SettledFigures();
    ResetCapture();
    LoadedPlugin p = LoadPlugin();
    ASSERT_NE(p.module, nullptr);
    Exec(p, 1010, "440");
    Exec(p, 1012, "80");
    {
      LoaderLockHeld lock;
      ASSERT_TRUE(lock.Held()) << "the loader lock could not be taken";
      Exec(p, 1000);
      slowest = std::max(slowest, TimedUnload(p.module));
    }
    ASSERT_EQ(GetModuleHandleA(PluginFileName), nullptr) << "the DLL is still loaded";
  }
  std::printf("%d unloads before the worker began: the slowest took %llu ms\n", Rounds, slowest);
  EXPECT_LT(slowest, QuickUnloadMs);
  EXPECT_LE(CaptureBytes(), 0) << "a worker that never began played sound";
  ExpectNothingGrew(before, SettledFigures(), Rounds, 1024);
}

// A host that loads and unloads the plug-in over and over (one that loads it
// for each script), from the loading thread or another one: every load gives
// back what it took, so the host's handles, memory and thread-local slots
// stay put. The rounds outnumber the thread-local slots a process has, which
// a load that kept one would use up.
TEST_F(Unload, OverAThousandLoadsLeaveTheHostAsTheyFoundIt) {
  constexpr int WarmRounds = 3, Rounds = 1200;
  constexpr DWORD Slots = TLS_MINIMUM_AVAILABLE + 1024;
  std::vector<void*> slotsBefore(Slots);
  for (DWORD i = 0; i < Slots; ++i) slotsBefore[i] = TlsGetValue(i);
  ProcessFigures before;
  for (int round = 0; round < WarmRounds + Rounds; ++round) {
    if (round == WarmRounds) before = SettledFigures();
    HMODULE module = LoadLibraryA(PluginFileName);
    ASSERT_NE(module, nullptr) << "load " << round + 1 << ": " << GetLastError();
    if (round % 2 == 0) {
      ASSERT_TRUE(FreeLibrary(module)) << "unload " << round + 1;
    } else {
      ASSERT_TRUE(UnloadOnAnotherThread(module)) << "unload " << round + 1 << " on another thread";
    }
  }
  std::printf("%d loads and unloads, every other one unloaded on another thread:\n", Rounds);
  // Less than 1 KiB a load on average; what a load takes (heaps, buffer
  // slots, the runtime's exception pool: tens of KiB) would show many times
  // over. The x86 thread library keeps about 220 B a load of small blocks
  // for reuse; x64 keeps nothing.
  ExpectNothingGrew(before, SettledFigures(), Rounds, 1024);
  const DWORD slot = TlsAlloc();
  EXPECT_NE(slot, TLS_OUT_OF_INDEXES) << "the loads used up the thread-local slots";
  if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
  int changed = 0;
  for (DWORD i = 0; i < Slots; ++i) changed += TlsGetValue(i) != slotsBefore[i] && i != slot;
  EXPECT_EQ(changed, 0) << "the loads left thread-local slots of the host's thread set";
}

// The usual sequence (stop, then unload) still works, and a new load
// starts from a fresh module that plays again.
TEST_F(Unload, AfterAStopAndAgainAfterAReload) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(::testing::Message() << "load " << round + 1);
    LoadedPlugin p = LoadAndStart();
    ASSERT_NE(p.module, nullptr);
    ASSERT_TRUE(WaitForCapture(SomeBuffers, CaptureTimeoutMs));
    ASSERT_NE(StopWithin(p), -1) << "the stop did not return";
    std::int64_t atStop = CaptureBytes();
    TimedUnload(p.module);
    EXPECT_EQ(GetModuleHandleA(PluginFileName), nullptr) << "the DLL is still loaded";
    ExpectSilenceSince(atStop);
  }
}

// Run in a child process only: exits with the DLL loaded and playing.
TEST(UnloadChild, ExitWhilePlaying) {
  if (std::getenv("KQ_UNLOAD_CHILD") == nullptr) GTEST_SKIP() << "child process only";
  LoadedPlugin p = LoadAndStart();
  ASSERT_NE(p.module, nullptr);
  ASSERT_TRUE(WaitForCapture(SomeBuffers, CaptureTimeoutMs));
}

// A host that exits while sound plays: the process-exit path must neither
// hang nor crash.
TEST_F(Unload, ProcessExitWhilePlayingEndsCleanly) {
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string command = std::string("\"") + self + "\" --gtest_filter=UnloadChild.*";
  ASSERT_TRUE(SetEnvironmentVariableA("KQ_UNLOAD_CHILD", "1"));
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

}  // namespace
