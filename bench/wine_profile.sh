#!/bin/sh
# Where firstline's time and page faults go, beside the gated floor's, counted by perf
# from the Linux side. Wine gives no page-fault count of its own (GetProcessMemoryInfo
# reports a PageFaultCount of 0), but every Wine process is a Linux process whose faults
# and CPU samples perf can see and place: in the kernel (page faults or system calls), in
# the program's own image, in Wine's C library, or in the rest of Wine.
# Run it inside xvfb-run (the box needs a display); scripts/bench.sh does.
# Usage: bench/wine_profile.sh <win64 build folder> <data folder> <results folder> [pairs]
#
# Each measurement is one start_to_box.exe run of that many pairs (default 2) after its
# warm-up pair; the figures are per run, the warm-up runs included. Last, it runs
# fresh_storage.exe (see its source) for what fresh storage costs in wall time.
# Writes <results>/profile.txt, one key=value line each:
#   faults_<program>_<file>          page faults (perf's page-faults event, every one)
#   cpu_<part>_<program>_<file>      CPU milliseconds (cpu-clock samples at $frequency Hz)
# <program> is firstline or gated_floor, <file> long or short, and <part> one of
#   kernel_faults    kernel code under a page fault
#   kernel_calls     the rest of the kernel code under a system call
#   kernel_other     kernel code under neither (interrupts, scheduling)
#   zero_fill        Wine's C library (ucrtbase.dll): the string allocator's zero fill
#   own_copying      the program's image, at its rep movs and rep stos instructions
#   own_rest         the program's image elsewhere: scanning, the gate, the loops
#   libraries        everything else: Wine's DLLs and Unix libraries, the C library
#   total            all of these
#   fresh_ms_per_mib_one_block, fresh_ms_per_mib_1mib_blocks   from fresh_storage.exe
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
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

firstlineExe=$build/firstline.exe
floorExe=$build/bench/windows/gated_floor.exe

# record <name> <file> <perf options...>: one pair of firstline and the gated floor on
# the file, under perf record; the data goes to <results>/<name>.data.
record() {
  name=$1
  file=$2
  shift 2
  echo "  $name: perf record $* on $file"
  (cd "$data" && perf record "$@" -o "$results/$name.data" -- \
    "$WINE64" "$build/bench/windows/start_to_box.exe" "$(windows_path "$results/$name.txt")" "$pairs" \
    firstline box "\"$(windows_path "$firstlineExe")\" $file" \
    gated_floor exit "\"$(windows_path "$floorExe")\" $file") >"$results/$name.log" 2>&1 || {
    echo "wine_profile: $name failed:" >&2
    cat "$results/$name.log" >&2
    exit 1
  }
}

# The program's image as Wine maps it: "<start> <end> <rep addresses...>", all in
# 16-digit hex, so that awk can compare addresses as strings.
image() {
  x86_64-w64-mingw32-objdump -p "$1" | awk '
    function Hex(x) { return substr("0000000000000000", 1, 16 - length(x)) tolower(x) }
    /^ImageBase/ { base = $2 }
    /^SizeOfImage/ { size = $2 }
    END {
      # base + size, added digit by digit in hex.
      digits = "0123456789abcdef"; b = Hex(base); s = Hex(size); carry = 0; end = ""
      for (i = 16; i >= 1; --i) {
        sum = index(digits, substr(b, i, 1)) - 1 + index(digits, substr(s, i, 1)) - 1 + carry
        carry = int(sum / 16); end = substr(digits, sum % 16 + 1, 1) end
      }
      printf "%s %s", b, end
    }'
  x86_64-w64-mingw32-objdump -d "$1" | awk '
    /[ \t]rep (movs|stos)/ { sub(":", "", $1); printf " %s", substr("0000000000000000", 1, 16 - length($1)) $1 }'
  echo
}

# Each program runs once in every pair and once in the warm-up pair.
runs=$((pairs + 1))

