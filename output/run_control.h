// Starting and stopping playback on the host's request, and stopping it for
// an unload. Start and stop run on the host's thread, one call at a time; the
// unload's part runs in the library's entry routine. How the worker begins,
// ends and is stopped at an unload is told once, in the design note "Load,
// start, stop and unload" atop run_control.cpp.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdint>

struct WorkerGate;
struct WorkerPage;

struct RunControlRecord {
  // 1 from a start that created the worker until the next stop; a worker
  // that fails on its own leaves it at 1 (the Stalled state).
  std::int32_t running;
  std::int32_t workerThread;  // the worker's registry number; 0 when none
  // The worker's page (worker_page.h), kept only to free it should the
  // worker be ended by force; null when the worker has none.
  WorkerPage* page;
  // The worker's gate while the host holds it; null when none.
  WorkerGate* gate;
  // A worker without a page: the device the start opened for it, which the
  // stop closes; null otherwise.
  HWAVEOUT device;
  // A worker without a page sets it to 1 as its first act in the module.
  std::atomic<std::int32_t> workerBegun;
};

extern RunControlRecord RunControl;

// Manual-reset event, signalled while no worker exists and by every worker
// once it has left the module's code for good. Created by the load sequence;
// null if the system refused, and then nothing starts.
extern HANDLE WorkerDoneEvent;

// The whole unload's bound while a worker runs, in milliseconds: the unload
// returns within it, whatever the worker does.
constexpr std::uint32_t UnloadBoundMs = 2000;

// What a worker with a page runs once past its gate, which has opened the
// device: the playback (RunPlaybackOn) on that device. Returns the device,
// reset and emptied, for the page to close.
HWAVEOUT WINAPI PlaybackWorker(WorkerPage* page);

// No worker, not running. Load and unload sequences only (the unload first
// stops the worker: StopPlaybackForUnload).
void ResetRunControl();

// Resets the counters and creates the one worker unless playback is running:
// on a page of its own, or, when the system refuses the page, on the
// module's own routine.
void StartPlayback();

// Asks the worker to stop and waits until it has closed the device; does
// nothing while idle. Returns 0.
std::int32_t StopPlayback();

// The unload's stop, within UnloadBoundMs. Returns true when no worker can
// touch the heaps any more; false when a worker was ended by force, and the
// heaps must be kept. Unload sequence only, not at process exit.
bool StopPlaybackForUnload();
