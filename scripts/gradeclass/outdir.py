"""OUT_DIR: the lock that keeps it to one run at a time, the marker that
lists every file the grader wrote there, and the clearing of exactly those;
and the removal of a scratch folder."""

import fcntl
import json
import os
import shutil
import stat
import subprocess
import sys
import time
from pathlib import PurePosixPath

from .limits import LOCK_BYTES, LOCK_READ_SECONDS, LOCK_READS, MARKER_BYTES

MARKER = ".grade-class"
LOCK = ".grade-class.lock"  # held for a whole run; it names the run's process
OWN_FILES = ("report.txt", "build.log", "results.json", "report.html")


def inside(path, folder):
    return path == folder or folder in path.parents


def own_files(name):
    """The files of the submission name in OUT_DIR, relative to it."""
    return [f"submissions/{name}/{file}" for file in OWN_FILES]


def read_marker(out_dir):
    """What an earlier run wrote into out_dir, as its marker lists it; None
    when there is no valid marker."""
    try:
        with open(out_dir / MARKER, "rb") as file:
            data = file.read(MARKER_BYTES + 1)
        if len(data) > MARKER_BYTES:
            return None
        listed = json.loads(data.decode("utf-8"))
        if not isinstance(listed, dict) or listed.get("written-by") != "grade-class" or \
                not isinstance(listed.get("files"), list) or \
                not all(isinstance(f, str) for f in listed["files"]):
            return None
        paths = [os.fsdecode(bytes.fromhex(f)) for f in listed["files"]]
    except (OSError, ValueError, UnicodeError):
        return None
    if any(p.startswith("/") or ".." in PurePosixPath(p).parts for p in paths):
        return None
    return paths


def write_marker(out_dir, names):
    files = ["grades.csv", "index.html"]
    for name in names:
        files += own_files(name)
    temporary = out_dir / ".grade-class.new"
    with open(temporary, "w", encoding="utf-8") as file:
        json.dump({"written-by": "grade-class",
                   "files": [os.fsencode(f).hex() for f in files]}, file)
    os.replace(temporary, out_dir / MARKER)


def kept_names(listed):
    """The submissions whose files a marker lists."""
    return {PurePosixPath(f).parts[1] for f in listed
            if f.startswith("submissions/") and len(PurePosixPath(f).parts) == 3}


def clear_listed(out_dir, listed, folders_too=True):
    """Removes the files the marker lists, and (folders_too) the folders they
    leave empty: nothing else."""
    folders = set()
    for relative in listed:
        path = out_dir / relative
        try:
            if stat.S_ISREG(os.lstat(path).st_mode):
                path.unlink()
        except FileNotFoundError:
            pass
        parent = PurePosixPath(relative).parent
        while str(parent) != ".":
            folders.add(parent)
            parent = parent.parent
    for folder in sorted(folders, key=lambda f: -len(f.parts)) if folders_too else []:
        try:
            (out_dir / folder).rmdir()
        except OSError:
            pass


class OutDirLock:
    """OUT_DIR held by this run alone: an flock on LOCK in it, a file that
    names the holder's process for a run that is refused. What was made to
    hold it (the file, and OUT_DIR and the folders above it that were
    missing) is removed on release, so that a run that wrote nothing leaves
    OUT_DIR as it was."""

    def __init__(self, made):
        self.made = made  # the folders made for it, outermost first
        self.fd = None
        self.path = None

    def take(self, path):
        """Whether the lock at path is now ours (False: another run's)."""
        while True:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                if same_file(fd, path):
                    break
            except BlockingIOError:
                os.close(fd)
                return False
            # Its holder removed it as it ended: the file at path is a new one.
            os.close(fd)
        self.fd, self.path = fd, path
        os.ftruncate(fd, 0)
        os.write(fd, f"{os.getpid()}\n".encode())
        return True

    def release(self):
        # Removed while still held: whoever opened it meanwhile finds, once
        # it has the lock, that the file at path is no longer the one locked.
        if self.fd is not None:
            try:
                os.unlink(self.path)
            except OSError:
                pass
            os.close(self.fd)
            self.fd = None
        for folder in reversed(self.made):
            try:
                folder.rmdir()
            except OSError:
                break
        self.made = []


