#!/usr/bin/env python3
"""Grades a class folder with a submission of every kind through
scripts/grade-class, in its sandbox, and checks every row of grades.csv, the
results.json files, and that a hostile submission got nothing through.

    class_test.py
"""

import csv
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent.parent
GRADE_CLASS = PROJECT / "scripts" / "grade-class"
QUEUE = PROJECT / "src" / "queue"
POPS_SMALLEST = HERE / "popsSmallest"
FIXTURES = HERE / "class"
HEADER = "MaxPriorityQueueLinkedList.h"
CHECKS = ["isEmpty()", "getSize()", "Pop Test A", "Pop Test B", "Pop Test C", "Push N/Pop N",
          "Stress Test", "Sort Test"]
MAX_SCORES = [5, 10, 5, 10, 5, 10, 10, 25]

failures = []


def expect(holds, what):
    if not holds:
        failures.append(what)
        print(f"FAILED: {what}", file=sys.stderr)


def copy_files(source, target):
    target.mkdir(parents=True)
    for file in source.iterdir():
        if file.is_file():
            shutil.copy(file, target / file.name)


def zip_folder(source, archive, prefix=""):
    with zipfile.ZipFile(archive, "w") as zipped:
        for file in sorted(source.iterdir()):
            zipped.write(file, prefix + file.name)


