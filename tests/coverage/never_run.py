"""What of the shipped code never ran, by source line and function, each piece matched
against the list of unreachable code: runs of instructions of one line, and the
directions of conditional branches never taken."""
import re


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
            if entry.matches(item):
                entry.take(item)
                item["unreachable"] = entry.reason
                break
    return items, directions