def same_file(fd, path):
    try:
        return os.path.samestat(os.fstat(fd), os.lstat(path))
    except FileNotFoundError:
        return False


def holder_of(path):
    """The process a lock file names. Its holder may have the lock but not
    yet have written it, so it is read again for a moment."""
    for _ in range(LOCK_READS):
        try:
            with open(path, "rb") as file:
                text = file.read(LOCK_BYTES).decode("ascii", "replace").strip()
        except OSError:
            text = ""
        if text:
            return text
        time.sleep(LOCK_READ_SECONDS)
    return "unknown"


def missing_folders(out_dir):
    """out_dir and the folders above it that do not exist, outermost first."""
    return [p for p in reversed([out_dir] + list(out_dir.parents)) if not p.exists()]


def lock_out_dir(out_dir):
    """OUT_DIR's lock for this run, or None (said) when another run holds it
    or it cannot be made (then nothing is left of it)."""
    lock = OutDirLock(missing_folders(out_dir))
    try:
        for folder in lock.made:
            folder.mkdir()
        if lock.take(out_dir / LOCK):
            return lock
        print(f"grade-class: OUT_DIR {out_dir} is in use by another grade-class run (process "
              f"{holder_of(out_dir / LOCK)}): wait for it to end, or give another folder",
              file=sys.stderr)
    except OSError as error:
        print(f"grade-class: cannot write {out_dir}: {error}", file=sys.stderr)
    lock.release()
    return None


def check_out_dir(out_dir, keep):
    """What an earlier run listed in out_dir ([] for a new folder), or None
    when out_dir may not be used: nothing is written yet."""
    listed = []
    try:
        if out_dir.exists():
            entries = [e for e in os.listdir(out_dir) if e != LOCK]
            listed = read_marker(out_dir)
            if entries and listed is None:
                print(f"grade-class: {out_dir} holds files grade-class did not write; "
                      "give another folder", file=sys.stderr)
                return None
        parent = next(p for p in [out_dir] + list(out_dir.parents) if p.exists())
        if not os.access(parent, os.W_OK | os.X_OK) or not parent.is_dir():
            print(f"grade-class: cannot write {out_dir}", file=sys.stderr)
            return None
    except OSError as error:
        print(f"grade-class: cannot write {out_dir}: {error}", file=sys.stderr)
        return None
    if keep and not listed:
        print(f"grade-class: --only needs an OUT_DIR of an earlier run; {out_dir} is not one",
              file=sys.stderr)
        return None
    return listed or []


def prepare_out_dir(out_dir, listed, keep):
    """Clears out_dir of what its marker lists (unless keep); False when it
    cannot be written."""
    try:
        if not keep:
            clear_listed(out_dir, listed)
        out_dir.mkdir(parents=True, exist_ok=True)
        (out_dir / "submissions").mkdir(exist_ok=True)
    except OSError as error:
        print(f"grade-class: cannot write {out_dir}: {error}", file=sys.stderr)
        return False
    return True


def unlocker(root):
    """What rmtree calls on what it could not remove under root: opens it and
    its folder to us, and tries again. Never a folder above root: the folder
    a scratch folder lies in (/tmp) is not ours to change."""
    top = os.path.realpath(root)

    def within(path):
        path = os.path.realpath(path)
        return path == top or path.startswith(top + os.sep)

    def unlock(function, failed, _info):
        try:
            for folder in (os.path.dirname(failed), failed):
                if within(folder):
                    os.chmod(folder, 0o700)
            function(failed)
        except OSError:
            pass
    return unlock


def clear_tree(path):
    """Removes path, whatever the sandbox's user left in it: rm first (cp and
    rm, not Python, whose file-at-a-time work waits on the lock every thread
    here takes), then Python for what rm could not remove (a folder its user
    left unreadable, say)."""
    if path.is_dir() and not path.is_symlink():
        try:
            subprocess.run(["rm", "-rf", "--", str(path)], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError:
            pass
    if path.is_dir() and not path.is_symlink():
        shutil.rmtree(path, onerror=unlocker(path))
    elif path.exists() or path.is_symlink():
        path.unlink()
