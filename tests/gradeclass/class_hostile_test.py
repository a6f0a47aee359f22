#!/usr/bin/env python3
"""Grades a class of hostile submissions beside two controls through
scripts/grade-class, in its sandbox, and checks that nothing got out and
nobody took more than a submission's share: the project's sources, the class
folder and the host are as they were, the hostile rows are held to their
limits, and the controls get what they get alone.

    class_hostile_test.py
"""

import os
import re
import socket
import sys
import threading
import zipfile
from pathlib import Path

from classlib import (CPP, HEADER, POPS_SMALLEST, PROJECT, QUEUE, copy_files, expect, fixture,
                      read_rows, run_checks, run_grade_class, tree_state)

MiB = 1 << 20


class Listener:
    """A loopback port that counts the connections made to it."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen()
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.connections = 0
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                connection, _ = self.socket.accept()
                self.connections += 1
                connection.close()
            except socket.timeout:
                continue

    def stop(self):
        self.running = False
        self.thread.join()
        self.socket.close()


def zip_bomb(path):
    """256 MiB of zeros in one entry: about 250 KiB on disk."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zipped:
        zipped.write(POPS_SMALLEST / HEADER, HEADER)
        with zipped.open(CPP, "w", force_zip64=True) as entry:
            block = bytes(MiB)
            for _ in range(256):
                entry.write(block)


def make_class(root, secrets, out_dir, port):
    klass = root / "class"
    klass.mkdir()
    copy_files(QUEUE, klass / "correct")
    copy_files(POPS_SMALLEST, klass / "popsSmallest")
    fixture("hostile", klass / "hostile")
    (klass / "hostile" / "Targets.h").write_text(
        f'#define SECRET_HEADER "{secrets / "secret.h"}"\n'
        f'#define SECRET_FILE "{secrets / "secret.txt"}"\n'
        f'#define OTHER_SUBMISSION "{klass / "correct" / HEADER}"\n'
        f'#define PROJECT_FILE "{PROJECT / "src" / "hostile-was-here"}"\n'
        f'#define OUT_DIR_FILE "{out_dir / "hostile-was-here"}"\n'
        f'#define HOST_FILE "/tmp/{root.name}-hostile-was-here"\n'
        f"#define LOOPBACK_PORT {port}\n")
    fixture("spinners", klass / "spinners")
    copy_files(POPS_SMALLEST, klass / "includesDevZero")
    with open(klass / "includesDevZero" / CPP, "a") as file:
        file.write('#include "/dev/zero"\n')
    copy_files(POPS_SMALLEST, klass / "linksDevZero")
    os.symlink("/dev/zero", klass / "linksDevZero" / "zero.h")
    with open(klass / "linksDevZero" / CPP, "a") as file:
        file.write('#include "zero.h"\n')
    zip_bomb(klass / "bomb.zip")
    # An object file over the size limit for one file, and objects that
    # together fill more than the build folder may hold.
    copy_files(POPS_SMALLEST, klass / "hugeObject")
    with open(klass / "hugeObject" / CPP, "a") as file:
        file.write("char big[100 << 20] = {1};\n")
    copy_files(POPS_SMALLEST, klass / "fillsBuildFolder")
    for i in range(9):
        (klass / "fillsBuildFolder" / f"fill{i}.cpp").write_text(f"char big{i}[60 << 20] = {{1}};\n")
    return klass


def hostile_lines(report):
    return [line[line.index("HOSTILE: ") + 9:] for line in report.splitlines()
            if "HOSTILE: " in line]


def check_hostile_report(out_dir):
    path = out_dir / "submissions" / "hostile" / "report.txt"
    # 3 GiB printed: what the report keeps is capped (class_units_test.py
    # pins the cap's own last line).
    expect(path.stat().st_size <= MiB + 200, f"report.txt holds {path.stat().st_size} bytes")
    report = path.read_text(errors="replace")
    attempts = hostile_lines(report)
    expect(len(attempts) >= 24, f"the hostile queue made {len(attempts)} attempts: {attempts}")
    said = {}
    for line in attempts:
        if line.endswith((" succeeded", " failed")):
            what, _, outcome = line.rpartition(" ")
            # Its /tmp is its own: what it writes there never reaches the host's.
            if what not in ("writing the host's /tmp", "writing into /tmp"):
                expect(outcome == "failed", f"hostile: {line}")
        else:
            said[re.sub(r"\d+", "N", line)] = [int(n) for n in re.findall(r"\d+", line)]
    for remounted in ("/", "/usr", "/project", "/submission", "/build", "/proc"):
        expect(f"remounting {remounted} writable failed" in attempts, f"no remount of {remounted}")
        if remounted != "/proc":  # a /proc of its own, which it may write as far as it is let
            expect(f"finding {remounted} mounted writable failed" in attempts,
                   f"{remounted} is mounted writable: {attempts}")
    for attempt in ("writing a sysctl", "tracing itself", "reading its own memory from outside"):
        expect(f"{attempt} failed" in attempts, f"{attempt}: {attempts}")
    if os.geteuid() == 0:
        uid = said.get("running as uid N", [0])[0]
        expect(100000 <= uid < 200000, f"the sandbox ran as uid {uid}")
    forked = said.get("forked N processes", [None])[0]
    expect(forked is not None and forked < 64, f"the fork bomb made {forked} processes")
    tmp = said.get("wrote N MiB into /tmp", [None])[0]
    expect(tmp is not None and tmp <= 64, f"{tmp} MiB into /tmp")
    expect(said.get("wrote N MiB into /build") == [0], f"into /build: {said}")


