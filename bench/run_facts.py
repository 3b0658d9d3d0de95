#!/usr/bin/python3
"""The facts of one benchmark run, for the page's header, commands and machine section.
Writes one JSON object:

  "date_utc"   when the run ended, "YYYY-MM-DD HH:MM UTC"
  "pairs"      {kind: pairs} as given (long, short, profile, pe32)
  "data"       {"<name>_bytes": size} of each data file given
  "machine"    "cpu", "cores", "memory_bytes", "kernel", "debian", "load_before" (as
               given), "load_after" (1, 5 and 15 minutes, from /proc/loadavg), and
               "tools": {name: the first line its version option prints}

A fact that cannot be learnt is null, which the renderer reports as missing.

Usage: run_facts.py --load-before "<1 5 15>" --pairs <kind>=<n> ... --data <name>=<file> ...
"""
import argparse
import datetime
import json
import os
import platform
import subprocess
import sys

# name: (command, which whitespace-separated field of its first line; None for the line)
TOOLS = {
    "wine": (["wine", "--version"], None),
    "g++": (["g++", "--version"], None),
    "mingw-w64 g++": (["x86_64-w64-mingw32-g++-posix", "--version"], None),
    "valgrind": (["valgrind", "--version"], None),
    "perf": (["perf", "--version"], 2),
    "google benchmark": (["dpkg-query", "-W", "-f=${Version}", "libbenchmark-dev"], None),
}


def first_line(command, field):
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    lines = result.stdout.strip().splitlines()
    if result.returncode != 0 or not lines:
        return None
    if field is None:
        return lines[0].strip()
    fields = lines[0].split()
    return fields[field] if len(fields) > field else None


def read(path):
    try:
        with open(path) as file:
            return file.read()
    except OSError:
        return ""


def cpu_model():
    for line in read("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return None


def memory_bytes():
    for line in read("/proc/meminfo").splitlines():
        if line.startswith("MemTotal:"):
            return int(line.split()[1]) * 1024
    return None


def pairs_of(arguments, convert):
    found = {}
    for argument in arguments or []:
        name, equals, value = argument.partition("=")
        if not equals:
            sys.exit(f"run_facts: {argument}: expected <name>=<value>")
        found[name] = convert(value)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--load-before", required=True)
    parser.add_argument("--pairs", nargs="+", required=True)
    parser.add_argument("--data", nargs="+", required=True)
    arguments = parser.parse_args()

    debian = read("/etc/debian_version").strip() or None
    facts = {
        "date_utc": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "pairs": pairs_of(arguments.pairs, int),
        "data": {f"{name}_bytes": size
                 for name, size in pairs_of(arguments.data, os.path.getsize).items()},
        "machine": {
            "cpu": cpu_model(),
            "cores": len(os.sched_getaffinity(0)),
            "memory_bytes": memory_bytes(),
            "kernel": f"{platform.system()} {platform.release()}",
            "debian": debian,
            "load_before": arguments.load_before,
            "load_after": " ".join(read("/proc/loadavg").split()[:3]) or None,
            "tools": {name: first_line(command, field)
                      for name, (command, field) in TOOLS.items()},
        },
    }
    json.dump(facts, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
