"""The sandbox's command (gradeclass.sandbox)."""

import os
import subprocess

from classlib import PROJECT, expect

from gradeclass.limits import SANDBOX_NICE
from gradeclass.processes import Processes
from gradeclass.sandbox import Sandbox, cores_of, nice_session


def check_sandbox_below_the_judge(root):
    """What a submission runs is niced below the judge, which runs out here
    and must never wait on a submission for CPU."""
    sandbox = Sandbox(False, PROJECT, 1, root)
    log = root / "nice.log"
    log.touch()
    status, _, _ = Processes().run(sandbox.build_command(["nice"], 1, None, None), 20, log)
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
    """The cores of a Cpus_allowed_list line of /proc/PID/status."""
    cores = []
    for part in text.split(":")[1].strip().split(","):
        first, _, last = part.partition("-")
        cores += range(int(first), int(last or first) + 1)
    return cores


def check_held_to_its_cores(root):
    """A slot's processes run on its cores, and inside the sandbox none can
    move to another."""
    everyone = sorted(os.sched_getaffinity(0))
    if len(everyone) < 2:
        print("check_held_to_its_cores: one core, nothing to hold a slot to")
        return
    sandbox = Sandbox(True, PROJECT, 1, root)
    build = root / "cores"
    build.mkdir()
    sandbox.own(build, 1)
    widen = ",".join(str(core) for core in everyone)
    command = sandbox.build_command(
        ["sh", "-c", f"taskset -p -c {widen} $$ >/dev/null 2>&1; echo moved $?; "
         "grep Cpus_allowed_list /proc/$$/status"], 1, None, build)
    log = root / "cores.log"
    log.touch()
    status, _, _ = Processes().run(command, 20, log)
    lines = log.read_text().splitlines()
    expect(status == 0 and len(lines) == 2 and lines[0] == "moved 1" and
           allowed_cores(lines[1]) == cores_of(1, 2, everyone),
           f"a sandboxed slot's cores: status {status}, {lines}, not {cores_of(1, 2, everyone)}")


def check_sessions_niced(_root):
    """A session of a slot's is niced as one, as the scheduler weighs it."""
    process = subprocess.Popen(["sleep", "20"], start_new_session=True)
    try:
        niced = nice_session(process.pid)
        with open(f"/proc/{process.pid}/autogroup") as file:
            shown = file.read().split()
    finally:
        process.kill()
        process.wait()
    expect((niced or os.geteuid() != 0) and (not niced or shown[-1] == str(SANDBOX_NICE)),
           f"a session niced: {niced}, its autogroup {shown}")


CHECKS_HERE = [check_slot_cores, check_held_to_its_cores, check_sessions_niced, check_sandbox_below_the_judge, check_layout]
