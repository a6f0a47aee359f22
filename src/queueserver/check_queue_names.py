#!/usr/bin/env python3
"""Refuses a queue whose objects define a name the queue server relies on.

    check_queue_names.py --nm NM --checked FILE --server OBJECT... \
        --graded OBJECT... --queue SOURCE... --queue-objects OBJECT...

The queue is linked into the server's program, so a function of the queue's
named as one of the C or C++ runtime that the server calls (setrlimit,
write, malloc, ...) takes the place of the runtime's, and a name of the
server's own takes the place of the server's: the server would then run the
queue's code where it means to run its own. Each such name is written on
standard error as a compiler writes an error, at the source that defines
it; FILE is written only when there is none.

The server's objects (--server) give the names they call and those they
define; the one that includes the queue's header (--graded) gives only
those it defines, since the names it calls are the queue's to define.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

# Functions of the runtime that the server relies on, whether it calls them
# itself or through the runtime (the streams write, operator new mallocs),
# and whether or not it calls them today: the ones that set its limits and
# timers, start and end its processes, and move its bytes and memory. Those
# its objects call directly are added from the objects themselves.
RUNTIME = """
    setrlimit getrlimit prlimit prlimit64 setitimer getitimer alarm ualarm
    timer_create timer_settime timer_delete syscall prctl
    fork vfork clone clone3 _exit _Exit exit on_exit atexit __cxa_atexit abort raise
    kill getpid getppid setpgid setsid waitpid wait4 waitid
    signal sigaction sigprocmask pthread_sigmask
    read write writev readv open open64 openat close close_range dup dup2 dup3
    pipe pipe2 poll ppoll fcntl fcntl64
    mmap mmap64 munmap madvise mprotect
    malloc calloc realloc free malloc_usable_size memalign posix_memalign
    aligned_alloc valloc pvalloc
""".split()

# A program's entry: another change deals with a queue that defines its own.
NOT_REFUSED = {"main"}

UNDEFINED = set("Uwv")
WEAK = set("WVu")  # u: a unique global, which the linker merges as it does a weak one


def symbols(nm, paths):
    """The global symbols of the objects at paths, each object's as a list
    of (name, readable name, type letter): a name as the linker sees it and
    as the source writes it."""
    def listing(*flags):
        done = subprocess.run([nm, "-A", "-p", "-P", *flags, *map(str, paths)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              errors="replace", check=False)
        if done.returncode != 0:
            sys.exit(f"cannot list the symbols of the queue's objects: {done.stderr.strip()}")
        return done.stdout.splitlines()
    # Each line is the object's path, then in POSIX form a name, its type,
    # and a value and size where there are any; the readable name may hold
    # blanks of its own. No sorting keeps both lists in the objects' order.
    field = re.compile(r"^(.*?) ([A-Za-z?]) *(?:[0-9A-Fa-f]+)? *(?:[0-9A-Fa-f]+)? *$")
    found = {str(path): [] for path in paths}
    for raw, readable in zip(listing(), listing("-C")):
        path = next((path for path in found if raw.startswith(f"{path}: ")), None)
        if path is None:
            continue
        linked = field.match(raw[len(path) + 2:])
        shown = field.match(readable[len(path) + 2:])
        if linked and shown:
            kind = linked.group(2)
            if kind.isupper() or kind in "uiwv":
                found[path].append((linked.group(1), shown.group(1), kind))
    return found


def refusals(nm, server, graded, sources, objects):
    """Each (source, readable name, what the server does with it) that the
    queue may not define, in the order of its objects."""
    listed = symbols(nm, [*server, *graded, *objects])
    calls, defines = set(RUNTIME), set()
    for path in server:
        for name, _, kind in listed[path]:
            (calls if kind in UNDEFINED else defines).add(name)
    for path in graded:
        defines.update(name for name, _, kind in listed[path] if kind not in UNDEFINED | WEAK)
    # What the server calls and none of its objects defines, it has from the
    # runtime.
    from_runtime = calls - defines
    by_object = {f"{Path(source).name}.o": source for source in sources}
    found = []
    for path in objects:
        source = by_object.get(Path(path).name, path)
        for name, shown, kind in listed[path]:
            if kind in UNDEFINED or name in NOT_REFUSED:
                continue
            # A weak definition of a C++ name is an inline function's or a
            # template's, which every object that uses it holds, as the
            # server's objects hold their own weak ones; but one of a
            # function the server has from the runtime by its C name takes
            # the runtime's place as well as a strong one.
            weak = kind in WEAK
            if name in from_runtime and not (weak and name.startswith("_Z")):
                found.append((source, shown, "uses"))
            elif not weak and name in defines:
                found.append((source, shown, "defines"))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", required=True)
    parser.add_argument("--checked", required=True, type=Path)
    parser.add_argument("--server", nargs="+", default=[])
    parser.add_argument("--graded", nargs="+", default=[])
    parser.add_argument("--queue", nargs="+", default=[])
    parser.add_argument("--queue-objects", nargs="+", default=[])
    args = parser.parse_args()
    found = refusals(args.nm, args.server, args.graded, args.queue, args.queue_objects)
    for source, name, verb in found:
        print(f"{source}: error: your queue defines {name}, which the self-test's own code "
              f"{verb}", file=sys.stderr)
    if found:
        args.checked.unlink(missing_ok=True)
        return 1
    args.checked.write_text("")
    return 0


if __name__ == "__main__":
    sys.exit(main())
