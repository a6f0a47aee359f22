#!/usr/bin/env python3
"""The class grader's run as a whole: folders that overlap, an OUT_DIR of
someone else's or of another run, a sandbox that cannot start, an interrupt
in the middle of a class or of the judge's build, output nobody reads, a
full OUT_DIR, a regrade of some submissions, and the build's one limit.

    class_run_test.py
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

from classlib import (CPP, FIXTURES, GRADE_CLASS, POPS_SMALLEST, QUEUE, copy_files, expect,
                      fixture, read_rows, results_of, run_checks, run_grade_class, tree_state)


def check_overlaps(root):
    """Folders that overlap are refused before anything is written or removed."""
    klass = root / "overlap"
    copy_files(QUEUE, klass / "correct")
    (klass / "correct" / "grades").mkdir()
    earlier = root / "earlierGrades"
    earlier.mkdir()
    (earlier / ".grade-class").write_text('{"written-by": "grade-class", "files": []}')
    copy_files(QUEUE, earlier / "class" / "correct")
    cases = [("the same folder", klass, klass),
             ("CLASS_DIR inside OUT_DIR", earlier / "class", earlier),
             ("OUT_DIR inside a submission", klass, klass / "correct" / "grades")]
    for what, class_dir, out_dir in cases:
        before = tree_state(root)
        run = run_grade_class(class_dir, out_dir)
        expect(run.returncode == 2, f"{what}: exit {run.returncode}")
        expect(b"OUT_DIR" in run.stderr, f"{what}: {run.stderr[-300:]}")
        expect(tree_state(root) == before, f"{what}: files changed")


def check_foreign_out_dirs(root):
    """Only the marker says what grade-class may clear."""
    klass = root / "one"
    copy_files(QUEUE, klass / "only")
    foreign = root / "foreign"
    foreign.mkdir()
    (foreign / "grades.csv").write_text("a student's own,1\n")
    run = run_grade_class(klass, foreign)
    expect(run.returncode == 2 and (foreign / "grades.csv").read_text() == "a student's own,1\n"
           and sorted(os.listdir(foreign)) == ["grades.csv"], f"a foreign OUT_DIR: {run}")
    run = run_grade_class(klass, Path("/proc/grades"))
    expect(run.returncode == 2, f"an unwritable OUT_DIR gave {run.returncode}")
    run = run_grade_class(root / "nonexistent", root / "grades")
    expect(run.returncode == 2, f"a missing CLASS_DIR gave {run.returncode}")


def check_failing_sandbox(root):
    """A sandbox that cannot start: exit 2 with bwrap's words, and no row."""
    fake = root / "fakebin"
    fake.mkdir()
    (fake / "bwrap").write_text("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2"
                                "\nexit 1\n")
    os.chmod(fake / "bwrap", 0o755)
    klass = root / "sandboxless"
    copy_files(QUEUE, klass / "correct")
    out_dir = root / "sandboxlessGrades"
    run = run_grade_class(klass, out_dir, env=dict(os.environ, PATH=f"{fake}:{os.environ['PATH']}"))
    expect(run.returncode == 2, f"a failing bwrap: exit {run.returncode}")
    expect(b"No permissions to create new namespace" in run.stderr, f"{run.stderr[-500:]}")
    expect(not (out_dir / "grades.csv").exists(), "a failing bwrap wrote a row")
    # Without bwrap at all it stops, naming the package.
    run = subprocess.run([sys.executable, str(GRADE_CLASS), str(klass), "-o", str(out_dir)],
                         capture_output=True, env=dict(os.environ, PATH="/nonexistent"))
    expect(run.returncode == 2 and b"bubblewrap" in run.stderr, f"without bwrap: {run.stderr}")
    # As root, without pkill, which ends what a slot leaves behind.
    if os.geteuid() == 0:
        (fake / "bwrap").unlink()
        (fake / "bwrap").symlink_to(shutil.which("bwrap"))
        run = subprocess.run([sys.executable, str(GRADE_CLASS), str(klass), "-o", str(out_dir)],
                             capture_output=True, env=dict(os.environ, PATH=str(fake)))
        expect(run.returncode == 2 and b"procps" in run.stderr, f"without pkill: {run.stderr}")


