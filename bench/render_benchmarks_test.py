#!/usr/bin/python3
"""bench/render_benchmarks.py against the fixture results in bench/render_fixtures/results/:
a small but complete set of the JSON files a benchmark run leaves (figures of real runs,
the PE readings of a real build, the commands of a run, and invented but plausible figures
where no page had shown the benchmark yet, some of them missing their targets). With all
of them the page is written and the figures land in it, each target judged as the
fixtures' own table of targets (bench/render_fixtures/benchmark_targets.json) sets it;
with any figure gone the renderer writes nothing and names the figure and its file; and a
table of targets that the page does not show whole, or that lacks one the page asks for,
stops it too. The live table, bench/benchmark_targets.json, is only held to name the
targets the page shows: its limits can change without touching these tests. Also
bench/timed_run.py, which writes the files of the two timed runs (the fuzz target's and
the emulated tests'), on commands that write what those runs write."""
import contextlib
import copy
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import jinja2

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "render_fixtures", "results")
# The fixtures' own targets, none of them the live table's limit, set so that the fixtures
# meet some and miss others.
FIXTURE_TARGETS = os.path.join(HERE, "render_fixtures", "benchmark_targets.json")
RENDERER = os.path.join(HERE, "render_benchmarks.py")
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
import render_benchmarks  # noqa: E402  (found through the path above)

MIB = 1024 * 1024
# Google Benchmark's output, where the renderer names a figure by its run (the line's
# length, the benchmark's name) rather than by its place in the list.
GOOGLE_BENCHMARK_FILES = ("read_line_benchmark.json", "shipped_bytes_cost.json")


def run_renderer(folder, output, targets=FIXTURE_TARGETS):
    """The renderer as a command, judging by the targets given (None: its own default)."""
    options = [] if targets is None else ["--targets", targets]
    return subprocess.run([sys.executable, RENDERER, *options, folder, output],
                          capture_output=True, text=True)


def fixture_targets():
    return render_benchmarks.load_targets(FIXTURE_TARGETS)


def render(results, targets=None):
    """The page and its first table, judged by the fixtures' targets unless told others."""
    return render_benchmarks.render(results, fixture_targets() if targets is None else targets)


def load(folder, name):
    with open(os.path.join(folder, name)) as file:
        return json.load(file)


def save(folder, name, data):
    with open(os.path.join(folder, name), "w") as file:
        json.dump(data, file)


def write_text(folder, name, text):
    with open(os.path.join(folder, name), "w") as file:
        file.write(text)


def benchmark_entry(data, line_bytes):
    return next(entry for entry in data["benchmarks"] if entry["line_bytes"] == line_bytes)


def leaves(data, path=()):
    """Every path to a value under an object's key (list items are walked through, not
    taken away: a shorter list is a different run, not a missing figure)."""
    if isinstance(data, dict):
        for key, value in data.items():
            if isinstance(value, (dict, list)):
                yield from leaves(value, path + (key,))
            else:
                yield path + (key,)
    elif isinstance(data, list):
        for index, value in enumerate(data):
            yield from leaves(value, path + (index,))


def without(data, path):
    changed = copy.deepcopy(data)
    holder = changed
    for key in path[:-1]:
        holder = holder[key]
    del holder[path[-1]]
    return changed


class RenderTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="render_benchmarks_test.")
        self.results = os.path.join(self.work, "results")
        shutil.copytree(FIXTURES, self.results)
        self.output = os.path.join(self.work, "BENCHMARKS.md")

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_complete_results_render_every_figure(self):
        rendered = run_renderer(self.results, self.output)
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        with open(self.output) as file:
            page = file.read()
        # Figures read as they are, figures worked out from several files, the targets'
        # verdicts, and each kind of section.
        expected = [
            "| ReadLine, 1 MB line (host, scripted disk file) | 91.5 MB/s | — | — |",
            "| time 16 MB line / time 1 MB line (host) | 17.59 | ≤ 18 | yes |",
            # Exactly at its limit.
            "| peak storage, 16 MB line (host) | 2.000 × line length | ≤ 2 × line length | yes |",
            "| for comparison: ReadLine's own instructions, 16 MiB line / 1 MiB line "
            "(callgrind) | 16.00 | — | — |",
            "| ReadLine's own instructions per line byte, 16 MB line of letters and spaces "
            "(callgrind, -Os) | 4.27 (of which copying 1.00) | ≤ 4 | no |",
            "| the shipped PE32's own instructions per line byte, 1 MiB line without a line end, "
            "on a CPU with SSE2 (emulated) | 1.38 (1442391 instructions / 1048576 bytes) | ≤ 1.5 "
            "| yes |",
            "| the same on a CPU without SSE2 (emulated) | 2.56 (2687302 instructions / 1048576 "
            "bytes) | ≤ 2.5 | no |",
            "| the shipped PE32's own instructions per line byte, 1 MiB line of 44-byte LF-ended "
            "pieces, on a CPU with SSE2 (emulated) | 2.11 (2215117 instructions / 1048576 bytes) "
            "| ≤ 2.25 | yes |",
            "| the same on a CPU without SSE2 (emulated) | 3.53 (3699041 instructions / 1048576 "
            "bytes) | ≤ 3.75 | yes |",
            "| the shipped PE32's own instructions in a whole run, one-line file (`x` CR LF, "
            "emulated) | 1013 instructions | ≤ 1000 instructions | no |",
            "| whole emulated runs of the shipped PE32, one-line file, per second on one core | "
            "8413 runs/s | — | — |",
            "| the fuzz target on the shipped PE32's emulated runs (`shipped_bytes_fuzz`), as "
            "`scripts/fuzz.sh 1` runs it from the seeds, executions per second on one core | "
            "1523 executions/s (102879 executions in 67.6 s) | ≥ 2000 executions/s | no |",
            "| the emulated tests (`ctest --preset win32 -L emulated`, 5 tests) two at a time on "
            "two cores, wall-clock time against a minute | 8.3 s | ≤ 45 s | yes |",
            "taskset -c 1 build/bench-emulated/shipped_bytes_fuzz -fork=1 -ignore_crashes=1 "
            "-max_total_time=60 -artifact_prefix=build/bench-fuzz/failures/ "
            "build/bench-fuzz/corpus tests/fuzz/corpus/shipped_bytes_fuzz "
            ">build/bench-results/shipped_bytes_fuzz.json",
            "env CTEST_PARALLEL_LEVEL=2 taskset -c 0,1 ctest --test-dir build/bench-win32 "
            "-L emulated --output-on-failure --no-tests=error "
            ">build/bench-results/emulated_suite.json",
            "build/bench-emulated/shipped_bytes_cost build/bench-win32/firstline.exe "
            "build/bench-win32/tests/coverage/firstline-debug.exe "
            "--benchmark_out=build/bench-results/shipped_bytes_cost.json",
            "| start to box, 64 MiB LF-only line: firstline / floor that keeps the rules there, "
            "the line in one exact Text (Wine, median of 11 pairs) | 1.0263 (877.848 ms / "
            "854.685 ms; pairs 1.0119–1.0534) | ≤ 1.04 | yes |",
            # The gated floor's ratio, with the target it had, is now only a comparison.
            "| for comparison: firstline / floor with the gate, 64 MiB line (Wine, median of 11 "
            "pairs) | 1.2892 (3676.569 ms / 2862.530 ms; pairs 1.0346–1.4505) | — | — |",
            "| 1.94 × line length (in all 145.8 MiB = 2.28 × line length) | ≤ 2.0 × line length "
            "| yes |",
            "| page faults per run, 64 MiB line: firstline / floor that keeps the rules there "
            "(perf) | 35204 / 18772; firstline's beyond the floor's: 1.00 × the line in 4 KiB "
            "pages | — | — |",
            "| start to box, one-line file: firstline / floor that makes exactly the rules' calls "
            "(Wine, median of 31 pairs) | 1.0671 (245.118 ms / 229.706 ms; pairs 0.9544–1.2213) "
            "| ≤ 1.06 | no |",
            "| start to box, one-line file (39 bytes): firstline / C-runtime peer (Wine, median of "
            "31 pairs) | 1.1606 (245.367 ms / 215.171 ms; pairs 0.9711–1.3416) | — | — |",
            "| for comparison: floor that makes exactly the rules' calls / C-runtime peer, one-line "
            "file (Wine, median of 31 pairs) | 1.0712 (230.114 ms / 214.826 ms; pairs "
            "0.9387–1.2540) | — | — |",
            "already takes 1.07 times the\npeer's time from start to box under Wine",
            "so no program that keeps the rules can come in at 1.00 or\nunder.",
            "under. The target of 1.06 is set against that floor instead",
            "0.76 | copy_line_run.h | if (((word - kOnes * 0x1B) & ~word & (kOnes << 7)) != 0) "
            "break;",
            "0.85 | copy_line_run.h | if (from == end || *from == kCarriageReturn || "
            "*from == kEndOfFileMark) break;",
            "The target of 1.04 on the 64 MiB line is set against the floor",
            "(180 ms here, firstline less the plain floor on the one-line file)",
            "firstline takes 23 ms more; the target of\n1.04 allows 34 ms.",
            "| fresh storage | 20 | firstline's page faults beyond the floor's (perf, below), "
            "64 MiB of fresh pages, at the 0.313 ms per MiB",
            "| the program's own code: scanning, storing, copying | 0 |",
            "| the rest | 3 |",
            "64 MiB more of fresh storage and a second copy of the line, 23 ms",
            "no such reader comes closer to the floor than 1.03.",
            "| the program's image: the rest (scanning and storing, the gate, the loops) | 90 "
            "| 93 | -3 |",
            "| total | 844 | 815 | 29 |",
            "come to 24 ms\nper run more for firstline than for the floor here",
            "mean of\n5 runs of each program",
            "1.04 on the 64 MiB line against the floor that keeps the rules there,\n  1.06 on "
            "the one-line file",
            "kernel32.dll (17): CloseHandle CreateFileA ExitProcess",
            "| PE32 imports: firstline.exe / peer.exe | 22 functions from kernel32.dll ole32.dll "
            "oleaut32.dll user32.dll / 44 from kernel32.dll msvcrt.dll user32.dll | — | — |",
            "| section .rdata | 3072 | 2996 |",
            "| RESOURCE | .rdata | 2016 |",
            "| manifest | 1187 |",
            "The base relocations: 65 addresses to patch, in 140 bytes of .rdata.",
            "`BENCH_LONG_PAIRS`=11, `BENCH_SHORT_PAIRS`=31,",
            "the 1310798 calls it makes into the scripted system's functions",
            "- CPU: AMD EPYC, 2 cores, 24 GiB of memory; Linux 6.18.44-fc-v1607; Debian 12.11",
            "Google Benchmark 1.7.1-1",
        ]
        for text in expected:
            with self.subTest(text=text):
                self.assertIn(text, page)
        self.assertNotIn("nan", page.lower().replace("nanoseconds", ""))
        for row in (line for line in page.splitlines() if line.startswith("|")):
            self.assertIsNone(re.search(r"\|[ \t]*\|", row), f"a blank cell: {row}")

    def test_a_target_is_judged_on_its_figure_as_shown(self):
        cases = [
            # (comparison, limit as written, unit, the figure as shown, target as the
            # table's column shows it, verdict)
            ("at most", "1.10", "", "1.1000", "≤ 1.10", "yes"),  # exactly at the limit
            ("at most", "1.10", "", "1.1001", "≤ 1.10", "no"),
            ("at most", "1.10", "", "0.9000", "≤ 1.10", "yes"),
            ("at most", "2.1", "× line length", "2.10", "≤ 2.1 × line length", "yes"),
            ("at most", "20", "", "20.01", "≤ 20", "no"),
            ("at most", "1.00", "", "nan", "≤ 1.00", "no"),  # a missing figure never meets it
            ("at least", "4000", "runs/s", "4000", "≥ 4000 runs/s", "yes"),
            ("at least", "4000", "runs/s", "3999.9", "≥ 4000 runs/s", "no"),
            ("at least", "1.00", "", "nan", "≥ 1.00", "no"),
        ]
        for comparison, limit, unit, shown, written, verdict in cases:
            with self.subTest(comparison=comparison, limit=limit, shown=shown):
                target = {"comparison": comparison, "limit": limit, "unit": unit}
                self.assertEqual(render_benchmarks.target_text(target), written)
                self.assertEqual(render_benchmarks.verdict(target, shown), verdict)

    def test_the_timed_emulated_runs_are_judged_as_shown(self):
        fuzz_row = ("| the fuzz target on the shipped PE32's emulated runs (`shipped_bytes_fuzz`), "
                    "as `scripts/fuzz.sh 1` runs it from the seeds, executions per second on one "
                    "core | {} | ≥ 2000 executions/s | {} |\n")
        suite_row = ("| the emulated tests (`ctest --preset win32 -L emulated`, {} tests) two at a "
                     "time on two cores, wall-clock time against a minute | {} | ≤ 45 s | {} |\n")
        cases = [
            # (file, the run's figures changed, the row as the page shows it)
            ("shipped_bytes_fuzz.json", {"executions": 180000, "seconds": 60.0},
             fuzz_row.format("3000 executions/s (180000 executions in 60.0 s)", "yes")),
            # The rate is worked out over the whole run's seconds, not libFuzzer's minute.
            ("shipped_bytes_fuzz.json", {"executions": 130000, "seconds": 65.04},
             fuzz_row.format("1999 executions/s (130000 executions in 65.0 s)", "no")),
            # Shown as 2000, it meets the target of 2000.
            ("shipped_bytes_fuzz.json", {"executions": 119999, "seconds": 60.0},
             fuzz_row.format("2000 executions/s (119999 executions in 60.0 s)", "yes")),
            ("shipped_bytes_fuzz.json", {"executions": 119960, "seconds": 60.0},
             fuzz_row.format("1999 executions/s (119960 executions in 60.0 s)", "no")),
            ("emulated_suite.json", {"seconds": 44.96},
             suite_row.format(5, "45.0 s", "yes")),
            ("emulated_suite.json", {"seconds": 45.06},
             suite_row.format(5, "45.1 s", "no")),
            ("emulated_suite.json", {"seconds": 61.5, "tests": 7},
             suite_row.format(7, "61.5 s", "no")),
        ]
        for name, changed, row in cases:
            with self.subTest(file=name, changed=changed):
                save(self.results, name, {**load(FIXTURES, name), **changed})
                results = render_benchmarks.Results(self.results)
                page, table = render(results)
                self.assertEqual(results.missing, [])
                self.assertIn(row, page)
                self.assertIn(row.rstrip("\n"), table)

    def test_the_peer_row_says_why_it_has_no_target_as_the_floor_bears_it_out(self):
        slower = "so no program that keeps the rules can come in at 1.00 or\nunder"
        cases = [
            # (the floor that keeps the rules against the peer, as measured; what the page
            # must say; what it must not)
            (1.0712, ["already takes 1.07 times the\npeer's time", slower], ["In this run"]),
            # Shown as 1.00, it proves nothing.
            (1.0049, ["In this run that floor takes\n1.00 times the peer's time"],
             ["already takes", slower]),
            (0.9640, ["In this run that floor takes\n0.96 times the peer's time"],
             ["already takes", slower]),
        ]
        for ratio, said, unsaid in cases:
            with self.subTest(ratio=ratio):
                data = load(FIXTURES, "rules_floor_vs_peer.json")
                data["summary"]["median_ratio"] = ratio
                save(self.results, "rules_floor_vs_peer.json", data)
                results = render_benchmarks.Results(self.results)
                page, _ = render(results)
                self.assertEqual(results.missing, [])
                for text in said:
                    self.assertIn(text, page)
                for text in unsaid:
                    self.assertNotIn(text, page)
                # Whatever the floor shows, the peer's row carries no target.
                self.assertRegex(page, r"\n\| start to box, one-line file \(39 bytes\): "
                                       r"firstline / C-runtime peer [^\n]* \| — \| — \|\n")

    def test_a_counter_is_found_by_its_benchmark_s_name(self):
        # Google Benchmark appends the options a benchmark ran with to its name; the
        # renderer asks by the name alone, and takes no other benchmark for it.
        cases = [
            # (the entry's name in the file, whether it is ShippedBytes/OneLineFileRun)
            ("ShippedBytes/OneLineFileRun", True),
            ("ShippedBytes/OneLineFileRun/iterations:1", True),
            ("ShippedBytes/OneLineFileRun/min_time:2.000/min_warmup_time:0.500/real_time", True),
            ("ShippedBytes/OneLineFileRun/repeats:3/manual_time", True),
            ("ShippedBytes/OneLineFileRun2", False),
            ("ShippedBytes/OneLineFileRun/sse2", False),
            ("Other/ShippedBytes/OneLineFileRun", False),
            ("ShippedBytes/OneLineFileRun/iterations:1/x", False),
        ]
        for entry_name, found in cases:
            with self.subTest(name=entry_name):
                save(self.results, "emulated.json", {"benchmarks": [
                    {"name": entry_name, "run_type": "iteration", "instructions": 1013.0}]})
                results = render_benchmarks.Results(self.results)
                value = results.counter("emulated.json", "ShippedBytes/OneLineFileRun",
                                        "instructions")
                if found:
                    self.assertEqual((value, results.missing), (1013.0, []))
                else:
                    self.assertEqual(results.missing, [(
                        os.path.join(self.results, "emulated.json"),
                        "benchmarks[name=ShippedBytes/OneLineFileRun].instructions",
                        "no such benchmark")])
        # Of several runs of one benchmark, the runs count, not their aggregates.
        save(self.results, "emulated.json", {"benchmarks": [
            {"name": "ShippedBytes/OneLineFileRun_mean", "run_name": "ShippedBytes/OneLineFileRun",
             "run_type": "aggregate", "instructions": 999.0},
            {"name": "ShippedBytes/OneLineFileRun", "run_type": "iteration",
             "instructions": 1013.0}]})
        results = render_benchmarks.Results(self.results)
        self.assertEqual(results.counter("emulated.json", "ShippedBytes/OneLineFileRun",
                                         "instructions"), 1013.0)

    def test_a_missing_figure_fails_naming_it_and_writes_nothing(self):
        def drop(name, *path):
            return lambda folder: save(folder, name, without(load(folder, name), path))

        def set_to(value, name, *path):
            def change(folder):
                data = load(folder, name)
                holder = data
                for key in path[:-1]:
                    holder = holder[key]
                holder[path[-1]] = value
                save(folder, name, data)
            return change

        def benchmark(line_bytes, change):
            def apply(folder):
                data = load(folder, "read_line_benchmark.json")
                change(data, benchmark_entry(data, line_bytes))
                save(folder, "read_line_benchmark.json", data)
            return apply

        def emulated(benchmark_name, change):
            def apply(folder):
                data = load(folder, "shipped_bytes_cost.json")
                change(data, next(entry for entry in data["benchmarks"]
                                  if entry["name"].startswith(benchmark_name + "/")))
                save(folder, "shipped_bytes_cost.json", data)
            return apply

        def failed_run(data, entry):
            entry.update(error_occurred=True, error_message="ReadLine did not give back "
                         "the whole line")

        cases = [
            # (what is changed, the figure named, its file, why)
            ("a comparison's median ratio", drop("long_vs_gated_floor.json", "summary",
                                                 "median_ratio"),
             "summary.median_ratio", "long_vs_gated_floor.json", "not there"),
            ("a program's median", drop("short_vs_floor.json", "summary", "programs", "floor",
                                        "median_ms"),
             "summary.programs.floor.median_ms", "short_vs_floor.json", "not there"),
            ("a part of the CPU time", drop("profile.json", "cpu_ms_per_run", "exact_line_floor",
                                            "long", "own_rest"),
             "cpu_ms_per_run.exact_line_floor.long.own_rest", "profile.json", "not there"),
            ("the floor that keeps the rules on the long line, timed against firstline",
             lambda folder: os.remove(os.path.join(folder, "long_vs_exact_line_floor.json")),
             "summary.median_ratio", "long_vs_exact_line_floor.json", "no such file"),
            ("that floor's median", drop("long_vs_exact_line_floor.json", "summary", "programs",
                                         "exact_line_floor", "median_ms"),
             "summary.programs.exact_line_floor.median_ms", "long_vs_exact_line_floor.json",
             "not there"),
            ("that floor's page faults", drop("profile.json", "faults_per_run",
                                              "exact_line_floor", "long"),
             "faults_per_run.exact_line_floor.long", "profile.json", "not there"),
            ("a null", set_to(None, "fresh_storage.json", "summary", "one_block_ms_per_mib"),
             "summary.one_block_ms_per_mib", "fresh_storage.json", "null"),
            ("text for a number", set_to("many", "profile.json", "faults_per_run", "firstline",
                                         "long"),
             "faults_per_run.firstline.long", "profile.json", "not a number"),
            ("a benchmark's counter", benchmark(16 * MIB, lambda data, entry: entry.pop(
                "peak/length")),
             "benchmarks[line_bytes=16777216].peak/length", "read_line_benchmark.json",
             "not there"),
            ("a benchmark run", benchmark(MIB, lambda data, entry: data["benchmarks"].remove(
                entry)),
             "benchmarks[line_bytes=1048576].real_time", "read_line_benchmark.json",
             "no run of that length"),
            ("a failed benchmark run", benchmark(1024, failed_run),
             "benchmarks[line_bytes=1024].bytes_per_second", "read_line_benchmark.json",
             "the run failed: ReadLine did not give back the whole line"),
            ("the 1 MiB line's count", drop("reader_instructions-words-1m.json", "reader_own"),
             "reader_own", "reader_instructions-words-1m.json", "not there"),
            ("a hot line's code", drop("reader_instructions-lf-lines.json", "hot_lines", 2,
                                       "code"),
             "hot_lines.2.code", "reader_instructions-lf-lines.json", "not there"),
            ("the resource tree", drop("pe.json", "firstline", "resources", "tree_bytes"),
             "firstline.resources.tree_bytes", "pe.json", "not there"),
            ("a tool's version", set_to(None, "run.json", "machine", "tools", "valgrind"),
             "machine.tools.valgrind", "run.json", "null"),
            ("a whole report", lambda folder: os.remove(os.path.join(folder,
                                                                    "short_vs_peer.json")),
             "summary.median_ratio", "short_vs_peer.json", "no such file"),
            ("the floor that keeps the rules, timed against firstline", lambda folder: os.remove(
                os.path.join(folder, "short_vs_rules_floor.json")),
             "summary.median_ratio", "short_vs_rules_floor.json", "no such file"),
            ("the floor that keeps the rules' median against the peer",
             drop("rules_floor_vs_peer.json", "summary", "programs", "rules_floor", "median_ms"),
             "summary.programs.rules_floor.median_ms", "rules_floor_vs_peer.json", "not there"),
            ("the emulated count", lambda folder: os.remove(os.path.join(folder,
                                                                        "shipped_bytes_cost.json")),
             "benchmarks[name=ShippedBytes/OneLineFileRun].instructions",
             "shipped_bytes_cost.json", "no such file"),
            ("an emulated counter", emulated("ShippedBytes/LfEvery44Bytes1MiB/no_sse2",
                                             lambda data, entry: entry.pop("bytes")),
             "benchmarks[name=ShippedBytes/LfEvery44Bytes1MiB/no_sse2].bytes",
             "shipped_bytes_cost.json", "not there"),
            ("an emulated benchmark", emulated("ShippedBytes/EmulatedRunsPerSecond",
                                               lambda data, entry: data["benchmarks"].remove(
                                                   entry)),
             "benchmarks[name=ShippedBytes/EmulatedRunsPerSecond].runs_per_second",
             "shipped_bytes_cost.json", "no such benchmark"),
            ("a failed emulated run", emulated(
                "ShippedBytes/LineWithoutTerminator1MiB/sse2",
                lambda data, entry: entry.update(error_occurred=True,
                                                 error_message="the program did not exit")),
             "benchmarks[name=ShippedBytes/LineWithoutTerminator1MiB/sse2].instructions_per_byte",
             "shipped_bytes_cost.json", "the run failed: the program did not exit"),
            ("the fuzz target's run", lambda folder: os.remove(os.path.join(
                folder, "shipped_bytes_fuzz.json")),
             "executions", "shipped_bytes_fuzz.json", "no such file"),
            ("the fuzz target's executions", drop("shipped_bytes_fuzz.json", "executions"),
             "executions", "shipped_bytes_fuzz.json", "not there"),
            ("the fuzz target's time", set_to(None, "shipped_bytes_fuzz.json", "seconds"),
             "seconds", "shipped_bytes_fuzz.json", "null"),
            ("the fuzz target's time, nothing", set_to(0, "shipped_bytes_fuzz.json", "seconds"),
             "seconds", "shipped_bytes_fuzz.json", "no time"),
            ("a fuzz target that failed", set_to(1, "shipped_bytes_fuzz.json", "status"),
             "executions", "shipped_bytes_fuzz.json", "the run failed: status 1"),
            ("a fuzz target that kept failing inputs", set_to(
                ["crash-3f2a", "timeout-91c0"], "shipped_bytes_fuzz.json", "failing_inputs"),
             "executions", "shipped_bytes_fuzz.json",
             "the run kept failing inputs: crash-3f2a timeout-91c0"),
            ("the fuzz target's failing inputs, unknown", drop("shipped_bytes_fuzz.json",
                                                               "failing_inputs"),
             "failing_inputs", "shipped_bytes_fuzz.json", "not there"),
            ("the emulated tests' run", lambda folder: os.remove(os.path.join(
                folder, "emulated_suite.json")),
             "seconds", "emulated_suite.json", "no such file"),
            ("the emulated tests' time", drop("emulated_suite.json", "seconds"),
             "seconds", "emulated_suite.json", "not there"),
            ("emulated tests that failed", set_to(8, "emulated_suite.json", "status"),
             "seconds", "emulated_suite.json", "the run failed: status 8"),
            ("a failed emulated test", set_to(1, "emulated_suite.json", "failed"),
             "seconds", "emulated_suite.json", "1 of 5 tests failed"),
            ("no emulated test", set_to(0, "emulated_suite.json", "tests"),
             "seconds", "emulated_suite.json", "no test was run"),
            ("a report that is not JSON", lambda folder: write_text(
                folder, "gate_vs_floor.json", '{"pairs": 11,'),
             "pairs", "gate_vs_floor.json", "unreadable"),
            ("the commands", lambda folder: os.remove(os.path.join(folder, "commands.json")),
             "commands", "commands.json", "no such file"),
            ("every command", set_to([], "commands.json", "commands"),
             "commands", "commands.json", "no command"),
            ("a command that is no text", set_to(None, "commands.json", "commands", 3),
             "commands.3", "commands.json", "not a command"),
            ("a blank command", set_to(" ", "commands.json", "commands", 0),
             "commands.0", "commands.json", "not a command"),
        ]
        for what, change, figure, name, why in cases:
            with self.subTest(what=what):
                shutil.rmtree(self.results)
                shutil.copytree(FIXTURES, self.results)
                change(self.results)
                rendered = run_renderer(self.results, self.output)
                self.assertEqual(rendered.returncode, 1, rendered.stdout)
                expected = (f"render_benchmarks: missing figure {figure} in "
                            f"{os.path.join(self.results, name)} ({why}")
                self.assertIn(expected, rendered.stderr)
                self.assertFalse(os.path.exists(self.output), "the page was written")

    def test_the_page_shows_the_commands_the_run_noted(self):
        # The block of commands is the run's list, line for line and in order, whatever it
        # holds: a command changed in scripts/bench.sh shows as bench.sh ran it.
        noted = load(FIXTURES, "commands.json")["commands"]
        changed = [line.replace("xvfb-run -a sh bench/wine_runs.sh",
                                "xvfb-run -a -s '-screen 0 640x480x24' sh bench/wine_runs.sh")
                   for line in noted]
        changed.insert(-1, "bench/new_figure.sh >build/bench-results/new_figure.json")
        self.assertEqual(len([line for line in changed if "640x480" in line]), 1)
        for what, commands in [("as noted", noted), ("one changed, one added", changed)]:
            with self.subTest(commands=what):
                save(self.results, "commands.json", {"commands": commands})
                results = render_benchmarks.Results(self.results)
                page, _ = render(results)
                self.assertEqual(results.missing, [])
                _, block, _ = page.split("\n## Commands\n", 1)[1].split("```\n", 2)
                self.assertEqual(block.splitlines(), commands)

    def test_the_targets_are_the_table_s(self):
        # A limit changed in the table changes the page: the column, the verdict and the
        # words that name the limit; so does a comparison.
        targets = fixture_targets()
        targets["long_over_exact_line_floor"]["limit"] = "1.02"
        targets["host_time_ratio"] = {"comparison": "at least", "limit": "18", "unit": ""}
        results = render_benchmarks.Results(self.results)
        page, table = render(results, targets)
        self.assertEqual(results.missing, [])
        for text in ["(Wine, median of 11 pairs) | 1.0263 (877.848 ms / 854.685 ms; pairs "
                     "1.0119–1.0534) | ≤ 1.02 | no |",
                     "| time 16 MB line / time 1 MB line (host) | 17.59 | ≥ 18 | no |",
                     "The target of 1.02 on the 64 MiB line",
                     "the target of\n1.02 allows 17 ms."]:
            with self.subTest(text=text):
                self.assertIn(text, page)
        self.assertIn("| ≤ 1.02 | no |", table)
        self.assertNotIn("1.04", page)
        # Every target of a table is on the page with its verdict: the fixtures' table, and
        # the live one that scripts/bench.sh renders with, which must name the targets the
        # page shows, whatever their limits.
        for table_name, table in [("fixtures", fixture_targets()),
                                  ("live", render_benchmarks.load_targets())]:
            page, _ = render(render_benchmarks.Results(self.results), table)
            for name, target in table.items():
                shown = re.escape(render_benchmarks.target_text(target))
                with self.subTest(table=table_name, target=name):
                    self.assertRegex(page, rf"\| {shown} \| (yes|no) \|\n")
        # The command takes the live table unless it is given another.
        live = render_benchmarks.target_text(
            render_benchmarks.load_targets()["long_over_exact_line_floor"])
        rendered = run_renderer(self.results, self.output, targets=None)
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        with open(self.output) as file:
            self.assertIn(f"pairs 1.0119–1.0534) | {live} | ", file.read())

    def test_the_table_and_the_page_must_agree(self):
        def changed(change):
            targets = fixture_targets()
            change(targets)
            return targets

        cases = [
            # (what is wrong with the table, the change, what the failure says)
            ("a target of no figure", lambda targets: targets.update(
                no_such_figure={"comparison": "at most", "limit": "1", "unit": ""}),
             "target no_such_figure: no such figure"),
            ("a target the page shows, gone", lambda targets: targets.pop("peak_working_set"),
             "the page asks for the target of peak_working_set, which the table does not hold"),
            ("a comparison of no kind", lambda targets: targets["shipped_whole_run"].update(
                comparison="below"), "target shipped_whole_run: no such comparison 'below'"),
            ("a target without its unit", lambda targets: targets["host_time_ratio"].pop("unit"),
             "target host_time_ratio: give comparison, limit and unit, no more"),
        ]
        for what, change, said in cases:
            with self.subTest(what=what):
                with self.assertRaises(render_benchmarks.TargetsError) as raised:
                    render(render_benchmarks.Results(self.results), changed(change))
                self.assertEqual(str(raised.exception), said)
        # A page that leaves out a target of the table: here the peak working set's row
        # without its target.
        with open(os.path.join(HERE, render_benchmarks.TEMPLATE)) as file:
            words = file.read()
        shown = '{{ judged("peak_working_set") }}'
        self.assertEqual(words.count(shown), 1)
        loader = jinja2.DictLoader({render_benchmarks.TEMPLATE: words.replace(shown, "— | —")})
        real_environment = render_benchmarks.environment

        def without_that_target():
            environment = real_environment()
            environment.loader = loader
            return environment

        with mock.patch.object(render_benchmarks, "environment", without_that_target):
            with self.assertRaises(render_benchmarks.TargetsError) as raised:
                render(render_benchmarks.Results(self.results))
        self.assertEqual(str(raised.exception), "targets the page does not show: peak_working_set")
        # A figure that the page asks for and the renderer does not make fails the render,
        # rather than leaving a blank.
        with self.assertRaises(jinja2.UndefinedError):
            render_benchmarks.environment().from_string("{{ f.long.no_such }}").render(
                f={"long": {}})
        # The command fails on a table that the page does not agree with, and writes nothing.
        broken = os.path.join(self.work, "targets.json")
        with open(broken, "w") as file:
            json.dump(changed(lambda targets: targets.pop("short_over_rules_floor")), file)
        said = io.StringIO()
        argv = ["render_benchmarks.py", "--targets", broken, self.results, self.output]
        with mock.patch.object(sys, "argv", argv), \
                contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(said):
            status = render_benchmarks.main()
        self.assertEqual(status, 1)
        self.assertIn("render_benchmarks: the page asks for the target of short_over_rules_floor",
                      said.getvalue())
        self.assertFalse(os.path.exists(self.output), "the page was written")

    def test_every_figure_in_the_fixtures_is_needed_or_unused(self):
        # Take away each value in turn: the render must fail naming it, or, for a value
        # the page does not use, come out the same. A figure that falls back to a default
        # changes the page without failing, and is caught here.
        baseline = render_benchmarks.Results(self.results)
        page, _ = render(baseline)
        self.assertEqual(baseline.missing, [])
        needed = 0
        for name in sorted(os.listdir(FIXTURES)):
            original = load(FIXTURES, name)
            for path in leaves(original):
                save(self.results, name, without(original, path))
                results = render_benchmarks.Results(self.results)
                changed, _ = render(results)
                with self.subTest(file=name, path=path):
                    if not results.missing:
                        self.assertEqual(changed, page, "a figure changed without failing")
                        continue
                    needed += 1
                    named = [figure for file, figure, _ in results.missing
                             if file == os.path.join(self.results, name)]
                    self.assertTrue(named, results.missing)
                    if name not in GOOGLE_BENCHMARK_FILES:
                        self.assertIn(".".join(str(key) for key in path), named)
                    elif path[-1] not in ("line_bytes", "name"):  # what finds the run
                        self.assertTrue(any(figure.endswith(f"].{path[-1]}")
                                            for figure in named), named)
            save(self.results, name, original)
        # Most figures are needed: a renderer that read nothing would pass the loop above.
        self.assertGreater(needed, 100)


