#include "output/run_control.h"

#include "engine/generator_state.h"
#include "output/thread_registry.h"
#include "output/wave_stream.h"
#include "output/worker_page.h"

RunControlRecord RunControl;
HANDLE WorkerDoneEvent = nullptr;

// The loader lock. A library unloaded by FreeLibrary is unmapped as soon as
// its entry routine returns, and that routine runs under the platform's loader
// lock, which an ending thread also needs (and so does a thread that is only
// beginning, and one opening the device): the unload can therefore wait for
// WorkerDoneEvent but never for the worker's thread handle. A worker that has
// not yet begun is turned back at its gate instead (worker_page.cpp); one
// that has begun and is held back by the lock can only be ended by force (the
// unload's side of this is StopWorkerForUnload, in lifecycle.cpp). Closing
// the device needs the loader lock too (the audio system ends a thread of its
// own), so the worker signals first and closes afterwards, by then outside
// the module: SetEvent, waveOutClose (of the device it has already reset and
// emptied) and ExitThread(0), with no instruction of the module run between
// them. Once the event is set, no instruction, data or heap block of the
// module is used again. With no device open, waveOutClose(null) merely
// answers an error. The system's own entry points are taken from the import
// table, not thunks in this module.
//
// x86: arguments travel on the stack, so the three calls are chained through
// return addresses: the worker jumps into SetEvent, which returns (removing
// its argument) into waveOutClose, which returns into ExitThread.
//
// x64: arguments travel in volatile registers, which no return-address chain
// can load, so the three calls are made by a tail stub of a few instructions
// in the worker's page, outside the module's image (WorkerTailStub). The
// worker puts the event in rcx, the device and the last two entry points in
// callee-saved registers (which SetEvent and waveOutClose preserve), aligns
// its stack and jumps to the stub.
#if defined(__x86_64__)
DWORD WINAPI PlaybackWorker(LPVOID gate) {
  HWAVEOUT device = RunPlaybackOn(WorkerGateDevice(static_cast<WorkerGate*>(gate)));
  HANDLE done = WorkerDoneEvent;
  void* tail = WorkerTailStub();
  void* setEvent = reinterpret_cast<void*>(&SetEvent);
  void* closeDevice = reinterpret_cast<void*>(&waveOutClose);
  void* exitThread = reinterpret_cast<void*>(&ExitThread);
  asm volatile(
      "andq $-16, %%rsp\n\t"
      "jmp *%%rdx"
      :
      : "c"(done), "a"(setEvent), "b"(device), "S"(closeDevice), "D"(exitThread), "d"(tail)
      : "memory");
  __builtin_unreachable();
}
#else
DWORD WINAPI PlaybackWorker(LPVOID gate) {
  HWAVEOUT device = RunPlaybackOn(WorkerGateDevice(static_cast<WorkerGate*>(gate)));
  HANDLE done = WorkerDoneEvent;
  void* setEvent = reinterpret_cast<void*>(&SetEvent);
  void* closeDevice = reinterpret_cast<void*>(&waveOutClose);
  void* exitThread = reinterpret_cast<void*>(&ExitThread);
  asm volatile(
      "pushl $0\n\t"  // ExitThread's argument: the exit code
      "pushl $0\n\t"  // ExitThread's return address, never used
      "pushl %0\n\t"  // waveOutClose's argument
      "pushl %1\n\t"  // waveOutClose returns (removing its argument) into ExitThread
      "pushl %2\n\t"  // SetEvent's argument
      "pushl %3\n\t"  // SetEvent returns (removing its argument) into waveOutClose
      "jmp *%4"
      :
      : "r"(device), "r"(exitThread), "r"(done), "r"(closeDevice), "r"(setEvent)
      : "memory");
  __builtin_unreachable();
}
#endif

void StartPlayback() {
  if (RunControl.running != 0) return;
  ResetCounters();
  ClearStopRequest();
  RunControl.workerThread = 0;
  // Without its slots, its done signal or a gate a worker could not run or
  // could not be unloaded safely: then no thread is created, as if creation
  // had failed.
  WorkerGate* gate = OutputStream.slots != nullptr && WorkerDoneEvent != nullptr
                         ? OpenWorkerGate(&PlaybackWorker, BuildWaveFormat())
                         : nullptr;
  if (gate != nullptr) {
    ResetEvent(WorkerDoneEvent);
    RunControl.workerThread = SpawnThread(WorkerGateRoutine(), gate);
    if (RunControl.workerThread == 0) {
      SetEvent(WorkerDoneEvent);
      CloseWorkerGate(gate);
      gate = nullptr;
    }
  }
  RunControl.gate = gate;
  RunControl.running = RunControl.workerThread != 0 ? 1 : 0;
}

bool CancelWorkerBeforeItBegins() {
  if (!CancelWorkerGate(RunControl.gate)) return false;
  // The gate is the thread's now: it frees it on its way out.
  RunControl.gate = nullptr;
  return true;
}

void CloseWorkerEntry() {
  CloseWorkerGate(RunControl.gate);
  RunControl.gate = nullptr;
}

namespace {
// Does nothing: queued to the worker, it only ends the worker's alertable
// poll delay early, so the stop request is seen at once.
void CALLBACK WakeWorker(ULONG_PTR) {}
}  // namespace

void ResetRunControl() {
  RunControl.gate = nullptr;
  RunControl.workerThread = 0;
  RunControl.running = 0;
}

std::int32_t StopPlayback() {
  if (RunControl.running == 0) return 0;
  RequestStop();
  if (HANDLE worker = LiveThreadHandle(RunControl.workerThread); worker != nullptr) {
    QueueUserAPC(&WakeWorker, worker, 0);
  }
  if (RunControl.workerThread != 0) {
    JoinThreadForever(RunControl.workerThread);
    RunControl.workerThread = 0;
  }
  CloseWorkerEntry();
  RunControl.running = 0;
  return 0;
}
