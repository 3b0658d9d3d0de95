#!/usr/bin/python3
"""Writes docs/BENCHMARKS.md from the JSON files that scripts/bench.sh leaves in
build/bench-results/. Every figure on the page is read from those files or worked out
from them here; when one is missing (no file, no such field, a null, a benchmark run that
failed) it writes nothing, names every missing figure and the file it was expected in,
and ends with status 1, so that a changed tool shows up as a failure, not a blank cell.

Usage: render_benchmarks.py [<results folder> [<output file>]]
       (defaults: build/bench-results and docs/BENCHMARKS.md under the source tree)

The files and what is read from each:
  read_line_benchmark.json          Google Benchmark's JSON: per line length (the counter
                                    "line_bytes") "real_time", "time_unit",
                                    "bytes_per_second", "peak/length"
  reader_instructions-<shape>.json  bench/callgrind_cost.py's count, for the shapes words,
                                    lf-lines and words-1m (a 1 MiB line)
  <comparison>.json                 start_to_box.exe's report, for each comparison in
                                    COMPARISONS
  profile.json                      bench/perf_parts.py's page faults and CPU time
  fresh_storage.json                fresh_storage.exe's report
  pe.json                           bench/pe_report.py's reading of the two PE32 builds
  run.json                          bench/run_facts.py: the run's settings and the machine
  shipped_bytes_cost.json           Google Benchmark's JSON from the emulated tests' count of
                                    the shipped PE32's own instructions: per benchmark (by
                                    "name") the counters "instructions_per_byte",
                                    "instructions", "bytes" and "runs_per_second"

The page is built from pieces: each row of the first table comes from a function of its
own (TABLE), each section or paragraph too (SECTIONS), and so does each bullet of "How
each figure is taken" (METHODS). A new figure is a new piece in one of those lists.
"""
import json
import math
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIB = 1024
MIB = 1024 * 1024
PAGE_BYTES = 4096
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
# Each comparison: its report's name and its two programs, A then B (the ratio is A / B).
COMPARISONS = {
    "long_vs_floor": ("firstline", "floor"),
    "long_vs_gated_floor": ("firstline", "gated_floor"),
    "gate_vs_floor": ("gated_floor", "floor"),
    "short_vs_floor": ("firstline", "floor"),
    "short_vs_peer": ("firstline", "peer"),
    "short_vs_rules_floor": ("firstline", "rules_floor"),
    "rules_floor_vs_peer": ("rules_floor", "peer"),
    "pe32_vs_twin": ("pe32", "twin"),
}
# The rows of the CPU table: the label and the part's name in profile.json.
PROFILE_ROWS = [
    ("kernel: page faults", "kernel_faults"),
    ("kernel: system calls", "kernel_calls"),
    ("kernel: other (interrupts, scheduling)", "kernel_other"),
    ("Wine's C library: the string allocator's zero fill", "zero_fill"),
    ("the program's image: copying (rep movs, rep stos)", "own_copying"),
    ("the program's image: the rest (scanning and storing, the gate, the loops)", "own_rest"),
    ("Wine's DLLs and Unix libraries, the C library", "libraries"),
    ("total", "total"),
]
HOT_LINES_SHOWN = 4
# What Google Benchmark appends to a benchmark's name for the options it ran with.
GOOGLE_BENCHMARK_OPTIONS = re.compile(
    r"(/(iterations|repeats|min_time|min_warmup_time|threads):[^/]*"
    r"|/(real_time|manual_time|process_time))+$")
# The shipped PE32's own instructions, counted on a CPU emulator by the emulated tests'
# program: Google Benchmark's JSON, the figures in its counters.
SHIPPED_BYTES = "shipped_bytes_cost.json"


class Results:
    """The JSON files of one run. Each accessor gives the figure, or, when it is missing,
    notes it and gives a stand-in (NaN, "", []) so that every missing figure is found in
    one pass."""

    def __init__(self, folder):
        self.folder = folder
        self.missing = []  # (file path, figure, why)
        self._files = {}

    def _file(self, name):
        if name not in self._files:
            path = os.path.join(self.folder, name)
            try:
                with open(path) as file:
                    self._files[name] = (json.load(file), None)
            except FileNotFoundError:
                self._files[name] = (None, "no such file")
            except (OSError, ValueError) as error:
                self._files[name] = (None, f"unreadable: {error}")
        return self._files[name]

    def note(self, name, figure, why):
        entry = (os.path.join(self.folder, name), figure, why)
        if entry not in self.missing:
            self.missing.append(entry)

    def value(self, name, *path, nullable=False):
        """The value at path (keys and list indexes) in the file, or None, noted unless
        the figure may be null and is."""
        data, why = self._file(name)
        figure = ".".join(str(key) for key in path)
        if data is None:
            self.note(name, figure, why)
            return None
        for key in path:
            if isinstance(data, dict) and key in data:
                data = data[key]
            elif isinstance(data, list) and isinstance(key, int) and -len(data) <= key < len(data):
                data = data[key]
            else:
                self.note(name, figure, "not there")
                return None
        if data is None and not nullable:
            self.note(name, figure, "null")
        return data

    def number(self, name, *path):
        value = self.value(name, *path)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            if value is not None:
                self.note(name, ".".join(str(key) for key in path), "not a number")
            return math.nan
        return value

    def text(self, name, *path, nullable=False):
        """Text at path; with nullable, a null gives "none"."""
        value = self.value(name, *path, nullable=nullable)
        if value is None and nullable and self._file(name)[0] is not None:
            return "none"
        if not isinstance(value, str):
            if value is not None:
                self.note(name, ".".join(str(key) for key in path), "not text")
            return ""
        return value

    def items(self, name, *path, kind=list):
        """A list (or with kind=dict, an object) at path; empty when missing."""
        value = self.value(name, *path)
        if not isinstance(value, kind):
            if value is not None:
                self.note(name, ".".join(str(key) for key in path), f"not a {kind.__name__}")
            return kind()
        return value

    def benchmark(self, line_bytes, field, kind=(int, float)):
        """A figure of Google Benchmark's entry for the line of that length: a number, or
        with kind=str, text."""
        return self._google_benchmark(
            "read_line_benchmark.json", f"line_bytes={line_bytes}",
            lambda entry: entry.get("line_bytes") == line_bytes, "no run of that length",
            field, kind)

    def counter(self, name, benchmark, field):
        """A number of the Google Benchmark entry named `benchmark` in the file: one of its
        counters, or another of its fields. The options Google Benchmark adds to a name
        (such as /iterations:1 or /real_time) are no part of it here."""
        return self._google_benchmark(
            name, f"name={benchmark}",
            lambda entry: GOOGLE_BENCHMARK_OPTIONS.sub("", str(entry.get("name"))) == benchmark,
            "no such benchmark", field, (int, float))

    def _google_benchmark(self, name, which, matches, none_matches, field, kind):
        """The field of the first entry (of the runs themselves, not their aggregates) in
        the file's "benchmarks" that matches; noted as benchmarks[which].field."""
        figure = f"benchmarks[{which}].{field}"
        entries = [entry for entry in self.items(name, "benchmarks")
                   if isinstance(entry, dict) and matches(entry)
                   and entry.get("run_type", "iteration") == "iteration"]
        if self._file(name)[0] is None:
            self.note(name, figure, self._file(name)[1])
            return math.nan
        if not entries:
            self.note(name, figure, none_matches)
            return math.nan
        if entries[0].get("error_occurred"):
            self.note(name, figure, f"the run failed: {entries[0].get('error_message', '?')}")
            return math.nan
        value = entries[0].get(field)
        if isinstance(value, bool) or not isinstance(value, kind):
            self.note(name, figure, "not there" if value is None else "not the right kind")
            return math.nan
        return value


