#include "plugin/runtime_release.h"

#include <windows.h>

// Each load of the library brings its own copy of the compiler's runtime,
// and two of its parts keep what they took when the library is unloaded:
// - The C++ runtime's emergency pool for exceptions (about 20 KiB on x86,
//   70 KiB on x64), allocated when the library starts. Its release hook, the
//   one the runtime offers leak checkers, gives it back.
// - On x86, the unwinder, which registers the module's frame tables at load
//   under a lock of its own; with the win32 thread model such a lock is a
//   semaphore, made once per load and never closed (the same holds for the
//   lock of the runtime's emulated thread-local storage, made if an
//   exception is ever thrown). The link routes the runtime's CreateSemaphoreW
//   through RecordRuntimeSemaphore (--wrap, plugin/CMakeLists.txt), which
//   keeps each handle, and the unload closes them. The module itself makes
//   no semaphore. At unload no other thread runs the module's code, so no
//   such lock is contended, and an uncontended lock never touches its
//   semaphore; the frame tables' deregistration, which follows, takes the
//   lock uncontended.
// x64 has neither lock: its unwinder reads the image's own tables. The
// library is built without the posix thread library (cmake/mingw-common.cmake),
// so nothing of the runtime is kept per thread.
namespace __gnu_cxx {
void __freeres() noexcept;
}

#if !defined(__x86_64__)
namespace {
using CreateSemaphoreProc = decltype(&CreateSemaphoreW);
constexpr int RecordedSemaphoreCount = 8;
HANDLE RuntimeSemaphores[RecordedSemaphoreCount];
LONG RuntimeSemaphoresMade = 0;
}  // namespace

// The import-table slot of CreateSemaphoreW as the runtime's code finds it
// after the link's --wrap, and the original slot.
extern "C" CreateSemaphoreProc RealCreateSemaphore asm("___real__imp__CreateSemaphoreW@16");
extern "C" HANDLE WINAPI RecordRuntimeSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                                LPCWSTR name) {
  HANDLE semaphore = RealCreateSemaphore(attributes, initial, maximum, name);
  const LONG slot = InterlockedIncrement(&RuntimeSemaphoresMade) - 1;
  if (semaphore != nullptr && slot < RecordedSemaphoreCount) RuntimeSemaphores[slot] = semaphore;
  return semaphore;
}
extern "C" CreateSemaphoreProc WrappedCreateSemaphore asm("___wrap__imp__CreateSemaphoreW@16");
CreateSemaphoreProc WrappedCreateSemaphore = &RecordRuntimeSemaphore;
#endif

void ReleaseRuntime() {
  __gnu_cxx::__freeres();
#if !defined(__x86_64__)
  for (HANDLE& semaphore : RuntimeSemaphores) {
    if (semaphore != nullptr) CloseHandle(semaphore);
    semaphore = nullptr;
  }
#endif
}
