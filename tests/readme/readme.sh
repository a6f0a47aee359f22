#!/usr/bin/env bash
# The README's own commands, read from README.md and run as written on a
# fresh clone of the committed tree: the run, self-test, grade and install
# lines. The test line is the one .ci/run calls (running it here would run
# this suite inside itself).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/scratch.sh
. "$here/../support/scratch.sh"

# The lines of the README's sh blocks.
awk '/^```sh$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$source/README.md" \
  > "$work/commands"

# The one command line of the README that matches $1.
command_matching() {
  local found
  found=$(grep -E "$1" "$work/commands") || fail "README.md has no command matching $1"
  [ "$(wc -l <<< "$found")" -eq 1 ] || fail "README.md has more than one command matching $1: $found"
  printf '%s\n' "$found"
}

run_line=$(command_matching ' build/release/maxpq$')
grade_line=$(command_matching '^scripts/grade path/to/your/folder$')
install_line=$(command_matching '^cmake --install build/release --prefix DIR$')
test_line=$(command_matching 'cmake --workflow --preset default$')
# Named in the README's text, after the run command.
selftest_line=build/release/maxpq-selftest
grep -qF "\`$selftest_line\`" "$source/README.md" || fail "README.md no longer names $selftest_line"

grep -qxF "$test_line" "$source/.ci/run" || fail ".ci/run does not call the README's '$test_line'"
# The test line does the set-up first, as the run line does.
for line in "$test_line" "$run_line"; do
  [[ $line == "scripts/install-deps.sh && "* ]] || fail "'$line' does not start with the set-up"
done

git clone -q "$source" "$work/clone"
cd "$work/clone"

# Runs a README line in the clone, as a shell would, with $1 as its input.
run() {
  local input=$1 line=$2
  printf '%b' "$input" | bash -c "$line" > "$work/out" 2> "$work/err" ||
    fail "'$line' failed: $(tail -20 "$work/out") $(tail -20 "$work/err")"
}

run '3\n9\n-1\n' "$run_line"
grep -qxF "Enter an integer value: Popped 9" "$work/out" ||
  fail "the run line's console did not pop 9: $(tail -5 "$work/out")"

run '' "$selftest_line"
grep -qxF "testMe()  DONE! Your preliminary score is: 80 out of 80 points" "$work/out" ||
  fail "the self-test did not score 80: $(cat "$work/out")"

run '' "${grade_line/path\/to\/your\/folder/tests/grading/popsSmallest}"
grep -qxF "testMe()  DONE! Your preliminary score is: 45 out of 80 points" "$work/out" ||
  fail "the grade line did not grade popsSmallest 45: $(cat "$work/out")"

run '' "${install_line/DIR/$work/prefix}"
for program in maxpq maxpq-selftest maxpq-queue-server maxpq-grade grade-class; do
  [ -x "$work/prefix/bin/$program" ] || fail "the install line installed no $program"
done
