#!/usr/bin/python3
"""Packs a release archive: a program, README.txt (its guide for Windows users),
LICENSE.txt and SHA256SUMS, in that order. The text files get CR LF line ends. Every
entry carries the same time and no owner or permission of this machine, so the same
inputs give the same bytes anywhere.

Usage: pack_release.py [--suffix=<text>] <archive.zip> <version> <unix time>
                       <signed|unsigned> <program.exe> <guide template> <licence>
                       [<more terms>...]
The guide's @VERSION@ and @SIGNATURE@ are filled in. With a suffix the three other
entries are README<suffix>.txt, LICENSE<suffix>.txt and SHA256SUMS<suffix>, so that two
packages unpack into one folder side by side. LICENSE.txt is the licence, then
each further file of terms after a line of its own saying whose terms they are.
Prints key=value lines: the archive, its SHA-256, and each entry's SHA-256.
"""
import hashlib
import os
import sys
import time
import zipfile

SIGNATURE_NOTES = {
    "signed": "{program} carries an Authenticode signature: in Explorer, its\n"
              "Properties show who signed it under Digital Signatures.",
    "unsigned": "This {program} is NOT SIGNED: no Authenticode signature tells who\n"
                "made it. Check it against {sums} (see \"Checking the files\").",
}
TERMS_HEADING = "\n\n{rule}\nThe terms of {name}, as Debian gives them:\n{rule}\n\n"


def with_crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def read_text(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def main():
    arguments = sys.argv[1:]
    suffix = ""
    if arguments and arguments[0].startswith("--suffix="):
        suffix = arguments.pop(0)[len("--suffix="):]
    archive, version, epoch, signature, program, guide, licence = arguments[:7]
    terms = arguments[7:]
    stamp = time.gmtime(int(epoch))[:6]
    program_name = os.path.basename(program)
    with open(program, "rb") as file:
        program_bytes = file.read()
    guide_text = read_text(guide).replace("@VERSION@", version).replace(
        "@SIGNATURE@",
        SIGNATURE_NOTES[signature].format(program=program_name, sums=f"SHA256SUMS{suffix}"))
    licence_text = read_text(licence)
    for path in terms:
        # /usr/share/doc/<package>/copyright names the package it speaks for.
        name = os.path.basename(os.path.dirname(path))
        licence_text += TERMS_HEADING.format(rule="=" * 72, name=name) + read_text(path)
    entries = [
        (program_name, program_bytes),
        (f"README{suffix}.txt", with_crlf(guide_text)),
        (f"LICENSE{suffix}.txt", with_crlf(licence_text)),
    ]
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in entries)
    entries.append((f"SHA256SUMS{suffix}", sums.encode("ascii")))

    with zipfile.ZipFile(archive, "w") as package:
        for name, data in entries:
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.create_system = 0  # as made on Windows: no Unix owner or mode
            entry.external_attr = 0
            entry.compress_type = zipfile.ZIP_DEFLATED
            package.writestr(entry, data, compresslevel=9)
    with open(archive, "rb") as file:
        print(f"package={archive}")
        print(f"sha256={hashlib.sha256(file.read()).hexdigest()}")
    for name, data in entries:
        print(f"entry={name} {hashlib.sha256(data).hexdigest()}")


if __name__ == "__main__":
    main()
