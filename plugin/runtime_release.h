// Gives back what the compiler's runtime, linked into this library, takes
// once per load and would otherwise keep after an unload. Library only (the
// test programs that link the module's code keep their runtime).
#pragma once

// Frees the C++ runtime's emergency exception pool. Call last in an unload by
// FreeLibrary, when no code of the module runs again; not at process exit.
void ReleaseRuntime();
