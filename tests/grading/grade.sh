#!/usr/bin/env bash
# Grades the faulty queue in popsSmallest/ as a user would, from the configure
# step to the report: the README's command, in a build folder of this test's
# own. Then checks that a folder lacking a file stops the configure step.
set -euo pipefail
cmake=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/scratch.sh
. "$here/../support/scratch.sh"

# A relative folder, as a user in the project's root would give it.
cd "$source"
"$cmake" --preset grade -B "$work/build" -D MAXPQ_QUEUE_DIR=tests/grading/popsSmallest \
  > "$work/configure.log" || fail "configure failed: $(cat "$work/configure.log")"
"$cmake" --build "$work/build" > "$work/build.log" || fail "build failed: $(cat "$work/build.log")"

status=0
# Seeded, so that the stress test's first answer unlike a max priority
# queue's is known.
"$work/build/maxpq-selftest" --seed 2026 > "$work/report" 2> "$work/errors" || status=$?
[ "$status" -eq 0 ] || fail "maxpq-selftest exited with status $status"
[ ! -s "$work/errors" ] || fail "maxpq-selftest wrote to standard error: $(cat "$work/errors")"

# Its pops search the whole list, 1000 + 999 + ... + 1 nodes, and the search
# keeps the smallest value: Pop Test B and the sort test fail, and the checks
# that pass with its pops are warned of them.
cat > "$work/expected" <<'REPORT'
------------------------------
        TESTING HW
------------------------------
testMe() isEmpty() looks good.  +5 points
         Warning: isEmpty() got an answer no max priority queue gives: pop() returned 1, expected 2 (no points are taken for it)
testMe() getSize() looks good.  +10 points
         Warning: getSize() got an answer no max priority queue gives: pop() returned 1, expected 2 (no points are taken for it)
         Smallest failing case: push(0), push(1), pop() returned 0, expected 1
testMe() Pop Test A: Testing push(1), pop() with new queue...
         Pop Test A looks good.  +5 of 5 possible points
testMe() Pop Test B: Testing push(1), push(2),pop() with new queue...
testMe() ERROR: pop() did not return a value of 2 after a push(1), push(2), pop().
         Pop Test B failed.  0 of 10 possible points
         Smallest failing case: push(0), push(1), pop() returned 0, expected 1
testMe() Pop Test C: Testing pop() on empty queue == -1...
         Pop Test C looks good.  +5 of 5 possible points
testMe() Push N/Pop N: Testing N pushes and N pops with new queue...
         Push N/Pop N looks good.  +10 of 10 possible points
         Warning: Push N/Pop N got an answer no max priority queue gives: pop() returned 0, expected 9 (no points are taken for it)
         Smallest failing case: push(0), push(1), pop() returned 0, expected 1
testMe() Stress test: Pushing and Popping randomly 1000  times...
         Stress Test looks good.  +10 of 10 possible points
         Warning: Stress Test got an answer no max priority queue gives: pop() returned 372, expected 938 (no points are taken for it)
         Smallest failing case: push(0), push(1), pop() returned 0, expected 1
testMe() Sort test: Pushing 1000  times, then popping 1000 times.. should produce a descending sorted list... 
           pushSeek Average = 0 vs Nlog2(N) = 9965.78
         checking descending... 
           popSeek Average = 500 vs Nlog2(N) = 9965.78
         Sort Test failed.  0 of 25 possible points
         Done with sort test
         Smallest failing case: push(0), push(1), pop() returned 0, expected 1
-----------------------------------------------------------
testMe()  DONE! Your preliminary score is: 45 out of 80 points
-----------------------------------------------------------
REPORT
diff "$work/expected" "$work/report" >&2 || fail "the report differs from the expected one"

# The console is built on the same queue.
popped=$(printf '3\n9\n-1\n' | "$work/build/maxpq" | grep -o 'Popped [0-9]*') || true
[ "$popped" = "Popped 3" ] || fail "maxpq popped '$popped', not the graded queue's 3"

# A folder that lacks a file, or is none, is refused at the configure step,
# by name.
expect_refusal() {
  local folder=$1 message=$2
  shift 2
  if "$cmake" --preset grade -B "$work/refused" -D MAXPQ_QUEUE_DIR="$folder" "$@" \
    > "$work/refused.log" 2>&1; then
    fail "configure accepted $folder"
  fi
  # CMake wraps its messages: compare with the line ends and indents folded.
  tr -s ' \n' '  ' < "$work/refused.log" | grep -qF "$message" ||
    fail "configure did not say '$message': $(cat "$work/refused.log")"
  rm -rf "$work/refused"
}
mkdir "$work/headerOnly" "$work/empty"
cp tests/grading/popsSmallest/MaxPriorityQueueLinkedList.h "$work/headerOnly/"
expect_refusal "$work/headerOnly" "MAXPQ_QUEUE_DIR: $work/headerOnly has no .cpp file"
expect_refusal "$work/empty" \
  "MAXPQ_QUEUE_DIR: $work/empty has no MaxPriorityQueueLinkedList.h and no .cpp file"
