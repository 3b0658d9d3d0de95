#!/bin/sh
# Runs every benchmark, prints the table and writes it, with the commands and the
# machine's facts, to docs/BENCHMARKS.md. Takes a few minutes; not part of the tests.
# Builds only into build/bench-*; Wine runs in its own prefix, build/wine-prefix-bench.
# Pairs per Wine comparison: BENCH_LONG_PAIRS (default 11), BENCH_SHORT_PAIRS (default 31);
# per perf profile: BENCH_PROFILE_PAIRS (default 4); the PE32's start against the twin's:
# BENCH_PE32_PAIRS (default 11).
set -eu
cd "$(dirname "$0")/.."
root=$PWD
longPairs=${BENCH_LONG_PAIRS:-11}
shortPairs=${BENCH_SHORT_PAIRS:-31}
profilePairs=${BENCH_PROFILE_PAIRS:-4}
pe32Pairs=${BENCH_PE32_PAIRS:-11}
results=$root/build/bench-results
data=$root/build/bench-data
mkdir -p "$results" "$data"
loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)

scripts/setup.sh

# quietly <log name> <command...>: runs the command with its output in the results
# folder, and shows that output only when it fails.
quietly() {
  log=$results/$1.log
  shift
  "$@" >"$log" 2>&1 || {
    cat "$log"
    echo "bench: failed: $* (log above)" >&2
    exit 1
  }
}

echo "== build: host benchmarks (build/bench-host), win64 twin and Windows-side programs (build/bench-win64), PE32 (build/bench-win32)"
quietly build-host cmake --preset host -B build/bench-host
quietly build-host-make cmake --build build/bench-host --target read_line_benchmark read_line_cost
quietly build-win64 cmake --preset win64 -B build/bench-win64
quietly build-win64-make cmake --build build/bench-win64 --target firstline start_to_box floor gated_floor peer fresh_storage
quietly build-win32 cmake --preset win32 -B build/bench-win32
quietly build-win32-make cmake --build build/bench-win32 --target firstline
# The peer as a PE32 for the size and import comparison, with the flags its CMake rule
# gives the 64-bit one.
mkdir -p build/bench-peer32
quietly build-peer32 i686-w64-mingw32-g++-posix -Os -Wall -Wextra -s -mwindows \
  -static-libgcc -static-libstdc++ bench/windows/peer.cpp -o build/bench-peer32/peer.exe

echo "== host: ReadLine on 1 KB, 1 MB and 16 MB lines (Google Benchmark)"
build/bench-host/bench/read_line_benchmark --benchmark_color=false >"$results/read_line_benchmark.txt" 2>&1 || {
  cat "$results/read_line_benchmark.txt"
  exit 1
}
summary() { sed -n "s/^summary: $1/\\1/p" "$results/read_line_benchmark.txt"; }
rate1k=$(summary 'line 1024 bytes: .* s per read, \([0-9.]*\) MB\/s.*')
rate1m=$(summary 'line 1048576 bytes: .* s per read, \([0-9.]*\) MB\/s.*')
rate16m=$(summary 'line 16777216 bytes: .* s per read, \([0-9.]*\) MB\/s.*')
timeRatio=$(summary 'time ratio 16 MB \/ 1 MB: \([0-9.]*\)')
hostPeak=$(summary 'peak storage for the 16 MB line: \([0-9.]*\) x its length')

echo "== host: instructions per line byte (callgrind, 16 MB lines of two shapes)"
figure() { sed -n "s/^$1: //p" "$2"; }
for shape in words lf-lines; do
  bench/reader_instructions.sh build/bench-host/bench/read_line_cost "$results/callgrind-$shape" \
    "$shape" >"$results/reader_instructions-$shape.txt"
done
# The same count on a 1 MiB line: how the reader's own work grows, free of timing noise.
bench/reader_instructions.sh build/bench-host/bench/read_line_cost "$results/callgrind-words-1m" \
  words $((1024 * 1024)) >"$results/reader_instructions-words-1m.txt"
instructionRatio=$(awk -v big="$(figure reader_own "$results/reader_instructions-words.txt")" \
  -v small="$(figure reader_own "$results/reader_instructions-words-1m.txt")" \
  'BEGIN { printf "%.2f", big / small }')
