"""The sandbox's command (gradeclass.sandbox)."""

import os
from pathlib import Path

from classlib import PROJECT, expect

from gradeclass.cli import default_jobs
from gradeclass.limits import GiB
from gradeclass.processes import Processes
from gradeclass.sandbox import Sandbox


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


CHECKS_HERE = [check_sandbox_below_the_judge, check_layout, check_unsandboxed_temporaries,
               check_default_jobs]
