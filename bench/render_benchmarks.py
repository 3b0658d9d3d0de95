#!/usr/bin/python3
"""Writes docs/BENCHMARKS.md from the JSON files that scripts/bench.sh leaves in
build/bench-results/. The page's words are the template's (bench/benchmarks.md.j2), its
targets the table's (bench/benchmark_targets.json); this program works out the figures
from the results, judges each target on its figure as the page shows it, and fills the
template in. When a figure is missing (no file, no such field, a null, a benchmark run
that failed) it writes nothing, names every missing figure and the file it was expected
in, and ends with status 1, so that a changed tool shows up as a failure, not a blank
cell. So it does when the table and the page disagree: a target the page does not show,
or a target the page asks for that the table does not hold.

Usage: render_benchmarks.py [--targets <file>] [<results folder> [<output file>]]
       (defaults: bench/benchmark_targets.json, build/bench-results and docs/BENCHMARKS.md
       under the source tree; the renderer's own tests give targets of their own)

The files and what is read from each:
  read_line_benchmark.json          Google Benchmark's JSON: per line length (the counter
                                    "line_bytes") "real_time", "time_unit",
                                    "bytes_per_second", "peak/length"
  reader_instructions-<shape>.json  bench/callgrind_cost.py's count, for the shapes words,
                                    lf-lines and words-1m (a 1 MiB line)
  shipped_bytes_cost.json           Google Benchmark's JSON from the emulated count of the
                                    shipped PE32's own instructions: per benchmark (by
                                    "name") the counters "instructions_per_byte",
                                    "instructions", "bytes" and "runs_per_second"
  shipped_bytes_fuzz.json           bench/timed_run.py's timing of the fuzz target on the
                                    emulated PE32: "seconds", "status", "executions",
                                    "failing_inputs"
  emulated_suite.json               bench/timed_run.py's timing of ctest -L emulated:
                                    "seconds", "status", "tests", "failed"
  <comparison>.json                 start_to_box.exe's report, for each comparison in
                                    COMPARISONS
  profile.json                      bench/perf_parts.py's page faults and CPU time
  fresh_storage.json                fresh_storage.exe's report
  pe.json                           bench/pe_report.py's reading of the two PE32 builds
  run.json                          bench/run_facts.py: the run's settings and the machine
  commands.json                     scripts/bench.sh: "commands", the commands it ran, in
                                    order, each as one line of text, as the page shows them
"""
import json
import math
import os
import re
import sys

import jinja2

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TEMPLATE = "benchmarks.md.j2"
TARGETS = os.path.join(HERE, "benchmark_targets.json")
KIB = 1024
MIB = 1024 * 1024
PAGE_BYTES = 4096
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
# Each comparison: its report's name and its two programs, A then B (the ratio is A / B).
COMPARISONS = {
    "long_vs_exact_line_floor": ("firstline", "exact_line_floor"),
    "long_vs_floor": ("firstline", "floor"),
    "long_vs_gated_floor": ("firstline", "gated_floor"),
    "gate_vs_floor": ("gated_floor", "floor"),
    "short_vs_floor": ("firstline", "floor"),
    "short_vs_peer": ("firstline", "peer"),
    "short_vs_rules_floor": ("firstline", "rules_floor"),
    "rules_floor_vs_peer": ("rules_floor", "peer"),
    "pe32_vs_twin": ("pe32", "twin"),
}
# The programs of the profile, as bench/wine_profile.sh names them: firstline and the
# floor that keeps the rules on the long line.
PROFILED = ("firstline", "exact_line_floor")
# The parts of the CPU time in profile.json, in the order of the page's table.
PROFILE_PARTS = ("kernel_faults", "kernel_calls", "kernel_other", "zero_fill", "own_copying",
                 "own_rest", "libraries", "total")
HOT_LINES_SHOWN = 4
# What Google Benchmark appends to a benchmark's name for the options it ran with.
GOOGLE_BENCHMARK_OPTIONS = re.compile(
    r"(/(iterations|repeats|min_time|min_warmup_time|threads):[^/]*"
    r"|/(real_time|manual_time|process_time))+$")
