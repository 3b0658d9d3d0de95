#!/usr/bin/python3
"""The shipped build's guards must stop a build that breaks their rules, each with its
own diagnostic. Each row plants one fault in a fresh copy of the sources and builds
firstline.exe there with the project's own preset; the row holds only when the build
fails, names the row's diagnostic, and reports no error that does not follow from it.

  - a channel record that needs more alignment than the string allocator gives (a
    uint64_t field on the PE32, where the allocator gives 4 bytes; a 16-byte one on
    x86-64, where it gives 8): the static assertion in runtime/channels/channel.h;
  - a frame larger than a page in the main routine: -Werror=frame-larger-than=4096,
    which link-time optimisation reports at the link, where it lays the frames out.

Usage: /usr/bin/python3 build_guards_test.py <source dir> <preset> <scratch dir>
"""
import dataclasses
import os
import re
import shutil
import subprocess
import sys

# What a build reports because of a diagnostic before it: the compiler's and linker's
# own summaries, and make's.
CONSEQUENCES = [
    r"cc1plus: all warnings being treated as errors",
    r"lto1: some warnings being treated as errors",
    r"lto-wrapper: fatal error: \S+ returned 1 exit status",
    r"\S*ld: error: lto-wrapper failed",
    r"collect2: error: ld returned 1 exit status",
    r"g?make(\[\d+\])?: \*\*\* .*",
]


@dataclasses.dataclass
class Plant:
    name: str
    presets: tuple
    file: str
    anchor: str       # the text the fault goes after, found exactly once in the file
    fault: str
    diagnostic: str   # the one error the build must give, as a pattern
    context: str = ""  # a line that must come with it, as a pattern


PLANTS = [
    Plant("channel record with a uint64_t field", ("win32",),
          "runtime/channels/channel.h", "  uint8_t* buffer;\n", "  uint64_t planted;\n",
          r".*runtime/channels/channel\.h:\d+:\d+: error: static assertion failed: "
          r"the record must fit the string allocator's alignment"),
    Plant("channel record with a 16-byte aligned field", ("win64",),
          "runtime/channels/channel.h", "  uint8_t* buffer;\n",
          "  alignas(16) uint8_t planted;\n",
          r".*runtime/channels/channel\.h:\d+:\d+: error: static assertion failed: "
          r"the record must fit the string allocator's alignment"),
    # Used, so that it is not dropped; volatile, so that it stays on the stack.
    Plant("main routine with a frame over a page", ("win32", "win64"),
          "app/main_routine.cpp", "  RoutineFrame frame{};\n",
          "  volatile char planted[4200];\n  planted[0] = 0;\n  frame.result += planted[0];\n",
          r".*app/main_routine\.cpp:\d+:\d+: error: the frame size of \d+ bytes is larger "
          r"than 4096 bytes \[-Werror=frame-larger-than=\]",
          r".*app/main_routine\.cpp: In function 'MainRoutine':"),
]


def copy_sources(source, tree):
    """The sources only: what a clean checkout of the commit holds."""
    def ignored(folder, names):
        if os.path.samefile(folder, source):
            return [n for n in names if n in ("build", ".git", "dist")]
        return []
    shutil.rmtree(tree, ignore_errors=True)
    shutil.copytree(source, tree, ignore=ignored, symlinks=True)


def run(command, tree):
    # The compiler's own words, without translation or typographic quotes.
    env = dict(os.environ, LC_ALL="C")
    result = subprocess.run(command, cwd=tree, env=env, capture_output=True, text=True,
                            check=False)
    return result.returncode, result.stdout + result.stderr


def check(plant, source, preset, scratch):
    """What is wrong with the build of the row; nothing when it failed as it must."""
    tree = os.path.join(scratch, re.sub(r"\W+", "-", plant.name))
    copy_sources(source, tree)
    path = os.path.join(tree, plant.file)
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    if text.count(plant.anchor) != 1:
        return [f"{plant.file} holds {plant.anchor.strip()!r} {text.count(plant.anchor)} times, "
                "not once: the row needs a new place for its fault"]
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text.replace(plant.anchor, plant.anchor + plant.fault))
    status, output = run(["cmake", "--preset", preset], tree)
    if status != 0:
        return [f"cmake --preset {preset} failed:\n{output}"]
    status, output = run(["cmake", "--build", "--preset", preset, "--target", "firstline"], tree)
    lines = output.splitlines()
    problems = []
    if status == 0:
        problems.append("the build succeeded")
    found = [line for line in lines if re.fullmatch(plant.diagnostic, line)]
    if not found:
        problems.append(f"no line matches {plant.diagnostic!r}")
    if plant.context and not any(re.fullmatch(plant.context, line) for line in lines):
        problems.append(f"no line matches {plant.context!r}")
    others = [line for line in lines
              if re.search(r"\berror\b", line, re.IGNORECASE) and line not in found
              and not any(re.fullmatch(c, line.strip()) for c in CONSEQUENCES)]
    problems += [f"another error: {line}" for line in others]
    if problems:
        problems.append("the build said:\n" + output)
    return problems


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, preset, scratch = os.path.abspath(argv[1]), argv[2], os.path.abspath(argv[3])
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    rows = [plant for plant in PLANTS if preset in plant.presets]
    if not rows:
        print(f"build_guards_test: no row for the preset {preset}", file=sys.stderr)
        return 2
    failed = 0
    for plant in rows:
        problems = check(plant, source, preset, scratch)
        print(f"{'FAIL' if problems else 'PASS'} {plant.name} ({preset})")
        for problem in problems:
            print(f"  {problem}")
        failed += 1 if problems else 0
    print(f"build_guards_test: {len(rows) - failed} of {len(rows)} planted faults stop the "
          f"{preset} build for their own reason")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
