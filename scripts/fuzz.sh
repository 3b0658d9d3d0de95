#!/bin/sh
# Fuzzes every fuzz target for the given number of minutes each (default 2), starting
# from the committed seeds. New inputs go to build/fuzz-finds/<target>/corpus, never into
# the committed corpus; inputs that fail a check go to build/fuzz-finds/<target>/failures,
# and fuzzing goes on after a failure. Running it again carries on from the earlier finds.
# After every target has had its time, each kept failing input is run again: the script
# fails, naming the target and the inputs, when one still fails or libFuzzer stopped with
# an error, so a find fails it until the fault is fixed or the input is removed.
set -eu
cd "$(dirname "$0")/.."
minutes=${1:-2}
# The builds take every core.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
targets="command_tail_fuzz open_read_close_fuzz shipped_bytes_fuzz"

scripts/setup.sh
echo "== building the fuzz targets (preset fuzz, build/fuzz; the shipped PE32's in preset win32)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
# The shipped bytes' target runs build/win32/firstline.exe on the emulator: the win32
# build makes the PE32, its copy with debug information and the target.
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target firstline firstline_debug emulated_tests >/dev/null

failedTargets=""
for target in $targets; do
  program=build/fuzz/tests/fuzz/$target
  [ "$target" = shipped_bytes_fuzz ] && program=build/win32/tests/emulated/build/$target
  finds=build/fuzz-finds/$target
  mkdir -p "$finds/corpus" "$finds/failures"
  echo "== $target: fuzzing for $minutes minute(s); log in $finds/log"
  # With -ignore_crashes=1 libFuzzer ends with a non-zero status when it found any.
  status=0
  "$program" -fork=1 -ignore_crashes=1 -max_total_time=$((minutes * 60)) \
    -artifact_prefix="$finds/failures/" "$finds/corpus" "tests/fuzz/corpus/$target" \
    >"$finds/log" 2>&1 || status=$?
  executions=$(grep -oE '^#[0-9]+' "$finds/log" | tail -n 1 | tr -d '#')
  echo "   ${executions:-0} executions; $(find "$finds/corpus" -type f | wc -l) inputs in $finds/corpus"

  # Each kept failing input run once more: which still fail, and what each breaks.
  : >"$finds/failing"
  : >"$finds/broken"
  for failure in "$finds"/failures/*; do
    [ -f "$failure" ] || continue
    "$program" "$failure" >"$finds/replay.log" 2>&1 && continue
    echo "$failure" >>"$finds/failing"
    grep -m 1 -E '^/.*: |ERROR: (Address|UndefinedBehavior)Sanitizer|runtime error|ERROR: libFuzzer' \
      "$finds/replay.log" | sed -E 's/^[^ ]*:[0-9]+: //; s/^==[0-9]+== ?//' >>"$finds/broken" || true
  done
  failing=$(wc -l <"$finds/failing")
  if [ "$failing" -gt 0 ]; then
    echo "   FAILED: $failing input(s) still fail (all listed in $finds/failing), breaking:"
    sort "$finds/broken" | uniq -c | sed 's/^/  /'
    head -n 5 "$finds/failing" | sed 's/^/     /'
    [ "$failing" -le 5 ] || echo "     ... and $((failing - 5)) more"
    failedTargets="$failedTargets $target"
  elif [ "$status" -ne 0 ]; then
    echo "   FAILED: libFuzzer stopped with status $status; see $finds/log"
    failedTargets="$failedTargets $target"
  else
    echo "   no failing input"
  fi
done

if [ -n "$failedTargets" ]; then
  echo "fuzz: FAILED:$failedTargets; run a target on one of its inputs to see the failure, e.g." \
    "build/fuzz/tests/fuzz/<target> build/fuzz-finds/<target>/failures/<input>" >&2
  exit 1
fi
echo "fuzz: every target ran without a failing input"
