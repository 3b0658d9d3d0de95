#!/bin/sh
# Runs every test: the checks of the sources (scripts/lint.sh), the host tests over the
# scripted system, the fuzz-corpus replay, and the checks of the shipped PE32 and of its
# 64-bit twin, each with firstline-check.exe run against it under Wine, and the PE32's
# own bytes on a CPU emulator. Prints how long each part took, how much of the shipped
# PE32's code the emulated runs execute, and how many emulated runs and calls were checked.
#
# The parts run in two lanes side by side. The Windows builds' tests (win32, then win64)
# spend most of their time in Wine, one program after another, its 32-bit half under
# qemu, on about one core; lint, host and fuzz take the other meanwhile. Wine is used in
# the first lane alone, so its prefix never serves two parts at once. Each part's output
# goes to build/test-logs/<part>.log and is shown only when the part fails.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)
scripts/setup.sh
echo "== setup: $(($(date +%s) - started)) s"
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

# shown <part>: what the summary shows of a part that passed.
shown() {
  if [ "$1" = lint ]; then
    grep '^lint:' "$logs/lint.log"
    return
  fi
  grep -E 'tests passed|Test +#[0-9]+: (check_|release|pe32_|emulated_|shipped_)' \
    "$logs/$1.log" || true
  coverage=build/win32/tests/coverage/pe32-coverage.json
  if [ "$1" = win32 ] && [ -f "$coverage" ]; then
    /usr/bin/python3 tests/coverage/pe32_coverage.py summary "$coverage"
  fi
  emulated=build/win32/tests/emulated/summary.txt
  if [ "$1" = win32 ] && [ -f "$emulated" ]; then cat "$emulated"; fi
}

# part <name> <command...>: runs one part and prints, in one piece, what it showed and how
# long it took, or its whole log when it failed.
part() {
  name=$1
  shift
  began=$(date +%s)
  if "$@" >"$logs/$name.log" 2>&1; then
    { shown "$name"; echo "== $name: $(($(date +%s) - began)) s"; } >"$logs/$name.summary"
    cat "$logs/$name.summary"
  else
    { cat "$logs/$name.log"; echo "== $name: FAILED (log above)"; } >"$logs/$name.summary"
    cat "$logs/$name.summary"
    return 1
  fi
}

echo "== win32 and win64 (configure, build, test) beside lint, host and fuzz"
(part win32 cmake --workflow --preset win32 && part win64 cmake --workflow --preset win64) &
windows=$!
status=0
part lint scripts/lint.sh && part host cmake --workflow --preset host &&
  part fuzz cmake --workflow --preset fuzz || status=1
wait "$windows" || status=1
if [ $status -ne 0 ]; then
  echo "== FAILED after $(($(date +%s) - started)) s"
  exit 1
fi
echo "== all tests passed in $(($(date +%s) - started)) s"
