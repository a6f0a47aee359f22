#!/usr/bin/env bash
# Installs the programs of the build in BUILD_DIR into a prefix of this test's
# own, as the README's install command does, and runs a console session, the
# self-test and the folder grader from there.
set -euo pipefail
cmake=$1
build=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "$@" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 ||
  fail "install failed: $(cat "$prefix.log")"
rm -f "$prefix.log"
for program in maxpq maxpq-selftest grade-class maxpq-grade; do
  [ -x "$prefix/bin/$program" ] || fail "no $program in $prefix/bin"
done

session=$(printf '3\n9\n-1\n' | "$prefix/bin/maxpq")
expected=$(printf '%s\n' \
  "HW Starter: Max Priority Queue using a Linked List" \
  "Enter any positive number to push it, or enter a negative value to pop the max value (then hit return) " \
  "Enter an integer value: print(Current Size: 1): 3, " \
  "Enter an integer value: print(Current Size: 2): 9, 3, " \
  "Enter an integer value: Popped 9" \
  "print(Current Size: 1): 3, " \
  "Enter an integer value: ")
[ "$session" = "$expected" ] || fail "the installed maxpq wrote: $session"

# Each program's whole output first: grep -q stops reading at its match, and
# a program still writing would die of SIGPIPE.
usage=$("$prefix/bin/grade-class" --help)
grep -qF "CLASS_DIR" <<< "$usage" || fail "the installed grade-class did not run: $usage"
report=$("$prefix/bin/maxpq-selftest")
grep -qxF "testMe()  DONE! Your preliminary score is: 80 out of 80 points" <<< "$report" ||
  fail "the installed maxpq-selftest did not score 80: $report"

# The folder grader is a link into the sources, which it builds from: the
# self-test on popsSmallest, in a build folder of this test's own.
graded=$(MAXPQ_GRADE_BUILD_DIR="$prefix/grade" "$prefix/bin/maxpq-grade" \
  "$source/tests/grading/popsSmallest" 2> "$prefix/grade.log") ||
  fail "the installed maxpq-grade failed: $(cat "$prefix/grade.log")"
grep -qxF "testMe()  DONE! Your preliminary score is: 45 out of 80 points" <<< "$graded" ||
  fail "the installed maxpq-grade did not grade popsSmallest 45: $graded"