SHIPPED_BYTES = "shipped_bytes_cost.json"
FUZZ_RUN = "shipped_bytes_fuzz.json"
EMULATED_SUITE = "emulated_suite.json"
# How a target's limit is written in the page's table, and how a figure meets it.
COMPARISON_SIGNS = {"at most": ("≤", lambda shown, limit: shown <= limit),
                    "at least": ("≥", lambda shown, limit: shown >= limit)}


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


class TargetsError(Exception):
    """The targets' table and the page do not agree, or the table is not well formed."""


def load_targets(path=None):
    with open(TARGETS if path is None else path) as file:
        return json.load(file)


def verdict(target, shown):
    """"yes" when the figure as the page shows it meets the target as its table writes
    it, else "no" (also for a figure that could not be worked out)."""
    _, meets = COMPARISON_SIGNS[target["comparison"]]
    return "yes" if meets(float(shown), float(target["limit"])) else "no"


def target_text(target):
    sign, _ = COMPARISON_SIGNS[target["comparison"]]
    return " ".join(part for part in (sign, target["limit"], target["unit"]) if part)


class Judged:
    """The targets of the table, each judged on its figure as shown; the template asks for
    each by its figure's name, and every target must be asked for once at least."""

    def __init__(self, targets, shown):
        for name, target in targets.items():
            if set(target) != {"comparison", "limit", "unit"}:
                raise TargetsError(f"target {name}: give comparison, limit and unit, no more")
            if target["comparison"] not in COMPARISON_SIGNS:
                raise TargetsError(f"target {name}: no such comparison {target['comparison']!r}")
            if name not in shown:
                raise TargetsError(f"target {name}: no such figure")
        self.targets = targets
        self.verdicts = {name: verdict(target, shown[name]) for name, target in targets.items()}
        self.asked = set()

    def _target(self, name):
        if name not in self.targets:
            raise TargetsError(f"the page asks for the target of {name}, which the table "
                               f"does not hold")
        self.asked.add(name)
        return self.targets[name]

    def target(self, name):
        """The target as the table's column shows it: "≤ 1.08"."""
        return target_text(self._target(name))

    def limit(self, name):
        return self._target(name)["limit"]

    def met(self, name):
        self._target(name)
        return self.verdicts[name]

    def check_all_shown(self):
        unshown = sorted(set(self.targets) - self.asked)
        if unshown:
            raise TargetsError(f"targets the page does not show: {', '.join(unshown)}")


def fixed(value, digits):
    return f"{value:.{digits}f}"


def round_or_nan(value):
    return value if math.isnan(value) else round(value)


# The figures: each function gives those of one kind, formatted as the page shows them.
# Results reads each file once and names a missing figure once, however many ask for it.

def comparison(results, name):
    a, b = COMPARISONS[name]
    file = name + ".json"
    a_ms = results.number(file, "summary", "programs", a, "median_ms")
    b_ms = results.number(file, "summary", "programs", b, "median_ms")
    return {
        "pairs": fixed(results.number(file, "pairs"), 0),
        "ratio": fixed(results.number(file, "summary", "median_ratio"), 4),
        "range": f"{fixed(results.number(file, 'summary', 'min_ratio'), 4)}–"
                 f"{fixed(results.number(file, 'summary', 'max_ratio'), 4)}",
        "a_ms": a_ms,
        "b_ms": b_ms,
        "a": fixed(a_ms, 3),
        "b": fixed(b_ms, 3),
        "a_peak": results.number(file, "summary", "programs", a, "max_peak_working_set_bytes"),
    }


def host_seconds(results, length):
    """Real time per read of a line of that length; Google Benchmark gives each entry's
    time in the entry's own unit."""
    return (results.benchmark(length, "real_time")
            * TIME_UNITS.get(results.benchmark(length, "time_unit", kind=str), math.nan))


