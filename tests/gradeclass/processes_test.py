"""Running a command (gradeclass.processes): its output capped, a stop
obeyed, a cancel raised."""

import fcntl
import os
import threading
import time

from classlib import expect

from gradeclass import processes
from gradeclass.limits import SANDBOX_NICE
from gradeclass.processes import Cancelled, Capture, InputFile, Processes, Pump
from gradeclass.watch import Watcher


def check_output_cap(root):
    """What a process writes is kept up to 1 MiB, with a line for the rest."""
    log = root / "capped.log"
    log.touch()
    status, _, _ = Processes().run(["sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x"], 60,
                                   log)
    data = log.read_bytes()
    line = b"\n[grade-class: 1951424 more bytes dropped: at most 1048576 are kept]\n"
    expect(status == 0 and data == b"x" * (1 << 20) + line,
           f"a capped log: status {status}, {len(data)} bytes ending {data[-100:]!r}")


def check_run_stops(root):
    """A command is killed at once when its stop is set."""
    stop = threading.Event()
    threading.Timer(0.5, stop.set).start()
    started = time.monotonic()
    status, _, _ = Processes().run(["sleep", "60"], 20, root / "stopped.log", stop=stop)
    took = time.monotonic() - started
    expect(status is None and took < 5, f"a stopped command: status {status} after {took:.1f} s")


def check_descriptors(root):
    """A command's placeholders become descriptors of its own: a file it
    reads, and a pipe whose contents run returns apart from the log."""
    given = root / "given.txt"
    given.write_text("from the file\n")
    log = root / "descriptors.log"
    log.touch()
    status, _, captured = Processes().run(
        ["sh", "-c", 'cat <&"$0" >&"$1"; echo logged', InputFile(given), Capture()], 20, log)
    expect(status == 0 and captured == b"from the file\n" and log.read_text() == "logged\n",
           f"descriptors: status {status}, captured {captured!r}, log {log.read_text()!r}")


def check_cancel(root):
    """A cancelled run starts nothing more."""
    processes = Processes()
    processes.cancel.set()
    log = root / "cancelled.log"
    log.touch()
    try:
        processes.run(["echo", "started"], 20, log)
        expect(False, "a cancelled run's command ended as any other")
    except Cancelled:
        pass
    expect(log.read_text() == "", f"a cancelled run started a command: {log.read_text()!r}")


def check_pump_drains(_root):
    """What was written before a pump is stopped is kept, whenever the stop
    comes: as the pump waited in vain, with the account written just then,
    or between two reads of an account that takes several."""
    long_account = bytes(range(256)) * 800  # 200 KiB: four reads and more
    cases = [("as it waited in vain", 1, b"the account\n"), ("between two reads", 2, long_account)]
    real_select = processes.select.select
    for what, at, account in cases:
        read_fd, write_fd = os.pipe()
        fcntl.fcntl(write_fd, fcntl.F_SETPIPE_SZ, 1 << 20)  # the whole account waits in it
        pump = Pump(read_fd, None)
        calls = []

        def late(readers, writers, errors, timeout):
            calls.append(timeout)
            if len(calls) == at == 1:  # the wait ends with nothing; then it comes, and the stop
                os.write(write_fd, account)
                pump.stop.set()
                return [], [], []
            if len(calls) == at:  # one read done, and the rest waiting
                pump.stop.set()
            return real_select(readers, writers, errors, timeout)

        if at > 1:
            os.write(write_fd, account)
        processes.select.select = late
        try:
            pump.start()
            pump.join(10)
        finally:
            processes.select.select = real_select
            os.close(write_fd)
        kept = bytes(pump.data or b"")
        expect(not pump.is_alive() and kept == account,
               f"a pump stopped {what} kept {len(kept)} of {len(account)} bytes")


def check_waits_counted(root):
    """The watch counts how long a run's processes were kept ready to run and
    off the CPU (two spinners on one core), never how long they slept."""
    watcher = Watcher({1: None})
    watcher.start()
    log = root / "waits.log"
    log.touch()
    spin = "timeout 1.5 sh -c 'while :; do :; done'"
    core = str(min(os.sched_getaffinity(0)))
    cases = [(["taskset", "--cpu-list", core, "sh", "-c", f"{spin} & {spin} & wait"], True),
             (["sleep", "1.5"], False)]
    for command, kept_off in cases:
        Processes().run(command, 20, log, watcher, 1)
        waited = watcher.take_waited(1)
        expect((waited >= 0.4) == kept_off, f"{command[-1]}: kept off the CPU {waited:.2f} s")


def check_sessions_niced_as_found(root):
    """A session that a slot's process starts is niced as a whole as the
    watch finds it, but in slot 0, the project's own and the starved graded
    alone. Not root, the kernel may not let the grader renice at all."""
    watcher = Watcher({0: None, 1: None})
    watcher.start()
    for slot, nice in ((1, SANDBOX_NICE), (0, 0)):
        log = root / f"session{slot}.log"
        log.touch()
        Processes().run(["setsid", "-w", "sh", "-c", "sleep 1; cat /proc/self/autogroup"], 20,
                        log, watcher, slot)
        shown = log.read_text().split()
        expect(shown[-1:] == [str(nice)] or (os.geteuid() != 0 and shown[-1:] == ["0"]),
               f"a session of slot {slot}'s: {shown}")


CHECKS_HERE = [check_pump_drains, check_output_cap, check_run_stops, check_descriptors, check_cancel,
               check_waits_counted, check_sessions_niced_as_found]
