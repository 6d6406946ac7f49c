#include "plugin/runtime_release.h"

// Each load of the library brings its own copy of the compiler's runtime. Its
// C++ part allocates an emergency pool for exceptions when the library starts
// (about 20 KiB on x86, 70 KiB on x64) and keeps it when the library is
// unloaded: a host that loads and unloads the plug-in a thousand times would
// lose tens of megabytes. The runtime's own release hook, the one it offers
// leak checkers, gives the pool back. (The library is built without the
// posix thread library, so nothing of the runtime is kept per thread.)
namespace __gnu_cxx {
void __freeres() noexcept;
}

void ReleaseRuntime() { __gnu_cxx::__freeres(); }
