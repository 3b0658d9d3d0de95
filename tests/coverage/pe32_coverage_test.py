#!/usr/bin/python3
"""pe32_coverage.py must be able to fail, and must count right: logs written here the
way qemu writes them, and the way the emulated runs write theirs, over the built
firstline.exe's own instructions, must give the directions and instructions they show
and no others; a log with code that is not firstline's, a branch that lands where it
cannot, a debug copy whose code differs and a list entry that names nothing must each
stop the analysis; a list entry that matches
nothing, or covers other numbers of instructions and directions than it says, must fail
the report.

Usage: /usr/bin/python3 pe32_coverage_test.py <firstline.exe> <firstline-debug.exe>
       <firstline-names.exe> <source root> <scratch dir>
"""
import contextlib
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
import never_run  # noqa: E402
import pe32_code  # noqa: E402
import pe32_coverage  # noqa: E402
import emulated_log  # noqa: E402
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


class Report(unittest.TestCase):
    """The whole analysis over a log of the program's first block alone."""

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
        # No filler runs in this log, and no jump leads to one.
        self.fillers = sum(1 for i in self.program.instructions if i.is_nop)
        self.write_list([self.padding(self.fillers, 0)])

    @staticmethod
    def padding(instructions, directions):
        return {"padding": True, "reason": "fillers",
                "covers": {"instructions": instructions, "directions": directions}}

    def write_list(self, entries):
        with open(self.unreachable, "w", encoding="utf-8") as stream:
            json.dump({"entries": entries}, stream)

    def report(self, *extra, logs=True):
        argv = [SCRIPT, "report", "--program", PROGRAM, "--debug-copy", DEBUG_COPY,
                "--names", NAMES, "--unreachable", self.unreachable,
                "--source-root", ROOT, "--json", os.path.join(SCRATCH, "result.json")]
        if logs:
            argv += ["--logs", self.folder]
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            try:
                status = pe32_coverage.main(argv + list(extra))
            except pe32_code.Untrustworthy as error:
                status, _ = 2, print(error)
        return status, out.getvalue()

    def test_figures_and_failure(self):
        status, out = self.report()
        self.assertEqual(status, 1)
        total = len(self.program.instructions)
        self.assertIn(f"instructions run {len(self.block)}/{total} ", out)
        with open(os.path.join(SCRATCH, "result.json"), encoding="utf-8") as stream:
            result = json.load(stream)
        self.assertEqual(result["instructions"]["run"], len(self.block))
        self.assertEqual(result["directions"]["taken"], 0)
        self.assertEqual(result["instructions"]["not_run_unreachable"], self.fillers)
        self.assertEqual(result["processes"], 1)
        # The list's one entry covers what it says.
        self.assertEqual([(e["instructions"], e["directions"]) for e in result["unreachable_list"]],
                         [(self.fillers, 0)])
        self.assertNotIn("the count is out of date", out)
        self.assertNotIn("the entry is out of date", out)

    def test_an_entry_that_covers_other_numbers_is_out_of_date(self):
        self.assertGreater(self.fillers, 0)
        found = f"covers {self.fillers} instruction{'s' if self.fillers != 1 else ''} and 0 " \
                "directions"
        rows = [("one instruction more", self.fillers + 1, 0),
                ("no instructions", 0, 0),
                ("a direction", self.fillers, 1)]
        for name, instructions, directions in rows:
            with self.subTest(name):
                self.write_list([self.padding(instructions, directions)])
                status, out = self.report()
                self.assertEqual(status, 1)
                said = unreachable_list.counted({"instructions": instructions,
                                                 "directions": directions})
                self.assertIn(f"unreachable list: padding: fillers between functions and at the "
                              f"end of the .text {found}, where the list says {said}: the count "
                              "is out of date", out)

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
