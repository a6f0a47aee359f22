"""What a submission is (gradeclass.submissions): the zip rules, the flat
download's grouping, a name of its own for each, what makes a folder a
queue, how deep it is looked for, and that no link leads the look or the
copy out of a submission, even one swapped in between the two."""

import os
import shutil
import zipfile

from classlib import CPP, HEADER, expect

from gradeclass import submissions


def info(name, size=10, compressed=10, method=zipfile.ZIP_DEFLATED, flags=0, mode=0o100644):
    entry = zipfile.ZipInfo(name)
    entry.file_size, entry.compress_size, entry.compress_type = size, compressed, method
    entry.flag_bits, entry.external_attr = flags, mode << 16
    return entry


def check_zip_rules(_root):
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
        got = submissions.zip_problem(infos)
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
    reason = submissions.unpack(archive, root / "lying")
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
    found = {s.name: s for s in submissions.submissions_in(klass, set())}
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


def check_what_a_queue_is(root):
    """A queue is the header and a .cpp in one folder: the one rule, as the
    walk of a submission and the copy of its files both meet it."""
    cases = [([HEADER, CPP], None), ([HEADER, "Other.cpp", "notes.txt"], None),
             ([CPP], f"no {HEADER}"), ([HEADER], f"no .cpp beside {HEADER}"),
             ([HEADER, "x.cpp.txt"], f"no .cpp beside {HEADER}"), ([], f"no {HEADER}")]
    for names, missing in cases:
        got = submissions.queue_missing(names)
        expect(got == missing, f"a folder of {names}: {got!r}, not {missing!r}")
    (root / "split" / "a").mkdir(parents=True)
    (root / "split" / "a" / HEADER).write_text("")
    (root / "split" / CPP).write_text("")
    folder, missing, _ = submissions.find_queue(root / "split")
    expect(folder is None and missing == f"no .cpp beside {HEADER}",
           f"a header and a .cpp in two folders: {folder}, {missing!r}")
    (root / "split" / "a" / "Q.cpp").write_text("")
    folder, missing, note = submissions.find_queue(root / "split")
    expect(folder is not None and folder.path == root / "split" / "a" and missing is None and
           note == "",
           f"a header and a .cpp in one folder: {folder}, {missing!r}, {note!r}")


def check_names_of_their_own(root):
    """Whatever collides, each submission found is one row under a name of
    its own: a folder bob, a flat download's student bob and a folder
    literally named "bob (files)"; a folder and a zip of one name; two zips
    whose names differ by .zip; and names that read alike only once bytes
    that are not UTF-8 are escaped."""
    klass = root / "names"
    folders = ["bob", "bob (files)", "ann", os.fsdecode(b"q\xff"), "q\\xff", "q\\xff (2)"]
    for name in folders:
        (klass / name).mkdir(parents=True)
    for name in ("ann.zip", "cy.zip", "cy.zip.zip"):
        with zipfile.ZipFile(klass / name, "w") as zipped:
            zipped.writestr(HEADER, name)
    for name in (f"bob_1_2_{HEADER}", f"bob_1_3_{CPP}", f"ann_4_5_{CPP}"):
        (klass / name).write_text(name)
    found = submissions.submissions_in(klass, set())
    names = {submissions.shown(s.name): s for s in found}
    expect(len(found) == 11 and len(names) == len(found),
           f"{len(found)} submissions under {len(names)} names: {sorted(names)}")
    sources = {name: sorted(s.files) if s.files is not None else s.path.name
               for name, s in names.items()}
    expect(sources == {"bob": "bob", "bob (files)": "bob (files)",
                       "bob (files) (2)": [CPP, HEADER], "ann": "ann", "ann.zip": "ann.zip",
                       "ann (files)": [CPP], "cy": "cy.zip", "cy.zip": "cy.zip.zip",
                       "q\\xff": "q\\xff", "q\\xff (2)": "q\\xff (2)",
                       "q\\xff (3)": os.fsdecode(b"q\xff")},
           f"the names and what each grades: {sources}")


