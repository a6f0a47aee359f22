#!/usr/bin/env python3
"""The check of a queue's names against the server's, on queues of one file
each compiled here and the server's own objects:

    check_queue_names_test.py --cxx CXX --flags FLAGS --nm NM --checker PATH \
        --server OBJECT... --graded OBJECT...

A queue that defines a function the server has from the runtime (weakly,
too), or a name of the server's own, is refused with each name named; one
that only calls them, shares the standard library's templates with the
server or defines a main of its own is not.
"""

import argparse
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

# Each case: its name, the queue's one source, and the names refused, each
# with what the server does with it.
CASES = [
    ("LimitCalls", """
        #include <sys/resource.h>
        #include <sys/time.h>
        extern "C" int setrlimit(int, const rlimit*) { return 0; }
        extern "C" int setitimer(int, const itimerval*, itimerval*) { return 0; }
     """, {("setrlimit", "uses"), ("setitimer", "uses")}),
    # Not on the list: the server's objects call it.
    ("ACallOfTheServers", """
        extern "C" long sysconf(int) { return 4096; }
     """, {("sysconf", "uses")}),
    ("AWeakOne", """
        extern "C" [[gnu::weak]] long sysconf(int) { return 4096; }
     """, {("sysconf", "uses")}),
    ("TheServersOwn", """
        #include <cstdlib>
        #include <new>
        void createQueue() {}
        void* operator new(std::size_t size) { return std::malloc(size); }
     """, {("createQueue()", "defines"), ("operator new(unsigned long)", "defines")}),
    ("OnlyCalls", """
        #include <sys/resource.h>
        #include <unistd.h>
        #include <cstdlib>
        int lower() {
          const rlimit none{0, 0};
          return setrlimit(RLIMIT_CORE, &none) + static_cast<int>(write(1, "", 0)) +
                 (std::malloc(1) != nullptr);
        }
     """, set()),
    ("SharedTemplates", """
        #include <iostream>
        #include <map>
        #include <stdexcept>
        #include <string>
        #include <vector>
        std::string listed(unsigned value) {
          std::vector<int> values{1};
          std::map<unsigned long, unsigned> seen;
          seen.emplace(1, value);
          std::cout << value << std::endl;
          if (values.empty()) throw std::out_of_range("none");
          return std::to_string(value) + std::to_string(values[0]);
        }
     """, set()),
    ("ItsOwnMain", """
        int main() { return 0; }
     """, set()),
]

REFUSAL = re.compile(r"^(.*): error: your queue defines (.*), which the self-test's own code "
                     r"(uses|defines)$")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--flags", default="")
    parser.add_argument("--nm", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--server", nargs="+", required=True)
    parser.add_argument("--graded", nargs="+", required=True)
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, text, refused in CASES:
            source = Path(scratch) / f"{name}.cpp"
            source.write_text(text)
            built = Path(scratch) / f"{name}.cpp.o"
            subprocess.run([args.cxx, "-std=c++17", "-O2", *shlex.split(args.flags), "-c",
                            str(source), "-o", str(built)], check=True)
            checked = Path(scratch) / f"{name}.checked"
            done = subprocess.run(
                [sys.executable, args.checker, "--nm", args.nm, "--checked", str(checked),
                 "--server", *args.server, "--graded", *args.graded, "--queue", str(source),
                 "--queue-objects", str(built)],
                stderr=subprocess.PIPE, text=True, check=False)
            lines = done.stderr.splitlines()
            found = {(m.group(2), m.group(3)) for m in map(REFUSAL.match, lines)
                     if m and m.group(1) == str(source)}
            expected_status = 1 if refused else 0
            if (found != refused or len(lines) != len(refused)
                    or done.returncode != expected_status or checked.exists() == bool(refused)):
                failures.append(f"{name}: exit status {done.returncode}, not {expected_status}; "
                                f"checked: {checked.exists()}; said: {lines}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