def fixed(value, digits):
    return f"{value:.{digits}f}"


def met(shown, limit):
    """Whether the figure as shown meets its target (at most the limit, as written)."""
    return "yes" if float(shown) <= float(limit) else "no"


def round_or_nan(value):
    return value if math.isnan(value) else round(value)


class Row:
    """One row of the first table: what is measured, the result as shown and, for a
    figure with a target, the limit as the page writes it and the figure the verdict is
    judged on, as shown (the result may say more than that one figure)."""

    def __init__(self, figure, result, limit=None, shown=None):
        self.figure = figure
        self.result = result
        self.limit = limit
        self.shown = shown

    def __str__(self):
        if self.limit is None:
            return f"| {self.figure} | {self.result} | — | — |"
        return (f"| {self.figure} | {self.result} | ≤ {self.limit} | "
                f"{met(self.shown, self.limit)} |")


# Figures that several pieces of the page use. Results reads each file once and names
# a missing figure once, however many pieces ask for it.

def comparison(results, name):
    """One comparison's figures, formatted as the page shows them."""
    a, b = COMPARISONS[name]
    file = name + ".json"
    figures = {
        "pairs": results.number(file, "pairs"),
        "ratio": fixed(results.number(file, "summary", "median_ratio"), 4),
        "min": fixed(results.number(file, "summary", "min_ratio"), 4),
        "max": fixed(results.number(file, "summary", "max_ratio"), 4),
        "a_ms": results.number(file, "summary", "programs", a, "median_ms"),
        "b_ms": results.number(file, "summary", "programs", b, "median_ms"),
        "a_peak": results.number(file, "summary", "programs", a, "max_peak_working_set_bytes"),
    }
    figures["pairs"] = fixed(figures["pairs"], 0)
    figures["range"] = f"{figures['min']}–{figures['max']}"
    figures["a"] = fixed(figures["a_ms"], 3)
    figures["b"] = fixed(figures["b_ms"], 3)
    return figures


def host_seconds(results, length):
    """Real time per read of a line of that length; Google Benchmark gives each entry's
    time in the entry's own unit."""
    return (results.benchmark(length, "real_time")
            * TIME_UNITS.get(results.benchmark(length, "time_unit", kind=str), math.nan))


def long_bytes(results):
    return results.number("run.json", "data", "long_bytes")


def faults(results, program, file):
    return results.number("profile.json", "faults_per_run", program, file)


def cpu(results, part, program, file):
    return results.number("profile.json", "cpu_ms_per_run", program, file, part)


def own_code(results, program, file):
    """CPU ms per run in the program's own image."""
    return cpu(results, "own_copying", program, file) + cpu(results, "own_rest", program, file)


def touched_bytes(results):
    """The fresh pages firstline touches on the long line beyond the one-line file."""
    return (faults(results, "firstline", "long") - faults(results, "firstline", "short")) * PAGE_BYTES


def fresh_ms_per_mib(results, summary="one_block_ms_per_mib"):
    return fixed(results.number("fresh_storage.json", "summary", summary), 3)


def gap_parts(results):
    """The wall-time gap between firstline and the floor with the gate on the long line,
    in parts: start-up and the box (the one-line file), fresh storage (the faults at the
    allocator's rate), the program's own code (its image's CPU samples, long line less
    one-line file, beyond the gated floor's), and what is left. Each part is rounded as
    shown, and the rest is what the shown parts leave, so that the column adds up."""
    over_gate = comparison(results, "long_vs_gated_floor")
    fixed_cost = comparison(results, "short_vs_floor")
    parts = {
        "gap": round_or_nan(over_gate["a_ms"] - over_gate["b_ms"]),
        "fixed": round_or_nan(fixed_cost["a_ms"] - fixed_cost["b_ms"]),
        "fresh": round_or_nan(float(fixed(touched_bytes(results) / MIB, 0))
                              * float(fresh_ms_per_mib(results))),
        "own": round_or_nan(own_code(results, "firstline", "long")
                            - own_code(results, "firstline", "short")
                            - (own_code(results, "gated_floor", "long")
                               - own_code(results, "gated_floor", "short"))),
    }
    parts["rest"] = parts["gap"] - parts["fixed"] - parts["fresh"] - parts["own"]
    return parts


