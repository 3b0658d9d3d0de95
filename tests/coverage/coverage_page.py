"""The result of a coverage run: the JSON that a report writes, the line of figures it
prints, and the page docs/COVERAGE.md, which it writes and reads back."""
import hashlib
import os
import re


def percent(part, whole):
    return f"{100.0 * part / whole:.1f}%" if whole else "-"


def result_document(args, coverage, items, directions, entries):
    total = len(coverage.instructions)
    branches = sum(1 for i in coverage.instructions if i.conditional)
    not_run = sum(i["count"] for i in items)
    listed = sum(i["count"] for i in items if i["unreachable"])
    with open(args.program, "rb") as stream:
        digest = hashlib.sha256(stream.read()).hexdigest()

    def address_form(item):
        out = dict(item)
        for key in ("start", "end", "address"):
            if key in out:
                out[key] = f"{out[key]:#x}"
        return out

    return {
        "program": os.path.basename(args.program),
        "sha256": digest,
        "text": {"start": f"{coverage.instructions[0].address:#x}",
                 "end": f"{coverage.instructions[-1].end:#x}"},
        "debug_copy_same_code": True,
        "processes": coverage.processes,
        "logs_without_firstline_code": coverage.other_logs,
        "emulated_runs": coverage.emulated_runs,
        "blocks_run": coverage.runs,
        "instructions": {"total": total, "run": total - not_run,
                         "not_run_unreachable": listed,
                         "not_run_reachable": not_run - listed},
        "directions": {"total": 2 * branches, "taken": 2 * branches - len(directions),
                       "not_taken_unreachable": sum(1 for d in directions if d["unreachable"]),
                       "not_taken_reachable": sum(1 for d in directions if not d["unreachable"])},
        "not_run": [address_form(i) for i in items],
        "not_taken": [address_form(d) for d in directions],
        "unreachable_list": [{"what": e.describe(), "reason": e.reason, **e.found}
                             for e in entries],
    }


def runs_read(doc):
    """What the figures come from: the emulated runs, the processes under Wine, or both."""
    parts = []
    if doc.get("emulated_runs"):
        parts.append(f"{doc['emulated_runs']} emulated runs")
    if doc["processes"]:
        parts.append(f"{doc['processes']} firstline processes under Wine")
    return " and ".join(parts)


def summary_line(doc):
    i, d = doc["instructions"], doc["directions"]
    return (f"pe32_coverage: instructions run {i['run']}/{i['total']} "
            f"({percent(i['run'], i['total'])}), branch directions taken "
            f"{d['taken']}/{d['total']} ({percent(d['taken'], d['total'])}); "
            f"never run and not on the unreachable list: {i['not_run_reachable']} "
            f"instructions, {d['not_taken_reachable']} directions ({runs_read(doc)})")


def describe_item(item):
    where = f"{item['file']}:{item['line']}" if item["file"] else "(no line)"
    function = item["function"] or "?"
    if item["kind"] == "instructions":
        what = (f"{item['count']} instruction{'s' if item['count'] > 1 else ''} "
                f"at {item['start']}")
    else:
        what = (f"{item['direction']} ({item['branch']} at {item['address']}"
                f"{'' if item['branch_ran'] else ', which never ran'}) to {item['to']}")
    inlined = ", ".join(f"{o['file']}:{o['line']} ({o['function']})" for o in item["inlined_at"])
    inlined = f" [inlined at {inlined}]" if inlined else ""
    return f"{where} {function}: {what}: `{item['code'] or ''}`{inlined}"


def pending(doc):
    """What never ran and is not on the list of unreachable code."""
    return [x for x in doc["not_run"] + doc["not_taken"] if not x["unreachable"]]


def page_item(item):
    """describe_item's cells for the page: where, the function, what never ran, the source
    line; by source line and instruction, without the addresses, which every change of
    the code moves."""
    where = f"{item['file']}:{item['line']}" if item["file"] else "(no line)"
    inlined = ", ".join(f"{o['file']}:{o['line']} ({o['function']})" for o in item["inlined_at"])
    if inlined:
        where += f", inlined at {inlined}"
    if item["kind"] == "instructions":
        what = f"{item['count']} instruction{'s' if item['count'] > 1 else ''}"
    else:
        mnemonic = item["branch"].split()[0]
        what = (f"{item['direction']} ({mnemonic}"
                f"{'' if item['branch_ran'] else ', which never ran'}) to {item['to']}")
    return [where, item["function"] or "?", what, f"`{item['code'] or ''}`"]


# The page's sections, each a table: its heading, its columns, and its rows from a result.
FIGURES = "Figures"
UNREACHABLE = "Unreachable code"
NOT_LISTED = "Never run, and not on the list"


