#include "output/worker_page.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

// How it works. A thread the module creates can outlive the module. A new
// worker first waits for the loader lock, so an unload right after a start
// finds it not yet begun, and the unload cannot wait for it (the unload holds
// that lock). The thread will run as soon as the module is gone, and must not
// then execute the module's code. So no worker begins in the module: its
// routine is a gate of a few instructions in a page outside the module's
// image, and its parameter is a gate cell that holds the module's entry.
//
// The gate claims its cell (pending -> begun) with one compare-and-swap and
// jumps to the entry, read before the claim. An unload that comes first
// cancels the cell (pending -> cancelled) with the same compare-and-swap:
// the thread, when it runs, finds the claim refused, frees its cell and ends
// itself, having touched nothing of the module. One of the two always wins,
// so a worker is either wholly inside the module (and the unload waits for
// it, bounded) or never enters it (and the unload need not wait at all).
// On x64 the page also holds the worker's exit stub (run_control.cpp).
//
// A page that a thread may still execute cannot be unmapped, and nothing
// tells when that thread is done with it. Rather than leave one page per such
// unload, the page is one per process: a view of a section named after the
// process (and the page's code), whose header records the view's address.
// Every load finds the section by name and uses the view recorded there. The
// last user unmaps the view (and with it the section) unless a thread was
// left to run it; then the view stays for the life of the process. Loads and
// unloads run under the loader lock, one at a time, so the header's use count
// needs no atomics; the gate cells are claimed with atomics, since starts on
// two copies of the module may come from two host threads.
//
// Layout: the first 4 KiB are data (read and write), the second 4 KiB code
// (execute and read).

namespace {
constexpr std::size_t PageBytes = 4096;
constexpr std::uint32_t PageMagic = 0x4B515750;  // "KQWP"
constexpr int GateCount = 64;

// Gate states.
constexpr std::int32_t GateFree = 0;
constexpr std::int32_t GatePending = 1;    // the thread may come; it will enter
constexpr std::int32_t GateBegun = 2;      // the thread has entered
constexpr std::int32_t GateCancelled = 3;  // the thread will end at the gate
constexpr std::int32_t GateReserved = 4;   // being filled by a start
static_assert(GatePending == 1 && GateBegun == 2, "the gate code's immediates");
}  // namespace

// The gate code reads these fields at fixed offsets (see the assembly).
struct WorkerGate {
  std::int32_t state;
  void* entry;       // the module's thread routine
  void* exitThread;  // the system's ExitThread, for a cancelled thread
};
static_assert(offsetof(WorkerGate, entry) == sizeof(void*));
static_assert(offsetof(WorkerGate, exitThread) == 2 * sizeof(void*));

namespace {
struct PageHeader {
  std::uint32_t magic;
  std::int32_t users;  // loads that use the page now
  std::int32_t held;   // 1: a thread may run the page at any time; never unmapped
  void* self;          // the view every load uses
  WorkerGate gates[GateCount];
};
static_assert(sizeof(PageHeader) <= PageBytes);

// The page's instructions, assembled with the module and copied out. The gate
// is entered as a thread routine: on x86 with its parameter (the gate cell)
// on the stack above the return address, on x64 in rcx.
extern "C" const unsigned char WorkerPageCode[] asm("kq_worker_page_code");
extern "C" const unsigned char WorkerPageTail[] asm("kq_worker_page_tail");
extern "C" const unsigned char WorkerPageCodeEnd[] asm("kq_worker_page_code_end");
#if defined(__x86_64__)
asm(R"(
  .text
  .p2align 4
kq_worker_page_code:
  movq 8(%rcx), %rdx            # the entry, read before the claim
  movl $1, %eax                 # expected: pending
  movl $2, %r8d                 # begun
  lock cmpxchgl %r8d, (%rcx)
  jne 1f
  jmp *%rdx                     # into the module; rcx and the stack as the system gave them
1:
  movq 16(%rcx), %rax           # cancelled: ExitThread
  movl $0, (%rcx)               # the cell is free; nothing reads it after this
  subq $40, %rsp                # the callee's home area, and rsp 16-byte aligned at the call
  xorl %ecx, %ecx
  call *%rax                    # ExitThread(0): does not return
  int3
  .p2align 4
kq_worker_page_tail:
  # Entered by a jump with rsp 16-byte aligned, rcx = done event,
  # rax = SetEvent, rbx = device, rsi = waveOutClose, rdi = ExitThread.
  subq $32, %rsp                # the callees' home area; rsp stays 16-byte aligned at each call
  call *%rax                    # SetEvent(done)
  movq %rbx, %rcx
  call *%rsi                    # waveOutClose(device)
  xorl %ecx, %ecx
  call *%rdi                    # ExitThread(0): does not return
  int3
kq_worker_page_code_end:

)");
#else
asm(R"(
  .text
  .p2align 4
kq_worker_page_code:
  movl 4(%esp), %ecx            # the gate cell
  pushl 4(%ecx)                 # the entry, read before the claim
  movl $1, %eax                 # expected: pending
  movl $2, %edx                 # begun
  lock cmpxchgl %edx, (%ecx)
  jne 1f
  ret                           # into the entry; the stack as the system gave it
1:
  movl 8(%ecx), %edx            # cancelled: ExitThread
  movl $0, (%ecx)               # the cell is free; nothing reads it after this
  pushl $0
  call *%edx                    # ExitThread(0): does not return
  int3
kq_worker_page_tail:
kq_worker_page_code_end:

)");
#endif

PageHeader* Page = nullptr;

std::size_t CodeBytes() { return static_cast<std::size_t>(WorkerPageCodeEnd - WorkerPageCode); }

// The section's name: this process, and a hash of the page's code and layout,
// so that a different build of the module loaded into the same process makes
// a page of its own.
void SectionName(wchar_t (&name)[64]) {
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 16777619u; };
  for (std::size_t i = 0; i < CodeBytes(); ++i) mix(WorkerPageCode[i]);
  for (std::size_t i = 0; i < sizeof(std::size_t); ++i) mix(static_cast<unsigned char>(sizeof(PageHeader) >> (8 * i)));
  std::swprintf(name, 64, L"KalvixQuad.WorkerPage.%lu.%08lx", static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long>(hash));
}

