#!/usr/bin/env bash
# A student's way in: scripts/grade run from the student's own folders with
# relative paths. Compiler messages name the student's files by the path
# given; a mended file is graded by the same command; a header that breaks
# the contract stops the build at its own class, naming the member; the
# header given in docs/queue-contract.md is one to start from.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/scratch.sh
. "$here/../support/scratch.sh"
# One build folder for every case, as a student's build/grade serves one
# folder after another.
export MAXPQ_GRADE_BUILD_DIR=$work/build

# Runs scripts/grade in folder $1 with the rest as its arguments: the report
# in $work/report, what it said in $work/said, its exit status in $status.
grade_in() {
  local folder=$1
  shift
  status=0
  (cd "$folder" && "$source/scripts/grade" "$@") > "$work/report" 2> "$work/said" || status=$?
}

expect_status() {
  [ "$status" -eq "$1" ] || fail "$2: exit status $status, not $1: $(cat "$work/said")"
}

score_is() {
  grep -qxF "testMe()  DONE! Your preliminary score is: $1 out of 80 points" "$work/report" ||
    fail "$2: no score of $1 in: $(cat "$work/report") $(cat "$work/said")"
}

# Nothing said names a file of ours or of the build's: only the student's.
names_only_the_students() {
  if grep -F -e "$source/src" -e "$MAXPQ_GRADE_BUILD_DIR" "$work/said" >&2; then
    fail "$1: the messages name a file of the project's or the build's"
  fi
}

