"""Every limit of a class's grading, each with why it is what it is. The
environment may lower the two wall-clock times, for tests; no limit can be
raised from outside."""

import os

MiB = 1 << 20
GiB = 1 << 30

# Configure and build together: a queue of a few files builds in seconds.
BUILD_SECONDS = min(60.0, float(os.environ.get("MAXPQ_GRADE_BUILD_SECONDS", 60)))
# The whole grading of one submission, build included: the self-test's own
# clocks add up to well under it.
GRADING_SECONDS = min(300.0, float(os.environ.get("MAXPQ_GRADE_SECONDS", 300)))
# RLIMIT_FSIZE: each file a submission writes; no object file comes near it.
FILE_BYTES = 64 * MiB
# The build folder, watched as the build goes: a build of the server takes a
# few MiB.
BUILD_FOLDER_BYTES = 512 * MiB
# Entries counted in a build folder before it counts as over, whatever their
# size: a folder of endless small files.
BUILD_FOLDER_ENTRIES = 100000
# The sandbox's /tmp, a tmpfs: the compiler's temporaries.
TMP_BYTES = 64 * MiB
# report.txt, build.log and the account: the self-test's report is a few KiB.
LOG_BYTES = 1 * MiB
# The account, whole, as the judge and the grader agree: a byte more voids it.
ACCOUNT_BYTES = 1 * MiB
# What a log reader takes beyond LOG_BYTES: the line that says what was dropped.
LOG_TAIL_BYTES = 4096
# All of a submission's processes at once: a build of the server needs far less.
MEMORY_BYTES = 2 * GiB
# Files in a sandbox's /tmp at once: a compile makes a few. Each costs the
# kernel about 1 KiB that no process holds, and a tmpfs bounds bytes alone.
TMP_FILES = 10000
# RLIMIT_AS, each process; the queue's process keeps its own 1 GiB.
PROCESS_BYTES = 2 * GiB
# RLIMIT_NPROC, under the slot's own uid: a parallel build and its compilers.
PROCESSES = 64
# RLIMIT_NOFILE, each process: a compiler opens a few dozen files. Each
# descriptor may hold a socket's unread data, which is no process's memory.
DESCRIPTORS = 256
# Not root, what the grader's user runs for each slot besides the
# submission's own processes (the judge, the sandbox's own, the threads that
# watch them): room kept for them under that user's one process limit.
SLOT_TASKS = 16
# RLIMIT_CPU, each process: no compile of a queue takes a minute.
CPU_SECONDS = 60
# What a submission runs is niced this far below the judge, which never waits
# on a submission for CPU.
SANDBOX_NICE = 10
# A row's notes: enough for every finding, short enough for a spreadsheet cell.
NOTE_CHARS = 2000
# One report line as a note.
NOTE_LINE_CHARS = 500
# A note cut shorter still for a table cell's sort key.
SORT_KEY_CHARS = 200
# A zip entry's name, as a reason quotes it.
SHOWN_NAME_CHARS = 200
# The first compiler line that merely says "error", as a note.
ERROR_LINE_CHARS = 300
# results.json: what the autograder reads at most.
RESULTS_BYTES = 1 * MiB
# Folder levels walked in a submission, and zip nesting: no queue lies deeper.
DEPTH = 20
# Entries walked in a submission: a queue and its project, many times over.
WALK_ENTRIES = 20000
# A .h or .cpp copied from a submission: no queue's source comes near it.
SOURCE_BYTES = 4 * MiB
# A zip unpacked, its entries, and the compression of one entry: what a
# handed-in folder of sources may be, many times over.
ZIP_BYTES = 64 * MiB
ZIP_ENTRIES = 1000
ZIP_RATIO = 100
# As root, runs claim blocks of uids from here, one uid a slot: a block per
# run, so that runs side by side never share a user.
SLOT_UID_BASE = 100000
SLOT_UID_BLOCK = 1000
SLOT_UID_BLOCKS = 100
# Time run out was the machine's doing, and the submission is graded again
# alone, when its processes got less CPU than this share of that time and
# were kept ready to run and off the CPU for this share of it or more.
STARVED = 0.25
# The width of a bin of the histogram of scores, in points.
SCORE_BIN = 5
# Seconds a shared template is waited for after the project's own: past it, a
# queue builds sooner from the project's own.
TEMPLATE_WAIT = 5.0
# Seconds spent looking at the submissions' headers for templates.
LOOK_SECONDS = 5.0
# Templates built at most: one for every four slots leaves most of the
# machine to the project's own build and to the judge.
SLOTS_PER_TEMPLATE = 4
# A template's build may take longer than a submission's: it is built once.
TEMPLATE_BUILD_SECONDS = 120
# The judge's build, outside every sandbox.
JUDGE_BUILD_SECONDS = 600
# How often the watcher looks at every sandbox: quick enough to stop a
# runaway allocation, slow enough to cost nothing.
WATCH_SECONDS = 0.2
# The build folder is measured on every this many looks: a walk costs more.
FOLDER_LOOKS = 5
# How often a wait looks at the cancel event.
CANCEL_POLL_SECONDS = 0.2
# A writer that escaped a kill may write on: what comes within this is kept.
DRAIN_SECONDS = 1.0
# What stop waits for the gradings still running after a cancel.
STOP_WAIT_SECONDS = 3
# A marker larger than this is not one of ours.
MARKER_BYTES = 16 * MiB
# Of a message that nobody can be graded, the end is printed.
CANNOT_START_CHARS = 3000
# Of a grader error's traceback, the end goes into build.log.
TRACEBACK_CHARS = 4000
# A submission's memory share, for the default of -j: its 2 GiB, and what
# its processes may add between two looks of the watch.
JOB_MEMORY_BYTES = 5 * GiB // 2
# The memory the default of -j leaves to the judge, the project's own
# builds and the system.
KEPT_MEMORY_BYTES = 3 * GiB
# The text histogram's longest bar.
TEXT_BAR = 40
# The most common smallest failing cases shown for a check.
CASES_SHOWN = 3
# A check's smallest failing cases kept of one submission: its units say one each.
CASES_KEPT = 20

# OUT_DIR's lock file holds a process id, read at most this far; a run that
# finds the lock held reads it this many times, this far apart, while its
# holder may not have written it yet.
LOCK_BYTES = 32
LOCK_READS = 10
LOCK_READ_SECONDS = 0.05
# After a run, what it started and still runs has this long to end on
# SIGTERM (a compiler removes its temporary files) before SIGKILL.
SWEEP_GRACE_SECONDS = 0.5
