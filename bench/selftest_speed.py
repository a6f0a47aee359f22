#!/usr/bin/env python3
"""Times maxpq-selftest on a correct queue against another build of it.

Runs SELFTEST and the other one alternately, RUNS times each (default 150),
each run's whole report into /dev/null, and prints the median time of each
and their ratio. The other build is AGAINST, or the maxpq-selftest of the
commit REV, built here in a scratch worktree with the release preset.

    python3 bench/selftest_speed.py SELFTEST (--against AGAINST | --against-commit REV) [--runs RUNS]

Exit status 0 when SELFTEST's median is at most AGAINST's, 2 when it is not.
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PROJECT = Path(__file__).resolve().parent.parent


def build_commit(rev, scratch):
    """The release maxpq-selftest of rev, built in a worktree under scratch."""
    tree = Path(scratch) / "tree"
    subprocess.run(["git", "-C", str(PROJECT), "worktree", "add", "--detach", str(tree), rev],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["cmake", "--preset", "release"], cwd=tree, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "release"], cwd=tree, check=True,
                       stdout=subprocess.DEVNULL)
    except subprocess.CalledProcessError:
        subprocess.run(["git", "-C", str(PROJECT), "worktree", "remove", "--force", str(tree)])
        raise
    return tree, tree / "build" / "release" / "maxpq-selftest"


def seconds(program):
    started = time.perf_counter()
    subprocess.run([str(program)], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("selftest", type=Path)
    other = parser.add_mutually_exclusive_group(required=True)
    other.add_argument("--against", type=Path)
    other.add_argument("--against-commit", metavar="REV")
    parser.add_argument("--runs", type=int, default=150)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="selftest-speed-") as scratch:
        tree = None
        against = args.against
        if args.against_commit:
            tree, against = build_commit(args.against_commit, scratch)
        try:
            ours, theirs = [], []
            for _ in range(args.runs):
                ours.append(seconds(args.selftest))
                theirs.append(seconds(against))
        finally:
            if tree is not None:
                subprocess.run(["git", "-C", str(PROJECT), "worktree", "remove", "--force",
                                str(tree)], stdout=subprocess.DEVNULL)
    mine = statistics.median(ours) * 1000
    other_median = statistics.median(theirs) * 1000
    print(f"{args.selftest}: median {mine:.2f} ms over {args.runs} runs")
    print(f"{against}: median {other_median:.2f} ms over {args.runs} runs")
    print(f"ratio {mine / other_median:.2f} (target at most 1)")
    return 0 if mine <= other_median else 2


if __name__ == "__main__":
    sys.exit(main())
