"""The self-test's account of each check, read strictly."""

import collections
import re

from .limits import LOG_BYTES, NOTE_LINE_CHARS
from .text import clipped

NOTED_PREFIXES = ("ERROR: the queue", "Warning: the queue", "Smallest failing case:")


class Account:
    def __init__(self):
        self.seed = ""
        self.checks = {}   # index: (name, points, most, passed, unit)
        self.lines = {}    # unit: [line]
        self.total = None


def read_account(data):
    """The self-test's account, read strictly: any record out of its form
    makes the whole account void (None)."""
    if len(data) >= LOG_BYTES:
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if not text.endswith("\n"):
        return None
    account = Account()
    number = re.compile(r"^(0|[1-9][0-9]{0,8})$")
    for record in text[:-1].split("\n"):
        fields = record.split("\t")
        kind = fields[0]
        if kind == "seed" and len(fields) == 2 and re.match(r"^[0-9]{1,20}$", fields[1]):
            account.seed = fields[1]
        elif kind == "check" and len(fields) == 7 and all(
                number.match(f) for f in fields[1:2] + fields[3:5] + fields[6:7]) and \
                fields[5] in ("0", "1") and fields[2]:
            index, points, most, unit = (int(fields[i]) for i in (1, 3, 4, 6))
            if index in account.checks or points > most:
                return None
            account.checks[index] = (fields[2], points, most, fields[5] == "1", unit)
        elif kind == "line" and len(fields) == 3 and number.match(fields[1]):
            account.lines.setdefault(int(fields[1]), []).append(fields[2])
        elif kind == "total" and len(fields) == 2 and number.match(fields[1]) and \
                account.total is None:
            account.total = int(fields[1])
        else:
            return None
    if account.total is None or not account.checks or \
            sorted(account.checks) != list(range(len(account.checks))) or \
            account.total != sum(c[1] for c in account.checks.values()):
        return None
    return account


def cleaned(line):
    """A report line as a note: the judge's own words, in one line."""
    return clipped(" ".join(line.split()), NOTE_LINE_CHARS)


def notes_of(account):
    noted = []
    for unit in sorted(account.lines):
        for line in account.lines[unit]:
            text = line.strip()
            if text.startswith(NOTED_PREFIXES):
                text = cleaned(text)
                if text not in noted:
                    noted.append(text)
    return noted


def check_outputs(account):
    """Each check's own lines: those of its unit that name it, or all of the
    unit's when none does (the unit is the check's alone)."""
    outputs = []
    units = collections.Counter(c[4] for c in account.checks.values())
    for index in sorted(account.checks):
        name, _points, _most, _passed, unit = account.checks[index]
        lines = account.lines.get(unit, [])
        if units[unit] > 1:
            own = [ln for ln in lines if name in ln]
            lines = own or lines
        outputs.append("\n".join(lines))
    return outputs


def smallest_cases(output):
    return [ln.strip()[len("Smallest failing case:"):].strip()
            for ln in output.splitlines() if ln.strip().startswith("Smallest failing case:")]


def report_marks(text):
    """A report's lines, each (mark, text), with the lines that matter marked."""
    lines = []
    for line in text.splitlines():
        stripped = line.strip()
        mark = ""
        if stripped.startswith("queue|"):
            mark = "queue"
        elif stripped.startswith("ERROR"):
            mark = "err"
        elif stripped.startswith("Warning"):
            mark = "warn"
        elif stripped.startswith("Smallest failing case"):
            mark = "case"
        lines.append((mark, line))
    return lines
