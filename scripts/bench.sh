#!/bin/sh
# Runs every benchmark, keeps each one's figures as JSON in build/bench-results/, and has
# bench/render_benchmarks.py write docs/BENCHMARKS.md from them (with the machine's facts,
# and the commands this script ran, which it notes there as it runs them), the page's
# words from bench/benchmarks.md.j2 and its targets from bench/benchmark_targets.json; the
# render fails, naming the figure, when one is missing.
# Takes a few minutes; not part of the tests.
# Builds everything it runs, from a fresh clone too, and only into build/bench-*; Wine
# runs in its own prefix, build/wine-prefix-bench.
# Pairs per Wine comparison: BENCH_LONG_PAIRS (default 11), BENCH_SHORT_PAIRS (default 31);
# per perf profile: BENCH_PROFILE_PAIRS (default 4); the PE32's start against the twin's:
# BENCH_PE32_PAIRS (default 11).
set -eu
cd "$(dirname "$0")/.."
root=$PWD
# The builds take every core; the timings run one program at a time.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
longPairs=${BENCH_LONG_PAIRS:-11}
shortPairs=${BENCH_SHORT_PAIRS:-31}
profilePairs=${BENCH_PROFILE_PAIRS:-4}
pe32Pairs=${BENCH_PE32_PAIRS:-11}
# Inside the project, as the page names them; each step runs from the project's root.
results=build/bench-results
data=build/bench-data
mkdir -p "$results" "$data"
loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)
# Figures of an earlier run must not stand in for ones this run failed to make.
rm -f "$results"/*.json "$results/commands.txt"

scripts/setup.sh

# The commands of the steps below as the page shows them, one a line, noted as each
# runs: every word quoted for the shell where it must be, and this clone's root written
# $PWD, so that each line runs from the project's root as it stands. The renderer takes
# them from commands.json, written from this file before it runs.
commands=$results/commands.txt

# shown <word>: the word as the page shows it.
shown() {
  case $1 in
    "$root"/*)
      # shellcheck disable=SC2016  # the page shows the variable, not its value
      printf '$PWD/'
      shown "${1#"$root"/}"
      ;;
    '' | *[!A-Za-z0-9_./=:,+@%^-]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
    *) printf '%s' "$1" ;;
  esac
}

# note [--then] [--into <file>] <command...>: notes the command, on a line of its own or,
# with --then, on the last one after "&&" (it runs only once that one has passed); with
# --into, its output going into the file.
note() {
  if [ "$1" = --then ]; then
    printf ' && ' >>"$commands"
    shift
  elif [ -s "$commands" ]; then
    printf '\n' >>"$commands"
  fi
  into=""
  if [ "$1" = --into ]; then
    into=$2
    shift 2
  fi
  separator=""
  for word in "$@"; do
    printf '%s' "$separator" >>"$commands"
    shown "$word" >>"$commands"
    separator=" "
  done
  if [ -n "$into" ]; then
    printf ' >' >>"$commands"
    shown "$into" >>"$commands"
  fi
}

# quietly [--then] <log name> <command...>: notes the command and runs it with its output
# in the results folder, and shows that output only when it fails.
quietly() {
  then=""
  if [ "$1" = --then ]; then
    then=--then
    shift
  fi
  log=$results/$1.log
  shift
  note $then "$@"
  "$@" >"$log" 2>&1 || {
    cat "$log"
    echo "bench: failed: $* (log above)" >&2
    exit 1
  }
}

# into <file> <command...>: notes the command and runs it with its output going into the
# file.
into() {
  output=$1
  shift
  note --into "$output" "$@"
  "$@" >"$output"
}

echo "== build: host benchmarks (build/bench-host), win64 twin and Windows-side programs (build/bench-win64), PE32, its copy with debug information and its emulated tests, fuzz target and count (build/bench-win32)"
# The tests' builds leave these programs out: each is built here by name.
quietly build-host cmake --preset host -B build/bench-host
quietly --then build-host-make cmake --build build/bench-host --target read_line_benchmark read_line_cost
quietly build-win64 cmake --preset win64 -B build/bench-win64
quietly --then build-win64-make cmake --build build/bench-win64 --target firstline start_to_box floor \
  gated_floor rules_floor exact_line_floor peer fresh_storage firstline_check exact_line_floor_calls
# With what `ctest -L emulated` runs there: the emulated tests' project (emulated_tests,
# the fuzz target among them, as scripts/fuzz.sh builds it) and the copy without
# optimisation that the coverage's report names functions by; then that project's
# counting program, which its own build leaves out.
quietly build-win32 cmake --preset win32 -B build/bench-win32
quietly --then build-win32-make cmake --build build/bench-win32 --target firstline firstline_debug \
  firstline_names emulated_tests
emulated=build/bench-win32/tests/emulated/build
quietly --then build-emulated-cost cmake --build "$emulated" --target shipped_bytes_cost
# The peer as a PE32 for the size and import comparison, with the flags its CMake rule
# gives the 64-bit one.
mkdir -p build/bench-peer32
quietly build-peer32 i686-w64-mingw32-g++-posix -Os -Wall -Wextra -s -mwindows \
  -static-libgcc -static-libstdc++ bench/windows/peer.cpp -o build/bench-peer32/peer.exe

echo "== host: ReadLine on 1 KB, 1 MB and 16 MB lines (Google Benchmark): read_line_benchmark.json"
quietly read_line_benchmark build/bench-host/bench/read_line_benchmark --benchmark_color=false \
  --benchmark_out="$results/read_line_benchmark.json" --benchmark_out_format=json

echo "== host: instructions per line byte (callgrind, 16 MB lines of two shapes): reader_instructions-*.json"
for shape in words lf-lines; do
  into "$results/reader_instructions-$shape.json" bench/reader_instructions.sh \
    build/bench-host/bench/read_line_cost "$results/callgrind-$shape" "$shape"
done
# The same count on a 1 MiB line: how the reader's own work grows, free of timing noise.
into "$results/reader_instructions-words-1m.json" bench/reader_instructions.sh \
  build/bench-host/bench/read_line_cost "$results/callgrind-words-1m" words $((1024 * 1024))

# The PE32 built here, so that its figures and the others on the page are of one file.
echo "== emulated: the shipped PE32's own instructions per line byte and per run: shipped_bytes_cost.json"
quietly shipped_bytes_cost "$emulated/shipped_bytes_cost" build/bench-win32/firstline.exe \
  build/bench-win32/tests/coverage/firstline-debug.exe \
  --benchmark_out="$results/shipped_bytes_cost.json" --benchmark_out_format=json

# The timed emulated steps are pinned to the last cores this process may run on, the same
# ones from run to run: one for the fuzz target, two for the emulated tests.
cores=$(/usr/bin/python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
fuzzCore=${cores##* }
otherCores=${cores% *}
if [ "$otherCores" = "$cores" ]; then
  echo "bench: the emulated tests are timed on two cores; this process may use core $cores alone" >&2
  exit 1
fi
suiteCores=${otherCores##* },$fuzzCore

echo "== emulated: the fuzz target as scripts/fuzz.sh 1 runs it, from the seeds, on core $fuzzCore: shipped_bytes_fuzz.json"
# A scratch corpus of its own, fresh each run, so that the figure is from the seeds alone;
# inputs it finds failing are kept in it, and fail the step.
fuzzScratch=build/bench-fuzz
quietly fuzz-scratch rm -rf "$fuzzScratch"
quietly --then fuzz-scratch-made mkdir -p "$fuzzScratch/corpus" "$fuzzScratch/failures"
into "$results/shipped_bytes_fuzz.json" bench/timed_run.py --log "$results/shipped_bytes_fuzz.log" \
  --libfuzzer "$fuzzScratch/failures" -- env FIRSTLINE_PE32=build/bench-win32/firstline.exe \
  FIRSTLINE_PE32_DEBUG=build/bench-win32/tests/coverage/firstline-debug.exe \
  taskset -c "$fuzzCore" "$emulated/shipped_bytes_fuzz" -fork=1 -ignore_crashes=1 \
  -max_total_time=60 -artifact_prefix="$fuzzScratch/failures/" "$fuzzScratch/corpus" \
  tests/fuzz/corpus/shipped_bytes_fuzz
quietly fuzz-scratch-removed rm -rf "$fuzzScratch"

echo "== emulated: ctest -L emulated, two tests at a time on cores $suiteCores: emulated_suite.json"
# As `ctest --preset win32 -L emulated` runs them (the preset's output on failure, and no
# tests an error), in the PE32's build here.
into "$results/emulated_suite.json" bench/timed_run.py --log "$results/emulated_suite.log" --ctest \
  -- env CTEST_PARALLEL_LEVEL=2 taskset -c "$suiteCores" ctest --test-dir build/bench-win32 \
  -L emulated --output-on-failure --no-tests=error

echo "== data: a 64 MiB file with LF-only line ends, and a one-line file (build/bench-data)"
longBytes=$((64 * 1024 * 1024))
if [ "$(stat -c %s "$data/long.txt" 2>/dev/null || echo 0)" -ne "$longBytes" ]; then
  # "Hello", a NUL, then lines of text ended by LF alone: one line of 64 MiB.
  { printf 'Hello\0'; yes 'the quick brown fox jumps over the lazy dog' | head -c $((longBytes - 6)); } \
    >"$data/long.txt"
fi
printf 'Corvantide release notes, version 1.4\r\n' >"$data/short.txt"

echo "== Wine: the floors that keep the rules make the calls they must (traced by firstline-check's debugger)"
quietly floor-calls env FIRSTLINE_WINE_PREFIX=wine-prefix-bench \
  ctest --test-dir build/bench-win64 -R '^(rules_floor|exact_line_floor)_calls$' --output-on-failure

echo "== Wine: start to box, paired runs ($longPairs pairs on the long line, $shortPairs on the short one, $pe32Pairs of the PE32 against the twin)"
quietly wine-runs sh scripts/virtual_display.sh sh bench/wine_runs.sh "$root/build/bench-win64" "$root/$data" \
  "$root/$results" "$longPairs" "$shortPairs" "$root/build/bench-win32/firstline.exe" "$pe32Pairs"
cat "$results/wine-runs.log"

echo "== Wine: page faults and CPU time by part, under perf ($profilePairs pairs and a warm-up pair each): profile.json, fresh_storage.json"
quietly wine-profile sh scripts/virtual_display.sh sh bench/wine_profile.sh "$root/build/bench-win64" "$root/$data" \
  "$root/$results" "$profilePairs"

echo "== sizes and imports of the PE32 builds: pe.json"
into "$results/pe.json" bench/pe_report.py firstline=build/bench-win32/firstline.exe \
  peer=build/bench-peer32/peer.exe

echo "== the run's settings and the machine: run.json"
into "$results/run.json" bench/run_facts.py --load-before "$loadBefore" \
  --pairs long="$longPairs" short="$shortPairs" profile="$profilePairs" pe32="$pe32Pairs" \
  --data long="$data/long.txt" short="$data/short.txt"

echo "== docs/BENCHMARKS.md from the figures in build/bench-results"
echo
note bench/render_benchmarks.py "$results" docs/BENCHMARKS.md
# The commands as the renderer reads them: {"commands": [<line>, ...]}.
/usr/bin/python3 -c 'import json, sys; json.dump({"commands": sys.stdin.read().split("\n")}, sys.stdout, indent=2)' \
  <"$commands" >"$results/commands.json"
bench/render_benchmarks.py "$results" docs/BENCHMARKS.md
