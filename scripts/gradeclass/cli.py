"""grade-class's command line: its arguments, their checks, and the run.

    grade-class CLASS_DIR [-o OUT_DIR] [-j JOBS] [--seed S] [--only NAME...]
                [--no-sandbox] [--strict]

docs/class-grader.md is the whole account: what a submission may be, what is
written where, the limits a submission is held to and why.

Exit status: 0 once every submission has its row, whatever the grades; 2 on
a usage error, when the folders overlap or OUT_DIR cannot be written, when the
class has no submission, or when the sandbox or the self-test cannot start
(nobody is graded then), when another run holds OUT_DIR, or when OUT_DIR
fills up (the rows kept in memory are then written elsewhere, and said where);
128 + the signal after an interrupt (130 after Ctrl-C, 143 after SIGTERM, 129
after SIGHUP, 131 after SIGQUIT), with the rows that were finished.
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time
from pathlib import Path

from .classrun import ClassRun, Heard, Settings
from .limits import GiB, JOB_MEMORY_BYTES, KEPT_MEMORY_BYTES, SLOT_UID_BLOCK, SWEEP_GRACE_SECONDS
from .outdir import check_out_dir, clear_tree, inside, lock_out_dir
from .processes import Processes
from .submissions import submissions_in
from .text import shown

PROJECT = Path(__file__).resolve().parent.parent.parent
DESCRIPTION = "Grades every submission in a class folder with the self-test."
# Each ends the run as Ctrl-C does, with the finished rows: a dropped ssh
# session (SIGHUP) or a quit from the terminal (SIGQUIT) as much as a kill.
INTERRUPTS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


def available_memory():
    """The machine's available memory in bytes, or None where it is not told."""
    try:
        with open("/proc/meminfo") as file:
            return next(int(line.split()[1]) * 1024 for line in file
                        if line.startswith("MemAvailable:"))
    except (OSError, StopIteration, ValueError):
        return None


