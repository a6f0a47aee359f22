"""The sandbox's command (gradeclass.sandbox)."""

import os
import subprocess
from pathlib import Path

from classlib import PROJECT, expect

from gradeclass.cli import default_jobs
from gradeclass.limits import GiB, PROCESSES, SANDBOX_NICE
from gradeclass.processes import Processes
from gradeclass.sandbox import Sandbox, autogroup_of, cores_of, nice_session


def check_sandbox_below_the_judge(root):
    """What a submission runs is niced below the judge, which runs out here
    and must never wait on a submission for CPU."""
    sandbox = Sandbox(False, PROJECT, 1, root)
    log = root / "nice.log"
    log.touch()
    build = root / "niced"
    build.mkdir()
    status, _, _ = Processes().run(sandbox.build_command(["nice"], 1, None, build), 20, log)
    expect(status == 0 and log.read_text() == f"{os.nice(0) + 10}\n",
           f"a submission's niceness: status {status}, {log.read_text()!r}")


def check_layout(root):
    """A sandboxed command sees the project, the queue and the build where
    the sandbox shows them; without it, where they are."""
    queue, build = root / "q", root / "b"
    seen = Sandbox(False, PROJECT, 1, root).seen(queue, build)
    expect(seen == (str(PROJECT), str(queue), str(build)), f"unsandboxed: {seen}")
    sandboxed = Sandbox(False, PROJECT, 1, root)
    sandboxed.enabled = True
    seen = sandboxed.seen(queue, build)
    command = sandboxed.build_command(["true"], 1, queue, build)
    binds = [command[i + 1:i + 3] for i, a in enumerate(command)
             if a in ("--bind", "--ro-bind") and command[i + 1] != "/usr"]
    expect(binds == [[str(PROJECT), seen.project], [str(queue), seen.queue],
                     [str(build), seen.build]], f"the binds of a build: {binds}")


def check_unsandboxed_temporaries(root):
    """Without the sandbox a build's temporaries go to a folder in the
    scratch beside its build folder, which the run removes: a compiler
    killed mid-build leaves nothing in the user's own temporary folder."""
    build = root / "tmpdir" / "build"
    build.mkdir(parents=True)
    log = root / "tmpdir.log"
    log.touch()
    command = Sandbox(False, PROJECT, 1, root).build_command(
        ["sh", "-c", 'echo "$TMPDIR"'], 1, None, build)
    status, _, _ = Processes().run(command, 20, log)
    told = log.read_text().strip()
    expect(status == 0 and told == f"{build}.tmp" and Path(told).is_dir(),
           f"an unsandboxed build's TMPDIR: status {status}, {told!r}")


def check_default_jobs(root):
    """The default -j: the cores, or what the available memory holds of
    2.5 GiB shares once 3 GiB are kept aside, and never fewer than 1."""
    cases = [(16, 23 * GiB, 8), (4, 23 * GiB, 4), (16, 8 * GiB, 2), (16, 8 * GiB - 1, 1),
             (16, 5 * GiB, 1), (16, 2 * GiB, 1), (16, None, 16)]
    for cores, available, jobs in cases:
        got = default_jobs(cores, available)
        expect(got == jobs, f"-j of {cores} cores and {available} bytes: {got}, not {jobs}")


def check_slot_cores(_root):
    """The cores are split among the slots, every core used and none shared
    while there are enough; with more slots than cores, they take turns."""
    cases = [((0, 4, [0, 1, 2, 3, 4, 5, 6, 7]), [0, 1]), ((3, 4, [0, 1, 2, 3, 4, 5, 6, 7]), [6, 7]),
             ((0, 3, [0, 1, 2, 3, 4]), [0, 1]), ((1, 3, [0, 1, 2, 3, 4]), [2, 3]),
             ((2, 3, [0, 1, 2, 3, 4]), [4]), ((0, 1, [2, 5]), [2, 5]),
             ((3, 3, [4, 7]), [7]), ((2, 3, [4, 7]), [4])]
    for arguments, cores in cases:
        got = cores_of(*arguments)
        expect(got == cores, f"the cores of slot {arguments}: {got}, not {cores}")


def allowed_cores(text):
    """The cores of a Cpus_allowed_list line of /proc/PID/status, or of
    taskset's "current affinity list" line."""
    cores = []
    for part in text.split(":")[1].strip().split(","):
        first, _, last = part.partition("-")
        cores += range(int(first), int(last or first) + 1)
    return cores


