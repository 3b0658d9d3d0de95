#!/usr/bin/python3
"""pe32_coverage.py must be able to fail, and must count right: logs written here the
way qemu writes them, and the way the emulated runs write theirs, over the built
firstline.exe's own instructions, must give the directions and instructions they show
and no others; a log with code that is not firstline's, a branch that lands where it
cannot, a debug copy whose code differs and a list entry that names nothing must each
stop the analysis; a list entry that matches
nothing, or covers other numbers of instructions and directions than it says, must fail
the report. The page, docs/COVERAGE.md, must be judged by what it shows: a page of
another build (its SHA-256, its addresses) with the same figures passes, and one figure
changed fails, naming that figure with the page's value and the run's, and printing the
command that writes the page anew.

Usage: /usr/bin/python3 pe32_coverage_test.py <firstline.exe> <firstline-debug.exe>
       <firstline-names.exe> <source root> <scratch dir>
"""
import contextlib
import copy
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import coverage_page  # noqa: E402
import never_run  # noqa: E402
import pe32_code  # noqa: E402
import pe32_coverage  # noqa: E402
import emulated_log  # noqa: E402
import page_check  # noqa: E402
import pe_image  # noqa: E402
import qemu_log  # noqa: E402
import source_names  # noqa: E402
import unreachable_list  # noqa: E402

PROGRAM = DEBUG_COPY = NAMES = ROOT = SCRATCH = None
SCRIPT = os.path.abspath(pe32_coverage.__file__)


def qemu_block(instructions):
    """A block as qemu's in_asm logs it: each instruction's first 8 bytes on its line,
    the rest on lines of their own."""
    lines = ["----------------", "IN: "]
    for instruction in instructions:
        raw = instruction.raw
        head = " ".join(f"{b:02x}" for b in raw[:8])
        lines.append(f"0x{instruction.address:08x}:  {head:<24} {instruction.mnemonic}")
        for offset in range(8, len(raw), 8):
            rest = " ".join(f"{b:02x}" for b in raw[offset:offset + 8])
            lines.append(f"0x{instruction.address + offset:08x}:  {rest}")
    lines.append("")
    return lines


def qemu_run(pc, thread=0):
    return f"Trace {thread}: 0x7f0000001000 [00000000/{pc:016x}/104040b3/00008200] "


class Program:
    """The built firstline.exe's instructions, by address."""

    def __init__(self):
        start, data, image = pe32_code.text_section(PROGRAM)
        self.instructions = pe32_code.disassemble(PROGRAM, start, data)
        self.at = {i.address: i for i in self.instructions}
        self.entry = image.image_base + image.pe.OPTIONAL_HEADER.AddressOfEntryPoint

    def block(self, start, end_address):
        """The instructions from start up to and with the one at end_address."""
        out, address = [], start
        while True:
            out.append(self.at[address])
            if address == end_address:
                return out
            address = self.at[address].end

    def branches(self):
        return [i for i in self.instructions if i.conditional and i.target != i.end]


def write_lines(path, lines):
    with open(path, "w", encoding="ascii") as stream:
        stream.write("\n".join(lines) + "\n")
    return path


def write_log(name, lines):
    folder = os.path.join(SCRATCH, name)
    os.makedirs(folder, exist_ok=True)
    return write_lines(os.path.join(folder, "q-1.log"), lines)


class Directions(unittest.TestCase):
    def setUp(self):
        self.program = Program()
        self.branch = self.program.branches()[0]

    def run_log(self, lines):
        result = qemu_log.Coverage(self.program.instructions)
        result.add_log(write_log(self.id().rsplit(".", 1)[1], lines), self.program.entry)
        return result

    def branch_then(self, destination, thread=0):
        lines = qemu_block([self.branch]) + [qemu_run(self.branch.address, thread)]
        lines += qemu_block([self.program.at[destination]]) + [qemu_run(destination, thread)]
        return lines

    def test_taken(self):
        result = self.run_log(self.branch_then(self.branch.target))
        self.assertEqual(result.directions, {(self.branch.address, "taken")})
        self.assertEqual(result.ran, {self.branch.address, self.branch.target})

    def test_not_taken(self):
        result = self.run_log(self.branch_then(self.branch.end))
        self.assertEqual(result.directions, {(self.branch.address, "not taken")})

    def test_a_branch_that_ran_last_has_no_direction(self):
        result = self.run_log(qemu_block([self.branch]) + [qemu_run(self.branch.address)])
        self.assertEqual(result.directions, set())
        self.assertEqual(result.ran, {self.branch.address})

    def test_each_thread_its_own_successor(self):
        # Another thread's block in between is no successor of the branch.
        other = next(i for i in self.program.instructions
                     if i.address not in (self.branch.target, self.branch.end)
                     and not i.conditional)
        lines = qemu_block([self.branch]) + [qemu_run(self.branch.address, 1)]
        lines += qemu_block([other]) + [qemu_run(other.address, 0)]
        lines += qemu_block([self.program.at[self.branch.end]])
        lines += [qemu_run(self.branch.end, 1)]
        result = self.run_log(lines)
        self.assertEqual(result.directions, {(self.branch.address, "not taken")})

    def test_a_successor_that_is_neither_destination(self):
        elsewhere = next(i.address for i in self.program.instructions
                         if i.address not in (self.branch.target, self.branch.end))
        with self.assertRaisesRegex(pe32_code.Untrustworthy, "neither of its destinations"):
            self.run_log(self.branch_then(elsewhere))

    def test_a_block_stopped_before_it_began(self):
        # qemu logged the target, stopped before running it, then ran the fall-through.
        lines = qemu_block([self.branch]) + [qemu_run(self.branch.address)]
        lines += qemu_block([self.program.at[self.branch.target]])
        lines += [qemu_run(self.branch.target),
                  f"Stopped execution of TB chain before 0x7f0000001000 "
                  f"[{self.branch.target:016x}] "]
        lines += [qemu_run(self.branch.target)]
        result = self.run_log(lines)
        self.assertEqual(result.directions, {(self.branch.address, "taken")})
        self.assertEqual(result.runs, 2)

    def test_a_branch_inside_a_block(self):
        block = [self.branch, self.program.at[self.branch.end]]
        with self.assertRaisesRegex(pe32_code.Untrustworthy, "does not end its block"):
            self.run_log(qemu_block(block) + [qemu_run(self.branch.address)])

    def test_a_stop_of_a_run_never_logged(self):
        lines = qemu_block([self.branch]) + [qemu_run(self.branch.address)]
        lines += [f"Stopped execution of TB chain before 0x7f0000002000 "
                  f"[{self.branch.address:016x}] "]
        with self.assertRaisesRegex(pe32_code.Untrustworthy, "stopped before it ever ran"):
            self.run_log(lines)

    def test_a_run_of_a_block_never_translated(self):
        with self.assertRaisesRegex(pe32_code.Untrustworthy, "never translated"):
            self.run_log([qemu_run(self.branch.address)])

    def test_a_long_instruction_split_over_lines(self):
        longest = max(self.program.instructions, key=lambda i: len(i.raw))
        result = self.run_log(qemu_block([longest]) + [qemu_run(longest.address)])
        self.assertEqual(result.ran, {longest.address})

    def test_a_whole_block_counts_every_instruction(self):
        # Four instructions in a row, a conditional branch at most the last of them.
        every = self.program.instructions
        first = next(n for n in range(len(every) - 3)
                     if not any(i.conditional for i in every[n:n + 3]))
        start = every[first]
        block = self.program.block(start.address, every[first + 3].address)
        result = self.run_log(qemu_block(block) + [qemu_run(start.address)])
        self.assertEqual(result.ran, {i.address for i in block})

    def test_the_debuggers_breakpoint_at_the_entry_runs_nothing(self):
        # The check stops the program on an int3 at its entry point, then puts the entry's
        # own byte back, and qemu translates the entry anew.
        breakpoint = pe32_code.Instruction(self.program.entry, b"\xcc", "int3")
        entry = self.program.at[self.program.entry]
        lines = qemu_block([breakpoint]) + [qemu_run(self.program.entry)]
        lines += qemu_block([entry]) + [qemu_run(self.program.entry)]
        result = self.run_log(lines)
        self.assertEqual((result.ran, result.runs), ({self.program.entry}, 1))

    def test_a_log_without_firstline_code_is_another_process(self):
        result = self.run_log(["----------------", ""])
        self.assertEqual((result.processes, result.other_logs), (0, 1))


