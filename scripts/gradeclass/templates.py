"""Templates: a build folder of the server for one key (the names of a
queue's files and the contents of all but its .cpp files), so that a queue
of that key compiles only its own .cpp files."""

import collections
import hashlib
import os
import shutil
import threading
import time

from .build import SERVER_PARTS, class_steps
from .limits import BUILD_SECONDS, TEMPLATE_BUILD_SECONDS
from .submissions import copy_sources, gather, queue_missing


def headers_key(queue):
    """What a build of the queue in the folder queue shares with another's:
    the names of its files and the contents of all but its .cpp files. Ours
    compile alike for every queue of one key, so such a queue can build in a
    copy of another's build folder, compiling only its own .cpp files."""
    digest = hashlib.sha256()
    for name in sorted(os.listdir(queue)):
        digest.update(os.fsencode(name) + b"\0")
        if not name.endswith(".cpp"):
            digest.update(hashlib.sha256((queue / name).read_bytes()).digest())
    return digest.hexdigest()


class Template:
    """A build folder of the server for one key, made in the sandbox's
    layout. A queue of that key builds in a copy of it without configuring:
    its other files get the dates the template's were built with, and its
    .cpp files dates newer than anything in it, so that ninja compiles those
    and only those. A .cpp that a header includes is in that compile's
    dependencies, so it is compiled again too."""

    def __init__(self, key):
        self.key = key
        self.folder = None   # the build folder, once built
        self.dates = {}      # name of a file but .cpp: the mtime (ns) it was built with
        self.newest = 0      # the newest mtime (ns) in the build folder
        self.done = threading.Event()  # built, or given up

    def ready_by(self, deadline):
        """The build folder, once built before deadline (monotonic); else None."""
        self.done.wait(max(0.0, deadline - time.monotonic()))
        return self.folder if self.done.is_set() else None

    def finish(self, queue, build):
        self.dates = {name: os.stat(queue / name).st_mtime_ns for name in os.listdir(queue)
                      if not name.endswith(".cpp")}
        self.newest = max(os.lstat(os.path.join(folder, name)).st_mtime_ns
                          for folder, dirs, names in os.walk(build) for name in dirs + names)
        self.folder = build

    def date(self, queue):
        """Dates the files of queue, a queue of this key, for a build in a copy."""
        later = max(time.time_ns(), self.newest + 10 ** 9)
        for name in os.listdir(queue):
            when = self.dates.get(name, later)
            os.utime(queue / name, ns=(when, when), follow_symlinks=False)


def build_template(template, context, queue, build, slot, target, log, stop=None):
    """Builds target for the queue in queue into build, template's folder,
    in the slot's sandbox; whether it was built. context: the run's Context."""
    sandbox = context.sandbox
    build.mkdir()
    sandbox.own(build, slot)
    for step in class_steps(sandbox.seen(queue, build), os.cpu_count() or 1, target,
                            context.flags):
        status, _, _ = context.processes.run(
            sandbox.build_command(step, slot, queue, build),
            max(BUILD_SECONDS, TEMPLATE_BUILD_SECONDS), log, context.watcher, slot, stop)
        if status != 0:
            return False
    template.finish(queue, build)
    return True


def look_at_headers(submissions, into, seconds, cancel):
    """How many submissions share each key, and one queue folder of each,
    for those gathered within seconds (and before cancel, an event, is set).
    Only a look ahead, to choose the templates worth building: each grading
    gathers and keys its files anew."""
    counts, samples = collections.Counter(), {}
    deadline = time.monotonic() + seconds
    into.mkdir()
    for number, submission in enumerate(submissions):
        if time.monotonic() > deadline or cancel.is_set():
            break
        work = into / str(number)
        work.mkdir()
        try:
            files = gather(submission, work).files
            if files is None:
                continue
            copied = copy_sources(files, work / "queue")
        except Exception:  # its grading meets it again, and says what it is
            continue
        if queue_missing(copied) is None:
            key = headers_key(work / "queue")
            counts[key] += 1
            if key not in samples:
                samples[key] = work / "queue"
                work = work / "unpacked"  # all that is kept of a sample is its queue
        # What a class unpacks is not kept for the whole run.
        shutil.rmtree(work, ignore_errors=True)
    return counts, samples


def stand_in_queue(sample, into):
    """A queue folder of sample's key: its files but .cpp, and an empty file
    for each .cpp, so that what includes one, or asks __has_include of it,
    finds it there as it will in each queue of that key."""
    into.mkdir()
    for name in os.listdir(sample):
        if name.endswith(".cpp"):
            (into / name).write_bytes(b"")
        else:
            shutil.copyfile(sample / name, into / name)
        os.chmod(into / name, 0o644)
    os.chmod(into, 0o755)


def template_keys(counts, own_key, most):
    """The keys worth a template of their own: those that two submissions or
    more share, but the project's own, the most shared first; at most most."""
    return [key for key, count in counts.most_common() if count >= 2 and key != own_key][:most]


def start_shared_templates(counts, samples, own_key, slots, context, stop, free_slots, most):
    """Starts building a template for each key of template_keys, on the
    slots given; each slot is freed once its template is built or given up,
    the others at once. The templates, by key."""
    keys = template_keys(counts, own_key, most)
    templates = {}
    scratch = context.scratch
    for key, slot in zip(keys, slots):
        template = templates[key] = Template(key)

        def build(template=template, slot=slot, sample=samples[key]):
            try:
                queue = scratch / f"template-queue-{slot}"
                stand_in_queue(sample, queue)
                build_template(template, context, queue, scratch / f"template-{slot}", slot,
                               SERVER_PARTS, scratch / f"template-{slot}.log", stop)
            except Exception:  # the template is given up; its queues build as any other
                template.folder = None
            finally:
                context.sandbox.kill_slot(slot)
                template.done.set()
                free_slots.put(slot)

        threading.Thread(target=build, daemon=True).start()
    for slot in slots[len(templates):]:
        free_slots.put(slot)
    return templates