def host_figures(results):
    words = "reader_instructions-words.json"
    return {
        "rates": [{"label": label,
                   "mb_per_s": fixed(results.benchmark(length, "bytes_per_second") / 1e6, 1)}
                  for label, length in (("1 KB", KIB), ("1 MB", MIB), ("16 MB", 16 * MIB))],
        "time_ratio": fixed(host_seconds(results, 16 * MIB) / host_seconds(results, MIB), 2),
        "instruction_ratio": fixed(results.number(words, "reader_own")
                                   / results.number("reader_instructions-words-1m.json",
                                                    "reader_own"), 2),
        "peak": fixed(results.benchmark(16 * MIB, "peak/length"), 3),
    }


def hot_lines(results, name):
    lines = []
    for index, _ in enumerate(results.items(name, "hot_lines")[:HOT_LINES_SHOWN]):
        lines.append({"per_byte": fixed(results.number(name, "hot_lines", index, "per_byte"), 2),
                      "file": results.text(name, "hot_lines", index, "file"),
                      "code": results.text(name, "hot_lines", index, "code")})
    if not lines:
        results.note(name, "hot_lines", "no line")
    return lines


def reader_figures(results):
    def shape(name):
        return {"per_byte": fixed(results.number(name, "instructions_per_byte"), 2),
                "copying": fixed(results.number(name, "copy_instructions_per_byte"), 2),
                "hot_lines": hot_lines(results, name)}

    return {
        "words": shape("reader_instructions-words.json"),
        "lf": shape("reader_instructions-lf-lines.json"),
        "system_calls": fixed(results.number("reader_instructions-words.json", "system_calls"), 0),
    }


def shipped_figures(results):
    def per_byte(shape, cpu):
        benchmark = f"ShippedBytes/{shape}/{cpu}"
        return {"per_byte": fixed(results.counter(SHIPPED_BYTES, benchmark,
                                                  "instructions_per_byte"), 2),
                "instructions": fixed(results.counter(SHIPPED_BYTES, benchmark,
                                                      "instructions"), 0),
                "bytes": fixed(results.counter(SHIPPED_BYTES, benchmark, "bytes"), 0)}

    return {
        "line_sse2": per_byte("LineWithoutTerminator1MiB", "sse2"),
        "line_no_sse2": per_byte("LineWithoutTerminator1MiB", "no_sse2"),
        "lf_sse2": per_byte("LfEvery44Bytes1MiB", "sse2"),
        "lf_no_sse2": per_byte("LfEvery44Bytes1MiB", "no_sse2"),
        "whole_run": fixed(results.counter(SHIPPED_BYTES, "ShippedBytes/OneLineFileRun",
                                           "instructions"), 0),
        "runs_per_second": fixed(results.counter(SHIPPED_BYTES,
                                                 "ShippedBytes/EmulatedRunsPerSecond",
                                                 "runs_per_second"), 0),
    }


def timed(results, name, field):
    """A figure of a run that bench/timed_run.py timed; none from a run that failed."""
    value = results.number(name, field)
    status = results.number(name, "status")
    if not math.isnan(status) and status != 0:
        results.note(name, field, f"the run failed: status {status:g}")
        return math.nan
    return value


def timed_figures(results):
    """The fuzz target's executions per second, from a run that kept no failing input, and
    the emulated tests' wall-clock time, from a run that passed every test."""
    executions = timed(results, FUZZ_RUN, "executions")
    fuzz_seconds = timed(results, FUZZ_RUN, "seconds")
    failing = results.items(FUZZ_RUN, "failing_inputs")
    if failing:
        results.note(FUZZ_RUN, "executions",
                     f"the run kept failing inputs: {' '.join(str(name) for name in failing)}")
        executions = math.nan
    if fuzz_seconds <= 0:
        results.note(FUZZ_RUN, "seconds", "no time")
        fuzz_seconds = math.nan
    suite_seconds = timed(results, EMULATED_SUITE, "seconds")
    tests = results.number(EMULATED_SUITE, "tests")
    failed = results.number(EMULATED_SUITE, "failed")
    if not math.isnan(failed) and failed != 0:
        results.note(EMULATED_SUITE, "seconds", f"{failed:g} of {tests:g} tests failed")
        suite_seconds = math.nan
    elif tests == 0:
        results.note(EMULATED_SUITE, "seconds", "no test was run")
        suite_seconds = math.nan
    return {
        "fuzz": {"rate": fixed(executions / fuzz_seconds, 0),
                 "executions": fixed(executions, 0),
                 "seconds": fixed(fuzz_seconds, 1)},
        "suite": {"seconds": fixed(suite_seconds, 1), "tests": fixed(tests, 0)},
    }


