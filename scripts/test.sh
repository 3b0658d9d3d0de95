#!/bin/sh
# Runs every test: the checks of the sources (scripts/lint.sh), the host tests over the
# scripted system, the fuzz-corpus replay, and the checks of the shipped PE32 and of its
# 64-bit twin, each with firstline-check.exe run against it under Wine, and the PE32's
# own bytes on a CPU emulator. Prints how long each part took, how much of the shipped
# PE32's code the emulated runs execute, and how many emulated runs and calls were checked.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)
scripts/setup.sh
echo "== setup: $(($(date +%s) - started)) s"
began=$(date +%s)
scripts/lint.sh >build.lint.log 2>&1 || {
  cat build.lint.log
  echo "== lint: FAILED (log above)"
  exit 1
}
grep '^lint:' build.lint.log
rm -f build.lint.log
echo "== lint: $(($(date +%s) - began)) s"
for preset in host fuzz win32 win64; do
  echo "== $preset: configure, build, test"
  began=$(date +%s)
  cmake --workflow --preset "$preset" >"build.$preset.log" 2>&1 || {
    cat "build.$preset.log"
    echo "== $preset: FAILED (log above)"
    exit 1
  }
  grep -E 'tests passed|Test +#[0-9]+: (check_|release|pe32_|emulated_|shipped_)' "build.$preset.log" || true
  coverage=build/win32/tests/coverage/pe32-coverage.json
  if [ "$preset" = win32 ] && [ -f "$coverage" ]; then
    /usr/bin/python3 tests/coverage/pe32_coverage.py summary "$coverage"
  fi
  emulated=build/win32/tests/emulated/summary.txt
  if [ "$preset" = win32 ] && [ -f "$emulated" ]; then cat "$emulated"; fi
  rm -f "build.$preset.log"
  echo "== $preset: $(($(date +%s) - began)) s"
done
echo "== all tests passed in $(($(date +%s) - started)) s"
