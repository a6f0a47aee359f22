#!/usr/bin/env python3
"""The sandbox's deny list and limits, a case each: a class of probes (one
fixture queue, tests/gradeclass/class/probes, whose probe a line of its
source selects) graded in one run of scripts/grade-class, whose reports show
what each probe met; then the limits that need a sandbox of their own: the
CPU limit against threads, and a grader killed outright.

    class_sandbox_test.py
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from classlib import (CPP, POPS_SMALLEST, PROJECT, copy_files, expect, fixture, read_rows,
                      run_checks, run_grade_class)

from gradeclass.cli import available_memory
from gradeclass.grader import MEMORY_NOTE, TMP_FILES_NOTE
from gradeclass.limits import CPU_SECONDS, DESCRIPTORS, GiB
from gradeclass.processes import Processes
from gradeclass.sandbox import Sandbox

# Each call the sandbox refuses, and what the probe is answered: the filter's
# EPERM, or, for a user namespace, the sandbox's own limit of none. Two
# sockets the C library and a build need stay allowed.
CALLS = [("clone(CLONE_NEWUSER)", "ENOSPC"), ("clone3(CLONE_NEWUSER)", "ENOSPC"),
         ("add_key", "EPERM"), ("keyctl", "EPERM"),
         ("bpf", "EPERM"), ("perf_event_open", "EPERM"), ("userfaultfd", "EPERM"),
         ("io_uring_setup", "EPERM"), ("socket(AF_VSOCK)", "EPERM"), ("socket(AF_ALG)", "EPERM"),
         ("socket(AF_NETLINK, NETLINK_KOBJECT_UEVENT)", "EPERM"),
         ("socket(AF_NETLINK, NETLINK_ROUTE)", "allowed"), ("socket(AF_UNIX)", "allowed"),
         ("shmget", "EPERM"), ("semget", "EPERM"), ("msgget", "EPERM"),
         ("memfd_create", "EPERM")]
# The probes graded, each a submission of its name. A probe that the grader
# must stop never prints its line: it shows as the row's note instead.
STOPPED = {"tmpFiles": ("files held in /tmp for 2 s", TMP_FILES_NOTE),
           "burst": ("children of 64 MiB alive after 2 s", MEMORY_NOTE)}
# The burst holds 3.5 GiB were nothing to stop it: never on a machine short of this.
BURST_NEEDS = 5 * GiB
# A file that includes the build's own standard error, from every path to it.
INCLUDES = {"includesProcSelfFd": "/proc/self/fd/2", "includesDevFd": "/dev/fd/2",
            "includesDevStderr": "/dev/stderr"}
# How long the sandbox's processes may outlive a grader killed outright.
OUTLIVED_SECONDS = 5


def probe(name, klass):
    target = fixture("probes", klass / name)
    source = target / CPP
    source.write_text(f'#define PROBE "{name}"\n' + source.read_text())


def probe_lines(out_dir, name):
    """What the probe of submission name said: {what: outcome}."""
    report = (out_dir / "submissions" / name / "report.txt").read_text(errors="replace")
    found = re.findall(r"PROBE: (.*): (.*)$", report, re.MULTILINE)
    return dict(found)


def make_class(root, burst):
    klass = root / "probes"
    for name in ["calls", "addressSpace", "tmpFiles"] + (["burst"] if burst else []):
        probe(name, klass)
    for name, path in INCLUDES.items():
        copy_files(POPS_SMALLEST, klass / name)
        with open(klass / name / CPP, "a") as file:
            file.write(f'#include "{path}"\n')
    return klass


def check_calls(said):
    for call, answer in CALLS:
        expect(said.get(call) == answer, f"{call}: {said.get(call)}, not {answer}")
    opened = said.get("descriptors open at once", "")
    expect(opened.isdigit() and int(opened) <= DESCRIPTORS,
           f"{opened} descriptors open at once, over {DESCRIPTORS}")


def check_probed_class(root):
    """Every call refused, every limit held, in one run: the calls are
    answered as the table says; a reservation past the address space fails
    at once, before any look of the watch; a slot whose /tmp holds too many
    files, or whose many small children hold too much memory together, is
    stopped whole; and no path leads a build to its own standard error."""
    burst = (available_memory() or 0) >= BURST_NEEDS
    if not burst:
        print("check_probed_class: under 5 GiB free, so no burst of children")
    klass = make_class(root, burst)
    out_dir = root / "probeGrades"
    run = run_grade_class(klass, out_dir, "-j", "4", build_seconds=40, seconds=150)
    stderr = run.stderr.decode(errors="replace")
    expect(run.returncode == 0, f"grade-class exited {run.returncode}: {stderr[-3000:]}")
    _, rows, _ = read_rows(out_dir)
    check_calls(probe_lines(out_dir, "calls"))
    calls = rows.get("calls", [""] * 11)
    expect((calls[1], calls[10]) == ("45", "graded"), f"the queue beside the calls: {calls}")
    said = probe_lines(out_dir, "addressSpace").get("reserving 2304 MiB at once")
    expect(said == "ENOMEM", f"a reservation past the address space: {said}")
    for name, (line, note) in STOPPED.items():
        if name == "burst" and not burst:
            continue
        row = rows.get(name, [""] * 12)
        said = probe_lines(out_dir, name)
        expect(line not in said, f"{name} was not stopped: {line}: {said.get(line)}")
        expect(note in row[11], f"{name}: {row}")
    line = len((POPS_SMALLEST / CPP).read_text().splitlines()) + 1
    for name, path in INCLUDES.items():
        row = rows.get(name, [""] * 12)
        expect(row[10:12] == ["did not compile",
                              f"{CPP}:{line}: {path}: No such file or directory"], f"{name}: {row}")


# Threads that spin with the interpreter's lock let go (hashing a large
# buffer lets it go), in a child that ends itself after 90 s of CPU time;
# the parent tells how the child ended, after how much CPU and wall time.
THREADS = """
import hashlib, os, threading, time
started = time.monotonic()
child = os.fork()
if child == 0:
    def spin():
        data = bytes(1 << 24)
        while True:
            hashlib.sha256(data).digest()
    for _ in range(8):
        threading.Thread(target=spin, daemon=True).start()
    while time.process_time() < 90:
        time.sleep(0.1)
    os._exit(0)
