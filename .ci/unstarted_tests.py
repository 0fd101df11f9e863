#!/usr/bin/env python3
"""Of the failed tests in a ctest log, those that never printed a line.

    unstarted_tests.py LastTest.log

Prints the names of the failed tests whose output is empty: under Wine a
test program has been seen to end before its main() ran (0.00 s, not a
line), which a second run passes. Exits 1, naming them, when a failed test
printed anything: that test ran and failed, and is not to be run again.
"""
import re
import sys


def failed_tests(log):
    """(name, output) of each failed test, in the log's order."""
    name = None
    output = None
    for line in log.splitlines():
        testing = re.match(r"^\d+/\d+ Testing: (.*)$", line)
        if testing:
            name, output = testing.group(1), None
        elif line == "Output:":
            output = []
        elif line == "<end of output>":
            output = "\n".join(output or [])
        elif isinstance(output, list) and not line.startswith("-" * 58):
            output.append(line)
        elif line == "Test Failed." and name is not None:
            yield name, output if isinstance(output, str) else ""


def main():
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        failed = list(failed_tests(log.read()))
    ran = [name for name, output in failed if output.strip()]
    if ran:
        print("these failed after they had started:", *ran, sep="\n  ", file=sys.stderr)
        return 1
    for name, _ in failed:
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
