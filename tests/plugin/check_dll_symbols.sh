#!/usr/bin/env bash
# Reads the symbols and code of the DLL as the linker wrote it (with its
# symbols) and checks what its load and unload rely on but no test run can
# see (the design note "Load, start, stop and unload" in
# output/run_control.cpp):
# - no symbol of the posix thread library: it would keep a record and a TLS
#   index of the loading thread at every load;
# - no thread_local of the module's own: a thread's end would run module code
#   for it. The one emulated-TLS variable allowed is the C++ runtime's own
#   exception globals;
# - the system functions that a worker calls on its way out, after the module
#   may be gone, are read from the import table, so that they lie outside
#   the module's image: the worker's page is filled from the import table and
#   the worker without a page jumps through it, and no code uses the import
#   thunks that the import library links into the module;
# - on x86, the runtime's semaphores are made only through the recorder that
#   lets the unload close them.
set -euo pipefail
dll="$1"

offset=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
case "$(od -An -tx2 -j$((offset + 4)) -N2 "$dll" | tr -d ' ')" in
  014c) tools=i686-w64-mingw32; u=_ ;;
  8664) tools=x86_64-w64-mingw32; u= ;;
  *) echo "$dll: not a PE image of x86 or x86-64"; exit 1 ;;
esac
symbols=$("$tools-nm" "$dll")
[ -n "$symbols" ] || { echo "$dll: no symbols (a stripped DLL?)"; exit 1; }
code=$("$tools-objdump" -d --no-show-raw-insn "$dll")
fail=0

pthread=$(grep -ci pthread <<<"$symbols" || true)
if [ "$pthread" != 0 ]; then
  echo "$pthread symbols of the posix thread library:"; grep -i pthread <<<"$symbols" | head -5; fail=1
else
  echo "no symbol of the posix thread library"
fi

runtime_tls='__emutls_v._ZZN12_GLOBAL__N_110get_globalEvE6global'
own_tls=$(grep -o '__emutls_v\.[^ ]*' <<<"$symbols" | grep -vxF "$runtime_tls" | sort -u || true)
if [ -n "$own_tls" ]; then
  echo "thread_local variables in the module:"; echo "$own_tls"; fail=1
else
  echo "no thread_local of the module's own"
fi

# The body of one function of the disassembly, by its symbol.
body() { awk -v f="<$1>:" '$2 == f { on = 1; next } on && /^$/ { exit } on { print }' <<<"$code"; }
# A symbol's address as objdump prints it in operands (hex, no leading zeros).
address() { awk -v s="$1" '$NF == s { sub(/^0+/, "", $1); print $1; exit }' <<<"$symbols"; }

filler=$(body "$(awk '$NF ~ /MakeWorkerPage/ { print $NF; exit }' <<<"$symbols")")
direct=$(body kq_direct_playback_worker)
[ -n "$filler" ] || { echo "the code that fills the worker's page was not found"; fail=1; }
[ -n "$direct" ] || { echo "the routine of the worker without a page was not found"; fail=1; }

if [ "$u" = _ ]; then
  names=(SetEvent@4 waveOutClose@4 waveOutOpen@24 VirtualFree@12 LocalFree@4)
else
  names=(SetEvent waveOutClose waveOutOpen VirtualFree LocalFree)
fi
for name in "${names[@]}"; do
  plain=${name%@*}
  imp="__imp_$u$name"
  at=$(address "$imp")
  if [ -z "$at" ]; then
    echo "$plain is not imported"; fail=1; continue
  fi
  # x64 operands name the slot (<__imp_X>); x86 ones give its address.
  if ! grep -qE "<$imp>|\\*?0x$at\\b" <<<"$filler"; then
    echo "the worker's page does not take $plain from the import table"; fail=1
  fi
  thunk=$(address "$u$name")
  if [ -n "$thunk" ] && [ "$thunk" != 0 ]; then
    users=$(grep -E "<$u$name>|\\b0x$thunk\\b" <<<"$code" | grep -vE "^ *$thunk:|<$u$name>:\$" || true)
    if [ -n "$users" ]; then
      echo "code uses the import thunk of $plain, inside the module:"; echo "$users" | head -3; fail=1
    fi
  fi
done
imp_set=__imp_${u}${names[0]}
if grep -qE "jmp +\\*(0x[0-9a-f]+\\(%rip\\) +# [0-9a-f]+ <$imp_set>|0x$(address "$imp_set")\$)" <<<"$direct"; then
  echo "the worker without a page leaves through SetEvent from the import table"
else
  echo "the worker without a page does not leave through SetEvent from the import table"; fail=1
fi
[ "$fail" = 0 ] && echo "the exits' system functions come from the import table: ${names[*]}"

# x86: the runtime's semaphores reach the system only through the recorder
# that lets the unload close them (plugin/runtime_release.cpp).
if [ "$u" = _ ]; then
  slot=$(address __imp__CreateSemaphoreW@16)
  if [ -n "$slot" ]; then
    recorder=$(body _RecordRuntimeSemaphore@16)
    direct_users=$(grep -E "\\*0x$slot\\b" <<<"$code" | grep -vF -f <(printf '%s\n' "$recorder" | grep -E "\\*0x$slot\\b") || true)
    if [ -z "$recorder" ] || [ -n "$direct_users" ]; then
      echo "the runtime makes semaphores that the unload does not close:"; echo "$direct_users" | head -3; fail=1
    else
      echo "every semaphore of the runtime is recorded for the unload to close"
    fi
  fi
fi
exit $fail