def default_jobs(cores, available):
    """The smaller of the cores and what the available memory holds of
    submissions' shares once the judge's, the builds' and the system's is
    kept aside; never fewer than 1."""
    if available is None:
        return cores
    return max(1, min(cores, (available - KEPT_MEMORY_BYTES) // JOB_MEMORY_BYTES))


def whole_number(low, high, what):
    """An argparse type: a whole number from low to high."""
    def parse(text):
        try:
            number = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"invalid int value: {text!r}") from None
        if not low <= number <= high:
            raise argparse.ArgumentTypeError(f"{what} must be from {low} to {high}")
        return number
    return parse


def folder(text):
    """An argparse type: a folder that exists."""
    if not Path(text).is_dir():
        raise argparse.ArgumentTypeError(f"{text} is not a folder")
    return Path(text)


def parser():
    parser = argparse.ArgumentParser(prog="grade-class", description=DESCRIPTION)
    parser.add_argument("class_dir", metavar="CLASS_DIR", type=folder)
    parser.add_argument("-o", dest="out_dir", metavar="OUT_DIR", type=Path, default=Path("grades"))
    # Slot 0 is the project's own, and a run's uids are a block of slots.
    parser.add_argument("-j", dest="jobs", metavar="JOBS",
                        type=whole_number(1, SLOT_UID_BLOCK - 1, "JOBS"), default=None,
                        help="submissions graded at once (default: the smaller of the cores "
                        f"and (available memory - {KEPT_MEMORY_BYTES / GiB:g} GiB) / "
                        f"{JOB_MEMORY_BYTES / GiB:g} GiB, at least 1)")
    parser.add_argument("--seed", metavar="S", type=whole_number(0, 2 ** 32 - 1, "S"),
                        default=None, help="seed every submission's random parts with S")
    parser.add_argument("--only", nargs="+", metavar="NAME", default=None,
                        help="regrade these submissions into an existing OUT_DIR")
    parser.add_argument("--no-sandbox", action="store_true",
                        help="run the submissions unsandboxed, with your own rights")
    parser.add_argument("--strict", action="store_true",
                        help="fail a check whose calls got an answer no max priority queue "
                        "gives, though its own test passed")
    return parser


def say(message):
    print(f"grade-class: {message}", file=sys.stderr)


def folders_apart(class_dir, out_dir):
    """The entries of class_dir that are not submissions, or None (said)
    when the folders overlap."""
    if inside(class_dir, out_dir):
        say(f"{class_dir} is {'' if class_dir == out_dir else 'inside '}OUT_DIR {out_dir}: "
            "give folders apart")
        return None
    if out_dir.parent == class_dir:
        return {out_dir}  # the grades of an earlier run, not a submission
    if inside(out_dir, class_dir):
        say(f"OUT_DIR {out_dir} is inside a submission of {class_dir}: give a folder outside it")
        return None
    return set()


def tools_present(sandbox_on):
    if sandbox_on and shutil.which("bwrap") is None:
        say("bwrap not found: install Debian's bubblewrap package "
            "(scripts/install-deps.sh does), or give --no-sandbox")
        return False
    if os.geteuid() == 0 and shutil.which("pkill") is None:
        say("pkill not found: install Debian's procps package (scripts/install-deps.sh does)")
        return False
    return True


def chosen(submissions, only, class_dir):
    """The submissions to grade, or None (said) when --only names one that
    is not there."""
    if only is None:
        return submissions
    wanted = set(only)
    unknown = wanted - {shown(s.name) for s in submissions}
    if unknown:
        say(f"no submission named {', '.join(sorted(unknown))} in {class_dir}")
        return None
    return [s for s in submissions if shown(s.name) in wanted]


def started_by(scratch):
    """The processes this run started that still run: its descendants, and
    those that work in its scratch folder or name it, such as the compilers
    of a build whose ninja, their parent, was killed."""
    mark = str(scratch)
    me = os.getpid()
    parents, marked = {}, set()
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit() or int(entry.name) == me:
            continue
        pid = int(entry.name)
        try:
            with open(f"/proc/{pid}/stat", "rb") as file:
                fields = file.read().rsplit(b")", 1)[1].split()
            if fields[0] == b"Z":
                continue
            parents[pid] = int(fields[1])
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                command = file.read()
            where = os.readlink(f"/proc/{pid}/cwd").removesuffix(" (deleted)")
        except (OSError, ValueError, IndexError):
            continue
        if os.fsencode(mark) in command or where == mark or where.startswith(mark + "/"):
            marked.add(pid)

    def ours(pid):
        seen = set()
        while pid in parents and pid not in seen:
            seen.add(pid)
            pid = parents[pid]
            if pid == me:
                return True
        return False
    return marked | {pid for pid in parents if ours(pid)}


def end_leftovers(scratch):
    """Ends what the run started and still runs: SIGTERM first, so that a
    compiler removes its temporary files, then SIGKILL."""
    grace = time.monotonic() + SWEEP_GRACE_SECONDS
    signum = signal.SIGTERM
    left = started_by(scratch)
    while left and time.monotonic() < grace + SWEEP_GRACE_SECONDS:
        for pid in left:
            try:
                os.kill(pid, signum)
            except (ProcessLookupError, PermissionError):
                pass
        time.sleep(SWEEP_GRACE_SECONDS / 10)
        if time.monotonic() >= grace:
            signum = signal.SIGKILL
        left = started_by(scratch)


def main(argv=None):
    # Whoever reads the output may go (| head): the run goes on all the same.
    sys.stdout, sys.stderr = Heard(sys.stdout), Heard(sys.stderr)
    try:
        return graded(argv)
    finally:
        sys.stdout.flush()
        sys.stderr.flush()


def graded(argv):
    args = parser().parse_args(argv)
    jobs = args.jobs if args.jobs is not None else default_jobs(os.cpu_count() or 1,
                                                                 available_memory())
    class_dir = args.class_dir.resolve()
    out_dir = args.out_dir.resolve()
    skip = folders_apart(class_dir, out_dir)
    sandbox_on = not args.no_sandbox
    if skip is None or not tools_present(sandbox_on):
        return 2
    if not sandbox_on:
        say("warning: --no-sandbox: submissions run with your rights, "
            "and can read and write what you can")
    submissions = chosen(submissions_in(class_dir, skip), args.only, class_dir)
    if submissions is None:
        return 2
    if not submissions:
        say(f"{class_dir} holds no submission")
        return 2
    lock = lock_out_dir(out_dir)
    if lock is None:
        return 2
    kept_files = check_out_dir(out_dir, keep=args.only is not None)
    if kept_files is None:
        lock.release()
        return 2

    processes = Processes()
    received = []

    def interrupt(signum, _frame):
        received.append(signum)
        processes.cancel.set()

    for signum in INTERRUPTS:
        signal.signal(signum, interrupt)
    started = time.monotonic()
    scratch = Path(tempfile.mkdtemp(prefix="grade-class-"))
    os.chmod(scratch, 0o711)
    settings = Settings(PROJECT, class_dir, out_dir, jobs, args.seed, args.only, sandbox_on,
                        args.strict)
    try:
        return ClassRun(settings, submissions, kept_files, scratch, processes, received,
                        started).run()
    finally:
        processes.cancel.set()
        processes.kill_all()
        end_leftovers(scratch)
        clear_tree(scratch)
        end_leftovers(scratch)  # what a thread started as the run ended
        lock.release()
