"""Which of the shipped code ran, from the log the emulated runs of the PE32's own bytes
leave (tests/emulated: ShippedPe32::CoverageLog).

The emulator records each block of .text it runs, where it begins and how long it is,
and each pair of blocks run one right after the other with no call of the system
between. Like qemu, whose code it is, it ends a block at every jump: so a conditional
branch always ends its block, and the block run right after it tells which way it went.
Every block is checked against firstline's own instructions before it counts."""
import re

from pe32_code import Untrustworthy

HEADER = re.compile(r"firstline\.exe on the emulator: (\d+) runs, (\d+) blocks run$")
BLOCK = r"(0x[0-9a-f]+) (0x[0-9a-f]+)"


def instructions_of(code, start, size, where):
    """The addresses of the block's instructions; Untrustworthy unless it is a run of
    firstline's instructions that begins and ends at their edges, with no conditional
    branch before its last."""
    block, address = [], start
    while address < start + size:
        instruction = code.get(address)
        if instruction is None:
            raise Untrustworthy(f"{where}: the block at {start:#x} of {size} bytes holds "
                                f"{address:#x}, where none of firstline's instructions begins")
        if block and code[block[-1]].conditional:
            raise Untrustworthy(f"{where}: the conditional branch at {block[-1]:#x} does not "
                                "end its block")
        block.append(address)
        address = instruction.end
    if not block or address != start + size:
        raise Untrustworthy(f"{where}: the block at {start:#x} of {size} bytes does not end "
                            "where an instruction of firstline's ends")
    return block


def read_emulated_log(path, code):
    """Gives (runs, blocks run, blocks, pairs): the blocks as lists of instruction
    addresses, the pairs as (the first block's last instruction, where the next began)."""
    blocks, pairs = {}, []
    with open(path, encoding="ascii", errors="replace") as stream:
        lines = stream.read().splitlines()
    header = HEADER.match(lines[0]) if lines else None
    if header is None:
        raise Untrustworthy(f"{path}: not a log of the emulated runs")
    for number, line in enumerate(lines[1:], 2):
        where = f"{path}:{number}"
        match = re.fullmatch(rf"block {BLOCK}", line)
        if match:
            start, size = int(match.group(1), 16), int(match.group(2), 16)
            blocks[start, size] = instructions_of(code, start, size, where)
            continue
        match = re.fullmatch(rf"after {BLOCK} (0x[0-9a-f]+)", line)
        if match:
            first = int(match.group(1), 16), int(match.group(2), 16)
            if first not in blocks:
                raise Untrustworthy(f"{where}: a pair begins with a block at {first[0]:#x} "
                                    "that the log never ran")
            pairs.append((blocks[first][-1], int(match.group(3), 16)))
            continue
        raise Untrustworthy(f"{where}: {line!r} is neither a block nor a pair")
    return int(header.group(1)), int(header.group(2)), list(blocks.values()), pairs
