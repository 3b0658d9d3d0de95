#!/usr/bin/python3
"""Reads the JUnit report that firstline-check.exe wrote and fails unless it is
well-formed, lists at least one case besides the run's own tidy-up, counts what its
cases say, and agrees with the check's exit code: 0 exactly when no case failed; and
unless the cases that debug firstline.exe went as the caller says they must. Prints the
counts.

Usage: /usr/bin/python3 read_report.py <firstline-check-report.xml> <exit code of the check>
           [run | left-out | refused]
  run       the debugger attached, or no debugged case was selected (the default)
  left-out  --without-debugger left them out
  refused   the debugger could not attach, so they were left out: none is in the report
"""
import sys
import xml.etree.ElementTree as ElementTree

DEBUGGED_THEMES = ("firstline-check.trace", "firstline-check.fault")
REFUSED = "left out: the debugger cannot attach: "


def debugger_problems(suite, cases, want):
    """What is wrong with the debugged cases, given what the caller wants of them."""
    values = [p.get("value") for p in suite.iter("property") if p.get("name") == "debugger_cases"]
    if len(values) != 1:
        return [f"{len(values)} debugger_cases properties, want 1"]
    value = values[0]
    debugged = [case for case in cases if case.get("classname") in DEBUGGED_THEMES]
    if want == "run" and value != "run":
        return [f"debugger_cases is {value!r}, want 'run'"]
    if want == "left-out" and value != "left out":
        return [f"debugger_cases is {value!r}, want 'left out'"]
    if want == "refused" and not (value.startswith(REFUSED) and len(value) > len(REFUSED)):
        return [f"debugger_cases is {value!r}, want {REFUSED!r} and the reason"]
    if want != "run" and debugged:
        return [f"{len(debugged)} debugged cases in the report, where they were left out"]
    return []


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and
                                        sys.argv[3] not in ("run", "left-out", "refused")):
        print(__doc__, file=sys.stderr)
        return 2
    path, status = sys.argv[1], int(sys.argv[2])
    want = sys.argv[3] if len(sys.argv) == 4 else "run"
    problems = []
    try:
        suite = ElementTree.parse(path).getroot().find("testsuite")
    except (OSError, ElementTree.ParseError) as error:
        print(f"read_report: {path}: {error}", file=sys.stderr)
        return 1
    cases = suite.findall("testcase") if suite is not None else []
    failed = [case for case in cases if case.find("failure") is not None]
    observed = [case for case in cases if case.find("skipped") is not None]
    passed = len(cases) - len(failed) - len(observed)
    if len([case for case in cases if case.get("classname") != "firstline-check.run"]) == 0:
        problems.append("no case ran")
    for attribute, count in (("tests", len(cases)), ("failures", len(failed)),
                             ("skipped", len(observed))):
        if suite is not None and suite.get(attribute) != str(count):
            problems.append(f"{attribute}={suite.get(attribute)}, but {count} cases say so")
    if (status == 0) != (not failed):
        problems.append(f"exit code {status} with {len(failed)} failed cases")
    if suite is not None:
        problems += debugger_problems(suite, cases, want)
    for problem in problems:
        print(f"read_report: {path}: {problem}", file=sys.stderr)
    print(f"read_report: {path}: {passed} passed, {len(failed)} failed, "
          f"{len(observed)} observed of {len(cases)} cases")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
