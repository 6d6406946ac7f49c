#include "output/lifecycle.h"

#include <windows.h>

#include "output/heaps.h"
#include "output/run_control.h"
#include "output/thread_registry.h"
#include "output/wave_stream.h"

void OutputStartUp() {
  RuntimeHeap = CreatePrivateHeap();
  BufferHeap = CreatePrivateHeap();
  InitThreadRegistry();
  OutputStream.device = nullptr;
  OutputStream.slots = static_cast<BufferSlot*>(HeapAllocZeroed(RuntimeHeap, SlotCount * sizeof(BufferSlot)));
  // Signalled: no worker exists yet.
  WorkerDoneEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // A worker, or the system's pool on the unload's behalf, may close a device
  // after an unload by FreeLibrary, so the multimedia library must not be
  // unloaded with this one: it stays loaded for the life of the process.
  HMODULE multimedia = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"winmm.dll", &multimedia);
  ClearStopRequest();
  ResetRunControl();
}

void OutputShutDown(bool processEnding) {
  // At process exit the other threads are already gone: nothing to wait for.
  const bool heapsUnused = processEnding || StopPlaybackForUnload();
  CloseThreadHandles();
  if (heapsUnused) {
    DestroyPrivateHeap(BufferHeap);
    DestroyPrivateHeap(RuntimeHeap);
  }
  BufferHeap = RuntimeHeap = nullptr;
  OutputStream.slots = nullptr;
  DeleteThreadRegistryLock();
  if (WorkerDoneEvent != nullptr) CloseHandle(WorkerDoneEvent);
  WorkerDoneEvent = nullptr;
  ResetRunControl();
}
