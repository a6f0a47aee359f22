"""The build recipe of a graded queue, shared by the single-folder command
and the class: configure with the grade preset on the queue's folder, then
build; and the note of a build that failed."""

import json
import re
import shutil
from pathlib import PurePosixPath

from .limits import CPU_SECONDS, ERROR_LINE_CHARS, GiB, PROCESS_BYTES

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


def class_link():
    """How a class's servers are linked: as usual, not statically (the link
    is a good part of a submission's build, and its server starts once),
    and with gold where the machine has it, which links in a third of the
    time of the default linker."""
    link = ["-D", "MAXPQ_LINK_STATIC=OFF"]
    if shutil.which("ld.gold", path="/usr/bin"):
        link += ["-D", "CMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold"]
    return link


def class_steps(seen, jobs, target, flags):
    """The steps of a class's build of target for the queue at seen.queue,
    in seen.build, as the sandbox shows them (seen: a Layout): configure,
    then build, with the class's flags and link."""
    extra = class_link()
    if flags is not None:
        extra += ["-D", f"CMAKE_CXX_FLAGS_RELWITHDEBINFO={flags}"]
    return [configure_command(seen.project, seen.queue, seen.build, extra),
            build_command(seen.build, jobs, target)]


# A line the compiler quotes from a source file, or the caret under one:
# the student's text, never a note.
QUOTED = re.compile(r"^\s*(?:\d+\s*)?\|")
LINK_ERROR = re.compile(r"(undefined reference to|multiple definition of) (.*)$")
COMPILER_ERROR = re.compile(r"^(.*?):(\d+):(?:\d+:)? (?:fatal )?error: (.*)$")
RELOCATION = re.compile(r"relocation overflow|relocation truncated to fit")
OUT_OF_MEMORY = re.compile(r"memory exhausted|out of memory|std::bad_alloc|"
                           r"Cannot allocate memory")
LINKER = re.compile(r"\bld(?:\.gold|\.bfd)?\b|collect2")
SIGNALLED = re.compile(r"error: (.+?) signal terminated program (\S+)")
# A warning's or a note's line, or the build tool's own.
ASIDE = re.compile(r": (?:warning|note): |^(?:FAILED:|ninja:)")


def failed_build_note(log_text):
    """The note for a build that failed, from what its log says happened:
    the first undefined reference or multiple definition of a link error;
    else the first compiler error, as file:line: message (the file by its
    name alone); else a relocation overflow, memory run out, or a compiler
    killed; else the first line that says "error" (a compiler's crash says
    which signal ended which program). Never a line the compiler quoted
    from a source."""
    lines = [line for line in log_text.split("\n") if not QUOTED.match(line)]
    for line in lines:
        match = LINK_ERROR.search(line)
        if match:
            return f"link error: {match.group(1)} {match.group(2).strip()}"
    for line in lines:
        match = COMPILER_ERROR.match(line)
        if match:
            return f"{PurePosixPath(match.group(1)).name}:{match.group(2)}: {match.group(3)}"
    # What a warning or a note says never ended a build.
    said = [line for line in lines if not ASIDE.search(line)]
    for line in said:
        if RELOCATION.search(line):
            return "the linker failed: relocation overflow"
    for line in said:
        if OUT_OF_MEMORY.search(line):
            tool = "the linker" if LINKER.search(line) else "the compiler"
            return f"{tool} ran out of its {PROCESS_BYTES // GiB} GiB"
    for line in said:
        match = SIGNALLED.search(line)
        if match:
            signal, program = match.group(1), PurePosixPath(match.group(2)).name
            if signal == "Killed":
                return f"the compiler ({program}) was killed"
            if signal == "CPU time limit exceeded":
                return f"the compiler ({program}) was killed after {CPU_SECONDS} s of CPU time"
    for line in said:
        if "error" in line.lower():
            return line.strip()[:ERROR_LINE_CHARS]
    return "the build failed"
