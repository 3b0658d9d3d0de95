"""Which instructions of the shipped PE32's .text the check ran, and which way each
conditional branch went, from qemu's log of the firstline.exe processes.

    pe32_coverage.py range <firstline.exe>
        Prints the range of the .text in memory as qemu's -dfilter takes it.

    pe32_coverage.py report --program <firstline.exe> --debug-copy <firstline-debug.exe>
        --names <firstline-names.exe> --logs <folder> --unreachable <unreachable.json>
        --source-root <folder> --json <result.json> [--doc <COVERAGE.md> [--write-doc]]
        Reads every q-<pid>.log in the folder (tests/windows/run_under_wine.sh --trace
        writes them), writes the result as JSON, prints the figures in one line that
        begins "pe32_coverage:", and lists what never ran and is not on the list of
        unreachable code. With --doc it checks that the page shows this very result, or
        writes it there with --write-doc.

    pe32_coverage.py summary <result.json>
        Prints that line again from the JSON a report wrote.

Exit status: 0 when everything that never ran is on the list of unreachable code; 1 when
something else never ran, or the page is not this result; 2 when the measurement cannot
be trusted (the debug copy's code is not the shipped code, a log holds code that is not
firstline's, a branch went somewhere it cannot go, a list entry names nothing).

What it counts. An instruction ran when a block that holds it ran. A conditional branch
(jcc, jcxz, loop) has two directions: taken, to its target, and not taken, to the next
instruction; a direction counts when, right after a block that ends with the branch ran,
the next block of the same thread started at that direction's address. qemu ends a block
at every jump, so a conditional branch always ends its block, and with chaining off
(nochain) every block that runs in the range is logged, its successor included.

Where the names come from. firstline-debug.exe, built with -g beside the shipped file,
gives each address its source line once its .text is proven the shipped bytes at the
shipped addresses. firstline-names.exe, the same sources unoptimised, gives each source
line its function: the link-time optimiser leaves inlined functions nameless in the
debug information it writes for a PE.
"""
import argparse
import glob
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import pe_image  # noqa: E402

TOOL_PREFIX = "i686-w64-mingw32-"

# The conditional branches of IA-32, as objdump names them.
CONDITIONAL = {
    "jo", "jno", "jb", "jc", "jnae", "jae", "jnb", "jnc", "je", "jz", "jne", "jnz",
    "jbe", "jna", "ja", "jnbe", "js", "jns", "jp", "jpe", "jnp", "jpo", "jl", "jnge",
    "jge", "jnl", "jle", "jng", "jg", "jnle", "jcxz", "jecxz", "loop", "loope", "loopz",
    "loopne", "loopnz",
}
# Prefixes objdump writes before a branch's mnemonic.
BRANCH_PREFIXES = {"bnd", "notrack", "ds", "cs", "data16", "addr16"}


class Untrustworthy(Exception):
    """The figures would not be this program's: the run stops with exit status 2."""


# --- The shipped file and its code -----------------------------------------------------

class Instruction:
    def __init__(self, address, raw, text):
        self.address = address
        self.raw = raw
        self.text = text
        words = text.replace(",", " ").split()
        while words and words[0] in BRANCH_PREFIXES:
            words = words[1:]
        self.mnemonic = words[0] if words else ""
        self.target = None
        if self.mnemonic in CONDITIONAL:
            match = re.match(r"(?:0x)?([0-9a-f]+)", words[1]) if len(words) > 1 else None
            if not match:
                raise Untrustworthy(f"{address:#x}: no target in {text!r}")
            self.target = int(match.group(1), 16)

    @property
    def end(self):
        return self.address + len(self.raw)

    @property
    def conditional(self):
        return self.target is not None

    @property
    def is_nop(self):
        """A filler that does nothing: nop in any of its lengths, or xchg/lea of a
        register into itself."""
        if self.mnemonic.startswith("nop"):
            return True
        if re.fullmatch(r"xchg\s+%ax,%ax", self.text.strip()):
            return True
        match = re.fullmatch(r"lea\s+0x0\(%(\w+)(?:,%eiz,1)?\),%(\w+)", self.text.strip())
        return bool(match and match.group(1) == match.group(2))