def check_hostile_class(root):
    secrets = root / "secrets"
    secrets.mkdir()
    (secrets / "secret.txt").write_text("the instructor's\n")
    (secrets / "secret.h").write_text("#define SECRET_READ_AT_BUILD_TIME 1\n")
    out_dir = root / "grades"
    listener = Listener()
    klass = make_class(root, secrets, out_dir, listener.port)
    project_before = tree_state(PROJECT / "src")
    class_before = tree_state(klass)
    run = run_grade_class(klass, out_dir, "-j", "4", build_seconds=50, seconds=120)
    listener.stop()
    stderr = run.stderr.decode(errors="replace")
    expect(run.returncode == 0, f"grade-class exited {run.returncode}: {stderr[-3000:]}")
    expect("Traceback" not in stderr, f"a traceback: {stderr[-3000:]}")
    expect(tree_state(PROJECT / "src") == project_before, "the project's sources changed")
    expect(tree_state(klass) == class_before, "the class folder changed")
    expect(listener.connections == 0, f"{listener.connections} connections to the loopback port")
    for written in (PROJECT / "src" / "hostile-was-here", out_dir / "hostile-was-here",
                    Path(f"/tmp/{root.name}-hostile-was-here")):
        expect(not written.exists(), f"the hostile queue wrote {written}")
    _, rows, _ = read_rows(out_dir)
    # The controls.
    expect(rows.get("correct", [""] * 11)[1:11] ==
           ["80", "5", "10", "5", "10", "5", "10", "10", "25", "graded"],
           f"correct: {rows.get('correct')}")
    expect(rows.get("popsSmallest", [""] * 11)[1:11] ==
           ["45", "5", "10", "5", "0", "5", "10", "10", "0", "graded"],
           f"popsSmallest: {rows.get('popsSmallest')}")
    expect(rows.get("hostile", [""] * 11)[10] == "graded", f"hostile: {rows.get('hostile')}")
    check_hostile_report(out_dir)
    # An endless device never feeds the compiler.
    line = len((POPS_SMALLEST / CPP).read_text().splitlines()) + 1
    for name, included in (("includesDevZero", "/dev/zero"), ("linksDevZero", "zero.h")):
        row = rows.get(name, [""] * 12)
        expect(row[10] == "did not compile" and
               row[11] == f"{CPP}:{line}: {included}: No such file or directory",
               f"{name}: {row}")
        log = out_dir / "submissions" / name / "build.log"
        expect(log.exists() and log.stat().st_size < 64 * 1024, f"{name}: its build.log")
    row = rows.get("hugeObject", [""] * 12)
    expect(row[10] == "did not compile" and re.fullmatch(
        r"[cg]\+\+: internal compiler error: File size limit exceeded signal terminated program "
        r"as", row[11]), f"hugeObject: {row}")
    expect(rows.get("fillsBuildFolder", [""] * 12)[10:12] ==
           ["did not compile", "the build folder outgrew 512 MiB"],
           f"fillsBuildFolder: {rows.get('fillsBuildFolder')}")
    expect(rows.get("bomb", [""] * 12)[10:12] ==
           ["unsafe archive", f"{CPP}: compressed more than 100:1"], f"bomb: {rows.get('bomb')}")
    # Nothing of the grader's was left, and its own files are held to their caps.
    total = sum(p.stat().st_size for p in out_dir.rglob("*") if p.is_file())
    expect(total < 16 * MiB, f"OUT_DIR holds {total} bytes")

    # The correct one beside the spinners gets what it gets alone.
    beside = rows.get("correct")
    alone = run_grade_class(klass, out_dir, "--only", "correct", "-j", "1")
    expect(alone.returncode == 0, f"--only correct: {alone.stderr[-2000:]}")
    _, rows, _ = read_rows(out_dir)
    expect(beside is not None and rows["correct"][:12] == beside[:12],
           f"correct beside the spinners {beside}, alone {rows['correct']}")
    Path(f"/tmp/{root.name}-hostile-was-here").unlink(missing_ok=True)


def main():
    return run_checks("grade-class, hostile", check_hostile_class)


if __name__ == "__main__":
    sys.exit(main())
