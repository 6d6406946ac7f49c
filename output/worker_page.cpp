#include "output/worker_page.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>

// How the page works is part of the design note in run_control.cpp; this
// file holds its layout and its instructions.
//
// Layout: two pages from VirtualAlloc, the first read-write (the data below),
// the second execute-read (the instructions, copied in). The gate's cell is a
// separate LocalAlloc block, so that the host can test and cancel it for as
// long as it holds it, whatever has become of the page.

namespace {
constexpr std::size_t PageBytes = 4096;

// Gate states; the page's instructions use 1, 2 and 3 as immediates.
constexpr std::int32_t GatePending = 1;    // the thread may come
constexpr std::int32_t GateOpening = 2;    // the thread is opening the device
constexpr std::int32_t GateEntered = 3;    // the thread is in the module, or past it
constexpr std::int32_t GateCancelled = 4;  // the thread will end at the gate
static_assert(GatePending == 1 && GateOpening == 2 && GateEntered == 3);
}  // namespace

struct WorkerGate {
  std::int32_t state;
};

// The instructions read these fields at fixed offsets, in units of a
// pointer's size P: gate 0, entry P, openDevice 2P, closeDevice 3P, setEvent
// 4P, freeGate 5P, freePage 6P, done 7P, device 8P, openResult 9P, format
// 9P + 4. Every function is the system's own entry point, taken from the
// module's import table, so that none of them lies in the module's image.
struct WorkerPage {
  WorkerGate* gate;
  void* entry;        // the module's WorkerEntry
  void* openDevice;   // waveOutOpen
  void* closeDevice;  // waveOutClose
  void* setEvent;     // SetEvent
  void* freeGate;     // LocalFree
  void* freePage;     // VirtualFree
  HANDLE done;        // signalled once the thread has left the module
  HWAVEOUT device;    // written by the open
  std::uint32_t openResult;
  WAVEFORMATEX format;  // what the open asks for
};
namespace {
constexpr std::size_t P = sizeof(void*);
static_assert(offsetof(WorkerPage, entry) == P && offsetof(WorkerPage, openDevice) == 2 * P);
static_assert(offsetof(WorkerPage, closeDevice) == 3 * P && offsetof(WorkerPage, setEvent) == 4 * P);
static_assert(offsetof(WorkerPage, freeGate) == 5 * P && offsetof(WorkerPage, freePage) == 6 * P);
static_assert(offsetof(WorkerPage, done) == 7 * P && offsetof(WorkerPage, device) == 8 * P);
static_assert(offsetof(WorkerPage, openResult) == 9 * P && offsetof(WorkerPage, format) == 9 * P + 4);
static_assert(sizeof(WorkerPage) <= PageBytes);

// The page's instructions, assembled with the module and copied out. They
// are the thread's routine, entered with the page as the parameter (x86: on
// the stack above the return address; x64: in rcx). The open asks for the
// default device (WAVE_MAPPER), no callback, and WAVE_ALLOWSYNC (2).
//
// The last act gives the page back: the callee-saved registers and the stack
// are restored as the routine found them, VirtualFree's arguments are set
// and the routine jumps to VirtualFree, whose return address is the
// routine's own: VirtualFree returns into the system's thread start, which
// ends the thread (exit code 1, VirtualFree's answer). No instruction of the
// page runs after the page is freed.
extern "C" const unsigned char WorkerPageCode[] asm("kq_worker_page_code");
extern "C" const unsigned char WorkerPageCodeEnd[] asm("kq_worker_page_code_end");
#if defined(__x86_64__)
asm(R"(
  .text
  .p2align 4
kq_worker_page_code:
  pushq %rbx
  pushq %rsi
  subq $56, %rsp                # home area, two stack arguments; rsp 16-byte aligned
  movq %rcx, %rbx               # the page
  movq (%rbx), %rsi             # the gate
  movl $1, %eax                 # pending -> opening
  movl $2, %edx
  lock cmpxchgl %edx, (%rsi)
  jne 3f
  movq $2, 40(%rsp)             # WAVE_ALLOWSYNC
  movq $0, 32(%rsp)             # no instance data
  xorl %r9d, %r9d               # no callback
  leaq 76(%rbx), %r8            # the format
  movl $-1, %edx                # WAVE_MAPPER
  leaq 64(%rbx), %rcx           # the device handle's place
  call *16(%rbx)                # waveOutOpen
  movl %eax, 72(%rbx)
  movl $2, %eax                 # opening -> entered
  movl $3, %edx
  lock cmpxchgl %edx, (%rsi)
  jne 2f
  movq %rbx, %rcx
  call *8(%rbx)                 # into the module; it returns the device to close
  movq %rax, %rsi               # the gate is the host's now
  movq 56(%rbx), %rcx
  call *32(%rbx)                # SetEvent(done): the module may be gone from here on
  movq %rsi, %rcx
  call *24(%rbx)                # waveOutClose(device)
  jmp 4f
2:
  cmpl $0, 72(%rbx)             # cancelled during the open: close what it opened
  jne 3f
  movq 64(%rbx), %rcx
  call *24(%rbx)                # waveOutClose
3:
  movq %rsi, %rcx
  call *40(%rbx)                # LocalFree(gate): a cancelled gate is the thread's
4:
  movq 48(%rbx), %rax           # VirtualFree(page, 0, MEM_RELEASE)
  movq %rbx, %rcx
  xorl %edx, %edx
  movl $0x8000, %r8d
  addq $56, %rsp
  popq %rsi
  popq %rbx
  jmp *%rax                     # returns into the system's thread start
kq_worker_page_code_end:
)");
#else
asm(R"(
  .text
  .p2align 4
kq_worker_page_code:
  pushl %ebx
  pushl %esi
  movl 12(%esp), %ebx           # the page
  movl (%ebx), %esi             # the gate
  movl $1, %eax                 # pending -> opening
  movl $2, %edx
  lock cmpxchgl %edx, (%esi)
  jne 3f
  pushl $2                      # WAVE_ALLOWSYNC
  pushl $0                      # no instance data
  pushl $0                      # no callback
  leal 40(%ebx), %eax
  pushl %eax                    # the format
  pushl $-1                     # WAVE_MAPPER
  leal 32(%ebx), %eax
  pushl %eax                    # the device handle's place
  call *8(%ebx)                 # waveOutOpen (removes its arguments, as every callee here)
  movl %eax, 36(%ebx)
  movl $2, %eax                 # opening -> entered
  movl $3, %edx
  lock cmpxchgl %edx, (%esi)
  jne 2f
  pushl %ebx
  call *4(%ebx)                 # into the module; it returns the device to close
  movl %eax, %esi               # the gate is the host's now
  pushl 28(%ebx)
  call *16(%ebx)                # SetEvent(done): the module may be gone from here on
  pushl %esi
  call *12(%ebx)                # waveOutClose(device)
  jmp 4f
2:
  cmpl $0, 36(%ebx)             # cancelled during the open: close what it opened
  jne 3f
  pushl 32(%ebx)
  call *12(%ebx)                # waveOutClose
3:
  pushl %esi
  call *20(%ebx)                # LocalFree(gate): a cancelled gate is the thread's
4:
  # The stack: saved esi, saved ebx, the return address E, the parameter.
  movl 24(%ebx), %eax           # VirtualFree(page, 0, MEM_RELEASE)
  movl 8(%esp), %ecx            # the return into the system's thread start
  movl %ebx, %edx
  popl %esi
  popl %ebx
  subl $8, %esp
  movl %ecx, (%esp)             # returns, removing its three arguments, to
  movl %edx, 4(%esp)            # where the routine would have returned
  movl $0, 8(%esp)
  movl $0x8000, 12(%esp)
  jmp *%eax
kq_worker_page_code_end:
)");
#endif

std::size_t CodeBytes() { return static_cast<std::size_t>(WorkerPageCodeEnd - WorkerPageCode); }

std::atomic_ref<std::int32_t> StateOf(WorkerGate* gate) { return std::atomic_ref<std::int32_t>(gate->state); }
static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);

