#!/bin/sh
# Counts the instructions ReadLine spends per line byte, without the scripted system's
# own work. Usage: bench/reader_instructions.sh <read_line_cost program> <work folder>
#                                               [words|lf-lines] [line length] [sse2|pairs]
# (shapes and steps: see read_line_cost.cpp; the length defaults to 16 MiB, the step to
# the one the reset chooses for this CPU)
#
# callgrind collects only while ReadLine runs (so the file set-up, the open and the close
# are left out); the inclusive cost of every call that the run-time makes into a system
# function (the scripted ones: SetFilePointer, ReadFile, the error-mode and last-error
# calls, the string allocator) is taken off. What remains is the reader's own code,
# the gate's included, divided by the line's length.
# Prints one JSON object (its fields: bench/callgrind_cost.py); leaves the raw profile
# and valgrind's output in the work folder.
set -eu
program=$1
work=$2
shape=${3:-words}
length=${4:-$((16 * 1024 * 1024))}
step=${5:-}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Plain line numbers (--compress-pos=no), so that the profile's reader need not follow
# relative positions.
valgrind --tool=callgrind --toggle-collect='ReadLine(*' --compress-pos=no \
  --callgrind-out-file="$work/callgrind.out" "$program" "$length" "$shape" ${step:+"$step"} >"$work/valgrind.log" 2>&1 || {
  echo "reader_instructions: the program failed under callgrind:" >&2
  tail -20 "$work/valgrind.log" >&2
  exit 1
}
/usr/bin/python3 "$root/bench/callgrind_cost.py" "$root" "$work/callgrind.out" "$length" "$shape"