def faults(results, program):
    return results.number("profile.json", "faults_per_run", program, "long")


def cpu(results, program, part):
    return results.number("profile.json", "cpu_ms_per_run", program, "long", part)


def own_code(results, program):
    """CPU ms per run in the program's own image."""
    return cpu(results, program, "own_copying") + cpu(results, program, "own_rest")


def first_touch(results, program):
    """CPU ms per run on first touches of fresh pages: the kernel's faults and Wine's zero
    fill."""
    return cpu(results, program, "kernel_faults") + cpu(results, program, "zero_fill")


def long_line_figures(results, judged_limit):
    """The 64 MiB line against the floor that keeps the rules there: the working set, the
    page faults and CPU time by part, and the gap in wall time in parts (fresh storage
    beyond the floor's, at the allocator's rate; the program's own code beyond the floor's;
    the rest), each part rounded as shown and the rest what the shown parts leave, so that
    the column adds up. Both programs start up and show the box alike."""
    over_floor = comparison(results, "long_vs_exact_line_floor")
    length = results.number("run.json", "data", "long_bytes")
    short_peak = comparison(results, "short_vs_peer")["a_peak"]
    fresh_rate = results.number("fresh_storage.json", "summary", "one_block_ms_per_mib")
    beyond_bytes = (faults(results, "firstline") - faults(results, "exact_line_floor")) * PAGE_BYTES
    beyond_mib = fixed(beyond_bytes / MIB, 0)
    gap = round_or_nan(over_floor["a_ms"] - over_floor["b_ms"])
    fresh = round_or_nan(float(beyond_mib) * float(fixed(fresh_rate, 3)))
    own = round_or_nan(own_code(results, "firstline") - own_code(results, "exact_line_floor"))
    # A reader not told the length gathers the line somewhere before it can make the one
    # Text: fresh storage for a second copy of the line, at least, and the copy itself,
    # which costs what firstline's copy of the whole line into its Text costs (its image's
    # copying: the first copy is made word by word in its scan).
    second_copy = round_or_nan(length / MIB * float(fixed(fresh_rate, 3))
                               + cpu(results, "firstline", "own_copying"))
    cpu_rows = []
    for part in PROFILE_PARTS:
        row = {program: cpu(results, program, part) for program in PROFILED}
        cpu_rows.append({"part": part, "firstline": fixed(row["firstline"], 0),
                         "floor": fixed(row["exact_line_floor"], 0),
                         "beyond": fixed(row["firstline"] - row["exact_line_floor"], 0)})
    return {
        "peak_above_short": fixed((over_floor["a_peak"] - short_peak) / length, 2),
        "short_peak_mib": fixed(short_peak / MIB, 1),
        "peak_mib": fixed(over_floor["a_peak"] / MIB, 1),
        "peak_over_length": fixed(over_floor["a_peak"] / length, 2),
        "faults": {program: fixed(faults(results, program), 0) for program in PROFILED},
        "beyond_pages_over_length": fixed(beyond_bytes / length, 2),
        "beyond_mib": beyond_mib,
        "fresh_ms_per_mib": fixed(fresh_rate, 3),
        "fresh_ms_per_mib_in_blocks": fixed(results.number("fresh_storage.json", "summary",
                                                           "mib_blocks_ms_per_mib"), 3),
        "gap": fixed(gap, 0),
        "allowed": fixed((float(judged_limit) - 1) * over_floor["b_ms"], 0),
        "fresh": fixed(fresh, 0),
        "own": fixed(own, 0),
        "rest": fixed(gap - fresh - own, 0),
        "line_mib": fixed(length / MIB, 0),
        "second_copy": fixed(second_copy, 0),
        "least_ratio": fixed((over_floor["b_ms"] + second_copy) / over_floor["b_ms"], 2),
        "cpu_rows": cpu_rows,
        "first_touch_beyond": fixed(first_touch(results, "firstline")
                                    - first_touch(results, "exact_line_floor"), 0),
        "cpu_clock_hz": fixed(results.number("profile.json", "cpu_clock_hz"), 0),
        "runs_per_program": fixed(results.number("profile.json", "runs_per_program"), 0),
    }


