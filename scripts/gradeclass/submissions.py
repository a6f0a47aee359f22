"""What a submission is: a folder, a zip, or the flat files of a download;
how its queue is found, and its sources copied or unpacked."""

import collections
import hashlib
import os
import re
import shutil
import stat
import zipfile
from pathlib import PurePosixPath

from .limits import (DEPTH, MiB, SHOWN_NAME_CHARS, SOURCE_BYTES, WALK_ENTRIES, ZIP_BYTES,
                     ZIP_ENTRIES, ZIP_RATIO)
from .text import clipped, shown

HEADER = "MaxPriorityQueueLinkedList.h"
SOURCES = (".h", ".cpp")


class TooLarge(Exception):
    """A submission beyond what is read of one: its row says so."""


class Submission:
    def __init__(self, name, path=None, files=None, note=""):
        self.name = name        # its row's, its own (str, with surrogates for bytes not UTF-8)
        self.path = path        # a folder or a file of CLASS_DIR
        self.files = files      # for a flat download: {original name: path}
        self.note = note


# How each level under a folder of the grader's own is opened: from the
# level above it, and never through a link, so that what a submission's
# folder holds cannot lead outside it, however it is changed meanwhile.
FOLDER_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW
# A file: never through a link, and never waiting on a pipe.
FILE_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK


class Located:
    """A file or folder found under base, a folder of the grader's own (the
    class folder, or its scratch): reached by names, each opened from the
    folder before it (FOLDER_FLAGS). A link swapped in at any level between
    a look and a copy is refused, not followed."""

    def __init__(self, base, names):
        self.base = base
        self.names = tuple(names)

    @classmethod
    def of(cls, path):
        """The entry path, under the folder that holds it."""
        return cls(path.parent, (path.name,))

    @property
    def name(self):
        return self.names[-1]

    @property
    def path(self):
        return self.base.joinpath(*self.names)

    def child(self, name):
        return Located(self.base, self.names + (name,))

    def open_folder(self, depth=None):
        """A descriptor of the folder at names[:depth] (all of them by default)."""
        fd = os.open(self.base, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for name in self.names[:depth]:
                inner = os.open(name, FOLDER_FLAGS, dir_fd=fd)
                os.close(fd)
                fd = inner
        except OSError:
            os.close(fd)
            raise
        return fd

    def open_file(self):
        """A descriptor of the file (FILE_FLAGS): whatever it is, but a link."""
        parent = self.open_folder(-1)
        try:
            return os.open(self.name, FILE_FLAGS, dir_fd=parent)
        finally:
            os.close(parent)

    def kind(self):
        """The entry's file type (stat.S_IFMT), a link's own; None when it is gone."""
        try:
            parent = self.open_folder(-1)
        except OSError:
            return None
        try:
            return stat.S_IFMT(os.stat(self.name, dir_fd=parent, follow_symlinks=False).st_mode)
        except OSError:
            return None
        finally:
            os.close(parent)


def located(source):
    """source, a Path or a Located, as a Located."""
    return source if isinstance(source, Located) else Located.of(source)


def queue_missing(names):
    """What a folder of these file names lacks to be a queue (the header, and
    a .cpp beside it), or None when it is one."""
    if HEADER not in names:
        return f"no {HEADER}"
    if not any(name.endswith(".cpp") for name in names):
        return f"no .cpp beside {HEADER}"
    return None


# name_studentid_fileid_original.ext, with LATE_ after the name and -N before
# the extension for a resubmission.
FLAT = re.compile(r"^(?P<student>[A-Za-z][A-Za-z0-9]*)_(?:LATE_)?(?P<id>\d+)_(?P<file>\d+)_"
                  r"(?P<original>.+?)(?:-(?P<copy>\d+))?(?P<ext>\.(?:h|cpp))$")


def submissions_in(class_dir, skip):
    """The submissions of class_dir, in name order: each entry (hidden ones
    too) but skip, with the flat files of a download grouped by student;
    each under a name of its own (own_names)."""
    entries = []
    flat = collections.defaultdict(dict)
    for name in sorted(os.listdir(class_dir)):
        path = class_dir / name
        if path in skip:
            continue
        match = FLAT.match(name) if path.is_file() and not path.is_symlink() else None
        if match:
            original = match["original"] + match["ext"]
            copy = (int(match["copy"] or 0), int(match["file"]), name)
            held = flat[match["student"]].get(original)
            if held is None or copy > held[0]:
                flat[match["student"]][original] = (copy, path)
            continue
        entries.append(Submission(name, path))
    groups = []
    for student, files in sorted(flat.items()):
        taken = ", ".join(shown(f[1].name) for _, f in sorted(files.items()))
        groups.append(Submission(student, files={o: f[1] for o, f in files.items()},
                                 note=f"from the files {taken}"))
    own_names(entries, groups)
    return sorted(entries + groups, key=lambda s: s.name)


def zip_stem(submission):
    """The name a zip file goes by, without .zip; None for anything else."""
    name = submission.name
    if name.endswith(".zip") and name[:-4] and submission.path.is_file():
        return name[:-4]
    return None


def own_names(entries, groups):
    """Names each submission so that no two rows read alike (names are told
    apart as shown, bytes that are not UTF-8 escaped): an entry of the
    class folder by its own name; a zip by its name without .zip where no
    other has that; a flat download's student by the student's name, else
    with " (files)"; and whichever finds its name taken, by that name with
    " (2)", " (3)", ... Every entry's own name is held first, so that no
    name made up for another takes it."""
    taken = set()

    def take(name):
        taken.add(shown(name))
        return name

    def first_free(candidates):
        for candidate in candidates:
            if shown(candidate) not in taken:
                return take(candidate)
        number = 2
        while shown(f"{candidates[-1]} ({number})") in taken:
            number += 1
        return take(f"{candidates[-1]} ({number})")

    clashing = []
    for submission in entries:
        if shown(submission.name) in taken:
            clashing.append(submission)
        else:
            take(submission.name)
    for submission in entries:
        stem = zip_stem(submission)
        if stem is not None and shown(stem) not in taken:
            if submission not in clashing:
                taken.discard(shown(submission.name))
            else:
                clashing.remove(submission)
            submission.name = take(stem)
    for submission in clashing:
        submission.name = first_free([submission.name])
    for group in groups:
        group.name = first_free([group.name, f"{group.name} (files)"])


def walk(root):
    """The folders of root (a Located; relative, with depth) and the regular
    files of each, at most DEPTH levels down, each level opened from the one
    above it; and whether anything lay deeper."""
    folders = []
    seen = {"entries": 0, "deeper": False}

    def visit(fd, relative, depth):
        try:
            with os.scandir(fd) as scan:
                listed = sorted(scan, key=lambda e: e.name)
        except OSError:
            return
        files, inner = [], []
        for entry in listed:
            seen["entries"] += 1
            if seen["entries"] > WALK_ENTRIES:
                raise TooLarge(f"more than {WALK_ENTRIES} entries")
            info = entry.stat(follow_symlinks=False)
            if stat.S_ISDIR(info.st_mode):
                if depth + 1 > DEPTH:
                    seen["deeper"] = True
                else:
                    inner.append(entry.name)
            elif stat.S_ISREG(info.st_mode):
                files.append(entry.name)
        folders.append((relative, depth, files))
        for name in reversed(inner):
            try:
                child = os.open(name, FOLDER_FLAGS, dir_fd=fd)
            except OSError:
                continue
            try:
                visit(child, relative / name, depth + 1)
            finally:
                os.close(child)

    try:
        top = root.open_folder()
    except OSError:
        return folders, False
    try:
        visit(top, PurePosixPath("."), 0)
    finally:
        os.close(top)
    return folders, seen["deeper"]


def find_queue(root):
    """The folder of root (a Path or a Located) to grade, as a Located, or a
    note on what is missing; and a note on the copies left out."""
    root = located(root)
    folders, deeper = walk(root)
    holders = [(depth, relative, files) for relative, depth, files in folders if HEADER in files]
    complete = [h for h in holders if queue_missing(h[2]) is None]
    too_deep = f" (nothing deeper than {DEPTH} levels is read)" if deeper else ""
    if not holders:
        return None, f"{queue_missing([])}{too_deep}", ""
    if not complete:
        if len(holders) > 1:
            where = ", ".join(str(h[1]) for h in sorted(holders))
            return None, f"{HEADER} in more than one folder: {where}", ""
        return None, f"{queue_missing(holders[0][2])}{too_deep}", ""
    complete.sort()
    shallowest = [h for h in complete if h[0] == complete[0][0]]
    if len(shallowest) > 1:
        where = ", ".join(str(h[1]) for h in shallowest)
        return None, f"{HEADER} and a .cpp in more than one folder: {where}", ""
    left = [str(h[1]) for h in holders if h is not shallowest[0]]
    note = f"graded {shallowest[0][1]}; left out: {', '.join(left)}" if left else ""
    folder = Located(root.base, root.names + shallowest[0][1].parts)
    return folder, None, note


def copy_sources(files, into):
    """Copies the regular .h and .cpp files of files ({name: a Path or a
    Located}) into the folder into, each through the descriptor it was
    opened by: nothing else, never through a link (at any level), a device
    or a pipe."""
    into.mkdir()
    copied = []
    for name, source in sorted(files.items()):
        if not name.endswith(SOURCES) or "/" in name or name.startswith("."):
            continue
        try:
            fd = located(source).open_file()
        except OSError:
            continue
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode):
                continue
            if info.st_size > SOURCE_BYTES:
                raise TooLarge(f"{shown(name)} is over {SOURCE_BYTES // MiB} MiB")
            with open(into / name, "wb") as out:
                while chunk := os.read(fd, 1 << 16):
                    out.write(chunk)
                    if out.tell() > SOURCE_BYTES:
                        raise TooLarge(f"{shown(name)} is over {SOURCE_BYTES // MiB} MiB")
            os.chmod(into / name, 0o644)
            copied.append(name)
        finally:
            os.close(fd)
    return copied


