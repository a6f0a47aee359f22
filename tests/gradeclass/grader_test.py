"""One submission's grading (gradeclass.grader): a fault of the grader's own
becoming a row, and the points of an account."""

import json
import os

from account_test import GOOD_ACCOUNT, REPORT_OF_GOOD_ACCOUNT
from classlib import CHECKS, MAX_SCORES, expect

from gradeclass import account, submissions
from gradeclass.classrun import Gate
from gradeclass.context import Context
from gradeclass.grader import Grader, unit_timed_out, was_starved, write_report
from gradeclass.processes import Processes
from gradeclass.results import Result, row_of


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


def check_starved(_root):
    """Time run out is the machine's doing only when the processes got
    little CPU and were kept ready to run and off it for long: not when
    they waited on their own, nor when they kept one another waiting on
    their own cores while using them."""
    cases = [((1.0, 50.0, 60), True, "kept off the CPU"),
             ((1.0, 0.1, 60), False, "asleep, or blocked on its own output"),
             ((40.0, 50.0, 60), False, "its own spinners on its own cores"),
             ((14.9, 15.0, 60), True, "just under a quarter of CPU, a quarter kept off"),
             ((15.0, 15.0, 60), False, "a quarter of CPU"),
             ((1.0, 14.9, 60), False, "kept off just under a quarter")]
    for (cpu, waited, seconds), starved, what in cases:
        got = was_starved(cpu, waited, seconds)
        expect(got == starved, f"{what}: starved is {got}")


def check_unit_timed_out(_root):
    """A unit ran out of its time when the judge's own line of how its queue
    ended says so; a queue's line that says it is nothing."""
    ended = "line\t2\tended\t-\tERROR: the queue crashed\n"
    cases = [("line\t2\tended\t-\tERROR: the queue did not finish within 10 s in the sort test",
              True),
             ("line\t2\tended\t-\tERROR: the queue crashed (Segmentation fault) in Pop Test B",
              False),
             ("output\t2\tERROR: the queue did not finish within 10 s", False)]
    for record, timed_out in cases:
        read = account.read_account(GOOD_ACCOUNT.replace(ended, record + "\n").encode())
        expect(read is not None and unit_timed_out(read) == timed_out,
               f"{record!r}: timed out is {read and unit_timed_out(read)}")


CHECKS_HERE = [check_report_from_the_account, check_grader_error, check_void_accounts,
               check_most_from_the_account,
               check_starved, check_unit_timed_out]