perByte=$(figure instructions_per_byte "$results/reader_instructions-words.txt")
copyPerByte=$(figure copy_instructions_per_byte "$results/reader_instructions-words.txt")
perByteLf=$(figure instructions_per_byte "$results/reader_instructions-lf-lines.txt")
copyPerByteLf=$(figure copy_instructions_per_byte "$results/reader_instructions-lf-lines.txt")
systemCalls=$(figure system_calls "$results/reader_instructions-words.txt")
hotLines=$(figure hot_line "$results/reader_instructions-words.txt" | head -4)
hotLinesLf=$(figure hot_line "$results/reader_instructions-lf-lines.txt" | head -4)

echo "== data: a 64 MiB file with LF-only line ends, and a one-line file (build/bench-data)"
longBytes=$((64 * 1024 * 1024))
if [ "$(stat -c %s "$data/long.txt" 2>/dev/null || echo 0)" -ne "$longBytes" ]; then
  # "Hello", a NUL, then lines of text ended by LF alone: one line of 64 MiB.
  { printf 'Hello\0'; yes 'the quick brown fox jumps over the lazy dog' | head -c $((longBytes - 6)); } \
    >"$data/long.txt"
fi
printf 'Corvantide release notes, version 1.4\r\n' >"$data/short.txt"
shortBytes=$(stat -c %s "$data/short.txt")

echo "== Wine: start to box, paired runs ($longPairs pairs on the long line, $shortPairs on the short one, $pe32Pairs of the PE32 against the twin)"
quietly wine-runs xvfb-run -a sh bench/wine_runs.sh "$root/build/bench-win64" "$data" "$results" \
  "$longPairs" "$shortPairs" "$root/build/bench-win32/firstline.exe" "$pe32Pairs"
cat "$results/wine-runs.log"
winefig() { sed -n "s/^summary .*$1=\\([0-9.]*\\).*/\\1/p" "$results/$2"; }
longFirstline=$(winefig median_ms_firstline long_vs_floor.txt)
longFloor=$(winefig median_ms_floor long_vs_floor.txt)
longRatio=$(winefig median_ratio long_vs_floor.txt)
longRange="$(winefig min_ratio long_vs_floor.txt)–$(winefig max_ratio long_vs_floor.txt)"
overGateRatio=$(winefig median_ratio long_vs_gated_floor.txt)
overGateFirstline=$(winefig median_ms_firstline long_vs_gated_floor.txt)
overGateMs=$(winefig median_ms_gated_floor long_vs_gated_floor.txt)
overGateRange="$(winefig min_ratio long_vs_gated_floor.txt)–$(winefig max_ratio long_vs_gated_floor.txt)"
gateRatio=$(winefig median_ratio gate_vs_floor.txt)
gateMs=$(winefig median_ms_gated_floor gate_vs_floor.txt)
gateFloorMs=$(winefig median_ms_floor gate_vs_floor.txt)
fixedRatio=$(winefig median_ratio short_vs_floor.txt)
fixedFirstline=$(winefig median_ms_firstline short_vs_floor.txt)
fixedFloor=$(winefig median_ms_floor short_vs_floor.txt)
longPeak=$(winefig max_peak_working_set_firstline long_vs_floor.txt)
shortPeak=$(winefig max_peak_working_set_firstline short_vs_peer.txt)
shortFirstline=$(winefig median_ms_firstline short_vs_peer.txt)
shortPeer=$(winefig median_ms_peer short_vs_peer.txt)
shortRatio=$(winefig median_ratio short_vs_peer.txt)
shortRange="$(winefig min_ratio short_vs_peer.txt)–$(winefig max_ratio short_vs_peer.txt)"
pe32Ms=$(winefig median_ms_pe32 pe32_vs_twin.txt)
twinMs=$(winefig median_ms_twin pe32_vs_twin.txt)
pe32Ratio=$(winefig median_ratio pe32_vs_twin.txt)
pe32Range="$(winefig min_ratio pe32_vs_twin.txt)–$(winefig max_ratio pe32_vs_twin.txt)"
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
peakOverLength=$(calc %.2f "$longPeak / $longBytes")
peakAboveShort=$(calc %.2f "($longPeak - $shortPeak) / $longBytes")
longPeakMb=$(calc %.1f "$longPeak / 1048576")
shortPeakMb=$(calc %.1f "$shortPeak / 1048576")

