"""The judge: built once per run, outside every sandbox, from the project's
own sources; run out here, it starts the queue's server through the sandbox."""

import os

from .build import JUDGE, SERVER, build_command, class_link
from .limits import ACCOUNT_BYTES, JUDGE_BUILD_SECONDS
from .processes import Capture, read_capped


def build_judge(context, project):
    """The judge, built for the run from project; its path, or None and what
    the build said. Its build is what the first gradings wait for, so it is
    built at -O1, in half the time of -O3, and linked as a class's servers
    are: its part of a grading is a few milliseconds either way."""
    judge = context.scratch / "judge"
    log = context.scratch / "judge.log"
    log.touch()
    for step in (["cmake", "-S", str(project), "--preset", "release", "-B", str(judge),
                  "-D", "MAXPQ_JUDGE_ALONE=ON", "-D", "CMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"] +
                 class_link(),
                 build_command(judge, os.cpu_count() or 1, JUDGE)):
        status, _, _ = context.processes.run(step, JUDGE_BUILD_SECONDS, log)
        if status != 0:
            return None, read_capped(log)
    os.chmod(judge, 0o755)
    return judge / JUDGE, ""


def grading_command(judge, sandbox, slot, build, seed, strict=False):
    """The command that grades the queue whose server is built in build: the
    judge, its account on a Capture (a byte over the most an account may be,
    to tell one over it), starting the server in slot's sandbox; strict fails
    a check whose calls got an answer no max priority queue gives."""
    seeded = ["--seed", str(seed)] if seed is not None else []
    strictly = ["--strict"] if strict else []
    return [str(judge), "--account-fd", Capture(ACCOUNT_BYTES + 1)] + seeded + strictly + \
        ["--"] + \
        sandbox.server_command(slot, build, SERVER)