def check_depth(root):
    """A queue 20 folders down is found; one 21 down is not, and the note
    says that nothing deeper is read."""
    for levels, found in ((20, True), (21, False)):
        submission = root / f"depth{levels}"
        queue = submission.joinpath(*["d"] * levels)
        queue.mkdir(parents=True)
        (queue / HEADER).write_text("")
        (queue / CPP).write_text("")
        folder, missing, _ = submissions.find_queue(submission)
        if found:
            expect(folder is not None and folder.path == queue and missing is None,
                   f"a queue {levels} levels down: {missing!r}")
        else:
            expect(folder is None and
                   missing == f"no {HEADER} (nothing deeper than 20 levels is read)",
                   f"a queue {levels} levels down: {missing!r}")


def outside_queue(root):
    """A queue outside the class, which no submission may reach."""
    outside = root / "outside"
    if not outside.exists():
        outside.mkdir()
        for name in (HEADER, CPP):
            (outside / name).write_text("// outside\n")
        with zipfile.ZipFile(root / "outside.zip", "w") as zipped:
            zipped.writestr(HEADER, "// outside\n")
    return outside


def copied_from(submission, work):
    """What a grading copies of submission: gathered, then copied."""
    work.mkdir()
    gathered = submissions.gather(submission, work)
    if gathered.files is None:
        return gathered.notes
    copied = submissions.copy_sources(gathered.files, work / "queue")
    return {name: (work / "queue" / name).read_text() for name in copied}


def check_links_never_followed(root):
    """A link in a submission's folder, at any level, is never followed:
    not a folder, a header, a zip, nor the submission itself."""
    outside = outside_queue(root)
    klass = root / "linked"
    (klass / "folder").mkdir(parents=True)
    (klass / "folder" / "in").symlink_to(outside)
    (klass / "file").mkdir()
    (klass / "file" / HEADER).symlink_to(outside / HEADER)
    (klass / "file" / CPP).write_text("")
    (klass / "itself").symlink_to(outside)
    (klass / "z.zip").symlink_to(root / "outside.zip")
    neither = ["not a folder or a .zip file"]
    cases = [("folder", [f"no {HEADER}"]), ("file", [f"no {HEADER}"]), ("itself", neither),
             ("z.zip", neither)]
    for name, said in cases:
        got = copied_from(submissions.Submission(name, klass / name), root / f"work-{name}")
        expect(got == said, f"a link as {name}: {got!r}")
    reason = submissions.unpack(klass / "z.zip", root / "unzipped")
    expect(reason is not None and reason.startswith("not a readable zip file") and
           not (root / "unzipped").exists(), f"a zip that is a link: {reason!r}")


def check_swapped_between_look_and_copy(root):
    """A level of a submission swapped for a link after its queue was found
    and before its files are copied, the link leading to a copy of the same
    layout outside: nothing outside is copied, at any level, from the
    submission itself down to the header."""
    levels = [("s",), ("s", "a"), ("s", "a", "b"), ("s", "a", "b", HEADER)]
    mirror = root / "mirror"
    for text, top in (("// outside\n", mirror), ("// inside\n", root / "swapped")):
        (top / "s" / "a" / "b").mkdir(parents=True)
        for name in (HEADER, CPP):
            (top / "s" / "a" / "b" / name).write_text(text)
    for number, level in enumerate(levels):
        klass = root / f"swap{number}"
        shutil.copytree(root / "swapped", klass)
        work = root / f"swapWork{number}"
        work.mkdir()
        gathered = submissions.gather(submissions.Submission("s", klass / "s"), work)
        if not expect(sorted(gathered.files or []) == [CPP, HEADER],
                      f"the look before a swap: {gathered.notes}"):
            continue
        swapped = klass.joinpath(*level)
        if swapped.is_dir():
            shutil.rmtree(swapped)
        else:
            swapped.unlink()
        swapped.symlink_to(mirror.joinpath(*level))
        copied = submissions.copy_sources(gathered.files, work / "queue")
        texts = [(work / "queue" / name).read_text() for name in copied]
        expect("// outside\n" not in texts and HEADER not in copied,
               f"{'/'.join(level)} swapped for a link: copied {copied}")


CHECKS_HERE = [check_zip_rules, check_unpack_counts_bytes, check_flat_download,
               check_what_a_queue_is, check_names_of_their_own, check_depth,
               check_links_never_followed, check_swapped_between_look_and_copy]
