#!/usr/bin/python3
"""Where the bytes of a PE file go, as key=value lines: the whole file; the headers (the
block they take in the file, and the bytes of it they use); each section, in order, by
the bytes it takes in the file and in memory; and the resource section by resource
(manifest, version information, and the directory that finds them).

Usage: /usr/bin/python3 pe_layout.py <file.exe>
"""
import os
import sys

import pefile

KINDS = {pefile.RESOURCE_TYPE["RT_MANIFEST"]: "manifest",
         pefile.RESOURCE_TYPE["RT_VERSION"]: "version"}
TABLE_BYTES = 16  # a directory table's header
ENTRY_BYTES = 8   # an entry of a table
LEAF_BYTES = 16   # a data entry: where a resource's bytes are, and how many


def directory_bytes(directory):
    """The bytes of a resource directory tree: its tables, entries and data entries."""
    total = TABLE_BYTES + ENTRY_BYTES * len(directory.entries)
    for entry in directory.entries:
        if hasattr(entry, "directory"):
            total += directory_bytes(entry.directory)
        else:
            total += LEAF_BYTES
    return total


def name_of(section):
    return section.Name.rstrip(b"\0").decode().lstrip(".")


def main():
    path = sys.argv[1]
    pe = pefile.PE(path)
    sections = pe.sections
    used = (pe.DOS_HEADER.e_lfanew + 4 + pe.FILE_HEADER.sizeof()
            + pe.FILE_HEADER.SizeOfOptionalHeader + 40 * len(sections))
    print(f"file={path}")
    print(f"file_bytes={os.path.getsize(path)}")
    print(f"headers_file_bytes={pe.OPTIONAL_HEADER.SizeOfHeaders}")
    print(f"headers_used_bytes={used}")
    print(f"sections={' '.join(name_of(section) for section in sections)}")
    for section in sections:
        name = name_of(section)
        print(f"section_{name}_file_bytes={section.SizeOfRawData}")
        print(f"section_{name}_memory_bytes={section.Misc_VirtualSize}")
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        tree = pe.DIRECTORY_ENTRY_RESOURCE
        data = 0
        for kind in tree.entries:
            size = sum(language.data.struct.Size for entry in kind.directory.entries
                       for language in entry.directory.entries)
            data += size
            print(f"resource_{KINDS.get(kind.id, kind.id)}_bytes={size}")
        directory = directory_bytes(tree)
        print(f"resource_directory_bytes={directory}")
        # What the resource section holds beyond the tree and the data: alignment.
        resources = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]].Size
        print(f"resource_alignment_bytes={resources - directory - data}")


if __name__ == "__main__":
    main()