def zip_problem(infos):
    """Why an archive may not be unpacked, or None."""
    if len(infos) > ZIP_ENTRIES:
        return f"more than {ZIP_ENTRIES} entries"
    total = 0
    for info in infos:
        name = clipped(info.filename, SHOWN_NAME_CHARS)
        if name.startswith("/") or "\\" in name or re.match(r"^[A-Za-z]:", name):
            return f"{name}: an absolute path"
        if ".." in PurePosixPath(name).parts:
            return f"{name}: reaches outside the archive"
        if stat.S_ISLNK(info.external_attr >> 16):
            return f"{name}: a symbolic link"
        if info.flag_bits & 0x1:  # the zip format's "encrypted" flag
            return f"{name}: encrypted"
        if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            return f"{name}: an unsupported compression (method {info.compress_type})"
        if len(PurePosixPath(name).parts) > DEPTH + 1:
            return f"{name}: nested deeper than {DEPTH} levels"
        if info.file_size > ZIP_RATIO * max(info.compress_size, 1):
            return f"{name}: compressed more than {ZIP_RATIO}:1"
        total += info.file_size
    if total > ZIP_BYTES:
        return f"unpacks to more than {ZIP_BYTES // MiB} MiB"
    return None


def open_archive(archive):
    """The zip file archive (a Path or a Located), opened as a regular file
    through its descriptor."""
    fd = located(archive).open_file()
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise OSError(f"{shown(located(archive).name)} is not a regular file")
    return open(fd, "rb")


def unpack(archive, into):
    """Unpacks the .h and .cpp files of archive (a Path or a Located) into
    the folder into, counting every byte as it comes; the reason it is
    unsafe, or None. Nothing of an unsafe archive is kept."""
    try:
        with open_archive(archive) as stream, zipfile.ZipFile(stream) as zipped:
            infos = zipped.infolist()
            reason = zip_problem(infos)
            if reason:
                return reason
            into.mkdir()
            total = 0
            for info in infos:
                if info.is_dir() or not info.filename.endswith(SOURCES):
                    continue
                target = into.joinpath(*PurePosixPath(info.filename).parts)
                target.parent.mkdir(parents=True, exist_ok=True)
                with zipped.open(info) as entry, open(target, "wb") as out:
                    while chunk := entry.read(1 << 16):
                        total += len(chunk)
                        if total > ZIP_BYTES or out.tell() + len(chunk) > \
                                ZIP_RATIO * max(info.compress_size, 1):
                            shutil.rmtree(into)
                            return "unpacks to more than it says"
                        out.write(chunk)
    except (zipfile.BadZipFile, zipfile.LargeZipFile, NotImplementedError, RuntimeError,
            ValueError, EOFError, OSError, UnicodeError) as error:
        if into.exists():
            shutil.rmtree(into, ignore_errors=True)
        return f"not a readable zip file ({error})"
    return None


class Gathered:
    """What gather found: the files to grade ({name: a Path or a Located}),
    or None with the status and note that say why there are none; and notes
    beside."""

    def __init__(self, files=None, status=None, notes=()):
        self.files, self.status, self.notes = files, status, list(notes)


def gather(submission, work):
    """The files of submission to grade, unpacked into work if it is a zip."""
    if submission.files is not None:
        return Gathered(submission.files)
    root = Located.of(submission.path)
    kind = root.kind()
    archive = kind == stat.S_IFREG and root.name.endswith(".zip")
    if not (kind == stat.S_IFDIR or archive):
        return Gathered(status="files missing", notes=["not a folder or a .zip file"])
    if archive:
        reason = unpack(root, work / "unpacked")
        if reason:
            return Gathered(status="unsafe archive", notes=[clipped(reason)])
        root = Located.of(work / "unpacked")
    queue_dir, missing, left_out = find_queue(root)
    if missing:
        return Gathered(status="files missing", notes=[missing])
    return Gathered({name: queue_dir.child(name) for name in listed(queue_dir)},
                    notes=[left_out] if left_out else [])


def listed(folder):
    """The names in folder (a Located), or none when it cannot be opened."""
    try:
        fd = folder.open_folder()
    except OSError:
        return []
    try:
        return os.listdir(fd)
    finally:
        os.close(fd)


def normalized(text):
    """Source text without comments and whitespace, to tell copies apart."""
    text = re.sub(rb"//[^\n]*|/\*.*?\*/", b"", text, flags=re.S)
    return re.sub(rb"\s+", b"", text)


def fingerprint(folder):
    digest = hashlib.sha256()
    for path in sorted(folder.iterdir()):
        digest.update(hashlib.sha256(normalized(path.read_bytes())).digest())
    return digest.hexdigest()
