"""What a new run may clear of OUT_DIR (gradeclass.outdir)."""

import os
import stat

from classlib import expect

from gradeclass import outdir


def check_clearing(root):
    out_dir = root / "out"
    (out_dir / "submissions" / "a").mkdir(parents=True)
    (out_dir / "submissions" / "b").mkdir(parents=True)
    for path in ("grades.csv", "submissions/a/report.txt", "submissions/b/report.txt",
                 "submissions/b/mine.txt", "mine.txt"):
        (out_dir / path).write_text(path)
    outdir.clear_listed(out_dir, ["grades.csv", "submissions/a/report.txt",
                                  "submissions/b/report.txt", "index.html"])
    left = sorted(str(p.relative_to(out_dir)) for p in out_dir.rglob("*"))
    expect(left == ["mine.txt", "submissions", "submissions/b", "submissions/b/mine.txt"],
           f"after clearing: {left}")
    outdir.write_marker(out_dir, ["a", os.fsdecode(b"\xff")])
    listed = outdir.read_marker(out_dir)
    expect(listed is not None and "submissions/\udcff/report.txt" in listed,
           f"the marker read back: {listed}")
    for bad in ('{"written-by": "grade-class", "files": ["2e2e2f78"]}',  # ../x
                '{"files": []}', "not json", '{"written-by": "grade-class", "files": "x"}'):
        (out_dir / ".grade-class").write_text(bad)
        expect(outdir.read_marker(out_dir) is None, f"a marker {bad!r} was taken")


def check_clearing_keeps_what_is_above(root):
    """What could not be removed of a scratch folder is opened to be removed
    again, but never the folder it lies in, however the path is written."""
    forms = [("as made", lambda above: above / "tree"),
             ("ending in /", lambda above: str(above / "tree") + "/"),
             ("through a link", lambda above: link_to(above) / "tree"),
             ("with ..", lambda above: above / "tree" / "inner" / "..")]
    for number, (what, written) in enumerate(forms):
        above = root / f"above{number}"
        tree = above / "tree"
        (tree / "inner").mkdir(parents=True)
        (tree / "inner" / "left.txt").write_text("left")
        os.chmod(above, 0o751)
        os.chmod(tree / "inner", 0o500)
        given = written(above)
        unlock = outdir.unlocker(given)
        unlock(os.rmdir, str(given), None)  # not empty: it stays
        unlock(os.unlink, os.path.join(str(given), "inner", "left.txt"), None)
        expect(stat.S_IMODE(os.stat(above).st_mode) == 0o751,
               f"{what}: the folder above became {oct(os.stat(above).st_mode)}")
        expect(not (tree / "inner" / "left.txt").exists() and
               stat.S_IMODE(os.stat(tree / "inner").st_mode) == 0o700,
               f"{what}: what lay inside was not opened and removed")


def link_to(folder):
    link = folder.parent / f"{folder.name}-link"
    link.symlink_to(folder)
    return link


CHECKS_HERE = [check_clearing, check_clearing_keeps_what_is_above]
