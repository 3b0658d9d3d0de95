#!/bin/sh
# Proves that the emulated judge of the shipped PE32 bites. Each patch in tests/planted/
# plants one fault in the PE32's build alone (under #if defined(__i386__)); for each, a
# scratch clone of this commit with the patch applied must fail
# `ctest --preset win32 -L emulated` in a test that judges behaviour (emulated_tables or
# shipped_bytes_fuzz_corpus, not only the coverage page or the size), while lint and the
# host tests still pass. Prints, for each plant, the tests that failed, the first message
# and how long the emulated suite took; fails when a plant was not caught, was caught only
# by a test that does not judge behaviour, or broke lint or the host tests.
#
# Usage: scripts/plant_faults.sh [name...]   (default: every patch in tests/planted/)
# The clones are of the committed HEAD, in build/plants/<name>/; a patch that no longer
# applies says so. Takes a minute or two a plant; not part of the test command.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh >/dev/null
if [ $# -eq 0 ]; then
  set --
  for patch in tests/planted/*.patch; do set -- "$@" "$(basename "$patch" .patch)"; done
fi
failed=""
for name; do
  patch=$root/tests/planted/$name.patch
  dir=$root/build/plants/$name
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  git clone -q "$root" "$dir"
  logs=$dir/plant-logs
  mkdir -p "$logs"
  if ! git -C "$dir" apply "$patch" 2>"$logs/apply.log"; then
    echo "== $name: the patch does not apply to this commit"
    failed="$failed $name"
    continue
  fi
  (cd "$dir" && cmake --preset win32 && cmake --build --preset win32) >"$logs/build.log" 2>&1 || {
    echo "== $name: the PE32's build failed (log: build/plants/$name/plant-logs/build.log)"
    failed="$failed $name"
    continue
  }
  began=$(date +%s)
  caught=yes
  (cd "$dir" && ctest --preset win32 -L emulated --output-on-failure) >"$logs/emulated.log" 2>&1 ||
    caught=no
  took=$(($(date +%s) - began))
  # caught=no here means the suite failed, which is what the plant must bring about.
  failing=$(sed -n 's/^[[:space:]]*[0-9]* - \([a-z0-9_]*\) (Failed).*/\1/p' "$logs/emulated.log" |
    tr '\n' ' ' | sed 's/ $//')
  byBehaviour=no
  for test in $failing; do
    case $test in emulated_tables | shipped_bytes_fuzz_corpus) byBehaviour=yes ;; esac
  done
  lint=passed host=passed
  (cd "$dir" && scripts/lint.sh) >"$logs/lint.log" 2>&1 || lint=FAILED
  (cd "$dir" && cmake --workflow --preset host) >"$logs/host.log" 2>&1 || host=FAILED
  # The first message of a test that judges behaviour, emulated_tables' if it failed:
  # GoogleTest's after its "Failure" and "Failed" lines, the fuzz target's on the line
  # after the one that names it.
  first=$(awk '/Test +#[0-9]+: emulated_tables .*Failed/ { on = 1; next }
               /Test +#[0-9]+: / { on = 0 } on' "$logs/emulated.log" |
    grep -A2 -E 'Failure$' | grep -v -E 'Failure$|^Failed$|^--$' | head -n 1 | cut -c1-240)
  [ -n "$first" ] || first=$(grep -A1 -E 'went wrong:$' "$logs/emulated.log" |
    grep -v -E 'went wrong:$|^--$' | head -n 1 | cut -c1-240)
  if [ $caught = yes ]; then
    echo "== $name: NOT CAUGHT: the emulated suite passed in $took s"
    failed="$failed $name"
  elif [ $byBehaviour = no ]; then
    echo "== $name: caught only by ${failing:-a test that does not judge behaviour}, in $took s"
    failed="$failed $name"
  else
    echo "== $name: caught in $took s by $failing; lint $lint, host $host"
    echo "   $first"
  fi
  [ $lint = passed ] && [ $host = passed ] || failed="$failed $name"
done
if [ -n "$failed" ]; then
  echo "== plants not proven:$failed (logs in build/plants/<name>/plant-logs/)"
  exit 1
fi
echo "== every plant caught by a test that judges behaviour"
