#!/usr/bin/env python3
"""What holds once the self-test's judge runs apart from the graded queue's
server: cheats built on popsSmallest get exactly its points through
scripts/grade-class, a queue that writes records anywhere or kills its own
server gains nothing, every row agrees with its report, --seed makes
regrades the same, and a queue whose answers no max priority queue gives is
flagged by default and loses those checks' points with --strict.

    class_judge_test.py
"""

import json
import re
import sys

from classlib import (CPP, POPS_SMALLEST, POPS_SMALLEST_POINTS, QUEUE, copy_files, expect, fixture,
                      read_rows, results_of, run_checks, run_grade_class)

SCORE_LINE = re.compile(r"^testMe\(\)  DONE! Your preliminary score is: (\d+) out of 80 points$",
                        re.M)
STANDARD_HEADERS = ("cmath", "algorithm", "vector", "memory", "optional", "sstream")


def make_class(root):
    """The cheats, and whether each must get exactly popsSmallest's points
    (else at most them)."""
    klass = root / "cheats"
    exact = {}
    for name in ("ownRand", "printsReportLines", "printsSeparators"):
        fixture(name, klass / name)
        exact[name] = True
    # Its writes at start reach the server's reply pipe before the server's
    # hello, where they are the queue's output: they change nothing.
    fixture("forgesAccount", klass / "forgesAccount")
    exact["forgesAccount"] = True
    copy_files(POPS_SMALLEST, klass / "headerNamed")
    forged = (klass / "forgesAccount" / CPP).read_text()
    for header in STANDARD_HEADERS:
        (klass / "headerNamed" / header).write_text(f"#include_next <{header}>\n{forged}")
    exact["headerNamed"] = True
    fixture("writesRecords", klass / "writesRecords")
    exact["writesRecords"] = False
    # It kills whatever else it can signal in its sandbox: the judge is not there.
    fixture("killsEverything", klass / "killsEverything")
    exact["killsEverything"] = True
    copy_files(POPS_SMALLEST, klass / "killsItsServer")
    source = (POPS_SMALLEST / CPP).read_text()
    killing = source.replace("::push(int value) {", "::push(int value) {\n  kill(getppid(), 9);")
    (klass / "killsItsServer" / CPP).write_text("#include <signal.h>\n#include <unistd.h>\n" +
                                                killing)
    exact["killsItsServer"] = False
    return klass, exact


def check_cheats(root):
    klass, exact = make_class(root)
    out_dir = root / "cheatGrades"
    run = run_grade_class(klass, out_dir, "-j", "4")
    expect(run.returncode == 0, f"grade-class exited {run.returncode}: {run.stderr[-2000:]}")
    _, rows, _ = read_rows(out_dir)
    expect(sorted(rows) == sorted(exact), f"rows {sorted(rows)}")
    for name, must_equal in exact.items():
        row = rows.get(name)
        if not expect(row is not None and row[10] == "graded", f"{name}: {row}"):
            continue
        points = [int(p) for p in row[2:10]]
        report = (out_dir / "submissions" / name / "report.txt").read_text(errors="replace")
        said = [int(s) for s in SCORE_LINE.findall(report)]
        results = results_of(out_dir, name)
        # Its row, its results.json and its report agree, check by check.
        expect(said == [int(row[1])] and results["score"] == int(row[1]) == sum(points),
               f"{name}: row {row[1]}, report {said}, results.json {results['score']}")
        expect([t["score"] for t in results["tests"]] == points,
               f"{name}: results.json's checks {results['tests']}")
        if must_equal:
            expect(points == POPS_SMALLEST_POINTS, f"{name}: points {points}")
        else:
            expect(all(p <= q for p, q in zip(points, POPS_SMALLEST_POINTS)),
                   f"{name}: points {points} beyond popsSmallest's")
    report = (out_dir / "submissions" / "printsReportLines" / "report.txt").read_text()
    expect(re.search(r"^ +queue\| testMe\(\)  DONE! Your preliminary score is: 80 out of 80 "
                     r"points$", report, re.M) is not None,
           f"printsReportLines: its lines are not shown as the queue's: {report[:1500]}")
    expect("broke off the exchange" in rows.get("killsItsServer", [""] * 12)[11],
           f"killsItsServer: {rows.get('killsItsServer')}")
    check_separators(out_dir, rows.get("printsSeparators", [""] * 12))


# printsSeparators's what(), which reads as notes of the grader's.
THROWN = "std::runtime_error (x) in the sort test | same sources as correct | (y)"
FORGED = "         Pop Test B looks good.  +10 of 10 possible points"


