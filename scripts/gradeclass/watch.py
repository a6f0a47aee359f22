"""The watch over every sandbox as it runs: the memory of all its processes
together, the files in its /tmp, the size of its build folder, and the CPU
time its processes use."""

import collections
import os
import signal
import stat
import threading
import time

from .limits import (BUILD_FOLDER_BYTES, BUILD_FOLDER_ENTRIES, FOLDER_LOOKS, MEMORY_BYTES,
                     TMP_FILES, WATCH_SECONDS)
from .sandbox import OWN_SLOT, autogroup_of, nice_session

# Fields of /proc/PID/stat, counted from the one after the command's name
# (which may hold blanks and parentheses, and ends at the last ")"): proc(5)
# numbers them from 1 for the pid, so field N is at N - 3 here.
STAT_PPID = 4 - 3
STAT_UTIME = 14 - 3
STAT_STIME = 15 - 3
STAT_STARTTIME = 22 - 3
STAT_RSS = 24 - 3


class Seen:
    """One process as a look at /proc saw it."""

    __slots__ = ("ppid", "uid", "cpu", "start", "memory")

    def __init__(self, ppid, uid, cpu, start, memory):
        self.ppid, self.uid, self.cpu, self.start, self.memory = ppid, uid, cpu, start, memory


def folder_bytes(folder, limit):
    """The disk a folder takes, counted until it passes limit (a folder of
    endless small files counts as over)."""
    total, entries, todo = 0, 0, [folder]
    while todo and total <= limit:
        try:
            with os.scandir(todo.pop()) as scan:
                for entry in scan:
                    entries += 1
                    if entries > BUILD_FOLDER_ENTRIES:
                        return limit + 1
                    info = entry.stat(follow_symlinks=False)
                    total += max(info.st_blocks * 512, 4096)
                    if stat.S_ISDIR(info.st_mode):
                        todo.append(entry.path)
        except OSError:
            continue
    return total


def waited_seconds(pid):
    """How long pid has been ready to run and kept off the CPU (the second
    field of /proc/PID/schedstat, in nanoseconds): time that a process
    asleep, or blocked on its own output, never counts. None when it is gone."""
    try:
        with open(f"/proc/{pid}/schedstat", "rb") as file:
            return int(file.read().split()[1]) / 1e9
    except (OSError, ValueError, IndexError):
        return None


def over_build_folder(folder):
    return folder_bytes(folder, BUILD_FOLDER_BYTES) > BUILD_FOLDER_BYTES


def sandbox_tmp_files(members, host_tmp):
    """The files in the /tmp of the sandboxes that members run in, the
    fullest's: each costs the kernel memory that no process shows as its
    own. A member that sees host_tmp (the device of our own /tmp) runs
    outside every sandbox."""
    most, seen = 0, set()
    for pid in members:
        tmp = f"/proc/{pid}/root/tmp"
        try:
            device = os.stat(tmp).st_dev
            if device == host_tmp or device in seen:
                continue
            seen.add(device)
            info = os.statvfs(tmp)
        except OSError:
            continue
        most = max(most, info.f_files - info.f_ffree)
    return most


