"""A submission's result, and the files that hold results: grades.csv and
each submission's results.json."""

import csv
import json
import os
import re

from .limits import NOTE_CHARS, RESULTS_BYTES
from .text import by_name, clipped, shown

STATUSES = ["graded", "did not compile", "files missing", "unsafe archive", "build timed out",
            "timed out", "grader error"]


class Result:
    def __init__(self, name):
        self.name = name
        self.status = "graded"
        self.score = 0
        self.most = None    # the most a submission can score, from the account
        self.points = None  # per check, for a graded submission
        self.notes = []
        self.seconds = 0.0
        self.seed = ""
        self.model = ""  # the first answer no max priority queue gives, with its check
        self.outputs = None  # per check, its own lines
        self.cases = None    # per check, its smallest failing cases
        self.report = []     # its report's lines, each (mark, text), for its page
        self.fingerprint = None
        self.starved = False
        self.build_seconds = 0.0  # of seconds, those spent building
        self.grading_seconds = 0.0

    @property
    def graded(self):
        return self.status == "graded" and self.points is not None

    def fail(self, status, note):
        """The result of a submission not graded: status, with note alone."""
        self.status, self.points, self.score = status, None, 0
        self.notes = [note]


def row_of(result, checks):
    points = [str(p) for p in result.points] if result.graded else [""] * len(checks)
    score = result.score if result.graded else 0
    return [shown(result.name), str(score)] + points + \
        [result.status, clipped(" | ".join(result.notes)), result.seed, result.model]


# What a spreadsheet would take for the start of a formula, in a cell that
# is not a number; such a cell is written with a leading ' so that it stays text.
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")
NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?")


def spreadsheet_safe(cell):
    if cell.startswith(FORMULA_STARTS) and not NUMBER.fullmatch(cell):
        return "'" + cell
    return cell


def csv_header(checks):
    return ["submission", "score"] + [name for name, _ in checks] + \
        ["status", "notes", "seed", "model"]


def write_grades(results, checks, out_dir):
    temporary = out_dir / ".grades.csv.new"
    with open(temporary, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow([spreadsheet_safe(cell) for cell in csv_header(checks)])
        for result in by_name(results):
            writer.writerow([spreadsheet_safe(cell) for cell in row_of(result, checks)])
    os.replace(temporary, out_dir / "grades.csv")


def write_results_json(result, path, checks):
    """The autograder results Gradescope reads: every check listed, whatever
    happened; at most RESULTS_BYTES."""
    graded = result.graded
    tests = []
    for i, (name, most) in enumerate(checks):
        points = result.points[i] if graded else 0
        output = result.outputs[i] if graded and result.outputs else \
            f"not graded: {result.status}" + (f" ({result.notes[0]})" if result.notes else "")
        tests.append({"name": name, "score": points, "max_score": most,
                      "status": "passed" if graded and points == most else "failed",
                      "output": output})
    results = {
        "score": result.score if graded else 0,
        "execution_time": round(result.seconds, 3),
        "output": "\n".join([result.status] + result.notes),
        "tests": tests,
        "extra_data": {"status": result.status, "seed": result.seed, "model": result.model,
                       "submission": shown(result.name),
                       "name_bytes": os.fsencode(result.name).hex(),
                       "fingerprint": result.fingerprint, "notes": result.notes,
                       "cases": result.cases if graded and result.cases else [],
                       "seconds": round(result.seconds, 3),
                       "build_seconds": round(result.build_seconds, 3),
                       "grading_seconds": round(result.grading_seconds, 3)},
    }
    text = json.dumps(results, indent=2)
    while len(text.encode()) > RESULTS_BYTES:
        longest = max(tests, key=lambda t: len(t["output"]))
        longest["output"] = longest["output"][:len(longest["output"]) // 2] + "\n[cut short]"
        results["output"] = clipped(results["output"], 4 * NOTE_CHARS)
        text = json.dumps(results, indent=2)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text + "\n")


def result_from_json(path, checks):
    """A row kept from an earlier run, for --only; None when unreadable."""
    try:
        with open(path, encoding="utf-8") as file:
            data = json.loads(file.read(RESULTS_BYTES + 4096))
        extra = data["extra_data"]
        result = Result(os.fsdecode(bytes.fromhex(extra["name_bytes"])))
        result.most = sum(t["max_score"] for t in data["tests"])
        result.status = extra["status"]
        result.seed = extra["seed"]
        result.model = extra.get("model", "")
        if not isinstance(result.model, str):
            return None
        result.notes = list(extra["notes"])
        result.fingerprint = extra["fingerprint"]
        result.seconds = float(extra["seconds"])
        if result.status == "graded":
            result.points = [t["score"] for t in data["tests"]]
            result.outputs = [t["output"] for t in data["tests"]]
            cases = extra.get("cases") or [[] for _ in checks]
            if len(cases) != len(checks) or \
                    not all(isinstance(c, str) for listed in cases for c in listed):
                return None
            result.cases = [list(listed) for listed in cases]
            result.score = data["score"]
        if [(t["name"], t["max_score"]) for t in data["tests"]] != checks or \
                result.status not in STATUSES:
            return None
        return result
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        return None