def imports(results, label):
    """"dll (n): function ..." lines, the number of functions and the DLLs."""
    table = results.items("pe.json", label, "imports", kind=dict)
    if not table:
        results.note("pe.json", f"{label}.imports", "no DLL")
    for dll, functions in table.items():
        if not (isinstance(functions, list) and all(isinstance(f, str) for f in functions)):
            results.note("pe.json", f"{label}.imports.{dll}", "not a list of names")
            return "", 0, ""
    lines = [f"{dll} ({len(functions)}): {' '.join(functions)}"
             for dll, functions in table.items()]
    return "\n".join(lines), sum(len(functions) for functions in table.values()), " ".join(table)


def file_bytes(results, label):
    return fixed(results.number("pe.json", label, "file_bytes"), 0)


# The first table: one piece per figure, each giving its row (or rows), in the order
# of TABLE below.

def host_rates(results):
    return [Row(f"ReadLine, {label} line (host, scripted disk file)",
                f"{fixed(results.benchmark(length, 'bytes_per_second') / 1e6, 1)} MB/s")
            for label, length in (("1 KB", KIB), ("1 MB", MIB), ("16 MB", 16 * MIB))]


def host_time_ratio(results):
    ratio = fixed(host_seconds(results, 16 * MIB) / host_seconds(results, MIB), 2)
    return Row("time 16 MB line / time 1 MB line (host)", ratio, "20", ratio)


def host_instruction_ratio(results):
    ratio = (results.number("reader_instructions-words.json", "reader_own")
             / results.number("reader_instructions-words-1m.json", "reader_own"))
    return Row("for comparison: ReadLine's own instructions, 16 MiB line / 1 MiB line "
               "(callgrind)", fixed(ratio, 2))


def host_peak_storage(results):
    peak = fixed(results.benchmark(16 * MIB, "peak/length"), 3)
    return Row("peak storage, 16 MB line (host)", f"{peak} × line length", "3", peak)


def reader_per_byte(results, shape, figure, limit=None):
    name = f"reader_instructions-{shape}.json"
    per_byte = fixed(results.number(name, "instructions_per_byte"), 2)
    copying = fixed(results.number(name, "copy_instructions_per_byte"), 2)
    return Row(figure, f"{per_byte} (of which copying {copying})", limit, per_byte)


def reader_per_byte_words(results):
    return reader_per_byte(results, "words", "ReadLine's own instructions per line byte, 16 MB "
                           "line of letters and spaces (callgrind, -Os)", "5")


def reader_per_byte_lf(results):
    return reader_per_byte(results, "lf-lines", "the same, 16 MB line of 44-byte LF-ended pieces "
                           "(callgrind, -Os)")


def shipped_per_byte(results, shape, sse2, figure, limit):
    benchmark = f"ShippedBytes/{shape}/{'sse2' if sse2 else 'no_sse2'}"
    per_byte = fixed(results.counter(SHIPPED_BYTES, benchmark, "instructions_per_byte"), 2)
    instructions = fixed(results.counter(SHIPPED_BYTES, benchmark, "instructions"), 0)
    line = fixed(results.counter(SHIPPED_BYTES, benchmark, "bytes"), 0)
    return Row(figure, f"{per_byte} ({instructions} instructions / {line} bytes)", limit, per_byte)


def shipped_per_byte_line(results):
    return [
        shipped_per_byte(results, "LineWithoutTerminator1MiB", True, "the shipped PE32's own "
                         "instructions per line byte, 1 MiB line without a line end, on a CPU "
                         "with SSE2 (emulated)", "2.0"),
        shipped_per_byte(results, "LineWithoutTerminator1MiB", False, "the same on a CPU without "
                         "SSE2 (emulated)", "3.0"),
    ]


def shipped_per_byte_lf(results):
    return [
        shipped_per_byte(results, "LfEvery44Bytes1MiB", True, "the shipped PE32's own "
                         "instructions per line byte, 1 MiB line of 44-byte LF-ended pieces, on "
                         "a CPU with SSE2 (emulated)", "2.5"),
        shipped_per_byte(results, "LfEvery44Bytes1MiB", False, "the same on a CPU without SSE2 "
                         "(emulated)", "3.5"),
    ]


def shipped_whole_run(results):
    instructions = fixed(results.counter(SHIPPED_BYTES, "ShippedBytes/OneLineFileRun",
                                         "instructions"), 0)
    return Row("the shipped PE32's own instructions in a whole run, one-line file (`x` CR LF, "
               "emulated)", f"{instructions} instructions", "1051", instructions)


def emulated_runs_per_second(results):
    runs = fixed(results.counter(SHIPPED_BYTES, "ShippedBytes/EmulatedRunsPerSecond",
                                 "runs_per_second"), 0)
    return Row("whole emulated runs of the shipped PE32, one-line file, per second on one core",
               f"{runs} runs/s")


def long_over_gated_floor(results):
    over_gate = comparison(results, "long_vs_gated_floor")
    return Row(f"start to box, 64 MiB LF-only line: firstline / floor with the gate (Wine, median "
               f"of {over_gate['pairs']} pairs)",
               f"{over_gate['ratio']} ({over_gate['a']} ms / {over_gate['b']} ms; pairs "
               f"{over_gate['range']})", "1.10", over_gate["ratio"])


