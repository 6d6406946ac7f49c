// The audio output's part of the module's load and unload sequences (the
// plug-in's ModuleAttach and ModuleDetach run them). Both run in the
// library's entry routine, on the loading thread, under the platform's loader
// lock (the design note "Load, start, stop and unload" in
// output/run_control.cpp tells what that means for the worker).
#pragma once

// Creates the heaps, the thread registry, the buffer slots and the worker's
// done signal, and clears the run flags. Load sequence (or a test program
// standing in for it) only.
void OutputStartUp();

// Closes the registered thread handles and destroys the heaps. processEnding
// is true when the process is exiting (its other threads already ended);
// otherwise a worker still running is first stopped, within UnloadBoundMs
// (StopPlaybackForUnload), and if it had to be ended by force the heaps are
// left to the process instead of destroyed. Unload sequence (or a test
// program standing in for it) only.
void OutputShutDown(bool processEnding);