class ForeignCode(unittest.TestCase):
    def setUp(self):
        self.program = Program()

    def run_log(self, lines):
        result = qemu_log.Coverage(self.program.instructions)
        result.add_log(write_log(self.id().rsplit(".", 1)[1], lines), self.program.entry)

    def test_other_bytes_at_an_address_of_firstline(self):
        instruction = self.program.instructions[5]
        lines = qemu_block([instruction])
        lines[2] = lines[2].replace(f"{instruction.raw[0]:02x}",
                                    f"{instruction.raw[0] ^ 0xFF:02x}", 1)
        with self.assertRaises(qemu_log.ForeignCode):
            self.run_log(lines)

    def test_an_instruction_that_starts_inside_one_of_firstline(self):
        instruction = next(i for i in self.program.instructions if len(i.raw) > 2)
        fake = pe32_code.Instruction(instruction.address + 1, instruction.raw[1:2], "nop")
        with self.assertRaises(qemu_log.ForeignCode):
            self.run_log(qemu_block([fake]))

    def test_an_int3_anywhere_but_the_entry(self):
        elsewhere = next(i.address for i in self.program.instructions
                         if i.address != self.program.entry)
        with self.assertRaises(qemu_log.ForeignCode):
            self.run_log(qemu_block([pe32_code.Instruction(elsewhere, b"\xcc", "int3")]))

    def test_an_int3_at_the_entry_that_goes_on(self):
        breakpoint = pe32_code.Instruction(self.program.entry, b"\xcc", "int3")
        after = pe32_code.Instruction(self.program.entry + 1, self.program.at[
            self.program.entry].raw[1:2] or b"\x90", "nop")
        with self.assertRaisesRegex(qemu_log.ForeignCode, "goes on"):
            self.run_log(qemu_block([breakpoint, after]))

    def test_a_block_that_skips_an_instruction(self):
        first, _, third = self.program.instructions[:3]
        with self.assertRaisesRegex(qemu_log.ForeignCode, "goes on at"):
            self.run_log(qemu_block([first, third]))

    def test_a_block_outside_the_text(self):
        fake = pe32_code.Instruction(self.program.instructions[-1].end + 0x100, b"\x90", "nop")
        with self.assertRaisesRegex(qemu_log.ForeignCode, "outside the range"):
            self.run_log(qemu_block([fake]))


def emulated_log_lines(blocks, pairs, runs=1, blocks_run=None):
    """A log as the emulated runs write it: each block as [instructions], each pair as
    (the first block, where the next began)."""
    if blocks_run is None:
        blocks_run = len(blocks)
    lines = [f"firstline.exe on the emulator: {runs} runs, {blocks_run} blocks run"]
    for block in blocks:
        lines.append(f"block {block[0].address:#x} {block[-1].end - block[0].address:#x}")
    for block, to in pairs:
        lines.append(f"after {block[0].address:#x} {block[-1].end - block[0].address:#x} "
                     f"{to:#x}")
    return lines