def long_over_floor(results):
    long = comparison(results, "long_vs_floor")
    return Row(f"for comparison: firstline / floor, 64 MiB line (Wine, median of {long['pairs']} "
               f"pairs)",
               f"{long['ratio']} ({long['a']} ms / {long['b']} ms; pairs {long['range']})")


def gate_over_floor(results):
    gate = comparison(results, "gate_vs_floor")
    return Row(f"for comparison: floor with the gate / floor, 64 MiB line (Wine, median of "
               f"{gate['pairs']} pairs)", f"{gate['ratio']} ({gate['a']} ms / {gate['b']} ms)")


def short_over_floor(results):
    fixed_cost = comparison(results, "short_vs_floor")
    return Row(f"for comparison: firstline / floor, one-line file (Wine, median of "
               f"{fixed_cost['pairs']} pairs)",
               f"{fixed_cost['ratio']} ({fixed_cost['a']} ms / {fixed_cost['b']} ms)")


def peak_working_set(results):
    long_peak = comparison(results, "long_vs_floor")["a_peak"]
    short_peak = comparison(results, "short_vs_peer")["a_peak"]
    length = long_bytes(results)
    above_short = fixed((long_peak - short_peak) / length, 2)
    return Row(f"firstline's peak working set, 64 MiB line, above the {short_peak / MIB:.1f} MiB "
               f"it peaks at on a one-line file (Wine)",
               f"{above_short} × line length (in all {long_peak / MIB:.1f} MiB = "
               f"{fixed(long_peak / length, 2)} × line length)", "2.1", above_short)


def page_faults(results):
    return Row("page faults per run, 64 MiB line: firstline / floor with the gate (perf)",
               f"{faults(results, 'firstline', 'long'):.0f} / "
               f"{faults(results, 'gated_floor', 'long'):.0f} (one-line file: "
               f"{faults(results, 'firstline', 'short'):.0f} / "
               f"{faults(results, 'gated_floor', 'short'):.0f}); firstline's beyond the one-line "
               f"file: {touched_bytes(results) / long_bytes(results):.2f} × the line in 4 KiB "
               f"pages")


def short_over_rules_floor(results):
    short = comparison(results, "short_vs_rules_floor")
    return Row(f"start to box, one-line file: firstline / floor that makes exactly the rules' "
               f"calls (Wine, median of {short['pairs']} pairs)",
               f"{short['ratio']} ({short['a']} ms / {short['b']} ms; pairs {short['range']})",
               "1.05", short["ratio"])


def short_over_peer(results):
    # No target: see peer_without_target.
    short = comparison(results, "short_vs_peer")
    short_bytes = fixed(results.number("run.json", "data", "short_bytes"), 0)
    return Row(f"start to box, one-line file ({short_bytes} bytes): firstline / C-runtime peer "
               f"(Wine, median of {short['pairs']} pairs)",
               f"{short['ratio']} ({short['a']} ms / {short['b']} ms; pairs {short['range']})")


def rules_floor_over_peer(results):
    floor = comparison(results, "rules_floor_vs_peer")
    return Row(f"for comparison: floor that makes exactly the rules' calls / C-runtime peer, "
               f"one-line file (Wine, median of {floor['pairs']} pairs)",
               f"{floor['ratio']} ({floor['a']} ms / {floor['b']} ms; pairs {floor['range']})")


def pe32_over_twin(results):
    pe32 = comparison(results, "pe32_vs_twin")
    return Row(f"start to box, one-line file: the PE32 under 32-bit Wine, its i386 code run by "
               f"qemu / the twin (median of {pe32['pairs']} pairs)",
               f"{pe32['ratio']} ({pe32['a']} ms / {pe32['b']} ms; pairs {pe32['range']})")


def pe32_sizes(results):
    return Row("PE32 size: firstline.exe / peer.exe",
               f"{file_bytes(results, 'firstline')} / {file_bytes(results, 'peer')} bytes")


def pe32_imports(results):
    _, firstline_count, firstline_dlls = imports(results, "firstline")
    _, peer_count, peer_dlls = imports(results, "peer")
    return Row("PE32 imports: firstline.exe / peer.exe",
               f"{firstline_count} functions from {firstline_dlls} / {peer_count} from "
               f"{peer_dlls}")


TABLE = [
    host_rates,
    host_time_ratio,
    host_instruction_ratio,
    host_peak_storage,
    reader_per_byte_words,
    reader_per_byte_lf,
    shipped_per_byte_line,
    shipped_per_byte_lf,
    shipped_whole_run,
    emulated_runs_per_second,
    long_over_gated_floor,
    long_over_floor,
    gate_over_floor,
    short_over_floor,
    peak_working_set,
    page_faults,
    short_over_rules_floor,
    short_over_peer,
    rules_floor_over_peer,
    pe32_over_twin,
    pe32_sizes,
    pe32_imports,
]


def first_table(results):
    rows = []
    for piece in TABLE:
        made = piece(results)
        rows += made if isinstance(made, list) else [made]
    return "| figure | result | target | met |\n|---|---|---|---|\n" + "\n".join(map(str, rows))


# The page: one piece per section (or paragraph), in the order of SECTIONS below, with
# a blank line between pieces.

def heading(results):
    return f"""# Benchmarks

Made by `scripts/bench.sh` on {results.text("run.json", "date_utc")}; run it again to renew every
figure here. It builds into `build/bench-*`, keeps raw output and the figures, as JSON,
in `build/bench-results/`, and takes a few minutes; `bench/render_benchmarks.py` writes
this page from those files, and fails, naming the figure, when one is missing."""