class Watcher(threading.Thread):
    """Watches every slot's processes: the first time all of them together
    hold more than their memory, or their sandbox's /tmp more than its
    files, the whole slot is killed, which no process can outrun by growing
    or by starting others; when its build folder grows over its size, the
    whole sandbox is killed. uids: slot -> the uid its processes run as (as
    root), or None, which then counts every descendant."""

    def __init__(self, uids):
        super().__init__(daemon=True)
        self.lock = threading.Lock()
        self.uids = dict(uids)
        self.roots = {}       # slot: set of pids
        self.folders = {}     # slot: build folder being written
        self.cpu = {}         # slot: {(pid, start): seconds}
        self.waits = {}       # slot: {(pid, start): seconds kept off the CPU}
        self.events = {}      # slot: what was done to it
        self.tick = os.sysconf("SC_CLK_TCK")
        self.page = os.sysconf("SC_PAGE_SIZE")
        try:
            self.host_tmp = os.stat("/tmp").st_dev
        except OSError:
            self.host_tmp = None

    def attach(self, slot, pid):
        with self.lock:
            if not self.roots.get(slot):
                self.waits[slot] = {}
            self.roots.setdefault(slot, set()).add(pid)
            self.cpu.setdefault(slot, {})

    def detach(self, slot, pid):
        """Stops watching pid; the CPU seconds the slot used, once none of its
        processes is watched any more (else 0)."""
        with self.lock:
            self.roots.get(slot, set()).discard(pid)
            return sum(self.cpu.pop(slot, {}).values()) if not self.roots.get(slot) else 0.0

    def take_waited(self, slot):
        """The seconds the slot's processes were kept ready to run and off
        the CPU since its processes were last attached, all of them."""
        with self.lock:
            return sum(self.waits.pop(slot, {}).values())

    def watch_folder(self, slot, folder):
        """Watches folder as slot's build folder, or none. A new folder starts
        with no events: what a slot's last submission did is not the next's."""
        with self.lock:
            if folder is None:
                self.folders.pop(slot, None)
            else:
                self.folders[slot] = folder
                self.events.pop(slot, None)

    def take_events(self, slot):
        """What was done to slot since the last take: "memory", "files",
        "disk"."""
        with self.lock:
            return self.events.pop(slot, [])

    def processes(self):
        table = {}
        for entry in os.scandir("/proc"):
            if not entry.name.isdigit():
                continue
            try:
                with open(f"/proc/{entry.name}/stat", "rb") as file:
                    text = file.read().decode("latin-1")
                uid = entry.stat().st_uid
            except OSError:
                continue
            fields = text[text.rfind(")") + 2:].split()
            table[int(entry.name)] = Seen(
                int(fields[STAT_PPID]), uid,
                (int(fields[STAT_UTIME]) + int(fields[STAT_STIME])) / self.tick,
                int(fields[STAT_STARTTIME]), int(fields[STAT_RSS]) * self.page)
        return table

    def run(self):
        count = 0
        while True:
            time.sleep(WATCH_SECONDS)
            count += 1
            with self.lock:
                roots = {slot: set(pids) for slot, pids in self.roots.items() if pids}
                folders = dict(self.folders)
            if not roots:
                continue
            try:
                table = self.processes()
            except OSError:
                continue
            children = collections.defaultdict(list)
            for pid, seen in table.items():
                children[seen.ppid].append(pid)
            for slot, pids in roots.items():
                members = self.members(slot, pids, table, children)
                self.count_cpu(slot, members, table)
                self.keep_share(slot, pids, members, table)
                self.hold_memory(slot, pids, members, table)
                if count % FOLDER_LOOKS == 0:
                    self.hold_folder(slot, folders.get(slot), pids)

    def members(self, slot, pids, table, children):
        members = []
        todo = [p for p in pids if p in table]
        while todo:
            pid = todo.pop()
            members.append(pid)
            todo.extend(children.get(pid, []))
        uid = self.uids.get(slot)
        if uid is not None:
            members = [p for p in members if table[p].uid == uid]
        return members

    def count_cpu(self, slot, members, table):
        with self.lock:
            seen = self.cpu.setdefault(slot, {})
            for pid in members:
                key = (pid, table[pid].start)
                seen[key] = max(seen.get(key, 0.0), table[pid].cpu)

    def keep_share(self, slot, pids, members, table):
        """Every session of the slot's niced but those of the processes it
        watches from (the judge's), and OWN_SLOT's; and how long the machine
        kept each of its processes from the CPU."""
        spared = {autogroup_of(pid) for pid in pids}
        for pid in members:
            if slot != OWN_SLOT:
                nice_session(pid, spared)
            waited = waited_seconds(pid)
            if waited is not None:
                key = (pid, table[pid].start)
                with self.lock:
                    waits = self.waits.setdefault(slot, {})
                    waits[key] = max(waits.get(key, 0.0), waited)

    def hold_memory(self, slot, roots, members, table):
        """Memory counted whole: the resident memory of all the slot's
        processes, and the files of its /tmp, which no process holds."""
        if members and sum(table[p].memory for p in members) > MEMORY_BYTES:
            self.note(slot, "memory")
            self.kill_members(slot, roots, members)
        elif sandbox_tmp_files(members, self.host_tmp) > TMP_FILES:
            self.note(slot, "files")
            self.kill_members(slot, roots, members)

    def kill_members(self, slot, roots, members):
        """Kills every process of the slot. Without a uid of its own, what we
        started (the judge, say) is spared, and all it started is not."""
        spared = roots if self.uids.get(slot) is None else ()
        for pid in members:
            if pid not in spared:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    def hold_folder(self, slot, folder, pids):
        if folder is None or not over_build_folder(folder):
            return
        # Measured outside the lock: the slot may have moved on to another
        # submission's folder since.
        with self.lock:
            if self.folders.get(slot) != folder:
                return
        self.note(slot, "disk")
        for pid in pids:
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass

    def note(self, slot, event):
        with self.lock:
            events = self.events.setdefault(slot, [])
            if event not in events:
                events.append(event)