def check_failing_server(root):
    """A sandbox that builds but where no queue server can start (a bwrap
    that fails, after a second, only for a server) gives the project's own
    queue less than full marks: exit 2 with the judge's report, and nothing
    in OUT_DIR, though the submissions were building meanwhile."""
    fake = root / "serverlessbin"
    fake.mkdir()
    real = shutil.which("bwrap")
    (fake / "bwrap").write_text(f"""#!/bin/sh
case "$*" in
  */build/maxpq-queue-server) sleep 1; echo 'bwrap: no server here' >&2; exit 1 ;;
esac
exec {real} "$@"
""")
    os.chmod(fake / "bwrap", 0o755)
    klass = root / "serverless"
    for name in ("a", "b", "c"):
        copy_files(POPS_SMALLEST, klass / name)
    out_dir = root / "serverlessGrades"
    run = run_grade_class(klass, out_dir, env=dict(os.environ, PATH=f"{fake}:{os.environ['PATH']}"))
    expect(run.returncode == 2, f"no server: exit {run.returncode} {run.stderr[-500:]}")
    expect(b"got 0 of 80" in run.stderr and b"preliminary score is: 0 out of 80" in run.stderr,
           f"no server: {run.stderr[-1500:]}")
    expect(not out_dir.exists(), f"no server: OUT_DIR holds {sorted(out_dir.rglob('*'))[:5]}")


def sleepers():
    found = []
    for entry in os.scandir("/proc"):
        try:
            with open(f"/proc/{entry.name}/cmdline", "rb") as file:
                if file.read().startswith(b"maxpq-leftover-sleeper"):
                    found.append(entry.name)
        except OSError:
            continue
    return found


def check_nothing_outlives(root):
    """What a queue leaves running out of its group and session ends with its
    grading: as root the grader kills all its slot's user runs. Without the
    sandbox, whose own processes end with it, this is all that ends them."""
    if os.geteuid() != 0:
        print("check_nothing_outlives: not root, so the slots have no users of their own")
        return
    klass = root / "sleeper"
    fixture("leavesASleeper", klass / "leavesASleeper")
    before = set(sleepers())
    run = run_grade_class(klass, root / "sleeperGrades", "--no-sandbox")
    expect(run.returncode == 0, f"a sleeper: exit {run.returncode} {run.stderr[-500:]}")
    _, rows, _ = read_rows(root / "sleeperGrades")
    expect(rows.get("leavesASleeper", [""] * 2)[1] == "45", f"a sleeper: {rows}")
    deadline = time.monotonic() + 10
    while set(sleepers()) - before and time.monotonic() < deadline:
        time.sleep(0.2)
    left = set(sleepers()) - before
    expect(not left, f"processes left behind by a graded submission: {left}")
    for pid in left:
        os.kill(int(pid), signal.SIGKILL)


def leftovers(scratch_root):
    """Processes that run in the grader's scratch folder, or were started
    from there: other runs side by side have their own."""
    found = []
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry.name}/cmdline", "rb") as file:
                command = file.read()
            where = os.readlink(f"/proc/{entry.name}/cwd")
        except OSError:
            continue
        if str(scratch_root).encode() in command or where.startswith(str(scratch_root)):
            found.append((entry.name, where, command[:200]))
    return found


def compiling_the_judge(scratch_root):
    """Whether a compiler of the judge's build runs: it is built outside every
    sandbox, in the grader's scratch folder."""
    return any(b"cc1plus" in command for _, _, command in leftovers(scratch_root))


def await_output(process, wanted, deadline):
    output = b""
    while wanted not in output and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 1)
        if ready:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            output += chunk
    return output