def hot_lines(results, name):
    lines = []
    for index, _ in enumerate(results.items(name, "hot_lines")[:HOT_LINES_SHOWN]):
        per_byte = results.number(name, "hot_lines", index, "per_byte")
        lines.append(f"{per_byte:.2f} | {results.text(name, 'hot_lines', index, 'file')} | "
                     f"{results.text(name, 'hot_lines', index, 'code')}")
    if not lines:
        results.note(name, "hot_lines", "no line")
    return "\n".join(lines)


def peer_without_target(results):
    """Why the start against the C-runtime peer has no target: said as the run's own
    figure for the floor that keeps the rules against the peer bears it out."""
    floor = comparison(results, "rules_floor_vs_peer")
    ratio = fixed(float(floor["ratio"]), 2)
    if float(ratio) > 1.00:
        return f"""The start to box against the C-runtime peer is shown without a target: a program that
makes only the calls the rules require, COM among them, already takes {ratio} times the
peer's time from start to box under Wine (the floor that keeps the rules against the peer,
median of {floor['pairs']} pairs), so no program that keeps the rules can come in at 1.00 or
under. The target of 1.05 is set against that floor instead: what firstline spends beyond
the calls it may not leave out."""
    return f"""The start to box against the C-runtime peer is shown without a target; the target of 1.05
is set against the floor that makes only the calls the rules require, COM among them: what
firstline spends beyond the calls it may not leave out. In this run that floor takes
{ratio} times the peer's time from start to box under Wine (median of {floor['pairs']} pairs)."""


def reader_hot_lines(results):
    return f"""Where the reader's own instructions go (callgrind, per line byte, the costliest lines of
`runtime/channels/read_line.cpp` and of the scan it calls, `copy_line_run.h`, which stores
each word as it tests it; the copy into the line's Text is the product's memcpy, outside
these files), on letters and spaces:

```
{hot_lines(results, "reader_instructions-words.json")}
```

and on 44-byte pieces ended by LF:

```
{hot_lines(results, "reader_instructions-lf-lines.json")}
```"""


def long_line_gap(results):
    over_gate = comparison(results, "long_vs_gated_floor")
    fixed_cost = comparison(results, "short_vs_floor")
    parts = gap_parts(results)
    return f"""## Where the time goes on the 64 MiB line

Start to box under Wine (medians of {over_gate['pairs']} pairs): firstline {over_gate['a']} ms, the floor
with the gate, which makes only the calls the program must make, {over_gate['b']} ms. firstline
takes {parts['gap']:.0f} ms more; the target of 1.10 allows {fixed(0.10 * over_gate['b_ms'], 0)} ms. In wall time, that gap is:

| part of the gap | ms | measured by |
|---|---|---|
| start-up and the box | {parts['fixed']:.0f} | firstline less the plain floor on the one-line file ({fixed_cost['a']} ms against {fixed_cost['b']} ms, medians of {fixed_cost['pairs']} pairs): loading the GUI libraries, start-up, the box, whatever the line |
| fresh storage | {parts['fresh']:.0f} | firstline's page faults beyond the one-line file (perf, below), {fixed(touched_bytes(results) / MIB, 0)} MiB of fresh pages, at the {fresh_ms_per_mib(results)} ms per MiB that the string allocator takes under Wine to hand out fresh storage (`fresh_storage.exe`: 64 MiB as one block, best of 7 rounds; in blocks of 1 MiB, {fresh_ms_per_mib(results, 'mib_blocks_ms_per_mib')} ms per MiB) |
| the program's own code: scanning, storing, copying | {parts['own']:.0f} | CPU samples in the program's image, the long line less the one-line file, beyond the gated floor's (table below) |
| the rest | {parts['rest']:.0f} | the gap less the parts above; the pairs' spread is in the first table |"""


def any_reader(results):
    # What any reader pays that gives the line back as one block from this allocator:
    # fresh storage for the line itself, and start-up and the box.
    floor_ms = comparison(results, "long_vs_gated_floor")["b_ms"]
    line_text_ms = round_or_nan(long_bytes(results) / MIB * float(fresh_ms_per_mib(results)))
    least_ratio = fixed((floor_ms + gap_parts(results)["fixed"] + line_text_ms) / floor_ms, 2)
    return f"""Any reader that hands the line back as one block from this allocator needs 64 MiB of fresh
storage for it ({line_text_ms:.0f} ms at that rate) and pays for start-up and the box: on this
machine none comes closer to the floor with the gate than {least_ratio}."""


def page_faults_paragraph(results):
    return f"""Page faults per run (perf's page-faults event, every fault of the process): firstline
{faults(results, 'firstline', 'long'):.0f} on the 64 MiB line and {faults(results, 'firstline', 'short'):.0f} on the one-line file, the floor with the gate
{faults(results, 'gated_floor', 'long'):.0f} and {faults(results, 'gated_floor', 'short'):.0f}. Beyond the one-line file firstline touches {touched_bytes(results) / long_bytes(results):.2f} ×
the line in fresh pages."""