def check_held_to_its_cores(root):
    """A slot's processes run on its cores (the second slot's, of two), and
    inside the sandbox none can move to another; slot 0's run on every core."""
    everyone = sorted(os.sched_getaffinity(0))
    if len(everyone) < 2:
        print("check_held_to_its_cores: one core, nothing to hold a slot to")
        return
    sandbox = Sandbox(True, PROJECT, 2, root)
    build = root / "cores"
    build.mkdir()
    sandbox.own(build, 2)
    widen = ",".join(str(core) for core in everyone)
    command = sandbox.build_command(
        ["sh", "-c", f"taskset -p -c {widen} $$ >/dev/null 2>&1; echo moved $?; "
         "taskset -c -p $$"], 2, None, build)
    log = root / "cores.log"
    log.touch()
    status, _, _ = Processes().run(command, 20, log)
    lines = log.read_text().splitlines()
    expect(status == 0 and len(lines) == 2 and lines[0] == "moved 1" and
           allowed_cores(lines[1]) == cores_of(1, 2, everyone),
           f"a sandboxed slot's cores: status {status}, {lines}, not {cores_of(1, 2, everyone)}")
    # Slot 0, the project's own and the starved graded alone, keeps them all.
    status, _, _ = Processes().run(Sandbox(False, PROJECT, 2, root).build_command(
        ["grep", "Cpus_allowed_list", "/proc/self/status"], 0, None, None), 20, log)
    lines = log.read_text().splitlines()
    expect(status == 0 and allowed_cores(lines[-1]) == everyone,
           f"slot 0's cores: status {status}, {lines[-1:]}")


def check_sessions_niced(_root):
    """A session of a slot's is niced as one, as the scheduler weighs it;
    the judge's, spared, is not."""
    for spare, niced_to in ((False, str(SANDBOX_NICE)), (True, "0")):
        process = subprocess.Popen(["sleep", "20"], start_new_session=True)
        try:
            niced = nice_session(process.pid, {autogroup_of(process.pid)} if spare else ())
            with open(f"/proc/{process.pid}/autogroup") as file:
                shown = file.read().split()
        finally:
            process.kill()
            process.wait()
        # Not root, the kernel may not let the grader renice at all.
        expect(niced != spare or os.geteuid() != 0, f"spared {spare}: niced {niced}")
        expect(shown[-1] == (niced_to if niced else "0"), f"spared {spare}: its autogroup {shown}")


# Forks until it may not, says how many, and holds them for argv[1] seconds.
FORKER = """
import os, sys, time
forked = 0
while forked < 1000:
    try:
        child = os.fork()
    except OSError:
        break
    if child == 0:
        time.sleep(float(sys.argv[1]))
        os._exit(0)
    forked += 1
print(forked, flush=True)
"""

# Run as the grader's user, not root: two slots' sandboxes, the first of
# which forks all it may and holds on while the second forks all it can.
SHARES_HELD = """
import sys, threading, time
from pathlib import Path
sys.path.insert(0, sys.argv[1])
from gradeclass.processes import Processes
from gradeclass.sandbox import Sandbox

scratch, forker = Path(sys.argv[2]), sys.argv[4]
sandbox = Sandbox(True, Path(sys.argv[3]), 2, scratch)


def fork_all(slot, hold):
    build = scratch / f"build{slot}"
    build.mkdir()
    log = scratch / f"forked{slot}.log"
    log.touch()
    Processes().run(sandbox.build_command(["python3", "-c", forker, str(hold)], slot, None,
                                          build), 30, log)


hog = threading.Thread(target=fork_all, args=(1, 6))
hog.start()
time.sleep(2)
fork_all(2, 0.5)
hog.join()
"""


def check_process_share(root):
    """Not root, one user runs every slot: each slot's sandbox has a share
    of processes of its own, which a submission that forks all it may cannot
    pass, and which it leaves whole to the next slot. As root the check runs
    as nobody."""
    scratch = root / "shares"
    scratch.mkdir()
    as_user = []
    if os.geteuid() == 0:
        os.chmod(scratch, 0o777)
        as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
    run = subprocess.run(as_user + ["/usr/bin/python3", "-c", SHARES_HELD,
                                    str(PROJECT / "scripts"), str(scratch), str(PROJECT), FORKER],
                         capture_output=True, text=True, timeout=60)
    forked = [(scratch / f"forked{slot}.log").read_text().strip() if
              (scratch / f"forked{slot}.log").exists() else "" for slot in (1, 2)]
    # Each its share, no more, but for the sandbox's own and the forker itself.
    expect(run.returncode == 0 and
           all(n.isdigit() and PROCESSES - 4 <= int(n) < PROCESSES for n in forked),
           f"two slots' shares under one user: forked {forked}, {run.stderr[-1000:]}")


CHECKS_HERE = [check_sandbox_below_the_judge, check_layout, check_unsandboxed_temporaries,
               check_default_jobs, check_process_share, check_slot_cores,
               check_held_to_its_cores, check_sessions_niced]
