"""A class's grading, in phases: prepare (the judge, the project's own build
and the templates, all at once), the gate (the project's own queue graded,
OUT_DIR prepared), grade (every submission, building from the start and
judged once the gate opens), regrade the starved alone, and finalize (the
grades, the page, the summary)."""

import concurrent.futures
import errno
import os
import shutil
import sys
import tempfile
import threading
import time
from pathlib import Path
from queue import Empty, Queue

from .account import read_account
from .build import SERVER, class_flags
from .context import Context
from .grader import Grader
from .judge import build_judge, grading_command
from .limits import (CANCEL_POLL_SECONDS, CANNOT_START_CHARS, GRADING_SECONDS, LOOK_SECONDS,
                     SLOTS_PER_TEMPLATE, STOP_WAIT_SECONDS, TEMPLATE_WAIT)
from .outdir import kept_names, prepare_out_dir, write_marker
from .pages import write_index, write_report_html
from .processes import Cancelled, read_capped
from .results import Result, result_from_json, write_grades, write_results_json
from .sandbox import Sandbox
from .stats import same_sources, summary
from .submissions import copy_sources
from .templates import (Template, build_template, headers_key, look_at_headers,
                        start_shared_templates)
from .text import by_name, clipped, shown
from .watch import Watcher

# What the sandbox shows of the project: what the grade preset builds from.
PROJECT_PARTS = ["CMakeLists.txt", "CMakePresets.json", "src", "bench"]


class Gate:
    """Opens once the project's own queue is graded and OUT_DIR prepared.
    Submissions build before it opens, but nothing of theirs is written to
    OUT_DIR until then: a run that cannot grade leaves OUT_DIR as it was."""

    def __init__(self, cancel):
        self.cancel = cancel
        self.event = threading.Event()
        self.opened = False

    def open(self):
        self.opened = True
        self.event.set()

    def close(self):
        """For good: the run cannot go on."""
        self.event.set()

    def wait(self):
        while not self.event.wait(CANCEL_POLL_SECONDS):
            if self.cancel.is_set():
                raise Cancelled()
        if not self.opened or self.cancel.is_set():
            raise Cancelled()


class Background(threading.Thread):
    """Runs function meanwhile, in a thread of its own."""

    def __init__(self, function, cancel):
        super().__init__(daemon=True)
        self.function = function
        self.cancel = cancel
        self.value, self.error = None, None
        self.start()

    def run(self):
        try:
            self.value = self.function()
        except BaseException as error:  # raised again where the result is taken
            self.error = error

    def result(self):
        """What function returned, once it has; what it raised, raised."""
        while self.is_alive():
            self.join(CANCEL_POLL_SECONDS)
            if self.cancel.is_set():
                raise Cancelled()
        if self.error is not None:
            raise self.error
        return self.value


def cannot_start(why):
    """Says that nobody is graded, and why; the run's exit status."""
    print("grade-class: the sandbox or the self-test cannot start, so no one is graded:\n" +
          why[-CANNOT_START_CHARS:], file=sys.stderr)
    return 2


def copy_project(source, scratch):
    """The project's parts that a build reads, copied: the sandbox's user can
    read them wherever the project lies, and no edit during the run is seen."""
    project = scratch / "project"
    project.mkdir()
    for part in PROJECT_PARTS:
        if (source / part).is_dir():
            shutil.copytree(source / part, project / part, symlinks=True,
                            ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy(source / part, project / part)
    for folder, dirs, files in os.walk(project):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)
    return project


def own_queue(scratch, project):
    queue = scratch / "own-queue"
    folder = project / "src" / "queue"
    copy_sources({n: folder / n for n in os.listdir(folder)}, queue)
    os.chmod(queue, 0o755)
    return queue


class Heard:
    """A standard stream that goes quiet once nobody reads it (| head, a
    terminal closed): a run whose output is lost still grades everyone,
    writes every file, and exits as it would have."""

    def __init__(self, stream):
        self.stream = stream
        self.quiet = stream is None  # a descriptor closed from the start

    def write(self, text):
        if not self.quiet:
            try:
                self.stream.write(text)
            except (OSError, ValueError):
                self.go_quiet()
        return len(text)

    def flush(self):
        if not self.quiet:
            try:
                self.stream.flush()
            except (OSError, ValueError):
                self.go_quiet()

    def isatty(self):
        return not self.quiet and self.stream.isatty()

    def go_quiet(self):
        self.quiet = True
        # What the stream still buffers is flushed at exit: into nothing,
        # rather than failing there.
        try:
            null = os.open(os.devnull, os.O_WRONLY)
            try:
                os.dup2(null, self.stream.fileno())
            finally:
                os.close(null)
        except (OSError, ValueError):
            pass

    def __getattr__(self, name):
        return getattr(self.stream, name)