def cpu_table(results):
    rows = []
    for label, part in PROFILE_ROWS:
        row = {(program, file): cpu(results, part, program, file)
               for program in ("firstline", "gated_floor") for file in ("long", "short")}
        beyond = ((row["firstline", "long"] - row["firstline", "short"])
                  - (row["gated_floor", "long"] - row["gated_floor", "short"]))
        rows.append(
            f"| {label} | {row['firstline', 'long']:.0f} | {row['gated_floor', 'long']:.0f} | "
            f"{row['firstline', 'short']:.0f} | {row['gated_floor', 'short']:.0f} | {beyond:.0f} |")
    first_touch = (cpu(results, "kernel_faults", "firstline", "long")
                   + cpu(results, "zero_fill", "firstline", "long")
                   - cpu(results, "kernel_faults", "firstline", "short")
                   - cpu(results, "zero_fill", "firstline", "short"))
    frequency = fixed(results.number("profile.json", "cpu_clock_hz"), 0)
    runs = fixed(results.number("profile.json", "runs_per_program"), 0)
    newline = "\n"
    return f"""CPU time of each program by where perf's samples fell (`bench/wine_profile.sh`: cpu-clock at
{frequency} Hz with kernel call chains, mean of {runs} runs of each program per file). First
touches of fresh pages (the kernel's page faults and Wine's zero fill, which writes every
page the string allocator hands out) come to {first_touch:.0f} ms per run here. Sampling slows
both programs, and the runs spread by some hundreds of milliseconds: read the rows as
where the time goes rather than to the millisecond.

| part (CPU ms per run) | firstline, 64 MiB line | gated floor, 64 MiB line | firstline, one-line file | gated floor, one-line file | what the line costs firstline beyond the gated floor |
|---|---|---|---|---|---|
{newline.join(rows)}"""


def imports_section(results):
    firstline_imports = imports(results, "firstline")[0]
    peer_imports = imports(results, "peer")[0]
    return f"""## Imports of the two PE32 builds

firstline.exe ({file_bytes(results, 'firstline')} bytes, `{results.text("pe.json", "firstline", "path")}`):

```
{firstline_imports}
```

peer.exe ({file_bytes(results, 'peer')} bytes, `{results.text("pe.json", "peer", "path")}`):

```
{peer_imports}
```"""


def layout_section(results):
    def number(*path):
        return f"{results.number('pe.json', 'firstline', *path):.0f}"

    def text(*path, nullable=False):
        return results.text("pe.json", "firstline", *path, nullable=nullable)

    def each(*path):
        return range(len(results.items("pe.json", "firstline", *path)))

    if not each("sections"):
        results.note("pe.json", "firstline.sections", "no section")
    rows = [f"| headers ({number('headers', 'used_bytes')} bytes used) | "
            f"{number('headers', 'file_bytes')} | — |"]
    rows += [f"| section {text('sections', i, 'name')} | {number('sections', i, 'file_bytes')} "
             f"| {number('sections', i, 'memory_bytes')} |" for i in each("sections")]
    directories = [f"| {text('directories', i, 'name')} | "
                   f"{text('directories', i, 'section', nullable=True)} | "
                   f"{number('directories', i, 'bytes')} |" for i in each("directories")]
    resources = [f"| {text('resources', 'entries', i, 'kind')} | "
                 f"{number('resources', 'entries', i, 'bytes')} |"
                 for i in each("resources", "entries")]
    resources += [f"| directory | {number('resources', 'tree_bytes')} |",
                  f"| alignment | {number('resources', 'alignment_bytes')} |"]
    newline = "\n"
    return f"""## Where the bytes of the PE32 go

firstline.exe ({number('file_bytes')} bytes, `{text('path')}`), by part of the file; each
section takes whole 512-byte blocks of the file:

| part | bytes in the file | bytes in memory |
|---|---|---|
{newline.join(rows)}

The data directories, and the section that holds each:

| directory | section | bytes |
|---|---|---|
{newline.join(directories)}

The resources ({number('resources', 'bytes')} bytes in {text('resources', 'section')}, as the \
resource directory gives them) by resource:

| resource | bytes |
|---|---|
{newline.join(resources)}

The base relocations: {number('base_relocations', 'count')} addresses to patch, in \
{number('base_relocations', 'bytes')} bytes of {text('base_relocations', 'section')}."""


def commands_section(results):
    pairs = {kind: fixed(results.number("run.json", "pairs", kind), 0)
             for kind in ("long", "short", "profile", "pe32")}
    return f"""## Commands

`scripts/bench.sh` runs, in order (pairs: `BENCH_LONG_PAIRS`={pairs['long']}, `BENCH_SHORT_PAIRS`={pairs['short']},
`BENCH_PROFILE_PAIRS`={pairs['profile']}, `BENCH_PE32_PAIRS`={pairs['pe32']}):

```
cmake --preset host -B build/bench-host && cmake --build build/bench-host --target read_line_benchmark read_line_cost
cmake --preset win64 -B build/bench-win64 && cmake --build build/bench-win64 --target firstline start_to_box floor gated_floor rules_floor peer fresh_storage firstline_check
cmake --preset win32 -B build/bench-win32 && cmake --build build/bench-win32 --target firstline firstline_debug
cmake -S tests/emulated -B build/bench-emulated -DCMAKE_CXX_COMPILER=clang++ && cmake --build build/bench-emulated --target shipped_bytes_cost
i686-w64-mingw32-g++-posix -Os -Wall -Wextra -s -mwindows -static-libgcc -static-libstdc++ bench/windows/peer.cpp -o build/bench-peer32/peer.exe
build/bench-host/bench/read_line_benchmark --benchmark_color=false --benchmark_out=build/bench-results/read_line_benchmark.json --benchmark_out_format=json
bench/reader_instructions.sh build/bench-host/bench/read_line_cost build/bench-results/callgrind-words words >build/bench-results/reader_instructions-words.json
bench/reader_instructions.sh build/bench-host/bench/read_line_cost build/bench-results/callgrind-lf-lines lf-lines >build/bench-results/reader_instructions-lf-lines.json
bench/reader_instructions.sh build/bench-host/bench/read_line_cost build/bench-results/callgrind-words-1m words 1048576 >build/bench-results/reader_instructions-words-1m.json
build/bench-emulated/shipped_bytes_cost build/bench-win32/firstline.exe build/bench-win32/tests/coverage/firstline-debug.exe --benchmark_out=build/bench-results/shipped_bytes_cost.json --benchmark_out_format=json
env FIRSTLINE_WINE_PREFIX=wine-prefix-bench ctest --test-dir build/bench-win64 -R '^rules_floor_calls$' --output-on-failure
xvfb-run -a sh bench/wine_runs.sh $PWD/build/bench-win64 $PWD/build/bench-data $PWD/build/bench-results {pairs['long']} {pairs['short']} $PWD/build/bench-win32/firstline.exe {pairs['pe32']}
xvfb-run -a sh bench/wine_profile.sh $PWD/build/bench-win64 $PWD/build/bench-data $PWD/build/bench-results {pairs['profile']}
bench/pe_report.py firstline=build/bench-win32/firstline.exe peer=build/bench-peer32/peer.exe >build/bench-results/pe.json
bench/run_facts.py --load-before <before> --pairs long={pairs['long']} short={pairs['short']} profile={pairs['profile']} pe32={pairs['pe32']} --data long=build/bench-data/long.txt short=build/bench-data/short.txt >build/bench-results/run.json
bench/render_benchmarks.py build/bench-results docs/BENCHMARKS.md
```"""