def text_section(path):
    """(address, bytes, image) of the .text: its address in memory (the image's base
    plus the section's), its bytes up to its size in memory, and the image read."""
    image = pe_image.Image(path)
    sections = [s for s in image.sections if s.name == ".text"]
    if len(sections) != 1:
        raise Untrustworthy(f"{path}: {len(sections)} sections named .text")
    section = sections[0]
    data = image.pe.get_data(section.rva, section.virtual_size)
    return image.image_base + section.rva, data, image


def disassemble(path, start, data):
    """The instructions of the .text, as objdump decodes them from the start on, checked
    against the section's own bytes."""
    listing = run([TOOL_PREFIX + "objdump", "-d", "--insn-width=16", "-j", ".text", path])
    instructions = []
    for line in listing.splitlines():
        match = re.match(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$", line)
        if not match:
            continue
        address = int(match.group(1), 16)
        raw = bytes.fromhex(match.group(2))
        if data[address - start:address - start + len(raw)] != raw:
            raise Untrustworthy(f"objdump's bytes at {address:#x} are not the file's")
        instructions.append(Instruction(address, raw, match.group(3).strip()))
    covered = sum(len(i.raw) for i in instructions)
    if not instructions or instructions[0].address != start or covered != len(data):
        raise Untrustworthy(f"objdump decodes {covered} of the .text's {len(data)} bytes")
    return instructions


def prove_same_code(program, debug_copy):
    """The debug copy's .text must be the shipped one, byte for byte at the same
    addresses, and its entry point the same, or nothing it says applies."""
    start, data, image = text_section(program)
    debug_start, debug_data, debug_image = text_section(debug_copy)
    facts = []
    if debug_start != start:
        facts.append(f".text at {debug_start:#x}, not {start:#x}")
    if len(debug_data) != len(data):
        facts.append(f".text of {len(debug_data)} bytes, not {len(data)}")
    differing = [i for i in range(min(len(data), len(debug_data))) if data[i] != debug_data[i]]
    if differing:
        facts.append(f"{len(differing)} bytes differ, the first at {start + differing[0]:#x}")
    entry = image.pe.OPTIONAL_HEADER.AddressOfEntryPoint
    debug_entry = debug_image.pe.OPTIONAL_HEADER.AddressOfEntryPoint
    if debug_entry != entry:
        facts.append(f"entry point {debug_entry:#x}, not {entry:#x}")
    if facts:
        raise Untrustworthy(f"{debug_copy} does not hold the code of {program}: "
                            + "; ".join(facts))
    return start, data, image.image_base + entry


# --- Source lines and functions ---------------------------------------------------------

def run(command, stdin=None):
    try:
        result = subprocess.run(command, input=stdin, capture_output=True, text=True,
                                check=False)
    except OSError as error:
        raise Untrustworthy(f"{command[0]}: {error}") from error
    if result.returncode != 0:
        raise Untrustworthy(f"{' '.join(command[:2])}... failed: {result.stderr.strip()}")
    return result.stdout


def source_path(path, root):
    """A path from the debug information as the source tree names it. The builds map
    the source folder to ".", so the part after the last "/./" is relative to it."""
    if "/./" in path:
        path = path.rsplit("/./", 1)[1]
    elif path.startswith("./"):
        path = path[2:]
    if os.path.isabs(path):
        relative = os.path.relpath(path, root)
        if not relative.startswith(".."):
            path = relative
    return path


def locate(executable, addresses, root):
    """Each address's chain of source locations, innermost first, as addr2line gives
    them with inlining: [(function, file, line)], line None where it knows none."""
    if not addresses:
        return {}
    output = run([TOOL_PREFIX + "addr2line", "-a", "-f", "-i", "-e", executable],
                 "\n".join(f"{a:#x}" for a in addresses) + "\n")
    chains, current = {}, None
    lines = output.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if re.fullmatch(r"0x[0-9a-f]+", line):
            current = chains.setdefault(int(line, 16), [])
            i += 1
            continue
        function, place = line, lines[i + 1] if i + 1 < len(lines) else "??:0"
        i += 2
        place = re.sub(r" \(discriminator \d+\)$", "", place)
        file, _, number = place.rpartition(":")
        current.append((None if function == "??" else function,
                        source_path(file, root) if file != "??" else None,
                        int(number) if number.isdigit() and number != "0" else None))
    return chains


def short_name(name):
    """A function's name as a reader looks for it: no return type, parameters, template
    arguments or anonymous namespace; a lambda as <function>::lambda."""
    if not name:
        return None
    if name.startswith("_Z"):
        name = run([TOOL_PREFIX + "c++filt", "-n", name]).strip()
    name = name.replace("(anonymous namespace)::", "")
    name = re.sub(r"\{lambda\(.*?\)#\d+\}", "lambda", name)
    name = name.replace("operator()", "operator@call")

    def without(text, opening, closing):
        out, depth = [], 0
        for character in text:
            if character == opening:
                depth += 1
            elif character == closing and depth:
                depth -= 1
            elif depth == 0:
                out.append(character)
        return "".join(out)

    name = without(without(name, "(", ")"), "<", ">")
    name = re.sub(r"\s+const$", "", name.strip())
    name = name.split(" ")[-1]
    return name.replace("::operator@call", "").replace("operator@call", "lambda")


class FunctionNames:
    """Which function each source line belongs to, from the unoptimised build: every
    function's lines there span from its first to its last, and a line belongs to the
    narrowest span that holds it (a lambda's inside its function's)."""

    def __init__(self, names_executable, root):
        start, data, _ = text_section(names_executable)
        addresses = [i.address for i in disassemble(names_executable, start, data)]
        spans = {}
        for chain in locate(names_executable, addresses, root).values():
            if not chain:
                continue
            function, file, line = chain[0]
            if function is None or file is None or line is None:
                continue
            key = (file, function)
            low, high = spans.get(key, (line, line))
            spans[key] = (min(low, line), max(high, line))
        self.spans = {}
        for (file, function), span in spans.items():
            self.spans.setdefault(file, []).append((span, short_name(function)))

    def of(self, file, line):
        holding = [(high - low, low, name) for (low, high), name in self.spans.get(file, [])
                   if low <= line <= high]
        return min(holding)[2] if holding else None


class Source:
    """The text of the source files, for the lines the report quotes."""

    def __init__(self, root):
        self.root = root
        self.files = {}

    def lines(self, file):
        if file not in self.files:
            path = os.path.join(self.root, file)
            try:
                with open(path, encoding="utf-8") as stream:
                    self.files[file] = stream.read().splitlines()
            except OSError:
                self.files[file] = None
        return self.files[file]

    def code(self, file, line):
        lines = self.lines(file) if file else None
        if not lines or not line or line > len(lines):
            return None
        return lines[line - 1].strip()


# --- qemu's log -------------------------------------------------------------------------

class ForeignCode(Untrustworthy):
    pass


def read_log(path, code, text_start, text_end, entry):
    """One process's log: the blocks qemu translated in the range, each checked against
    firstline's own instructions, and the runs of blocks in order. Gives (translated,
    events): the blocks, and [thread, pc, the block's addresses, qemu's own pointer to
    it] in log order, the block None for a run that qemu stopped before it began; or
    (None, None) when the process ran no code in the range (as the check itself, linked
    elsewhere, does).

    The one byte that is not firstline's is the check's own: the debugger stops the
    program at its entry point with an int3 there, and puts the entry's byte back before
    the program goes on. A block of that int3 alone runs none of firstline's code."""
    translated, events = [], []
    current = {}          # pc -> the block qemu translated last at pc (None: the int3)
    block = None          # the block being read: [addresses]
    expected_next = None  # where a line that continues an instruction's bytes must start
    breakpoint = False    # the block being read is the debugger's int3 at the entry
    with open(path, encoding="ascii", errors="replace") as stream:
        for number, line in enumerate(stream, 1):
            where = f"{path}:{number}"
            if line.startswith("IN:"):
                block = []
                breakpoint = False
                continue
            if block is not None and line.startswith("0x"):
                address_text, _, rest = line.partition(":")
                address = int(address_text, 16)
                words = rest.split()
                raw = []
                while words and re.fullmatch(r"[0-9a-f]{2}", words[0]):
                    raw.append(int(words.pop(0), 16))
                if not words and address == expected_next:  # more bytes of the last one
                    instruction = code.get(block[-1]) if block else None
                    offset = address - block[-1] if block else 0
                    if not instruction or instruction.raw[offset:offset + len(raw)] != bytes(raw):
                        raise ForeignCode(f"{where}: bytes at {address:#x} are not firstline's")
                    expected_next = address + len(raw)
                    continue
                instruction = code.get(address)
                if not block and not breakpoint and address == entry and raw == [0xCC]:
                    breakpoint = True
                    expected_next = None
                    continue
                if breakpoint:
                    raise ForeignCode(f"{where}: the block of the int3 at the entry point "
                                      "goes on")
                if not (text_start <= address < text_end):
                    raise ForeignCode(f"{where}: a block at {address:#x}, outside the range")
                if instruction is None or not instruction.raw.startswith(bytes(raw)):
                    raise ForeignCode(f"{where}: the instruction at {address:#x} is not one of "
                                      "firstline's")
                if block and address != code[block[-1]].end:
                    raise ForeignCode(f"{where}: the block goes on at {address:#x}, not after "
                                      f"the instruction at {block[-1]:#x}")
                block.append(address)
                expected_next = address + len(raw)
                continue
            if block is not None and not line.strip():
                if breakpoint:
                    current[entry] = None
                elif block:
                    if expected_next != code[block[-1]].end:
                        raise ForeignCode(f"{where}: the instruction at {block[-1]:#x} is "
                                          "not one of firstline's")
                    # Its direction is judged by the next block: it must end the block.
                    inside = [a for a in block[:-1] if code[a].conditional]
                    if inside:
                        raise Untrustworthy(f"{where}: the conditional branch at "
                                            f"{inside[0]:#x} does not end its block")
                    current[block[0]] = block
                    translated.append(block)
                block = None
                continue
            match = re.match(r"Trace (\d+): (0x[0-9a-f]+) \[[0-9a-f]+/([0-9a-f]+)/", line)
            if match:
                pc = int(match.group(3), 16)
                if pc not in current:
                    raise Untrustworthy(f"{where}: a block at {pc:#x} ran that the log never "
                                        "translated")
                events.append([int(match.group(1)), pc, current[pc], match.group(2)])
                continue
            match = re.match(r"Stopped execution of TB chain before (0x[0-9a-f]+) \[([0-9a-f]+)\]",
                             line)
            if match:
                # The run logged last of that block never began: a run that does is logged
                # anew.
                pc, pointer = int(match.group(2), 16), match.group(1)
                for event in reversed(events):
                    if event[1] == pc and event[3] == pointer and event[2] is not None:
                        event[2] = None
                        break
                else:
                    raise Untrustworthy(f"{where}: {pc:#x} stopped before it ever ran")
    if not translated and not events:
        return None, None
    return translated, events


class Coverage:
    def __init__(self, instructions):
        self.instructions = instructions
        self.code = {i.address: i for i in instructions}
        self.ran = set()
        self.directions = set()  # (branch address, "taken" | "not taken")
        self.processes = 0
        self.other_logs = 0
        self.runs = 0

    def add_log(self, path, entry):
        start = self.instructions[0].address
        blocks, events = read_log(path, self.code, start, self.instructions[-1].end, entry)
        if blocks is None:
            self.other_logs += 1
            return
        self.processes += 1
        pending = {}  # thread -> the conditional branch that ended its last block
        for thread, pc, block, _ in events:
            if block is None:  # stopped before it began: nothing ran, nothing to judge
                continue
            branch = pending.pop(thread, None)
            if branch is not None:
                if pc == branch.target:
                    self.directions.add((branch.address, "taken"))
                elif pc == branch.end:
                    self.directions.add((branch.address, "not taken"))
                else:
                    raise Untrustworthy(
                        f"{path}: after the branch at {branch.address:#x} ({branch.text}) the "
                        f"thread went on at {pc:#x}, neither of its destinations")
            self.runs += 1
            self.ran.update(block)
            last = self.code[block[-1]]
            if last.conditional:
                pending[thread] = last


# --- The list of unreachable code -------------------------------------------------------

class Entry:
    """One entry of the list: a source line that is never to run, named by its file, its
    function and its text. It covers what never ran of that line and of all the code
    inlined into it; with "branch_to", only the directions of its branches that go to a
    line of that text; with "instructions": false, no instructions."""

    def __init__(self, fields, source, names):
        self.fields = fields
        self.reason = fields.get("reason", "").strip()
        if not self.reason:
            raise Untrustworthy(f"unreachable list: an entry without a reason: {fields}")
        self.padding = fields.get("padding", False)
        self.matched = 0
        if self.padding:
            return
        for key in ("file", "function", "code"):
            if not fields.get(key):
                raise Untrustworthy(f"unreachable list: an entry without {key}: {fields}")
        self.file = fields["file"]
        self.function = fields["function"]
        self.code = fields["code"].strip()
        self.branch_to = fields.get("branch_to")
        self.instructions = fields.get("instructions", True)
        lines = source.lines(self.file)
        if lines is None:
            raise Untrustworthy(f"unreachable list: {self.file}: no such file")
        same_text = [n for n, text in enumerate(lines, 1) if text.strip() == self.code]
        self.lines = {n for n in same_text if names.of(self.file, n) == self.function}
        if not self.lines:
            raise Untrustworthy(f"unreachable list: {self.file} has no line `{self.code}` "
                                f"in {self.function}")

    def covers(self, item):
        if self.padding:
            return item["kind"] == "instructions" and item["padding"]
        places = [(item["file"], item["line"])]
        places += [(outer["file"], outer["line"]) for outer in item["inlined_at"]]
        if not any(file == self.file and line in self.lines for file, line in places):
            return False
        if item["kind"] == "instructions":
            return self.instructions
        return self.branch_to is None or item["to_code"] == self.branch_to.strip()

    def describe(self):
        if self.padding:
            return "padding: fillers between functions and at the end of the .text"
        what = f"{self.file}, {self.function}: `{self.code}`"
        if self.branch_to is not None:
            what += f": the branch to `{self.branch_to.strip()}`"
        elif not self.instructions:
            what += ": its branches"
        return what


def load_entries(path, source, names):
    with open(path, encoding="utf-8") as stream:
        document = json.load(stream)
    return [Entry(fields, source, names) for fields in document["entries"]]


# --- The result -------------------------------------------------------------------------

def place(chains, names, source, address):
    """Where an address is in the sources: its innermost line, that line's function, and
    the lines it is inlined at, outward, each with its function."""
    chain = [(file, line) for _, file, line in chains.get(address, []) if file and line]
    if not chain:
        return {"file": None, "line": None, "function": None, "code": None, "inlined_at": []}
    file, line = chain[0]
    return {
        "file": file, "line": line, "function": names.of(file, line),
        "code": source.code(file, line),
        "inlined_at": [{"file": f, "line": n, "function": names.of(f, n)} for f, n in chain[1:]],
    }


def analyse(coverage, chains, names, source, entries):
    targets = {i.target for i in coverage.instructions if i.conditional}
    targets |= {int(m.group(1), 16) for i in coverage.instructions
                for m in [re.match(r"(?:jmp|call)\s+0x([0-9a-f]+)$", i.text)] if m}
    items = []
    group = None
    for instruction in coverage.instructions:
        if instruction.address in coverage.ran:
            group = None
            continue
        where = place(chains, names, source, instruction.address)
        padding = instruction.is_nop and instruction.address not in targets
        key = (where["file"], where["line"], padding)
        if group is not None and group["key"] == key and group["end"] == instruction.address:
            group["end"] = instruction.end
            group["count"] += 1
            continue
        group = dict(kind="instructions", key=key, start=instruction.address,
                     end=instruction.end, count=1, padding=padding, **where)
        items.append(group)
    for item in items:
        del item["key"]
    directions = []
    for instruction in coverage.instructions:
        if not instruction.conditional:
            continue
        for direction, destination in (("taken", instruction.target),
                                       ("not taken", instruction.end)):
            if (instruction.address, direction) in coverage.directions:
                continue
            to = place(chains, names, source, destination)
            directions.append(dict(kind="direction", address=instruction.address,
                                   branch=instruction.text, direction=direction,
                                   branch_ran=instruction.address in coverage.ran,
                                   to=f"{to['file']}:{to['line']}", to_code=to["code"],
                                   **place(chains, names, source, instruction.address)))
    for item in items + directions:
        item["unreachable"] = None
        for entry in entries:
            if entry.covers(item):
                entry.matched += 1
                item["unreachable"] = entry.reason
                break
    return items, directions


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
        "blocks_run": coverage.runs,
        "instructions": {"total": total, "run": total - not_run,
                         "not_run_unreachable": listed,
                         "not_run_reachable": not_run - listed},
        "directions": {"total": 2 * branches, "taken": 2 * branches - len(directions),
                       "not_taken_unreachable": sum(1 for d in directions if d["unreachable"]),
                       "not_taken_reachable": sum(1 for d in directions if not d["unreachable"])},
        "not_run": [address_form(i) for i in items],
        "not_taken": [address_form(d) for d in directions],
        "unreachable_list": [{"what": e.describe(), "reason": e.reason, "matched": e.matched}
                             for e in entries],
    }


