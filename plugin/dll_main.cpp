#include <windows.h>

#include "plugin/module.h"
#include "plugin/runtime_release.h"

// The platform calls this under its loader lock. Load and unload run the
// module's sequences; every notification reports success. An unload by
// FreeLibrary (reserved null) while sound plays stops the worker first,
// within a bound (the design note in output/run_control.cpp), and then gives
// back the compiler runtime's pool (runtime_release.h). At process exit
// (reserved non-null) the other threads are already gone and nothing is
// waited for.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    ModuleAttach();
  } else if (reason == DLL_PROCESS_DETACH) {
    ModuleDetach(reserved != nullptr);
    if (reserved == nullptr) ReleaseRuntime();
  }
  return TRUE;
}
