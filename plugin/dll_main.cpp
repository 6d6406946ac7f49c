#include <windows.h>

#include "plugin/module.h"
#include "plugin/runtime_release.h"

// The platform calls this under its loader lock. Load and unload run the
// module's sequences; every notification reports success. An unload by
// FreeLibrary (reserved null) while sound plays stops the worker first,
// within a bounded wait (see OutputShutDown). The compiler runtime's
// per-load holdings are given back at both ends (runtime_release.h). At
// process exit (reserved non-null) the other threads are already gone and
// nothing is waited for.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    ModuleAttach();
    ReleaseThreadRecord(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    ModuleDetach(reserved != nullptr);
    if (reserved == nullptr) ReleaseRuntime(module);
  }
  return TRUE;
}
