#!/usr/bin/python3
"""Fails unless a release archive holds exactly the program, README<suffix>.txt,
LICENSE<suffix>.txt and SHA256SUMS<suffix>, in that order, each stamped with the given time; SHA256SUMS gives the
right sum for each of the other three and nothing else; the two text files have CR LF
line ends only; the guide has its title with the version, says whether the program is
signed and, given the page it is made from, holds that page's part for Windows users
whole; and the licence begins with the project's own.

Usage: check_package.py <archive.zip> <version> <unix time> <signed|unsigned>
                        <program name> <suffix, or ""> <guide title, with @VERSION@>
                        <LICENSE> [<README.md>]
Extracts the program beside the archive as <archive>.<program name>, for what the
caller checks next.
"""
import hashlib
import os
import re
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts"))
from pack_release import guide_part  # noqa: E402

SAYS = {"signed": "carries an Authenticode signature", "unsigned": "is NOT SIGNED"}


def main():
    archive, version, epoch, signature, program, suffix, title, licence = sys.argv[1:9]
    page = sys.argv[9] if len(sys.argv) > 9 else None
    readme, license_name, sums_name = f"README{suffix}.txt", f"LICENSE{suffix}.txt", \
        f"SHA256SUMS{suffix}"
    names = [program, readme, license_name, sums_name]
    failures = []
    with zipfile.ZipFile(archive) as package:
        entries = package.infolist()
        contents = {entry.filename: package.read(entry) for entry in entries}
    if [entry.filename for entry in entries] != names:
        failures.append(f"entries {[entry.filename for entry in entries]}, want {names}")
    stamp = time.gmtime(int(epoch))[:6]
    for entry in entries:
        if entry.date_time != stamp:
            failures.append(f"{entry.filename}: time {entry.date_time}, want {stamp}")

    listed = {}
    for line in contents.get(sums_name, b"").decode("ascii").splitlines():
        match = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        if not match or match.group(2) in listed:
            failures.append(f"{sums_name}: line {line!r}")
        else:
            listed[match.group(2)] = match.group(1)
    actual = {name: hashlib.sha256(data).hexdigest()
              for name, data in contents.items() if name != sums_name}
    if listed != actual:
        failures.append(f"{sums_name} says {listed}, the files are {actual}")

    for name in (readme, license_name):
        text = contents.get(name, b"")
        bare = text.replace(b"\r\n", b"")
        if not text.endswith(b"\r\n") or b"\r" in bare or b"\n" in bare:
            failures.append(f"{name}: not CR LF line ends throughout")
    guide = contents.get(readme, b"").decode("utf-8", "replace")
    if title.replace("@VERSION@", version) not in guide:
        failures.append(f"{readme} lacks {title!r} for version {version}")
    with open(licence, "rb") as file:
        own = file.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    if not contents.get(license_name, b"").startswith(own):
        failures.append(f"{license_name} does not begin with the project's licence")
    for kind, words in SAYS.items():
        if (words in guide) != (kind == signature):
            failures.append(f"{readme} {'lacks' if kind == signature else 'has'} {words!r}")
    if page is not None and guide_part(page) not in guide.replace("\r\n", "\n"):
        failures.append(f"{readme} does not hold the part of {page} for Windows users")

    for failure in failures:
        print(f"check_package: {archive}: {failure}", file=sys.stderr)
    if failures:
        return 1
    with open(f"{archive}.{program}", "wb") as file:
        file.write(contents[program])
    print(f"check_package: {archive}: {', '.join(names)}; sums match; CR LF; {signature}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
