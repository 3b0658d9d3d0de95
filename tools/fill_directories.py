#!/usr/bin/python3
"""Points a freshly linked firstline.exe's resource and base-relocation directories at
the resources and relocations that the link script keeps inside .rdata.

GNU ld fills those two directories only for output sections named .rsrc and .reloc, so
the link script marks where each lies with symbols, and the linker's map gives their
addresses. The flag that says the relocations were stripped goes too: the relocations
are all there, and an image that is to be placed anywhere (dynamic base) must not
carry it. The checksum is written anew. Run on the same link output, it gives the same
bytes.

Usage: /usr/bin/python3 fill_directories.py <firstline.exe> <linker map>
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_image  # noqa: E402

SYMBOLS = ("__image_base__",
           "__firstline_resources_start__", "__firstline_resources_end__",
           "__firstline_relocations_start__", "__firstline_relocations_end__")


def symbol_values(map_path):
    """{symbol: address} for the SYMBOLS, from lines such as
    '                0x00402348                __firstline_resources_start__ = .'"""
    pattern = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+(\w+) = ")
    values = {}
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = pattern.match(line)
            if match and match.group(2) in SYMBOLS:
                values.setdefault(match.group(2), int(match.group(1), 16))
    missing = [symbol for symbol in SYMBOLS if symbol not in values]
    if missing:
        sys.exit(f"fill_directories: {map_path}: no address for {', '.join(missing)}")
    return values


def main():
    exe, map_path = sys.argv[1:3]
    values = symbol_values(map_path)
    base = values["__image_base__"]

    def span(name):
        start = values[f"__firstline_{name}_start__"]
        return start - base, values[f"__firstline_{name}_end__"] - start

    resources, relocations = span("resources"), span("relocations")
    if resources[1] == 0:
        sys.exit(f"fill_directories: {exe}: the link placed no resources")
    dynamic_base = pe_image.Image(exe).dll_characteristics & pe_image.DLL_DYNAMIC_BASE
    pe_image.set_directories(exe, {"RESOURCE": resources, "BASERELOC": relocations},
                             clear_relocs_stripped=bool(dynamic_base))
    print(f"fill_directories: {exe}: resources at 0x{resources[0]:x} ({resources[1]} bytes), "
          f"base relocations at 0x{relocations[0]:x} ({relocations[1]} bytes)")


if __name__ == "__main__":
    main()
