#!/usr/bin/python3
"""Where the bytes of PE files go, and what they import, read through tools/pe_image.py.
Writes one JSON object, {label: report}, each report:

  "path", "file_bytes"
  "headers"           {"file_bytes": the block they take in the file, "used_bytes": the
                       bytes of it up to the last section header}
  "sections"          [{"name", "file_bytes", "memory_bytes"}], in the file's order
  "directories"       [{"name", "section", "bytes"}]: each data directory in use and the
                       section that holds it (null when none does)
  "resources"         {"bytes" (the resource directory's size), "section",
                       "tree_bytes" (its tables and entries), "alignment_bytes" (the rest),
                       "entries": [{"kind": "manifest" | "version" | "type <n>", "id",
                       "bytes"}]}
  "base_relocations"  {"bytes" (the base-relocation directory's size), "section",
                       "count" (the addresses they patch)}
  "imports"           {dll (lower case): [function names]}, in the file's order

A resource or relocation figure is taken from its data directory, wherever the linker put
it, so that no section name is assumed.

Usage: pe_report.py <label>=<file.exe> ...
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import pe_image  # noqa: E402  (found through the path above)

# Every data directory but SECURITY, whose "address" is a file offset, not in memory.
DIRECTORIES = ("EXPORT", "IMPORT", "RESOURCE", "EXCEPTION", "BASERELOC", "DEBUG", "TLS",
               "LOAD_CONFIG", "BOUND_IMPORT", "IAT", "DELAY_IMPORT", "COM_DESCRIPTOR")
KINDS = {pe_image.RT_MANIFEST: "manifest", pe_image.RT_VERSION: "version"}


def section_of(image, rva, size):
    holding = image.sections_holding(rva, size)
    return holding[0].name if holding else None


def report(path):
    image = pe_image.Image(path)
    directories = []
    for name in DIRECTORIES:
        rva, size = image.directory(name)
        if size:
            directories.append({"name": name, "section": section_of(image, rva, size),
                                "bytes": size})
    resource_rva, resource_bytes = image.directory("RESOURCE")
    entries = [{"kind": KINDS.get(kind, f"type {kind}"), "id": number, "bytes": len(data)}
               for (kind, number), (_, data) in image.resources().items()]
    tree = image.resource_tree_bytes()
    relocation_rva, relocation_bytes = image.directory("BASERELOC")
    return {
        "path": path,
        "file_bytes": image.file_size,
        "headers": {"file_bytes": image.headers_file_bytes,
                    "used_bytes": image.headers_used_bytes},
        "sections": [{"name": section.name, "file_bytes": section.raw_size,
                      "memory_bytes": section.virtual_size} for section in image.sections],
        "directories": directories,
        "resources": {
            "bytes": resource_bytes,
            "section": section_of(image, resource_rva, resource_bytes),
            "tree_bytes": tree,
            "alignment_bytes": resource_bytes - tree - sum(entry["bytes"] for entry in entries),
            "entries": entries,
        },
        "base_relocations": {
            "bytes": relocation_bytes,
            "section": section_of(image, relocation_rva, relocation_bytes),
            "count": image.base_relocations(),
        },
        "imports": image.imports(),
    }


def main():
    if len(sys.argv) < 2 or any("=" not in argument for argument in sys.argv[1:]):
        sys.exit("usage: pe_report.py <label>=<file.exe> ...")
    reports = {}
    for argument in sys.argv[1:]:
        label, path = argument.split("=", 1)
        reports[label] = report(path)
    json.dump(reports, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