// The system's entry points, as function addresses for the page.
template <typename F>
void* Address(F* function) {
  return reinterpret_cast<void*>(function);
}
}  // namespace

WorkerPage* MakeWorkerPage(WorkerEntry entry, const WAVEFORMATEX& format, HANDLE done) {
#if defined(KQ_WORKER_PAGE_REFUSED)
  // The test build of the module: the system refuses every page.
  (void)entry;
  (void)format;
  (void)done;
  (void)CodeBytes;
  return nullptr;
#else
  auto* gate = static_cast<WorkerGate*>(LocalAlloc(LMEM_FIXED, sizeof(WorkerGate)));
  if (gate == nullptr) return nullptr;
  auto* bytes =
      static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * PageBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (bytes == nullptr) {
    LocalFree(gate);
    return nullptr;
  }
  std::memcpy(bytes + PageBytes, WorkerPageCode, CodeBytes());
  DWORD previous = 0;
  // Refused in a host that forbids making code (the dynamic-code mitigation).
  if (!VirtualProtect(bytes + PageBytes, PageBytes, PAGE_EXECUTE_READ, &previous)) {
    VirtualFree(bytes, 0, MEM_RELEASE);
    LocalFree(gate);
    return nullptr;
  }
  FlushInstructionCache(GetCurrentProcess(), bytes + PageBytes, CodeBytes());
  auto* page = reinterpret_cast<WorkerPage*>(bytes);
  gate->state = GatePending;
  page->gate = gate;
  page->entry = reinterpret_cast<void*>(entry);
  page->openDevice = Address(&waveOutOpen);
  page->closeDevice = Address(&waveOutClose);
  page->setEvent = Address(&SetEvent);
  page->freeGate = Address(&LocalFree);
  page->freePage = Address(&VirtualFree);
  page->done = done;
  page->device = nullptr;
  page->openResult = MMSYSERR_ERROR;
  page->format = format;
  return page;
#endif
}

LPTHREAD_START_ROUTINE WorkerPageRoutine(const WorkerPage* page) {
  return reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<std::uintptr_t>(reinterpret_cast<const unsigned char*>(page) + PageBytes));
}

WorkerGate* WorkerPageGate(const WorkerPage* page) { return page->gate; }

void FreeUnusedWorkerPage(WorkerPage* page, WorkerGate* gate) {
  if (page != nullptr) VirtualFree(page, 0, MEM_RELEASE);
  if (gate != nullptr) LocalFree(gate);
}

bool CancelWorkerGate(WorkerGate* gate) {
  if (gate == nullptr) return false;
  for (std::int32_t expected : {GatePending, GateOpening}) {
    if (StateOf(gate).compare_exchange_strong(expected, GateCancelled)) return true;
  }
  return false;
}

void FreeWorkerGate(WorkerGate* gate) {
  if (gate != nullptr) LocalFree(gate);
}

HWAVEOUT WorkerPageDevice(const WorkerPage* page) {
  return page->openResult == MMSYSERR_NOERROR ? page->device : nullptr;
}
