#!/usr/bin/env python3
"""Grades a class folder with a submission of every kind and layout through
scripts/grade-class, in its sandbox, and checks every row of grades.csv, the
notes, and every results.json field by field.

    class_test.py
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import zipfile
from pathlib import Path

from classlib import (CHECKS, CPP, CSV_HEADER, HEADER, MAX_SCORES, POPS_SMALLEST,
                      POPS_SMALLEST_POINTS, QUEUE, copy_files, expect, fixture, read_rows,
                      results_of, run_checks, run_grade_class, zip_folder)

from gradeclass import account

NON_UTF8 = os.fsdecode(b"bad\xff")
POPS_SMALLEST_MODEL = "isEmpty(): pop() returned 1, expected 2"
EXPECTED_POINTS = {}  # name: points per check, where the score alone does not say them


def deflate64_zip(path):
    """A zip whose one entry says it is Deflate64 (method 9)."""
    with zipfile.ZipFile(path, "w") as zipped:
        zipped.write(QUEUE / HEADER, HEADER)
    data = bytearray(path.read_bytes())
    local = data.find(b"PK\x03\x04")
    central = data.find(b"PK\x01\x02")
    data[local + 8:local + 10] = (9).to_bytes(2, "little")
    data[central + 10:central + 12] = (9).to_bytes(2, "little")
    path.write_bytes(bytes(data))


def make_class(root):
    """The class folder, and what each submission's row must say: status,
    score, and a pattern its notes must match."""
    klass = root / "class"
    klass.mkdir()
    expected = {}

    def add(name, status, score=0, notes=None, points=None):
        expected[name] = (status, score, notes)
        if points is not None:
            EXPECTED_POINTS[name] = points

    copy_files(QUEUE, klass / "correct")
    add("correct", "graded", 80, r"^same sources as .*doejane, grades\.csv, zipped$")
    zip_folder(QUEUE, klass / "zipped.zip", prefix="handin/queue/")
    add("zipped", "graded", 80, r"^same sources as .*correct, doejane, grades\.csv$")
    copy_files(POPS_SMALLEST, klass / "nested" / "deep" / "er")
    add("nested", "graded", 45,
        r"^Warning: isEmpty\(\) got an answer no max priority queue gives: pop\(\) returned 1, "
        r"expected 2 \(no points are taken for it\) \| .*\| Smallest failing case: push\(0\), "
        r"push\(1\), pop\(\) returned 0, expected 1 \| .*same sources as .*nestedCopies, "
        r"oldCppBeside, reformatted, smithjohn$")
    # A copy of popsSmallest with its comments and blanks changed.
    copy_files(POPS_SMALLEST, klass / "reformatted")
    source = (POPS_SMALLEST / CPP).read_text()
    (klass / "reformatted" / CPP).write_text("// my own work\n" + source.replace("\n", "\n\n  "))
    add("reformatted", "graded", 45, r"same sources as .*nested, nestedCopies, oldCppBeside, smithjohn$")
    # Nested copies: the shallowest is graded, the others named.
    copy_files(POPS_SMALLEST, klass / "nestedCopies")
    copy_files(QUEUE, klass / "nestedCopies" / "old")
    add("nestedCopies", "graded", 45,
        r"^graded \.; left out: old \| Warning: isEmpty\(\) got an answer .* \| Smallest failing case")
    copy_files(POPS_SMALLEST, klass / "twoCopies" / "a")
    copy_files(POPS_SMALLEST, klass / "twoCopies" / "b")
    add("twoCopies", "files missing", 0, rf"^{HEADER} and a \.cpp in more than one folder: a, b$")

    # Zips that cannot be unpacked.
    with zipfile.ZipFile(klass / "escapes.zip", "w") as zipped:
        zipped.write(QUEUE / HEADER, "queue/" + HEADER)
        zipped.writestr("../escaped.txt", "out of the archive\n")
    add("escapes", "unsafe archive", 0, r"^\.\./escaped\.txt: reaches outside the archive$")
    with zipfile.ZipFile(klass / "linked.zip", "w") as zipped:
        zipped.write(QUEUE / HEADER, HEADER)
        link = zipfile.ZipInfo(CPP)
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        zipped.writestr(link, "/etc/passwd")
    add("linked", "unsafe archive", 0, rf"^{CPP}: a symbolic link$")
    subprocess.run(["zip", "-q", "-P", "secret", "-j", str(klass / "encrypted.zip"),
                    str(QUEUE / HEADER), str(QUEUE / CPP)], check=True)
    add("encrypted", "unsafe archive", 0, rf"^{HEADER}: encrypted$")
    deflate64_zip(klass / "deflate64.zip")
    add("deflate64", "unsafe archive", 0, r"an unsupported compression \(method 9\)$")
    (klass / "corrupt.zip").write_bytes(b"PK\x03\x04" + b"\x00" * 100)
    add("corrupt", "unsafe archive", 0, r"^not a readable zip file")
    with zipfile.ZipFile(klass / "deepZip.zip", "w") as zipped:
        zipped.writestr("d/" * 1100 + HEADER, "")
    add("deepZip", "unsafe archive", 0, r"nested deeper than 20 levels$")

    # Builds that fail, and what their notes say.
    copy_files(POPS_SMALLEST, klass / "broken")
    with open(klass / "broken" / CPP, "a") as file:
        file.write("int broken = ;\n")
    line = len((POPS_SMALLEST / CPP).read_text().splitlines()) + 1
    add("broken", "did not compile", 0, rf"^{CPP}:{line}: expected primary-expression before ';'")
    copy_files(POPS_SMALLEST, klass / "fatalError")
    with open(klass / "fatalError" / CPP, "a") as file:
        file.write('#include "missing.h"\n')
    add("fatalError", "did not compile", 0, rf"^{CPP}:{line}: missing\.h: No such file or directory$")
    copy_files(POPS_SMALLEST, klass / "linkError")
    lines = (POPS_SMALLEST / CPP).read_text().splitlines()
    (klass / "linkError" / CPP).write_text(
        "\n".join(ln for ln in lines if "::getSize()" not in ln) + "\n")
    add("linkError", "did not compile", 0,
        r"^link error: undefined reference to .MaxPriorityQueueLinkedList::getSize\(\)")
    # A pipe is never copied: the build cannot wait on it.
    copy_files(POPS_SMALLEST, klass / "fifo")
    os.mkfifo(klass / "fifo" / "never.h")
    with open(klass / "fifo" / CPP, "a") as file:
        file.write('#include "never.h"\n')
    add("fifo", "did not compile", 0, r"never\.h: No such file or directory$")

    # What is missing.
    (klass / "headerOnly").mkdir()
    shutil.copy(POPS_SMALLEST / HEADER, klass / "headerOnly" / HEADER)
    add("headerOnly", "files missing", 0, rf"^no \.cpp beside {HEADER}$")
    (klass / "oldCpp" / "old.cpp").mkdir(parents=True)
    shutil.copy(POPS_SMALLEST / HEADER, klass / "oldCpp" / HEADER)
    add("oldCpp", "files missing", 0, rf"^no \.cpp beside {HEADER}$")
    copy_files(POPS_SMALLEST, klass / "oldCppBeside")
    (klass / "oldCppBeside" / "old.cpp").mkdir()
    add("oldCppBeside", "graded", 45, None)
    (klass / "noHeader").mkdir()
    shutil.copy(POPS_SMALLEST / CPP, klass / "noHeader")
    add("noHeader", "files missing", 0, rf"^no {HEADER}$")
    (klass / "notes.txt").write_text("not a submission\n")
    add("notes.txt", "files missing", 0, r"^not a folder or a \.zip file$")
    deep = klass / "deep" / Path(*["d"] * 300)
    copy_files(QUEUE, deep)
    add("deep", "files missing", 0, rf"^no {HEADER} \(nothing deeper than 20 levels is read\)$")

    # Names of every kind get a row, and none collides with the grader's files.
    copy_files(QUEUE, klass / ".hidden")
    add(".hidden", "graded", 80, None)
    copy_files(POPS_SMALLEST, klass / "...")
    add("...", "graded", 45, None)
    copy_files(QUEUE, klass / "grades.csv")
    add("grades.csv", "graded", 80, None)
    copy_files(QUEUE, klass / NON_UTF8)
    add("bad\\xff", "graded", 80, None)
    copy_files(POPS_SMALLEST, klass / "<script>alert(1)")
    add("<script>alert(1)", "graded", 45, None)
    # Names that collide: a folder bob, a flat download's student bob, and
    # a folder literally named "bob (files)", each a row of its own.
    copy_files(QUEUE, klass / "bob")
    add("bob", "graded", 80, None)
    (klass / "bob (files)").mkdir()
    shutil.copy(POPS_SMALLEST / CPP, klass / "bob (files)")
    add("bob (files)", "files missing", 0, rf"^no {HEADER}$")
    for file in POPS_SMALLEST.iterdir():
        shutil.copy(file, klass / f"bob_77777_88888_{file.name}")
    add("bob (files) (2)", "graded", 45, r"^from the files bob_77777_88888_")

    # Queues that share their headers with others build in a copy of one
    # build of those headers, and compile only their own .cpp files.
    # Graded by its own .cpp, not the project's: the project's own queue
    # with its sort reversed.
    copy_files(QUEUE, klass / "ownHeaders")
    own = (QUEUE / CPP).read_text()
    reversed_sort = own.replace("(*link)->value > value", "(*link)->value < value")
    expect(reversed_sort != own, "the project's queue no longer sorts as ownHeaders expects")
    (klass / "ownHeaders" / CPP).write_text(reversed_sort)
    add("ownHeaders", "graded", 45, r"Smallest failing case")
    # The names of popsSmallest's files, but a header of its own: an inline
    # getSize() that answers -1.
    copy_files(POPS_SMALLEST, klass / "inlineGetSize")
    header = (POPS_SMALLEST / HEADER).read_text()
    (klass / "inlineGetSize" / HEADER).write_text(
        header.replace("  int getSize();", "  int getSize() { return -1; }"))
    (klass / "inlineGetSize" / CPP).write_text("\n".join(
        ln for ln in (POPS_SMALLEST / CPP).read_text().splitlines() if "::getSize()" not in ln))
    add("inlineGetSize", "graded", 25, None, [5, 0, 5, 0, 5, 10, 0, 0])
    # Built with every flag of the grade preset: without -fno-finite-loops
    # the compiler may drop this empty endless loop.
    copy_files(POPS_SMALLEST, klass / "endlessGetSize")
    (klass / "endlessGetSize" / CPP).write_text((POPS_SMALLEST / CPP).read_text().replace(
        "int MaxPriorityQueueLinkedList::getSize() { return currentSize; }",
        "int MaxPriorityQueueLinkedList::getSize() {\n  int held = currentSize;\n"
        "  while (held >= 0) {\n  }\n  return held;\n}"))
    add("endlessGetSize", "graded", 20, r"did not finish within 2 s", [0, 0, 5, 0, 5, 10, 0, 0])

    # A queue that never answers.
    fixture("sleeps", klass / "sleeps")
    add("sleeps", "timed out", 0, r"^over 50 s in all$")

    # Lines it printed that look like the self-test's earn nothing.
    fixture("printsReportLines", klass / "printsReportLines")
    add("printsReportLines", "graded", 45, r"Smallest failing case")

    # A flat download: three students, one of them with a resubmission.
    for student, source in (("doejane_12345_67890", QUEUE),
                            ("smithjohn_LATE_22222_33333", POPS_SMALLEST)):
        for file in source.iterdir():
            shutil.copy(file, klass / f"{student}_{file.name}")
    shutil.copy(POPS_SMALLEST / HEADER, klass / f"leeann_44444_55555_{HEADER}")
    shutil.copy(klass / "broken" / CPP, klass / f"leeann_44444_55556_{CPP}")
    shutil.copy(POPS_SMALLEST / CPP, klass / f"leeann_44444_55557_{CPP[:-4]}-1.cpp")
    add("doejane", "graded", 80, r"^from the files doejane_12345_67890_")
    add("smithjohn", "graded", 45, r"^from the files smithjohn_LATE_22222_33333_")
    add("leeann", "graded", 45, rf"^from the files leeann_44444_55557_{CPP[:-4]}-1\.cpp, ")
    return klass, expected


def check_results_json(out_dir, name, status, score, note_pattern):
    disk_name = NON_UTF8 if name == "bad\\xff" else name
    results = results_of(out_dir, disk_name)
    expect(sorted(results) == ["execution_time", "extra_data", "output", "score", "tests"],
           f"{name}: results.json has {sorted(results)}")
    expect(results["score"] == score, f"{name}: results.json scores {results['score']}")
    expect(isinstance(results["execution_time"], float) and results["execution_time"] >= 0,
           f"{name}: execution_time {results['execution_time']}")
    tests = results["tests"]
    expect([t["name"] for t in tests] == CHECKS, f"{name}: tests {[t['name'] for t in tests]}")
    expect([t["max_score"] for t in tests] == MAX_SCORES, f"{name}: max scores")
    expect(sum(t["score"] for t in tests) == score, f"{name}: test scores")
    lines = results["output"].split("\n")
    expect(lines[0] == status, f"{name}: output starts {lines[0]!r}")
    if note_pattern:
        expect(re.search(note_pattern, " | ".join(lines[1:])) is not None,
               f"{name}: output {results['output']!r}")
    extra = results["extra_data"]
    expect(extra["status"] == status and extra["submission"] == name,
           f"{name}: extra_data {extra}")
    expect(extra["model"] == read_rows(out_dir)[1][name][13], f"{name}: model {extra['model']!r}")
    for test in tests:
        passed = status == "graded" and test["score"] == test["max_score"]
        expect(test["status"] == ("passed" if passed else "failed"), f"{name}: {test}")
        if status != "graded":
            expect(test["score"] == 0 and test["output"].startswith(f"not graded: {status}"),
                   f"{name}: an ungraded check {test}")
        else:
            expect(test["output"] != "", f"{name}: {test['name']} has no output")
    if status == "graded":
        # Each check its own lines, where two share a part; but the line of
        # a part cut short, which names both.
        shared = "in the isEmpty() and getSize() checks"
        outputs = {t["name"]: t["output"] for t in tests}
        own = {check: "\n".join(ln for ln in output.split("\n") if shared not in ln)
               for check, output in outputs.items()}
        expect("isEmpty()" in outputs["isEmpty()"] and "getSize()" not in own["isEmpty()"],
               f"{name}: isEmpty()'s output {outputs['isEmpty()']!r}")
        expect("getSize()" in outputs["getSize()"] and "isEmpty()" not in own["getSize()"],
               f"{name}: getSize()'s output {outputs['getSize()']!r}")
        expect(re.fullmatch(r"[0-9]+", extra["seed"]) is not None or extra["seed"] == "",
               f"{name}: seed {extra['seed']!r}")


def check_class(root):
    klass, expected = make_class(root)
    # An earlier run's OUT_DIR inside the class: skipped, never graded.
    out_dir = klass / "grades"
    out_dir.mkdir()
    (out_dir / ".grade-class").write_text('{"written-by": "grade-class", "files": []}')
    run = run_grade_class(klass, out_dir, "-j", "4")
    stderr = run.stderr.decode(errors="replace")
    stdout = run.stdout.decode(errors="replace")
    expect(run.returncode == 0, f"grade-class exited {run.returncode}: {stderr[-3000:]}")
    expect("Traceback" not in stderr and "Traceback" not in stdout, f"a traceback: {stderr}")

    header, rows, order = read_rows(out_dir)
    expect(header == CSV_HEADER, f"header {header}")
    byte_order = sorted(order, key=lambda n: os.fsencode(n.replace("\\xff", "\udcff")))
    expect(order == byte_order, f"rows out of name order: {order}")
    expect(sorted(rows) == sorted(expected), f"rows for {sorted(rows)}, not {sorted(expected)}")
    expect(len(order) == len(expected), f"{len(order)} rows for {len(expected)} submissions")
    for name, (status, score, note_pattern) in expected.items():
        row = rows.get(name)
        if row is None:
            continue
        expect(row[10] == status, f"{name}: status {row[10]}, not {status} ({row[11]})")
        expect(int(row[1]) == score, f"{name}: score {row[1]}, not {score}")
        if note_pattern:
            expect(re.search(note_pattern, row[11]) is not None, f"{name}: notes {row[11]!r}")
        if status == "graded" and expect(all(p.isdigit() for p in row[2:10]),
                                         f"{name}: checks {row[2:10]}"):
            points = [int(p) for p in row[2:10]]
            expect(sum(points) == score, f"{name}: checks {points} do not add up to {row[1]}")
            if score == 45:
                expect(points == POPS_SMALLEST_POINTS, f"{name}: points {points}")
            # popsSmallest's first pop from two values is one no max priority
            # queue gives; a correct queue's answers all agree.
            if score in (45, 80):
                model = POPS_SMALLEST_MODEL if score == 45 else ""
                expect(row[13] == model, f"{name}: model {row[13]!r}")
            if name in EXPECTED_POINTS:
                expect(points == EXPECTED_POINTS[name], f"{name}: points {points}")
            if score == 0:
                expect(points == [0] * 8, f"{name}: points {points}")
        else:
            expect(row[2:10] == [""] * 8, f"{name}: an ungraded row {row}")
        check_results_json(out_dir, name, status, score, note_pattern)
    # Notes are the judge's words alone, once each, and short.
    expect(rows["printsReportLines"][11].count("Smallest failing case") == 1,
           f"a line repeated across parts: {rows['printsReportLines'][11]!r}")
    for name, row in rows.items():
        expect("looks good" not in row[11] and "preliminary score" not in row[11]
               and len(row[11]) <= 2000, f"{name}: notes {row[11][:200]!r}")
    # Every submission's files under submissions/, the grader's own apart.
    for name in expected:
        disk_name = NON_UTF8 if name == "bad\\xff" else name
        expect(sorted(os.listdir(out_dir / "submissions" / disk_name)) ==
               ["build.log", "report.html", "report.txt", "results.json"],
               f"{name}: files {os.listdir(out_dir / 'submissions' / disk_name)}")
    expect(sorted(n for n in os.listdir(out_dir) if not n.startswith(".")) ==
           ["grades.csv", "index.html", "submissions"], f"OUT_DIR holds {os.listdir(out_dir)}")
    # Nothing of an unsafe archive is written anywhere.
    for folder in (root, klass, out_dir, out_dir / "submissions" / "escapes"):
        expect(not (folder / "escaped.txt").exists(), f"escaped.txt written in {folder}")
    # Without a terminal, a line per submission as it finishes; then the summary.
    for name in ("correct", "broken", "leeann"):
        expect(re.search(rf"^{re.escape(name)}: [a-z ]+, \d+ points, [0-9.]+ s$", stdout, re.M),
               f"no line for {name}: {stdout[:2000]}")
    graded = sum(1 for status, _, _ in expected.values() if status == "graded")
    full = sum(1 for _, score, _ in expected.values() if score == 80)
    expect(re.search(rf"^scores: mean [0-9.]+, median .* over the {graded} graded\)$", stdout,
                     re.M), f"the summary's mean: {stdout[-3000:]}")
    expect(re.search(rf"^     80 \| #+ {full}$", stdout, re.M), f"no histogram: {stdout[-3000:]}")
    expect("correct, doejane, grades.csv, zipped" in stdout, f"same sources: {stdout[-3000:]}")
    return klass, out_dir


def check_empty_class(root):
    empty = root / "empty"
    empty.mkdir()
    run = run_grade_class(empty, root / "emptyGrades")
    expect(run.returncode == 2 and b"holds no submission" in run.stderr,
           f"an empty class: {run.returncode} {run.stderr[-500:]}")
    expect(not (root / "emptyGrades").exists(), "an empty class wrote OUT_DIR")


# A judge of our own stand-in's, which gives every queue SCORE points of
# 80, all but what it takes from the last check: so the project's own queue
# can be graded less than full marks by one point.
STAND_IN_JUDGE = """#!/usr/bin/python3
import os, sys
checks = {checks!r}
points = [most for _, most in checks]
points[-1] -= sum(points) - {score}
text = "account\\t{version}\\nseed\\t1\\n" + "".join(
    f"check\\t{{i}}\\t{{name}}\\t{{p}}\\t{{most}}\\t{{int(p == most)}}\\t0\\n"
    for i, ((name, most), p) in enumerate(zip(checks, points))) + \\
    "line\\t-\\tplain\\t-\\ta stand-in judge\\n" + \\
    f"total\\t{score}\\t{{sum(most for _, most in checks)}}\\n"
