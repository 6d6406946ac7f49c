#include "output/run_control.h"

#include "engine/generator_state.h"
#include "output/thread_registry.h"
#include "output/wave_stream.h"
#include "output/worker_page.h"

// Load, start, stop and unload
// ----------------------------
// The loader lock. The entry routine runs under the platform's loader lock,
// and a library unloaded by FreeLibrary is unmapped as soon as that routine
// returns. A thread needs the same lock to begin, to end, and to open or
// close the device (the audio system loads its driver and ends a thread of
// its own). So the unload can never wait for the worker's thread handle: a
// worker that has not begun, or that is opening or closing the device, waits
// for the unload to return. What the unload can wait for is WorkerDoneEvent,
// which a worker sets once it has left the module's code for good. After
// that, no instruction, data or heap block of the module is used again.
//
// The worker's page. So that no worker ever has to run the module's code
// after the module is gone, each worker runs on a page of its own
// (worker_page.cpp): a VirtualAlloc'd page, private to this process and
// this start, with a few instructions (execute-read) and the worker's data
// (read-write). The start makes the page and creates the thread on it. The
// thread opens the device, calls the module's PlaybackWorker, and when that
// returns (the stream reset and emptied) it sets WorkerDoneEvent, closes the
// device and gives the page back, all from the page.
//
// The gate. A cell apart from the page, which the host holds:
//   pending   the thread has not begun;
//   opening   the thread is opening the device;
//   entered   the thread is in the module or past it;
//   cancelled the unload turned the thread back.
// The thread moves it pending -> opening before the open and opening ->
// entered after it, each with a compare-and-swap; the unload moves pending
// or opening -> cancelled with the same compare-and-swap. One of the two
// wins. A cancelled thread closes any device it opened, frees the cell and
// the page and ends, having run nothing of the module's. After entered, the
// cell is the host's, to free after the stop's join or in the unload.
//
// The exit. The page's last act restores the stack and registers as the
// thread's routine found them and jumps to VirtualFree(page) with the
// routine's own return address: VirtualFree returns into the system's thread
// start, which ends the thread. No instruction of the page runs after the
// page is freed. So the page is freed by the one thread that runs it, as
// its last act, whether that thread ended normally, after a stop, at an
// unload or at its gate; the host frees a page only when its thread was
// never created or was ended by force while suspended. No page is left
// behind, and none outlives or is freed under its thread.
//
// The stop (StopPlayback, host's thread, no loader lock) asks the worker to
// stop, wakes its poll, and joins the thread without a time-out; then it
// frees the gate.
//
// The unload (StopPlaybackForUnload), within UnloadBoundMs in all:
//   1. ask the worker to stop;
//   2. turn it back at its gate if it has not entered the module: no wait;
//   3. otherwise wake its poll and wait for WorkerDoneEvent, for the bound
//      less a reserve for the steps that follow (none of which waits);
//   4. if the wait ran out, suspend the worker and test the event again: set
//      means the worker has left the module in the meantime, and it is let
//      go on; still unset means it is held inside the module, and it is
//      ended by force. Testing only after the suspension closes the window
//      between the end of the wait and the end of the worker.
// Ending a worker costs what it held: the heaps are kept for the life of the
// process (the worker may have been ended inside a heap call, and the
// device may still have been reading its buffers), and the device is reset
// by the unload and closed by the system's thread pool; the ended worker's
// page is freed by the unload.
//
// No page. When the system refuses the page (a host with the dynamic-code
// mitigation, memory exhausted), the start makes the worker on the module's
// own routine instead. With no gate to turn it back, a worker must never be
// found not yet begun by an unload, nor inside a call that needs the loader
// lock. So the start opens the device itself, on the host's thread, and
// returns only once the worker has begun (its first act); from then until
// its end the worker needs no loader lock. (A worker that cannot begin
// within a second, because some other thread holds the loader lock that
// long, is ended before it runs anything of the module, and the start
// counts as a failed creation.) Its exit is the same return into the
// system's thread start: its routine (DirectPlaybackWorker) jumps to
// SetEvent(WorkerDoneEvent) with its own return address, so no instruction
// of the module runs once the event is set. The stop closes the device after
// the join; the unload hands it to the system's thread pool, to close once
// the loader lock is free. So the no-page case keeps the unload's four aims
// (no crash, the bound, silence, nothing left behind), as the page does; what
// it gives up is at the start: the start waits for its worker to begin
// (about a millisecond), and a host that starts playback while it holds the
// loader lock itself (from a library's entry routine) waits forever in the
// device's open, where with a page it would return at once.
//
// Preconditions that the code relies on and a check can see:
//   - the system functions of every exit (SetEvent, waveOutClose,
//     VirtualFree, LocalFree, waveOutOpen) are import-table addresses
//     outside the module's image, never a thunk in it (the DLL's static
//     checks read its import table and symbols);
//   - the module has no thread_local: a thread's end would run module code
//     for it (the static checks find no emulated-TLS variable but the C++
//     runtime's own exception globals);
//   - on x86, every semaphore the runtime makes is recorded, so that the
//     unload closes it (plugin/runtime_release.cpp; the static checks find no
//     other caller of CreateSemaphoreW).

