#!/usr/bin/python3
"""Page faults and CPU time per run of each program, by where perf's samples fell, from
the recordings bench/wine_profile.sh makes. Writes one JSON object:

  "runs_per_program"   runs of each program in each recording (the warm-up included)
  "cpu_clock_hz"       the cpu-clock sampling rate of the CPU recordings
  "faults_per_run"     {program: {file: page faults per run}}
  "cpu_ms_per_run"     {program: {file: {part: CPU milliseconds per run}}}

with <part> one of PARTS below, and "total", their sum. A recording holds both programs;
each sample counts for the process it came from, under the name that process ends with
(a new Wine process first runs under its loader's name).

Usage: perf_parts.py --runs N --frequency HZ --program LABEL=EXE ... \
                     --faults FILE=PERF.DATA ... --cpu FILE=PERF.DATA ... OUTPUT.json
"""
import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import pe_image  # noqa: E402  (found through the path above)

# Where a sample's innermost frame was, in the order the document lists them.
PARTS = {
    "kernel_faults": "kernel code under a page fault",
    "kernel_calls": "the rest of the kernel code under a system call",
    "kernel_other": "kernel code under neither (interrupts, scheduling)",
    "zero_fill": "Wine's C library (ucrtbase.dll): the string allocator's zero fill",
    "own_copying": "the program's image, at its rep movs and rep stos instructions",
    "own_rest": "the program's image elsewhere: scanning, the gate, the loops",
    "libraries": "everything else: Wine's DLLs and Unix libraries, the C library",
}
OBJDUMP = {pe_image.MACHINE_AMD64: "x86_64-w64-mingw32-objdump",
           pe_image.MACHINE_I386: "i686-w64-mingw32-objdump"}
COMM_BYTES = 15  # the kernel keeps this much of a process's name
REP_LINE = re.compile(r"^\s*([0-9a-f]+):\t.*\trep (movs|stos)")


class Program:
    """A program as Wine maps it: its image's address range and its copying instructions.
    Wine loads an image without relocations at its preferred base, where perf finds it."""

    def __init__(self, label, path):
        self.label = label
        self.comm = os.path.basename(path)[:COMM_BYTES]
        image = pe_image.Image(path)
        self.start = image.image_base
        self.end = image.image_base + image.image_size
        # pefile does not disassemble: objdump finds the rep instructions.
        listing = subprocess.run([OBJDUMP[image.machine], "-d", path], check=True,
                                 capture_output=True, text=True).stdout
        self.rep = {int(match.group(1), 16) for match in map(REP_LINE.match, listing.splitlines())
                    if match}


def perf_script(data, fields):
    result = subprocess.run(["perf", "script", "-i", data, "-F", fields],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"perf_parts: perf script failed on {data}:\n{result.stderr}")
    return result.stdout.splitlines()


def header(line):
    """(comm, pid) of a sample's first line: the name may hold spaces, the pid is last."""
    comm, pid = line.rsplit(None, 1)
    return comm.strip(), pid


def per_program(counts, last_comm, programs):
    """{label: total} over the processes whose last name is a program's."""
    totals = {program.label: 0 for program in programs}
    for pid, count in counts.items():
        for program in programs:
            if last_comm[pid] == program.comm:
                totals[program.label] += count
    return totals


def faults(data, programs):
    counts, last_comm = {}, {}
    for line in perf_script(data, "comm,pid"):
        if not line.strip():
            continue
        comm, pid = header(line)
        counts[pid] = counts.get(pid, 0) + 1
        last_comm[pid] = comm
    return per_program(counts, last_comm, programs)


def part_of(chain, program):
    """The part a sample counts for, from its call chain (innermost frame first)."""
    top = chain[0]
    if top.endswith("([kernel.kallsyms])"):
        if any("exc_page_fault" in frame or "handle_mm_fault" in frame for frame in chain):
            return "kernel_faults"
        if any("do_syscall_64" in frame for frame in chain):
            return "kernel_calls"
        return "kernel_other"
    ip = int(top.split(None, 1)[0], 16)
    if program is not None and program.start <= ip < program.end:
        return "own_copying" if ip in program.rep else "own_rest"
    if top.endswith("ucrtbase.dll)"):
        return "zero_fill"
    return "libraries"


def cpu_samples(data, programs):
    """{label: {part: samples}}."""
    by_comm = {program.comm: program for program in programs}
    samples, last_comm = {}, {}  # samples: {(pid, part): count}

    def flush(comm, pid, chain):
        if pid is not None and chain:
            part = part_of(chain, by_comm.get(comm))
            samples[pid, part] = samples.get((pid, part), 0) + 1

    comm = pid = None
    chain = []
    for line in perf_script(data, "comm,pid,ip,sym,dso"):
        if not line.strip():
            flush(comm, pid, chain)
            comm = pid = None
            chain = []
        elif line[0] in " \t":
            chain.append(line.strip())
        else:
            flush(comm, pid, chain)
            comm, pid = header(line)
            last_comm[pid] = comm
            chain = []
    flush(comm, pid, chain)
    return {part: per_program({pid: count for (pid, p), count in samples.items() if p == part},
                              last_comm, programs)
            for part in PARTS}


def labelled(pairs):
    return [pair.split("=", 1) for pair in pairs]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--frequency", type=int, required=True)
    parser.add_argument("--program", action="append", required=True)
    parser.add_argument("--faults", action="append", required=True)
    parser.add_argument("--cpu", action="append", required=True)
    parser.add_argument("output")
    arguments = parser.parse_args()

    programs = [Program(label, path) for label, path in labelled(arguments.program)]
    runs = arguments.runs
    milliseconds = 1000 / arguments.frequency
    report = {"runs_per_program": runs, "cpu_clock_hz": arguments.frequency,
              "faults_per_run": {program.label: {} for program in programs},
              "cpu_ms_per_run": {program.label: {} for program in programs}}
    for file, data in labelled(arguments.faults):
        for label, count in faults(data, programs).items():
            report["faults_per_run"][label][file] = round(count / runs, 1)
    for file, data in labelled(arguments.cpu):
        parts = cpu_samples(data, programs)
        for program in programs:
            row = {part: round(parts[part][program.label] * milliseconds / runs, 1)
                   for part in PARTS}
            row["total"] = round(sum(row.values()), 1)
            report["cpu_ms_per_run"][program.label][file] = row

    # Written whole or not at all, so that a failed run leaves no half report behind.
    with open(arguments.output + ".part", "w") as out:
        json.dump(report, out, indent=2)
        out.write("\n")
    os.replace(arguments.output + ".part", arguments.output)


if __name__ == "__main__":
    main()
