#!/usr/bin/env bash
# A queue that brings setrlimit() and setitimer() of its own, which do
# nothing, and needs more CPU time than a unit may take: scripts/grade
# refuses it before the link, naming each function at the file that defines
# it, and gives it no report; the class grader's note, made from the same
# build's log, names the first.
set -euo pipefail
cmake=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/scratch.sh
. "$here/../support/scratch.sh"
export MAXPQ_GRADE_BUILD_DIR=$work/build

mkdir "$work/mine"
cp "$source"/tests/grading/liftsItsLimits/* "$work/mine/"
status=0
(cd "$work" && "$source/scripts/grade" mine) > "$work/report" 2> "$work/said" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status, not 1: $(cat "$work/report" "$work/said")"
[ ! -s "$work/report" ] || fail "a refused queue got a report: $(cat "$work/report")"
refusal() {
  echo "your queue defines $1, which the self-test's own code uses"
}
for name in setrlimit setitimer; do
  grep -qxF "mine/LiftedLimits.cpp: error: $(refusal "$name")" "$work/said" ||
    fail "scripts/grade did not refuse $name: $(cat "$work/said")"
done

# The class grader builds the server alone, and makes its note from the log.
if "$cmake" --build "$work/build" --target maxpq-queue-server > "$work/build.log" 2>&1; then
  fail "the server was linked on the queue after all: $(cat "$work/build.log")"
fi
note=$(python3 - "$source/scripts" "$work/build.log" <<'PYTHON'
import sys
sys.path.insert(0, sys.argv[1])
from gradeclass.build import failed_build_note
with open(sys.argv[2], encoding="utf-8", errors="replace") as log:
    print(failed_build_note(log.read()))
PYTHON
)
[ "$note" = "$work/mine/LiftedLimits.cpp: error: $(refusal setrlimit)" ] ||
  fail "the class grader's note is not the refusal: $note"