echo "== Wine: page faults and CPU time by part, under perf ($profilePairs pairs and a warm-up pair each)"
quietly wine-profile xvfb-run -a sh bench/wine_profile.sh "$root/build/bench-win64" "$data" "$results" \
  "$profilePairs"
prof() { sed -n "s/^$1=//p" "$results/profile.txt"; }
faultsLong=$(prof faults_firstline_long)
faultsShort=$(prof faults_firstline_short)
gateFaultsLong=$(prof faults_gated_floor_long)
gateFaultsShort=$(prof faults_gated_floor_short)
# The fresh memory that firstline touches for the line: its faults beyond the one-line
# file's, 4 KiB each.
touchedOverLength=$(calc %.2f "($faultsLong - $faultsShort) * 4096 / $longBytes")
touchedMib=$(calc %.0f "($faultsLong - $faultsShort) * 4096 / 1048576")
freshMs=$(prof fresh_ms_per_mib_one_block)
freshBlocksMs=$(prof fresh_ms_per_mib_1mib_blocks)
# profileRow <label> <part>: CPU ms per run of each program on each file, and what the
# long line adds to firstline beyond what it adds to the gated floor.
profileRow() {
  fl=$(prof "cpu_$2_firstline_long")
  fs=$(prof "cpu_$2_firstline_short")
  gl=$(prof "cpu_$2_gated_floor_long")
  gs=$(prof "cpu_$2_gated_floor_short")
  echo "| $1 | $fl | $gl | $fs | $gs | $(calc %.0f "($fl - $fs) - ($gl - $gs)") |"
}
profileTable=$(
  echo "| part (CPU ms per run) | firstline, 64 MiB line | gated floor, 64 MiB line | firstline, one-line file | gated floor, one-line file | what the line costs firstline beyond the gated floor |"
  echo "|---|---|---|---|---|---|"
  profileRow "kernel: page faults" kernel_faults
  profileRow "kernel: system calls" kernel_calls
  profileRow "kernel: other (interrupts, scheduling)" kernel_other
  profileRow "Wine's C library: the string allocator's zero fill" zero_fill
  profileRow "the program's image: copying (rep movs, rep stos)" own_copying
  profileRow "the program's image: the rest (scanning and storing, the gate, the loops)" own_rest
  profileRow "Wine's DLLs and Unix libraries, the C library" libraries
  profileRow "total" total
)
firstTouch=$(calc %.0f "$(prof cpu_kernel_faults_firstline_long) + $(prof cpu_zero_fill_firstline_long) - $(prof cpu_kernel_faults_firstline_short) - $(prof cpu_zero_fill_firstline_short)")

# The wall-time gap between firstline and the floor with the gate on the long line, in
# parts: start-up and the box (the one-line file), fresh storage (the faults at the
# allocator's rate), the program's own code (its image's CPU samples, long line less
# one-line file, beyond the gated floor's), and what is left.
gap=$(calc %.0f "$overGateFirstline - $overGateMs")
gapBudget=$(calc %.0f "0.10 * $overGateMs")
fixedPart=$(calc %.0f "$fixedFirstline - $fixedFloor")
freshPart=$(calc %.0f "$touchedMib * $freshMs")
ownPart=$(calc %.0f "$(prof cpu_own_copying_firstline_long) + $(prof cpu_own_rest_firstline_long) - $(prof cpu_own_copying_firstline_short) - $(prof cpu_own_rest_firstline_short) - ($(prof cpu_own_copying_gated_floor_long) + $(prof cpu_own_rest_gated_floor_long) - $(prof cpu_own_copying_gated_floor_short) - $(prof cpu_own_rest_gated_floor_short))")
restPart=$(calc %.0f "$gap - $fixedPart - $freshPart - $ownPart")
# What any reader pays that gives the line back as one block from this allocator:
# fresh storage for the line itself, and start-up and the box.
lineTextMs=$(calc %.0f "$longBytes / 1048576 * $freshMs")
leastRatio=$(calc %.2f "($overGateMs + $fixedPart + $lineTextMs) / $overGateMs")