def tables(doc):
    i, d = doc["instructions"], doc["directions"]
    figures = [
        ["instructions of the .text", i["run"], i["total"], percent(i["run"], i["total"]),
         i["not_run_unreachable"], i["not_run_reachable"]],
        ["directions of conditional branches (two each)", d["taken"], d["total"],
         percent(d["taken"], d["total"]), d["not_taken_unreachable"], d["not_taken_reachable"]],
    ]
    unreachable = [[e["what"], e["reason"], e["instructions"], e["directions"]]
                   for e in doc["unreachable_list"]]
    return {
        FIGURES: (["figure", "reached", "of", "share", "not reached, on the unreachable list",
                   "not reached, not on it"], figures),
        UNREACHABLE: (["what", "why", "instructions", "directions"], unreachable),
        NOT_LISTED: (["where", "function", "never run", "source line"],
                     [page_item(x) for x in pending(doc)]),
    }


def cell(value):
    return str(value).replace("\n", " ").replace("|", "\\|")


def row_line(cells):
    return "| " + " | ".join(cell(c) for c in cells) + " |"


def split_row(line):
    """The cells of a row as row_line writes it."""
    inner = line.strip()[1:-1]
    return [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", inner)]


def table_lines(header, rows):
    return [row_line(header), "|" + "---|" * len(header)] + [row_line(r) for r in rows]


# The line that names the build the page was written from.
INFORMATION = "The build this page was written from: "


def information_line(doc):
    return (f"{INFORMATION}firstline.exe, SHA-256 `{doc['sha256']}`, .text "
            f"{doc['text']['start']} to {doc['text']['end']}.")


def read_page(text):
    """A page read back: the line that names its build (None when it has none), and the
    table of each section, {heading: (columns, rows)}; a section without one has none."""
    information, sections, heading = None, {}, None
    lines = text.splitlines()
    n = 0
    while n < len(lines):
        line = lines[n]
        if line.startswith(INFORMATION) and information is None:
            information = line
        elif line.startswith("## "):
            heading = line[3:].strip()
        elif (line.startswith("|") and heading is not None and heading not in sections
              and n + 1 < len(lines) and re.fullmatch(r"\|(-+\|)+", lines[n + 1].strip())):
            columns, rows = split_row(line), []
            n += 2
            while n < len(lines) and lines[n].startswith("|"):
                rows.append(split_row(lines[n]))
                n += 1
            sections[heading] = (columns, rows)
            continue
        n += 1
    return information, sections


def render_page(doc, information=None):
    """The page; with `information`, that line in place of the one that names this build."""
    sections = tables(doc)
    out = [
        "# Coverage of the shipped PE32",
        "",
        "Written by `tests/coverage/pe32_coverage.py` from the runs of the shipped PE32's own "
        "bytes that the test command makes on a CPU emulator (preset win32, test "
        "`emulated_tables`: every described run and the end-to-end table's rows, each on the "
        "i686, the Pentium III and the CPU with SSE2; every failure of every call; every "
        "pair of failures). The test `pe32_coverage` fails when anything never ran that is not on "
        "the list of unreachable code (`tests/coverage/unreachable.json`), and when this "
        "page's tables are not what those runs give: the figures, what each entry of the "
        "list covers, and what never ran by source line and function. It then names each "
        "figure that differs, with the page's value and the run's, and prints the command "
        "that writes the page anew. The line below that names the build is information, "
        "not compared: a build with other bytes and the same figures passes with the page "
        "as it is. Nothing else on the page is an address, as every change of the code "
        "moves them; the rest of its words are the tool's and are held to them. The same "
        "measure reads qemu's log of the check's runs under 32-bit Wine (`--logs`; the "
        "README says how).",
        "",
        information or information_line(doc),
        "",
        f"## {FIGURES}",
        "",
        "Each instruction is reached when it runs, each conditional branch's two directions "
        "when it goes that way.",
        "",
        *table_lines(*sections[FIGURES]),
        "",
        f"## {UNREACHABLE}",
        "",
        "What this program can never run, whatever the system does, with the reason. The "
        "list names source lines by their text, not by address or number, so that it "
        "outlives changes elsewhere; an entry that matches nothing, or covers other numbers "
        "of instructions and directions than the list says, fails the test.",
        "",
        *table_lines(*sections[UNREACHABLE]),
        "",
        f"## {NOT_LISTED}",
        "",
    ]
    header, rows = sections[NOT_LISTED]
    if not rows:
        out.append("Nothing.")
    else:
        out.append("Each row: where, the function, what never ran, the source line.")
        out.append("")
        out += table_lines(header, rows)
    return "\n".join(out) + "\n"
