"""The grading of one submission, in phases: gather its files, build its
queue's server, judge it; each phase says when it is the last."""

import os
import shutil
import tempfile
import time
import traceback
from pathlib import Path

from . import account
from .build import SERVER, class_steps, failed_build_note
from .judge import grading_command
from .limits import (BUILD_FOLDER_BYTES, BUILD_SECONDS, GRADING_SECONDS, GiB,
                     MEMORY_BYTES, MiB, STARVED, TMP_FILES, TRACEBACK_CHARS)
from .outdir import clear_listed, clear_tree, own_files
from .pages import write_report_html
from .processes import Cancelled, read_capped
from .results import Result, write_results_json
from .submissions import TooLarge, copy_sources, fingerprint, gather, queue_missing
from .templates import headers_key
from .text import clipped, lines_of
from .watch import over_build_folder


MEMORY_NOTE = (f"its processes held more than {MEMORY_BYTES // GiB} GiB at once, "
               "and all were stopped")
TMP_FILES_NOTE = f"its /tmp held more than {TMP_FILES} files, and all its processes were stopped"


# How the judge words a unit whose queue ran out of its time, in the line of
# kind "ended" that says how the unit's queue ended.
TIMED_OUT = "did not finish within "


def was_starved(cpu, waited, seconds):
    """Whether processes that ran out of seconds were starved: they got
    little CPU, and the machine kept them ready to run and off it for long.
    Processes that waited on their own (asleep, or on a pipe of their own)
    were not, however little CPU they used; nor were those that kept one
    another waiting on their slot's own cores, using them all the while."""
    return cpu < STARVED * seconds and waited >= STARVED * seconds


def unit_timed_out(read):
    """Whether a unit of the account's ran out of its time."""
    return any(line.kind == "ended" and TIMED_OUT in line.text for line in read.lines)


class Attempt:
    """One grading of one submission: where it works, where it writes, and
    what it found so far."""

    def __init__(self, submission, slot, work, out):
        self.submission = submission
        self.slot = slot
        self.work = work             # its scratch folder
        self.out = out               # its folder in OUT_DIR, once the gate opens
        self.log = work / "build.log"
        self.written = False         # whether OUT_DIR has its folder yet
        self.result = Result(submission.name)
        self.judge_log = work / "judge.log"  # what the judge says on its standard error
        self.started = time.monotonic()
        self.cpu = 0.0               # CPU seconds its processes were seen to use
        self.waited = 0.0            # seconds they were kept ready to run and off the CPU
        self.queue = work / "submission"
        self.build = work / "build"


