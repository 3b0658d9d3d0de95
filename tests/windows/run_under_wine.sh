#!/bin/sh
# Runs firstline-check.exe under Wine the way a user runs it on Windows: copied beside
# the firstline.exe under test into a folder of its own, started from there with no
# arguments, on a virtual X display. Fails unless the check passes, its report beside
# it agrees, and the run leaves nothing in the prefix's temporary folder.
# Usage: run_under_wine.sh <source dir> <firstline-check.exe> <firstline.exe> <work dir>
#        [check options, such as --only=pipe]
# Uses the project's Wine prefix (build/wine-prefix; FIRSTLINE_WINE_PREFIX names another
# under build/) and stops its wineserver at the end.
set -eu
if [ -z "${FIRSTLINE_CHECK_DISPLAY:-}" ]; then
  FIRSTLINE_CHECK_DISPLAY=xvfb exec xvfb-run -a sh "$0" "$@"
fi
root=$(realpath "$1") check=$(realpath "$2") program=$(realpath -m "$3") work=$(realpath -m "$4")
shift 4

[ -f "$program" ] || { echo "run_under_wine: $program: not found"; exit 1; }
FIRSTLINE_ROOT=$root . "$root/scripts/wine_env.sh"
trap 'wineserver -k 2>/dev/null || true' EXIT
if /usr/bin/python3 "$root/tools/pe_image.py" is-pe32 "$check" && [ -z "$WINE32_RUNS" ]; then
  echo "run_under_wine: $check is a PE32, and 32-bit programs cannot run here: see scripts/setup.sh"
  exit 1
fi

rm -rf "$work"
mkdir -p "$work/kit"
cp "$check" "$work/kit/firstline-check.exe"
cp "$program" "$work/kit/firstline.exe"
# Where the check makes its fixtures: the Windows user's temporary folder in the prefix.
temp=$WINEPREFIX/drive_c/users/$(id -un)/Temp
before=$(ls -d "$temp"/firstline-check-* 2>/dev/null || true)

# Wine's background processes inherit the check's handles and would hold a pipe open,
# so its output goes to a file.
status=0
(cd "$work/kit" && "$WINE64" firstline-check.exe "$@" >"$work/check.log" 2>&1 </dev/null) ||
  status=$?
cat "$work/check.log"
/usr/bin/python3 "$root/tests/windows/read_report.py" "$work/kit/firstline-check-report.xml" \
  "$status" || exit 1
after=$(ls -d "$temp"/firstline-check-* 2>/dev/null || true)
if [ "$after" != "$before" ]; then
  echo "run_under_wine: the check left $after behind"
  exit 1
fi
exit "$status"
