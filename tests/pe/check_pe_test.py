#!/usr/bin/python3
"""The PE check must be able to fail: each row takes the built firstline.exe, breaks
one thing in a copy of it the way a wrong link would, and expects the check to fail
exactly the rules that name that thing and to pass all the others. The file itself
must pass every rule.

Usage: /usr/bin/python3 check_pe_test.py <firstline.exe> pe32|pe32+ <scratch dir>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import check_pe  # noqa: E402
import pe_image  # noqa: E402


def section_named(pe, name):
    return next(section for section in pe.sections if section.Name.rstrip(b"\0") == name)


def add_section_flags(name, flags):
    def change(pe):
        section_named(pe, name).Characteristics |= flags
    return change


def drop_dll_flag(flag):
    def change(pe):
        pe.OPTIONAL_HEADER.DllCharacteristics &= ~flag
    return change


def strip_relocations(pe):
    pe.FILE_HEADER.Characteristics |= pe_image.FILE_RELOCS_STRIPPED


def small_section_alignment(pe):
    pe.OPTIONAL_HEADER.SectionAlignment = 0x200


def import_foreign_dll(pe):
    # The first library's name, in place, becomes one of the same length.
    descriptor = pe.DIRECTORY_ENTRY_IMPORT[0]
    name = descriptor.dll
    pe.set_bytes_at_rva(descriptor.struct.Name, b"x" * (len(name) - 4) + b".dll")


# (what, change, the rules that must fail)
ROWS = [
    # The old layout: constants and imports merged into the code section.
    ("imports in an executable section", add_section_flags(b".rdata", pe_image.SCN_EXECUTE),
     {"BA2010", "code_alone", "resources_read_only"}),
    ("resources writable", add_section_flags(b".rdata", pe_image.SCN_WRITE),
     {"resources_read_only"}),
    # pefile, too, calls a section that is both suspicious.
    ("code writable", add_section_flags(b".text", pe_image.SCN_WRITE), {"BA2021", "pefile"}),
    ("state shared between processes", add_section_flags(b".bss", pe_image.SCN_SHARED),
     {"BA2019"}),
    ("sections on less than a page", small_section_alignment, {"BA2021"}),
    ("no dynamic base", drop_dll_flag(pe_image.DLL_DYNAMIC_BASE), {"BA2009", "dll_flags"}),
    ("relocations stripped", strip_relocations, {"BA2009"}),
    ("not NX compatible", drop_dll_flag(pe_image.DLL_NX_COMPAT), {"BA2016", "dll_flags"}),
    ("SEH handlers possible", drop_dll_flag(pe_image.DLL_NO_SEH), {"BA2018", "dll_flags"}),
    ("a fifth DLL", import_foreign_dll, {"imports"}),
]


def failing_rules(path, kind):
    return {name for name, passed, _ in check_pe.check(pe_image.Image(path), kind, None)
            if not passed}


def main():
    exe, kind, scratch = sys.argv[1:4]
    os.makedirs(scratch, exist_ok=True)
    problems = []
    if failing_rules(exe, kind):
        problems.append(f"the file itself fails {sorted(failing_rules(exe, kind))}")
    for what, change, expected in ROWS:
        broken = os.path.join(scratch, what.replace(" ", "_") + ".exe")
        pe_image.edited_copy(exe, broken, change)
        failed = failing_rules(broken, kind)
        verdict = "ok" if failed == expected else "WRONG"
        print(f"check_pe_test: {what}: fails {sorted(failed)}, want {sorted(expected)}: {verdict}")
        if failed != expected:
            problems.append(what)
    for problem in problems:
        print(f"check_pe_test: {exe}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
