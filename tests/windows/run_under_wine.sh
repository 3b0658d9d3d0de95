#!/bin/sh
# Runs firstline-check.exe under Wine the way a user runs it on Windows: copied beside
# the firstline.exe under test into a folder of its own, started from there with no
# arguments, on a virtual X display. Fails unless the check passes, its report beside
# it agrees, and the run leaves nothing in the prefix's temporary folder.
#
# With --stop it stops the check with Ctrl+C once a case has run (Wine hands a SIGINT to
# a console program as its Ctrl+C event), and fails unless the check ends with exit code
# 3, says so, writes its report, and leaves nothing behind: no program of its own still
# running, nothing in the temporary folder.
#
# With --refused-debugger it gives the check's debugger no time to attach
# (FIRSTLINE_CHECK_ATTACH_MS=0), as where the system forbids debugging, and fails unless
# the check says so once, leaves every case that debugs firstline.exe out of its report,
# says so in its summary, and passes the rest. Without it (or --without-debugger among
# the check options), the debugger must attach.
#
# With --trace <folder> (a PE32 only) qemu logs the code of firstline.exe's .text as the
# check's runs execute it, one file per i386 process, <folder>/q-<pid>.log: each block
# when it is translated and every time it runs, unchained so that no run goes unlogged.
# tests/coverage/pe32_coverage.py reads them.
#
# Usage: run_under_wine.sh [--stop] [--refused-debugger] [--trace <folder>] <source dir>
#        <firstline-check.exe> <firstline.exe> <work dir> [check options, such as --only=pipe]
# Uses the project's Wine prefix (build/wine-prefix; FIRSTLINE_WINE_PREFIX names another
# under build/) and stops its wineserver at the end, removing the folder of its socket.
set -eu
if [ -z "${FIRSTLINE_CHECK_DISPLAY:-}" ]; then
  FIRSTLINE_CHECK_DISPLAY=xvfb exec sh "$(dirname "$0")/../../scripts/virtual_display.sh" \
    sh "$0" "$@"
fi
stop="" trace="" debugger=run
if [ "$1" = --stop ]; then
  stop=yes
  shift
fi
if [ "$1" = --refused-debugger ]; then
  debugger=refused
  shift
fi
if [ "$1" = --trace ]; then
  trace=$(realpath -m "$2")
  shift 2
fi
root=$(realpath "$1") check=$(realpath "$2") program=$(realpath -m "$3") work=$(realpath -m "$4")
shift 4
for option in "$@"; do
  [ "$option" != --without-debugger ] || debugger=left-out
done
fail() { echo "run_under_wine: $*"; exit 1; }

[ -f "$program" ] || fail "$program: not found"
FIRSTLINE_ROOT=$root . "$root/scripts/wine_env.sh"
trap stop_wine EXIT
if /usr/bin/python3 "$root/tools/pe_image.py" is-pe32 "$check" && [ -z "$WINE32_RUNS" ]; then
  fail "$check is a PE32, and 32-bit programs cannot run here: see scripts/setup.sh"
fi
if [ -n "$trace" ]; then
  /usr/bin/python3 "$root/tools/pe_image.py" is-pe32 "$program" ||
    fail "--trace: $program is no PE32, and only a PE32 runs under qemu"
  # Only the range of firstline's code is logged; the check is linked elsewhere.
  range=$(/usr/bin/python3 "$root/tests/coverage/pe32_coverage.py" range "$program")
  rm -rf "$trace"
  mkdir -p "$trace"
fi

rm -rf "$work"
mkdir -p "$work/kit"
cp "$check" "$work/kit/firstline-check.exe"
cp "$program" "$work/kit/firstline.exe"
# Where the check makes its fixtures: the Windows user's temporary folder in the prefix.
temp=$WINEPREFIX/drive_c/users/$(id -un)/Temp
before=$(ls -d "$temp"/firstline-check-* 2>/dev/null || true)

# The check's output goes to a file: Wine's background processes inherit its handles and
# would hold a pipe open. Its exit code goes to a file too, for the stop to wait on.
(
  cd "$work/kit"
  if [ -n "$trace" ]; then
    export QEMU_LOG=in_asm,exec,nochain QEMU_LOG_FILENAME="$trace/q-%d.log" QEMU_DFILTER="$range"
  fi
  if [ "$debugger" = refused ]; then
    export FIRSTLINE_CHECK_ATTACH_MS=0
  fi
  code=0
  "$WINE64" firstline-check.exe "$@" >"$work/check.log" 2>&1 </dev/null || code=$?
  echo "$code" >"$work/status"
) &

# ours <name>: the processes of that name that run in this prefix.
ours() {
  for pid in $(pgrep -x "$1" || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
      echo "$pid"
  done
  # A process of that name in another prefix, found last, is no failure of the search.
  return 0
}
if [ -n "$stop" ]; then
  waited=0
  until grep -q '^PASS\|^FAIL' "$work/check.log" 2>/dev/null; do
    [ $waited -lt 600 ] || fail "no case ran within 60 s"
    sleep 0.1
    waited=$((waited + 1))
  done
  # Under load the prefix may show more than one process of the check's name: each gets it.
  pids=$(ours firstline-check)
  [ -n "$pids" ] || fail "the check's process is not to be found"
  for pid in $pids; do kill -INT "$pid" 2>/dev/null || true; done
  waited=0
  until [ -f "$work/status" ]; do
    [ $waited -lt 300 ] || fail "still running 30 s after Ctrl+C"
    sleep 0.1
    waited=$((waited + 1))
  done
fi
wait
cat "$work/check.log"
status=$(cat "$work/status")
/usr/bin/python3 "$root/tests/windows/read_report.py" "$work/kit/firstline-check-report.xml" \
  "$status" "$debugger" || exit 1
after=$(ls -d "$temp"/firstline-check-* 2>/dev/null || true)
[ "$after" = "$before" ] || fail "the check left $after behind"
if [ "$debugger" = refused ]; then
  said=$(grep -c 'the debugger cannot attach to firstline.exe here' "$work/check.log" || true)
  [ "$said" -eq 1 ] || fail "the check said $said times that its debugger cannot attach, want once"
  grep -q 'the cases that debug firstline.exe were left out: the debugger cannot attach' \
    "$work/check.log" || fail "the summary does not say the debugged cases were left out"
fi
if [ -n "$stop" ]; then
  [ "$status" -eq 3 ] || fail "exit code $status after Ctrl+C, want 3"
  grep -q 'stopped before the end' "$work/check.log" || fail "the summary does not say it stopped"
  [ -z "$(ours firstline.exe)" ] || fail "a firstline.exe it started still runs"
  echo "run_under_wine: stopped with exit code 3, its report written, nothing left behind"
  exit 0
fi
exit "$status"
