#!/usr/bin/python3
"""Runs one command on the wall clock, its output into a log, and writes what the run
gave as one JSON object:

  "seconds"         wall-clock seconds from before the command starts until it has ended
  "status"          its exit status
  with --libfuzzer <folder> (the folder libFuzzer's -artifact_prefix names):
  "executions"      the count of libFuzzer's last status line ("#<count>: cov: ..."); in
                    fork mode, every job's executions together
  "failing_inputs"  the names of the inputs libFuzzer kept in the folder, each one it
                    found failing (a crash, a timeout or running out of memory)
  with --ctest:
  "tests", "failed" from ctest's summary line ("... tests failed out of <tests>")

A figure it cannot find is null, which the renderer reports as missing. It ends with
status 1, the JSON written all the same and the end of the log shown, when the command
failed, libFuzzer kept a failing input or the tests were not all run and passed: a figure
of such a run is not one to show.

Usage: timed_run.py --log <file> [--libfuzzer <folder> | --ctest] -- <command...>
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

LOG_LINES_SHOWN = 30
LIBFUZZER_STATUS = re.compile(r"^#(\d+)", re.MULTILINE)
CTEST_SUMMARY = re.compile(r"^\d+% tests passed, (\d+) tests? failed out of (\d+)$", re.MULTILINE)


def libfuzzer_figures(log, folder):
    counts = LIBFUZZER_STATUS.findall(log)
    return {"executions": int(counts[-1]) if counts else None,
            "failing_inputs": sorted(os.listdir(folder)) if os.path.isdir(folder) else None}


def ctest_figures(log):
    summary = CTEST_SUMMARY.findall(log)
    failed, tests = summary[-1] if summary else (None, None)
    return {"tests": None if tests is None else int(tests),
            "failed": None if failed is None else int(failed)}


def what_went_wrong(figures, failures_folder):
    """Why the run's figures are not to be shown, or None."""
    if figures["status"] != 0:
        return f"the command ended with status {figures['status']}"
    if "executions" in figures:
        if figures["failing_inputs"] is None:
            return f"no folder {failures_folder}"
        if figures["failing_inputs"]:
            return (f"failing inputs kept in {failures_folder}: "
                    f"{' '.join(figures['failing_inputs'])}")
        if figures["executions"] is None:
            return "no status line of libFuzzer's"
    if "tests" in figures:
        if figures["tests"] is None:
            return "no summary line of ctest's"
        if figures["failed"] or not figures["tests"]:
            return f"{figures['failed']} of {figures['tests']} tests failed"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--log", required=True)
    kind = parser.add_mutually_exclusive_group()
    kind.add_argument("--libfuzzer", metavar="FOLDER")
    kind.add_argument("--ctest", action="store_true")
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()
    with open(options.log, "w") as log:
        start = time.monotonic()
        try:
            status = subprocess.run(options.command, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL).returncode
        except OSError as error:
            print(f"timed_run: {error}", file=log)
            status = 127
        seconds = time.monotonic() - start
    with open(options.log, errors="replace") as log:
        output = log.read()
    figures = {"seconds": round(seconds, 3), "status": status}
    if options.libfuzzer is not None:
        figures.update(libfuzzer_figures(output, options.libfuzzer))
    if options.ctest:
        figures.update(ctest_figures(output))
    json.dump(figures, sys.stdout, indent=2)
    print()
    wrong = what_went_wrong(figures, options.libfuzzer)
    if wrong is None:
        return 0
    shown = output.splitlines()[-LOG_LINES_SHOWN:]
    print("\n".join(shown), file=sys.stderr)
    print(f"timed_run: {' '.join(options.command)}: {wrong} (the end of {options.log} above)",
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
