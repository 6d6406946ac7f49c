// The module's load and unload sequences, run by the library's entry routine
// on the loading thread under the platform's loader lock (see the design note
// "Load, start, stop and unload" in output/run_control.cpp).
#pragma once

// Brings the output up (heaps, registry, slots, run flags), sets the process
// locale, gives the generator its load-time values and clears the host's
// callbacks. Entry routine only.
//
// The locale: every category to the user's default, then numbers to "C",
// which the load has always set. The number texts do not depend on it
// (convert/ uses no locale). The call changes the C library's locale of the
// whole host process: msvcrt.dll keeps one per process, so every other user
// of msvcrt.dll in the host (the host itself, perhaps) formats and reads
// numbers and texts by that locale from the load on, and the unload does not
// put it back.
void ModuleAttach();

// Shuts the output down (OutputShutDown: a worker still playing is stopped
// first, bounded, unless the process is ending). Entry routine only.
void ModuleDetach(bool processEnding);