class EmulatedLog(unittest.TestCase):
    def setUp(self):
        self.program = Program()
        self.branch = self.program.branches()[0]

    def run_log(self, lines):
        path = write_lines(os.path.join(SCRATCH, self.id().rsplit(".", 1)[1] + ".log"), lines)
        result = qemu_log.Coverage(self.program.instructions)
        result.add_emulated_log(path)
        return result

    def branch_then(self, destination):
        after = [self.program.at[destination]]
        return emulated_log_lines([[self.branch], after], [([self.branch], destination)])

    def test_each_direction(self):
        for to, direction in ((self.branch.target, "taken"), (self.branch.end, "not taken")):
            with self.subTest(direction):
                result = self.run_log(self.branch_then(to))
                self.assertEqual(result.directions, {(self.branch.address, direction)})
                self.assertEqual(result.ran, {self.branch.address, to})

    def test_a_whole_block_counts_every_instruction_and_the_runs_add_up(self):
        every = self.program.instructions
        first = next(n for n in range(len(every) - 3)
                     if not any(i.conditional for i in every[n:n + 3]))
        block = self.program.block(every[first].address, every[first + 3].address)
        result = self.run_log(emulated_log_lines([block], [], runs=7, blocks_run=40))
        self.assertEqual(result.ran, {i.address for i in block})
        self.assertEqual((result.emulated_runs, result.runs, result.directions), (7, 40, set()))

    def test_a_pair_after_other_code_gives_no_direction(self):
        other = next(i for i in self.program.instructions if not i.conditional)
        to = self.program.at[self.branch.target]
        result = self.run_log(emulated_log_lines([[other], [to]], [([other], to.address)]))
        self.assertEqual(result.directions, set())

    def test_logs_that_cannot_be_trusted(self):
        longest = max(self.program.instructions, key=lambda i: len(i.raw))
        inside = pe32_code.Instruction(longest.address + 1, longest.raw[1:], "inside")
        cut = pe32_code.Instruction(longest.address, longest.raw[:-1], "cut")
        elsewhere = next(i.address for i in self.program.instructions
                         if i.address not in (self.branch.target, self.branch.end))
        target = self.program.at[self.branch.target]
        rows = [
            ("no header", ["block 0x401000 0x1"], "not a log of the emulated runs"),
            ("a block inside an instruction", emulated_log_lines([[inside]], []),
             "none of firstline's instructions begins"),
            ("a block that ends inside an instruction", emulated_log_lines([[cut]], []),
             "does not end where an instruction"),
            ("a block past the code",
             emulated_log_lines([[pe32_code.Instruction(self.program.instructions[-1].end
                                                        + 0x100, b"\x90", "nop")]], []),
             "none of firstline's instructions begins"),
            ("a branch inside a block",
             emulated_log_lines([[self.branch, self.program.at[self.branch.end]]], []),
             "does not end its block"),
            ("a branch that lands elsewhere",
             emulated_log_lines([[self.branch], [self.program.at[elsewhere]]],
                                [([self.branch], elsewhere)]),
             "neither of its destinations"),
            ("a pair after a block never run",
             emulated_log_lines([[target]], [([self.branch], target.address)]),
             "never ran"),
            ("a pair before a block never run",
             emulated_log_lines([[self.branch]], [([self.branch], target.address)]),
             "never ran"),
            ("a line of something else", emulated_log_lines([], []) + ["jump 0x401000"],
             "neither a block nor a pair"),
        ]
        for name, lines, message in rows:
            with self.subTest(name):
                with self.assertRaisesRegex(pe32_code.Untrustworthy, message):
                    self.run_log(lines)


class DebugCopy(unittest.TestCase):
    def test_the_built_copy_holds_the_shipped_code(self):
        pe32_code.prove_same_code(PROGRAM, DEBUG_COPY)

    def test_a_copy_that_differs_is_refused(self):
        start, data, image = pe32_code.text_section(DEBUG_COPY)
        rva = start - image.image_base + len(data) // 2

        def code(pe):
            pe.set_bytes_at_rva(rva, bytes([pe.get_data(rva, 1)[0] ^ 0x01]))

        def entry(pe):
            pe.OPTIONAL_HEADER.AddressOfEntryPoint += 1

        def base(pe):
            pe.OPTIONAL_HEADER.ImageBase += 0x10000

        for name, change, message in (("changed-code", code, "1 bytes differ"),
                                      ("changed-entry", entry, "entry point"),
                                      ("changed-base", base, "not 0x")):
            with self.subTest(name):
                copy = os.path.join(SCRATCH, name + ".exe")
                pe_image.edited_copy(DEBUG_COPY, copy, change)
                with self.assertRaisesRegex(pe32_code.Untrustworthy, message):
                    pe32_code.prove_same_code(PROGRAM, copy)


class Padding(unittest.TestCase):
    def test_fillers_and_instructions(self):
        rows = [("nop", True), ("nopw   0x0(%eax,%eax,1)", True), ("xchg   %ax,%ax", True),
                ("lea    0x0(%esi,%eiz,1),%esi", True), ("lea    0x0(%esi),%esi", True),
                ("lea    0x0(%esi),%edi", False), ("lea    0x8(%eax),%eax", False),
                ("test   %dl,%dl", False), ("xchg   %edx,(%eax)", False)]
        for text, filler in rows:
            self.assertEqual(pe32_code.Instruction(0, b"\x90", text).is_nop, filler, text)

    def test_a_filler_that_a_jump_leads_to_is_code(self):
        program = [pe32_code.Instruction(0x1000, b"\x74\x02", "je     0x1004"),
                   pe32_code.Instruction(0x1002, b"\xeb\x01", "jmp    0x1005"),
                   pe32_code.Instruction(0x1004, b"\x90", "nop"),
                   pe32_code.Instruction(0x1005, b"\x90", "nop"),
                   pe32_code.Instruction(0x1006, b"\x90", "nop"),
                   pe32_code.Instruction(0x1007, b"\xc3", "ret")]
        result = qemu_log.Coverage(program)
        items, _ = never_run.analyse(result, {}, None, source_names.Source(ROOT), [])
        fillers = {i.address for i in program for item in items
                   if item["padding"] and item["start"] <= i.address < item["end"]}
        self.assertEqual(fillers, {0x1006})


