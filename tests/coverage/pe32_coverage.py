"""Which instructions of the shipped PE32's .text ran, and which way each conditional
branch went: from the log of the emulated runs of its own bytes (tests/emulated), from
qemu's log of the firstline.exe processes under 32-bit Wine, or from both.

    pe32_coverage.py range <firstline.exe>
        Prints the range of the .text in memory as qemu's -dfilter takes it.

    pe32_coverage.py report --program <firstline.exe> --debug-copy <firstline-debug.exe>
        --names <firstline-names.exe> [--emulated <log>...] [--logs <folder>...]
        --unreachable <unreachable.json> --source-root <folder> --json <result.json>
        [--doc <COVERAGE.md> [--write-doc]]
        Reads each log of the emulated runs (emulated_tables writes one where
        FIRSTLINE_EMULATED_COVERAGE says) and every q-<pid>.log in the folders
        (tests/windows/run_under_wine.sh --trace writes them), writes the result as JSON,
        prints the figures in one line that begins "pe32_coverage:", and lists what never
        ran and is not on the list of unreachable code. With --doc it checks that the page
        shows this result (its figures, the list's entries with what each covers, what
        never ran; not the line that names the build it was written from), and names
        each figure that differs; or writes the page with --write-doc.

    pe32_coverage.py summary <result.json>
        Prints that line again from the JSON a report wrote.

Exit status: 0 when everything that never ran is on the list of unreachable code; 1 when
something else never ran, an entry of that list covers other numbers of instructions and
directions than it says, or the page shows other figures; 2 when the measurement cannot
be trusted (the debug copy's code is not the shipped code, a log holds code that is not
firstline's, a branch went somewhere it cannot go, a list entry names nothing).

The parts: pe32_code.py, the shipped code and the proof that the debug copy holds it;
emulated_log.py and qemu_log.py, what ran, from each kind of log (qemu_log.py also keeps
the count of both); source_names.py, the source line and function of an address;
unreachable_list.py, the list of code that can never run; never_run.py, what never ran,
named and matched against the list; coverage_page.py, the result's JSON, its line of
figures and docs/COVERAGE.md, written and read back; page_check.py, whether the page
shows a result.
"""
import argparse
import glob
import json
import os
import shlex
import sys

from coverage_page import (INFORMATION, describe_item, information_line, pending, read_page,
                           render_page, result_document, summary_line)
from never_run import analyse
from page_check import differences
from pe32_code import Untrustworthy, disassemble, prove_same_code, text_section
from qemu_log import Coverage
from source_names import FunctionNames, Source, locate
from unreachable_list import counted, load_entries


def rewrite_command(argv):
    """The command that writes the page anew: this report's own, with --write-doc."""
    return " ".join(shlex.quote(a) for a in [sys.executable] + list(argv) + ["--write-doc"])


def page_status(args, argv, doc):
    """Writes the page with --write-doc; else 1 when it does not show this result, with
    what differs and the command that writes it anew, and 0 when it does."""
    page = render_page(doc)
    if args.write_doc:
        with open(args.doc, "w", encoding="utf-8") as stream:
            stream.write(page)
        print(f"  wrote {args.doc}")
        return 0
    try:
        with open(args.doc, encoding="utf-8") as stream:
            current = stream.read()
        found = differences(current, doc)
    except OSError as error:
        current, found = None, [f"no page: {error.strerror}"]
    if found:
        print(f"  {args.doc} does not show this result:")
        for line in found:
            print(f"    {line}")
        print(f"  to write it anew:\n    {rewrite_command(argv)}")
        return 1
    if current != page:
        print(f"  {args.doc} shows this result, written from another build "
              "(information, not compared):\n"
              f"    on the page: {read_page(current)[0][len(INFORMATION):]}\n"
              f"    this build:  {information_line(doc)[len(INFORMATION):]}")
    return 0


def report(args, argv):
    start, data, entry = prove_same_code(args.program, args.debug_copy)
    instructions = disassemble(args.program, start, data)
    coverage = Coverage(instructions)
    logs = sorted(path for folder in args.logs
                  for path in glob.glob(os.path.join(folder, "q-*.log")))
    for path in logs:
        coverage.add_log(path, entry)
    if args.logs and coverage.processes == 0:
        raise Untrustworthy(f"{', '.join(args.logs)}: no log holds firstline's code "
                            f"({len(logs)} logs)")
    for path in args.emulated:
        coverage.add_emulated_log(path)
    if not args.logs and not args.emulated:
        raise Untrustworthy("no log to read: give --logs, --emulated or both")
    source = Source(args.source_root)
    names = FunctionNames(args.names, args.source_root)
    entries = load_entries(args.unreachable, source, names)
    wanted = sorted({i.address for i in instructions} | {i.target for i in instructions
                                                          if i.conditional})
    chains = locate(args.debug_copy, wanted, args.source_root)
    items, directions = analyse(coverage, chains, names, source, entries)
    doc = result_document(args, coverage, items, directions, entries)
    with open(args.json, "w", encoding="utf-8") as stream:
        json.dump(doc, stream, indent=1)
        stream.write("\n")
    print(summary_line(doc))
    status = 0
    for entry in entries:
        if not entry.matched:
            print(f"  unreachable list: nothing that never ran matches {entry.describe()}: "
                  "the entry is out of date")
            status = 1
        elif entry.found != entry.covers:
            print(f"  unreachable list: {entry.describe()} covers {counted(entry.found)}, "
                  f"where the list says {counted(entry.covers)}: the count is out of date")
            status = 1
    if pending(doc):
        print("  never run, and not on the unreachable list:")
        for item in pending(doc):
            print(f"    {describe_item(item)}")
        status = 1
    if args.doc:
        status = max(status, page_status(args, argv, doc))
    return status


def main(argv):
    if len(argv) == 3 and argv[1] == "summary":
        with open(argv[2], encoding="utf-8") as stream:
            print(summary_line(json.load(stream)))
        return 0
    if len(argv) == 3 and argv[1] == "range":
        start, data, _ = text_section(argv[2])
        print(f"{start:#x}+{len(data):#x}")
        return 0
    parser = argparse.ArgumentParser(prog="pe32_coverage.py report")
    parser.add_argument("command", choices=["report"])
    for option in ("program", "debug-copy", "names", "unreachable", "source-root", "json"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--logs", action="append", default=[])
    parser.add_argument("--emulated", action="append", default=[])
    parser.add_argument("--doc")
    parser.add_argument("--write-doc", action="store_true")
    args = parser.parse_args(argv[1:])
    return report(args, argv)


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Untrustworthy as error:
        print(f"pe32_coverage: cannot be trusted: {error}")
        sys.exit(2)
