#!/usr/bin/python3
"""What ReadLine's own code costs, from a callgrind profile that collected only inside
ReadLine (bench/reader_instructions.sh makes it). Writes one JSON object:

  "line_bytes", "shape"        the line that was read
  "collected"                  every instruction collected
  "readline_inclusive"         ReadLine's, everything it called included
  "system_calls"               calls from outside the scripted system into it
  "system_inclusive"           what those calls cost, all they called included
  "reader_own"                 readline_inclusive less system_inclusive
  "copy"                       the product's memcpy and memset, called or inlined by
                               the run-time
  "instructions_per_byte"      reader_own / line_bytes
  "copy_instructions_per_byte" copy / line_bytes
  "hot_lines"                  the costliest lines of read_line.cpp and copy_line_run.h,
                               each with its file, by their own
                               instructions: [{"line", "instructions", "per_byte", "code"}]

The scripted system is told apart by the source file callgrind records for each of its
functions (one of the files in tests/scripted_os/), so that no list of its names is
needed.

Usage: callgrind_cost.py <source root> <callgrind.out> <line bytes> <shape>
The profile must be written with --compress-pos=no: every position is a line number.
"""
import functools
import json
import os
import re
import sys

SCRIPTED_SYSTEM = "tests/scripted_os/"
MEMORY_ROUTINES = "runtime/platform/memory_routines.cpp"
# The reader's own sources: the line reader and the scan it calls.
READER_SOURCES = ("runtime/channels/read_line.cpp", "runtime/channels/copy_line_run.h")
HOT_LINES = 6
# "(id) name" names an id the first time, "(id)" refers to it afterwards.
COMPRESSED = re.compile(r"^\((\d+)\)(?: (.*))?$")


class Profile:
    """The parts of a callgrind profile this count needs: every call (caller, its file,
    callee, its file, count, inclusive cost) and every line's own cost by source file."""

    def __init__(self, path):
        self.calls = []
        # {(the function's file, the line's source file, line): instructions}; the two
        # files differ where code from another file was inlined.
        self.self_cost = {}
        self.collected = None
        names = {"file": {}, "fn": {}, "ob": {}}
        kinds = {"fl": "file", "fi": "file", "fe": "file", "cfi": "file", "cfl": "file",
                 "fn": "fn", "cfn": "fn", "ob": "ob", "cob": "ob"}

        def named(kind, text):
            match = COMPRESSED.match(text)
            if not match:
                return text
            if match.group(2) is not None:
                names[kind][match.group(1)] = match.group(2)
            return names[kind][match.group(1)]

        function_file = source = function = callee = callee_file = None
        pending_call = None
        with open(path) as profile:
            for number, line in enumerate(profile, 1):
                line = line.rstrip("\n")
                key, equals, value = line.partition("=")
                if equals and key in kinds:
                    name = named(kinds[key], value)
                    if key == "fl":
                        function_file = source = name
                    elif key in ("fi", "fe"):
                        source = name
                    elif key == "fn":
                        function = name
                        source = function_file
                    elif key in ("cfi", "cfl"):
                        callee_file = name
                    elif key == "cfn":
                        callee = name
                elif key == "calls" and equals:
                    pending_call = int(value.split()[0])
                elif line and (line[0].isdigit() or line[0] in "+-*"):
                    if line[0] in "+-*":
                        sys.exit(f"callgrind_cost: {path}:{number}: a compressed position; "
                                 "profile with --compress-pos=no")
                    fields = line.split()
                    cost = int(fields[1]) if len(fields) > 1 else 0
                    if pending_call is not None:
                        self.calls.append((function, function_file, callee,
                                           callee_file or function_file, pending_call, cost))
                        pending_call = callee = callee_file = None
                    else:
                        key = (function_file, source, int(fields[0]))
                        self.self_cost[key] = self.self_cost.get(key, 0) + cost
                elif line.startswith(("summary:", "totals:")) and self.collected is None:
                    self.collected = int(line.split()[1])
        if self.collected is None:
            sys.exit(f"callgrind_cost: {path}: no summary line")


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: callgrind_cost.py <source root> <callgrind.out> <line bytes> <shape>")
    root, path, line_bytes, shape = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    root = os.path.realpath(root) + "/"
    profile = Profile(path)

    @functools.lru_cache(maxsize=None)
    def real(file):
        return os.path.realpath(file) if file is not None else ""

    # A file is under a folder (a path that ends in "/") or is the file named.
    def under(file, relative):
        if relative.endswith("/"):
            return real(file).startswith(root + relative)
        return real(file) == root + relative

    def run_time(file):
        return real(file).startswith(root + "runtime/") and not under(file, MEMORY_ROUTINES)

    readline = sum(cost for _, _, callee, _, _, cost in profile.calls
                   if callee.startswith("ReadLine("))
    if readline == 0:
        sys.exit(f"callgrind_cost: {path}: no call of ReadLine in the profile")
    into_system = [(count, cost)
                   for _, caller_file, _, callee_file, count, cost in profile.calls
                   if under(callee_file, SCRIPTED_SYSTEM)
                   and not under(caller_file, SCRIPTED_SYSTEM)]
    system_calls = sum(count for count, _ in into_system)
    system_cost = sum(cost for _, cost in into_system)
    if system_calls == 0:
        # ReadLine refills through the system; none found means the functions' files
        # were not told apart (a program built from another tree, or without -g).
        sys.exit(f"callgrind_cost: {path}: no call into {root}{SCRIPTED_SYSTEM}")
    # The product's memcpy and memset, as the run-time calls them...
    copy = sum(cost for _, caller_file, callee, _, _, cost in profile.calls
               if callee in ("memcpy", "memset") and run_time(caller_file))
    # ...or has them inlined.
    copy += sum(cost for (function_file, source, _), cost in profile.self_cost.items()
                if run_time(function_file) and under(source, MEMORY_ROUTINES))

    by_line = {}
    for (_, source, line), cost in profile.self_cost.items():
        for reader in READER_SOURCES:
            if under(source, reader):
                by_line[(reader, line)] = by_line.get((reader, line), 0) + cost
    hot = sorted(((cost, place) for place, cost in by_line.items()), reverse=True)[:HOT_LINES]
    code = {}
    for reader in READER_SOURCES:
        with open(root + reader) as source:
            code[reader] = source.read().split("\n")
    own = readline - system_cost
    report = {
        "line_bytes": line_bytes,
        "shape": shape,
        "collected": profile.collected,
        "readline_inclusive": readline,
        "system_calls": system_calls,
        "system_inclusive": system_cost,
        "reader_own": own,
        "copy": copy,
        "instructions_per_byte": own / line_bytes,
        "copy_instructions_per_byte": copy / line_bytes,
        "hot_lines": [{"file": os.path.basename(reader), "line": line, "instructions": cost,
                       "per_byte": cost / line_bytes,
                       "code": code[reader][line - 1].strip()
                       if 0 < line <= len(code[reader]) else ""}
                      for cost, (reader, line) in hot],
    }
    json.dump(report, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