// True when `view` is the start of a mapped view that holds a page.
bool IsLivePage(void* view) {
  MEMORY_BASIC_INFORMATION info{};
  if (view == nullptr || VirtualQuery(view, &info, sizeof info) != sizeof info) return false;
  return info.AllocationBase == view && info.Type == MEM_MAPPED && info.State == MEM_COMMIT &&
         static_cast<PageHeader*>(view)->magic == PageMagic;
}

// Copies the code into a new view and gives both halves their protection.
bool FillNewPage(unsigned char* view) {
  std::memcpy(view + PageBytes, WorkerPageCode, CodeBytes());
  DWORD previous = 0;
  if (!VirtualProtect(view + PageBytes, PageBytes, PAGE_EXECUTE_READ, &previous) ||
      !VirtualProtect(view, PageBytes, PAGE_READWRITE, &previous)) {
    return false;
  }
  FlushInstructionCache(GetCurrentProcess(), view + PageBytes, CodeBytes());
  auto* header = reinterpret_cast<PageHeader*>(view);
  header->self = view;
  header->magic = PageMagic;
  return true;
}

// The process's page: the one recorded in an existing section, else a new
// one. Null when the system refused.
PageHeader* FindOrMakePage() {
  wchar_t name[64];
  SectionName(name);
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, 2 * PageBytes, name);
  if (section == nullptr) return nullptr;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  void* view = MapViewOfFile(section, FILE_MAP_WRITE | FILE_MAP_EXECUTE, 0, 0, 2 * PageBytes);
  // The view keeps the section alive; the name finds it while it lives.
  CloseHandle(section);
  if (view == nullptr) return nullptr;
  if (existed) {
    void* kept = static_cast<PageHeader*>(view)->self;
    UnmapViewOfFile(view);
    return IsLivePage(kept) ? static_cast<PageHeader*>(kept) : nullptr;
  }
  if (!FillNewPage(static_cast<unsigned char*>(view))) {
    UnmapViewOfFile(view);
    return nullptr;
  }
  return static_cast<PageHeader*>(view);
}

std::atomic_ref<std::int32_t> StateOf(WorkerGate* gate) { return std::atomic_ref<std::int32_t>(gate->state); }
static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);
}  // namespace

bool AttachWorkerPage() {
  if (Page == nullptr) Page = FindOrMakePage();
  if (Page == nullptr) return false;
  ++Page->users;
  return true;
}

void DetachWorkerPage(bool threadMayRun) {
  if (Page == nullptr) return;
  if (threadMayRun) Page->held = 1;
  if (--Page->users == 0 && Page->held == 0) UnmapViewOfFile(Page);
  Page = nullptr;
}

bool WorkerPageReady() { return Page != nullptr; }

WorkerGate* OpenWorkerGate(LPTHREAD_START_ROUTINE entry) {
  if (Page == nullptr) return nullptr;
  for (WorkerGate& gate : Page->gates) {
    std::int32_t expected = GateFree;
    if (!StateOf(&gate).compare_exchange_strong(expected, GateReserved)) continue;
    gate.entry = reinterpret_cast<void*>(entry);
    gate.exitThread = reinterpret_cast<void*>(&ExitThread);
    StateOf(&gate).store(GatePending);
    return &gate;
  }
  return nullptr;
}

LPTHREAD_START_ROUTINE WorkerGateRoutine() {
  if (Page == nullptr) return nullptr;
  return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<unsigned char*>(Page) + PageBytes);
}

bool CancelWorkerGate(WorkerGate* gate) {
  std::int32_t expected = GatePending;
  return gate != nullptr && StateOf(gate).compare_exchange_strong(expected, GateCancelled);
}

void CloseWorkerGate(WorkerGate* gate) {
  if (gate != nullptr) StateOf(gate).store(GateFree);
}

#if defined(__x86_64__)
void* WorkerTailStub() {
  if (Page == nullptr) return nullptr;
  return reinterpret_cast<unsigned char*>(Page) + PageBytes + (WorkerPageTail - WorkerPageCode);
}
#endif