def imports(results, label):
    """Each DLL's line, "dll (n): function ...", the number of functions and the DLLs."""
    table = results.items("pe.json", label, "imports", kind=dict)
    if not table:
        results.note("pe.json", f"{label}.imports", "no DLL")
    for dll, functions in table.items():
        if not (isinstance(functions, list) and all(isinstance(f, str) for f in functions)):
            results.note("pe.json", f"{label}.imports.{dll}", "not a list of names")
            return {"lines": [], "count": 0, "dlls": ""}
    return {"lines": [f"{dll} ({len(functions)}): {' '.join(functions)}"
                      for dll, functions in table.items()],
            "count": sum(len(functions) for functions in table.values()),
            "dlls": " ".join(table)}


def pe_figures(results):
    def number(*path):
        return fixed(results.number("pe.json", "firstline", *path), 0)

    def text(*path, nullable=False):
        return results.text("pe.json", "firstline", *path, nullable=nullable)

    def each(*path):
        return range(len(results.items("pe.json", "firstline", *path)))

    if not each("sections"):
        results.note("pe.json", "firstline.sections", "no section")
    return {
        "programs": {label: {"path": results.text("pe.json", label, "path"),
                             "file_bytes": fixed(results.number("pe.json", label, "file_bytes"), 0),
                             "imports": imports(results, label)}
                     for label in ("firstline", "peer")},
        "headers": {"used_bytes": number("headers", "used_bytes"),
                    "file_bytes": number("headers", "file_bytes")},
        "sections": [{"name": text("sections", i, "name"),
                      "file_bytes": number("sections", i, "file_bytes"),
                      "memory_bytes": number("sections", i, "memory_bytes")}
                     for i in each("sections")],
        "directories": [{"name": text("directories", i, "name"),
                         "section": text("directories", i, "section", nullable=True),
                         "bytes": number("directories", i, "bytes")}
                        for i in each("directories")],
        "resources": {"bytes": number("resources", "bytes"),
                      "section": text("resources", "section"),
                      "entries": [{"kind": text("resources", "entries", i, "kind"),
                                   "bytes": number("resources", "entries", i, "bytes")}
                                  for i in each("resources", "entries")],
                      "tree_bytes": number("resources", "tree_bytes"),
                      "alignment_bytes": number("resources", "alignment_bytes")},
        "relocations": {"count": number("base_relocations", "count"),
                        "bytes": number("base_relocations", "bytes"),
                        "section": text("base_relocations", "section")},
    }


def run_figures(results):
    machine = {key: results.text("run.json", "machine", key)
               for key in ("cpu", "kernel", "debian", "load_before", "load_after")}
    machine["cores"] = fixed(results.number("run.json", "machine", "cores"), 0)
    machine["memory_gib"] = fixed(results.number("run.json", "machine", "memory_bytes")
                                  / (1024 * MIB), 0)
    machine["tools"] = {key: results.text("run.json", "machine", "tools", key)
                        for key in ("wine", "g++", "mingw-w64 g++", "valgrind", "perf",
                                    "google benchmark")}
    return {
        "date": results.text("run.json", "date_utc"),
        "pairs": {kind: fixed(results.number("run.json", "pairs", kind), 0)
                  for kind in ("long", "short", "profile", "pe32")},
        "short_bytes": fixed(results.number("run.json", "data", "short_bytes"), 0),
        "machine": machine,
    }


def command_lines(results):
    """The commands of the run, as bench.sh noted them: the page shows them as they are."""
    lines = results.items("commands.json", "commands")
    if not lines:
        results.note("commands.json", "commands", "no command")
    for index, line in enumerate(lines):
        if not isinstance(line, str) or not line.strip():
            results.note("commands.json", f"commands.{index}", "not a command")
            return []
    return lines


