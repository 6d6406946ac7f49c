// The worker's page: a few instructions and gate cells outside the module's
// image, from which every worker thread begins, opening the device (and, on
// x64, ends), so that a thread the unload cannot wait for never runs the
// module's code once the module is gone. How it works is told in
// worker_page.cpp.
#pragma once

#include <windows.h>
#include <mmsystem.h>

// One worker's start gate: the thread routine's parameter. Opaque here.
struct WorkerGate;

// Finds this process's worker page, or makes it, and counts this load as one
// of its users. Returns false when the system refused; then no worker may be
// started. Load sequence only.
bool AttachWorkerPage();

// Counts this load out. threadMayRun says that a thread of this load may
// still be executing the page (a worker cancelled at its gate, or one on its
// way out through the tail); the page is then kept for the life of the
// process, for later loads to use. Otherwise the last user unmaps it.
// Unload sequence only.
void DetachWorkerPage(bool threadMayRun);

// True between a successful AttachWorkerPage and DetachWorkerPage.
bool WorkerPageReady();

// A free gate set to let one thread open the default output device in
// `format` and then enter `entry`; null when the page is not ready or all
// gates are in use. Give the thread WorkerGateRoutine() as its routine and
// the gate as its parameter. Host's thread.
WorkerGate* OpenWorkerGate(LPTHREAD_START_ROUTINE entry, const WAVEFORMATEX& format);

// The thread routine that passes a gate: it opens the device (WAVE_MAPPER,
// no callback, WAVE_ALLOWSYNC) and enters the gate's entry with the gate as
// its parameter, whether or not the open succeeded. If the gate is cancelled
// first, it closes any device it opened, frees the gate and ends its thread
// with exit code 0, having run nothing of the module.
LPTHREAD_START_ROUTINE WorkerGateRoutine();

// The device the gate opened for its thread; null when the open failed.
// The thread that entered, before anything closes the gate.
HWAVEOUT WorkerGateDevice(const WorkerGate* gate);

// Closes the gate before its thread has entered (not yet begun, or still
// opening the device). Returns true when that happened: the thread will end
// at the gate, and the gate is its to free. Returns false when the thread
// has already entered (or the gate is not open). Host's thread.
bool CancelWorkerGate(WorkerGate* gate);

// Frees a gate that was not cancelled: its thread was never created, or has
// entered. The thread reads nothing of the gate once it has entered.
// Host's thread.
void CloseWorkerGate(WorkerGate* gate);

#if defined(__x86_64__)
// The x64 worker's exit stub in the page (run_control.cpp tells its
// contract); null when the page is not ready.
void* WorkerTailStub();
#endif
