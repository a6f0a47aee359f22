#!/usr/bin/env python3
"""The class grader's rules one by one, on inputs made here, each module's
in the test file of its name: the account's strict reading, the zip rules,
the flat download's grouping, the notes, what a new run may clear, the
histogram's bins, the pages' escaping, and a fault of the grader's own
becoming a row.

    class_units_test.py
"""

import sys

import classlib  # noqa: F401 (first: it finds the grader and its interpreter)
import account_test
import grader_test
import outdir_test
import pages_test
import processes_test
import results_test
import sandbox_test
import stats_test
import submissions_test
import templates_test
from classlib import run_checks

MODULES = [templates_test, processes_test, sandbox_test, account_test, submissions_test,
           grader_test, outdir_test, stats_test, pages_test, results_test]


def main():
    return run_checks("grade-class, its rules",
                      *[check for module in MODULES for check in module.CHECKS_HERE])


if __name__ == "__main__":
    sys.exit(main())
