"""What a new run may clear of OUT_DIR (gradeclass.outdir)."""

import os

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


CHECKS_HERE = [check_clearing]
