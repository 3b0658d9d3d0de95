#!/bin/sh
# Where firstline's time and page faults go on the long line, beside those of the floor
# that keeps the rules there (exact_line_floor.exe), counted by perf from the Linux side.
# Both start up and show the box alike, so what firstline spends beyond the floor is its
# reader's. Wine gives no page-fault count of its own (GetProcessMemoryInfo
# reports a PageFaultCount of 0), but every Wine process is a Linux process whose faults
# and CPU samples perf can see and place: in the kernel (page faults or system calls), in
# the program's own image, in Wine's C library, or in the rest of Wine.
# Run it on a virtual display, scripts/virtual_display.sh (the box needs one);
# scripts/bench.sh does.
# Usage: bench/wine_profile.sh <win64 build folder> <data folder> <results folder> [pairs]
#
# Each measurement is one start_to_box.exe run of that many pairs (default 2) after its
# warm-up pair; the figures are per run, the warm-up runs included. Last, it runs
# fresh_storage.exe (see its source) for what fresh storage costs in wall time.
# Writes <results>/profile.json (bench/perf_parts.py sorts the samples and says what each
# figure is: page faults and CPU milliseconds per run, by program, file and part) and
# <results>/fresh_storage.json (see fresh_storage.cpp); perf's recordings stay beside them.
set -eu
build=$1
data=$2
results=$3
pairs=${4:-2}
frequency=2000
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$results"

export FIRSTLINE_WINE_PREFIX=wine-prefix-bench
export FIRSTLINE_ROOT="$root"
# shellcheck source=scripts/wine_env.sh
. "$root/scripts/wine_env.sh"
trap stop_wine EXIT

firstlineExe=$build/firstline.exe
floorExe=$build/bench/windows/exact_line_floor.exe

# record <name> <file> <perf options...>: one pair of firstline and the floor on the
# file, under perf record; the data goes to <results>/<name>.data.
record() {
  name=$1
  file=$2
  shift 2
  echo "  $name: perf record $* on $file"
  (cd "$data" && perf record "$@" -o "$results/$name.data" -- \
    "$WINE64" "$build/bench/windows/start_to_box.exe" "$(windows_path "$results/$name.json")" "$pairs" \
    firstline box "\"$(windows_path "$firstlineExe")\" $file" \
    exact_line_floor box "\"$(windows_path "$floorExe")\" $file") >"$results/$name.log" 2>&1 || {
    echo "wine_profile: $name failed:" >&2
    cat "$results/$name.log" >&2
    exit 1
  }
}

# Each program runs once in every pair and once in the warm-up pair.
runs=$((pairs + 1))

record faults-long long.txt -e page-faults -c 1
record cpu-long long.txt -g -e cpu-clock -F "$frequency"
"$WINE64" "$build/bench/windows/fresh_storage.exe" "$(windows_path "$results/fresh_storage.json")" \
  >"$results/fresh_storage.log" 2>&1 || {
  echo "wine_profile: fresh_storage.exe failed:" >&2
  cat "$results/fresh_storage.log" >&2
  exit 1
}
echo "  sorting the samples: $results/profile.json"
/usr/bin/python3 "$root/bench/perf_parts.py" --runs "$runs" --frequency "$frequency" \
  --program firstline="$firstlineExe" --program exact_line_floor="$floorExe" \
  --faults long="$results/faults-long.data" --cpu long="$results/cpu-long.data" \
  "$results/profile.json"
