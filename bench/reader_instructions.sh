#!/bin/sh
# Counts the instructions ReadLine spends per line byte, without the scripted system's
# own work. Usage: bench/reader_instructions.sh <read_line_cost program> <work folder>
#                                               [words|lf-lines] [line length]
# (shapes: see read_line_cost.cpp; the length defaults to 16 MiB)
#
# callgrind collects only while ReadLine runs (so the file set-up, the open and the close
# are left out); the inclusive cost of every call that the run-time makes into a system
# function (the scripted ones: SetFilePointer, ReadFile, the error-mode and last-error
# calls, the string allocator) is taken off. What remains is the reader's own code,
# the gate's included, divided by the line's length.
# Prints "key: value" lines; leaves the raw profile and an annotation in the work folder.
set -eu
program=$1
work=$2
shape=${3:-words}
length=${4:-$((16 * 1024 * 1024))}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

valgrind --tool=callgrind --toggle-collect='ReadLine(*' \
  --callgrind-out-file="$work/callgrind.out" "$program" "$length" "$shape" >"$work/valgrind.log" 2>&1 || {
  echo "reader_instructions: the program failed under callgrind:" >&2
  tail -20 "$work/valgrind.log" >&2
  exit 1
}

# Every function of the system interface, as the seam header declares them.
system_functions=$(sed -n 's/^FL_SYSTEM_API[^(]*[ *]\([A-Za-z0-9]*\)(.*/\1/p; s/^\[\[noreturn\]\] FL_SYSTEM_API[^(]*[ *]\([A-Za-z0-9]*\)(.*/\1/p' \
  "$root/runtime/platform/system_api.h" | tr '\n' ' ')

awk -v system_functions="$system_functions" -v lineBytes="$length" '
  # Compressed names: "(id) name" the first time, "(id)" afterwards; files and
  # functions are numbered apart.
  function Named(entry, kind,   id) {
    if (match(entry, /^\([0-9]+\)/)) {
      id = kind substr(entry, 2, RLENGTH - 2)
      if (length(entry) > RLENGTH) names[id] = substr(entry, RLENGTH + 2)
      return names[id]
    }
    return entry
  }
  function IsRunTime(file) { return file ~ /\/runtime\// && file !~ /memory_routines\.cpp$/ }
  BEGIN { n = split(system_functions, list, " "); for (i = 1; i <= n; ++i) isSystem[list[i]] = 1 }
  /^fl=/ { callerFile = Named(substr($0, 4), "file"); source = callerFile; next }
  /^(fi|fe)=/ { source = Named(substr($0, 4), "file"); next }
  /^(cfi|cfl)=/ { Named(substr($0, 5), "file"); next }
  /^fn=/ { caller = Named(substr($0, 4), "fn"); next }
  /^cfn=/ { callee = Named(substr($0, 5), "fn"); next }
  /^calls=/ { split(substr($0, 7), c, " "); callCount = c[1]; costLine = 1; next }
  costLine {
    costLine = 0
    if ((callee in isSystem) && !(caller in isSystem)) { systemCost += $2; systemCalls += callCount }
    if (callee ~ /^ReadLine\(/) readLine += $2
    # The product'"'"'s own memcpy and memset, as the run-time calls them...
    if ((callee == "memcpy" || callee == "memset") && IsRunTime(callerFile)) copyCost += $2
    next
  }
  # ...or has them inlined.
  /^[-+*0-9]/ && IsRunTime(callerFile) && source ~ /memory_routines\.cpp$/ { copyCost += $2 }
  /^summary:/ { collected = $2 }
  END {
    if (readLine == 0) { print "reader_instructions: no call of ReadLine in the profile" > "/dev/stderr"; exit 1 }
    printf "line_bytes: %.0f\n", lineBytes
    printf "collected: %.0f\n", collected
    printf "readline_inclusive: %.0f\n", readLine
    printf "system_calls: %.0f\n", systemCalls
    printf "system_inclusive: %.0f\n", systemCost
    printf "reader_own: %.0f\n", readLine - systemCost
    printf "instructions_per_byte: %.2f\n", (readLine - systemCost) / lineBytes
    printf "copy_instructions_per_byte: %.2f\n", copyCost / lineBytes
  }' "$work/callgrind.out"

# Where the reader's own instructions go: the costliest lines of read_line.cpp, per byte.
(cd "$root" && callgrind_annotate --inclusive=no --threshold=100 "$work/callgrind.out" \
  runtime/channels/read_line.cpp) >"$work/annotate.txt" 2>/dev/null
awk -v lineBytes="$length" '
  /-- (Auto|User)-annotated source: / { inFile = ($0 ~ /read_line\.cpp$/); next }
  inFile && /^ *[0-9][0-9,]* \( *[0-9.]+%\) / && !/%\) +=> / && !/events annotated$/ {
    cost = $1; gsub(",", "", cost)
    code = $0; sub(/^ *[0-9,]+ \( *[0-9.]+%\) +/, "", code)
    printf "hot_line: %.2f | %s\n", cost / lineBytes, code
  }' "$work/annotate.txt" | sort -t' ' -k2 -rn | head -6