RunControlRecord RunControl;
HANDLE WorkerDoneEvent = nullptr;

namespace {
// The unload's wait for WorkerDoneEvent leaves this much of its bound to the
// steps after it: suspending, testing, ending, freeing; none of them waits.
constexpr DWORD UnloadReserveMs = 100;
static_assert(UnloadBoundMs > UnloadReserveMs);

// How long a start without a page waits for its worker to begin.
constexpr DWORD StartBeginWaitMs = 1000;

// The worker's poll delay is an alertable sleep: a call queued to the thread
// ends it at once. The call queued is the system's own Sleep(0), never the
// module's code, so that it is harmless wherever the thread runs it.
void WakeWorker() {
  HANDLE worker = LiveThreadHandle(RunControl.workerThread);
  if (worker == nullptr) return;
  auto sleep = reinterpret_cast<PAPCFUNC>(reinterpret_cast<void (*)()>(&Sleep));
  QueueUserAPC(sleep, worker, 0);
}

// Suspends a thread and returns once it has stopped (SuspendThread only asks;
// reading the context waits for the stop). False when it cannot be suspended.
bool SuspendUntilStopped(HANDLE thread) {
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  GetThreadContext(thread, &context);
  return true;
}

// The close of a device the unload cannot close itself (closing needs the
// loader lock it holds): a thread of the system's pool calls waveOutClose
// directly, with the device as its parameter, once the lock is free.
void CloseDeviceLater(HWAVEOUT device) {
  auto close = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(&waveOutClose));
  QueueUserWorkItem(close, device, WT_EXECUTEDEFAULT);
}
}  // namespace

HWAVEOUT WINAPI PlaybackWorker(WorkerPage* page) { return RunPlaybackOn(WorkerPageDevice(page)); }

// The worker without a page. Its routine, DirectPlaybackWorker, calls the
// body with the thread's parameter (the device the start opened) and then
// jumps to SetEvent with the body's answer, WorkerDoneEvent, as its argument
// and the routine's own return address: SetEvent returns into the system's
// thread start. SetEvent is reached through the import table.
extern "C" HANDLE DirectWorkerBody(HWAVEOUT device) asm("kq_direct_worker_body");
extern "C" DWORD WINAPI DirectPlaybackWorker(LPVOID device) asm("kq_direct_playback_worker");

HANDLE DirectWorkerBody(HWAVEOUT device) {
  RunControl.workerBegun.store(1);
  RunPlaybackOn(device);
  return WorkerDoneEvent;
}

#if defined(__x86_64__)
asm(R"(
  .text
  .p2align 4
kq_direct_playback_worker:
  subq $40, %rsp                # home area; rsp 16-byte aligned
  call kq_direct_worker_body    # the device is already in rcx
  addq $40, %rsp
  movq %rax, %rcx
  jmp *__imp_SetEvent(%rip)     # SetEvent(done) returns into the system's thread start
)");
#else
asm(R"(
  .text
  .p2align 4
kq_direct_playback_worker:
  pushl 4(%esp)                 # the device
  call kq_direct_worker_body
  addl $4, %esp
  movl %eax, 4(%esp)            # SetEvent's argument in place of the routine's
  jmp *__imp__SetEvent@4        # returns, removing it, into the system's thread start
)");
#endif

void ResetRunControl() {
  RunControl.page = nullptr;
  RunControl.gate = nullptr;
  RunControl.device = nullptr;
  RunControl.workerBegun.store(0);
  RunControl.workerThread = 0;
  RunControl.running = 0;
}

