#!/bin/sh
# Starts firstline-check.exe under Wine beside the firstline.exe under test, stops it
# with Ctrl+C once it has run a case (Wine hands a SIGINT to a console program as its
# Ctrl+C event), and fails unless the check stops with exit code 3, says so in its
# report, and leaves nothing behind: no program of its own running, nothing in the
# prefix's temporary folder.
# Usage: stop_under_wine.sh <source dir> <firstline-check.exe> <firstline.exe> <work dir>
set -eu
if [ -z "${FIRSTLINE_CHECK_DISPLAY:-}" ]; then
  FIRSTLINE_CHECK_DISPLAY=xvfb exec xvfb-run -a sh "$0" "$@"
fi
root=$(realpath "$1") check=$(realpath "$2") program=$(realpath -m "$3") work=$(realpath -m "$4")
FIRSTLINE_ROOT=$root . "$root/scripts/wine_env.sh"
trap 'wineserver -k 2>/dev/null || true' EXIT
fail() { echo "stop_under_wine: $*"; cat "$work/check.log" 2>/dev/null; exit 1; }

rm -rf "$work"
mkdir -p "$work/kit"
cp "$check" "$work/kit/firstline-check.exe"
cp "$program" "$work/kit/firstline.exe"
temp=$WINEPREFIX/drive_c/users/$(id -un)/Temp
before=$(ls -d "$temp"/firstline-check-* 2>/dev/null || true)

(
  cd "$work/kit"
  code=0
  "$WINE64" firstline-check.exe >"$work/check.log" 2>&1 </dev/null || code=$?
  echo "$code" >"$work/status"
) &
# The check's own process: the one of that name that runs in this prefix.
ours() {
  for pid in $(pgrep -x "$1" || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
      echo "$pid"
  done
}
waited=0
until grep -q '^PASS\|^FAIL' "$work/check.log" 2>/dev/null; do
  [ $waited -lt 600 ] || fail "no case ran within 60 s"
  sleep 0.1
  waited=$((waited + 1))
done
pid=$(ours firstline-check)
[ -n "$pid" ] || fail "the check's process is not to be found"
kill -INT "$pid"
waited=0
until [ -f "$work/status" ]; do
  [ $waited -lt 300 ] || fail "still running 30 s after Ctrl+C"
  sleep 0.1
  waited=$((waited + 1))
done
cat "$work/check.log"
status=$(cat "$work/status")
[ "$status" -eq 3 ] || fail "exit code $status after Ctrl+C, want 3"
grep -q 'stopped before the end' "$work/check.log" || fail "the summary does not say it stopped"
/usr/bin/python3 "$root/tests/windows/read_report.py" "$work/kit/firstline-check-report.xml" \
  "$status" || exit 1
[ -z "$(ours firstline.exe)" ] || fail "a firstline.exe it started still runs"
after=$(ls -d "$temp"/firstline-check-* 2>/dev/null || true)
[ "$after" = "$before" ] || fail "it left $after behind"
echo "stop_under_wine: stopped with exit code 3, its report written, nothing left behind"
