// The process's own figures, for tests that hold the DLL to giving back what
// it takes: handles (the system's handle table), committed memory, private
// and mapped (views of sections), the private memory that holds code (the
// worker's pages) and the free thread-local slots. Under
// Wine GetProcessHandleCount and PrivateUsage answer 0; the handle table and
// the committed private pages are what such tests hold to. Windows test
// programs only (link psapi).
#pragma once

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

struct ProcessFigures {
  DWORD handleCount = 0;          // GetProcessHandleCount
  std::int64_t handles = -1;      // the system's handle table entries of this process, -1 if unavailable
  SIZE_T privateUsage = 0;        // GetProcessMemoryInfo: PrivateUsage
  SIZE_T pagefileUsage = 0;       // GetProcessMemoryInfo: PagefileUsage
  std::int64_t committed = 0;     // committed private pages of the address space, by VirtualQuery
  std::int64_t mapped = 0;        // committed pages of mapped views (not images), by VirtualQuery
  std::int64_t executable = 0;    // committed private pages that may be executed, by VirtualQuery
  std::int64_t freeTlsSlots = 0;  // TLS indexes that TlsAlloc can still give
};

// The handle table as ntdll lists it (information class 16): one entry per
// open handle of every process.
struct SystemHandleEntry {
  ULONG ownerPid;
  BYTE objectType;
  BYTE flags;
  USHORT handleValue;
  PVOID object;
  ACCESS_MASK access;
};
struct SystemHandleTable {
  ULONG count;
  SystemHandleEntry entries[1];
};
using NtQuerySystemInformationProc = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// Open handles of this process as the system's handle table lists them; -1
// when the table cannot be had.
inline std::int64_t CountOwnHandles() {
  static auto query = reinterpret_cast<NtQuerySystemInformationProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  std::vector<unsigned char> table(1 << 20);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    LONG status = query(16, table.data(), static_cast<ULONG>(table.size()), &needed);
    if (status == 0) {
      const auto* t = reinterpret_cast<const SystemHandleTable*>(table.data());
      const ULONG self = GetCurrentProcessId();
      std::int64_t own = 0;
      for (ULONG i = 0; i < t->count; ++i) own += t->entries[i].ownerPid == self;
      return own;
    }
    table.resize(std::max<std::size_t>(table.size() * 2, needed + 4096));
  }
  return -1;
}

constexpr DWORD AnyExecute = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Committed memory of the whole address space of one type (MEM_PRIVATE,
// MEM_MAPPED), by VirtualQuery; with `protection`, only pages that have one
// of those rights.
inline std::int64_t CommittedBytes(DWORD type, DWORD protection = 0) {
  std::int64_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_COMMIT && info.Type == type && (protection == 0 || (info.Protect & protection) != 0)) {
      total += static_cast<std::int64_t>(info.RegionSize);
    }
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

// How many TLS indexes the process has left: all are taken, counted and
// given back.
inline std::int64_t FreeTlsSlots() {
  std::vector<DWORD> taken;
  for (DWORD slot = TlsAlloc(); slot != TLS_OUT_OF_INDEXES; slot = TlsAlloc()) taken.push_back(slot);
  for (DWORD slot : taken) TlsFree(slot);
  return static_cast<std::int64_t>(taken.size());
}

inline ProcessFigures MeasureProcess() {
  ProcessFigures f;
  GetProcessHandleCount(GetCurrentProcess(), &f.handleCount);
  f.handles = CountOwnHandles();
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc)) {
    f.privateUsage = pmc.PrivateUsage;
    f.pagefileUsage = pmc.PagefileUsage;
  }
  f.committed = CommittedBytes(MEM_PRIVATE);
  f.mapped = CommittedBytes(MEM_MAPPED);
  f.executable = CommittedBytes(MEM_PRIVATE, AnyExecute);
  f.freeTlsSlots = FreeTlsSlots();
  return f;
}

// The figures once the process has settled: each the least of three
// measurements 100 ms apart, so that a block or thread stack that is on its
// way back (a passing peak) does not count, while anything held for good does.
inline ProcessFigures SettledFigures() {
  ProcessFigures least = MeasureProcess();
  for (int i = 0; i < 2; ++i) {
    Sleep(100);
    ProcessFigures f = MeasureProcess();
    least.handleCount = std::min(least.handleCount, f.handleCount);
    least.handles = std::min(least.handles, f.handles);
    least.privateUsage = std::min(least.privateUsage, f.privateUsage);
    least.pagefileUsage = std::min(least.pagefileUsage, f.pagefileUsage);
    least.committed = std::min(least.committed, f.committed);
    least.mapped = std::min(least.mapped, f.mapped);
    least.executable = std::min(least.executable, f.executable);
    least.freeTlsSlots = std::max(least.freeTlsSlots, f.freeTlsSlots);
  }
  return least;
}

// One line of a figures table, and its heading.
inline void PrintFiguresHeading(const char* what) {
  std::printf(
      "  %12s  HandleCount  handles  PrivateUsage  PagefileUsage   committed      mapped  executable  free TLS\n",
      what);
}
inline void PrintFigures(std::int64_t at, const ProcessFigures& f) {
  std::printf("  %12lld  %11lu  %7lld  %12lu  %13lu  %10lld  %10lld  %10lld  %8lld\n", static_cast<long long>(at),
              f.handleCount, static_cast<long long>(f.handles), static_cast<unsigned long>(f.privateUsage),
              static_cast<unsigned long>(f.pagefileUsage), static_cast<long long>(f.committed),
              static_cast<long long>(f.mapped), static_cast<long long>(f.executable),
              static_cast<long long>(f.freeTlsSlots));
}
