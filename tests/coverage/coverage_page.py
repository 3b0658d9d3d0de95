"""The result of a coverage run: the JSON that a report writes, the line of figures it
prints, and the page docs/COVERAGE.md."""
import hashlib
import os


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


def render_page(doc):
    i, d = doc["instructions"], doc["directions"]
    out = [
        "# Coverage of the shipped PE32",
        "",
        "Written by `tests/coverage/pe32_coverage.py` from the runs of the shipped PE32's own "
        "bytes that the test command makes on a CPU emulator (preset win32, test "
        "`emulated_tables`: every described run and the end-to-end table's rows, each on a "
        "CPU with SSE2 and on one without; every failure of every call; every pair of "
        "failures); the test `pe32_coverage` fails when this page is not what those runs "
        "give, or when anything never ran that is not on the list of unreachable code "
        "(`tests/coverage/unreachable.json`). When the page is out of date, the test prints "
        "the command that writes it anew. The same measure reads qemu's log of the check's "
        "runs under 32-bit Wine (`--logs`; the README says how).",
        "",
        f"firstline.exe, SHA-256 `{doc['sha256']}`, .text {doc['text']['start']} to "
        f"{doc['text']['end']}.",
        "",
        "| figure | run | of | share |",
        "|---|---|---|---|",
        f"| instructions of the .text | {i['run']} | {i['total']} | "
        f"{percent(i['run'], i['total'])} |",
        f"| directions of conditional branches (two each) | {d['taken']} | {d['total']} | "
        f"{percent(d['taken'], d['total'])} |",
        "",
        f"Never run: {i['not_run_unreachable'] + i['not_run_reachable']} instructions, "
        f"{i['not_run_unreachable']} of them unreachable; never taken: "
        f"{d['not_taken_unreachable'] + d['not_taken_reachable']} directions, "
        f"{d['not_taken_unreachable']} of them unreachable.",
        "",
        "## Unreachable code",
        "",
        "What this program can never run, whatever the system does, with the reason. The "
        "list names source lines by their text, not by address or number, so that it "
        "outlives changes elsewhere; an entry that matches nothing, or covers other numbers "
        "of instructions and directions than the list says, fails the test.",
        "",
        "| what | why | instructions | directions |",
        "|---|---|---|---|",
    ]
    def cell(text):
        return str(text).replace("|", "\\|")

    for entry in doc["unreachable_list"]:
        out.append(f"| {cell(entry['what'])} | {cell(entry['reason'])} | "
                   f"{entry['instructions']} | {entry['directions']} |")
    out += ["", "## Never run, and not on the list", ""]
    pending = [x for x in doc["not_run"] + doc["not_taken"] if not x["unreachable"]]
    if not pending:
        out.append("Nothing.")
    else:
        out.append("Each line: where, the function, what never ran, the source line.")
        out.append("")
        out += [f"- {describe_item(x)}" for x in pending]
    return "\n".join(out) + "\n"
