#!/usr/bin/env python3
"""The class grader's rules one by one, on inputs made here: the account's
strict reading, the zip rules, the flat download's grouping, the notes, what
a new run may clear, the histogram's bins, and a fault of the grader's own
becoming a row.

    class_units_test.py
"""

import collections
import importlib.util
import json
import os
import sys
import threading
import time
import zipfile
from importlib.machinery import SourceFileLoader

from classlib import (CHECKS, CPP, GRADE_CLASS, HEADER, MAX_SCORES, PROJECT, expect,
                      run_checks)

loader = SourceFileLoader("grade_class", str(GRADE_CLASS))
module_spec = importlib.util.spec_from_loader("grade_class", loader)
grade_class = importlib.util.module_from_spec(module_spec)
loader.exec_module(grade_class)

GOOD_ACCOUNT = "seed\t7\n" + "".join(
    f"check\t{i}\t{name}\t{most}\t{most}\t1\t{max(i - 1, 0)}\n"
    for i, (name, most) in enumerate(zip(CHECKS, MAX_SCORES))) + \
    "line\t0\ttestMe() isEmpty() looks good.  +5 points\n" \
    "line\t0\ttestMe() getSize() looks good.  +10 points\n" \
    "line\t1\t         Smallest failing case:   pop()  crashed\n" \
    "line\t2\t         Smallest failing case: pop() crashed\n" \
    "total\t80\n"


def check_account():
    account = grade_class.read_account(GOOD_ACCOUNT.encode())
    if expect(account is not None, "a good account was refused"):
        expect(account.seed == "7" and account.total == 80 and len(account.checks) == 8,
               f"the good account read as {vars(account)}")
        expect(grade_class.notes_of(account) == ["Smallest failing case: pop() crashed"],
               f"notes {grade_class.notes_of(account)}")
        outputs = grade_class.check_outputs(account)
        expect(outputs[0] == "testMe() isEmpty() looks good.  +5 points" and
               outputs[1] == "testMe() getSize() looks good.  +10 points",
               f"isEmpty() and getSize() share a unit: {outputs[:2]}")
    first_check = "check\t0\tisEmpty()\t5\t5\t1\t0\n"
    malformed = {
        "no total": GOOD_ACCOUNT.replace("total\t80\n", ""),
        "a total that is not the sum": GOOD_ACCOUNT.replace("total\t80", "total\t79"),
        "two totals": GOOD_ACCOUNT + "total\t80\n",
        "a check twice": GOOD_ACCOUNT.replace(first_check, first_check * 2),
        "a check missing": GOOD_ACCOUNT.replace(first_check, ""),
        "more points than the most": GOOD_ACCOUNT.replace(first_check,
                                                          "check\t0\tisEmpty()\t6\t5\t1\t0\n"),
        "a negative number": GOOD_ACCOUNT.replace(first_check, "check\t0\tisEmpty()\t-5\t5\t1\t0\n"),
        "a passed flag of 2": GOOD_ACCOUNT.replace(first_check, "check\t0\tisEmpty()\t5\t5\t2\t0\n"),
        "an extra field": GOOD_ACCOUNT.replace(first_check, first_check[:-1] + "\tx\n"),
        "an empty name": GOOD_ACCOUNT.replace(first_check, "check\t0\t\t5\t5\t1\t0\n"),
        "an unknown record": GOOD_ACCOUNT + "score\t80\n",
        "a blank line": GOOD_ACCOUNT + "\n",
        "no last line end": GOOD_ACCOUNT[:-1],
        "a number with letters": GOOD_ACCOUNT.replace("line\t0\t", "line\t0x\t", 1),
        "a seed that is not a number": GOOD_ACCOUNT.replace("seed\t7", "seed\tseven"),
    }
    for what, text in malformed.items():
        expect(grade_class.read_account(text.encode()) is None, f"an account with {what} was read")
    expect(grade_class.read_account(b"\xff" + GOOD_ACCOUNT.encode()) is None,
           "an account that is not UTF-8 was read")
    padding = "line\t0\t" + "x" * 1000 + "\n"
    expect(grade_class.read_account((padding * 1100 + GOOD_ACCOUNT).encode()) is None,
           "an account over 1 MiB was read")


