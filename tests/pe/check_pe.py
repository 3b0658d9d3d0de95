#!/usr/bin/python3
"""Reads a built firstline.exe and fails unless it is the program we ship and keeps the
binary rules that Windows' own release tooling applies to every PE file.

Prints one line per rule, "<rule>=pass <detail>" or "<rule>=fail <detail>". The rules
that Microsoft's BinSkim checks carry its ids:

  BA2009  dynamic base, with the relocations kept (the PE32 carries them)
  BA2010  the import directory and the import address table in no executable section:
          the loader makes them writable while it binds the imports
  BA2016  NX compatible
  BA2018  no SEH handlers (on x86; the flag is declared on x86-64 too)
  BA2019  no section both writable and shared
  BA2021  no section both writable and executable, sections aligned to whole pages

and ours:

  pefile            pefile reads the whole file without a warning
  format            the PE format and machine of the build
  subsystem         Windows GUI, subsystem and system version 6.0
  imports           from kernel32, user32, ole32 and oleaut32 only
  dll_flags         exactly the DLL characteristics we link for
  code_alone        the code section holds none of the directories
  resources_read_only  the resources, and the relocations, in read-only data
  file_alignment    512 bytes
  size              at most the budget, when one is given

Usage: /usr/bin/python3 check_pe.py <firstline.exe> pe32|pe32+ [budget in bytes]
Exit status: 0 when every rule passes, 1 otherwise.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import pe_image  # noqa: E402
from pe_image import (DLL_DYNAMIC_BASE, DLL_HIGH_ENTROPY_VA, DLL_NO_SEH,  # noqa: E402
                      DLL_NX_COMPAT, DLL_TERMINAL_SERVER_AWARE)

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "ole32.dll", "oleaut32.dll"}
PAGE_BYTES = 0x1000
FILE_ALIGNMENT = 512


def wanted_dll_flags(pe32):
    """The DLL characteristics we link for. High-entropy addresses mean nothing to a
    32-bit image."""
    flags = DLL_DYNAMIC_BASE | DLL_NX_COMPAT | DLL_NO_SEH | DLL_TERMINAL_SERVER_AWARE
    return flags if pe32 else flags | DLL_HIGH_ENTROPY_VA


def names(sections):
    return ", ".join(section.name for section in sections) or "none"


def check(image, kind, budget):
    """[(rule, passed, detail)] for the image."""
    pe32 = kind == "pe32"
    results = []

    def rule(name, passed, detail):
        results.append((name, bool(passed), detail))

    rule("pefile", not image.warnings,
         "no warnings" if not image.warnings else "; ".join(image.warnings))
    machine = pe_image.MACHINE_I386 if pe32 else pe_image.MACHINE_AMD64
    magic = pe_image.PE32_MAGIC if pe32 else pe_image.PE32_PLUS_MAGIC
    optional = image.pe.OPTIONAL_HEADER
    rule("format", image.machine == machine and optional.Magic == magic,
         f"machine 0x{image.machine:x}, optional header magic 0x{optional.Magic:x}"
         f" (want 0x{machine:x}, 0x{magic:x})")
    versions = (optional.MajorSubsystemVersion, optional.MinorSubsystemVersion,
                optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion)
    rule("subsystem", optional.Subsystem == pe_image.SUBSYSTEM_WINDOWS_GUI
         and versions == (6, 0, 6, 0),
         f"subsystem {optional.Subsystem} (2 is Windows GUI), version "
         f"{versions[0]}.{versions[1]}, system version {versions[2]}.{versions[3]}")
    dlls = set(image.imports())
    rule("imports", dlls and dlls <= SYSTEM_DLLS,
         "from " + (", ".join(sorted(dlls)) or "nothing"))
    flags = image.dll_characteristics
    wanted = wanted_dll_flags(pe32)
    rule("dll_flags", flags == wanted, f"0x{flags:04x} (want 0x{wanted:04x})")

    relocations = image.base_relocations()
    stripped = image.characteristics & pe_image.FILE_RELOCS_STRIPPED
    rule("BA2009", flags & DLL_DYNAMIC_BASE and not stripped and (relocations or not pe32),
         f"dynamic base {'on' if flags & DLL_DYNAMIC_BASE else 'off'}, relocations "
         f"{'stripped' if stripped else 'kept'}, {relocations} base relocations"
         + ("" if pe32 else " (x86-64 code reaches its data relative to itself)"))

    executable = [section for section in image.sections if section.executable]
    holders = {name: image.sections_holding(*image.directory(name))
               for name in ("IMPORT", "IAT", "RESOURCE", "BASERELOC")}
    imports_in_code = [section for name in ("IMPORT", "IAT") for section in holders[name]
                       if section in executable]
    rule("BA2010", image.directory("IMPORT")[1] and not imports_in_code,
         f"import directory in {names(holders['IMPORT'])}, import address table in "
         f"{names(holders['IAT'])}; executable sections: {names(executable)}")
    rule("BA2016", flags & DLL_NX_COMPAT, f"NX compatible {'on' if flags & DLL_NX_COMPAT else 'off'}")
    rule("BA2018", flags & DLL_NO_SEH,
         f"no-SEH {'on' if flags & DLL_NO_SEH else 'off'}"
         + ("" if pe32 else " (x86-64 has no SEH handler table; declared all the same)"))
    shared = [section for section in image.sections if section.writable and section.shared]
    rule("BA2019", not shared, f"writable and shared: {names(shared)}")
    writable_code = [section for section in executable if section.writable]
    alignment = image.pe.OPTIONAL_HEADER.SectionAlignment
    rule("BA2021", not writable_code and alignment >= PAGE_BYTES,
         f"writable and executable: {names(writable_code)}; section alignment 0x{alignment:x}")

    in_code = sorted({name for name, sections in holders.items()
                      if any(section in executable for section in sections)})
    rule("code_alone", [section.name for section in executable] == [".text"] and not in_code,
         f"executable sections: {names(executable)}; directories among the code: "
         f"{', '.join(in_code) or 'none'}")
    data = [(name, holders[name]) for name in ("RESOURCE", "BASERELOC")
            if image.directory(name)[1]]
    misplaced = [name for name, sections in data
                 if len(sections) != 1 or sections[0].writable or sections[0].executable]
    rule("resources_read_only", image.directory("RESOURCE")[1] and not misplaced,
         "; ".join(f"{name.lower()} in {names(sections)}" for name, sections in data)
         + (f"; not in read-only data: {', '.join(misplaced)}" if misplaced else ""))
    file_alignment = image.pe.OPTIONAL_HEADER.FileAlignment
    rule("file_alignment", file_alignment == FILE_ALIGNMENT, f"{file_alignment} bytes")
    if budget is not None:
        rule("size", image.file_size <= budget, f"{image.file_size} bytes (budget {budget})")
    return results


def main():
    path, kind = sys.argv[1:3]
    budget = int(sys.argv[3]) if len(sys.argv) > 3 else None
    if kind not in ("pe32", "pe32+"):
        sys.exit(f"check_pe: {kind}: want pe32 or pe32+")
    image = pe_image.Image(path)
    results = check(image, kind, budget)
    for name, passed, detail in results:
        print(f"{name}={'pass' if passed else 'fail'} {detail}")
    for section in image.sections:
        print(f"section {section.name}: {section.virtual_size} bytes in memory, "
              f"{section.raw_size} in the file, characteristics 0x{section.characteristics:08x}")
    failed = [name for name, passed, _ in results if not passed]
    if failed:
        print(f"check_pe: {path}: failed {', '.join(failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
