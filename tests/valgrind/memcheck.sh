#!/usr/bin/env bash
# Runs PROGRAM under valgrind's memcheck on a mixed console session: pushes,
# pops, pops on an empty queue and rejected entries. Fails on any memory error,
# any leak, any block the program still holds at exit (the standard streams'
# own buffers aside) and any exit status but 0.
#
# With --forks, PROGRAM runs its work in child processes that end with the
# parent's blocks still reachable, so only lost blocks count as leaks there;
# and since a child's errors do not reach the parent's exit status, any word
# from valgrind on standard error fails the run.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
leaks=all
if [ "${2:-}" = "--forks" ]; then
  leaks=definite,indirect,possible
fi

session=$(mktemp)
report=$(mktemp)
trap 'rm -f "$session" "$report"' EXIT
RANDOM=2026
{
  printf -- '-1\n-9\n'  # pops on the empty queue
  for _ in $(seq 2000); do
    case $((RANDOM % 10)) in
      0 | 1 | 2 | 3 | 4) echo $((RANDOM * 30)) ;;
      5 | 6) echo -1 ;;
      7) echo "$((RANDOM % 50)) $((RANDOM % 50)) -$((RANDOM % 9 + 1))" ;;
      8) echo "12abc" ;;
      9) echo "2147483648 x" ;;
    esac
  done
  printf '7'  # input ends mid-line
} > "$session"

valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds="$leaks" \
  --errors-for-leak-kinds="$leaks" --suppressions="$here/stream-buffers.supp" \
  "$program" < "$session" > /dev/null 2> "$report"
if [ -s "$report" ]; then
  cat "$report" >&2
  exit 1
fi
