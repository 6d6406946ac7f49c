// Gives back what the compiler's runtime, linked into this library, takes
// once per load and would otherwise keep after an unload. Library only (the
// test programs that link the module's code keep their runtime).
#pragma once

#include <windows.h>

// Frees the thread library's record of the calling thread (x86; see
// runtime_release.cpp), as that thread's end would. Call last in the load,
// so that the loading thread keeps nothing of the library's if another
// thread unloads it.
void ReleaseThreadRecord(HINSTANCE module);

// Frees the C++ runtime's emergency exception pool and, on x86, the thread
// library's record of the unloading thread and its TLS index. Call last in
// an unload by FreeLibrary, when no code of the module runs again; not at
// process exit.
void ReleaseRuntime(HINSTANCE module);
