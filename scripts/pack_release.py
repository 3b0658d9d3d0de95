#!/usr/bin/python3
"""Packs the release archive: firstline.exe, README.txt (the guide for Windows users),
LICENSE.txt and SHA256SUMS, in that order. The text files get CR LF line ends. Every
entry carries the same time and no owner or permission of this machine, so the same
inputs give the same bytes anywhere.

Usage: pack_release.py <archive.zip> <version> <unix time> <signed|unsigned>
                       <firstline.exe> <guide template> <licence>
Prints key=value lines: the archive, its SHA-256, and each entry's SHA-256.
"""
import hashlib
import sys
import time
import zipfile

SIGNATURE_NOTES = {
    "signed": "firstline.exe carries an Authenticode signature: in Explorer, its\n"
              "Properties show who signed it under Digital Signatures.",
    "unsigned": "This firstline.exe is NOT SIGNED: no Authenticode signature tells who\n"
                "made it. Check it against SHA256SUMS (see \"Checking the files\").",
}


def with_crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def main():
    archive, version, epoch, signature, program, guide, licence = sys.argv[1:8]
    stamp = time.gmtime(int(epoch))[:6]
    with open(program, "rb") as file:
        program_bytes = file.read()
    with open(guide, encoding="utf-8") as file:
        guide_text = file.read().replace("@VERSION@", version).replace(
            "@SIGNATURE@", SIGNATURE_NOTES[signature])
    with open(licence, encoding="utf-8") as file:
        licence_text = file.read()
    entries = [
        ("firstline.exe", program_bytes),
        ("README.txt", with_crlf(guide_text)),
        ("LICENSE.txt", with_crlf(licence_text)),
    ]
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in entries)
    entries.append(("SHA256SUMS", sums.encode("ascii")))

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