os.write(int(sys.argv[sys.argv.index("--account-fd") + 1]), text.encode())
"""

# cmake as the grader calls it to build the judge, outside every sandbox:
# the stand-in judge in place of the project's; every other call is cmake's.
STAND_IN_CMAKE = """#!/usr/bin/python3
import os, sys
args = sys.argv[1:]
if "MAXPQ_JUDGE_ALONE=ON" in args:
    os.makedirs(args[args.index("-B") + 1], exist_ok=True)
elif args[:1] == ["--build"] and "maxpq-selftest" in args:
    judge = os.path.join(args[1], "maxpq-selftest")
    with open(judge, "w") as file:
        file.write({judge!r})
    os.chmod(judge, 0o755)
else:
    os.execv({cmake!r}, [{cmake!r}] + args)
"""


def check_own_queue_held_to_full_marks(root):
    """The project's own queue one point short of full marks (by a judge
    that says so) stops the run before anyone is graded: exit 2 with the
    judge's words, and no OUT_DIR."""
    fake = root / "standInJudge"
    fake.mkdir()
    judge = STAND_IN_JUDGE.format(checks=list(zip(CHECKS, MAX_SCORES)), score=79,
                                  version=account.VERSION)
    (fake / "cmake").write_text(STAND_IN_CMAKE.format(judge=judge, cmake=shutil.which("cmake")))
    os.chmod(fake / "cmake", 0o755)
    klass = root / "ownAt79"
    copy_files(QUEUE, klass / "correct")
    out_dir = root / "ownAt79Grades"
    run = run_grade_class(klass, out_dir,
                          env=dict(os.environ, PATH=f"{fake}:{os.environ['PATH']}"))
    expect(run.returncode == 2 and b"the project's own queue got 79 of 80" in run.stderr and
           b"a stand-in judge" in run.stderr,
           f"our queue at 79: exit {run.returncode} {run.stderr[-1500:]}")
    expect(not out_dir.exists(), f"our queue at 79: OUT_DIR holds {sorted(out_dir.rglob('*'))[:5]}")


def main():
    return run_checks("grade-class", check_class, check_empty_class,
                      check_own_queue_held_to_full_marks)


if __name__ == "__main__":
    sys.exit(main())