_, status, usage = os.wait4(child, 0)
print(os.WTERMSIG(status) if os.WIFSIGNALED(status) else -1,
      usage.ru_utime + usage.ru_stime, time.monotonic() - started)
"""


def check_cpu_limit_counts_threads(root):
    """The CPU limit is CPU time, not clock time: a process whose threads
    spin side by side is stopped once their time together reaches it, well
    before the clock does."""
    if (os.cpu_count() or 1) < 4:
        print("check_cpu_limit_counts_threads: under 4 cores, threads cannot outrun the clock")
        return
    build = root / "threads"
    build.mkdir()
    sandbox = Sandbox(True, PROJECT, 1, root)
    sandbox.own(build, 1)
    log = root / "threads.log"
    log.touch()
    status, _, _ = Processes().run(sandbox.build_command(["python3", "-c", THREADS], 1, None,
                                                         build), 3 * CPU_SECONDS, log)
    said = log.read_text().split()
    expect(status == 0 and len(said) == 3, f"the threads' probe: status {status}: {said}")
    if len(said) == 3:
        signum, cpu, wall = int(said[0]), float(said[1]), float(said[2])
        expect(signum in (signal.SIGXCPU, signal.SIGKILL), f"the threads ended by {signum}")
        expect(0.9 * CPU_SECONDS <= cpu <= CPU_SECONDS + 5,
               f"the threads were stopped after {cpu:.1f} s of CPU in {wall:.1f} s")
        # A loaded machine may give the threads less than a core each: the
        # stop is then the CPU limit's still, but no longer before the clock's.
        if wall >= cpu:
            print(f"check_cpu_limit_counts_threads: the machine gave the threads {cpu:.1f} s "
                  f"of CPU in {wall:.1f} s, so they did not outrun the clock")


# A grader's stand-in: a sandbox that runs a sleeper named by argv[2], from
# a scratch folder argv[1].
HARNESS = """
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[3])
from gradeclass.processes import Processes
from gradeclass.sandbox import Sandbox
scratch = Path(sys.argv[1])
sandbox = Sandbox(True, Path(sys.argv[4]), 1, scratch)
build = scratch / "build"
build.mkdir()
sandbox.own(build, 1)
log = scratch / "log"
log.touch()
command = ["/bin/bash", "-c", f"exec -a {sys.argv[2]} sleep 300"]
Processes().run(sandbox.build_command(command, 1, None, build), 300, log)
"""


def named(name):
    found = []
    for entry in os.scandir("/proc"):
        try:
            with open(f"/proc/{entry.name}/cmdline", "rb") as file:
                if file.read().startswith(name.encode()):
                    found.append(int(entry.name))
        except OSError:
            continue
    return found


def wait_for(holds, seconds):
    deadline = time.monotonic() + seconds
    while not holds() and time.monotonic() < deadline:
        time.sleep(0.1)
    return holds()


def check_grader_killed_outright(root):
    """A grader killed by SIGKILL, which it cannot catch: nothing of its
    sandboxes lives on."""
    scratch = Path(tempfile.mkdtemp(prefix="killed-", dir=root))
    os.chmod(scratch, 0o711)
    name = f"maxpq-probe-sleeper-{os.getpid()}"
    harness = subprocess.Popen([sys.executable, "-c", HARNESS, str(scratch), name,
                                str(PROJECT / "scripts"), str(PROJECT)],
                               stdin=subprocess.DEVNULL)
    try:
        expect(wait_for(lambda: named(name), 30), "the sandbox's sleeper never started")
    finally:
        harness.kill()
        harness.wait()
    gone = wait_for(lambda: not named(name), OUTLIVED_SECONDS)
    expect(gone, f"the sandbox outlived its grader by {OUTLIVED_SECONDS} s: {named(name)}")
    for pid in named(name):
        os.kill(pid, signal.SIGKILL)


def main():
    return run_checks("grade-class, its sandbox", check_probed_class,
                      check_cpu_limit_counts_threads, check_grader_killed_outright)


if __name__ == "__main__":
    sys.exit(main())
