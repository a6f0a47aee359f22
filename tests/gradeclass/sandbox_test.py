"""The sandbox's command (gradeclass.sandbox)."""

import os

from classlib import PROJECT, expect

from gradeclass.processes import Processes
from gradeclass.sandbox import Sandbox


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


CHECKS_HERE = [check_sandbox_below_the_judge, check_layout]
