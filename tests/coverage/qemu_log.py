"""Which of the shipped code ran, from qemu's log of the firstline.exe processes.

An instruction ran when a block that holds it ran. A conditional branch (jcc, jcxz,
loop) has two directions: taken, to its target, and not taken, to the next
instruction; a direction counts when, right after a block that ends with the branch ran,
the next block of the same thread started at that direction's address. qemu ends a block
at every jump, so a conditional branch always ends its block, and with chaining off
(nochain) every block that runs in the range is logged, its successor included."""
import re

from emulated_log import read_emulated_log
from pe32_code import Untrustworthy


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
        self.emulated_runs = 0

    def went(self, branch, to, where):
        """The conditional branch `branch` went on at `to`: which of its directions."""
        if to == branch.target:
            self.directions.add((branch.address, "taken"))
        elif to == branch.end:
            self.directions.add((branch.address, "not taken"))
        else:
            raise Untrustworthy(
                f"{where}: after the branch at {branch.address:#x} ({branch.text}) the "
                f"thread went on at {to:#x}, neither of its destinations")

    def add_emulated_log(self, path):
        runs, blocks_run, blocks, pairs = read_emulated_log(path, self.code)
        self.emulated_runs += runs
        self.runs += blocks_run
        starts = set()
        for block in blocks:
            self.ran.update(block)
            starts.add(block[0])
        for last, to in pairs:
            if to not in starts:
                raise Untrustworthy(f"{path}: a block at {to:#x} ran after {last:#x} that the "
                                    "log never ran")
            if self.code[last].conditional:
                self.went(self.code[last], to, path)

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
                self.went(branch, pc, path)
            self.runs += 1
            self.ran.update(block)
            last = self.code[block[-1]]
            if last.conditional:
                pending[thread] = last
