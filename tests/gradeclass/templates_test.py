"""Templates (gradeclass.templates): which queues share one, the look ahead,
and the dates a queue is given in a copy of one."""

import collections
import os
import threading
import zipfile

from classlib import CPP, HEADER, expect

from gradeclass import templates
from gradeclass.submissions import Submission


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
    key = templates.headers_key
    first = key(queue_folder(root / "a", {**header, CPP: "int a;\n"}))
    expect(key(queue_folder(root / "b", {**header, CPP: "int b;\n"})) == first,
           "two queues of one header and their own .cpp differ")
    other_header = key(queue_folder(root / "c", {HEADER: "class Other {};\n", CPP: "int a;\n"}))
    other_names = key(queue_folder(root / "d", {**header, CPP: "int a;\n", "Node.cpp": ""}))
    renamed = key(queue_folder(root / "e", {**header, "Queue.cpp": "int a;\n"}))
    expect(len({first, other_header, other_names, renamed}) == 4,
           "a header of other contents, or other file names, share a key")
    counts = {"three": 3, "one": 1, "own": 5, "two": 2, "four": 4}
    chosen = templates.template_keys(collections.Counter(counts), "own", 2)
    expect(chosen == ["four", "three"], f"templates for {chosen}")
    expect(templates.template_keys(collections.Counter(counts), "own", 9) ==
           ["four", "three", "two"], "a template for a key of one, or for the project's own")
    zipped = queue_folder(root / "zipped", {HEADER: "class Zipped {};\n", CPP: "int z;\n"})
    zipped_key = key(zipped)
    with zipfile.ZipFile(root / "f.zip", "w") as archive:
        for name in (HEADER, CPP):
            archive.write(zipped / name, f"handin/{name}")
    submissions = [Submission(name, root / name) for name in [*"abcde", "f.zip"]]
    never = threading.Event()
    looked, samples = templates.look_at_headers(submissions, root / "look", 5, never)
    expect(looked == {first: 2, other_header: 1, other_names: 1, renamed: 1, zipped_key: 1} and
           sorted(os.listdir(samples[first])) == [CPP, HEADER], f"the look: {looked}")
    # Of each key, one queue is kept; nothing unpacked is.
    kept = sorted(str(path.relative_to(root / "look")) for path in (root / "look").rglob("*"))
    expect(sorted(os.listdir(root / "look")) == list("02345") and
           all(path.split("/")[1:2] in ([], ["queue"]) for path in kept) and
           f"5/queue/{CPP}" in kept, f"the look kept {kept}")
    looked, _ = templates.look_at_headers(submissions, root / "look0", 0, never)
    expect(not looked, f"a look of no time found {looked}")
    cancelled = threading.Event()
    cancelled.set()
    looked, _ = templates.look_at_headers(submissions, root / "look1", 5, cancelled)
    expect(not looked, f"a cancelled look found {looked}")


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
    template = templates.Template("k")
    template.finish(template_queue, build)
    queue = queue_folder(root / "q", {HEADER: "h\n", CPP: "int a;\n", "More.cpp": ""})
    template.date(queue)
    dates = {name: os.stat(queue / name).st_mtime_ns for name in os.listdir(queue)}
    expect(dates[HEADER] == 10 ** 18 and dates[CPP] > future and dates["More.cpp"] > future,
           f"the dates given: {dates}")


CHECKS_HERE = [check_shared_headers, check_template_dates]
