#include "output/worker_page.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

// How it works. A thread the module creates can outlive the module. A new
// worker first waits for the loader lock, and opening the device needs that
// lock too, so an unload right after a start finds the worker not yet begun
// or still opening; the unload cannot wait for either (it holds the lock).
// Such a thread runs on as soon as the module is gone, and must not then
// execute the module's code or use its memory. So no worker begins in the
// module: its routine is a gate of a few instructions in a page outside the
// module's image, and its parameter is a gate cell there, holding the
// module's entry, the device format and room for the device handle. The gate
// opens the device itself, into the cell, and only then enters the module.
//
// The gate claims its cell twice with a compare-and-swap: pending -> opening
// before the open, opening -> entered after it. An unload that comes first
// cancels the cell (pending or opening -> cancelled) with the same
// compare-and-swap: the thread then finds its claim refused, closes the
// device if it opened one, frees its cell and ends itself, having touched
// nothing of the module. One of the two always wins, so a worker is either
// wholly inside the module, past the open (and the unload asks it to stop
// and waits for it, bounded), or never enters it (and nothing waits).
// On x64 the page also holds the worker's exit stub (run_control.cpp).
//
// A page that a thread may still execute cannot be unmapped, and nothing
// tells when that thread is done with it. Rather than leave one page per such
// unload, the page is one per process: a view of a section named after the
// process (and the page's code and layout), whose header records the view's
// address and the one handle that keeps the section's name (a section loses
// its name with its last handle, even while a view of it remains). Every
// load finds the section by name and uses the view recorded there. The last
// user closes that handle and unmaps the view unless a thread was left to
// run it; then both stay for the life of the process. Loads and
// unloads run under the loader lock, one at a time, so the header's use count
// needs no atomics; the gate cells are claimed with atomics, since starts on
// two copies of the module may come from two host threads.
//
// Layout: the first 4 KiB are data (read and write), the second 4 KiB code
// (execute and read).

namespace {
constexpr std::size_t PageBytes = 4096;
constexpr std::uint32_t PageMagic = 0x4B515750;  // "KQWP"
// Changed with any change of the gate states or the header's meaning; the
// section's name carries it, so pages of other layouts are never shared.
constexpr std::uint32_t PageLayoutVersion = 2;
constexpr int GateCount = 48;

// Gate states; the gate code uses 1, 2 and 3 as immediates.
constexpr std::int32_t GateFree = 0;
constexpr std::int32_t GatePending = 1;    // the thread may come
constexpr std::int32_t GateOpening = 2;    // the thread is opening the device
constexpr std::int32_t GateEntered = 3;    // the thread is in the module
constexpr std::int32_t GateCancelled = 4;  // the thread will end at the gate
constexpr std::int32_t GateReserved = 5;   // being filled by a start
static_assert(GatePending == 1 && GateOpening == 2 && GateEntered == 3);
}  // namespace

// The gate code reads and writes these fields at fixed offsets, in units of
// a pointer's size P: entry P, exitThread 2P, openDevice 3P, closeDevice 4P,
// device 5P, openResult 6P, format 6P + 4.
struct WorkerGate {
  std::int32_t state;
  void* entry;        // the module's thread routine
  void* exitThread;   // the system's ExitThread
  void* openDevice;   // the system's waveOutOpen
  void* closeDevice;  // the system's waveOutClose
  HWAVEOUT device;    // written by the open
  std::uint32_t openResult;
  WAVEFORMATEX format;  // what the open asks for
};
constexpr std::size_t P = sizeof(void*);
static_assert(offsetof(WorkerGate, entry) == P && offsetof(WorkerGate, exitThread) == 2 * P);
static_assert(offsetof(WorkerGate, openDevice) == 3 * P && offsetof(WorkerGate, closeDevice) == 4 * P);
static_assert(offsetof(WorkerGate, device) == 5 * P && offsetof(WorkerGate, openResult) == 6 * P);
static_assert(offsetof(WorkerGate, format) == 6 * P + 4);

