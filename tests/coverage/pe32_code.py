"""The shipped PE32's code, as the coverage counts it: the instructions of its .text as
objdump decodes them, checked against the file's own bytes, and the proof that a copy
built with debug information holds that very code at the same addresses."""
import os
import re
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


def run(command, stdin=None):
    try:
        result = subprocess.run(command, input=stdin, capture_output=True, text=True,
                                check=False)
    except OSError as error:
        raise Untrustworthy(f"{command[0]}: {error}") from error
    if result.returncode != 0:
        raise Untrustworthy(f"{' '.join(command[:2])}... failed: {result.stderr.strip()}")
    return result.stdout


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