class TimedRunTest(unittest.TestCase):
    """bench/timed_run.py, which writes the two timed runs' files: what it reads from each
    kind of run, and that a run whose figure is not to be shown ends it with status 1, as
    it must for scripts/bench.sh to stop there."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="timed_run_test.")
        self.failures = os.path.join(self.work, "failures")
        os.mkdir(self.failures)
        self.log = os.path.join(self.work, "run.log")

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_each_run_s_figures_and_whether_they_may_be_shown(self):
        fuzzed = ("INFO: -fork=1: 17 seed inputs, starting to fuzz in /tmp/x\n"
                  "#3252: cov: 412 ft: 412 corp: 17 exec/s 1626 oom/timeout/crash: 0/0/0 time: 2s\n"
                  "#102879: cov: 412 ft: 722 corp: 75 exec/s 1312 oom/timeout/crash: 0/0/0 "
                  "time: 67s\nINFO: exiting: 0 time: 67s\n")
        tested = "{}% tests passed, {} {} failed out of {}\n\nTotal Test time (real) =   8.27 sec\n"
        libfuzzer = ["--libfuzzer", "FAILURES"]
        cases = [
            # (what, options, what the command writes, its status, inputs it leaves as
            # failing, the figures written, the script's status)
            ("a fuzzing run", libfuzzer, fuzzed, 0, [],
             {"status": 0, "executions": 102879, "failing_inputs": []}, 0),
            ("a fuzzing run that kept failing inputs", libfuzzer, fuzzed, 0,
             ["crash-3f2a", "timeout-91c0"],
             {"status": 0, "executions": 102879, "failing_inputs": ["crash-3f2a", "timeout-91c0"]},
             1),
            ("a fuzzing run that ended with an error", libfuzzer, fuzzed, 1, [],
             {"status": 1, "executions": 102879, "failing_inputs": []}, 1),
            ("a fuzzing run without a status line", libfuzzer, "INFO: Seed: 1\n", 0, [],
             {"status": 0, "executions": None, "failing_inputs": []}, 1),
            ("the tests, all passing", ["--ctest"], tested.format(100, 0, "tests", 5), 0, [],
             {"status": 0, "tests": 5, "failed": 0}, 0),
            ("the tests, one failing", ["--ctest"], tested.format(80, 1, "test", 5), 8, [],
             {"status": 8, "tests": 5, "failed": 1}, 1),
            ("the tests, a failure its status alone shows", ["--ctest"],
             tested.format(100, 0, "tests", 5), 8, [], {"status": 8, "tests": 5, "failed": 0}, 1),
            ("no test found", ["--ctest"], "No tests were found!!!\n", 0, [],
             {"status": 0, "tests": None, "failed": None}, 1),
        ]
        for what, options, output, status, failing, figures, exit_status in cases:
            with self.subTest(what=what):
                for name in os.listdir(self.failures):
                    os.remove(os.path.join(self.failures, name))
                for name in failing:
                    write_text(self.failures, name, "")
                options = [self.failures if option == "FAILURES" else option
                           for option in options]
                command = ["sh", "-c", 'printf "%s" "$1"; exit "$2"', "run", output, str(status)]
                run = subprocess.run([sys.executable, os.path.join(HERE, "timed_run.py"),
                                      "--log", self.log, *options, "--", *command],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, exit_status, run.stderr)
                written = json.loads(run.stdout)
                self.assertIsInstance(written.pop("seconds"), float)
                self.assertEqual(written, figures)
                with open(self.log) as file:
                    self.assertEqual(file.read(), output)

    def test_the_seconds_are_the_whole_run_s(self):
        run = subprocess.run([sys.executable, os.path.join(HERE, "timed_run.py"), "--log",
                              self.log, "--", "sleep", "0.3"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertGreaterEqual(json.loads(run.stdout)["seconds"], 0.3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