# How each figure is taken: one bullet per kind of figure, in the order of METHODS below.

def method_host_reader(results):
    return """- **ReadLine on the host**: `build/bench-host/bench/read_line_benchmark` (source
  `bench/read_line_benchmark.cpp`; Google Benchmark, its JSON output). The run-time and
  the scripted system are built without sanitizers at -O2. Each read opens a scripted disk
  file holding one line without CR, reads it at record length 128 with ReadLine and closes
  it; the scripted system is renewed (untimed) before each read. Its own work, which
  traces every call, is most of the time measured: the MB/s say little about the reader,
  the ratio of the real times per read says whether its cost grows linearly. Peak storage
  is `scripted::Os().PeakAllocatedBytes()` over the line's length: the channel block and
  the line's storage at its largest, the pieces it was gathered in still held while its
  Text is filled."""


def method_reader_instructions(results):
    system_calls = fixed(results.number("reader_instructions-words.json", "system_calls"), 0)
    return f"""- **Instructions per byte**: `bench/reader_instructions.sh` runs
  `build/bench-host/bench/read_line_cost` (a 16 MiB line, either letters and spaces
  only or the same text with an LF every 44 bytes, like the 64 MiB file below, whose
  LFs do not end the line; the run-time at -Os with
  link-time optimisation and the product's own memcpy and memset, the scripted system
  outside it) under `valgrind --tool=callgrind --toggle-collect='ReadLine(*'`, so that
  only ReadLine is counted, and `bench/callgrind_cost.py` takes off the inclusive cost of
  the {system_calls} calls it makes into the scripted system's functions (those callgrind
  places in `tests/scripted_os/scripted_os.cpp`). valgrind counts every byte that a
  `rep movsb` moves as one instruction; "copying" is what the product's memcpy and memset
  cost. The reader moves the line from the channel's buffer into its store a word at a
  time in its scan, so that copy is counted with the scan, not as copying.
  (valgrind 3.19 runs the gate's FNSAVE and FRSTOR as they are.)"""


def method_shipped_bytes(results):
    return """- **The shipped PE32's own instructions**: the emulated tests' counting program,
  `build/bench-emulated/shipped_bytes_cost` (the emulated tests' project, `tests/emulated/`,
  built on its own; Google Benchmark, its JSON output with the figures in its counters),
  runs the bytes of `build/bench-win32/firstline.exe` on a CPU emulator, their
  imports served by the scripted system, and counts the instructions of the program's own
  code: per line byte on a 1 MiB line, once without a line end and once in 44-byte pieces
  ended by LF (which do not end the line), each on an emulated CPU with SSE2 and on one
  without; and in a whole run of a file that holds `x` CR LF. A count is exact and the
  same on every machine. The runs per second are whole emulated runs of that file on one
  core, the emulator's and the scripted system's work included: context, with no target."""


def method_start_to_box(results):
    return """- **Start to box under Wine**: `bench/wine_runs.sh` runs
  `build/bench-win64/bench/windows/start_to_box.exe` (source
  `bench/windows/start_to_box.cpp`) in the prefix `build/wine-prefix-bench` inside
  `xvfb-run -a`. A run's clock starts before CreateProcessA and stops when a visible
  `#32770` window of the new process is found (polled every millisecond), or, for the
  floor programs, when the process has ended; the box is then closed with IDOK. After one
  unrecorded warm-up pair, each pair runs both programs back to back, alternating which
  goes first; the figure is the median of the per-pair ratios, with the smallest and the
  largest ratio beside it. The peak working set is read with K32GetProcessMemoryInfo
  while the box is up: the whole Wine process, its DLLs included. The target of 1.10 is
  set against the floor with the gate: those are the calls the program must make. On the
  one-line file the target of 1.05 is set against the floor that keeps the rules, which
  makes every call the rules require, the box among them.
  The shipped PE32 (`build/bench-win32/firstline.exe`) is timed the same way against
  the twin on the one-line file: its time is what one start of the 32-bit program costs
  here, through 32-bit Wine with every i386 instruction emulated by qemu."""


def method_profile(results):
    return """- **Page faults and CPU time by part**: `bench/wine_profile.sh` runs start_to_box.exe
  with firstline and the floor with the gate under `perf record`, once with every page
  fault sampled and once with cpu-clock samples and kernel call chains, on each file;
  `bench/perf_parts.py` sorts the samples.
  Wine reports no page faults to GetProcessMemoryInfo (PageFaultCount stays 0), so they
  are counted on the Linux side, per process. A sample in the kernel counts as a page
  fault when its call chain holds the fault handler, else as a system call when it holds
  the system-call entry; a sample in the program's image (its extent read with
  `tools/pe_image.py`) counts as copying when it sits on a `rep movs` or `rep stos`
  (found with objdump). Each figure is the mean per run;
  the last column takes off what the one-line file costs each program, so that start-up
  and the box drop out. Last, it runs `build/bench-win64/bench/windows/fresh_storage.exe`
  (source `bench/windows/fresh_storage.cpp`), which times SysAllocStringByteLen for 64 MiB
  of fresh storage, as one block and in blocks of 1 MiB, best of 7 rounds."""


