"""How a command runs as a submission: in bwrap, as an unprivileged user (a
uid of its own per parallel slot when the grader is root), under limits.
Without the sandbox, under the same limits and the user's rights. The only
place that knows where a sandbox shows the project, the queue and the build."""

import collections
import fcntl
import os
import subprocess
import tempfile
from pathlib import Path

from . import seccomp
from .limits import (CPU_SECONDS, DESCRIPTORS, FILE_BYTES, PROCESS_BYTES, PROCESSES,
                     SANDBOX_NICE, SLOT_TASKS, SLOT_UID_BASE, SLOT_UID_BLOCK, SLOT_UID_BLOCKS,
                     TMP_BYTES)
from .processes import InputFile

# Where a sandbox shows what it is given.
PROJECT_AT = "/project"
QUEUE_AT = "/submission"
BUILD_AT = "/build"
# The descriptor a shell opens the filter on, for a sandbox that a program
# other than this one starts, where no descriptor of ours reaches.
SHELL_FILTER_FD = "9"

# The slot that runs only the project's own queue, built before anyone, and
# the starved, graded alone once every other is done: with no other slot to
# take from, it keeps every core and its sessions' nice, and so has its fair
# share of a machine that others load.
OWN_SLOT = 0

# The paths a command is given: as the sandbox shows them, or as they are.
Layout = collections.namedtuple("Layout", "project queue build")


def cores_of(slot, slots, cores):
    """The cores slot's processes run on, of cores shared by slots slots: a
    part of its own for each while there are enough, else one core that the
    slots take in turn."""
    if slots >= len(cores):
        return [cores[slot % len(cores)]]
    share, extra = divmod(len(cores), slots)
    start = slot * share + min(slot, extra)
    return cores[start:start + share + (1 if slot < extra else 0)]


def autogroup_of(pid):
    """The name of pid's session's autogroup, or None."""
    try:
        with open(f"/proc/{pid}/autogroup") as file:
            return file.read().split()[0]
    except (OSError, IndexError):
        return None


def nice_session(pid, spared=()):
    """Nices the autogroup of pid's session to SANDBOX_NICE, unless it is one
    of spared (the judge's, which a slot's processes share when they are the
    judge's children, out of the sandbox). With autogroups the scheduler
    weighs each session as one against every other, whatever its processes'
    own nice, and a submission may start sessions of its own: each has to be
    niced as it comes. Whether it is niced now (a process gone, one spared,
    or one this user may not renice, is not)."""
    path = f"/proc/{pid}/autogroup"
    try:
        with open(path) as file:
            fields = file.read().split()
            if fields[0] in spared:
                return False
            if int(fields[-1]) >= SANDBOX_NICE:
                return True
        with open(path, "w") as file:
            file.write(str(SANDBOX_NICE))
        return True
    except (OSError, ValueError, IndexError):
        return False


def _uid_of(entry):
    try:
        return entry.stat().st_uid
    except OSError:
        return None