class Names(unittest.TestCase):
    def test_short_names(self):
        rows = [
            ("_ZN4Text7ReleaseEv", "Text::Release"),
            ("_ZZ15GatedCreateFilePKcjjENKUlvE_clEv", "GatedCreateFile::lambda"),
            ("_Z14SystemCallGateIZ15GatedCreateFilePKcjjEUlvE_E10GateResultT_",
             "SystemCallGate"),
            ("AddSegment", "AddSegment"),
        ]
        for mangled, short in rows:
            self.assertEqual(source_names.short_name(mangled), short, mangled)

    def test_lines_belong_to_their_functions(self):
        names = source_names.FunctionNames(NAMES, ROOT)
        source = source_names.Source(ROOT)
        rows = [
            ("runtime/channels/read_line.cpp", "if (capacity == 0) return kNoStorage;",
             "AddSegment"),
            ("runtime/channels/open_channel.cpp",
             "if (byte == '*' || byte == '?') hasWildcard = true;", "FormEffectiveName"),
            ("runtime/platform/spin_lock.h", "__atomic_store_n(&word, 0, __ATOMIC_RELEASE);",
             "ReleaseLock"),
        ]
        for file, code, function in rows:
            lines = [n for n, text in enumerate(source.lines(file), 1) if text.strip() == code]
            self.assertEqual(len(lines), 1, code)
            self.assertEqual(names.of(file, lines[0]), function, code)


class List(unittest.TestCase):
    def setUp(self):
        self.source = source_names.Source(ROOT)
        self.names = source_names.FunctionNames(NAMES, ROOT)
        file = "runtime/channels/channel_list.cpp"
        code = "ErrorNumber error = kChannelNotListed;"
        self.line = next(n for n, t in enumerate(self.source.lines(file), 1) if t.strip() == code)
        self.fields = {"file": file, "function": "RemoveChannel", "code": code,
                       "covers": {"instructions": 1, "directions": 0}, "reason": "r"}

    def item(self, kind, line, inlined_at=(), to_code=None):
        return {"kind": kind, "file": self.fields["file"], "line": line, "padding": False,
                "inlined_at": [{"file": f, "line": n} for f, n in inlined_at],
                "to_code": to_code}

    def test_an_entry_matches_its_line_and_what_is_inlined_there(self):
        entry = unreachable_list.Entry(self.fields, self.source, self.names)
        self.assertTrue(entry.matches(self.item("instructions", self.line)))
        inner = self.item("instructions", 1, [(self.fields["file"], self.line)])
        self.assertTrue(entry.matches(inner))
        self.assertFalse(entry.matches(self.item("instructions", self.line + 1)))

    def test_branch_to_and_instructions_narrow_an_entry(self):
        entry = unreachable_list.Entry(dict(self.fields, branch_to="x = 1;", instructions=False),
                                       self.source, self.names)
        self.assertFalse(entry.matches(self.item("instructions", self.line)))
        self.assertTrue(entry.matches(self.item("direction", self.line, to_code="x = 1;")))
        self.assertFalse(entry.matches(self.item("direction", self.line, to_code="y = 1;")))

    def test_an_entry_counts_instructions_and_directions(self):
        entry = unreachable_list.Entry(self.fields, self.source, self.names)
        self.assertFalse(entry.matched)
        entry.take(dict(self.item("instructions", self.line), count=3))
        entry.take(self.item("direction", self.line))
        entry.take(dict(self.item("instructions", self.line), count=1))
        self.assertEqual(entry.found, {"instructions": 4, "directions": 1})
        self.assertTrue(entry.matched)

    def test_an_entry_without_its_count(self):
        rows = [("no covers", None), ("a number", 3), ("no directions", {"instructions": 1}),
                ("another kind", {"instructions": 1, "directions": 0, "bytes": 4}),
                ("a negative count", {"instructions": -1, "directions": 0}),
                ("a count in words", {"instructions": "one", "directions": 0}),
                ("a truth for a count", {"instructions": True, "directions": 0})]
        for name, covers in rows:
            with self.subTest(name):
                fields = dict(self.fields, covers=covers)
                if covers is None:
                    del fields["covers"]
                with self.assertRaisesRegex(pe32_code.Untrustworthy, "count of what it covers"):
                    unreachable_list.Entry(fields, self.source, self.names)

    def test_an_entry_that_names_no_line(self):
        with self.assertRaisesRegex(pe32_code.Untrustworthy, "has no line"):
            unreachable_list.Entry(dict(self.fields, code="error = 7;"), self.source, self.names)

    def test_an_entry_in_the_wrong_function(self):
        with self.assertRaisesRegex(pe32_code.Untrustworthy, "has no line"):
            unreachable_list.Entry(dict(self.fields, function="FindChannel"), self.source,
                                   self.names)

    def test_an_entry_without_a_reason(self):
        with self.assertRaisesRegex(pe32_code.Untrustworthy, "without a reason"):
            unreachable_list.Entry(dict(self.fields, reason=" "), self.source, self.names)


def moved(result, by):
    """The result as a build whose code lies `by` bytes further on would give it, with
    another SHA-256: each address of the code and of what never ran moved."""
    def shift(text):
        return re.sub(r"0x[0-9a-f]+", lambda m: f"{int(m.group(0), 16) + by:#x}", text)

    out = copy.deepcopy(result)
    out["sha256"] = hashlib.sha256(result["sha256"].encode()).hexdigest()
    out["text"]["end"] = shift(out["text"]["end"])
    for item in out["not_run"] + out["not_taken"]:
        for key in ("start", "end", "address", "branch"):
            if key in item:
                item[key] = shift(item[key])
    return out


def report_argv(unreachable, *extra):
    return [SCRIPT, "report", "--program", PROGRAM, "--debug-copy", DEBUG_COPY,
            "--names", NAMES, "--unreachable", unreachable, "--source-root", ROOT,
            "--json", os.path.join(SCRATCH, "result.json"), *extra]