expect_refusal /nonexistent "MAXPQ_QUEUE_DIR: /nonexistent is not a folder"
# No folder, an empty one or a misspelt variable is no silent grading of the
# project's own queue.
expect_refusal "" "MAXPQ_QUEUE_DIR is not set"
# A misspelt variable is named with what was given, beside the one expected.
for misspelt in MAXPQ_QUEUE_DIRR maxpq_queue_dir MAXPQ_QUEU_DIR; do
  expect_refusal "" "MAXPQ_QUEUE_DIR is not set, and $misspelt=tests/grading/popsSmallest was \
given instead: give the folder to grade with -D MAXPQ_QUEUE_DIR=path/to/folder" \
    -D "$misspelt=tests/grading/popsSmallest"
done
# A path CMake would split is refused, by name.
mkdir "$work/semi;colon"
cp tests/grading/popsSmallest/* "$work/semi;colon/"
expect_refusal "$work/semi;colon" "a character CMake cannot take in a path"

# The grade build follows the folder's files by content, not by date: the
# project's own queue, every .cpp of it built, then other files put in its
# place with older dates.
grade_folder() {
  "$cmake" --preset grade -B "$work/again" -D MAXPQ_QUEUE_DIR="$1" > "$work/again.log" 2>&1 ||
    fail "configure of $1 failed: $(cat "$work/again.log")"
  "$cmake" --build "$work/again" > "$work/again-build.log" 2>&1 ||
    fail "build of $1 failed: $(cat "$work/again-build.log")"
  "$work/again/maxpq-selftest" 2> /dev/null | grep -o 'score is: [0-9]*' || true
}
mkdir "$work/sub"
cp src/queue/* "$work/sub/"
[ "$(grade_folder "$work/sub")" = "score is: 80" ] || fail "src/queue graded from a folder: not 80"
# The same file names, other contents, older dates: popsSmallest with its
# fault mended, then popsSmallest itself.
rm "$work/sub"/*
cp tests/grading/popsSmallest/* "$work/sub/"
sed -i 's/(\*link)->value < (\*chosen)->value/(*link)->value > (*chosen)->value/' \
  "$work/sub/MaxPriorityQueueLinkedList.cpp"
[ "$(grade_folder "$work/sub")" = "score is: 80" ] || fail "the mended queue was not graded 80"
cp -p tests/grading/popsSmallest/* "$work/sub/"
touch -d 2020-01-01 "$work/sub"/*
[ "$(grade_folder "$work/sub")" = "score is: 45" ] || fail "older files put in place were not graded"

# Assertions are on, and an endless loop stays endless: stopped by its CPU
# limit, or on a machine too busy to give it that much CPU in time, by the
# clock's.
"$cmake" --preset grade -B "$work/bugs" -D MAXPQ_QUEUE_DIR=tests/grading/studentBugs \
  > "$work/bugs.log" 2>&1 || fail "configure of studentBugs failed: $(cat "$work/bugs.log")"
"$cmake" --build "$work/bugs" > "$work/bugs-build.log" 2>&1 || fail "build of studentBugs failed"
"$work/bugs/maxpq-selftest" > "$work/bugs.report" 2> /dev/null
for line in "         ERROR: the queue crashed \(Aborted\) in Pop Test C" \
  "         ERROR: the queue did not finish within (2|10) s in the sort test"; do
  grep -qxE "$line" "$work/bugs.report" || fail "studentBugs: no '$line' in $(cat "$work/bugs.report")"
done

# A relative folder is taken from where the command runs, whichever folder
# that is.
(cd tests && "$cmake" -S .. --preset grade -B "$work/relative" -D MAXPQ_QUEUE_DIR=grading/popsSmallest \
  > "$work/relative.log" 2>&1) || fail "configure from tests/ failed: $(cat "$work/relative.log")"
grep -qF "Building the programs on the queue in $source/tests/grading/popsSmallest" \
  "$work/relative.log" || fail "configure from tests/ took another folder: $(cat "$work/relative.log")"

# Any preset takes the variable: with the tests' preset, the programs are
# built on that queue and the project's own tests, which need its own, are
# left out.
"$cmake" --preset default -B "$work/default" -D MAXPQ_QUEUE_DIR=tests/grading/popsSmallest \
  > "$work/default.log" 2>&1 || fail "configure with the default preset failed: $(cat "$work/default.log")"
"$cmake" --build "$work/default" > "$work/default-build.log" 2>&1 ||
  fail "the default preset did not build on another queue: $(tail -20 "$work/default-build.log")"