def method_floors(results):
    return """- **The floor** (`bench/windows/floor.cpp`): no C runtime, kernel32 only; CreateFileA,
  then SetFilePointer and ReadFile of 128 bytes to the end of the file, then ExitProcess.
  **The floor with the gate** (`bench/windows/gated_floor.cpp`) makes the file calls
  the program makes for a disk file, by the program's own gated calls: CreateFileA,
  GetFileType, the same positioning and reads, CloseHandle, each inside the program's
  system-call gate (its lock, FNSAVE, SetErrorMode, SetLastError; after the call FRSTOR,
  GetLastError, SetErrorMode), to show that part of the difference. Both find the file
  name with the program's own tail search; the gated calls, the gate and the search are
  compiled in from the program's sources, not restated.
  Timed against the floor on the one-line file, firstline shows what it costs apart
  from the reading: loading ole32, oleaut32 and user32, start-up, and the box itself."""


def method_rules_floor(results):
    return """- **The floor that keeps the rules** (`bench/windows/rules_floor.cpp`): for a one-line
  disk file it makes exactly the calls the rules require of firstline.exe, in the same
  order and with the same arguments: CoInitialize, the thread's slot and its 84-byte
  record, the copy of the tail, the channel's block, the file's calls through the gate,
  the kept name and the line, Sleep(5) and the box, the frees, CoUninitialize. It is
  firstline's own target less the main routine: the same sources, options and resources
  (the manifest among them), so the frame, the gate, the Text and the box are the
  program's own; its main routine only finds the CR in the record and copies the line.
  Before the timings, firstline-check runs it in place of the program, and its trace of a
  disk file must find the calls `tests/support/expected_calls.cpp` describes
  (`rules_floor_calls`)."""


def method_peer(results):
    return """- **The peer** (`bench/windows/peer.cpp`): fopen, fgets into a buffer that doubles as
  needed, MessageBoxA; built with the same MinGW-w64 compilers at -Os, stripped, with
  the MinGW support libraries linked in. The x86-64 build runs under Wine; the i686 build
  (`build/bench-peer32/peer.exe`) is the one whose size and imports are shown, beside
  the PE32 firstline.exe built by the `win32` preset into `build/bench-win32`."""


def method_sizes(results):
    return """- **Sizes and imports**: `bench/pe_report.py` reads both PE32 builds with
  `tools/pe_image.py`; the resources and the base relocations are what their data
  directories hold, in whichever section the linker put them."""


def method_data(results):
    return """- The 64 MiB file is "Hello", a NUL, then text with LF-only line ends, so the whole file
  is one line and the box shows "Hello". The one-line file is one short line and CR LF."""


METHODS = [
    method_host_reader,
    method_reader_instructions,
    method_shipped_bytes,
    method_start_to_box,
    method_profile,
    method_floors,
    method_rules_floor,
    method_peer,
    method_sizes,
    method_data,
]


def methods_section(results):
    return "## How each figure is taken\n\n" + "\n".join(piece(results) for piece in METHODS)


def machine_section(results):
    machine = {key: results.text("run.json", "machine", key)
               for key in ("cpu", "kernel", "debian", "load_before", "load_after")}
    cores = fixed(results.number("run.json", "machine", "cores"), 0)
    memory_gib = fixed(results.number("run.json", "machine", "memory_bytes") / (1024 * MIB), 0)
    tools = {key: results.text("run.json", "machine", "tools", key)
             for key in ("wine", "g++", "mingw-w64 g++", "valgrind", "perf", "google benchmark")}
    return f"""## Machine

- CPU: {machine['cpu']}, {cores} cores, {memory_gib} GiB of memory; {machine['kernel']}; Debian {machine['debian']}
- Load average (1, 5, 15 min) before: {machine['load_before']}; after: {machine['load_after']}. Other work on the
  machine while the benchmarks run shows as spread between the pairs.
- {tools['wine']}; {tools['g++']};
  {tools['mingw-w64 g++']}; {tools['valgrind']}; perf {tools['perf']};
  Google Benchmark {tools['google benchmark']}"""


SECTIONS = [
    heading,
    first_table,
    peer_without_target,
    reader_hot_lines,
    long_line_gap,
    any_reader,
    page_faults_paragraph,
    cpu_table,
    imports_section,
    layout_section,
    commands_section,
    methods_section,
    machine_section,
]


def render(results):
    """The page, and the first table alone; both meaningless when results.missing."""
    page = "\n\n".join(piece(results) for piece in SECTIONS) + "\n"
    return page, first_table(results)


def main():
    arguments = sys.argv[1:]
    if len(arguments) > 2 or any(argument.startswith("-") for argument in arguments):
        sys.exit("usage: render_benchmarks.py [<results folder> [<output file>]]")
    folder = arguments[0] if arguments else os.path.join(ROOT, "build", "bench-results")
    output = arguments[1] if len(arguments) > 1 else os.path.join(ROOT, "docs", "BENCHMARKS.md")
    results = Results(folder)
    page, table = render(results)
    if results.missing:
        for path, figure, why in results.missing:
            print(f"render_benchmarks: missing figure {figure} in {path} ({why})", file=sys.stderr)
        print(f"render_benchmarks: {len(results.missing)} figure(s) missing; {output} not written",
              file=sys.stderr)
        return 1
    with open(output, "w") as file:
        file.write(page)
    print(table)
    print(f"\nWritten to {output} (the figures in {folder}).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
