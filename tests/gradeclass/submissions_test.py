"""What a submission is (gradeclass.submissions): the zip rules, the flat
download's grouping, and what makes a folder a queue."""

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
    expect(folder == root / "split" / "a" and missing is None and note == "",
           f"a header and a .cpp in one folder: {folder}, {missing!r}, {note!r}")


CHECKS_HERE = [check_zip_rules, check_unpack_counts_bytes, check_flat_download,
               check_what_a_queue_is]