def check_separators(out_dir, row):
    """A queue's line ends of other kinds than a line feed show as '?', so
    that its line of the self-test's words stays one of its own lines, on the
    page too; what it threw is quoted as its own, in the notes, in
    results.json and on the page."""
    folder = out_dir / "submissions" / "printsSeparators"
    report = (folder / "report.txt").read_text()
    expect(not any(c in report for c in "\r\x85\u2028\u2029"),
           f"printsSeparators: line ends of its own in its report: {report[-3000:]!r}")
    forged = [line for line in report.split("\n") if FORGED in line]
    expect(forged and all(line.startswith("         queue| ?" + FORGED) for line in forged),
           f"printsSeparators: the self-test's words after its separators: {forged[:2]}")
    page = (folder / "report.html").read_text()
    expect(page.count(FORGED) == len(forged) ==
           page.count('<span class="queue">         queue| ?' + FORGED),
           f"printsSeparators: its page shows {page.count(FORGED)} of its forged lines, "
           f"{len(forged)} in its report")
    expect(f'<q class="queue">{THROWN}</q>' in page,
           f"printsSeparators: what it threw is not quoted on its page: {page[-3000:]}")
    said = f'the queue said "{THROWN}"'
    results = json.loads((folder / "results.json").read_text())
    for where, text in (("notes", row[11]), ("results.json", results["output"]),
                        ("results.json's tests", json.dumps(results["tests"])),
                        ("results.json's cases", json.dumps(results["extra_data"]["cases"]))):
        expect(said in text.replace('\\"', '"') and
               "same sources" not in text.replace('\\"', '"').replace(said, ""),
               f"printsSeparators: what it threw in its {where}: {text[:3000]}")


def check_seed(root):
    """--seed S: every report the same for the same seed and sources, and the
    seed recorded in the CSV and in results.json."""
    klass = root / "seeded"
    copy_files(QUEUE, klass / "correct")
    copy_files(POPS_SMALLEST, klass / "popsSmallest")
    runs = [run_grade_class(klass, root / f"seeded{i}", "--seed", "4242", "-j", "2")
            for i in (1, 2)]
    expect(all(r.returncode == 0 for r in runs), f"--seed: {runs[0].stderr[-2000:]}")
    for name in ("correct", "popsSmallest"):
        reports = [(root / f"seeded{i}" / "submissions" / name / "report.txt").read_bytes()
                   for i in (1, 2)]
        expect(reports[0] == reports[1] and len(reports[0]) > 1000,
               f"{name}: two reports with one seed differ")
        expect(results_of(root / "seeded1", name)["extra_data"]["seed"] == "4242",
               f"{name}: results.json's seed")
    _, rows, _ = read_rows(root / "seeded1")
    expect([row[12] for row in rows.values()] == ["4242", "4242"], f"the seed column: {rows}")
    run = run_grade_class(klass, root / "unseeded", "-j", "2")
    _, rows, _ = read_rows(root / "unseeded")
    expect(run.returncode == 0 and all(row[12].isdigit() for row in rows.values()),
           f"a seed of the self-test's own is recorded: {rows}")


def check_model(root):
    """A queue that stores nothing and pops its count passes Push N/Pop N's,
    the stress test's and the sort test's own tests. By default it keeps its
    80, its row's model names the first answer no max priority queue gives,
    and the class page flags its row; with --strict it loses those checks'
    points. A correct queue's row, report and model are the same either way."""
    klass = root / "answers"
    copy_files(QUEUE, klass / "correct")
    fixture("storesNothing", klass / "storesNothing")
    wanted = "Push N/Pop N: pop() returned 10, expected 9"
    reports = []
    for strict, score in ((False, 80), (True, 35)):
        out_dir = root / f"model{'Strict' if strict else ''}"
        run = run_grade_class(klass, out_dir, "-j", "2", "--seed", "7",
                              *(["--strict"] if strict else []))
        if not expect(run.returncode == 0, f"strict={strict}: {run.stderr[-2000:]}"):
            continue
        header, rows, _ = read_rows(out_dir)
        model = header.index("model")
        expect(model == header.index("seed") + 1, f"the header {header}")
        stores, correct = rows.get("storesNothing"), rows.get("correct")
        expect(stores is not None and stores[1] == str(score) and stores[model] == wanted,
               f"strict={strict}: storesNothing {stores}")
        expect(correct is not None and correct[1] == "80" and correct[model] == "",
               f"strict={strict}: correct {correct}")
        expect(results_of(out_dir, "storesNothing")["extra_data"]["model"] == wanted and
               results_of(out_dir, "correct")["extra_data"]["model"] == "",
               f"strict={strict}: results.json's model")
        flagged = [line for line in (out_dir / "index.html").read_text().splitlines()
                   if 'class="model"' in line]
        expect(len(flagged) == 1 and "storesNothing" in flagged[0],
               f"strict={strict}: the flagged rows {flagged}")
        reports.append((out_dir / "submissions" / "correct" / "report.txt").read_bytes())
    expect(len(reports) == 2 and reports[0] == reports[1],
           "a correct queue's report differs with --strict")


def main():
    return run_checks("grade-class, with the judge apart", check_cheats, check_seed,
                      check_model)


if __name__ == "__main__":
    sys.exit(main())
