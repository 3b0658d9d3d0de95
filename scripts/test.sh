#!/bin/sh
# Runs every test: the checks of the sources (scripts/lint.sh), the host tests over the
# scripted system, the fuzz-corpus replay, and the checks of the shipped PE32 and of its
# 64-bit twin, each with firstline-check.exe run against it under Wine, and the PE32's
# own bytes on a CPU emulator. Prints how long each part took, how much of the shipped
# PE32's code the emulated runs execute, and how many emulated runs and calls were checked.
#
# The parts run in two lanes side by side. The first installs the tools (set-up's "tools"
# stage: cross compilers, Wine, the checkers), then builds the shipped PE32 while set-up
# prepares the 32-bit path (Debian's 32-bit Wine under qemu), then runs the PE32's tests,
# most of their time spent in Wine, one program after another under qemu, on about one
# core. The second runs host and fuzz meanwhile, then lint once the tools are in, then the
# 64-bit twin's build and tests once the 32-bit path is ready, in a Wine prefix of its
# own (build/wine-prefix-win64), so that no prefix serves two parts at once. Each part's
# output goes to build/test-logs/<part>.log and is shown only when the part fails.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)
scripts/setup.sh host
echo "== setup of the host's tools: $(($(date +%s) - started)) s"
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

# shown <part>: what the summary shows of a part that passed.
shown() {
  case $1 in
    lint | setup-*)
      grep -E '^(lint|setup):' "$logs/$1.log" || true
      return
      ;;
  esac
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

echo "== the tools, the PE32's build and tests beside host, fuzz, lint and the twin's"
tools=$logs/tools.done ready=$logs/32-bit.done
(
  # Whatever the end, the lane leaves both marks, so that the other never waits in vain.
  trap 'touch "$tools" "$ready"' EXIT
  part setup-tools scripts/setup.sh tools
  touch "$tools"
  part setup-32-bit scripts/setup.sh 32-bit &
  setup=$!
  built=0
  part win32-build sh -c 'cmake --preset win32 && cmake --build --preset win32' || built=1
  prepared=0
  wait "$setup" || prepared=1
  touch "$ready"
  [ $built -eq 0 ] && [ $prepared -eq 0 ] && part win32 ctest --preset win32
) &
pe32=$!
# waitFor <file>: until the first lane has made that mark.
waitFor() {
  while [ ! -e "$1" ]; do sleep 1; done
}
status=0
{
  part host cmake --workflow --preset host && part fuzz cmake --workflow --preset fuzz &&
    waitFor "$tools" && part lint scripts/lint.sh && waitFor "$ready" &&
    part win64 env FIRSTLINE_WINE_PREFIX=wine-prefix-win64 cmake --workflow --preset win64
} || status=1
wait "$pe32" || status=1
if [ $status -ne 0 ]; then
  echo "== FAILED after $(($(date +%s) - started)) s"
  exit 1
fi
echo "== all tests passed in $(($(date +%s) - started)) s"