# The errors of a disk with no room left for OUT_DIR's files.
FULL = (errno.ENOSPC, errno.EDQUOT)


def is_full(error):
    return isinstance(error, OSError) and error.errno in FULL


def no_room(folder):
    """Whether the file system of folder has no block or no inode left."""
    try:
        info = os.statvfs(folder)
    except OSError:
        return False
    # A file system that counts no inodes says it has none free.
    return (info.f_blocks > 0 and info.f_bavail == 0) or \
        (info.f_files > 0 and info.f_favail == 0)


class Settings:
    """What the command line asked of a run."""

    def __init__(self, project, class_dir, out_dir, jobs, seed, only, sandbox_on, strict=False):
        self.project = project        # the project's own sources
        self.class_dir = class_dir
        self.out_dir = out_dir
        self.jobs = jobs
        self.seed = seed
        self.only = only              # regrade these into an earlier run's OUT_DIR, or None
        self.sandbox_on = sandbox_on
        self.strict = strict          # the judge's --strict


class ClassRun:
    def __init__(self, settings, submissions, kept_files, scratch, processes, received, started):
        self.settings = settings
        self.submissions = submissions
        self.kept_files = kept_files  # what OUT_DIR's marker lists
        self.scratch = scratch
        self.processes = processes
        self.received = received      # the signals that interrupted the run
        self.started = started
        self.cancel = processes.cancel
        self.gate = Gate(self.cancel)
        self.free_slots = Queue()     # slot 0 is the project's own; submissions take 1 to jobs
        self.results = {}
        self.previous = {}            # kept from an earlier run, for --only
        self.names_written = {s.name for s in submissions}
        self.lock = threading.Lock()
        self.terminal = sys.stderr.isatty()
        self.context = None
        self.grader = None
        self.judge = None
        self.own = None
        self.own_dir = None
        self.own_log = scratch / "template.log"
        self.checks = None
        self.pool = None
        self.futures = {}
        self.full = None              # the write that found OUT_DIR full

    @property
    def most(self):
        return sum(most for _, most in self.checks)

    def run(self):
        """The whole run, a full OUT_DIR included; its exit status."""
        try:
            return self.go()
        except OSError as error:
            if not is_full(error) or self.checks is None:
                raise
            self.full = self.full or error
        return self.kept_elsewhere()

    def go(self):
        """The whole run; its exit status."""
        status = self.prepare()
        if status is not None:
            return status
        self.start_grading()
        status = self.pass_gate()
        if status is not None:
            return status
        starved = self.grade()
        self.regrade(starved)
        return self.finalize()

    def interrupted_status(self):
        return 128 + self.received[0]

    # ------------------------------------------------------------ prepare

    def prepare(self):
        """Builds the judge and the project's own queue, and looks ahead at
        the submissions' headers for templates, all at once. None, or the
        run's exit status when it cannot go on."""
        settings, scratch = self.settings, self.scratch
        jobs = settings.jobs
        try:
            project = copy_project(settings.project, scratch)
            sandbox = Sandbox(settings.sandbox_on, project, jobs, scratch)
            watcher = Watcher(sandbox.slot_uids(range(jobs + 1)))
            watcher.start()
            self.context = context = Context(self.processes, sandbox, watcher, scratch,
                                             class_flags(project))
            self.judge = Background(lambda: build_judge(context, project), self.cancel)
            self.own_dir = own_queue(scratch, project)
            self.own = own = Template(headers_key(self.own_dir))
            self.own_log.touch()

            def build_own():
                try:
                    return build_template(own, context, self.own_dir, scratch / "template", 0,
                                          SERVER, self.own_log)
                finally:
                    own.done.set()

            own_built = Background(build_own, self.cancel)
            self.stop_templates = threading.Event()
            templates = {}
            self.use_templates = sandbox.enabled and not os.environ.get("MAXPQ_GRADE_NO_TEMPLATE")
            if self.use_templates:
                counts, samples = look_at_headers(self.submissions, scratch / "look",
                                                  LOOK_SECONDS, self.cancel)
                templates = start_shared_templates(
                    counts, samples, own.key, list(range(1, jobs + 1)), context,
                    self.stop_templates, self.free_slots, max(1, jobs // SLOTS_PER_TEMPLATE))
                templates[own.key] = own
            else:
                for slot in range(1, jobs + 1):
                    self.free_slots.put(slot)
            self.templates = templates
            if not own_built.result():
                return cannot_start(read_capped(self.own_log))
        except Cancelled:
            return self.interrupted_status()
        except OSError as error:
            print(f"grade-class: cannot start: {error}", file=sys.stderr)
            return 2
        return None

    # ------------------------------------------------------------ grade

    def start_grading(self):
        """Starts every submission's grading: each builds at once, and waits
        for the gate to be judged."""
        # A daemon: the run's end waits for no template.
        give_up = threading.Timer(TEMPLATE_WAIT, self.stop_templates.set)
        give_up.daemon = True
        give_up.start()
        jobs = self.settings.jobs
        build_jobs = max(1, (os.cpu_count() or 1) // min(jobs, len(self.submissions)))
        self.grader = grader = Grader(self.context, self.settings.out_dir, build_jobs,
                                      self.templates, self.settings.seed, self.gate,
                                      self.settings.strict)
        grader.own_template = self.own if self.use_templates else None
        grader.template_deadline = time.monotonic() + TEMPLATE_WAIT
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)
        self.futures = {self.pool.submit(self.grade_one, s): s for s in self.submissions}

    def take_slot(self):
        while True:
            try:
                return self.free_slots.get(timeout=CANCEL_POLL_SECONDS)
            except Empty:
                if self.cancel.is_set():
                    raise Cancelled()

    def grade_one(self, submission):
        slot = self.take_slot()
        try:
            result = self.grader.grade(submission, slot, 0)
        finally:
            self.free_slots.put(slot)
        if not result.starved:
            self.finished(result)
        return result

    def finished(self, result):
        with self.lock:
            if self.cancel.is_set():
                return
            if result.status == "grader error" and no_room(self.settings.out_dir):
                # Its files could not be written: the disk's fault, not its own.
                self.out_full(OSError(errno.ENOSPC, os.strerror(errno.ENOSPC)))
                return
            self.results[result.name] = result
            if self.terminal:
                sys.stderr.write(f"\rgraded {len(self.results)}/{len(self.submissions)}, "
                                 f"{time.monotonic() - self.started:.0f} s elapsed   ")
            else:
                print(f"{shown(result.name)}: {result.status}, {result.score} points, "
                      f"{result.seconds:.1f} s", flush=True)
            try:
                write_marker(self.settings.out_dir, sorted(self.names_written))
            except OSError as error:
                if not is_full(error):
                    raise
                self.out_full(error)

    def out_full(self, error):
        """OUT_DIR has no room for what is finished: the run stops, and what
        it keeps in memory is written elsewhere (kept_elsewhere)."""
        self.full = self.full or error
        self.cancel.set()

    def kept_elsewhere(self):
        """After a write in OUT_DIR failed for want of room: every grading
        stopped, and the rows kept in memory written where there is room, if
        anywhere. The run's exit status."""
        if self.pool is not None:
            self.stop_all()
        everything = dict(self.previous)
        everything.update(self.results)
        folder = None
        rows = f"{len(everything)} rows kept in memory were" if len(everything) != 1 else \
            "1 row kept in memory was"
        try:
            folder = Path(tempfile.mkdtemp(prefix="grade-class-rows-"))
            write_grades(list(everything.values()), self.checks, folder)
            kept = f"{rows} written to {folder / 'grades.csv'}"
        except OSError as error:
            kept = f"{rows} lost ({error.strerror})"
            if folder is not None:
                shutil.rmtree(folder, ignore_errors=True)
        if self.terminal:
            sys.stderr.write("\n")
        print(f"grade-class: OUT_DIR {self.settings.out_dir} is full ({self.full.strerror}): "
              f"{kept}", file=sys.stderr)
        return 2

    def stop_all(self):
        self.gate.close()
        self.cancel.set()
        self.processes.kill_all()
        for slot in range(self.settings.jobs + 1):
            self.context.sandbox.kill_slot(slot)
        self.pool.shutdown(wait=False, cancel_futures=True)
        # What runs has nothing left to wait for; let it stop writing.
        concurrent.futures.wait(list(self.futures), timeout=STOP_WAIT_SECONDS)

    # ------------------------------------------------------------ the gate

    def grade_own_queue(self):
        """Grades the project's own queue, built in its template: the checks,
        or None and why. Anything short of full marks for the project's
        correct queue means the sandbox or the self-test is broken, and that
        every grade would be wrong."""
        command = grading_command(self.grader.judge, self.context.sandbox, 0, self.own.folder,
                                  None)
        status, _, data = self.processes.run(command, GRADING_SECONDS, self.own_log,
                                             self.context.watcher, 0, keep_stdout=False)
        self.context.sandbox.kill_slot(0)
        account = read_account(data or b"")
        log = read_capped(self.own_log)
        if account is None:
            return None, log + f"\n(exit status {status}, no account)"
        if account.score != account.most:
            return None, (log + account.report() + f"\n(the project's own queue got "
                          f"{account.score} of {account.most}: the sandbox or the self-test "
                          "is broken)")
        return [(c.name, c.most) for c in account.checks], ""

    def pass_gate(self):
        """The judge built and the project's own queue given full marks,
        OUT_DIR prepared: the gate opens. None, or the run's exit status
        when it cannot go on."""
        settings = self.settings
        try:
            self.grader.judge, failure = self.judge.result()
            checks = None
            if self.grader.judge is None:
                failure = "the judge cannot be built:\n" + failure
            else:
                checks, failure = self.grade_own_queue()
        except Cancelled:
            self.stop_all()
            return self.interrupted_status()
        if checks is None:
            self.stop_all()
            return cannot_start(failure)
        keep = settings.only is not None
        if not prepare_out_dir(settings.out_dir, self.kept_files, keep):
            self.stop_all()
            return 2
        if keep:
            for name in kept_names(self.kept_files):
                kept = result_from_json(settings.out_dir / "submissions" / name /
                                        "results.json", checks)
                if kept is not None:
                    self.previous[name] = kept
        self.names_written |= set(self.previous)
        self.checks = self.grader.checks = checks
        write_marker(settings.out_dir, sorted(self.names_written))
        self.gate.open()
        return None

    def grade(self):
        """Waits for every grading; the submissions that were starved."""
        starved = []
        while self.futures and not self.cancel.is_set():
            done, _ = concurrent.futures.wait(list(self.futures), timeout=CANCEL_POLL_SECONDS,
                                              return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                submission = self.futures.pop(future)
                try:
                    result = future.result()
                except Cancelled:
                    continue
                except Exception as error:  # a fault outside a submission's own grading
                    result = Result(submission.name)
                    result.fail("grader error", clipped(str(error)))
                    self.finished(result)
                    continue
                if result.starved:
                    starved.append(submission)
        return starved

    def regrade(self, starved):
        """Those whose time ran out while they had little CPU: once more, alone."""
        for submission in starved:
            if self.cancel.is_set():
                break
            try:
                result = self.grader.grade(submission, 0, 1)
            except Cancelled:
                break
            result.starved = False
            self.finished(result)

    # ------------------------------------------------------------ finalize

    def write_class_files(self, everything, interrupted):
        out_dir = self.settings.out_dir
        write_grades(everything, self.checks, out_dir)
        write_index(everything, self.checks, out_dir, interrupted,
                    time.monotonic() - self.started, self.most)

    def finalize(self):
        """The grades and the page, with the same sources noted; the summary;
        the run's exit status."""
        if self.full is not None:
            raise self.full
        if self.cancel.is_set():
            self.stop_all()
        else:
            self.pool.shutdown()
        if self.terminal:
            sys.stderr.write("\n")
        interrupted = bool(self.received)
        everything = dict(self.previous)
        everything.update(self.results)
        everything = list(everything.values())
        out_dir = self.settings.out_dir
        self.write_class_files(everything, interrupted)
        write_marker(out_dir, sorted({r.name for r in everything} | self.names_written))
        for group in same_sources(everything):
            for result in everything:
                if result.name in group and result.name in self.results:
                    others = ", ".join(shown(n) for n in group if n != result.name)
                    result.notes.append(f"same sources as {others}")
                    out = out_dir / "submissions" / result.name
                    write_results_json(result, out / "results.json", self.checks)
                    write_report_html(result, out)
        self.write_class_files(everything, interrupted)
        summary(by_name(everything), time.monotonic() - self.started, interrupted, self.most)
        return self.interrupted_status() if self.received else 0
