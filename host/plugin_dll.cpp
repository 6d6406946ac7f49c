/*
 * Finds the plug-in DLL, loads it and binds its three entry points, and unloads it again. A load
 * refused for bad format has the DLL's header read to name the architecture it was built for.
 * LoadPlugInDll and UnloadPlugInDll share the PlugInDll record, which is emptied on every failure
 * and every unload.
 */
#include "host/plugin_dll.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/host_callbacks.h"

namespace {

constexpr const char* DefaultPlugInName = "KalvixQuad_ORVANE_PRECISION.dll";

// The architecture a PE file is built for, from its header's machine field:
// "32-bit", "64-bit", or empty when the file cannot be read as one.
std::string PeArchitecture(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::uint32_t peOffset = 0;
  std::uint16_t machine = 0;
  // The 4-byte field at 0x3c holds the PE header's offset, and the machine field follows that
  // header's 4-byte signature. With an offset of 0x80, for example, the machine field is read at
  // 0x84. A failed seek or a short read gives an empty result.
  const bool read = std::fseek(file, 0x3c, SEEK_SET) == 0 && std::fread(&peOffset, 4, 1, file) == 1 &&
                    std::fseek(file, static_cast<long>(peOffset) + 4, SEEK_SET) == 0 &&
                    std::fread(&machine, 2, 1, file) == 1;
  std::fclose(file);
  if (!read) return {};
  if (machine == IMAGE_FILE_MACHINE_I386) return "32-bit";
  if (machine == IMAGE_FILE_MACHINE_AMD64) return "64-bit";
  return {};
}

// For a plug-in built for the other architecture (a 32-bit process cannot
// load a 64-bit DLL, nor the reverse): which kqhost to use instead.
std::string WrongArchitectureNote(const std::string& path, DWORD error) {
  constexpr const char* Self = sizeof(void*) == 8 ? "64-bit" : "32-bit";
  // Only a bad-format error gets a note. A 32-bit build loading a 64-bit DLL names the 64-bit
  // build, while an unreadable header or a matching architecture adds nothing.
  if (error != ERROR_BAD_EXE_FORMAT) return {};
  const std::string dll = PeArchitecture(path);
  if (dll.empty() || dll == Self) return {};
  return std::string(": it is a ") + dll + " DLL and this kqhost is " + Self + "; use the " + dll +
         " kqhost (the windows-" + (dll == "64-bit" ? "x64" : "x86") + " build) beside it";
}

template <class Proc>
Proc EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::string PlugInPath(const std::string& named) {
  if (!named.empty()) return named;
  std::vector<char> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return DefaultPlugInName;
    // A length equal to the buffer size means the path was cut short, so the buffer doubles (260,
    // 520, ...) and the call repeats. A zero length, or a path with no separator, falls back to
    // the bare file name.
    if (length < path.size()) {
      std::string self(path.data(), length);
      std::size_t slash = self.find_last_of("\\/");
      return slash == std::string::npos ? DefaultPlugInName : self.substr(0, slash + 1) + DefaultPlugInName;
    }
    path.resize(path.size() * 2);
  }
}

bool LoadPlugInDll(const std::string& path, PlugInDll& dll, std::string& message) {
  dll = PlugInDll{};
  dll.module = LoadLibraryA(path.c_str());
  if (dll.module == nullptr) {
    // This is read at once, before the note's file calls can change the thread's last error.
    const DWORD error = GetLastError();
    message =
        "cannot load plug-in '" + path + "' (error " + std::to_string(error) + ")" + WrongArchitectureNote(path, error);
    return false;
  }
  dll.init = EntryPoint<InitPlugInProc>(dll.module, "_nbInitPlugIn");
  dll.registerPlugIn = EntryPoint<RegisterPlugInProc>(dll.module, "_nbRegisterPlugIn");
  dll.exec = EntryPoint<ExecActionProc>(dll.module, "_nbExecAction");
  // All three exports are required; if any is missing, the library is freed again and dll is left
  // empty.
  if (dll.init == nullptr || dll.registerPlugIn == nullptr || dll.exec == nullptr) {
    message = "'" + path + "' is not a plug-in of this interface (entry points missing)";
    UnloadPlugInDll(dll);
    return false;
  }
  return true;
}

void UnloadPlugInDll(PlugInDll& dll) {
  if (dll.module != nullptr) FreeLibrary(dll.module);
  dll = PlugInDll{};
  FreeHostBlocks();
}
