"""What the class grader's tests share: the project's paths, a class folder's
makings, a run of grade-class, and checks that are counted, not raised, so
that one run reports every failure."""

import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "scripts"))
from gradeclass.interpreter import with_jinja2  # noqa: E402

# The tests import the grader, whose pages need Jinja2, as it does.
with_jinja2(sys.argv[0], Path(sys.argv[0]).name)

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent.parent
GRADE_CLASS = PROJECT / "scripts" / "grade-class"
QUEUE = PROJECT / "src" / "queue"
POPS_SMALLEST = PROJECT / "tests" / "grading" / "popsSmallest"
FIXTURES = HERE / "class"
HEADER = "MaxPriorityQueueLinkedList.h"
CPP = "MaxPriorityQueueLinkedList.cpp"
CHECKS = ["isEmpty()", "getSize()", "Pop Test A", "Pop Test B", "Pop Test C", "Push N/Pop N",
          "Stress Test", "Sort Test"]
MAX_SCORES = [5, 10, 5, 10, 5, 10, 10, 25]
CSV_HEADER = ["submission", "score"] + CHECKS + ["status", "notes", "seed", "model"]
POPS_SMALLEST_POINTS = [5, 10, 5, 0, 5, 10, 10, 0]

failures = []


def expect(holds, what):
    if not holds:
        failures.append(what)
        print(f"FAILED: {what}", file=sys.stderr, flush=True)
    return holds


def run_checks(name, *checks):
    """Runs each check on one scratch folder (which the sandbox's users can
    pass through), and reports: the test's exit status."""
    with tempfile.TemporaryDirectory(prefix="maxpq-class-") as folder:
        root = Path(folder)
        os.chmod(root, 0o711)
        for check in checks:
            check(root)
    return finish(name)


def finish(name):
    if failures:
        print(f"{name}: {len(failures)} checks failed", file=sys.stderr)
        return 1
    print(f"{name}: every check passed")
    return 0


def copy_files(source, target):
    target.mkdir(parents=True)
    for file in source.iterdir():
        if file.is_file():
            shutil.copy(file, target / file.name)


def fixture(name, target):
    """A fixture of tests/gradeclass/class/, which keeps only what is its own,
    with popsSmallest's header. A fixture without a queue of its own gets
    popsSmallest's, with the fixture's .cpp files appended to it in one
    translation unit: a file of its own would be an object in a static
    library that nothing refers to, which the linker leaves out."""
    copy_files(FIXTURES / name, target)
    if not (target / HEADER).exists():
        shutil.copy(POPS_SMALLEST / HEADER, target / HEADER)
    if not (target / CPP).exists():
        parts = [(POPS_SMALLEST / CPP).read_text()]
        for own in sorted(target.glob("*.cpp")):
            parts.append(own.read_text())
            own.unlink()
        (target / CPP).write_text("\n".join(parts))
    return target


def zip_folder(source, archive, prefix=""):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zipped:
        for file in sorted(source.iterdir()):
            zipped.write(file, prefix + file.name)


def run_grade_class(klass, out_dir, *extra, env=None, build_seconds=40, seconds=50, **options):
    environment = dict(os.environ if env is None else env,
                       MAXPQ_GRADE_BUILD_SECONDS=str(build_seconds),
                       MAXPQ_GRADE_SECONDS=str(seconds))
    return subprocess.run([sys.executable, str(GRADE_CLASS), str(klass), "-o", str(out_dir),
                           *extra], capture_output=True, env=environment, stdin=subprocess.DEVNULL,
                          **options)


def read_rows(out_dir):
    """The header, the rows by name, and the names in file order."""
    with open(out_dir / "grades.csv", newline="", encoding="utf-8") as file:
        rows = list(csv.reader(file))
    return rows[0], {row[0]: row for row in rows[1:]}, [row[0] for row in rows[1:]]


def results_of(out_dir, name):
    with open(out_dir / "submissions" / name / "results.json", encoding="utf-8") as file:
        return json.load(file)


def tree_state(folder):
    """Every file under folder, with its bytes and mode: what must not change."""
    state = {}
    for path in sorted(Path(folder).rglob("*")):
        info = path.lstat()
        state[str(path.relative_to(folder))] = (
            info.st_mode, path.read_bytes() if path.is_file() and not path.is_symlink() else None)
    return state
