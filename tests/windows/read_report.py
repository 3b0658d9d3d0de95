#!/usr/bin/python3
"""Reads the JUnit report that firstline-check.exe wrote and fails unless it is
well-formed, lists at least one case besides the run's own tidy-up, counts what its
cases say, and agrees with the check's exit code: 0 exactly when no case failed.
Prints the counts.

Usage: /usr/bin/python3 read_report.py <firstline-check-report.xml> <exit code of the check>
"""
import sys
import xml.etree.ElementTree as ElementTree


def main():
    path, status = sys.argv[1], int(sys.argv[2])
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
    for problem in problems:
        print(f"read_report: {path}: {problem}", file=sys.stderr)
    print(f"read_report: {path}: {passed} passed, {len(failed)} failed, "
          f"{len(observed)} observed of {len(cases)} cases")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
