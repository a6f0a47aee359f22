"""Running a command with its output capped, in a session of its own, so
that a cancel or a time limit kills it with all it started.

A command's arguments may hold placeholders for descriptors (an InputFile, a
Capture): each is opened for that run alone and replaced by its number."""

import os
import select
import signal
import subprocess
import threading
import time

from .limits import CANCEL_POLL_SECONDS, DRAIN_SECONDS, LOG_BYTES, LOG_TAIL_BYTES


class Cancelled(Exception):
    """The run was interrupted: this submission gets no row."""


class InputFile:
    """A file the command reads from a descriptor, opened anew for each run:
    a reader such as bwrap reads from wherever a shared offset stands."""

    def __init__(self, path):
        self.path = path

    def open(self):
        return os.open(self.path, os.O_RDONLY), None


class Capture:
    """A pipe the command writes to, whose contents are kept up to cap bytes,
    and returned by run."""

    def __init__(self, cap=LOG_BYTES):
        self.cap = cap

    def open(self):
        read, write = os.pipe()
        return write, read


class Pump(threading.Thread):
    """Copies what a process writes into a file (or, with no path, into
    data), up to a cap; the rest is counted and dropped, and a last line in
    the file says how much."""

    def __init__(self, read_fd, path, cap=LOG_BYTES):
        super().__init__(daemon=True)
        self.read_fd, self.path, self.cap = read_fd, path, cap
        self.kept, self.dropped = 0, 0
        self.stop = threading.Event()
        self.data = bytearray() if path is None else None

    def run(self):
        out = open(self.path, "ab") if self.path is not None else None
        try:
            stopped = None
            while True:
                # Stop is looked at before the wait, not after: what was
                # written before it was set is then seen by this wait, which
                # once stopping only looks, so that a stop costs no wait.
                stopping = self.stop.is_set()
                ready, _, _ = select.select([self.read_fd], [], [],
                                            0 if stopping else CANCEL_POLL_SECONDS)
                if stopping:
                    # A writer that escaped the kill (without the sandbox)
                    # may write on for ever: what comes within a while is kept.
                    stopped = stopped or time.monotonic()
                    if not ready or time.monotonic() - stopped > DRAIN_SECONDS:
                        break
                if not ready:
                    continue
                chunk = os.read(self.read_fd, 1 << 16)
                if not chunk:
                    break
                self.keep(chunk, out)
            if self.dropped and out is not None:
                out.write(f"\n[grade-class: {self.dropped} more bytes dropped: at most "
                          f"{self.cap} are kept]\n".encode())
        finally:
            if out is not None:
                out.close()
            os.close(self.read_fd)

    def keep(self, chunk, out):
        kept = chunk[:max(0, self.cap - self.kept)]
        self.kept += len(kept)
        self.dropped += len(chunk) - len(kept)
        if kept:
            if out is not None:
                out.write(kept)
            else:
                self.data += kept


def read_capped(path):
    """A log a Pump wrote, as text: at most its cap and the line after it."""
    try:
        with open(path, "rb") as file:
            return file.read(LOG_BYTES + LOG_TAIL_BYTES).decode("utf-8", "replace")
    except OSError:
        return ""


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def ended_within(process, seconds, stop=None):
    """Whether process ended within seconds (and before stop, an event, was
    set). Woken by the process's own end, not by polling: a class runs
    thousands of short steps, and each poll's sleep would add to every one."""
    deadline = time.monotonic() + max(seconds, 0.1)
    handle = os.pidfd_open(process.pid)
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or (stop is not None and stop.is_set()):
                return False
            wait = left if stop is None else min(left, CANCEL_POLL_SECONDS / 2)
            ready, _, _ = select.select([handle], [], [], wait)
            if ready:
                process.wait()
                return True
    finally:
        os.close(handle)


class Processes:
    """The commands of one run: the cancel that stops them all, and every
    process group running, for that cancel to kill."""

    def __init__(self):
        self.cancel = threading.Event()
        self.live = set()
        self.lock = threading.Lock()

    def check(self):
        """Raises Cancelled once the run is cancelled."""
        if self.cancel.is_set():
            raise Cancelled()

    def kill_all(self):
        with self.lock:
            for process in list(self.live):
                kill_group(process)

    def run(self, command, seconds, log, watcher=None, slot=None, stop=None,
            keep_stdout=True):
        """Runs command, its output (1 and 2, or 2 alone without keep_stdout)
        into the file log, capped. With
        a watcher, its processes are watched as slot's. Its exit status (None
        when it outran seconds or stop was set, and was then killed with all
        it started), the CPU seconds it was seen to use, and what it wrote to
        its Capture (None without one)."""
        self.check()
        out_r, out_w = os.pipe()
        opened = []  # (placeholder, the child's descriptor, ours)
        try:
            for arg in command:
                if isinstance(arg, (InputFile, Capture)):
                    opened.append((arg, *arg.open()))
            numbers = {id(arg): child for arg, child, _ in opened}
            argv = [str(numbers[id(arg)]) if id(arg) in numbers else arg for arg in command]
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                       stdout=out_w if keep_stdout else subprocess.DEVNULL,
                                       stderr=out_w, start_new_session=True,
                                       pass_fds=tuple(child for _, child, _ in opened))
        except OSError:
            for fd in [out_r] + [ours for _, _, ours in opened if ours is not None]:
                os.close(fd)
            raise
        finally:
            for fd in [out_w] + [child for _, child, _ in opened]:
                os.close(fd)
        pumps = [Pump(out_r, log)] + [Pump(ours, None, arg.cap) for arg, _, ours in opened
                                      if ours is not None]
        for pump in pumps:
            pump.start()
        with self.lock:
            self.live.add(process)
        if watcher is not None:
            watcher.attach(slot, process.pid)
        status = None
        try:
            if ended_within(process, seconds, stop):
                status = process.returncode
        finally:
            kill_group(process)
            process.wait()
            cpu = watcher.detach(slot, process.pid) if watcher is not None else 0.0
            for pump in pumps:
                pump.stop.set()
            for pump in pumps:
                pump.join()
            with self.lock:
                self.live.discard(process)
        self.check()
        captured = bytes(pumps[1].data) if len(pumps) > 1 else None
        return status, cpu, captured