mkdir -p "$work/home/hw/mine" "$work/home/elsewhere"
cp "$source"/tests/grading/popsSmallest/* "$work/home/hw/mine/"
queue_cpp=$work/home/hw/mine/MaxPriorityQueueLinkedList.cpp

# A syntax error is reported in the student's file, by the path given, from a
# folder that is not the project's.
cp "$queue_cpp" "$work/mended.cpp"
sed -i 's/  return value;/  return value/' "$queue_cpp"
grade_in "$work/home/hw" mine
expect_status 1 "a syntax error"
grep -qE "^mine/MaxPriorityQueueLinkedList\.cpp:[0-9]+:[0-9]+: error: " "$work/said" ||
  fail "the syntax error does not name mine/MaxPriorityQueueLinkedList.cpp: $(cat "$work/said")"
names_only_the_students "a syntax error"
[ ! -s "$work/report" ] || fail "a folder that does not build got a report: $(cat "$work/report")"

# Mended, with a warning and an older date than the failed build's: the same
# command grades the mended file, and the warning names it too.
cp "$work/mended.cpp" "$queue_cpp"
sed -i 's/^bool MaxPriorityQueueLinkedList::isEmpty() {/&\n  int unused = 0;/' "$queue_cpp"
touch -d 2020-01-01 "$queue_cpp"
grade_in "$work/home/hw" mine
expect_status 0 "the mended file"
score_is 45 "the mended file"
grep -qE "^mine/MaxPriorityQueueLinkedList\.cpp:[0-9]+:[0-9]+: warning: unused variable" \
  "$work/said" || fail "the warning does not name mine/MaxPriorityQueueLinkedList.cpp: $(cat "$work/said")"
names_only_the_students "the mended file"

# Other forms of the same folder, from other folders: each is taken from
# where the command runs, and the compiler's messages name the file by it
# (less a last /). The file is touched so that each compiles it anew.
for form in "$work/home/hw/mine:." "$work/home/hw:mine/" "$work/home/hw:./mine/" \
  "$work/home/elsewhere:../hw/mine" "$work/home:hw/mine"; do
  given=${form#*:}
  touch "$queue_cpp"
  grade_in "${form%%:*}" "$given"
  expect_status 0 "scripts/grade $given from ${form%%:*}"
  score_is 45 "scripts/grade $given from ${form%%:*}"
  named=$(grep -F "warning: unused variable" "$work/said" | cut -d: -f1)
  shown=${given%/}
  [ "$named" = "$shown/MaxPriorityQueueLinkedList.cpp" ] ||
    fail "scripts/grade $given: the warning names '$named', not $shown/: $(cat "$work/said")"
  names_only_the_students "scripts/grade $given"
done

# --strict goes to the self-test: the checks that pass on popsSmallest's
# pops, which no max priority queue gives (isEmpty(), getSize(), Push N/Pop N
# and the stress test), fail.
grade_in "$work/home/hw" mine --strict
expect_status 0 "scripts/grade mine --strict"
score_is 10 "scripts/grade mine --strict"

# Headers that break the contract, each stopped at its own class with the
# member named: case name, a sed script for the header, the message.
while IFS='|' read -r name edit message; do
  mkdir "$work/home/hw/$name"
  cp "$source"/tests/grading/popsSmallest/* "$work/home/hw/$name/"
  header=$work/home/hw/$name/MaxPriorityQueueLinkedList.h
  sed -i "$edit" "$header"
  class_line=$(grep -n '^class MaxPriorityQueueLinkedList {' "$header" | cut -d: -f1)
  grade_in "$work/home/hw" "$name"
  expect_status 1 "$name"
  grep -qF "$name/MaxPriorityQueueLinkedList.h:$class_line:" "$work/said" ||
    fail "$name: no error at $name/MaxPriorityQueueLinkedList.h:$class_line: $(cat "$work/said")"
  grep -qF "error: static assertion failed: class MaxPriorityQueueLinkedList $message" \
    "$work/said" || fail "$name: the build did not say '$message': $(cat "$work/said")"
  names_only_the_students "$name"
done <<'CASES'
noGetSize|/int getSize();/d|has no public member getSize: the self-test uses int getSize()
privatePushSeeks|s/^  long long pushSeeks = 0;$/ private:\n  long long pushSeeks = 0;\n public:/|declares pushSeeks but keeps it private or protected
CASES

# The header of docs/queue-contract.md, with popsSmallest's pop mended: a
# correct queue, graded 80.
mkdir "$work/home/hw/fromTheContract"
sed -n '/^```cpp$/,/^```$/p' "$source/docs/queue-contract.md" | sed '1d;$d' \
  > "$work/home/hw/fromTheContract/MaxPriorityQueueLinkedList.h"
sed 's/(\*link)->value < (\*chosen)->value/(*link)->value > (*chosen)->value/' \
  "$source/tests/grading/popsSmallest/MaxPriorityQueueLinkedList.cpp" \
  > "$work/home/hw/fromTheContract/MaxPriorityQueueLinkedList.cpp"
grade_in "$work/home/hw" fromTheContract
expect_status 0 "the contract's header"
score_is 80 "the contract's header"
grade_in "$work/home/hw" fromTheContract --strict
expect_status 0 "the contract's header, --strict"
score_is 80 "the contract's header, --strict"

# Usage errors: no folder, a folder that is not there.
for arguments in "" "missing"; do
  # shellcheck disable=SC2086 # the empty case gives no argument at all
  grade_in "$work/home/hw" $arguments
  expect_status 2 "scripts/grade $arguments"
done

# Gradings at once in one checkout, with no MAXPQ_GRADE_BUILD_DIR, in a copy
# of the project whose build/grade is this test's. Two folders, each given
# as . from inside it: each is built in a folder of its own, so neither
# waits, and both are right.
project=$work/project
mkdir "$project"
cp -r "$source"/CMakeLists.txt "$source"/CMakePresets.json "$source"/src "$source"/bench \
  "$source"/scripts "$project/"
unset MAXPQ_GRADE_BUILD_DIR
(cd "$work/home/hw/mine" && "$project/scripts/grade" .) > "$work/report" 2> "$work/said" &
mine=$!
(cd "$work/home/hw/fromTheContract" && "$project/scripts/grade" .) > "$work/report2" \
  2> "$work/said2" &
contract=$!
status=0
wait "$mine" || status=$?
expect_status 0 "two folders at once: mine"
wait "$contract" || status=$?
expect_status 0 "two folders at once: fromTheContract $(cat "$work/said2")"
score_is 45 "two folders at once: mine"
grep -qxF "testMe()  DONE! Your preliminary score is: 80 out of 80 points" "$work/report2" ||
  fail "two folders at once: fromTheContract: $(cat "$work/report2") $(cat "$work/said2")"
if grep -F "waiting for" "$work/said" "$work/said2" >&2; then
  fail "two folders at once: one waited for the other"
fi
[ "$(find "$project/build/grade" -mindepth 1 -maxdepth 1 -type d | wc -l)" -eq 2 ] ||
  fail "two folders at once: build folders $(ls "$project/build/grade")"

# One folder twice at once, as . and as mine/: they share its build folder
# and take turns, the second saying that it waits; both are right. The first
# compiles the touched file meanwhile, holding the folder for a while.
touch "$queue_cpp"
(cd "$work/home/hw/mine" && "$project/scripts/grade" .) > "$work/report" 2> "$work/said" &
first=$!
for _ in $(seq 600); do
  grep -q "building the self-test" "$work/said" && break
  sleep 0.1
done
(cd "$work/home/hw" && "$project/scripts/grade" mine/) > "$work/report2" 2> "$work/said2" &
second=$!
status=0
wait "$first" || status=$?
expect_status 0 "one folder twice at once: the first"
wait "$second" || status=$?
expect_status 0 "one folder twice at once: the second $(cat "$work/said2")"
score_is 45 "one folder twice at once: the first"
grep -qxF "testMe()  DONE! Your preliminary score is: 45 out of 80 points" "$work/report2" ||
  fail "one folder twice at once: the second: $(cat "$work/report2") $(cat "$work/said2")"
grep -qF "waiting for another grading in $project/build/grade/mine-" "$work/said2" ||
  fail "one folder twice at once: the second did not say it waited: $(cat "$work/said2")"
