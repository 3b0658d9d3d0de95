#!/usr/bin/python3
"""Packs a release archive: a program, README.txt (its guide for Windows users),
LICENSE.txt and SHA256SUMS, in that order. The text files get CR LF line ends. Every
entry carries the same time and no owner or permission of this machine, so the same
inputs give the same bytes anywhere.

Usage: pack_release.py [--suffix=<text>] [--guide-from=<README.md>] <archive.zip> <version>
                       <unix time> <signed|unsigned> <program.exe> <guide template>
                       <licence> [<more terms>...]
The guide's @VERSION@ and @SIGNATURE@ are filled in, and its @GUIDE@ with the part of the
page --guide-from names that its windows-guide marks enclose, written as plain text:
the users' text is kept in one place, the README. With a suffix the three other
entries are README<suffix>.txt, LICENSE<suffix>.txt and SHA256SUMS<suffix>, so that two
packages unpack into one folder side by side. LICENSE.txt is the licence, then
each further file of terms after a line of its own saying whose terms they are.
Prints key=value lines: the archive, its SHA-256, and each entry's SHA-256.
"""
import hashlib
import os
import re
import sys
import time
import zipfile

SIGNATURE_NOTES = {
    "signed": "{program} carries an Authenticode signature: in Explorer, its\n"
              "Properties show who signed it under Digital Signatures.",
    "unsigned": "This {program} is NOT SIGNED: no Authenticode signature tells who\n"
                "made it. Check it against {sums} (see \"Verifying a download\").",
}
TERMS_HEADING = "\n\n{rule}\nThe terms of {name}, as Debian gives them:\n{rule}\n\n"
GUIDE_OPENS = "<!-- windows-guide"
GUIDE_CLOSES = "<!-- /windows-guide -->"


def with_crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def read_text(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def guide_part(page):
    """The users' part of a Markdown page, between its windows-guide marks, as plain text:
    headings underlined, bold in capitals, code marks dropped."""
    text = read_text(page)
    start = text.find(GUIDE_OPENS)
    end = text.find(GUIDE_CLOSES)
    if start < 0 or end < start:
        sys.exit(f"pack_release: {page} has no {GUIDE_OPENS} ... {GUIDE_CLOSES} part")
    start = text.index("-->", start) + len("-->")
    lines = []
    for line in text[start:end].strip("\n").split("\n"):
        line = re.sub(r"\*\*(.+?)\*\*", lambda bold: bold.group(1).upper(), line)
        line = line.replace("`", "")
        if line.startswith("## "):
            heading = line[3:]
            lines += [heading, "-" * len(heading)]
        else:
            lines.append(line)
    return "\n".join(lines)


def main():
    arguments = sys.argv[1:]
    suffix = ""
    page = None
    while arguments and arguments[0].startswith("--"):
        option = arguments.pop(0)
        if option.startswith("--suffix="):
            suffix = option[len("--suffix="):]
        elif option.startswith("--guide-from="):
            page = option[len("--guide-from="):]
        else:
            sys.exit(f"pack_release: unknown option {option}")
    archive, version, epoch, signature, program, guide, licence = arguments[:7]
    terms = arguments[7:]
    stamp = time.gmtime(int(epoch))[:6]
    program_name = os.path.basename(program)
    with open(program, "rb") as file:
        program_bytes = file.read()
    guide_text = read_text(guide).replace("@VERSION@", version).replace(
        "@SIGNATURE@",
        SIGNATURE_NOTES[signature].format(program=program_name, sums=f"SHA256SUMS{suffix}"))
    if "@GUIDE@" in guide_text:
        if page is None:
            sys.exit(f"pack_release: {guide} asks for @GUIDE@: give --guide-from")
        guide_text = guide_text.replace("@GUIDE@", guide_part(page))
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
