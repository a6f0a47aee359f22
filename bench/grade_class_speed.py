#!/usr/bin/env python3
"""Times grade-class on generated classes against grading them by hand.

Generates two classes, no two submissions alike: one of COUNT (default 100)
of every kind (correct queues, faulty ones: one that pops the smallest value,
one that prints report-like lines; and a few that do not compile), and one of
30 that share one header, as most of a class does (popsSmallest's, with its
fault fixed in two thirds of them). Then times, in one run, for each class:
  - scripts/grade-class on the class, as a user runs it;
  - the README's single-folder command for each submission, one after
    another, in one build folder (as the README says to grade the next one);
  - grade-class building every submission from nothing, sandboxed and with
    --no-sandbox (which cannot start from a shared build), to see what the
    sandbox alone costs.
(the last only for the first class). Prints the times, the ratio of
grade-class to the one-after-another time (target at most 0.2 for each
class) and what the sandbox costs a submission (target at most 10 %). Exit
status 0 when every target is met, 2 when one is missed.

With --beside OTHER, another grade-class (of another tree: an earlier
commit's, say) grades each class too, right after this one, in the same run,
so that both are timed on one machine under one load.

    python3 bench/grade_class_speed.py [--count COUNT] [--beside OTHER]
"""

import argparse
import json
import os
import shutil
import statistics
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
             ("printsLines", PROJECT / "tests" / "gradeclass" / "class" / "printsReportLines"),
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


def make_shared_header_class(folder, count=30):
    """count submissions with popsSmallest's header and a .cpp of their own."""
    source = PROJECT / "tests" / "grading" / "popsSmallest"
    faulty = (source / "MaxPriorityQueueLinkedList.cpp").read_text()
    fixed = faulty.replace("(*link)->value < (*chosen)->value", "(*link)->value > (*chosen)->value")
    names = []
    for i in range(count):
        target = folder / f"{i:03d}-shared"
        target.mkdir(parents=True)
        shutil.copy(source / "MaxPriorityQueueLinkedList.h", target)
        (target / "MaxPriorityQueueLinkedList.cpp").write_text(
            (faulty if i % 3 == 0 else fixed) + f"// submission {i}\n")
        names.append(target)
    return names


def breakdown(out_dir):
    """The median seconds a graded submission spent building and grading."""
    builds, gradings = [], []
    for results in out_dir.glob("submissions/*/results.json"):
        extra = json.loads(results.read_text())["extra_data"]
        if extra["status"] == "graded":
            builds.append(extra["build_seconds"])
            gradings.append(extra["grading_seconds"])
    if not builds:
        return "no submission was graded"
    return (f"per graded submission, median {statistics.median(builds):.2f} s building, "
            f"{statistics.median(gradings):.2f} s grading")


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
    parser.add_argument("--beside", type=Path, default=None, metavar="OTHER",
                        help="another grade-class to time on the same classes")
    args = parser.parse_args()
    beside = {}
    with tempfile.TemporaryDirectory(prefix="maxpq-bench-") as scratch:
        root = Path(scratch)
        os.chmod(root, 0o711)  # the sandbox's users pass through it
        shared = make_shared_header_class(root / "shared")
        shared_grade_class = timed([str(GRADE_CLASS), str(root / "shared"), "-o",
                                    str(root / "outShared")])
        if args.beside:
            beside["shared"] = timed([str(args.beside), str(root / "shared"), "-o",
                                      str(root / "besideShared")])
        shared_by_hand = one_after_another(shared, root / "buildShared")
        submissions = make_class(root / "class", args.count)
        grade_class = timed([str(GRADE_CLASS), str(root / "class"), "-o", str(root / "out1")])
        if args.beside:
            beside["class"] = timed([str(args.beside), str(root / "class"), "-o",
                                     str(root / "beside1")])
        by_hand = one_after_another(submissions, root / "build")
        shared_breakdown = breakdown(root / "outShared")
        class_breakdown = breakdown(root / "out1")
        from_nothing = dict(os.environ, MAXPQ_GRADE_NO_TEMPLATE="1")
        sandboxed = timed([str(GRADE_CLASS), str(root / "class"), "-o", str(root / "out2")],
                          env=from_nothing)
        unsandboxed = timed([str(GRADE_CLASS), str(root / "class"), "-o", str(root / "out3"),
                             "--no-sandbox"], env=from_nothing)
    ratio = grade_class / by_hand
    shared_ratio = shared_grade_class / shared_by_hand
    sandbox_cost = sandboxed / unsandboxed - 1
    print(f"30 submissions sharing one header: grade-class {shared_grade_class:.1f} s, one after "
          f"another {shared_by_hand:.1f} s: {shared_ratio:.3f} (target at most {RATIO_TARGET}); "
          f"{shared_breakdown}")
    print(f"{args.count} submissions: grade-class {grade_class:.1f} s, one after another "
          f"{by_hand:.1f} s; every build from nothing: sandboxed {sandboxed:.1f} s, "
          f"with --no-sandbox {unsandboxed:.1f} s")
    print(f"grade-class / one after another: {ratio:.3f} (target at most {RATIO_TARGET}); "
          f"{class_breakdown}")
    print(f"the sandbox's cost: {sandbox_cost * 100:+.1f} % (target at most "
          f"{SANDBOX_TARGET * 100:.0f} %)")
    if args.beside:
        print(f"beside, {args.beside}: 30 submissions sharing one header "
              f"{beside['shared']:.1f} s (this one {shared_grade_class:.1f} s); "
              f"{args.count} submissions {beside['class']:.1f} s (this one {grade_class:.1f} s)")
    met = ratio <= RATIO_TARGET and shared_ratio <= RATIO_TARGET and sandbox_cost <= SANDBOX_TARGET
    return 0 if met else 2


if __name__ == "__main__":
    sys.exit(main())