echo "== sizes and imports of the PE32 builds"
firstline32=build/bench-win32/firstline.exe
peer32=build/bench-peer32/peer.exe
firstlineSize=$(stat -c %s "$firstline32")
peerSize=$(stat -c %s "$peer32")
# imports <exe>: one line per DLL, "DLL (n): function function ...".
imports() {
  i686-w64-mingw32-objdump -p "$1" | awk '
    /DLL Name:/ { dll = $3; order[++dlls] = dll; next }
    dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { names[dll] = names[dll] " " $3; count[dll]++ }
    /^[ \t]*$/ { dll = "" }
    END { for (i = 1; i <= dlls; ++i) printf "%s (%d):%s\n", order[i], count[order[i]], names[order[i]] }'
}
firstlineImports=$(imports "$firstline32")
peerImports=$(imports "$peer32")

echo "== where the bytes of the PE32 go, by section and by resource"
layout=$(bench/pe_size.sh "$firstline32")
layoutValue() { printf '%s\n' "$layout" | sed -n "s/^$1=//p"; }
layoutRows="| headers ($(layoutValue headers_used_bytes) bytes used) | $(layoutValue headers_file_bytes) | — |"
for section in $(layoutValue sections); do
  layoutRows="$layoutRows
| section .$section | $(layoutValue "section_${section}_file_bytes") | $(layoutValue "section_${section}_memory_bytes") |"
done
resourceRows=$(printf '%s\n' "$layout" | sed -n 's/^resource_\(.*\)_bytes=\(.*\)/| \1 | \2 |/p')
layoutSection=$(cat <<EOF
## Where the bytes of the PE32 go

firstline.exe ($(layoutValue file_bytes) bytes, \`$firstline32\`), by part of the file; each
section takes whole 512-byte blocks of the file:

| part | bytes in the file | bytes in memory |
|---|---|---|
$layoutRows

The resource section by resource:

| resource | bytes |
|---|---|
$resourceRows
EOF
)
importCount() { printf '%s\n' "$1" | sed -n 's/^[^ ]* (\([0-9]*\)).*/\1/p' | awk '{ s += $1 } END { print s }'; }
dllList() { printf '%s\n' "$1" | cut -d' ' -f1 | tr '\n' ' ' | sed 's/ $//'; }

# met <value> <limit>: "yes" when value <= limit.
met() { awk "BEGIN { print ($1 <= $2) ? \"yes\" : \"no\" }"; }

loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)

table=$(cat <<EOF
| figure | result | target | met |
|---|---|---|---|
| ReadLine, 1 KB line (host, scripted disk file) | $rate1k MB/s | — | — |
| ReadLine, 1 MB line (host, scripted disk file) | $rate1m MB/s | — | — |
| ReadLine, 16 MB line (host, scripted disk file) | $rate16m MB/s | — | — |
| time 16 MB line / time 1 MB line (host) | $timeRatio | ≤ 20 | $(met "$timeRatio" 20) |
| for comparison: ReadLine's own instructions, 16 MiB line / 1 MiB line (callgrind) | $instructionRatio | — | — |
| peak storage, 16 MB line (host) | $hostPeak × line length | ≤ 3 | $(met "$hostPeak" 3) |
| ReadLine's own instructions per line byte, 16 MB line of letters and spaces (callgrind, -Os) | $perByte (of which copying $copyPerByte) | ≤ 5 | $(met "$perByte" 5) |
| the same, 16 MB line of 44-byte LF-ended pieces (callgrind, -Os) | $perByteLf (of which copying $copyPerByteLf) | — | — |
| start to box, 64 MiB LF-only line: firstline / floor with the gate (Wine, median of $longPairs pairs) | $overGateRatio ($overGateFirstline ms / $overGateMs ms; pairs $overGateRange) | ≤ 1.10 | $(met "$overGateRatio" 1.10) |
| for comparison: firstline / floor, 64 MiB line (Wine, median of $longPairs pairs) | $longRatio ($longFirstline ms / $longFloor ms; pairs $longRange) | — | — |
| for comparison: floor with the gate / floor, 64 MiB line (Wine, median of $longPairs pairs) | $gateRatio ($gateMs ms / $gateFloorMs ms) | — | — |
| for comparison: firstline / floor, one-line file (Wine, median of $shortPairs pairs) | $fixedRatio ($fixedFirstline ms / $fixedFloor ms) | — | — |
| firstline's peak working set, 64 MiB line, above the $shortPeakMb MiB it peaks at on a one-line file (Wine) | $peakAboveShort × line length (in all $longPeakMb MiB = $peakOverLength × line length) | ≤ 2.1 | $(met "$peakAboveShort" 2.1) |
| page faults per run, 64 MiB line: firstline / floor with the gate (perf) | $faultsLong / $gateFaultsLong (one-line file: $faultsShort / $gateFaultsShort); firstline's beyond the one-line file: $touchedOverLength × the line in 4 KiB pages | — | — |
| start to box, one-line file ($shortBytes bytes): firstline / C-runtime peer (Wine, median of $shortPairs pairs) | $shortRatio ($shortFirstline ms / $shortPeer ms; pairs $shortRange) | ≤ 1.00 | $(met "$shortRatio" 1.00) |
| start to box, one-line file: the PE32 under 32-bit Wine, its i386 code run by qemu / the twin (median of $pe32Pairs pairs) | $pe32Ratio ($pe32Ms ms / $twinMs ms; pairs $pe32Range) | — | — |
| PE32 size: firstline.exe / peer.exe | $firstlineSize / $peerSize bytes | — | — |
| PE32 imports: firstline.exe / peer.exe | $(importCount "$firstlineImports") functions from $(dllList "$firstlineImports") / $(importCount "$peerImports") from $(dllList "$peerImports") | — | — |
EOF
)

cat >docs/BENCHMARKS.md <<EOF
# Benchmarks

Made by \`scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); run it again to renew every
figure here. It builds into \`build/bench-*\`, keeps raw output in \`build/bench-results/\`,
and takes a few minutes.

$table

Where the reader's own instructions go (callgrind, per line byte, the costliest lines of
\`runtime/channels/read_line.cpp\`, whose scan stores each word as it tests it; the copy into
the line's Text is the product's memcpy, outside this file), on letters and spaces:

\`\`\`
$hotLines
\`\`\`

and on 44-byte pieces ended by LF:

\`\`\`
$hotLinesLf
\`\`\`

## Where the time goes on the 64 MiB line

Start to box under Wine (medians of $longPairs pairs): firstline $overGateFirstline ms, the floor
with the gate, which makes only the calls the program must make, $overGateMs ms. firstline
takes $gap ms more; the target of 1.10 allows $gapBudget ms. In wall time, that gap is:

| part of the gap | ms | measured by |
|---|---|---|
| start-up and the box | $fixedPart | firstline less the plain floor on the one-line file ($fixedFirstline ms against $fixedFloor ms, medians of $shortPairs pairs): loading the GUI libraries, start-up, the box, whatever the line |
| fresh storage | $freshPart | firstline's page faults beyond the one-line file (perf, below), $touchedMib MiB of fresh pages, at the $freshMs ms per MiB that the string allocator takes under Wine to hand out fresh storage (\`fresh_storage.exe\`: 64 MiB as one block, best of 7 rounds; in blocks of 1 MiB, $freshBlocksMs ms per MiB) |
| the program's own code: scanning, storing, copying | $ownPart | CPU samples in the program's image, the long line less the one-line file, beyond the gated floor's (table below) |
| the rest | $restPart | the gap less the parts above; the pairs' spread is in the first table |

Any reader that hands the line back as one block from this allocator needs 64 MiB of fresh
storage for it ($lineTextMs ms at that rate) and pays for start-up and the box: on this
machine none comes closer to the floor with the gate than $leastRatio.

Page faults per run (perf's page-faults event, every fault of the process): firstline
$faultsLong on the 64 MiB line and $faultsShort on the one-line file, the floor with the gate
$gateFaultsLong and $gateFaultsShort. Beyond the one-line file firstline touches $touchedOverLength ×
the line in fresh pages.

CPU time of each program by where perf's samples fell (\`bench/wine_profile.sh\`: cpu-clock at
2000 Hz with kernel call chains, mean of $((profilePairs + 1)) runs of each program per file). First
touches of fresh pages (the kernel's page faults and Wine's zero fill, which writes every
page the string allocator hands out) come to $firstTouch ms per run here. Sampling slows
both programs, and the runs spread by some hundreds of milliseconds: read the rows as
where the time goes rather than to the millisecond.

$profileTable

## Imports of the two PE32 builds

firstline.exe ($firstlineSize bytes, \`$firstline32\`):

\`\`\`
$firstlineImports
\`\`\`

peer.exe ($peerSize bytes, \`$peer32\`):

\`\`\`
$peerImports
\`\`\`

$layoutSection

## Commands

\`scripts/bench.sh\` runs, in order (pairs: \`BENCH_LONG_PAIRS\`=$longPairs, \`BENCH_SHORT_PAIRS\`=$shortPairs,
\`BENCH_PROFILE_PAIRS\`=$profilePairs, \`BENCH_PE32_PAIRS\`=$pe32Pairs):

\`\`\`
cmake --preset host -B build/bench-host && cmake --build build/bench-host --target read_line_benchmark read_line_cost
cmake --preset win64 -B build/bench-win64 && cmake --build build/bench-win64 --target firstline start_to_box floor gated_floor peer fresh_storage
cmake --preset win32 -B build/bench-win32 && cmake --build build/bench-win32 --target firstline
i686-w64-mingw32-g++-posix -Os -Wall -Wextra -s -mwindows -static-libgcc -static-libstdc++ bench/windows/peer.cpp -o build/bench-peer32/peer.exe
build/bench-host/bench/read_line_benchmark --benchmark_color=false
bench/reader_instructions.sh build/bench-host/bench/read_line_cost build/bench-results/callgrind-words words
bench/reader_instructions.sh build/bench-host/bench/read_line_cost build/bench-results/callgrind-lf-lines lf-lines
bench/reader_instructions.sh build/bench-host/bench/read_line_cost build/bench-results/callgrind-words-1m words 1048576
xvfb-run -a sh bench/wine_runs.sh \$PWD/build/bench-win64 \$PWD/build/bench-data \$PWD/build/bench-results $longPairs $shortPairs \$PWD/build/bench-win32/firstline.exe $pe32Pairs
xvfb-run -a sh bench/wine_profile.sh \$PWD/build/bench-win64 \$PWD/build/bench-data \$PWD/build/bench-results $profilePairs
i686-w64-mingw32-objdump -p build/bench-win32/firstline.exe build/bench-peer32/peer.exe
bench/pe_size.sh build/bench-win32/firstline.exe
\`\`\`

## How each figure is taken

- **ReadLine on the host**: \`build/bench-host/bench/read_line_benchmark\` (source
  \`bench/read_line_benchmark.cpp\`; Google Benchmark). The run-time and the scripted system
  are built without sanitizers at -O2. Each read opens a scripted disk file holding one
  line without CR, reads it at record length 128 with ReadLine and closes it; the scripted
  system is renewed (untimed) before each read. Its own work, which traces every call,
  is most of the time measured: the MB/s say little about the reader, the ratio says
  whether its cost grows linearly. Peak storage is \`scripted::Os().PeakAllocatedBytes()\`
  over the line's length: the channel block and the line's storage at its largest,
  the pieces it was gathered in still held while its Text is filled.
- **Instructions per byte**: \`bench/reader_instructions.sh\` runs
  \`build/bench-host/bench/read_line_cost\` (a 16 MiB line, either letters and spaces
  only or the same text with an LF every 44 bytes, like the 64 MiB file below, whose
  LFs do not end the line; the run-time at -Os with
  link-time optimisation and the product's own memcpy and memset, the scripted system
  outside it) under \`valgrind --tool=callgrind --toggle-collect='ReadLine(*'\`, so that
  only ReadLine is counted, and takes off the inclusive cost of the $systemCalls calls it
  makes into scripted system functions. valgrind counts every byte that a \`rep movsb\`
  moves as one instruction; "copying" is what the product's memcpy and memset cost. The
  reader moves the line from the channel's buffer into its store a word at a time in its
  scan, so that copy is counted with the scan, not as copying.
  (valgrind 3.19 runs the gate's FNSAVE and FRSTOR as they are.)
- **Start to box under Wine**: \`bench/wine_runs.sh\` runs
  \`build/bench-win64/bench/windows/start_to_box.exe\` (source
  \`bench/windows/start_to_box.cpp\`) in the prefix \`build/wine-prefix-bench\` inside
  \`xvfb-run -a\`. A run's clock starts before CreateProcessA and stops when a visible
  \`#32770\` window of the new process is found (polled every millisecond), or, for the
  floor programs, when the process has ended; the box is then closed with IDOK. After one
  unrecorded warm-up pair, each pair runs both programs back to back, alternating which
  goes first; the figure is the median of the per-pair ratios, with the smallest and the
  largest ratio beside it. The peak working set is read with K32GetProcessMemoryInfo
  while the box is up: the whole Wine process, its DLLs included. The target of 1.10 is
  set against the floor with the gate: those are the calls the program must make.
  The shipped PE32 (\`build/bench-win32/firstline.exe\`) is timed the same way against
  the twin on the one-line file: its time is what one start of the 32-bit program costs
  here, through 32-bit Wine with every i386 instruction emulated by qemu.
- **Page faults and CPU time by part**: \`bench/wine_profile.sh\` runs start_to_box.exe
  with firstline and the floor with the gate under \`perf record\`, once with every page
  fault sampled and once with cpu-clock samples and kernel call chains, on each file.
  Wine reports no page faults to GetProcessMemoryInfo (PageFaultCount stays 0), so they
  are counted on the Linux side, per process. A sample in the kernel counts as a page
  fault when its call chain holds the fault handler, else as a system call when it holds
  the system-call entry; a sample in the program's image counts as copying when it sits
  on a \`rep movs\` or \`rep stos\` (found with objdump). Each figure is the mean per run;
  the last column takes off what the one-line file costs each program, so that start-up
  and the box drop out. Last, it runs \`build/bench-win64/bench/windows/fresh_storage.exe\`
  (source \`bench/windows/fresh_storage.cpp\`), which times SysAllocStringByteLen for 64 MiB
  of fresh storage, as one block and in blocks of 1 MiB, best of 7 rounds.
- **The floor** (\`bench/windows/floor.cpp\`): no C runtime, kernel32 only; CreateFileA,
  then SetFilePointer and ReadFile of 128 bytes to the end of the file, then ExitProcess.
  **The floor with the gate** (\`bench/windows/gated_floor.cpp\`) wraps each of those
  calls as the program's system-call gate does (FNSAVE, SetErrorMode, SetLastError; after
  the call FRSTOR, GetLastError, SetErrorMode), to show that part of the difference.
  Timed against the floor on the one-line file, firstline shows what it costs apart
  from the reading: loading ole32, oleaut32 and user32, start-up, and the box itself.
- **The peer** (\`bench/windows/peer.cpp\`): fopen, fgets into a buffer that doubles as
  needed, MessageBoxA; built with the same MinGW-w64 compilers at -Os, stripped, with
  the MinGW support libraries linked in. The x86-64 build runs under Wine; the i686 build
  (\`build/bench-peer32/peer.exe\`) is the one whose size and imports are shown, beside
  the PE32 firstline.exe built by the \`win32\` preset into \`build/bench-win32\`.
- The 64 MiB file is "Hello", a NUL, then text with LF-only line ends, so the whole file
  is one line and the box shows "Hello". The one-line file is one short line and CR LF.

## Machine

- CPU: $cpu, $(nproc) cores, $memory of memory; $(uname -sr); Debian $(cat /etc/debian_version)
- Load average (1, 5, 15 min) before: $loadBefore; after: $loadAfter. Other work on the
  machine while the benchmarks run shows as spread between the pairs.
- $(wine --version 2>/dev/null | head -1); $(g++ --version | head -1);
  $(x86_64-w64-mingw32-g++-posix --version | head -1); $(valgrind --version); perf $(perf --version | cut -d" " -f3);
  Google Benchmark $(dpkg-query -W -f='${Version}' libbenchmark-dev)
EOF

echo
echo "$table"
echo
echo "Written to docs/BENCHMARKS.md (raw output in build/bench-results/)."