namespace {
struct PageHeader {
  std::uint32_t magic;
  std::int32_t users;  // loads that use the page now
  std::int32_t held;   // 1: a thread may run the page at any time; never unmapped
  void* self;          // the view every load uses
  HANDLE section;      // keeps the section's name while the view lives
  WorkerGate gates[GateCount];
};
static_assert(sizeof(PageHeader) <= PageBytes);

// The page's instructions, assembled with the module and copied out. The gate
// is entered as a thread routine: on x86 with its parameter (the gate cell)
// on the stack above the return address, on x64 in rcx.
extern "C" const unsigned char WorkerPageCode[] asm("kq_worker_page_code");
extern "C" const unsigned char WorkerPageTail[] asm("kq_worker_page_tail");
extern "C" const unsigned char WorkerPageCodeEnd[] asm("kq_worker_page_code_end");
// The open asks for the default device (WAVE_MAPPER), no callback, and
// WAVE_ALLOWSYNC (2).
#if defined(__x86_64__)
asm(R"(
  .text
  .p2align 4
kq_worker_page_code:
  pushq %rbx                    # rsp is now 16-byte aligned
  movq %rcx, %rbx               # the gate cell
  movl $1, %eax                 # pending -> opening
  movl $2, %edx
  lock cmpxchgl %edx, (%rbx)
  jne 2f
  subq $48, %rsp                # home area and two stack arguments
  movq $2, 40(%rsp)             # WAVE_ALLOWSYNC
  movq $0, 32(%rsp)             # no instance data
  xorl %r9d, %r9d               # no callback
  leaq 52(%rbx), %r8            # the format
  movl $-1, %edx                # WAVE_MAPPER
  leaq 40(%rbx), %rcx           # the device handle's place
  call *24(%rbx)                # waveOutOpen
  addq $48, %rsp
  movl %eax, 48(%rbx)
  movq 8(%rbx), %r8             # the entry, read before the claim
  movl $2, %eax                 # opening -> entered
  movl $3, %edx
  lock cmpxchgl %edx, (%rbx)
  jne 1f
  movq %rbx, %rcx
  popq %rbx
  jmp *%r8                      # into the module; the stack as the system gave it
1:
  cmpl $0, 48(%rbx)             # cancelled during the open: close what it opened
  jne 2f
  subq $32, %rsp
  movq 40(%rbx), %rcx
  call *32(%rbx)                # waveOutClose
  addq $32, %rsp
2:
  movq 16(%rbx), %rax           # cancelled: ExitThread
  movl $0, (%rbx)               # the cell is free; nothing reads it after this
  subq $32, %rsp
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
  pushl %esi
  movl 8(%esp), %esi            # the gate cell
  movl $1, %eax                 # pending -> opening
  movl $2, %edx
  lock cmpxchgl %edx, (%esi)
  jne 2f
  pushl $2                      # WAVE_ALLOWSYNC
  pushl $0                      # no instance data
  pushl $0                      # no callback
  leal 28(%esi), %eax
  pushl %eax                    # the format
  pushl $-1                     # WAVE_MAPPER
  leal 20(%esi), %eax
  pushl %eax                    # the device handle's place
  call *12(%esi)                # waveOutOpen (removes its arguments)
  movl %eax, 24(%esi)
  movl 4(%esi), %ecx            # the entry, read before the claim
  movl $2, %eax                 # opening -> entered
  movl $3, %edx
  lock cmpxchgl %edx, (%esi)
  jne 1f
  popl %esi
  jmp *%ecx                     # into the module; the stack as the system gave it
1:
  cmpl $0, 24(%esi)             # cancelled during the open: close what it opened
  jne 2f
  pushl 20(%esi)
  call *16(%esi)                # waveOutClose (removes its argument)
2:
  movl 8(%esi), %edx            # cancelled: ExitThread
  movl $0, (%esi)               # the cell is free; nothing reads it after this
  pushl $0
  call *%edx                    # ExitThread(0): does not return
  int3
kq_worker_page_tail:
kq_worker_page_code_end:
)");
#endif

PageHeader* Page = nullptr;

std::size_t CodeBytes() { return static_cast<std::size_t>(WorkerPageCodeEnd - WorkerPageCode); }

// The section's name: this process, and a hash of the page's code, size and
// layout version, so that a different build of the module loaded into the
// same process makes a page of its own.
void SectionName(wchar_t (&name)[64]) {
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 16777619u; };
  for (std::size_t i = 0; i < CodeBytes(); ++i) mix(WorkerPageCode[i]);
  for (std::size_t i = 0; i < 4; ++i) {
    mix(static_cast<unsigned char>(sizeof(PageHeader) >> (8 * i)));
    mix(static_cast<unsigned char>(PageLayoutVersion >> (8 * i)));
  }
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
bool FillNewPage(unsigned char* view, HANDLE section) {
  std::memcpy(view + PageBytes, WorkerPageCode, CodeBytes());
  DWORD previous = 0;
  if (!VirtualProtect(view + PageBytes, PageBytes, PAGE_EXECUTE_READ, &previous) ||
      !VirtualProtect(view, PageBytes, PAGE_READWRITE, &previous)) {
    return false;
  }
  FlushInstructionCache(GetCurrentProcess(), view + PageBytes, CodeBytes());
  auto* header = reinterpret_cast<PageHeader*>(view);
  header->self = view;
  header->section = section;
  header->magic = PageMagic;
  return true;
}

// The process's page: the one recorded in an existing section, else a new
// one. Null when the system refused.
PageHeader* FindOrMakePage() {
  wchar_t name[64];
  SectionName(name);
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, 2 * PageBytes, name);
  if (section == nullptr) return nullptr;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  void* view = MapViewOfFile(section, FILE_MAP_WRITE | FILE_MAP_EXECUTE, 0, 0, 2 * PageBytes);
  if (existed || view == nullptr) {
    // An existing page's own handle keeps its name; this one is not needed.
    void* kept = view != nullptr ? static_cast<PageHeader*>(view)->self : nullptr;
    if (view != nullptr) UnmapViewOfFile(view);
    CloseHandle(section);
    return existed && IsLivePage(kept) ? static_cast<PageHeader*>(kept) : nullptr;
  }
  if (!FillNewPage(static_cast<unsigned char*>(view), section)) {
    UnmapViewOfFile(view);
    CloseHandle(section);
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
  if (--Page->users == 0 && Page->held == 0) {
    CloseHandle(Page->section);
    UnmapViewOfFile(Page);
  }
  Page = nullptr;
}

bool WorkerPageReady() { return Page != nullptr; }

WorkerGate* OpenWorkerGate(LPTHREAD_START_ROUTINE entry, const WAVEFORMATEX& format) {
  if (Page == nullptr) return nullptr;
  for (WorkerGate& gate : Page->gates) {
    std::int32_t expected = GateFree;
    if (!StateOf(&gate).compare_exchange_strong(expected, GateReserved)) continue;
    gate.entry = reinterpret_cast<void*>(entry);
    gate.exitThread = reinterpret_cast<void*>(&ExitThread);
    gate.openDevice = reinterpret_cast<void*>(&waveOutOpen);
    gate.closeDevice = reinterpret_cast<void*>(&waveOutClose);
    gate.device = nullptr;
    gate.openResult = MMSYSERR_ERROR;
    gate.format = format;
    StateOf(&gate).store(GatePending);
    return &gate;
  }
  return nullptr;
}

HWAVEOUT WorkerGateDevice(const WorkerGate* gate) {
  return gate->openResult == MMSYSERR_NOERROR ? gate->device : nullptr;
}

LPTHREAD_START_ROUTINE WorkerGateRoutine() {
  if (Page == nullptr) return nullptr;
  return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<unsigned char*>(Page) + PageBytes);
}

bool CancelWorkerGate(WorkerGate* gate) {
  if (gate == nullptr) return false;
  for (std::int32_t expected : {GatePending, GateOpening}) {
    if (StateOf(gate).compare_exchange_strong(expected, GateCancelled)) return true;
  }
  return false;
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