def run_report(unreachable, *extra):
    """pe32_coverage's report on these arguments: its exit status and what it printed."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            status = pe32_coverage.main(report_argv(unreachable, *extra))
        except pe32_code.Untrustworthy as error:
            status, _ = 2, print(error)
    return status, out.getvalue()


_PLACES = None


def places():
    """The source files' text, the function of each line, and the source lines of each
    instruction of the built code, its own and those it is inlined at; read once."""
    global _PLACES
    if _PLACES is None:
        program = Program()
        chains = source_names.locate(DEBUG_COPY, [i.address for i in program.instructions],
                                     ROOT)
        _PLACES = (source_names.Source(ROOT), source_names.FunctionNames(NAMES, ROOT),
                   {address: {(file, line) for _, file, line in chain if file and line}
                    for address, chain in chains.items()})
    return _PLACES


def matched_by(fields, instructions):
    """The instructions that a list entry for a source line stands for: those of its line,
    or of a line of the same text in the same function, and those inlined there."""
    source, names, lines = places()
    entry = unreachable_list.Entry(dict(fields, covers={"instructions": 0, "directions": 0}),
                                   source, names)
    wanted = {(entry.file, line) for line in entry.lines}
    return [i for i in instructions if lines.get(i.address, set()) & wanted]


def a_line_without_branches(program):
    """A list entry's fields (without its count) for the first source line, in the order
    of the code, of which no instruction is a conditional branch, a place one leads to or
    a filler, with the instructions it stands for: a log that leaves those out can still
    take every branch both ways."""
    source, names, lines = places()
    destinations = {to for i in program.instructions if i.conditional for to in (i.target, i.end)}
    tried = set()
    for instruction in program.instructions:
        for file, line in sorted(lines.get(instruction.address, ())):
            fields = {"file": file, "function": names.of(file, line),
                      "code": source.code(file, line), "reason": "left out of this log"}
            key = (file, fields["function"], fields["code"])
            if not fields["function"] or not fields["code"] or key in tried:
                continue
            tried.add(key)
            matched = matched_by(fields, program.instructions)
            if not any(i.conditional or i.is_nop or i.address in destinations for i in matched):
                return fields, matched
    raise AssertionError("every source line of the code holds a conditional branch, a place "
                         "one leads to or a filler")


def described(fields):
    """An entry as the report and the page name it."""
    source, names, _ = places()
    return unreachable_list.Entry(fields, source, names).describe()


PADDING = "padding: fillers between functions and at the end of the .text"

# A line with branches, never run by the log of Report (the real list has it too: the
# walk never steps).
WALK = {"file": "runtime/channels/channel_list.cpp", "function": "RemoveChannel",
        "code": "while (*link != nullptr && *link != channel) link = &(*link)->next;",
        "reason": "the walk"}


def counts(instructions, directions):
    """What an entry covers, in the report's words, written out here."""
    return (f"{instructions} instruction{'s' if instructions != 1 else ''} and "
            f"{directions} direction{'s' if directions != 1 else ''}")


