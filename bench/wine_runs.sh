#!/bin/sh
# The start-to-box timings under Wine, in the benchmarks' own prefix. Run it on a
# virtual display, scripts/virtual_display.sh (the boxes need one); scripts/bench.sh does.
# Usage: bench/wine_runs.sh <win64 build folder> <data folder> <results folder>
#                           <pairs on the long line> <pairs on the short line>
#                           [<the PE32 firstline.exe> <pairs for it>]
# Writes one JSON report per comparison into the results folder, <comparison>.json (its
# layout: see start_to_box.cpp), and start_to_box.exe's output beside it, <comparison>.log.
# Given the PE32, it also times its start, under 32-bit Wine, against the twin's.
set -eu
build=$1
data=$2
results=$3
longPairs=$4
shortPairs=$5
pe32=${6:-}
pe32Pairs=${7:-0}
root=$(cd "$(dirname "$0")/.." && pwd)

# A prefix of its own, so that a run of the end-to-end tests cannot disturb the timings.
export FIRSTLINE_WINE_PREFIX=wine-prefix-bench
export FIRSTLINE_ROOT="$root"
# shellcheck source=scripts/wine_env.sh
. "$root/scripts/wine_env.sh"
trap stop_wine EXIT

firstline=$(windows_path "$build/firstline.exe")
floor=$(windows_path "$build/bench/windows/floor.exe")
gated_floor=$(windows_path "$build/bench/windows/gated_floor.exe")
rules_floor=$(windows_path "$build/bench/windows/rules_floor.exe")
exact_line_floor=$(windows_path "$build/bench/windows/exact_line_floor.exe")
peer=$(windows_path "$build/bench/windows/peer.exe")

# compare <comparison> <pairs> <label A> <box|exit> <program A> <label B> <box|exit>
# <program B> <file>: both programs run on the file, named relative to the data folder.
compare() {
  report=$results/$1.json
  rm -f "$report"
  echo "  $1: $3 against $6 on $9, $2 pairs"
  (cd "$data" && "$WINE64" "$build/bench/windows/start_to_box.exe" "$(windows_path "$report")" "$2" \
    "$3" "$4" "\"$5\" $9" "$6" "$7" "\"$8\" $9" >"$results/$1.log" 2>&1) || {
    echo "wine_runs: $1 failed:" >&2
    cat "$results/$1.log" "$report" >&2 2>/dev/null || true
    exit 1
  }
}

# The floor that keeps the rules on the long line shows the box too: against it, what
# firstline's reader adds to what every program that keeps the rules pays.
compare long_vs_exact_line_floor "$longPairs" firstline box "$firstline" exact_line_floor box \
  "$exact_line_floor" long.txt
compare long_vs_floor "$longPairs" firstline box "$firstline" floor exit "$floor" long.txt
compare long_vs_gated_floor "$longPairs" firstline box "$firstline" gated_floor exit "$gated_floor" long.txt
compare gate_vs_floor "$longPairs" gated_floor exit "$gated_floor" floor exit "$floor" long.txt
compare short_vs_floor "$shortPairs" firstline box "$firstline" floor exit "$floor" short.txt
compare short_vs_peer "$shortPairs" firstline box "$firstline" peer box "$peer" short.txt
# The floor that keeps the rules shows the box too: against firstline, what the program's
# own code costs; against the peer, what the rules' calls cost on their own.
compare short_vs_rules_floor "$shortPairs" firstline box "$firstline" rules_floor box "$rules_floor" short.txt
compare rules_floor_vs_peer "$shortPairs" rules_floor box "$rules_floor" peer box "$peer" short.txt
if [ -n "$pe32" ]; then
  [ -n "$WINE32_RUNS" ] || { echo "wine_runs: 32-bit programs cannot run here" >&2; exit 1; }
  compare pe32_vs_twin "$pe32Pairs" pe32 box "$(windows_path "$pe32")" twin box "$firstline" short.txt
fi