def figures(results, targets):
    """Every figure of the page, and the figure each target is judged on, as shown."""
    cmp = {name: comparison(results, name) for name in COMPARISONS}
    host = host_figures(results)
    reader = reader_figures(results)
    shipped = shipped_figures(results)
    timed_runs = timed_figures(results)
    long_line = long_line_figures(results, targets.get("long_over_exact_line_floor", {})
                                  .get("limit", "nan"))
    rules_over_peer = fixed(float(cmp["rules_floor_vs_peer"]["ratio"]), 2)
    shown = {
        "host_time_ratio": host["time_ratio"],
        "host_peak_storage": host["peak"],
        "reader_per_byte_words": reader["words"]["per_byte"],
        "shipped_per_byte_line_sse2": shipped["line_sse2"]["per_byte"],
        "shipped_per_byte_line_no_sse2": shipped["line_no_sse2"]["per_byte"],
        "shipped_per_byte_lf_sse2": shipped["lf_sse2"]["per_byte"],
        "shipped_per_byte_lf_no_sse2": shipped["lf_no_sse2"]["per_byte"],
        "shipped_whole_run": shipped["whole_run"],
        "shipped_fuzz_rate": timed_runs["fuzz"]["rate"],
        "emulated_suite_seconds": timed_runs["suite"]["seconds"],
        "long_over_exact_line_floor": cmp["long_vs_exact_line_floor"]["ratio"],
        "peak_working_set": long_line["peak_above_short"],
        "short_over_rules_floor": cmp["short_vs_rules_floor"]["ratio"],
    }
    return {
        "run": run_figures(results),
        "host": host,
        "reader": reader,
        "shipped": shipped,
        "timed": timed_runs,
        "cmp": cmp,
        "long": long_line,
        # Start-up and the box, whatever the line: what the gated floor's ratio carries.
        "fixed_cost": fixed(cmp["short_vs_floor"]["a_ms"] - cmp["short_vs_floor"]["b_ms"], 0),
        "rules_floor_over_peer": rules_over_peer,
        "rules_floor_slower_than_peer": float(rules_over_peer) > 1.00,
        "pe": pe_figures(results),
        "commands": command_lines(results),
    }, shown


def environment():
    return jinja2.Environment(
        loader=jinja2.FileSystemLoader(HERE), undefined=jinja2.StrictUndefined,
        trim_blocks=True, lstrip_blocks=True, keep_trailing_newline=True, autoescape=False)


def render(results, targets=None):
    """The page, and its first table alone; both meaningless when results.missing. Raises
    TargetsError when the table and the page disagree."""
    targets = load_targets() if targets is None else targets
    page_figures, shown = figures(results, targets)
    judged = Judged(targets, shown)
    page = environment().get_template(TEMPLATE).render(
        f=page_figures, target=judged.target, limit=judged.limit, met=judged.met)
    judged.check_all_shown()
    lines = page.splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("| figure |")), len(lines))
    end = next((i for i in range(start, len(lines)) if not lines[i].startswith("|")), len(lines))
    return page, "\n".join(lines[start:end])


def main():
    arguments = sys.argv[1:]
    targets_path = TARGETS
    if arguments[:1] == ["--targets"] and len(arguments) > 1:
        targets_path = arguments[1]
        arguments = arguments[2:]
    if len(arguments) > 2 or any(argument.startswith("-") for argument in arguments):
        sys.exit("usage: render_benchmarks.py [--targets <file>] [<results folder> "
                 "[<output file>]]")
    folder = arguments[0] if arguments else os.path.join(ROOT, "build", "bench-results")
    output = arguments[1] if len(arguments) > 1 else os.path.join(ROOT, "docs", "BENCHMARKS.md")
    results = Results(folder)
    try:
        page, table = render(results, load_targets(targets_path))
    except TargetsError as error:
        print(f"render_benchmarks: {error}; {output} not written", file=sys.stderr)
        return 1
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