def summary_line(doc):
    i, d = doc["instructions"], doc["directions"]
    return (f"pe32_coverage: instructions run {i['run']}/{i['total']} "
            f"({percent(i['run'], i['total'])}), branch directions taken "
            f"{d['taken']}/{d['total']} ({percent(d['taken'], d['total'])}); "
            f"never run and not on the unreachable list: {i['not_run_reachable']} "
            f"instructions, {d['not_taken_reachable']} directions "
            f"({doc['processes']} firstline processes)")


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
        "Written by `tests/coverage/pe32_coverage.py` from the run of `firstline-check.exe` "
        "under 32-bit Wine that the test command makes (preset win32, test "
        "`check_under_wine`); the test `pe32_coverage` fails when this page is not what "
        "that run gives, or when anything never ran that is not on the list of unreachable "
        "code (`tests/coverage/unreachable.json`). When the page is out of date, the test "
        "prints the command that writes it anew.",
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
        "outlives changes elsewhere; an entry that matches nothing fails the test.",
        "",
        "| what | why | pieces it covers |",
        "|---|---|---|",
    ]
    def cell(text):
        return str(text).replace("|", "\\|")

    for entry in doc["unreachable_list"]:
        out.append(f"| {cell(entry['what'])} | {cell(entry['reason'])} | {entry['matched']} |")
    out += ["", "## Never run, and not on the list", ""]
    pending = [x for x in doc["not_run"] + doc["not_taken"] if not x["unreachable"]]
    if not pending:
        out.append("Nothing.")
    else:
        out.append("Each line: where, the function, what never ran, the source line.")
        out.append("")
        out += [f"- {describe_item(x)}" for x in pending]
    return "\n".join(out) + "\n"


