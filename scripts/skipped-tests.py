#!/usr/bin/env python3
"""Prints how many tests CTest skipped and why, from the JUnit files of one or more `ctest --output-junit` runs.

Usage: scripts/skipped-tests.py <junit.xml>...

A skipped GoogleTest case says why after its "Skipped" line; the cases that share a reason are listed
under it. Always exits 0: a skipped test is reported, not failed.
"""
import re
import sys
import xml.etree.ElementTree as ET


def reason_of(case):
    out = case.findtext("system-out") or ""
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if re.search(r":\d+: Skipped$", line):
            why = []
            for more in lines[i + 1:]:
                if more.startswith("[  SKIPPED ]"):
                    break
                if more.strip():
                    why.append(more.strip())
            if why:
                return " / ".join(why)
    skipped = case.find("skipped")
    message = skipped.get("message", "") if skipped is not None else ""
    if message and message != "SKIP_REGULAR_EXPRESSION_MATCHED":
        return message
    return "no reason given"


def main(paths):
    by_reason = {}
    count = 0
    for path in paths:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"Skipped tests: cannot read {path}: {e}")
            continue
        for case in root.iter("testcase"):
            if case.get("status") != "notrun" and case.find("skipped") is None:
                continue
            count += 1
            by_reason.setdefault(reason_of(case), []).append(case.get("name", "?"))

    print(f"Skipped tests: {count}")
    for why, names in sorted(by_reason.items(), key=lambda item: (-len(item[1]), item[0])):
        print(f"  {len(names)} skipped: {why}")
        for name in sorted(names):
            print(f"    {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
