#!/usr/bin/env python3
"""Times the console's listing, its hot path, against cat writing the same bytes.

Generates a fixed session of 6000 entries (80% pushes of random values from 0
to 10**6, 20% pops), checks that maxpq answers it exactly, then times maxpq and
`cat` of the expected answer in alternating runs, both writing into a pipe that
this script drains. Prints the median ratio of the two wall times and maxpq's
peak memory.

It also pushes 10**5 and then 10**6 values at the front of a queue (the
queue_growth program): the cost of a push must not grow with the queue, so ten
times the pushes may take at most GROWTH_RATIO_TARGET times as long. This is a
ratio of two times on one machine, not a time limit.

Exit status: 0 when the answer is right and the targets are met, 1 when the
answer is wrong, 2 when a target is missed. With --check the answer and the
growth ratio are checked and nothing else is timed.
"""

import argparse
import bisect
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ENTRIES = 6000
PUSH_SHARE = 0.8
MAX_VALUE = 10**6
SEED = 20261220
RATIO_TARGET = 1.6
PEAK_KIB_TARGET = 8 * 1024
GROWTH_SMALL = 10**5
GROWTH_RATIO_TARGET = 15

BANNER = "HW Starter: Max Priority Queue using a Linked List\n"
INSTRUCTIONS = ("Enter any positive number to push it, or enter a negative value to pop the "
                "max value (then hit return) \n")
PROMPT = "Enter an integer value: "


def make_session(rng):
    return [rng.randint(0, MAX_VALUE) if rng.random() < PUSH_SHARE else -1
            for _ in range(ENTRIES)]


def expected_answer(entries):
    """The whole transcript, from a model of the queue kept in descending order."""
    negated = []  # ascending, so bisect finds each value's place in the listing
    texts = []  # "value, " for each value held, largest first
    out = [BANNER, INSTRUCTIONS]
    for num in entries:
        out.append(PROMPT)
        if num >= 0:
            place = bisect.bisect_left(negated, -num)
            negated.insert(place, -num)
            texts.insert(place, f"{num}, ")
        elif not negated:
            out.append("Sorry - Max Priority Queue is empty. Please push a positive value first.\n")
        else:
            out.append(f"Popped {-negated.pop(0)}\n")
            texts.pop(0)
        if negated:
            out.append(f"print(Current Size: {len(negated)}): ")
            out.append("".join(texts))
            out.append("\n")
        else:
            out.append("printQueue(): Max Prirority Queue is empty\n")
    out.append(PROMPT + "\n")  # end of input: a last prompt, then a fresh line
    return "".join(out).encode()


def run(command, stdin_path, keep_output):
    """Runs command into a pipe; returns (seconds, exit status, output)."""
    chunks = []
    buffer = bytearray(1 << 20)
    with open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE)
        drain = child.stdout.raw
        while True:
            count = drain.readinto(buffer)
            if not count:
                break
            if keep_output:
                chunks.append(bytes(buffer[:count]))
        status = child.wait()
        seconds = time.perf_counter() - start
        child.stdout.close()
    return seconds, status, b"".join(chunks)


def peak_kib(command, stdin_path):
    """Peak resident memory of command, measured by GNU time.

    A child's own rusage would not do: Linux carries into it the peak of the
    process it was forked from, this script, which holds the whole answer.
    """
    with tempfile.NamedTemporaryFile("r") as report, open(stdin_path, "rb") as stdin:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                       stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def push_seconds(program, count, runs=5):
    """The least time of runs runs of program pushing count values at the front."""
    return min(float(subprocess.run([program, str(count)], capture_output=True, text=True,
                                    check=True).stdout) for _ in range(runs))


def check_growth(program):
    """Fails when the cost per push grows with the queue's size: ten times the
    pushes may take at most GROWTH_RATIO_TARGET times as long."""
    small = push_seconds(program, GROWTH_SMALL)
    large = push_seconds(program, GROWTH_SMALL * 10)
    ratio = large / small
    print(f"pushes at the front: {GROWTH_SMALL} in {small * 1e3:.1f} ms, "
          f"{GROWTH_SMALL * 10} in {large * 1e3:.1f} ms: ratio {ratio:.1f} "
          f"(target at most {GROWTH_RATIO_TARGET})")
    return ratio <= GROWTH_RATIO_TARGET


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("maxpq", nargs="?", default="build/default/maxpq")
    parser.add_argument("--runs", type=int, default=21, help="timed runs of each (default 21)")
    parser.add_argument("--check", action="store_true",
                        help="check the answer and the growth of a push's cost, and nothing else")
    parser.add_argument("--growth", help="the queue_growth program (default: beside maxpq)")
    args = parser.parse_args()
    growth = args.growth or os.path.join(os.path.dirname(args.maxpq), "queue_growth")

    entries = make_session(random.Random(SEED))
    answer = expected_answer(entries)
    with tempfile.TemporaryDirectory() as folder:
        session_path = os.path.join(folder, "session.txt")
        answer_path = os.path.join(folder, "answer.txt")
        with open(session_path, "w") as session:
            session.write("".join(f"{num}\n" for num in entries))
        with open(answer_path, "wb") as answer_file:
            answer_file.write(answer)

        _, status, output = run([args.maxpq], session_path, keep_output=True)
        if status != 0 or output != answer:
            print(f"wrong answer: exit status {status}, {len(output)} bytes "
                  f"where {len(answer)} were expected")
            return 1
        print(f"answer right: {ENTRIES} entries, {len(answer) / 1e6:.1f} MB")
        grows_right = check_growth(growth)
        if args.check:
            return 0 if grows_right else 2

        peak = peak_kib([args.maxpq], session_path)
        print(f"peak memory: {peak / 1024:.1f} MiB (target under {PEAK_KIB_TARGET // 1024} MiB)")

        ratios, maxpq_times, cat_times = [], [], []
        for _ in range(args.runs):
            maxpq_seconds = run([args.maxpq], session_path, keep_output=False)[0]
            cat_seconds = run(["cat", answer_path], os.devnull, keep_output=False)[0]
            maxpq_times.append(maxpq_seconds)
            cat_times.append(cat_seconds)
            ratios.append(maxpq_seconds / cat_seconds)

    ratio = statistics.median(ratios)
    print(f"median over {args.runs} runs: maxpq {statistics.median(maxpq_times) * 1e3:.1f} ms, "
          f"cat {statistics.median(cat_times) * 1e3:.1f} ms")
    print(f"median ratio maxpq/cat: {ratio:.2f} (target at most {RATIO_TARGET})")
    return 0 if ratio <= RATIO_TARGET and peak < PEAK_KIB_TARGET and grows_right else 2


if __name__ == "__main__":
    sys.exit(main())
