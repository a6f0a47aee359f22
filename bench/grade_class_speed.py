#!/usr/bin/env python3
"""Times grade-class on a generated class against grading it by hand.

Generates a class of COUNT submissions (default 100), no two alike: correct
queues, faulty ones (one that pops the smallest value, one that prints
report-like lines) and a few that do not compile. Then times, in one run:
  - scripts/grade-class on the class, as a user runs it;
  - the README's single-folder command for each submission, one after
    another, in one build folder (as the README says to grade the next one);
  - grade-class building every submission from nothing, sandboxed and with
    --no-sandbox (which cannot start from a shared build), to see what the
    sandbox alone costs.
Prints the times, the ratio of grade-class to the one-after-another time
(target at most 0.2) and what the sandbox costs a submission (target at most
10 %). Exit status 0 when both targets are met, 2 when one is missed.

    python3 bench/grade_class_speed.py [--count COUNT]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PROJECT = Path(__file__).resolve().parent.parent
GRADE_CLASS = PROJECT / "scripts" / "grade-class"
RATIO_TARGET = 0.2
SANDBOX_TARGET = 0.10


def make_class(folder, count):
    kinds = [("correct", PROJECT / "src" / "queue")] * 6 + \
            [("popsSmallest", PROJECT / "tests" / "grading" / "popsSmallest"),
             ("printsLines", PROJECT / "tests" / "grading" / "class" / "printsReportLines"),
             ("popsSmallest", PROJECT / "tests" / "grading" / "popsSmallest")] + \
            [("broken", PROJECT / "tests" / "grading" / "popsSmallest")]
    names = []
    for i in range(count):
        kind, source = kinds[i % len(kinds)]
        target = folder / f"{i:03d}-{kind}"
        target.mkdir(parents=True)
        for file in source.iterdir():
            if file.is_file():
                shutil.copy(file, target / file.name)
        if not (target / "MaxPriorityQueueLinkedList.h").exists():  # printsReportLines
            shutil.copy(PROJECT / "tests" / "grading" / "popsSmallest" /
                        "MaxPriorityQueueLinkedList.h", target)
        # No two alike, as in a real class: a build reused for the next
        # submission has its queue to compile again.
        with open(target / "MaxPriorityQueueLinkedList.cpp", "a") as cpp:
            cpp.write(f"// submission {i}\n" + ("int broken = ;\n" if kind == "broken" else ""))
        names.append(target)
    return names


def timed(command, **options):
    started = time.monotonic()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)
    return time.monotonic() - started


def one_after_another(submissions, build):
    started = time.monotonic()
    for submission in submissions:
        configure = subprocess.run(["cmake", "--preset", "grade", "-B", str(build), "-D",
                                    f"MAXPQ_QUEUE_DIR={submission}"], cwd=PROJECT,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if configure.returncode != 0:
            continue
        built = subprocess.run(["cmake", "--build", str(build)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        if built.returncode == 0:
            subprocess.run([str(build / "maxpq-selftest")], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=100, help="submissions (default 100)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="maxpq-bench-") as scratch:
        root = Path(scratch)
        submissions = make_class(root / "class", args.count)
        grade_class = timed([str(GRADE_CLASS), str(root / "class"), "-o", str(root / "out1")])
        by_hand = one_after_another(submissions, root / "build")
        from_nothing = dict(os.environ, MAXPQ_GRADE_NO_TEMPLATE="1")
        sandboxed = timed([str(GRADE_CLASS), str(root / "class"), "-o", str(root / "out2")],
                          env=from_nothing)
        unsandboxed = timed([str(GRADE_CLASS), str(root / "class"), "-o", str(root / "out3"),
                             "--no-sandbox"], env=from_nothing)
    ratio = grade_class / by_hand
    sandbox_cost = sandboxed / unsandboxed - 1
    print(f"{args.count} submissions: grade-class {grade_class:.1f} s, one after another "
          f"{by_hand:.1f} s; every build from nothing: sandboxed {sandboxed:.1f} s, "
          f"with --no-sandbox {unsandboxed:.1f} s")
    print(f"grade-class / one after another: {ratio:.3f} (target at most {RATIO_TARGET})")
    print(f"the sandbox's cost: {sandbox_cost * 100:+.1f} % (target at most "
          f"{SANDBOX_TARGET * 100:.0f} %)")
    return 0 if ratio <= RATIO_TARGET and sandbox_cost <= SANDBOX_TARGET else 2


if __name__ == "__main__":
    sys.exit(main())