namespace {
void StartOnPage(WorkerPage* page) {
  WorkerGate* gate = WorkerPageGate(page);
  RunControl.workerThread = SpawnThread(WorkerPageRoutine(page), page);
  if (RunControl.workerThread == 0) {
    FreeUnusedWorkerPage(page, gate);
    return;
  }
  RunControl.page = page;
  RunControl.gate = gate;
}

// Waits, bounded, until a worker without a page has begun. If it has not,
// the thread is suspended and looked at once more; one that has still not
// begun is ended there (it has run nothing but the system's thread start)
// and false returned.
bool AwaitWorkerBegun(HANDLE worker) {
  const ULONGLONG deadline = GetTickCount64() + StartBeginWaitMs;
  while (RunControl.workerBegun.load() == 0) {
    if (GetTickCount64() > deadline) {
      // Not to be ended without a look: kept, as if it had begun.
      if (!SuspendUntilStopped(worker)) return true;
      if (RunControl.workerBegun.load() != 0) {
        ResumeThread(worker);
        return true;
      }
      TerminateThread(worker, 0);
      WaitForSingleObject(worker, StartBeginWaitMs);
      return false;
    }
    Sleep(1);
  }
  return true;
}

void StartOnModule() {
  HWAVEOUT device = OpenDefaultDevice();
  RunControl.workerBegun.store(0);
  RunControl.workerThread = SpawnThread(&DirectPlaybackWorker, device);
  if (RunControl.workerThread != 0 && !AwaitWorkerBegun(LiveThreadHandle(RunControl.workerThread))) {
    RunControl.workerThread = 0;
  }
  if (RunControl.workerThread == 0) {
    if (device != nullptr) waveOutClose(device);
    return;
  }
  RunControl.device = device;
}

// After the worker's thread has ended or left the module: the host's share
// of it (the gate; without a page, the device) is given back. `close` closes
// the device here; otherwise the system's pool closes it.
void ForgetWorker(bool closeHere) {
  FreeWorkerGate(RunControl.gate);
  if (RunControl.device != nullptr) {
    if (closeHere) {
      waveOutClose(RunControl.device);
    } else {
      CloseDeviceLater(RunControl.device);
    }
  }
  RunControl.gate = nullptr;
  RunControl.page = nullptr;
  RunControl.device = nullptr;
}
}  // namespace

void StartPlayback() {
  if (RunControl.running != 0) return;
  ResetCounters();
  ClearStopRequest();
  RunControl.workerThread = 0;
  // Without its slots or its done signal a worker could not play or could
  // not be unloaded safely: then no thread is created, as if creation had
  // failed.
  if (OutputStream.slots != nullptr && WorkerDoneEvent != nullptr) {
    ResetEvent(WorkerDoneEvent);
    if (WorkerPage* page = MakeWorkerPage(&PlaybackWorker, BuildWaveFormat(), WorkerDoneEvent); page != nullptr) {
      StartOnPage(page);
    } else {
      StartOnModule();
    }
    if (RunControl.workerThread == 0) SetEvent(WorkerDoneEvent);
  }
  RunControl.running = RunControl.workerThread != 0 ? 1 : 0;
}

std::int32_t StopPlayback() {
  if (RunControl.running == 0) return 0;
  RequestStop();
  WakeWorker();
  if (RunControl.workerThread != 0) {
    JoinThreadForever(RunControl.workerThread);
    RunControl.workerThread = 0;
  }
  ForgetWorker(true);
  RunControl.running = 0;
  return 0;
}

namespace {
// Step 2 of the unload: true when the worker was turned back before it ran
// any of the module's code, and nothing need wait for it.
bool TurnBackWorker() {
  // A worker without a page has always begun (its start waited for that).
  if (!CancelWorkerGate(RunControl.gate)) return false;
  // The thread frees the gate and the page on its way out.
  RunControl.gate = nullptr;
  RunControl.page = nullptr;
  return true;
}

// Step 4: the wait ran out. Returns true when the worker was ended by force.
bool EndHeldWorker() {
  HANDLE worker = LiveThreadHandle(RunControl.workerThread);
  if (worker == nullptr || !SuspendUntilStopped(worker)) return false;
  if (WaitForSingleObject(WorkerDoneEvent, 0) == WAIT_OBJECT_0) {
    ResumeThread(worker);
    return false;
  }
  TerminateThread(worker, 0);
  // A thread ended while suspended never runs again: its page, and the device
  // it played on, are the host's. The device gives back the ended worker's
  // buffers and is closed by the pool; the page is freed.
  HWAVEOUT device = RunControl.page != nullptr ? WorkerPageDevice(RunControl.page) : RunControl.device;
  if (device != nullptr) {
    waveOutReset(device);
    CloseDeviceLater(device);
  }
  FreeUnusedWorkerPage(RunControl.page, RunControl.gate);
  RunControl.page = nullptr;
  RunControl.gate = nullptr;
  RunControl.device = nullptr;
  return true;
}
}  // namespace

bool StopPlaybackForUnload() {
  if (RunControl.running == 0) return true;
  RequestStop();
  bool forced = false;
  if (!TurnBackWorker()) {
    WakeWorker();
    if (WaitForSingleObject(WorkerDoneEvent, UnloadBoundMs - UnloadReserveMs) != WAIT_OBJECT_0) {
      forced = EndHeldWorker();
    }
  }
  ForgetWorker(false);
  RunControl.running = 0;
  return !forced;
}
