// Starting and stopping playback on the host's request. Both run on the
// host's thread, one call at a time.
#pragma once

#include <windows.h>

#include <cstdint>

struct WorkerGate;

struct RunControlRecord {
  // 1 from a start that created the worker until the next stop; a worker
  // that fails on its own leaves it at 1 (the Stalled state).
  std::int32_t running;
  std::int32_t workerThread;  // the worker's registry number; 0 when none
  WorkerGate* gate;           // the worker's start gate (worker_page.h); null when none
};

extern RunControlRecord RunControl;

// Manual-reset event, signalled while no worker exists and by every worker as
// the very last thing it does, once it has left the module's code. Created by
// the load sequence; null if the system refused, and then nothing starts.
extern HANDLE WorkerDoneEvent;

// What every worker thread runs once past its gate, which has opened the
// device: runs the playback (RunPlaybackOn) on the gate's device until the
// stream is reset and emptied, signals WorkerDoneEvent, then closes the
// device and ends the thread without returning into the module. The
// parameter is the worker's gate; exit code 0.
DWORD WINAPI PlaybackWorker(LPVOID gate);

// No worker, no gate, not running. Load and unload sequences only (the
// unload closes or cancels the gate first).
void ResetRunControl();

// Resets the counters and creates the one worker unless playback is running.
// The worker begins at a gate in the worker's page (worker_page.h).
void StartPlayback();

// Turns back a worker that has not yet passed its gate: it will end without
// running any of the module's code. Returns false when there is no such
// worker (none, or it has begun). Unload sequence only.
bool CancelWorkerBeforeItBegins();

// Frees the worker's gate unless it was cancelled; the worker that passed it
// reads it no more. Stop and unload sequences only.
void CloseWorkerEntry();

// Asks the worker to stop and waits until it has closed the device; does
// nothing while idle. Returns 0.
std::int32_t StopPlayback();
