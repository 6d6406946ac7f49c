#include "plugin/runtime_release.h"

#if !defined(__x86_64__)
#include <pthread.h>
#endif

// Each load of the library brings its own copy of the compiler's runtime.
// Two parts of it keep what they took when the library is unloaded:
// - The C++ runtime's emergency pool for exceptions (about 20 KiB on x86,
//   70 KiB on x64), allocated when the library starts. Its release hook is
//   the one the runtime provides for leak checkers.
// - The thread library. The first thread-library call on a thread gives it
//   a record (a thread handle, an event), kept in a TLS index that the
//   library's copy allocates once. On x86 that happens at every load (the
//   unwinder registers the frame tables under a once-guard). Nothing frees
//   the record before its thread ends, and the index never: a host that
//   loads and unloads the library about a thousand times runs out of TLS
//   indexes, and the thread library then ends the process. The unloading
//   thread's record is freed the way it would be at the thread's end (the
//   image's TLS callbacks, for a thread detach), and then the index. The
//   loading thread's record is freed the same way at the end of the load,
//   in case another thread unloads. On x64
//   only an exception through the module makes a record (out of memory,
//   rare); asking for the record would make one at every unload, so x64
//   leaves it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

// The image's TLS directory, made by the C runtime's start-up code.
extern "C" const IMAGE_TLS_DIRECTORY _tls_used;  // NOLINT(readability-identifier-naming): the runtime's name

namespace {
#if !defined(__x86_64__)
constexpr DWORD TlsSlotCount = TLS_MINIMUM_AVAILABLE + 1024;

// The TLS index of the thread library's record: the one slot that holds, for
// this thread, the record whose cleanup list pthread_getclean answers (the
// list is the record's fourth pointer-sized field). TLS_OUT_OF_INDEXES
// unless exactly one slot does, so that nothing else is ever freed.
DWORD ThreadLibraryIndex() {
  const void* record = reinterpret_cast<const char*>(pthread_getclean()) - 3 * sizeof(void*);
  DWORD found = TLS_OUT_OF_INDEXES;
  int matches = 0;
  for (DWORD index = 0; index < TlsSlotCount; ++index) {
    if (TlsGetValue(index) == record) {
      found = index;
      ++matches;
    }
  }
  return matches == 1 ? found : TLS_OUT_OF_INDEXES;
}

// Runs the image's TLS callbacks as the loader does for a thread that ends.
void RunThreadDetachCallbacks(HINSTANCE module) {
  auto* callback = reinterpret_cast<PIMAGE_TLS_CALLBACK*>(_tls_used.AddressOfCallBacks);
  for (; callback != nullptr && *callback != nullptr; ++callback) (*callback)(module, DLL_THREAD_DETACH, nullptr);
}
#endif
}  // namespace

void ReleaseThreadRecord([[maybe_unused]] HINSTANCE module) {
#if !defined(__x86_64__)
  RunThreadDetachCallbacks(module);
#endif
}

void ReleaseRuntime([[maybe_unused]] HINSTANCE module) {
#if !defined(__x86_64__)
  const DWORD index = ThreadLibraryIndex();
  RunThreadDetachCallbacks(module);
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
#endif
  __gnu_cxx::__freeres();
}
