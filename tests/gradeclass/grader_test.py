"""One submission's grading (gradeclass.grader): the note of a failed build,
a fault of the grader's own becoming a row, and the points of an account."""

import json
import os

from account_test import GOOD_ACCOUNT, REPORT_OF_GOOD_ACCOUNT
from classlib import CHECKS, MAX_SCORES, expect

from gradeclass import account, submissions
from gradeclass.classrun import Gate
from gradeclass.context import Context
from gradeclass.grader import Grader, first_compiler_error, write_report
from gradeclass.processes import Processes
from gradeclass.results import Result, row_of


def check_compiler_notes(_root):
    cases = [
        ("/submission/MaxPriorityQueueLinkedList.cpp:12:5: error: 'x' was not declared",
         "MaxPriorityQueueLinkedList.cpp:12: 'x' was not declared"),
        ("/submission/Max.cpp:3:10: fatal error: zero.h: No such file or directory",
         "Max.cpp:3: zero.h: No such file or directory"),
        ("/usr/bin/ld: q.o: in function `main':\n/usr/bin/ld: t.cpp:(.text+0x1): undefined "
         "reference to `Q::getSize()'\ncollect2: error: ld returned 1 exit status",
         "link error: undefined reference to `Q::getSize()'"),
        ("/usr/bin/ld: b.o: multiple definition of `Q::pop()'; a.o: first defined here\n"
         "collect2: error: ld returned 1 exit status",
         "link error: multiple definition of `Q::pop()'; a.o: first defined here"),
        ("ninja: build stopped\nsomething else", "the build failed"),
    ]
    for log, note in cases:
        got = first_compiler_error(log)
        expect(got == note, f"the note for {log[:60]!r}: {got!r}, not {note!r}")


class NoSandbox:
    enabled = False

    def kill_slot(self, slot):
        pass


def grader_for(root, scratch=None, out_dir=None):
    processes = Processes()
    gate = Gate(processes.cancel)
    gate.open()
    context = Context(processes, NoSandbox(), None, scratch, None)
    grader = Grader(context, out_dir, 1, {}, None, gate)
    grader.checks = list(zip(CHECKS, MAX_SCORES))
    return grader


def check_grader_error(root):
    """A fault of the grader's own while grading one submission is its row."""
    (root / "faulty" / "sub").mkdir(parents=True)
    (root / "faultyOut" / "submissions").mkdir(parents=True)
    (root / "scratch").mkdir()

    def broken(_root):
        raise KeyError("a fault of ours")

    saved = submissions.find_queue
    submissions.find_queue = broken
    try:
        grader = grader_for(root, root / "scratch", root / "faultyOut")
        result = grader.grade(submissions.Submission("sub", root / "faulty" / "sub"), 0, 0)
    finally:
        submissions.find_queue = saved
    expect(result.status == "grader error" and result.notes == ["KeyError: 'a fault of ours'"],
           f"a grader error: {result.status} {result.notes}")
    with open(root / "faultyOut" / "submissions" / "sub" / "results.json") as file:
        results = json.load(file)
    expect([t["name"] for t in results["tests"]] == CHECKS and results["score"] == 0 and
           all(t["output"].startswith("not graded: grader error") for t in results["tests"]),
           f"its results.json: {results}")
    log = (root / "faultyOut" / "submissions" / "sub" / "build.log").read_text()
    expect(log.startswith("grade-class: Traceback") and "a fault of ours" in log,
           f"its build.log: {log[-500:]!r}")
    expect(os.listdir(root / "scratch") == [], "its scratch was left")


def check_void_accounts(root):
    """A self-test killed, or one whose account is void, gives eight 0
    columns and a note, never blanks; a good one gives its own points."""
    grader = grader_for(root)
    cases = [(-9, b"", "exit status -9"), (0, GOOD_ACCOUNT.encode()[:-1], "exit status 0"),
             (0, GOOD_ACCOUNT.replace("Sort Test", "Sort").encode(), "exit status 0")]
    for status, data, said in cases:
        result = Result("x")
        grader.take_account(result, status, data)
        row = row_of(result, grader.checks)
        expect(row[1:11] == ["0"] * 9 + ["graded"] and
               row[11] == f"the self-test ended without its account ({said})",
               f"a void account ({said}, {len(data)} bytes): {row}")
    result = Result("x")
    grader.take_account(result, 0, GOOD_ACCOUNT.encode())
    expect(row_of(result, grader.checks)[1:10] == ["80"] + [str(m) for m in MAX_SCORES],
           f"a good account: {row_of(result, grader.checks)}")
    expect(result.most == 80 and result.cases[3] == ["pop() crashed"] and
           result.report[3] == ("queue", "         queue| Smallest failing case: forged"),
           f"a good account's most {result.most}, cases {result.cases}, report {result.report}")


def check_most_from_the_account(root):
    """What a submission is scored out of is its account's, or without one
    the class's: no number of the grader's own."""
    grader = grader_for(root)
    halved = [(name, most // 5 * 2 or 1) for name, most in grader.checks]
    grader.checks = halved
    most = sum(m for _, m in halved)
    text = "account\t3\nseed\t1\n" + "".join(
        f"check\t{i}\t{name}\t0\t{m}\t0\t{i}\n" for i, (name, m) in enumerate(halved)) + \
        f"total\t0\t{most}\n"
    result = Result("x")
    grader.take_account(result, 0, text.encode())
    expect(result.graded and result.most == most == grader.most and most != 80,
           f"scored out of {result.most}, the class out of {grader.most}")


def check_report_from_the_account(root):
    """report.txt is the account's report, line for line; without an
    account, the judge's own words on its standard error, no score."""
    judge_log = root / "judge.log"
    judge_log.write_text("the server could not start\n")
    read = account.read_account(GOOD_ACCOUNT.encode())
    write_report(root / "report.txt", read, judge_log)
    expect((root / "report.txt").read_text() == REPORT_OF_GOOD_ACCOUNT,
           f"the report from the account: {(root / 'report.txt').read_text()!r}")
    write_report(root / "void.txt", None, judge_log)
    expect((root / "void.txt").read_text() == "the server could not start\n",
           f"the report without an account: {(root / 'void.txt').read_text()!r}")


CHECKS_HERE = [check_report_from_the_account, check_compiler_notes, check_grader_error, check_void_accounts,
               check_most_from_the_account]
