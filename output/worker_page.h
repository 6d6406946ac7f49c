// The worker's page: a private page of a few instructions and one worker's
// data, outside the module's image, on which a worker thread begins (opening
// the device), from which it calls into the module, and on which it ends,
// giving the page back as its last act. A thread that the unload cannot wait
// for thus never runs the module's code once the module is gone. The design
// note "Load, start, stop and unload" in run_control.cpp tells how the page,
// its gate and the unload work together.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>

// One worker's page. Opaque here.
struct WorkerPage;

// The gate's cell, apart from the page (the page may be gone when the host
// looks at the cell). Opaque here.
struct WorkerGate;

// The module's part of a worker: runs the playback on the device the gate
// opened (WorkerPageDevice; null when the open failed) and returns that
// device, reset and emptied but still open, for the page to close once the
// thread has left the module. stdcall on x86, as the page calls it.
using WorkerEntry = HWAVEOUT(WINAPI*)(WorkerPage* page);

// A new page for one worker that opens the default output device in
// `format`, enters `entry` and, once it has left the module, signals `done`.
// Null when the system refuses executable memory or any memory. Host's
// thread.
WorkerPage* MakeWorkerPage(WorkerEntry entry, const WAVEFORMATEX& format, HANDLE done);

// The thread routine to create the page's worker on, with the page as its
// parameter. From CreateThread on, the page belongs to that thread, which
// frees it (and, if it was turned back, the gate) as its last act; the host
// keeps only the gate.
LPTHREAD_START_ROUTINE WorkerPageRoutine(const WorkerPage* page);

// The page's gate, for the host to keep.
WorkerGate* WorkerPageGate(const WorkerPage* page);

// Frees a page whose thread will never run it, with its gate: the thread
// was never created, or was ended by force while suspended. Host's thread.
void FreeUnusedWorkerPage(WorkerPage* page, WorkerGate* gate);

// Turns the worker back at its gate if it has not yet entered the module
// (not begun, or still opening the device). True when that happened: the
// thread will close any device it opened and free the page and the gate
// without running any of the module's code, and the host must touch neither
// again. False when the thread has entered. Host's thread (the unload).
bool CancelWorkerGate(WorkerGate* gate);

// Frees the gate of a worker that entered the module: after the stop's join,
// or in the unload. Host's thread.
void FreeWorkerGate(WorkerGate* gate);

// The device the gate opened for its thread; null when the open failed. The
// thread that entered, only.
HWAVEOUT WorkerPageDevice(const WorkerPage* page);