class Report(unittest.TestCase):
    """The whole analysis over a log of the program's first block alone, with a list of a
    line that this log never reaches, and of the fillers where the build has any."""

    def setUp(self):
        self.program = Program()
        image = pe_image.Image(PROGRAM)
        entry = image.image_base + image.pe.OPTIONAL_HEADER.AddressOfEntryPoint
        first = self.program.at[entry]
        end = entry
        while not self.program.at[end].mnemonic.startswith(("call", "j", "ret")):
            end = self.program.at[end].end
        self.block = self.program.block(first.address, end)
        self.folder = os.path.dirname(write_log("report", qemu_block(self.block)
                                                + [qemu_run(first.address)]))
        self.unreachable = os.path.join(SCRATCH, "unreachable.json")
        # What the line stands for never runs in this log: all of its instructions, and both
        # directions of each branch among them.
        matched = matched_by(WALK, self.program.instructions)
        self.assertTrue(matched)
        self.assertFalse({i.address for i in matched} & {i.address for i in self.block})
        self.line = dict(WALK, covers={
            "instructions": len(matched), "directions": 2 * sum(i.conditional for i in matched)})
        # No filler runs in this log, and no jump leads to one.
        self.fillers = sum(1 for i in self.program.instructions if i.is_nop)
        self.write_list(self.entries())

    @staticmethod
    def padding(instructions, directions):
        return {"padding": True, "reason": "fillers",
                "covers": {"instructions": instructions, "directions": directions}}

    def entries(self, line=None, padding=None):
        """The list of setUp, with either entry in place of its own. The fillers' entry is
        on it where the build has fillers, or where it is given."""
        fillers = [padding or self.padding(self.fillers, 0)] if self.fillers or padding else []
        return [line or self.line] + fillers

    def write_list(self, entries):
        with open(self.unreachable, "w", encoding="utf-8") as stream:
            json.dump({"entries": entries}, stream)

    def report(self, *extra, logs=True):
        return run_report(self.unreachable, *(["--logs", self.folder] if logs else []), *extra)

    def test_figures_and_failure(self):
        status, out = self.report()
        self.assertEqual(status, 1)
        total = len(self.program.instructions)
        self.assertIn(f"instructions run {len(self.block)}/{total} ", out)
        with open(os.path.join(SCRATCH, "result.json"), encoding="utf-8") as stream:
            result = json.load(stream)
        self.assertEqual(result["instructions"]["run"], len(self.block))
        self.assertEqual(result["directions"]["taken"], 0)
        line = self.line["covers"]
        self.assertEqual(result["instructions"]["not_run_unreachable"],
                         line["instructions"] + self.fillers)
        self.assertEqual(result["directions"]["not_taken_unreachable"], line["directions"])
        self.assertEqual(result["processes"], 1)
        # Each entry of the list covers what it says.
        self.assertEqual([(e["what"], e["instructions"], e["directions"])
                          for e in result["unreachable_list"]],
                         [(described(self.line), line["instructions"], line["directions"])]
                         + [(PADDING, self.fillers, 0)] * bool(self.fillers))
        self.assertNotIn("the count is out of date", out)
        self.assertNotIn("the entry is out of date", out)

    def test_an_entry_that_covers_other_numbers_is_out_of_date(self):
        # The line's entry, and the fillers' where the build has fillers.
        line = self.line["covers"]
        kinds = [(described(self.line), line["instructions"], line["directions"],
                  lambda covers: self.entries(line=dict(self.line, covers=covers)))]
        if self.fillers:
            kinds.append((PADDING, self.fillers, 0, lambda covers: self.entries(
                padding=self.padding(covers["instructions"], covers["directions"]))))
        for what, instructions, directions, entries in kinds:
            rows = [("one instruction more", instructions + 1, directions),
                    ("no instructions", 0, directions),
                    ("a direction more", instructions, directions + 1)]
            for name, said_instructions, said_directions in rows:
                with self.subTest(what=what, row=name):
                    said = {"instructions": said_instructions, "directions": said_directions}
                    self.write_list(entries(said))
                    status, out = self.report()
                    self.assertEqual(status, 1)
                    self.assertIn(f"unreachable list: {what} covers "
                                  f"{counts(instructions, directions)}, where the list says "
                                  f"{unreachable_list.counted(said)}: the count is out of date",
                                  out)
                    self.assertEqual(out.count("out of date"), 1, out)

    def test_a_fillers_entry_with_no_filler_left_is_out_of_date(self):
        # A log that runs every filler too leaves the fillers' entry nothing to match, as a
        # build without fillers does.
        fillers = [i for i in self.program.instructions if i.is_nop]
        lines = [line for i in fillers for line in qemu_block([i]) + [qemu_run(i.address)]]
        self.folder = os.path.dirname(write_log("report-fillers-run", lines + qemu_block(
            self.block) + [qemu_run(self.block[0].address)]))
        for covers in sorted({(len(fillers), 0), (0, 0)}):
            with self.subTest(covers=covers):
                self.write_list(self.entries(padding=self.padding(*covers)))
                status, out = self.report()
                self.assertEqual(status, 1)
                self.assertIn(f"unreachable list: nothing that never ran matches {PADDING}: "
                              "the entry is out of date", out)
                self.assertEqual(out.count("out of date"), 1, out)
                with open(os.path.join(SCRATCH, "result.json"), encoding="utf-8") as stream:
                    result = json.load(stream)
                self.assertEqual(result["instructions"]["run"], len(self.block) + len(fillers))

    def test_an_entry_for_code_that_ran_is_out_of_date(self):
        # The first block calls CoInitialize: all of that line ran.
        self.write_list([{"file": "runtime/frame/process_entry.cpp", "function": "ProcessEntry",
                          "code": "CoInitialize(nullptr);  // whatever it says, the run goes on",
                          "covers": {"instructions": 1, "directions": 0}, "reason": "r"}])
        status, out = self.report()
        self.assertEqual(status, 1)
        self.assertIn("the entry is out of date", out)

    def test_the_emulated_runs_alone_and_with_the_logs(self):
        emulated = write_lines(os.path.join(SCRATCH, "emulated-runs.log"),
                               emulated_log_lines([self.block], [], runs=3))
        for logs, says in ((False, "(3 emulated runs)"),
                           (True, "(3 emulated runs and 1 firstline processes under Wine)")):
            with self.subTest(logs=logs):
                status, out = self.report("--emulated", emulated, logs=logs)
                self.assertEqual(status, 1)
                self.assertIn(f"instructions run {len(self.block)}/"
                              f"{len(self.program.instructions)} ", out)
                self.assertIn(says, out)

    def test_no_log_at_all_is_no_measurement(self):
        status, out = self.report(logs=False)
        self.assertEqual(status, 2)
        self.assertIn("no log to read", out)

    def test_no_log_of_firstline_is_no_measurement(self):
        self.folder = os.path.join(SCRATCH, "no-logs")
        os.makedirs(self.folder, exist_ok=True)
        status, out = self.report()
        self.assertEqual(status, 2)
        self.assertIn("no log holds firstline's code", out)

    def test_the_page_is_checked_and_written(self):
        page = os.path.join(SCRATCH, "COVERAGE.md")
        if os.path.exists(page):
            os.remove(page)
        _, out = self.report("--doc", page)
        self.assertIn("does not show this result", out)
        self.report("--doc", page, "--write-doc")
        _, out = self.report("--doc", page)
        self.assertNotIn("does not show this result", out)
        with open(page, encoding="utf-8") as stream:
            self.assertIn(f"| {len(self.block)} | {len(self.program.instructions)} |",
                          stream.read())

    def test_the_page_names_what_never_ran_without_addresses(self):
        # This log leaves most of the code unrun, instructions and directions both.
        page = os.path.join(SCRATCH, "COVERAGE-never-run.md")
        self.report("--doc", page, "--write-doc")
        with open(os.path.join(SCRATCH, "result.json"), encoding="utf-8") as stream:
            result = json.load(stream)
        with open(page, encoding="utf-8") as stream:
            lines = stream.read().splitlines()
        pending = [x for x in result["not_run"] + result["not_taken"] if not x["unreachable"]]
        self.assertEqual({x["kind"] for x in pending}, {"instructions", "direction"})
        heading = lines.index("## Never run, and not on the list")
        rows = [line for line in lines[heading:] if line.startswith("| ")][1:]
        self.assertEqual(len(rows), len(pending))
        for item, row in zip(pending, rows):
            self.assertTrue(row.startswith(f"| {item['file']}:{item['line']}"), row)
        naming_the_build = [line for line in lines if "SHA-256" in line]
        self.assertEqual(len(naming_the_build), 1)
        start, end = self.program.instructions[0].address, self.program.instructions[-1].end
        for line in lines:
            if line not in naming_the_build:
                numbers = [int(n, 16) for n in re.findall(r"0x([0-9a-fA-F]+)", line)]
                self.assertFalse([n for n in numbers if start <= n <= end], line)

    def test_a_result_at_other_addresses_shows_on_the_same_page(self):
        # As a build with other bytes gives it: other SHA-256, the code and what never ran
        # at other addresses, the same figures.
        self.report()
        with open(os.path.join(SCRATCH, "result.json"), encoding="utf-8") as stream:
            result = json.load(stream)
        pending = coverage_page.pending(result)
        self.assertTrue(any("|" in (x["code"] or "") for x in pending))
        page = coverage_page.render_page(moved(result, 0x30))
        self.assertNotEqual(page, coverage_page.render_page(result))
        self.assertEqual(page_check.differences(page, result), [])
        path = os.path.join(SCRATCH, "COVERAGE-moved.md")
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(page)
        _, out = self.report("--doc", path)
        self.assertNotIn("does not show this result", out)
        self.assertIn("written from another build (information, not compared)", out)

    def test_the_printed_command_writes_the_page(self):
        page = os.path.join(SCRATCH, "COVERAGE-by-command.md")
        if os.path.exists(page):
            os.remove(page)
        _, out = self.report("--doc", page)
        lines = out.splitlines()
        said = next(n for n, line in enumerate(lines) if "to write it anew:" in line)
        command = shlex.split(lines[said + 1])
        self.assertEqual(command[:3], [sys.executable, SCRIPT, "report"])
        self.assertEqual(command[-3:], ["--doc", page, "--write-doc"])
        subprocess.run(command, capture_output=True, check=False)
        _, out = self.report("--doc", page)
        self.assertNotIn("does not show this result", out)



