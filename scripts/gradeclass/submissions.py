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
        self.name = name        # as on disk (str, with surrogates for bytes not UTF-8)
        self.path = path        # a folder or a file of CLASS_DIR
        self.files = files      # for a flat download: {original name: path}
        self.note = note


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
    too) but skip, with the flat files of a download grouped by student."""
    found = {}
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
        found[name] = Submission(name, path)
    for name in list(found):
        if name.endswith(".zip") and found[name].path.is_file() and name[:-4] and \
                name[:-4] not in found:
            found[name[:-4]] = found.pop(name)
            found[name[:-4]].name = name[:-4]
    for student, files in flat.items():
        name = student if student not in found else f"{student} (files)"
        taken = ", ".join(shown(f[1].name) for _, f in sorted(files.items()))
        found[name] = Submission(name, files={o: f[1] for o, f in files.items()},
                                 note=f"from the files {taken}")
    return [found[name] for name in sorted(found)]


def walk(root):
    """The folders of root (relative, with depth) and the regular files of
    each, at most DEPTH levels down; and whether anything lay deeper."""
    folders, deeper, entries = [], False, 0
    todo = [(PurePosixPath("."), 0)]
    while todo:
        relative, depth = todo.pop()
        files = []
        try:
            with os.scandir(root / relative) as scan:
                listed = sorted(scan, key=lambda e: e.name)
        except OSError:
            continue
        for entry in listed:
            entries += 1
            if entries > WALK_ENTRIES:
                raise TooLarge(f"more than {WALK_ENTRIES} entries")
            info = entry.stat(follow_symlinks=False)
            if stat.S_ISDIR(info.st_mode):
                if depth + 1 > DEPTH:
                    deeper = True
                else:
                    todo.append((relative / entry.name, depth + 1))
            elif stat.S_ISREG(info.st_mode):
                files.append(entry.name)
        folders.append((relative, depth, files))
    return folders, deeper


def find_queue(root):
    """The folder of root to grade, or a note on what is missing; and a note
    on the copies left out."""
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
    return root / shallowest[0][1], None, note


def copy_sources(files, into):
    """Copies the regular .h and .cpp files of files ({name: path}) into the
    folder into: nothing else, never through a link, a device or a pipe."""
    into.mkdir()
    copied = []
    for name, path in sorted(files.items()):
        if not name.endswith(SOURCES) or "/" in name or name.startswith("."):
            continue
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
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


def unpack(archive, into):
    """Unpacks the .h and .cpp files of archive into the folder into, counting
    every byte as it comes; the reason it is unsafe, or None. Nothing of an
    unsafe archive is kept."""
    try:
        with zipfile.ZipFile(archive) as zipped:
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
    """What gather found: the files to grade ({name: path}), or None with
    the status and note that say why there are none; and notes beside."""

    def __init__(self, files=None, status=None, notes=()):
        self.files, self.status, self.notes = files, status, list(notes)


def gather(submission, work):
    """The files of submission to grade, unpacked into work if it is a zip."""
    if submission.files is not None:
        return Gathered(submission.files)
    root = submission.path
    archive = root.is_file() and root.name.endswith(".zip")
    if root.is_symlink() or not (root.is_dir() or archive):
        return Gathered(status="files missing", notes=["not a folder or a .zip file"])
    if archive:
        root = work / "unpacked"
        reason = unpack(submission.path, root)
        if reason:
            return Gathered(status="unsafe archive", notes=[clipped(reason)])
    queue_dir, missing, left_out = find_queue(root)
    if missing:
        return Gathered(status="files missing", notes=[missing])
    return Gathered({name: queue_dir / name for name in os.listdir(queue_dir)},
                    notes=[left_out] if left_out else [])


def normalized(text):
    """Source text without comments and whitespace, to tell copies apart."""
    text = re.sub(rb"//[^\n]*|/\*.*?\*/", b"", text, flags=re.S)
    return re.sub(rb"\s+", b"", text)


def fingerprint(folder):
    digest = hashlib.sha256()
    for path in sorted(folder.iterdir()):
        digest.update(hashlib.sha256(normalized(path.read_bytes())).digest())
    return digest.hexdigest()