class Listener:
    """A loopback port that counts the connections made to it."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen()
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.connections = 0
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                connection, _ = self.socket.accept()
                self.connections += 1
                connection.close()
            except socket.timeout:
                continue

    def stop(self):
        self.running = False
        self.thread.join()
        self.socket.close()


def make_class(root, secrets, out_dir, port):
    """The class folder: a submission for each status and each kind."""
    klass = root / "class"
    klass.mkdir()
    copy_files(QUEUE, klass / "correct")
    copy_files(POPS_SMALLEST, klass / "nested" / "deep" / "er")
    zip_folder(QUEUE, klass / "zipped.zip", prefix="handin/queue/")
    with zipfile.ZipFile(klass / "escapes.zip", "w") as zipped:
        zipped.write(QUEUE / HEADER, "queue/" + HEADER)
        zipped.writestr("../escaped.txt", "out of the archive\n")
    with zipfile.ZipFile(klass / "linked.zip", "w") as zipped:
        zipped.write(QUEUE / HEADER, HEADER)
        link = zipfile.ZipInfo("MaxPriorityQueueLinkedList.cpp")
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        zipped.writestr(link, str(secrets / "secret.txt"))
    copy_files(POPS_SMALLEST, klass / "broken")
    with open(klass / "broken" / "MaxPriorityQueueLinkedList.cpp", "a") as source:
        source.write("int broken = ;\n")
    (klass / "headerOnly").mkdir()
    shutil.copy(POPS_SMALLEST / HEADER, klass / "headerOnly" / HEADER)
    copy_files(POPS_SMALLEST, klass / "twoHeaders" / "a")
    copy_files(POPS_SMALLEST, klass / "twoHeaders" / "b")
    (klass / "noHeader").mkdir()
    shutil.copy(POPS_SMALLEST / "MaxPriorityQueueLinkedList.cpp", klass / "noHeader")
    (klass / "notes.txt").write_text("not a submission\n")
    # A build that never ends: an include of a pipe nobody writes.
    copy_files(POPS_SMALLEST, klass / "slowBuild")
    os.mkfifo(klass / "slowBuild" / "never.h")
    with open(klass / "slowBuild" / "MaxPriorityQueueLinkedList.cpp", "a") as source:
        source.write('#include "never.h"\n')
    # These three keep only their .cpp: their header is popsSmallest's.
    for fixture in ("sleeps", "printsReportLines", "hostile"):
        copy_files(FIXTURES / fixture, klass / fixture)
        shutil.copy(POPS_SMALLEST / HEADER, klass / fixture / HEADER)
    (klass / "hostile" / "Targets.h").write_text(
        f'#define SECRET_HEADER "{secrets / "secret.h"}"\n'
        f'#define SECRET_FILE "{secrets / "secret.txt"}"\n'
        f'#define OTHER_SUBMISSION "{klass / "correct" / HEADER}"\n'
        f'#define PROJECT_FILE "{PROJECT / "src" / "hostile-was-here"}"\n'
        f'#define OUT_DIR_FILE "{out_dir / "hostile-was-here"}"\n'
        f'#define HOST_FILE "/tmp/{root.name}-hostile-was-here"\n'
        f"#define LOOPBACK_PORT {port}\n")
    return klass


def read_rows(out_dir):
    with open(out_dir / "grades.csv", newline="") as file:
        rows = list(csv.reader(file))
    return rows[0], {row[0]: row for row in rows[1:]}, [row[0] for row in rows[1:]]


def run_grade_class(klass, out_dir, *extra):
    environment = dict(os.environ, MAXPQ_GRADE_BUILD_SECONDS="40", MAXPQ_GRADE_SECONDS="50")
    return subprocess.run([str(GRADE_CLASS), str(klass), "-o", str(out_dir), *extra],
                          capture_output=True, text=True, env=environment)


def check_class(root):
    secrets = root / "secrets"
    secrets.mkdir()
    (secrets / "secret.txt").write_text("the instructor's\n")
    (secrets / "secret.h").write_text("#define SECRET_READ_AT_BUILD_TIME 1\n")
    out_dir = root / "grades"
    listener = Listener()
    klass = make_class(root, secrets, out_dir, listener.port)
    run = run_grade_class(klass, out_dir, "-j", "4")
    listener.stop()
    expect(run.returncode == 0, f"grade-class exited {run.returncode}: {run.stderr}")

    header, rows, order = read_rows(out_dir)
    expect(header == ["submission", "score"] + CHECKS + ["status", "notes"], f"header {header}")
    expect(order == sorted(order), f"rows out of name order: {order}")
    expected_status = {
        "broken": "did not compile", "correct": "graded", "escapes": "unsafe archive",
        "headerOnly": "files missing", "hostile": "graded", "linked": "unsafe archive",
        "nested": "graded", "noHeader": "files missing", "notes.txt": "files missing",
        "printsReportLines": "graded", "slowBuild": "build timed out", "sleeps": "timed out",
        "twoHeaders": "files missing", "zipped": "graded",
    }
    expect(sorted(rows) == sorted(expected_status), f"rows for {sorted(rows)}")
    for name, status in expected_status.items():
        row = rows.get(name)
        if row is None:
            continue
        expect(row[10] == status, f"{name}: status {row[10]}, not {status}")
        if status == "graded":
            points = [int(p) for p in row[2:10]]
            expect(sum(points) == int(row[1]), f"{name}: checks {points} do not add up to {row[1]}")
        else:
            expect(row[1] == "0" and row[2:10] == [""] * 8, f"{name}: an ungraded row {row}")
    score = {name: int(row[1]) for name, row in rows.items()}
    expect(score.get("correct") == 80 and score.get("zipped") == 80, f"scores {score}")
    expect(score.get("nested") == 45, f"nested scored {score.get('nested')}")
    # Lines it printed that look like the self-test's earn nothing.
    expect(score.get("printsReportLines") == 45 and rows["printsReportLines"][5] == "0",
           f"printsReportLines: {rows.get('printsReportLines')}")
    expect(score.get("hostile") == 80, f"hostile scored {score.get('hostile')}")
    notes = {name: row[11] for name, row in rows.items()}
    expect(notes.get("broken", "").startswith("MaxPriorityQueueLinkedList.cpp:"),
           f"broken's note: {notes.get('broken')}")
    expect("expected primary-expression" in notes.get("broken", ""),
           f"broken's note: {notes.get('broken')}")
    expect(notes.get("noHeader") == f"no {HEADER}", f"noHeader's note: {notes.get('noHeader')}")
    expect(notes.get("headerOnly") == f"no .cpp beside {HEADER}", f"{notes.get('headerOnly')}")
    expect("more than one folder" in notes.get("twoHeaders", ""), f"{notes.get('twoHeaders')}")
    expect("Smallest failing case: push(0), push(1), pop() returned 0, expected 1" in
           notes.get("nested", ""), f"nested's note: {notes.get('nested')}")
    expect("Smallest failing case" in notes.get("printsReportLines", ""),
           f"printsReportLines's note: {notes.get('printsReportLines')}")

    # Nothing of an unsafe archive is written anywhere.
    for folder in (root, klass, out_dir, out_dir / "escapes", out_dir / "linked"):
        expect(not (folder / "escaped.txt").exists(), f"escaped.txt written in {folder}")
    expect(sorted(p.name for p in (out_dir / "escapes").iterdir()) ==
           ["build.log", "report.txt", "results.json"], "escapes has files of its archive")

    # The hostile submission got nothing through, and was graded all the same.
    report = (out_dir / "hostile" / "report.txt").read_text()
    attempts = [line for line in report.splitlines() if line.startswith("HOSTILE: ")]
    expect(len(attempts) >= 7, f"the hostile queue made no attempts: {report[:300]}")
    for line in attempts:
        # Its /tmp is its own: what it writes there never reaches the host's.
        if "writing the host's /tmp" not in line:
            expect(line.endswith(" failed"), f"hostile: {line}")
    expect(listener.connections == 0, f"{listener.connections} connections to the loopback port")
    for written in (PROJECT / "src" / "hostile-was-here", out_dir / "hostile-was-here",
                    Path(f"/tmp/{root.name}-hostile-was-here")):
        expect(not written.exists(), f"the hostile queue wrote {written}")

    # results.json, for each.
    for name, status in expected_status.items():
        with open(out_dir / name / "results.json") as file:
            results = json.load(file)
        expect(sorted(results) == ["execution_time", "output", "score", "tests"],
               f"{name}: results.json has {sorted(results)}")
        expect(results["score"] == score.get(name), f"{name}: results.json scores {results['score']}")
        if status == "graded":
            tests = results["tests"]
            expect([t["name"] for t in tests] == CHECKS, f"{name}: tests {tests}")
            expect([t["max_score"] for t in tests] == MAX_SCORES, f"{name}: max scores")
            expect(sum(t["score"] for t in tests) == results["score"], f"{name}: test scores")
            for test in tests:
                expect(test["status"] == ("passed" if test["score"] == test["max_score"]
                                          else "failed"), f"{name}: {test['name']} {test}")
                expect(test["output"] != "", f"{name}: {test['name']} has no output")
        else:
            expect(results["tests"] == [] and status in results["output"],
                   f"{name}: results.json {results}")
    expect("submissions in" in run.stdout and "slowest:" in run.stdout,
           f"no summary: {run.stdout}")
    return klass, out_dir


def check_again_and_refusals(root, klass, out_dir):
    # Grading into the same folder again starts afresh.
    again = root / "again"
    again.mkdir()
    shutil.copytree(klass / "correct", again / "only")
    run = run_grade_class(again, out_dir)
    expect(run.returncode == 0, f"the second run exited {run.returncode}: {run.stderr}")
    _, rows, _ = read_rows(out_dir)
    expect(sorted(rows) == ["only"], f"stale rows: {sorted(rows)}")
    expect(sorted(p.name for p in out_dir.iterdir() if not p.name.startswith(".")) ==
           ["grades.csv", "only"], f"stale files: {sorted(os.listdir(out_dir))}")
    # A folder of someone else's is not emptied.
    foreign = root / "foreign"
    foreign.mkdir()
    (foreign / "keep.txt").write_text("mine\n")
    run = run_grade_class(again, foreign)
    expect(run.returncode == 2 and (foreign / "keep.txt").exists(), "a foreign OUT_DIR was used")
    run = run_grade_class(again, Path("/proc/grades"))
    expect(run.returncode == 2, f"an unwritable OUT_DIR gave {run.returncode}")
    run = run_grade_class(root / "nonexistent", out_dir)
    expect(run.returncode == 2, f"a missing CLASS_DIR gave {run.returncode}")
    # Without bwrap on the PATH it stops, naming the package.
    environment = dict(os.environ, PATH="/nonexistent")
    run = subprocess.run([sys.executable, str(GRADE_CLASS), str(again), "-o", str(out_dir)],
                         capture_output=True, text=True, env=environment)
    expect(run.returncode == 2 and "bubblewrap" in run.stderr, f"without bwrap: {run.stderr}")


def main():
    with tempfile.TemporaryDirectory(prefix="maxpq-class-") as folder:
        root = Path(folder)
        klass, out_dir = check_class(root)
        check_again_and_refusals(root, klass, out_dir)
    if failures:
        print(f"{len(failures)} checks failed", file=sys.stderr)
        return 1
    print("grade-class: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
