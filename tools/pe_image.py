"""The one reader of PE files for the build, the checks and the benchmarks.

It reads with pefile (Debian's python3-pefile, which loads in /usr/bin/python3) and
names what this project asks of an image: its sections and what each may do, its data
directories, its imports, resources and base relocations, and where its bytes go.
"""
import os
import sys
from typing import NamedTuple

import pefile

# Section characteristics.
SCN_CODE = 0x00000020
SCN_INITIALIZED_DATA = 0x00000040
SCN_UNINITIALIZED_DATA = 0x00000080
SCN_SHARED = 0x10000000
SCN_EXECUTE = 0x20000000
SCN_READ = 0x40000000
SCN_WRITE = 0x80000000

# File-header characteristics.
FILE_RELOCS_STRIPPED = 0x0001

# DllCharacteristics.
DLL_HIGH_ENTROPY_VA = 0x0020
DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100
DLL_NO_SEH = 0x0400
DLL_TERMINAL_SERVER_AWARE = 0x8000

PE32_MAGIC = 0x10B
PE32_PLUS_MAGIC = 0x20B
MACHINE_I386 = 0x14C
MACHINE_AMD64 = 0x8664
SUBSYSTEM_WINDOWS_GUI = 2

RT_VERSION = 16
RT_MANIFEST = 24

SECTION_HEADER_BYTES = 40


class Section(NamedTuple):
    name: str
    rva: int
    virtual_size: int
    raw_offset: int
    raw_size: int
    characteristics: int

    @property
    def executable(self):
        return bool(self.characteristics & (SCN_EXECUTE | SCN_CODE))

    @property
    def writable(self):
        return bool(self.characteristics & SCN_WRITE)

    @property
    def shared(self):
        return bool(self.characteristics & SCN_SHARED)

    def holds(self, rva, size):
        """Whether [rva, rva + size) lies within this section's memory."""
        return self.rva <= rva and rva + size <= self.rva + max(self.virtual_size, self.raw_size)


class Image:
    """A PE file read whole: every directory parsed, pefile's warnings kept."""

    def __init__(self, path):
        self.path = path
        self.pe = pefile.PE(path, fast_load=True)
        self.pe.full_load()
        self.warnings = list(self.pe.get_warnings())
        self.file_size = os.path.getsize(path)

    # The headers.
    @property
    def is_pe32(self):
        return self.pe.OPTIONAL_HEADER.Magic == PE32_MAGIC

    @property
    def machine(self):
        return self.pe.FILE_HEADER.Machine

    @property
    def characteristics(self):
        return self.pe.FILE_HEADER.Characteristics

    @property
    def dll_characteristics(self):
        return self.pe.OPTIONAL_HEADER.DllCharacteristics

    @property
    def image_base(self):
        return self.pe.OPTIONAL_HEADER.ImageBase

    @property
    def image_size(self):
        return self.pe.OPTIONAL_HEADER.SizeOfImage

    @property
    def headers_file_bytes(self):
        return self.pe.OPTIONAL_HEADER.SizeOfHeaders

    @property
    def headers_used_bytes(self):
        """The bytes the headers take up to the last section header."""
        return (self.pe.DOS_HEADER.e_lfanew + 4 + self.pe.FILE_HEADER.sizeof()
                + self.pe.FILE_HEADER.SizeOfOptionalHeader
                + SECTION_HEADER_BYTES * len(self.pe.sections))

    # Sections and directories.
    @property
    def sections(self):
        return [Section(section.Name.rstrip(b"\0").decode("ascii", "replace"),
                        section.VirtualAddress, section.Misc_VirtualSize,
                        section.PointerToRawData, section.SizeOfRawData,
                        section.Characteristics)
                for section in self.pe.sections]

    def directory(self, name):
        """(rva, size) of the data directory IMAGE_DIRECTORY_ENTRY_<name>."""
        entry = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_" + name]]
        return entry.VirtualAddress, entry.Size

    def sections_holding(self, rva, size):
        return [section for section in self.sections if section.holds(rva, size)]

    # What the directories hold.
    def imports(self):
        """{dll name in lower case: [function names]}, in the file's order."""
        found = {}
        for library in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []):
            names = found.setdefault(library.dll.decode("ascii").lower(), [])
            names += [entry.name.decode("ascii") if entry.name else f"#{entry.ordinal}"
                      for entry in library.imports]
        return found

    def base_relocations(self):
        """The number of base relocations that patch an address."""
        absolute = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_ABSOLUTE"]
        return sum(1 for block in getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", [])
                   for entry in block.entries if entry.type != absolute)

    def resources(self):
        """{(type, id): (language, bytes)} for a tree of numbered entries."""
        found = {}
        tree = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        for kind in tree.entries if tree else []:
            for entry in kind.directory.entries:
                for language in entry.directory.entries:
                    data = language.data.struct
                    found[(kind.id, entry.id)] = (
                        language.id, self.pe.get_data(data.OffsetToData, data.Size))
        return found

    def resource_languages(self):
        """{(type, id): number of languages}."""
        tree = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        return {(kind.id, entry.id): len(entry.directory.entries)
                for kind in (tree.entries if tree else [])
                for entry in kind.directory.entries}

    def resource_tree_bytes(self):
        """The bytes of the resource directory: its tables, entries and data entries."""
        def tree_bytes(directory):
            total = 16 + 8 * len(directory.entries)
            for entry in directory.entries:
                total += tree_bytes(entry.directory) if hasattr(entry, "directory") else 16
            return total
        tree = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        return tree_bytes(tree) if tree else 0

    @property
    def version_info(self):
        """pefile's reading of the version resource: (fixed part, [FileInfo blocks])."""
        fixed = self.pe.VS_FIXEDFILEINFO[0] if hasattr(self.pe, "VS_FIXEDFILEINFO") else None
        # full_load reads the directories a second time and adds a copy: the first
        # group is the file's one version resource.
        blocks = self.pe.FileInfo[0] if getattr(self.pe, "FileInfo", None) else []
        return fixed, blocks


def edited_copy(path, copy, change):
    """Writes to `copy` the file at `path` after `change(pe)` has changed what pefile
    read of it (its headers, or bytes at an address)."""
    pe = pefile.PE(path)
    change(pe)
    pe.write(copy)
    pe.close()


def set_directories(path, directories, clear_relocs_stripped):
    """Points the named data directories ({name: (rva, size)}) where they belong, clears
    the relocations-stripped flag when asked, and writes the checksum anew."""
    pe = pefile.PE(path, fast_load=True)
    for name, (rva, size) in directories.items():
        entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_" + name]]
        entry.VirtualAddress = rva if size else 0
        entry.Size = size
    if clear_relocs_stripped:
        pe.FILE_HEADER.Characteristics &= ~FILE_RELOCS_STRIPPED
    pe.OPTIONAL_HEADER.CheckSum = 0
    data = bytearray(pe.write())
    pe.close()
    checked = pefile.PE(data=bytes(data), fast_load=True)
    checked.OPTIONAL_HEADER.CheckSum = checked.generate_checksum()
    with open(path, "wb") as file:
        file.write(checked.write())


def main(argv):
    """pe_image.py is-pe32 <file>: exit status 0 when the file is a PE32 (not PE32+)."""
    if len(argv) == 3 and argv[1] == "is-pe32":
        return 0 if Image(argv[2]).is_pe32 else 1
    print("usage: pe_image.py is-pe32 <file>", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