# Page faults per run of each program: every sample of a process counts for the name
# it ends with (a new Wine process first runs under its loader's name).
faults() {
  perf script -i "$results/$1.data" -F comm,pid 2>/dev/null | awk -v file="$2" -v runs="$runs" '
    { pid = $NF; count[pid]++; name[pid] = $1 }
    END {
      for (pid in count) sum[name[pid]] += count[pid]
      printf "faults_firstline_%s=%.0f\n", file, sum["firstline.exe"] / runs
      printf "faults_gated_floor_%s=%.0f\n", file, sum["gated_floor.exe"] / runs
    }'
}

# CPU milliseconds per run of each program, by where each sample's innermost frame was.
cpu() {
  perf script -i "$results/$1.data" -F comm,pid,ip,sym,dso 2>/dev/null | awk \
    -v file="$2" -v runs="$runs" -v ms="$(awk "BEGIN { print 1000 / $frequency }")" \
    -v firstlineImage="$(image "$firstlineExe")" -v floorImage="$(image "$floorExe")" '
    function Hex(x) { return substr("0000000000000000", 1, 16 - length(x)) x }
    function Load(text, program,   fields, n, i) {
      n = split(text, fields, " ")
      imageStart[program] = fields[1]; imageEnd[program] = fields[2]
      for (i = 3; i <= n; ++i) rep[program, fields[i]] = 1
    }
    function Part(program,   ip) {
      if (top ~ /\(\[kernel\.kallsyms\]\)$/) {
        if (faulted) return "kernel_faults"
        return called ? "kernel_calls" : "kernel_other"
      }
      split(top, frame, " "); ip = Hex(frame[1])
      if (program != "" && ip >= imageStart[program] && ip < imageEnd[program]) {
        return ((program, ip) in rep) ? "own_copying" : "own_rest"
      }
      if (top ~ /ucrtbase\.dll\)$/) return "zero_fill"
      return "libraries"
    }
    function Flush() {
      if (pid != "") samples[pid, Part(programOf[comm])]++
      pid = ""
    }
    BEGIN {
      Load(firstlineImage, "firstline"); Load(floorImage, "gated_floor")
      programOf["firstline.exe"] = "firstline"; programOf["gated_floor.exe"] = "gated_floor"
      split("kernel_faults kernel_calls kernel_other zero_fill own_copying own_rest libraries", parts, " ")
    }
    /^[^ \t]/ { Flush(); comm = $1; pid = $2; name[pid] = comm; top = ""; faulted = 0; called = 0; next }
    /^[ \t]+[0-9a-f]+ / {
      if (top == "") { top = $0; sub(/^[ \t]+/, "", top) }
      if ($0 ~ /exc_page_fault|handle_mm_fault/) faulted = 1
      if ($0 ~ /do_syscall_64/) called = 1
      next
    }
    /^$/ { Flush() }
    END {
      Flush()
      for (key in samples) {
        split(key, k, SUBSEP); program = programOf[name[k[1]]]
        if (program != "") total[program, k[2]] += samples[key]
      }
      for (p = 1; p <= 2; ++p) {
        program = p == 1 ? "firstline" : "gated_floor"
        sum = 0
        for (i = 1; i <= 7; ++i) {
          value = total[program, parts[i]] * ms / runs; sum += value
          printf "cpu_%s_%s_%s=%.0f\n", parts[i], program, file, value
        }
        printf "cpu_total_%s_%s=%.0f\n", program, file, sum
      }
    }'
}

record faults-long long.txt -e page-faults -c 1
record faults-short short.txt -e page-faults -c 1
record cpu-long long.txt -g -e cpu-clock -F "$frequency"
record cpu-short short.txt -g -e cpu-clock -F "$frequency"
{
  faults faults-long long
  faults faults-short short
  cpu cpu-long long
  cpu cpu-short short
  "$WINE64" "$build/bench/windows/fresh_storage.exe" | tr -d '\r'
} >"$results/profile.txt"
