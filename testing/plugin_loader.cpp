/*
 * Loads the plug-in DLL from the test program's folder and calls its entry points with
 * pointer-sized arguments. Every call goes through CallChecked. On x86 an assembly thunk pushes
 * the arguments and measures how the stack pointer moved; on x64 a cast to a function of the right
 * arity makes the call. The other functions only build argument lists for it.
 */
#include "testing/plugin_loader.h"

#include <cstdio>
#include <cstdlib>

#if defined(__i386__)
// cdecl: CallCheckedRaw(fn, args, count, &delta) -> EAX of fn.
extern "C" std::int32_t CallCheckedRaw(FARPROC fn, const HostArg* args, std::int32_t count, std::int32_t* delta);
// The thunk keeps EBX, ESI and EDI and saves the pre-push ESP in EBX. It pushes args from the last
// down, so args[0] lies nearest the return address. After the call it stores ESP minus that saved
// value through delta: a stdcall callee taking two arguments gives 0, while a cdecl one leaves
// them and gives -8. ESP is then reset from EBP, so the thunk returns correctly either way, with
// EAX untouched.
asm(R"(
  .text
  .globl _CallCheckedRaw
_CallCheckedRaw:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  movl %esp, %ebx          # ESP before the arguments: a stdcall callee returns to it
  movl %ecx, %eax
1:
  testl %eax, %eax
  jz 2f
  decl %eax
  pushl (%esi,%eax,4)
  jmp 1b
2:
  call *8(%ebp)
  movl %esp, %ecx
  subl %ebx, %ecx
  movl 20(%ebp), %edx
  movl %ecx, (%edx)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

CheckedResult CallChecked(FARPROC fn, const std::vector<HostArg>& args) {
  std::int32_t delta = 0x7fffffff;
  std::int32_t value = CallCheckedRaw(fn, args.data(), static_cast<std::int32_t>(args.size()), &delta);
  return {value, delta};
}
#else
// x64 has one calling convention in which the caller owns the stack, so the
// call is an ordinary one through a pointer of the right arity; the result is
// the callee's 32-bit answer in eax.
CheckedResult CallChecked(FARPROC fn, const std::vector<HostArg>& args) {
  using A = HostArg;
  void* p = reinterpret_cast<void*>(fn);
  const A* a = args.data();
  std::int32_t value = 0;
  // Only zero to four arguments are supported; any other count aborts the test program.
  switch (args.size()) {
    case 0: value = reinterpret_cast<std::int32_t (*)()>(p)(); break;
    case 1: value = reinterpret_cast<std::int32_t (*)(A)>(p)(a[0]); break;
    case 2: value = reinterpret_cast<std::int32_t (*)(A, A)>(p)(a[0], a[1]); break;
    case 3: value = reinterpret_cast<std::int32_t (*)(A, A, A)>(p)(a[0], a[1], a[2]); break;
    case 4: value = reinterpret_cast<std::int32_t (*)(A, A, A, A)>(p)(a[0], a[1], a[2], a[3]); break;
    default: std::fprintf(stderr, "CallChecked: %zu arguments are not supported\n", args.size()); std::abort();
  }
  return {value, 0};
}
#endif

std::string BesideProgram(const char* relative) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  // GetModuleFileNameA answers MAX_PATH when the name is truncated and 0 on failure. Both leave
  // the path empty, and the result is then `relative` alone, since find_last_of's npos plus one
  // erases from 0.
  std::string path(self, length < MAX_PATH ? length : 0);
  // For example, C:\t\run.exe becomes C:\t\, keeping the separator.
  path.erase(path.find_last_of("\\/") + 1);
  return path + relative;
}

LoadedPlugIn LoadPlugIn(const char* path) {
  LoadedPlugIn p;
  p.module = LoadLibraryA(BesideProgram(path).c_str());
  if (p.module == nullptr) return p;
  p.initPlugIn = GetProcAddress(p.module, "_nbInitPlugIn");
  p.registerPlugIn = GetProcAddress(p.module, "_nbRegisterPlugIn");
  p.execAction = GetProcAddress(p.module, "_nbExecAction");
  p.editAction = GetProcAddress(p.module, "_nbEditAction");
  p.message = GetProcAddress(p.module, "_nbMessage");
  return p;
}

CheckedResult RegisterChecked(const LoadedPlugIn& p, RegisterActionProc registerAction, GetVariableProc get,
                              SetVariableProc set, HostArg hostContext) {
  // Argument order: register-action function, context, get-variable, set-variable.
  return CallChecked(p.registerPlugIn, {AsArg(reinterpret_cast<void*>(registerAction)), hostContext,
                                        AsArg(reinterpret_cast<void*>(get)), AsArg(reinterpret_cast<void*>(set))});
}

CheckedResult ExecCellChecked(const LoadedPlugIn& p, std::int32_t id, HostArg cellAddress) {
  return CallChecked(p.execAction, {id, cellAddress});
}

CheckedResult ExecChecked(const LoadedPlugIn& p, std::int32_t id, const char* text) {
  const char* cell = text;
  // The cell lives on this stack frame, so its address is good only for this call.
  return ExecCellChecked(p, id, text != nullptr ? AsArg(&cell) : 0);
}

std::int32_t StopWithin(const LoadedPlugIn& p, DWORD timeoutMs) {
  const FARPROC exec = p.execAction;
  return CallWithin(
      [exec] {
        // Action 1001 with no parameter cell; on x64 espDelta is always 0, so -3 can appear only
        // on x86.
        CheckedResult r = CallChecked(exec, {1001, 0});
        return r.espDelta == 0 ? r.value : -3;
      },
      timeoutMs);
}
