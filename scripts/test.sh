#!/bin/sh
# Runs every test: the host tests over the scripted system, the fuzz-corpus replay, the
# checks of the shipped PE32 and of its 64-bit twin, and the end-to-end table under Wine
# against both (win32 builds the PE32 that win64's tests run). Prints how long each
# part took.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)
scripts/setup.sh
echo "== setup: $(($(date +%s) - started)) s"
for preset in host fuzz win32 win64; do
  echo "== $preset: configure, build, test"
  began=$(date +%s)
  cmake --workflow --preset "$preset" >build.$preset.log 2>&1 || {
    cat build.$preset.log
    echo "== $preset: FAILED (log above)"
    exit 1
  }
  grep -E 'tests passed|check_pe:|Test +#[0-9]+: wine' build.$preset.log || true
  rm -f build.$preset.log
  echo "== $preset: $(($(date +%s) - began)) s"
done
echo "== all tests passed in $(($(date +%s) - started)) s"