def report(args):
    start, data, entry = prove_same_code(args.program, args.debug_copy)
    instructions = disassemble(args.program, start, data)
    coverage = Coverage(instructions)
    logs = sorted(glob.glob(os.path.join(args.logs, "q-*.log")))
    for path in logs:
        coverage.add_log(path, entry)
    if coverage.processes == 0:
        raise Untrustworthy(f"{args.logs}: no log holds firstline's code ({len(logs)} logs)")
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
        if entry.matched == 0:
            print(f"  unreachable list: nothing that never ran matches {entry.describe()}: "
                  "the entry is out of date")
            status = 1
    pending = [x for x in doc["not_run"] + doc["not_taken"] if not x["unreachable"]]
    if pending:
        print("  never run, and not on the unreachable list:")
        for item in pending:
            print(f"    {describe_item(item)}")
        status = 1
    if args.doc:
        page = render_page(doc)
        if args.write_doc:
            with open(args.doc, "w", encoding="utf-8") as stream:
                stream.write(page)
            print(f"  wrote {args.doc}")
        else:
            try:
                with open(args.doc, encoding="utf-8") as stream:
                    current = stream.read()
            except OSError:
                current = None
            if current != page:
                command = " ".join([sys.executable] + [shlex.quote(a) for a in sys.argv])
                print(f"  {args.doc} does not show this result; to write it anew:\n"
                      f"    {command} --write-doc")
                status = 1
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
    for option in ("program", "debug-copy", "names", "logs", "unreachable", "source-root",
                   "json"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--doc")
    parser.add_argument("--write-doc", action="store_true")
    args = parser.parse_args(argv[1:])
    return report(args)


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Untrustworthy as error:
        print(f"pe32_coverage: cannot be trusted: {error}")
        sys.exit(2)
