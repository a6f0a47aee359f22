"""The self-test's account (version 3), read strictly: a record out of its
form, out of its order, or a sum that does not add up voids the whole
account. What a report line is (its unit, its kind, its check) is the
judge's own word, never guessed here from its text."""

import json
import re

from .limits import ACCOUNT_BYTES, CASES_KEPT, NOTE_LINE_CHARS
from .text import clipped

VERSION = "3"
# What each line of the queue's output is shown after, in the report; an
# output record holds the lines without it.
QUEUE_MARK = "         queue| "
KINDS = ("verdict", "error", "ended", "warning", "case", "queue", "plain")
# The kinds of a line record: the queue's lines come in output records.
LINE_KINDS = tuple(kind for kind in KINDS if kind != "queue")
# How the report's page marks a line of each kind; the rest are not marked.
MARKS = {"error": "err", "ended": "err", "warning": "warn", "case": "case", "queue": "queue"}
# The kinds whose lines are a graded row's notes: how a unit's queue ended,
# the warnings, the smallest failing cases.
NOTED = ("ended", "warning", "case")

NUMBER = re.compile(r"(0|[1-9][0-9]{0,8})")
SEED = re.compile(r"[0-9]{1,20}")


class Check:
    def __init__(self, name, points, most, passed, unit):
        self.name, self.points, self.most, self.passed, self.unit = \
            name, points, most, passed, unit


class Disagreement:
    def __init__(self, check, answer):
        self.check = check    # the index of the check whose calls got it
        self.answer = answer  # "pop() returned 1000, expected 997"


class Line:
    def __init__(self, unit, kind, check, text):
        self.unit = unit    # the unit's index, or None outside every unit
        self.kind = kind    # one of KINDS
        self.check = check  # the index of the check it is about, or None
        self.text = text
        # The queue's own words within a line of the judge's, with what is
        # before and after them: (before, words, after), or None.
        self.said = None


class Account:
    def __init__(self, seed):
        self.seed = seed
        self.checks = []  # by index
        self.model = []   # Disagreement, in the checks' order
        self.lines = []   # in report order
        self.score = None
        self.most = None

    def report(self):
        """The report as the judge wrote it to its standard output."""
        return "".join(line.text + "\n" for line in self.lines)


class Void(Exception):
    """A record out of form: the account is void."""


def number(field):
    if not NUMBER.fullmatch(field):
        raise Void()
    return int(field)


def index_or_none(field):
    return None if field == "-" else number(field)


def read_account(data):
    """The account in data (bytes), or None when it is void."""
    if len(data) > ACCOUNT_BYTES:
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if not text.endswith("\n"):
        return None
    records = [record.split("\t") for record in text[:-1].split("\n")]
    try:
        return read_records(records)
    except Void:
        return None


def read_records(records):
    if len(records) < 4 or records[0] != ["account", VERSION]:
        raise Void()
    seed = records[1]
    if len(seed) != 2 or seed[0] != "seed" or not SEED.fullmatch(seed[1]):
        raise Void()
    account = Account(seed[1])
    at = 2
    while at < len(records) and records[at][0] == "check":
        account.checks.append(read_check(records[at], len(account.checks)))
        at += 1
    if not account.checks:
        raise Void()
    while at < len(records) and records[at][0] == "model":
        account.model.append(read_model(records[at], len(account.checks)))
        at += 1
    while at < len(records) and records[at][0] in ("line", "output", "quote"):
        if records[at][0] == "line":
            account.lines.append(read_line(records[at], len(account.checks)))
        elif records[at][0] == "output":
            account.lines += read_output(records[at])
        else:
            read_quote(records[at], records[at - 1], account.lines[-1] if account.lines else None)
        at += 1
    if at != len(records) - 1:
        raise Void()
    total = records[at]
    if len(total) != 3 or total[0] != "total":
        raise Void()
    account.score, account.most = number(total[1]), number(total[2])
    if account.score != sum(c.points for c in account.checks) or \
            account.most != sum(c.most for c in account.checks):
        raise Void()
    return account


