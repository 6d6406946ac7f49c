// The version resource of each shipped binary, read back the way Windows'
// file properties read it (GetFileVersionInfoW and VerQueryValueW): the
// version is project()'s, and the names agree with the texts the plug-in
// itself hands to a host.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/plugin_loader.h"

namespace {

// Takes the path of the running test program and keeps everything up to and including its last
// separator, so a file name can be appended directly. For example, "C:\b\t.exe" gives "C:\b\".
// With no separator, npos + 1 wraps to 0 and the result is empty.
std::wstring FolderOfThisProgram() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, n);
  return self.substr(0, self.find_last_of(L"\\/") + 1);
}

// Maps each byte to the code unit of the same value (0 to 255). The cast through unsigned char
// stops bytes above 0x7F from sign-extending. A null pointer gives an empty string, so cells the
// plug-in left unset compare as empty.
std::wstring Wide(const char* text) {
  std::wstring w;
  if (text == nullptr) return w;
  while (*text != '\0') w += static_cast<wchar_t>(static_cast<unsigned char>(*text++));
  return w;
}

// Used only for traces and printed lines, never for comparisons. Any code unit at or above 0x80
// becomes '?', so the result is lossy.
std::string Narrow(const std::wstring& text) {
  std::string s;
  for (wchar_t c : text) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

struct Identity {
  std::wstring name;
  std::wstring author;
  std::wstring description;
};

// The identity texts as _nbInitPlugIn delivers them.
Identity PlugInIdentity() {
  // If the load fails, the EXPECT records it and the empty Identity that follows makes the test's
  // name assertion stop the test.
  LoadedPlugIn plugin = LoadPlugIn();
  EXPECT_NE(plugin.initPlugIn, nullptr) << "cannot load the plug-in: error " << GetLastError();
  if (plugin.initPlugIn == nullptr) return {};
  // The cells start null, so a cell the plug-in does not fill reads as an empty string through
  // Wide.
  char* cells[3] = {};
  CallChecked(plugin.initPlugIn, {0, AsArg(&cells[0]), AsArg(&cells[1]), AsArg(&cells[2])});
  return {Wide(cells[0]), Wide(cells[1]), Wide(cells[2])};
}

class VersionInfo {
 public:
  // Uses the two-step API: one call asks for the size, the next fills the buffer. On either
  // failure the data is left empty, so Present() is false. The handle is only an out-parameter
  // here; the second call is given 0.
  explicit VersionInfo(const std::wstring& path) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return;
    data.resize(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) data.clear();
  }
  bool Present() const { return !data.empty(); }

  // The root query "\" yields the fixed block. The returned pointer points into this object's
  // data, so it is valid only while this VersionInfo lives. A short length counts as absent.
  const VS_FIXEDFILEINFO* Fixed() {
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", &p, &len) || len < sizeof(VS_FIXEDFILEINFO)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(p);
  }
  // The first translation: language and code page.
  bool Translation(WORD& language, WORD& codePage) {
    void* p = nullptr;
    UINT len = 0;
    // The value is an array of WORD pairs. Four bytes is one pair, and only the first pair is
    // read.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &p, &len) || len < 4) return false;
    language = static_cast<const WORD*>(p)[0];
    codePage = static_cast<const WORD*>(p)[1];
    return true;
  }
  // A string of the US English, Unicode table; absent strings read as "(absent)".
  std::wstring Text(const wchar_t* name) {
    // The table key is fixed at language 0409 and code page 04b0, which is 1200. It does not
    // follow Translation(); the test checks separately that the two agree.
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), key.c_str(), &p, &len) || p == nullptr) return L"(absent)";
    return static_cast<const wchar_t*>(p);
  }

 private:
  // The raw resource block; every pointer VerQueryValueW returns points inside it.
  std::vector<unsigned char> data;
};

// description is read only when describedByPlugIn is false, which is why the DLL's entry leaves it
// null.
struct ShippedFile {
  const wchar_t* file;
  DWORD fileType;
  bool describedByPlugIn;  // FileDescription is the plug-in's own description
  const wchar_t* description;
};

const ShippedFile ShippedFiles[] = {
    {L"KalvixQuad_ORVANE_PRECISION.dll", VFT_DLL, true, nullptr},
    {L"kqhost.exe", VFT_APP, false, L"Kalvix Quad ORVANE script host"},
    {L"kq-render.exe", VFT_APP, false, L"Kalvix Quad ORVANE offline renderer"},
};

TEST(VersionResource, EachShippedBinaryCarriesTheProjectVersionAndTheIdentity) {
  const Identity identity = PlugInIdentity();
  // A failed plug-in load leaves the name empty, so this stops the test before any file is read.
  ASSERT_EQ(identity.name, L"Kalvix Quad ORVANE");
  const std::wstring version = Wide(KQ_VERSION);
  // Major goes in the high 16 bits of MS and minor in the low 16 bits; patch goes in the high half
  // of LS, and the fourth field must be 0. For example, 2.5.3 gives MS 0x00020005 and LS
  // 0x00030000.
  const DWORD versionMS = (KQ_VERSION_MAJOR << 16) | KQ_VERSION_MINOR;
  const DWORD versionLS = KQ_VERSION_PATCH << 16;

  for (const ShippedFile& f : ShippedFiles) {
    SCOPED_TRACE(Narrow(f.file));
    VersionInfo info(FolderOfThisProgram() + f.file);
    ASSERT_TRUE(info.Present()) << "no version resource: error " << GetLastError();

    const VS_FIXEDFILEINFO* fixed = info.Fixed();
    ASSERT_NE(fixed, nullptr);
    // This is the fixed signature of VS_FIXEDFILEINFO; any other value means the block is not one.
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, versionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, versionLS);
    EXPECT_EQ(fixed->dwProductVersionMS, versionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, versionLS);
    EXPECT_EQ(fixed->dwFileType, f.fileType);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    // Only flags that the mask declares valid are counted, so any valid flag that is set fails the
    // release check.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "a release carries no debug or pre-release flag";

    WORD language = 0, codePage = 0;
    ASSERT_TRUE(info.Translation(language, codePage));
    // Language 0x0409 and code page 1200 (0x04b0) are the pair that Text()'s fixed key names.
    EXPECT_EQ(language, 0x0409);
    EXPECT_EQ(codePage, 1200);

    const std::wstring description = f.describedByPlugIn ? identity.description : f.description;
    const struct {
      const wchar_t* name;
      std::wstring expected;
    } strings[] = {
        {L"FileVersion", version},         {L"ProductVersion", version},      {L"ProductName", identity.name},
        {L"CompanyName", identity.author}, {L"FileDescription", description}, {L"OriginalFilename", f.file},
        {L"InternalName", f.file},
    };
    for (const auto& s : strings) {
      std::wstring read = info.Text(s.name);
      EXPECT_EQ(read, s.expected) << Narrow(s.name);
      std::printf("%s: %s = %s\n", Narrow(f.file).c_str(), Narrow(s.name).c_str(), Narrow(read).c_str());
    }
    // Prints the four 16-bit fields in order: MS high, MS low, LS high, LS low.
    std::printf("%s: fixed file version %lu.%lu.%lu.%lu\n", Narrow(f.file).c_str(),
                static_cast<unsigned long>(fixed->dwFileVersionMS >> 16),
                static_cast<unsigned long>(fixed->dwFileVersionMS & 0xFFFF),
                static_cast<unsigned long>(fixed->dwFileVersionLS >> 16),
                static_cast<unsigned long>(fixed->dwFileVersionLS & 0xFFFF));
  }
}

}  // namespace
