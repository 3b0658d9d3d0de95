#!/bin/sh
# Runs the end-to-end driver under Wine on a virtual X display, against a 64-bit or a
# 32-bit firstline.exe.
# Usage: run_e2e.sh <source dir> <firstline_e2e.exe> <firstline.exe> <scratch dir>
#        [driver options, such as --gtest_filter=*pipe*]
# Uses the project's Wine prefix (build/wine-prefix; FIRSTLINE_WINE_PREFIX names another
# under build/) and stops its wineserver at the end.
set -eu
if [ -z "${FIRSTLINE_E2E_DISPLAY:-}" ]; then
  FIRSTLINE_E2E_DISPLAY=xvfb exec xvfb-run -a sh "$0" "$@"
fi
root=$(realpath "$1") driver=$(realpath "$2") program=$(realpath -m "$3")
scratch=$(realpath -m "$4")
shift 4
options=$*

[ -f "$program" ] || { echo "run_e2e: $program: not found (scripts/test.sh builds it)"; exit 1; }
FIRSTLINE_ROOT=$root . "$root/scripts/wine_env.sh"
if objdump -f "$program" | grep -q 'file format pei-i386$' && [ -z "$WINE32_RUNS" ]; then
  echo "run_e2e: $program is a PE32, and 32-bit programs cannot run here: see scripts/setup.sh"
  exit 1
fi
# The short drive: its root holds the cases with names of 255 bytes, whose full paths
# must stay within the 259 characters that Windows allows.
short_drive="$WINEPREFIX/dosdevices/s:"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -f "$short_drive"
}
trap cleanup EXIT

rm -rf "$scratch"
mkdir -p "$scratch/cases" "$scratch/short"
ln -sfn "$scratch/short" "$short_drive"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# Wine's background processes inherit the driver's handles and would hold a pipe open,
# so the report goes to a file.
cd "$scratch/cases"
status=0
set -f  # the options are words, not patterns
# shellcheck disable=SC2086
"$WINE64" "$(windows_path "$driver")" $options --short-root='S:\' "$(windows_path "$program")" \
  >"$scratch/driver.log" 2>&1 </dev/null || status=$?
cat "$scratch/driver.log"
exit $status
