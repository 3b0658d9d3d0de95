#!/usr/bin/python3
"""Fails unless a release archive holds exactly firstline.exe, README.txt, LICENSE.txt
and SHA256SUMS, in that order, each stamped with the given time; SHA256SUMS gives the
right sum for each of the other three and nothing else; the two text files have CR LF
line ends only; and the guide says whether the program is signed.

Usage: check_package.py <archive.zip> <version> <unix time> <signed|unsigned>
Extracts firstline.exe beside the archive as <archive>.firstline.exe, for what the
caller checks next.
"""
import hashlib
import re
import sys
import time
import zipfile

NAMES = ["firstline.exe", "README.txt", "LICENSE.txt", "SHA256SUMS"]
SAYS = {"signed": "carries an Authenticode signature", "unsigned": "is NOT SIGNED"}


def main():
    archive, version, epoch, signature = sys.argv[1:5]
    failures = []
    with zipfile.ZipFile(archive) as package:
        entries = package.infolist()
        contents = {entry.filename: package.read(entry) for entry in entries}
    if [entry.filename for entry in entries] != NAMES:
        failures.append(f"entries {[entry.filename for entry in entries]}, want {NAMES}")
    stamp = time.gmtime(int(epoch))[:6]
    for entry in entries:
        if entry.date_time != stamp:
            failures.append(f"{entry.filename}: time {entry.date_time}, want {stamp}")

    listed = {}
    for line in contents.get("SHA256SUMS", b"").decode("ascii").splitlines():
        match = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        if not match or match.group(2) in listed:
            failures.append(f"SHA256SUMS: line {line!r}")
        else:
            listed[match.group(2)] = match.group(1)
    actual = {name: hashlib.sha256(data).hexdigest()
              for name, data in contents.items() if name != "SHA256SUMS"}
    if listed != actual:
        failures.append(f"SHA256SUMS says {listed}, the files are {actual}")

    for name in ("README.txt", "LICENSE.txt"):
        text = contents.get(name, b"")
        bare = text.replace(b"\r\n", b"")
        if not text.endswith(b"\r\n") or b"\r" in bare or b"\n" in bare:
            failures.append(f"{name}: not CR LF line ends throughout")
    guide = contents.get("README.txt", b"").decode("utf-8", "replace")
    if f"firstline {version} for Windows" not in guide:
        failures.append(f"README.txt does not name version {version}")
    for kind, words in SAYS.items():
        if (words in guide) != (kind == signature):
            failures.append(f"README.txt {'lacks' if kind == signature else 'has'} {words!r}")

    for failure in failures:
        print(f"check_package: {archive}: {failure}", file=sys.stderr)
    if failures:
        return 1
    with open(archive + ".firstline.exe", "wb") as program:
        program.write(contents["firstline.exe"])
    print(f"check_package: {archive}: {', '.join(NAMES)}; sums match; CR LF; {signature}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
