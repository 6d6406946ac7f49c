# Steps the scripts share, sourced (never run) once `root` names the
# checkout: which Windows build runs here, ending the Wine servers a script
# used, the native programs, the tones a script sets and kq-analyze's report.
# Sets no shell option: each script keeps its own.
# shellcheck shell=bash
: "${root:?set root to the checkout before sourcing scripts/lib/common.sh}"

# kq_windows_arch NAME [x86|x64] [HINT]: prints the Windows build to use,
# x86 or x64: the choice, or, without one, x86 where this machine can run
# 32-bit programs and x64 otherwise (cmake/windows-arch decides and says why),
# then tells which on standard error. A choice that cannot be used returns
# windows-arch's status (3: x86 cannot run here, with HINT as a further line).
kq_windows_arch() {
  local who=$1 want=${2:-} hint=${3:-} chosen status=0
  chosen=$("$root/cmake/windows-arch" "$who" "$want") || status=$?
  if [ "$status" != 0 ]; then
    if [ "$status" = 3 ] && [ -n "$hint" ]; then echo "$who: $hint" >&2; fi
    return "$status"
  fi
  echo "$who: using the $chosen build (windows-$chosen)" >&2
  echo "$chosen"
}

# kq_windows_name x86|x64: the name Windows and Wine give that build's
# architecture (win32, win64), as a prefix's WINEARCH and a package's name use it.
kq_windows_name() { if [ "$1" = x64 ]; then echo win64; else echo win32; fi; }

# The Wine prefixes a script used: kq_end_wine ends their servers.
kq_wine_prefixes=()

# kq_end_wine: ends the Wine server (and with it the services) of each prefix
# in kq_wine_prefixes and waits for it to be gone, at most 10 s each.
# cmake/wine-run leaves them running detached, each for 30 s after its last
# program; a script ends them so that nothing of its run outlives it and no
# server still writes into a folder the script removes. For an EXIT trap.
kq_end_wine() {
  local prefix
  for prefix in "${kq_wine_prefixes[@]}"; do
    WINEPREFIX=$prefix timeout 10 wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix timeout 10 wineserver -w >/dev/null 2>&1 || true
  done
}

# kq_native_program BUILD NAME: where the native build BUILD puts the program
# NAME (kq-analyze, kq-render, kq-rawwav), in the folder named for its job.
kq_native_program() {
  case "$2" in
    kq-analyze) echo "$1/analyze/$2" ;;
    kq-render) echo "$1/render/$2" ;;
    kq-rawwav) echo "$1/demo/$2" ;;
    *) echo "kq_native_program: no program '$2'" >&2; return 2 ;;
  esac
}

# kq_expected_tones KQ_RENDER SCRIPT ARRAY: fills ARRAY with kq-analyze's
# options for the frequencies SCRIPT sets on each side (kq-render
# --list-tones runs the plug-in's own action steps on it): --expect-left 200
# --expect-right 210 ... A frequency the script set is a tone even where it
# falls on another's harmonic (1000 Hz is the 5th harmonic of 200 Hz).
# Returns kq-render's status when it fails.
kq_expected_tones() {
  local -n into=$3
  local listed side hz
  listed=$("$1" --list-tones "$2") || return
  into=()
  while read -r side hz; do
    [ -n "$side" ] || continue  # a script that sets no frequency lists nothing
    into+=("--expect-$side" "$hz")
  done <<<"$listed"
}

# kq_analyze_report KQ_ANALYZE WAV PREFIX [OPTION...]: measures WAV with
# kq-analyze and the OPTIONs, writing beside it PREFIXreport.json and
# PREFIXspectrum.png, and PREFIXreport.txt, the table, which is also shown.
# It runs in the WAV's folder, so that the report and the picture name the
# WAV alone; KQ_ANALYZE is an absolute path.
kq_analyze_report() {
  local analyze=$1 dir wav prefix=$3
  dir=$(dirname "$2")
  wav=$(basename "$2")
  shift 3
  (cd "$dir" && "$analyze" "$@" --json "$wav" >"${prefix}report.json" &&
    "$analyze" "$@" --plot "${prefix}spectrum.png" "$wav" | tee "${prefix}report.txt")
}