def read_check(fields, index):
    """check, index, name, points, most, passed (0 or 1), unit."""
    if len(fields) != 7 or number(fields[1]) != index or not fields[2] or \
            fields[5] not in ("0", "1"):
        raise Void()
    points, most = number(fields[3]), number(fields[4])
    if points > most:
        raise Void()
    return Check(fields[2], points, most, fields[5] == "1", number(fields[6]))


def read_model(fields, checks):
    """model, check, answer: a check that passed its own test with an answer
    no max priority queue gives."""
    if len(fields) != 3 or not fields[2]:
        raise Void()
    check = number(fields[1])
    if check >= checks:
        raise Void()
    return Disagreement(check, fields[2])


def read_line(fields, checks):
    """line, unit or -, kind, check or -, text."""
    if len(fields) != 5 or fields[2] not in LINE_KINDS:
        raise Void()
    check = index_or_none(fields[3])
    if check is not None and check >= checks:
        raise Void()
    return Line(index_or_none(fields[1]), fields[2], check, fields[4])


def read_output(fields):
    """output, unit, then each line of the queue's output without its mark."""
    if len(fields) < 3:
        raise Void()
    unit = number(fields[1])
    return [Line(unit, "queue", None, QUEUE_MARK + text) for text in fields[2:]]


def read_quote(fields, before, line):
    """quote, from, to: the bytes of the text of the line record before it
    that are the queue's own words."""
    if len(fields) != 3 or before[0] != "line":
        raise Void()
    start, end = number(fields[1]), number(fields[2])
    text = line.text.encode("utf-8")
    if not start < end <= len(text):
        raise Void()
    try:
        line.said = tuple(part.decode("utf-8") for part in (text[:start], text[start:end],
                                                             text[end:]))
    except UnicodeDecodeError:
        raise Void() from None


def shown_text(line):
    """A line's text as the grader shows it: the queue's own words in it left
    out, and quoted after "the queue said", so that they read as the queue's."""
    if line.said is None:
        return line.text
    before, words, after = line.said
    return f"{before}…{after}; the queue said {json.dumps(words, ensure_ascii=False)}"


def cleaned(line):
    """A report line as a note: the judge's own words, in one line."""
    return clipped(" ".join(line.split()), NOTE_LINE_CHARS)


def notes_of(account):
    """A graded row's notes: each line of a noted kind, once."""
    noted = []
    for line in account.lines:
        if line.kind in NOTED:
            text = cleaned(shown_text(line))
            if text not in noted:
                noted.append(text)
    return noted


def own_lines(account, index):
    """The lines of check index's unit that are about it or about no check."""
    check = account.checks[index]
    return [line for line in account.lines
            if line.unit == check.unit and line.check in (index, None)]


def check_outputs(account):
    """Each check's own lines, as text."""
    return ["\n".join(shown_text(line) for line in own_lines(account, i))
            for i in range(len(account.checks))]


def case_of(text):
    """A smallest failing case as its line says it, without the line's label."""
    return cleaned(text.strip().partition(":")[2])


def smallest_cases(account):
    """Each check's smallest failing cases, each once, at most CASES_KEPT."""
    cases = []
    for i in range(len(account.checks)):
        own = []
        for line in own_lines(account, i):
            if line.kind == "case" and case_of(shown_text(line)) not in own:
                own.append(case_of(shown_text(line)))
        cases.append(own[:CASES_KEPT])
    return cases


def model_of(account):
    """The first check whose calls got an answer no max priority queue
    gives, and that answer: "Sort Test: pop() returned 1000, expected 997";
    empty when every answer agreed."""
    if not account.model:
        return ""
    first = account.model[0]
    return cleaned(f"{account.checks[first.check].name}: {first.answer}")


def marked_report(account):
    """The report's lines, each (mark, text), for its page; the text of a
    line that holds the queue's own words is (before, words, after)."""
    return [(MARKS.get(line.kind, ""), line.said or line.text) for line in account.lines]
