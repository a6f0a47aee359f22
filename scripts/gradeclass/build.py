"""The build recipe of a graded queue, shared by the single-folder command
and the class: configure with the grade preset on the queue's folder, then
build."""

import json
import shutil

SERVER = "maxpq-queue-server"
SERVER_PARTS = "maxpq-queue-server-parts"  # the server's objects, but the queue's own
JUDGE = "maxpq-selftest"


def configure_command(project, queue, build, extra=()):
    """The README's configure step for the queue in the folder queue."""
    return ["cmake", "-S", str(project), "--preset", "grade", "-B", str(build),
            "-D", f"MAXPQ_QUEUE_DIR={queue}", *extra]


def build_command(build, jobs=None, target=None):
    return ["cmake", "--build", str(build)] + (["-j", str(jobs)] if jobs else []) + \
        (["--target", target] if target else [])


def class_flags(project):
    """The grade preset's compile flags without -g, or None when it sets
    none: -g changes no generated code, and without it every compile and
    link of a class is quicker. The list stays written once, in the preset."""
    try:
        presets = json.loads((project / "CMakePresets.json").read_text())
        grade = next(p for p in presets["configurePresets"] if p["name"] == "grade")
        flags = grade["cacheVariables"]["CMAKE_CXX_FLAGS_RELWITHDEBINFO"]
    except (OSError, ValueError, KeyError, StopIteration):
        return None
    return " ".join(flag for flag in flags.split() if flag != "-g")


def class_options():
    """How a class's judge and servers are built: a few of the project's own
    sources to a compiler run (MAXPQ_UNITY_BUILD: those compiles are what the
    first gradings wait for); linked as usual, not statically (the link is a
    good part of a submission's build, and its server starts once), and with
    gold where the machine has it, which links in a third of the time of the
    default linker."""
    options = ["-D", "MAXPQ_UNITY_BUILD=ON", "-D", "MAXPQ_LINK_STATIC=OFF"]
    if shutil.which("ld.gold", path="/usr/bin"):
        options += ["-D", "CMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold"]
    return options


def class_steps(seen, jobs, target, flags):
    """The steps of a class's build of target for the queue at seen.queue,
    in seen.build, as the sandbox shows them (seen: a Layout): configure,
    then build, with the class's flags and options."""
    extra = class_options()
    if flags is not None:
        extra += ["-D", f"CMAKE_CXX_FLAGS_RELWITHDEBINFO={flags}"]
    return [configure_command(seen.project, seen.queue, seen.build, extra),
            build_command(seen.build, jobs, target)]
