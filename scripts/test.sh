#!/bin/sh
# Runs every test: the host tests over the scripted system, the checks of the shipped
# PE32 and of its 64-bit twin, and the end-to-end tests of the twin under Wine.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
for preset in host fuzz win32 win64; do
  echo "== $preset: configure, build, test"
  cmake --workflow --preset "$preset" >build.$preset.log 2>&1 || {
    cat build.$preset.log
    echo "== $preset: FAILED (log above)"
    exit 1
  }
  grep -E 'tests passed|check_pe:' build.$preset.log || true
  rm -f build.$preset.log
done
echo "== all tests passed"