def info(name, size=10, compressed=10, method=zipfile.ZIP_DEFLATED, flags=0, mode=0o100644):
    entry = zipfile.ZipInfo(name)
    entry.file_size, entry.compress_size, entry.compress_type = size, compressed, method
    entry.flag_bits, entry.external_attr = flags, mode << 16
    return entry


def check_zip_rules():
    MiB = 1 << 20
    cases = [
        ("a plain archive", [info(HEADER), info(CPP)], None),
        ("1000 entries", [info(f"f{i}.cpp") for i in range(1000)], None),
        ("1001 entries", [info(f"f{i}.cpp") for i in range(1001)], "more than 1000 entries"),
        ("an absolute path", [info("/etc/x.h")], "/etc/x.h: an absolute path"),
        ("a drive letter", [info("C:x.h")], "C:x.h: an absolute path"),
        ("a way out", [info("a/../../x.h")], "a/../../x.h: reaches outside the archive"),
        ("a symbolic link", [info("x.h", mode=0o120777)], "x.h: a symbolic link"),
        ("encryption", [info("x.h", flags=1)], "x.h: encrypted"),
        ("Deflate64", [info("x.h", method=9)], "x.h: an unsupported compression (method 9)"),
        ("bzip2", [info("x.h", method=12)], "x.h: an unsupported compression (method 12)"),
        ("100:1", [info("x.h", size=100 * MiB // 2, compressed=MiB // 2)], None),
        ("101:1", [info("x.h", size=101 * 1000, compressed=1000)], "x.h: compressed more than 100:1"),
        ("64 MiB", [info("a.h", 32 * MiB, MiB), info("b.h", 32 * MiB, MiB)], None),
        ("more than 64 MiB", [info("a.h", 32 * MiB, MiB), info("b.h", 32 * MiB + 1, MiB)],
         "unpacks to more than 64 MiB"),
        ("21 levels", [info("d/" * 20 + "x.h")], None),
        ("22 levels", [info("d/" * 21 + "x.h")], "d/" * 21 + "x.h: nested deeper than 20 levels"),
    ]
    for what, infos, reason in cases:
        got = grade_class.zip_problem(infos)
        expect(got == reason, f"a zip with {what}: {got!r}, not {reason!r}")


def check_unpack_counts_bytes(root):
    """An archive whose headers understate its sizes is stopped as it unpacks."""
    archive = root / "lying.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zipped:
        zipped.writestr(CPP, b"x" * (1 << 20))
    data = bytearray(archive.read_bytes())
    central = data.find(b"PK\x01\x02")
    data[central + 24:central + 28] = (1000).to_bytes(4, "little")  # says 1000 bytes
    archive.write_bytes(bytes(data))
    reason = grade_class.unpack(archive, root / "lying")
    expect(reason is not None and not (root / "lying").exists(),
           f"a zip that lies about its size: {reason!r}")


def check_flat_download(root):
    klass = root / "flat"
    klass.mkdir()
    files = ["doejane_1_10_MaxPriorityQueueLinkedList.cpp",
             "doejane_1_11_MaxPriorityQueueLinkedList-1.cpp",
             "doejane_1_12_MaxPriorityQueueLinkedList-2.cpp",
             "doejane_1_9_MaxPriorityQueueLinkedList.h",
             "roe_LATE_2_20_MaxPriorityQueueLinkedList.h",
             "roe_LATE_2_21_MaxPriorityQueueLinkedList.cpp",
             "README_1.txt", "x.zip", "y.zip"]
    for name in files:
        (klass / name).write_text(name)
    (klass / "x").mkdir()
    (klass / "doejane").mkdir()
    found = {s.name: s for s in grade_class.submissions_in(klass, set())}
    expect(sorted(found) == ["README_1.txt", "doejane", "doejane (files)", "roe", "x", "x.zip",
                             "y"], f"flat grouping: {sorted(found)}")
    group = found.get("doejane (files)")
    if expect(group is not None and group.files is not None, "doejane's files"):
        expect({k: v.name for k, v in group.files.items()} ==
               {CPP: "doejane_1_12_MaxPriorityQueueLinkedList-2.cpp",
                HEADER: "doejane_1_9_MaxPriorityQueueLinkedList.h"},
               f"the newest copies: {group.files}")
    expect(found.get("roe") is not None and sorted(found["roe"].files) == [CPP, HEADER],
           "a late submission's files")


def check_compiler_notes():
    cases = [
        ("/build/graded-queue/MaxPriorityQueueLinkedList.cpp:12:5: error: 'x' was not declared",
         "MaxPriorityQueueLinkedList.cpp:12: 'x' was not declared"),
        ("/submission/Max.cpp:3:10: fatal error: zero.h: No such file or directory",
         "Max.cpp:3: zero.h: No such file or directory"),
        ("/usr/bin/ld: q.o: in function `main':\n/usr/bin/ld: t.cpp:(.text+0x1): undefined "
         "reference to `Q::getSize()'\ncollect2: error: ld returned 1 exit status",
         "link error: undefined reference to `Q::getSize()'"),
        ("/usr/bin/ld: b.o: multiple definition of `Q::pop()'; a.o: first defined here\n"
         "collect2: error: ld returned 1 exit status",
         "link error: multiple definition of `Q::pop()'; a.o: first defined here"),
        ("ninja: build stopped\nsomething else", "the build failed"),
    ]
    for log, note in cases:
        got = grade_class.first_compiler_error(log)
        expect(got == note, f"the note for {log[:60]!r}: {got!r}, not {note!r}")


def check_clearing(root):
    out_dir = root / "out"
    (out_dir / "submissions" / "a").mkdir(parents=True)
    (out_dir / "submissions" / "b").mkdir(parents=True)
    for path in ("grades.csv", "submissions/a/report.txt", "submissions/b/report.txt",
                 "submissions/b/mine.txt", "mine.txt"):
        (out_dir / path).write_text(path)
    grade_class.clear_listed(out_dir, ["grades.csv", "submissions/a/report.txt",
                                       "submissions/b/report.txt", "index.html"])
    left = sorted(str(p.relative_to(out_dir)) for p in out_dir.rglob("*"))
    expect(left == ["mine.txt", "submissions", "submissions/b", "submissions/b/mine.txt"],
           f"after clearing: {left}")
    grade_class.write_marker(out_dir, ["a", os.fsdecode(b"\xff")])
    listed = grade_class.read_marker(out_dir)
    expect(listed is not None and "submissions/\udcff/report.txt" in listed,
           f"the marker read back: {listed}")
    for bad in ('{"written-by": "grade-class", "files": ["2e2e2f78"]}',  # ../x
                '{"files": []}', "not json", '{"written-by": "grade-class", "files": "x"}'):
        (out_dir / ".grade-class").write_text(bad)
        expect(grade_class.read_marker(out_dir) is None, f"a marker {bad!r} was taken")


def check_histogram():
    bins = grade_class.histogram_counts([0, 4, 5, 79, 80, 80])
    expect(len(bins) == 17 and bins[0] == 2 and bins[1] == 1 and bins[15] == 1 and bins[16] == 2,
           f"bins {bins}")
    expect([grade_class.bin_label(i) for i in (0, 15, 16)] == ["0-4", "75-79", "80"], "labels")


class NoSandbox:
    judge_apart = True

    def kill_slot(self, slot):
        pass


def open_gate():
    gate = grade_class.Gate()
    gate.open()
    return gate


def check_grader_error(root):
    """A fault of the grader's own while grading one submission is its row."""
    (root / "faulty" / "sub").mkdir(parents=True)
    (root / "faultyOut" / "submissions").mkdir(parents=True)
    (root / "scratch").mkdir()

    def broken(_root):
        raise KeyError("a fault of ours")

    saved = grade_class.find_queue
    grade_class.find_queue = broken
    try:
        grader = grade_class.Grader(NoSandbox(), root / "scratch", root / "faultyOut", 1, {},
                                    None, None, open_gate())
        grader.checks = list(zip(CHECKS, MAX_SCORES))
        result = grader.grade(grade_class.Submission("sub", root / "faulty" / "sub"), 0, 0)
    finally:
        grade_class.find_queue = saved
    expect(result.status == "grader error" and result.notes == ["KeyError: 'a fault of ours'"],
           f"a grader error: {result.status} {result.notes}")
    with open(root / "faultyOut" / "submissions" / "sub" / "results.json") as file:
        results = json.load(file)
    expect([t["name"] for t in results["tests"]] == CHECKS and results["score"] == 0 and
           all(t["output"].startswith("not graded: grader error") for t in results["tests"]),
           f"its results.json: {results}")
    log = (root / "faultyOut" / "submissions" / "sub" / "build.log").read_text()
    expect(log.startswith("grade-class: Traceback") and "a fault of ours" in log,
           f"its build.log: {log[-500:]!r}")
    expect(os.listdir(root / "scratch") == [], "its scratch was left")


def check_void_accounts():
    """A self-test killed, or one whose account is void, gives eight 0
    columns and a note, never blanks; a good one gives its own points."""
    grader = grade_class.Grader(NoSandbox(), None, None, 1, {}, None, None, open_gate())
    grader.checks = list(zip(CHECKS, MAX_SCORES))
    cases = [(-9, b"", "exit status -9"), (0, GOOD_ACCOUNT.encode()[:-1], "exit status 0"),
             (0, GOOD_ACCOUNT.replace("Sort Test", "Sort").encode(), "exit status 0")]
    for status, data, said in cases:
        result = grade_class.Result("x")
        grader.take_account(result, status, data)
        row = grade_class.row_of(result, grader.checks)
        expect(row[1:11] == ["0"] * 9 + ["graded"] and
               row[11] == f"the self-test ended without its account ({said})",
               f"a void account ({said}, {len(data)} bytes): {row}")
    result = grade_class.Result("x")
    grader.take_account(result, 0, GOOD_ACCOUNT.encode())
    expect(grade_class.row_of(result, grader.checks)[1:10] == ["80"] + [str(m) for m in MAX_SCORES],
           f"a good account: {grade_class.row_of(result, grader.checks)}")


def check_output_cap(root):
    """What a process writes is kept up to 1 MiB, with a line for the rest."""
    log = root / "capped.log"
    log.touch()
    status, _, _ = grade_class.run(["sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x"], 60,
                                   log)
    data = log.read_bytes()
    line = b"\n[grade-class: 1951424 more bytes dropped: at most 1048576 are kept]\n"
    expect(status == 0 and data == b"x" * (1 << 20) + line,
           f"a capped log: status {status}, {len(data)} bytes ending {data[-100:]!r}")


def queue_folder(folder, files):
    folder.mkdir(parents=True)
    for name, text in files.items():
        (folder / name).write_text(text)
    return folder


def check_shared_headers(root):
    """Queues share a template when their file names and all but their .cpp
    files are alike; the most shared get one first, a key of one queue or
    the project's own none, and the look ahead keeps to its time."""
    header = {HEADER: "class MaxPriorityQueueLinkedList {};\n"}
    key = grade_class.headers_key
    first = key(queue_folder(root / "a", {**header, CPP: "int a;\n"}))
    expect(key(queue_folder(root / "b", {**header, CPP: "int b;\n"})) == first,
           "two queues of one header and their own .cpp differ")
    other_header = key(queue_folder(root / "c", {HEADER: "class Other {};\n", CPP: "int a;\n"}))
    other_names = key(queue_folder(root / "d", {**header, CPP: "int a;\n", "Node.cpp": ""}))
    renamed = key(queue_folder(root / "e", {**header, "Queue.cpp": "int a;\n"}))
    expect(len({first, other_header, other_names, renamed}) == 4,
           "a header of other contents, or other file names, share a key")
    counts = {"three": 3, "one": 1, "own": 5, "two": 2, "four": 4}
    chosen = grade_class.template_keys(collections.Counter(counts), "own", 2)
    expect(chosen == ["four", "three"], f"templates for {chosen}")
    expect(grade_class.template_keys(collections.Counter(counts), "own", 9) ==
           ["four", "three", "two"], "a template for a key of one, or for the project's own")
    zipped = queue_folder(root / "zipped", {HEADER: "class Zipped {};\n", CPP: "int z;\n"})
    zipped_key = key(zipped)
    with zipfile.ZipFile(root / "f.zip", "w") as archive:
        for name in (HEADER, CPP):
            archive.write(zipped / name, f"handin/{name}")
    submissions = [grade_class.Submission(name, root / name) for name in [*"abcde", "f.zip"]]
    looked, samples = grade_class.look_at_headers(submissions, root / "look", 5)
    expect(looked == {first: 2, other_header: 1, other_names: 1, renamed: 1, zipped_key: 1} and
           sorted(os.listdir(samples[first])) == [CPP, HEADER], f"the look: {looked}")
    # Of each key, one queue is kept; nothing unpacked is.
    kept = sorted(str(path.relative_to(root / "look")) for path in (root / "look").rglob("*"))
    expect(sorted(os.listdir(root / "look")) == list("02345") and
           all(path.split("/")[1:2] in ([], ["queue"]) for path in kept) and
           f"5/queue/{CPP}" in kept, f"the look kept {kept}")
    looked, _ = grade_class.look_at_headers(submissions, root / "look0", 0)
    expect(not looked, f"a look of no time found {looked}")


def check_template_dates(root):
    """A queue built in a copy of a template: its headers get the dates the
    template's were built with, its .cpp files dates after all the
    template holds, so that its .cpp files and only they are compiled."""
    template_queue = queue_folder(root / "tq", {HEADER: "h\n", CPP: ""})
    build = root / "build"
    build.mkdir()
    (build / "server.o").write_text("")
    os.utime(template_queue / HEADER, ns=(10 ** 18, 10 ** 18))
    future = 4 * 10 ** 18  # the template's newest file, dated far ahead
    os.utime(build / "server.o", ns=(future, future))
    template = grade_class.Template("k")
    template.finish(template_queue, build)
    queue = queue_folder(root / "q", {HEADER: "h\n", CPP: "int a;\n", "More.cpp": ""})
    template.date(queue)
    dates = {name: os.stat(queue / name).st_mtime_ns for name in os.listdir(queue)}
    expect(dates[HEADER] == 10 ** 18 and dates[CPP] > future and dates["More.cpp"] > future,
           f"the dates given: {dates}")


def check_run_stops(root):
    """A command is killed at once when its stop is set."""
    stop = threading.Event()
    threading.Timer(0.5, stop.set).start()
    started = time.monotonic()
    status, _, _ = grade_class.run(["sleep", "60"], 20, root / "stopped.log", stop=stop)
    took = time.monotonic() - started
    expect(status is None and took < 5, f"a stopped command: status {status} after {took:.1f} s")


def check_sandbox_below_the_judge(root):
    """What a submission runs is niced below the judge, which runs out here
    and must never wait on a submission for CPU."""
    sandbox = grade_class.Sandbox(False, PROJECT, 1)
    log = root / "nice.log"
    log.touch()
    status, _, _ = grade_class.run(sandbox.command(["nice"], 1, None, None, False, 10), 20, log)
    expect(status == 0 and log.read_text() == f"{os.nice(0) + 10}\n",
           f"a submission's niceness: status {status}, {log.read_text()!r}")


def main():
    return run_checks("grade-class, its rules", check_shared_headers, check_template_dates,
                      check_run_stops, check_sandbox_below_the_judge, lambda _: check_account(),
                      lambda _: check_zip_rules(), check_unpack_counts_bytes, check_flat_download,
                      lambda _: check_compiler_notes(), check_clearing,
                      lambda _: check_histogram(), check_grader_error,
                      lambda _: check_void_accounts(), check_output_cap)


if __name__ == "__main__":
    sys.exit(main())
