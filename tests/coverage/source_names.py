"""Where an address of the shipped code is in the sources: its line, and the lines it is
inlined at, from firstline-debug.exe, built with -g beside the shipped file, once its
.text is proven the shipped bytes at the shipped addresses (pe32_code.prove_same_code);
and the function of each source line, from firstline-names.exe, the same sources
unoptimised: the link-time optimiser leaves inlined functions nameless in the debug
information it writes for a PE."""
import os
import re

from pe32_code import TOOL_PREFIX, disassemble, run, text_section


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
