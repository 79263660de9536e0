#!/usr/bin/env python3
"""Counts the tests of one CTest run for ./test's last line.

Usage: tools/count_tests.py RESULTS
RESULTS holds CTest's JUnit report (ctest.xml) and a GoogleTest JSON summary
per test program, named after the CTest test. A program counts as the tests
its summary lists; a CTest test without a summary (a check, or a program
that died before writing one) counts as one. A program whose summary shows
no failure but whose process failed (a leak or race found at exit) adds one
failure. Prints "PASSED FAILED"; exit 1 when the CTest report is missing.
"""
import json
import pathlib
import sys
import xml.etree.ElementTree as ET


def gtest_counts(path):
    data = json.loads(path.read_text(encoding="utf-8"))
    passed = failed = 0
    for suite in data.get("testsuites", []):
        for case in suite.get("testsuite", []):
            if case.get("failures"):
                failed += 1
            elif case.get("status") == "RUN" and case.get("result", "COMPLETED") == "COMPLETED":
                passed += 1
    return passed, failed


def main(argv):
    results = pathlib.Path(argv[1])
    report = results / "ctest.xml"
    if not report.is_file():
        return 1
    passed = failed = 0
    for case in ET.parse(report).getroot().iter("testcase"):
        status = case.get("status", "")
        if status == "disabled":
            continue
        ok = status == "run" and case.find("failure") is None
        summary = results / (case.get("name", "") + ".json")
        if summary.is_file():
            try:
                p, f = gtest_counts(summary)
            except (ValueError, OSError):
                p, f = 0, 0
            passed += p
            failed += f
            if not ok and f == 0:
                failed += 1
        elif ok:
            passed += 1
        else:
            failed += 1
    print(passed, failed)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