class Grader:
    def __init__(self, context, out_dir, build_jobs, templates, seed, gate, strict=False):
        self.context = context
        self.out_dir = out_dir
        self.build_jobs = build_jobs
        self.templates = templates  # {key: Template}; the project's own under its key
        self.own_template = None    # the project's own: any queue may start from it
        self.template_deadline = 0.0  # none of the others is waited for past this
        self.judge = None           # the judge's program, once built
        self.checks = None  # [(name, most)], from the project's own queue's account
        self.seed = seed
        self.strict = strict  # the judge's --strict
        self.gate = gate

    @property
    def most(self):
        return sum(most for _, most in self.checks)

    def grade(self, submission, slot, attempt_number):
        """Grades submission in slot; its result, its files written."""
        work = Path(tempfile.mkdtemp(prefix=f"{slot}-{attempt_number}-",
                                     dir=self.context.scratch))
        attempt = Attempt(submission, slot, work, self.out_dir / "submissions" / submission.name)
        result = attempt.result
        try:
            self.run_phases(attempt)
            if not attempt.written:
                self.open_out(attempt)
        finally:
            clear_tree(work)
        if attempt_number:
            result.notes.append("graded again alone: its time ran out while it was starved of CPU")
        result.seconds = time.monotonic() - attempt.started
        self.write_files(attempt)
        return result

    def run_phases(self, attempt):
        result = attempt.result
        try:
            os.chmod(attempt.work, 0o755)
            attempt.log.touch()
            if attempt.submission.note:
                result.notes.append(attempt.submission.note)
            if self.prepare(attempt) and self.build(attempt):
                self.judge_it(attempt)
        except TooLarge as error:
            result.status, result.points, result.score = "files missing", None, 0
            result.notes.append(clipped(str(error)))
        except Cancelled:
            raise
        except Exception as error:  # a fault of ours, never the student's
            if self.context.processes.cancel.is_set():
                raise Cancelled() from error
            result.fail("grader error", clipped(f"{type(error).__name__}: {error}"))
            self.log_fault(attempt, error)
        finally:
            self.context.sandbox.kill_slot(attempt.slot)

    def log_fault(self, attempt, error):
        try:
            with open(attempt.out / "build.log" if attempt.written else attempt.log, "a") as file:
                file.write("grade-class: " +
                           "".join(traceback.format_exception(error))[-TRACEBACK_CHARS:])
        except OSError:
            pass

    def write_files(self, attempt):
        result = attempt.result
        if result.most is None:  # no account of its own: the class's
            result.most = self.most
        try:
            write_results_json(result, attempt.out / "results.json", self.checks)
            write_report_html(result, attempt.out)
        except OSError as error:
            result.fail("grader error", clipped(f"its files could not be written: {error}"))

    def open_out(self, attempt):
        """Once the gate opens: the submission's folder in OUT_DIR, cleared
        of what an earlier run wrote there, with the build's log."""
        self.gate.wait()
        out = attempt.out
        # Its folder stays: others are made beside it meanwhile.
        clear_listed(self.out_dir, own_files(out.name), folders_too=False)
        out.mkdir(parents=True, exist_ok=True)
        attempt.written = True
        (out / "report.txt").touch()
        try:
            shutil.copyfile(attempt.log, out / "build.log")
        except OSError:
            (out / "build.log").touch()

    def template_for(self, queue):
        """The template a queue builds from, and whether it is of the queue's
        own key (then it is built without configuring)."""
        template = self.templates.get(headers_key(queue))
        if template is not None and template.ready_by(self.template_deadline) is not None:
            return template, True
        return self.own_template, False

    def prepare(self, attempt):
        """Gathers the submission's queue into attempt.queue; whether it has one."""
        result = attempt.result
        gathered = gather(attempt.submission, attempt.work)
        result.notes += gathered.notes
        if gathered.files is None:
            result.status = gathered.status
            return False
        copied = copy_sources(gathered.files, attempt.queue)
        missing = queue_missing(copied)
        if missing:
            result.status = "files missing"
            result.notes.append(missing)
            return False
        os.chmod(attempt.queue, 0o755)
        result.fingerprint = fingerprint(attempt.queue)
        return True

    def build(self, attempt):
        """Builds the queue's server in attempt.build; whether it built."""
        sandbox, watcher, slot = self.context.sandbox, self.context.watcher, attempt.slot
        template, same_key = self.template_for(attempt.queue)
        if template is not None:
            sandbox.copy_build(template.folder, attempt.build, slot)
            if same_key:
                template.date(attempt.queue)
        else:
            attempt.build.mkdir()
            sandbox.own(attempt.build, slot)
        steps = class_steps(sandbox.seen(attempt.queue, attempt.build), self.build_jobs, SERVER,
                            self.context.flags)
        if same_key:
            steps = steps[1:]
        watcher.watch_folder(slot, attempt.build)
        try:
            return all(self.build_step(attempt, step) for step in steps)
        finally:
            watcher.watch_folder(slot, None)
            attempt.result.build_seconds = time.monotonic() - attempt.started

    def build_step(self, attempt, step):
        """Runs one build step; whether the build goes on."""
        result, slot = attempt.result, attempt.slot
        # One limit for configure and build together.
        left = BUILD_SECONDS - (time.monotonic() - attempt.started)
        status, cpu, _ = self.context.processes.run(
            self.context.sandbox.build_command(step, slot, attempt.queue, attempt.build),
            left, attempt.log, self.context.watcher, slot)
        attempt.cpu += cpu
        attempt.waited += self.context.watcher.take_waited(slot)
        events = self.context.watcher.take_events(slot)
        # The watch may come too late for a quick step: look once more.
        if "disk" in events or over_build_folder(attempt.build):
            result.status = "did not compile"
            result.notes.append(f"the build folder outgrew {BUILD_FOLDER_BYTES // MiB} MiB")
            return False
        if status is None:
            result.status = "build timed out"
            result.notes.append(f"over {BUILD_SECONDS:g} s")
            result.starved = was_starved(attempt.cpu, attempt.waited, BUILD_SECONDS)
            return False
        if status != 0:
            result.status = "did not compile"
            result.notes.append(clipped(failed_build_note(read_capped(attempt.log))))
            if "memory" in events:
                result.notes.append(f"the build used more than {MEMORY_BYTES // GiB} GiB at once")
            if "files" in events:
                result.notes.append(TMP_FILES_NOTE)
            return False
        return True

    def judge_it(self, attempt):
        """Runs the judge on the built server, once the gate is open. Its
        report comes from its account alone; its standard output, which says
        the same, is not read."""
        result, slot = attempt.result, attempt.slot
        self.open_out(attempt)
        waited = time.monotonic()
        left = GRADING_SECONDS - (waited - attempt.started)
        command = grading_command(self.judge, self.context.sandbox, slot, attempt.build,
                                  self.seed, self.strict)
        attempt.judge_log.touch()
        status, cpu, account_bytes = self.context.processes.run(
            command, left, attempt.judge_log, self.context.watcher, slot, keep_stdout=False)
        result.grading_seconds = time.monotonic() - waited
        judged_waited = self.context.watcher.take_waited(slot)
        attempt.cpu += cpu
        attempt.waited += judged_waited
        read = None
        if status is None:
            result.status = "timed out"
            result.notes.append(f"over {GRADING_SECONDS:g} s in all")
            result.starved = was_starved(attempt.cpu, attempt.waited, GRADING_SECONDS)
        else:
            read = self.take_account(result, status, account_bytes)
            # A unit out of its time while the machine kept its queue from
            # the CPU lost points that were not its to lose.
            result.starved = read is not None and unit_timed_out(read) and \
                was_starved(cpu, judged_waited, result.grading_seconds)
        write_report(attempt.out / "report.txt", read, attempt.judge_log)
        if read is None:
            result.report = [("", line) for line in lines_of(read_capped(attempt.judge_log))]
        events = self.context.watcher.take_events(slot) if status is not None else []
        if "memory" in events:
            result.notes.append(MEMORY_NOTE)
        if "files" in events:
            result.notes.append(TMP_FILES_NOTE)

    def take_account(self, result, status, account_bytes):
        """The points of a graded submission: the self-test's account alone.
        One that is void or missing (the self-test was killed, say) gives 0
        for every check, and so does one of other checks than the class's.
        The account taken, or None."""
        read = account.read_account(account_bytes or b"")
        result.points = [0] * len(self.checks)
        if read is None or [(c.name, c.most) for c in read.checks] != self.checks:
            result.notes.append(f"the self-test ended without its account (exit status {status})")
            result.outputs = ["the self-test ended without its account"] * len(self.checks)
            return None
        result.points = [c.points for c in read.checks]
        result.score, result.most = read.score, read.most
        result.seed = read.seed
        result.model = account.model_of(read)
        result.notes += account.notes_of(read)
        result.outputs = account.check_outputs(read)
        result.cases = account.smallest_cases(read)
        result.report = account.marked_report(read)
        return read


def write_report(path, read, judge_log):
    """report.txt: the report as the account holds it; without an account,
    what the judge said on its standard error, which claims no score."""
    if read is not None:
        with open(path, "w", encoding="utf-8") as file:
            file.write(read.report())
    else:
        shutil.copyfile(judge_log, path)
