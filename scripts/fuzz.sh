#!/bin/sh
# Fuzzes every fuzz target for the given number of minutes each (default 2), starting
# from the committed seeds. New inputs go to build/fuzz-finds/<target>/corpus, never into
# the committed corpus; inputs that fail a check go to build/fuzz-finds/<target>/failures,
# and fuzzing goes on after a failure. Running it again carries on from the earlier finds.
set -eu
cd "$(dirname "$0")/.."
minutes=${1:-2}
targets="command_tail_fuzz open_read_close_fuzz"

scripts/setup.sh
echo "== building the fuzz targets (preset fuzz, build/fuzz)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

for target in $targets; do
  finds=build/fuzz-finds/$target
  mkdir -p "$finds/corpus" "$finds/failures"
  echo "== $target: fuzzing for $minutes minute(s); log in $finds/log"
  build/fuzz/tests/fuzz/$target -fork=1 -ignore_crashes=1 -max_total_time=$((minutes * 60)) \
    -artifact_prefix="$finds/failures/" "$finds/corpus" "tests/fuzz/corpus/$target" \
    >"$finds/log" 2>&1 || true
  executions=$(grep -oE '^#[0-9]+' "$finds/log" | tail -n 1 | tr -d '#')
  echo "   ${executions:-0} executions; $(ls "$finds/corpus" | wc -l) inputs in $finds/corpus"
  failures=$(ls "$finds/failures" | wc -l)
  echo "   $failures failing input(s) in $finds/failures"
  # What each failing input breaks, counted.
  for failure in "$finds"/failures/*; do
    [ -f "$failure" ] || continue
    build/fuzz/tests/fuzz/$target "$failure" 2>&1 |
      grep -m 1 -E '^/.*: |ERROR: (Address|UndefinedBehavior)Sanitizer|runtime error' || true
  done | sed -E 's/^[^ ]*:[0-9]+: //' | sort | uniq -c | sed 's/^/  /'
done