class UidBlock:
    """A block of uids, one a slot, that no other run of the grader holds:
    runs side by side must not share a user, or their limits and kills would
    reach each other. Held with a lock file until the process ends."""

    def __init__(self):
        folder = Path("/run") if os.access("/run", os.W_OK) else Path(tempfile.gettempdir())
        for block in range(SLOT_UID_BLOCKS):
            base = SLOT_UID_BASE + block * SLOT_UID_BLOCK
            fd = os.open(folder / f"grade-class-uids-{base}.lock",
                         os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                continue
            self.base, self.lock = base, fd
            return
        raise OSError("every block of sandbox users is in use by other runs")


class Sandbox:
    def __init__(self, enabled, project, jobs, scratch):
        """project: the copy of the project's parts that builds read; the
        filter's file is written into scratch."""
        self.enabled = enabled
        self.project = project
        self.root = os.geteuid() == 0
        self.own_processes = 0
        if not self.root:
            self.own_processes = sum(1 for e in os.scandir("/proc")
                                     if e.name.isdigit() and _uid_of(e) == os.geteuid())
        self.jobs = jobs
        self.cores = sorted(os.sched_getaffinity(0))  # shared among the slots
        self.uids = UidBlock() if self.root else None
        self.filter = None  # the seccomp filter's file
        program = seccomp.program() if enabled else None
        if program is not None:
            self.filter = scratch / "seccomp.bpf"
            self.filter.write_bytes(program)

    def uid(self, slot):
        return self.uids.base + slot if self.root else os.geteuid()

    def slot_uids(self, slots):
        """The uid each slot's processes run as, for the watch: None when not
        root (every descendant is the slot's then)."""
        return {slot: self.uid(slot) if self.root else None for slot in slots}

    def seen(self, queue, build):
        """The project, queue and build folders as a sandboxed command sees them."""
        if not self.enabled:
            return Layout(str(self.project), str(queue), str(build))
        return Layout(PROJECT_AT, QUEUE_AT, BUILD_AT)

    def limits(self, cpu_seconds):
        # Not root, the process count is the user's own over all the machine:
        # room for every slot's share at once (see process_share).
        processes = PROCESSES if self.root else \
            self.own_processes + (PROCESSES + SLOT_TASKS) * (self.jobs + 1)
        return ["prlimit", f"--fsize={FILE_BYTES}", f"--nproc={processes}",
                f"--as={PROCESS_BYTES}", f"--cpu={cpu_seconds}", "--core=0",
                f"--nofile={DESCRIPTORS}", "--"]

    def as_slot(self, slot):
        """The wrapping every command of slot gets: niced, so that the judge,
        built and run out here, never waits on a submission for CPU (each of
        its sessions is niced too, as the watch finds it), and held to the
        slot's cores, so that no submission can slow another's grading by
        starving it."""
        wrapped = ["nice", "-n", str(SANDBOX_NICE)] + self.limits(CPU_SECONDS) + \
            self.on_own_cores(slot)
        if self.root:
            uid = str(self.uid(slot))
            wrapped += ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                        "--inh-caps=-all", "--bounding-set=-all", "--"]
        return wrapped

    def on_own_cores(self, slot):
        """The wrapping that holds slot's processes to its cores, which they
        and all they start inherit, and the filter keeps them from leaving:
        what one submission runs then takes no CPU from another's grading.
        OWN_SLOT keeps every core."""
        if slot == OWN_SLOT:
            return []
        cores = cores_of(slot - 1, self.jobs, self.cores)
        return ["taskset", "--cpu-list", ",".join(str(core) for core in cores)]

    @staticmethod
    def process_share(command):
        """command, held to PROCESSES processes of its own: set inside the
        sandbox's user namespace, which counts its own processes against it
        apart from every other's, so that even under one user a submission
        that forks all it may takes nothing from another slot's share."""
        return ["prlimit", f"--nproc={PROCESSES}", "--"] + command

    def bwrap(self, own_descriptors):
        """bwrap and what every sandbox shows. Only with own_descriptors is
        there a path back to the sandbox's own descriptors (/proc/self/fd,
        /dev/fd): a build must have none, or a file that includes its own
        standard error waits on it for ever."""
        return ["bwrap", "--unshare-all", "--unshare-user", "--disable-userns",
                "--die-with-parent", "--new-session", "--cap-drop", "ALL", "--clearenv",
                "--setenv", "PATH", "/usr/bin:/bin", "--setenv", "HOME", "/tmp",
                "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib",
                "--symlink", "usr/lib64", "/lib64", "--symlink", "usr/bin", "/bin",
                "--symlink", "usr/sbin", "/sbin",
                "--ro-bind-try", "/etc/alternatives", "/etc/alternatives",
                "--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache",
                # Only what a build needs: no endless device to include.
                "--dir", "/dev", "--dev-bind", "/dev/null", "/dev/null",
                *(["--proc", "/proc", "--symlink", "/proc/self/fd", "/dev/fd"]
                  if own_descriptors else []),
                "--size", str(TMP_BYTES), "--tmpfs", "/tmp"]

    def unsandboxed_tmp(self, build, slot):
        """Without the sandbox, the temporary folder of a build in build: in
        the scratch beside it, which goes with the run, never the user's own,
        where a killed compiler leaves its files."""
        tmp = Path(f"{build}.tmp")
        tmp.mkdir(exist_ok=True)
        self.own(tmp, slot)
        return ["env", f"TMPDIR={tmp}"]

    def build_command(self, command, slot, queue, build):
        """A build step of the queue in queue, in its build folder build: the
        project and the queue read-only, the build folder writable."""
        wrapped = self.as_slot(slot)
        if not self.enabled:
            return wrapped + self.unsandboxed_tmp(build, slot) + command
        wrapped += self.bwrap(False) + ["--ro-bind", str(self.project), PROJECT_AT]
        if queue is not None:
            wrapped += ["--ro-bind", str(queue), QUEUE_AT]
        wrapped += ["--bind", str(build), BUILD_AT, "--chdir", BUILD_AT]
        if self.filter is not None:
            wrapped += ["--seccomp", InputFile(self.filter)]
        return wrapped + ["--remount-ro", "/", "--"] + self.process_share(command)

    def server_command(self, slot, build, program):
        """The queue's server program of the build folder build, for the judge
        to start: the build read-only, and neither the project nor the queue's
        sources in sight. The judge, not this program, starts it, so a shell
        in the slot's user opens the filter."""
        wrapped = self.as_slot(slot)
        if not self.enabled:
            return wrapped + [f"{build}/{program}"]
        if self.filter is not None:
            wrapped += ["/bin/sh", "-c", f'exec "$@" {SHELL_FILTER_FD}<"$0"', str(self.filter)]
        wrapped += self.bwrap(True) + ["--ro-bind", str(build), BUILD_AT, "--chdir", BUILD_AT]
        if self.filter is not None:
            wrapped += ["--seccomp", SHELL_FILTER_FD]
        return wrapped + ["--remount-ro", "/", "--"] + \
            self.process_share([f"{BUILD_AT}/{program}"])

    def own(self, path, slot):
        """Gives path to the slot's user, for it to write."""
        if self.root:
            os.chown(path, self.uid(slot), self.uid(slot))

    def kill_slot(self, slot):
        """Kills whatever still runs as the slot's user. pkill, not a walk of
        /proc in Python, which waits on the lock of every thread here."""
        if not self.root:
            return
        subprocess.run(["pkill", "-KILL", "--euid", str(self.uid(slot))],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def copy_build(self, source, target, slot):
        """Copies a build folder for the slot's user to write. cp, not
        Python's copy: a file at a time, Python's waits on the lock that
        every thread of this program takes."""
        subprocess.run(["cp", "-a", "--", str(source), str(target)], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        if self.root:
            uid = str(self.uid(slot))
            subprocess.run(["chown", "-R", "-h", "-P", f"{uid}:{uid}", "--", str(target)],
                           check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