def with_cell(page, key, column, value):
    """The page with one cell changed, in the row whose first cell is `key`; with value
    None, that cell left off."""
    lines = page.splitlines(keepends=True)
    for n, line in enumerate(lines):
        cells = coverage_page.split_row(line) if line.startswith("|") else []
        if cells and cells[0] == key:
            cells[column:column + 1] = [] if value is None else [value]
            lines[n] = coverage_page.row_line(cells) + "\n"
            return "".join(lines)
    raise AssertionError(f"the page has no row {key}")


def without_row(page, key):
    return "".join(line for line in page.splitlines(keepends=True)
                   if not line.startswith(f"| {coverage_page.cell(key)} |"))


INSTRUCTIONS = "instructions of the .text"
DIRECTIONS = "directions of conditional branches (two each)"


class Page(unittest.TestCase):
    """docs/COVERAGE.md judged by its figures, over an emulated log in which every
    instruction runs but the fillers and those of one source line without branches, and
    every conditional branch goes both ways, with a list of that line and of the fillers
    where the build has any: the report passes or fails by the page alone."""

    def setUp(self):
        self.program = Program()
        code = [i for i in self.program.instructions if not i.is_nop]
        self.fillers = len(self.program.instructions) - len(code)
        self.branches = [i for i in code if i.conditional]
        self.line, left_out = a_line_without_branches(self.program)
        self.left_out = len(left_out)
        self.line["covers"] = {"instructions": self.left_out, "directions": 0}
        self.line_row = described(self.line)
        self.pairs = [([b], to) for b in self.branches for to in (b.target, b.end)]
        self.blocks = [[i] for i in code if i not in left_out]
        self.log = self.write_log("page-runs.log", self.pairs)
        self.unreachable = os.path.join(SCRATCH, "page-unreachable.json")
        fillers = [{"padding": True, "reason": "fillers", "covers": {
            "instructions": self.fillers, "directions": 0}}] if self.fillers else []
        with open(self.unreachable, "w", encoding="utf-8") as stream:
            json.dump({"entries": [self.line] + fillers}, stream)
        self.page = os.path.join(SCRATCH, "COVERAGE-page.md")
        self.assertEqual(self.report("--write-doc"), (0, self.summary() + f"  wrote {self.page}\n"))
        with open(self.page, encoding="utf-8") as stream:
            self.written = stream.read()

    def write_log(self, name, pairs):
        return write_lines(os.path.join(SCRATCH, name),
                           emulated_log_lines(self.blocks, pairs, runs=2))

    def report(self, *extra, log=None):
        return run_report(self.unreachable, "--emulated", log or self.log, "--doc", self.page,
                          *extra)

    def summary(self):
        with contextlib.redirect_stdout(io.StringIO()) as out:
            pe32_coverage.main(["pe32_coverage.py", "summary",
                                os.path.join(SCRATCH, "result.json")])
        return out.getvalue()

    def write_page(self, text):
        with open(self.page, "w", encoding="utf-8") as stream:
            stream.write(text)

    def differences(self, out):
        """What the report said differs, and the command it printed to write the page."""
        lines = out.splitlines()
        begin = lines.index(f"  {self.page} does not show this result:")
        end = lines.index("  to write it anew:")
        return [line.strip() for line in lines[begin + 1:end]], lines[end + 1].strip()

    def test_the_page_of_another_build_with_the_same_figures_passes(self):
        self.assertEqual(self.report(), (0, self.summary()))
        with open(PROGRAM, "rb") as stream:
            sha = hashlib.sha256(stream.read()).hexdigest()
        end = f"to {self.program.instructions[-1].end:#x}."
        other_end = f"to {self.program.instructions[-1].end + 0x24:#x}."
        other_sha = hashlib.sha256(b"another build").hexdigest()
        rows = [("another SHA-256", self.written.replace(sha, other_sha)),
                ("another end of the .text", self.written.replace(end, other_end)),
                ("both", self.written.replace(sha, other_sha).replace(end, other_end))]
        for name, page in rows:
            with self.subTest(name):
                self.assertNotEqual(page, self.written)
                self.write_page(page)
                status, out = self.report()
                self.assertEqual(status, 0, out)
                self.assertNotIn("does not show this result", out)
                self.assertIn(f"{self.page} shows this result, written from another build "
                              "(information, not compared)", out)
                self.assertIn(f"this build:  firstline.exe, SHA-256 `{sha}`", out)
                with open(self.page, encoding="utf-8") as stream:
                    self.assertEqual(stream.read(), page)

    def test_a_page_with_one_figure_changed_fails_naming_it(self):
        on_list = self.fillers + self.left_out
        reached = len(self.program.instructions) - on_list
        total = len(self.program.instructions)
        directions = 2 * len(self.branches)
        where = "runtime/frame/process_entry.cpp:1"
        listed = ("Each row: where, the function, what never ran, the source line.\n\n"
                  "| where | function | never run | source line |\n|---|---|---|---|\n"
                  f"| {where} | ProcessEntry | 1 instruction | `}}` |\n")
        rows = [
            ("instructions reached", with_cell(self.written, INSTRUCTIONS, 1, str(reached - 1)),
             f"Figures: {INSTRUCTIONS}, reached: {reached - 1} on the page, {reached} in this run"),
            ("instructions in all", with_cell(self.written, INSTRUCTIONS, 2, str(total + 1)),
             f"Figures: {INSTRUCTIONS}, of: {total + 1} on the page, {total} in this run"),
            ("the share of directions", with_cell(self.written, DIRECTIONS, 3, "99.4%"),
             f"Figures: {DIRECTIONS}, share: 99.4% on the page, 100.0% in this run"),
            ("instructions on the list",
             with_cell(self.written, INSTRUCTIONS, 4, str(on_list - 1)),
             f"Figures: {INSTRUCTIONS}, not reached, on the unreachable list: "
             f"{on_list - 1} on the page, {on_list} in this run"),
            ("directions not on the list", with_cell(self.written, DIRECTIONS, 5, "2"),
             f"Figures: {DIRECTIONS}, not reached, not on it: 2 on the page, 0 in this run"),
            ("directions in all", with_cell(self.written, DIRECTIONS, 2, str(directions - 2)),
             f"Figures: {DIRECTIONS}, of: {directions - 2} on the page, {directions} in this "
             "run"),
            ("a column renamed", with_cell(self.written, "figure", 1, "run"),
             "Figures: the columns are figure | run | of | share | not reached, on the "
             "unreachable list | not reached, not on it on the page, figure | reached | of | "
             "share | not reached, on the unreachable list | not reached, not on it in this "
             "run"),
            ("something never run on the page alone", self.written.replace("Nothing.\n", listed),
             f"Never run, and not on the list: {where}: on the page, not in this run"),
        ]
        # Each entry's row: the line's, and the fillers' where the build has fillers.
        entries = [(self.line_row, self.left_out, self.line["reason"])]
        entries += [(PADDING, self.fillers, "fillers")] * bool(self.fillers)
        for what, covers, reason in entries:
            rows += [
                (f"what an entry covers: {what}", with_cell(self.written, what, 2, str(covers + 1)),
                 f"Unreachable code: {what}, instructions: {covers + 1} on the page, "
                 f"{covers} in this run"),
                (f"an entry's reason: {what}", with_cell(self.written, what, 1, "a | b"),
                 f"Unreachable code: {what}, why: a | b on the page, {reason} in this run"),
                (f"an entry left off: {what}", without_row(self.written, what),
                 f"Unreachable code: {what}: in this run, not on the page"),
                (f"a cell left off: {what}", with_cell(self.written, what, 3, None),
                 f"Unreachable code: {what}: 3 cells on the page, 4 in this run"),
            ]
        for name, page, said in rows:
            with self.subTest(name):
                self.assertNotEqual(page, self.written)
                self.write_page(page)
                status, out = self.report()
                self.assertEqual(status, 1, out)
                found, command = self.differences(out)
                self.assertEqual(found, [said])
                self.assertEqual(command, pe32_coverage.rewrite_command(
                    report_argv(self.unreachable, "--emulated", self.log, "--doc", self.page)))

    def test_a_page_in_other_words_fails_naming_the_line(self):
        lines = self.written.splitlines(keepends=True)
        build = next(n for n, line in enumerate(lines)
                     if line.startswith("The build this page was written from"))
        said = lines.index("Nothing.\n")
        # Each row: the line changed, its new text, and the start of each excerpt shown.
        rows = [("a sentence", said, "Nothing at all.\n", repr("Nothing at all.\n"),
                 repr("Nothing.\n")),
                ("the line that names the build, left off", build, "", repr("\n"),
                 repr(lines[build][:50]))]
        for name, n, new, on_page, tool in rows:
            with self.subTest(name):
                page = "".join(lines[:n] + [new] + lines[n + 1:])
                self.write_page(page)
                status, out = self.report()
                self.assertEqual(status, 1, out)
                found, _ = self.differences(out)
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(f"the page's words, line {n + 1}, "), found)
                self.assertIn(f"{on_page} on the page, ", found[0])
                self.assertIn(f", {tool}", found[0])
                self.assertTrue(found[0].endswith(" as the tool writes it"), found)

    def test_a_run_with_other_figures_fails_against_the_page_of_the_last(self):
        # The page of a run in which the first branch never went one way, or either way,
        # judged by a run in which it went both: the figures differ, not only the build.
        first = self.branches[0]
        directions = 2 * len(self.branches)
        rows = [("never fell through", [first.end]), ("went neither way", [first.end,
                                                                           first.target])]
        for name, missing in rows:
            with self.subTest(name):
                log = self.write_log("page-runs-without.log", [
                    pair for pair in self.pairs if pair[0] != [first] or pair[1] not in missing])
                self.report("--write-doc", log=log)
                with open(os.path.join(SCRATCH, "result.json"), encoding="utf-8") as stream:
                    missed = coverage_page.pending(json.load(stream))
                self.assertEqual(len(missed), len(missing))
                self.assertEqual({x["address"] for x in missed}, {f"{first.address:#x}"})
                status, out = self.report()
                self.assertEqual(status, 1, out)
                found, command = self.differences(out)
                k = len(missing)
                share = f"{100.0 * (directions - k) / directions:.1f}%"
                self.assertEqual(found[:3], [
                    f"Figures: {DIRECTIONS}, reached: {directions - k} on the page, "
                    f"{directions} in this run",
                    f"Figures: {DIRECTIONS}, share: {share} on the page, 100.0% in this run",
                    f"Figures: {DIRECTIONS}, not reached, not on it: {k} on the page, 0 in "
                    "this run"])
                self.assertEqual(len(found), 3 + k, found)
                for line in found[3:]:
                    self.assertTrue(line.startswith(
                        f"Never run, and not on the list: {missed[0]['file']}:"
                        f"{missed[0]['line']}"), found)
                    self.assertTrue(line.endswith(": on the page, not in this run"), found)
                subprocess.run(shlex.split(command), capture_output=True, check=True)
                self.assertEqual(self.report(), (0, self.summary()))

def main(argv):
    global PROGRAM, DEBUG_COPY, NAMES, ROOT, SCRATCH
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    PROGRAM, DEBUG_COPY, NAMES, ROOT, SCRATCH = argv[1:]
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    result = unittest.main(argv=[argv[0]], exit=False, verbosity=1).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