def check_interrupt(root, signum, status, as_the_judge_builds):
    """An interrupt sent to the process group, as a terminal sends it, as a
    class is graded or as the judge is still built: the finished rows,
    sorted, a summary marked as interrupted, and nothing left a second
    later. Meanwhile, a second run on the same OUT_DIR is refused at once."""
    klass = root / f"interrupted{signum}"
    copy_files(QUEUE, klass / "acorrect")
    for name in ("asleep1", "asleep2", "asleep3"):
        fixture("sleeps", klass / name)
    scratch_root = root / f"scratch{signum}"
    scratch_root.mkdir()
    os.chmod(scratch_root, 0o711)
    out_dir = root / f"interruptedGrades{signum}"
    environment = dict(os.environ, TMPDIR=str(scratch_root))
    process = subprocess.Popen([sys.executable, str(GRADE_CLASS), str(klass), "-o", str(out_dir),
                                "-j", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, env=environment, start_new_session=True)
    deadline = time.monotonic() + 600
    output = b""
    if as_the_judge_builds:
        while not compiling_the_judge(scratch_root) and time.monotonic() < deadline:
            time.sleep(0.1)
        expect(compiling_the_judge(scratch_root), f"signal {signum}: the judge was not built")
    else:
        output = await_output(process, b"acorrect: graded", deadline)
        expect(b"acorrect: graded" in output, f"no row came: {output[-500:]}")
        time.sleep(1)  # the sleeping ones are now in their sandboxes
    expect(leftovers(scratch_root) != [], "nothing ran to interrupt")
    second = run_grade_class(klass, out_dir)
    expect(second.returncode == 2 and f"in use by another grade-class run (process "
           f"{process.pid})".encode() in second.stderr,
           f"a second run on one OUT_DIR: exit {second.returncode} {second.stderr[-500:]}")
    sent = time.monotonic()
    os.killpg(process.pid, signum)
    try:
        rest, errors = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        rest, errors = process.communicate()
    ended = time.monotonic()
    output += rest
    expect(process.returncode == status, f"signal {signum}: exit {process.returncode} {errors[-500:]}")
    expect(ended - sent < 5, f"signal {signum}: it took {ended - sent:.1f} s to stop")
    expect(b"Traceback" not in errors, f"a traceback: {errors[-2000:]}")
    if as_the_judge_builds:
        expect(not out_dir.exists(), f"signal {signum}: OUT_DIR holds {list(out_dir.rglob('*'))}")
    elif expect((out_dir / "grades.csv").exists(), f"signal {signum}: no grades.csv"):
        _, rows, order = read_rows(out_dir)
        # The sleeping ones take a minute each: none had finished.
        expect(order == ["acorrect"], f"signal {signum}: rows {order}")
        expect(b"\ninterrupted: " in output, f"no interrupted summary: {output[-500:]}")
        expect(sorted(os.listdir(out_dir)) == [".grade-class", "grades.csv", "index.html",
                                               "submissions"],
               f"signal {signum}: OUT_DIR holds {sorted(os.listdir(out_dir))}")
    # A killed process leaves /proc once it is reaped, which takes a moment.
    time.sleep(max(0.0, ended + 1 - time.monotonic()))
    expect(leftovers(scratch_root) == [], f"signal {signum}: left {leftovers(scratch_root)}")
    expect(os.listdir(scratch_root) == [], f"scratch left: {os.listdir(scratch_root)}")


def check_unread_output(root):
    """Output that nobody reads any more (| head -1) costs no row: the run
    goes on, writes every file, and exits as it would have."""
    klass = root / "unread"
    copy_files(QUEUE, klass / "acorrect")
    for name in ("b", "c", "d"):
        copy_files(POPS_SMALLEST, klass / name)
    out_dir = root / "unreadGrades"
    process = subprocess.Popen([sys.executable, str(GRADE_CLASS), str(klass), "-o", str(out_dir),
                                "-j", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    first = process.stdout.readline()
    process.stdout.close()
    process.stderr.close()
    status = process.wait(timeout=600)
    expect(status == 0 and b": graded, " in first, f"unread output: exit {status} after {first!r}")
    if not expect((out_dir / "grades.csv").exists(), "unread output: no grades.csv"):
        return
    _, rows, order = read_rows(out_dir)
    expect(order == ["acorrect", "b", "c", "d"] and
           [rows[name][1] for name in order] == ["80", "45", "45", "45"],
           f"unread output: rows {rows}")
    expect(all((out_dir / "submissions" / name / file).is_file() for name in order
               for file in ("report.txt", "build.log", "results.json", "report.html")),
           "unread output: a submission's files are missing")


def check_full_out_dir(root):
    """A write that fails in a full OUT_DIR ends the run: exit 2, one message
    and no traceback, with the rows kept in memory written where there is
    room. OUT_DIR is a file system of seven pages, which the lock, the
    marker and one row fill."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("check_full_out_dir: not root, so no file system of its own can be mounted")
        return
    klass = root / "filling"
    copy_files(QUEUE, klass / "acorrect")
    for name in ("b", "c", "d"):
        copy_files(POPS_SMALLEST, klass / name)
    out_dir = root / "fullGrades"
    out_dir.mkdir()
    elsewhere = root / "roomElsewhere"
    elsewhere.mkdir()
    os.chmod(elsewhere, 0o711)
    mounted = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               'mount -t tmpfs -o size=28k tmpfs "$0" && exec "$@"', str(out_dir)]
    run = subprocess.run(mounted + [sys.executable, str(GRADE_CLASS), str(klass), "-o",
                                    str(out_dir), "-j", "1"],
                         capture_output=True, stdin=subprocess.DEVNULL,
                         env=dict(os.environ, TMPDIR=str(elsewhere)))
    said = run.stderr.decode(errors="replace")
    message = re.fullmatch(rf"grade-class: OUT_DIR {re.escape(str(out_dir))} is full \(No space "
                           r"left on device\): (\d+) rows? kept in memory (?:were|was) written to "
                           r"(\S+)\n", said)
    expect(run.returncode == 2 and message is not None,
           f"a full OUT_DIR: exit {run.returncode}, said {said[-2000:]!r}")
    if message is None:
        return
    written = Path(message.group(2))
    _, rows, order = read_rows(written.parent)
    expect(1 <= int(message.group(1)) == len(order) < 4 and
           all(rows[name][10] == "graded" for name in order),
           f"a full OUT_DIR: {message.group(0)!r} with rows {order}")
    expect(os.listdir(elsewhere) == [written.parent.name],
           f"a full OUT_DIR: beside the rows, {os.listdir(elsewhere)}")


def check_only_and_clearing(root):
    """--only regrades the named rows and keeps the others; a new run clears
    only what the marker lists."""
    klass = root / "regraded"
    copy_files(QUEUE, klass / "correct")
    copy_files(POPS_SMALLEST, klass / "fixed")
    copy_files(POPS_SMALLEST, klass / "gone")
    out_dir = root / "regradedGrades"
    run = run_grade_class(klass, out_dir, "-j", "3")
    expect(run.returncode == 0, f"first run: {run.stderr[-2000:]}")
    _, first, _ = read_rows(out_dir)
    kept_files = {f: (out_dir / "submissions" / "correct" / f).read_bytes()
                  for f in ("report.txt", "build.log", "results.json", "report.html")}
    # The student fixes the queue; only that one is regraded.
    copy_files(QUEUE, klass / "fixed2")
    for file in (klass / "fixed2").iterdir():
        os.replace(file, klass / "fixed" / file.name)
    (klass / "fixed2").rmdir()
    run = run_grade_class(klass, out_dir, "--only", "fixed")
    expect(run.returncode == 0, f"--only: {run.stderr[-2000:]}")
    _, second, order = read_rows(out_dir)
    expect(order == ["correct", "fixed", "gone"], f"--only rows {order}")
    expect(second["correct"] == first["correct"] and second["gone"] == first["gone"],
           f"--only changed other rows: {first} {second}")
    expect(first["fixed"][1] == "45" and second["fixed"][1] == "80",
           f"fixed: {first['fixed']} then {second['fixed']}")
    expect(results_of(out_dir, "fixed")["score"] == 80, "fixed: its results.json")
    expect({f: (out_dir / "submissions" / "correct" / f).read_bytes() for f in kept_files} ==
           kept_files, "--only rewrote another submission's files")
    run = run_grade_class(klass, out_dir, "--only", "nobody")
    expect(run.returncode == 2 and b"nobody" in run.stderr, f"--only nobody: {run.returncode}")

    # A new run starts afresh, and leaves what is not its own.
    (out_dir / "keep.txt").write_text("mine\n")
    (out_dir / "submissions" / "gone" / "my-notes.txt").write_text("mine too\n")
    shutil.rmtree(klass / "gone")
    run = run_grade_class(klass, out_dir, "-j", "2")
    expect(run.returncode == 0, f"the fresh run: {run.stderr[-2000:]}")
    _, rows, _ = read_rows(out_dir)
    expect(sorted(rows) == ["correct", "fixed"], f"stale rows: {sorted(rows)}")
    expect((out_dir / "keep.txt").exists() and
           (out_dir / "submissions" / "gone" / "my-notes.txt").exists(),
           "a file grade-class did not write was removed")
    expect(sorted(os.listdir(out_dir / "submissions" / "gone")) == ["my-notes.txt"],
           f"stale files: {os.listdir(out_dir / 'submissions' / 'gone')}")


def check_one_build_limit(root):
    """Configure and build share one limit: each of them alone fits in it,
    together they do not. A cmake of the test's own, on the PATH outside the
    sandbox, takes 8 s for each step of a submission that holds slow.h. A
    build that waits on its own, as this one sleeps, is not starved: the
    class waits for it once."""
    fake = root / "slowbin"
    fake.mkdir()
    os.chmod(root, 0o711)
    real = subprocess.run(["sh", "-c", "command -v cmake"], capture_output=True, text=True)
    (fake / "cmake").write_text(f"""#!/bin/sh
build=
for arg; do
  [ "$previous" = -B ] && build=$arg
  previous=$arg
  case "$arg" in
    MAXPQ_QUEUE_DIR=*)
      if [ -e "${{arg#MAXPQ_QUEUE_DIR=}}/slow.h" ]; then
        sleep 8; touch "$build/slow-configured"; exit 0
      fi ;;
  esac
done
[ "$1" = --build ] && [ -e "$2/slow-configured" ] && {{ sleep 8; exit 1; }}
exec {real.stdout.strip()} "$@"
""")
    os.chmod(fake, 0o755)
    os.chmod(fake / "cmake", 0o755)
    klass = root / "slowSteps"
    copy_files(POPS_SMALLEST, klass / "slowSteps")
    (klass / "slowSteps" / "slow.h").write_text("")
    out_dir = root / "slowStepsGrades"
    environment = dict(os.environ, PATH=f"{fake}:{os.environ['PATH']}")
    run = run_grade_class(klass, out_dir, "--no-sandbox", env=environment, build_seconds=12)
    expect(run.returncode == 0, f"slow steps: {run.stderr[-2000:]}")
    _, rows, _ = read_rows(out_dir)
    row = rows.get("slowSteps", [""] * 12)
    expect(row[10:12] == ["build timed out", "over 12 s"], f"slow steps: {row}")


# What a correct queue spends on each push(): about a second of CPU for the
# sort test's thousand, well within a unit's limit.
BURNS_CPU = """#include <time.h>

namespace {

void burnCpu() {
  timespec start{};
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  do {
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 1200000L);
}

}  // namespace

"""


def check_fair_share(root):
    """Submissions that start more spinners than the machine has cores, in
    sessions of their own, take nothing from a correct queue graded beside
    them that needs about a second of CPU: it keeps its 80, at once. The
    spinners' servers say hello 8 s after the spinners start, for them to
    outlast the correct queue's grading, and every submission has the
    project's headers, so that all build alike, from the project's own
    build, and their gradings start together: the seeds, which are the
    judge's clock at each start, tell whether they did."""
    klass = root / "spinning"
    copy_files(QUEUE, klass / "slowCorrect")
    own = (QUEUE / CPP).read_text()
    push = "void MaxPriorityQueueLinkedList::push(int value) {\n"
    (klass / "slowCorrect" / CPP).write_text(own.replace(push, BURNS_CPU + push + "  burnCpu();\n"))
    expect(push in own, "the project's queue no longer has the push() that slowCorrect slows")
    spinners = (FIXTURES / "spinners" / "Spinners.cpp").read_text()
    start = "AtStart() { startSpinners(); }"
    expect("kSpinners = 6;" in spinners and start in spinners,
           "the spinners fixture no longer has its count and its start")
    spinners = spinners.replace("kSpinners = 6;", "kSpinners = 50;").replace(
        start, "AtStart() {\n    startSpinners();\n    sleep(8);\n  }")
    names = ("spinners1", "spinners2", "spinners3")
    for name in names:
        copy_files(QUEUE, klass / name)
        (klass / name / CPP).write_text(own + "\n" + spinners)
    out_dir = root / "spinningGrades"
    run = run_grade_class(klass, out_dir, "-j", "4", seconds=120)
    expect(run.returncode == 0, f"spinners: exit {run.returncode} {run.stderr[-2000:]}")
    _, rows, _ = read_rows(out_dir)
    row = rows.get("slowCorrect", [""] * 13)
    expect(row[1:12] == ["80", "5", "10", "5", "10", "5", "10", "10", "25", "graded", ""],
           f"a correct queue beside the spinners: {row}")
    # A row graded again has the seed of its grading alone.
    started = [int(rows.get(name, [""] * 13)[12] or 0) for name in names]
    expect("again" in row[11] or any(0 <= int(row[12] or -99) - spun <= 6 for spun in started),
           f"the correct queue's grading began at {row[12]}, none of the spinners' in the 6 s "
           f"before it: {started}")


def main():
    interrupts = [lambda root, s=s, status=status, early=early:
                  check_interrupt(root, s, status, early)
                  for s, status, early in ((signal.SIGINT, 130, False),
                                           (signal.SIGTERM, 143, False),
                                           (signal.SIGHUP, 129, True),
                                           (signal.SIGQUIT, 131, False))]
    return run_checks("grade-class, its runs", check_overlaps, check_foreign_out_dirs,
                      check_failing_sandbox, check_failing_server, *interrupts,
                      check_unread_output, check_full_out_dir, check_only_and_clearing,
                      check_one_build_limit, check_nothing_outlives, check_fair_share)


if __name__ == "__main__":
    sys.exit(main())
