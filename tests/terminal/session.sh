#!/usr/bin/env bash
# Drives PROGRAM on a real terminal (a detached tmux pane): each prompt and
# the retry message must be on screen while the program waits for a reply,
# and end of input (Ctrl-D) must end it with status 0 on a fresh line, also
# when it cuts a token short.
set -euo pipefail
program=$1
server=maxpq-terminal-$$
tmux_() { tmux -L "$server" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true' EXIT

screen() { tmux_ capture-pane -p -t "$1" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

# Waits until the last line of session $1's screen is exactly $2.
await_last_line() {
  for _ in $(seq 200); do
    if [ "$(screen "$1" | tail -n 1)" = "$2" ]; then
      return 0
    fi
    sleep 0.05
  done
  echo "$1: timed out waiting for the line: $2" >&2
  screen "$1" >&2
  exit 1
}

# Starts the program in a new session named $1 and waits for its prompt.
start() {
  TERM=xterm tmux_ new-session -d -s "$1" -x 160 -y 20 \
    "'$program'; echo \"exit status \$?\"; sleep 60"
  await_last_line "$1" "Enter an integer value:"
}

# Fails unless session $1's screen is exactly $2.
expect_screen() {
  if [ "$(screen "$1")" != "$2" ]; then
    echo "$1: the screen differs from what was expected:" >&2
    diff <(echo "$2") <(screen "$1") >&2
    exit 1
  fi
}

# tmux drops trailing blanks from the lines it captures.
start main
tmux_ send-keys -t main "abc" Enter
await_last_line main "That's not an integer - please try again:"
tmux_ send-keys -t main "5" Enter
await_last_line main "Enter an integer value:"
tmux_ send-keys -t main -- "-1" Enter
await_last_line main "Enter an integer value:"
tmux_ send-keys -t main C-d
await_last_line main "exit status 0"
expect_screen main "HW Starter: Max Priority Queue using a Linked List
Enter any positive number to push it, or enter a negative value to pop the max value (then hit return)
Enter an integer value: abc
That's not an integer - please try again: 5
print(Current Size: 1): 5,
Enter an integer value: -1
Popped 5
printQueue(): Max Prirority Queue is empty
Enter an integer value:
exit status 0"

# A token that only the end of input shows to be no integer: the first Ctrl-D
# hands the typed text to the program, the second ends the input for good.
cut=0
for token in - 99999999999; do
  session=cut-short-$((cut += 1))
  start "$session"
  tmux_ send-keys -t "$session" -- "$token" C-d C-d
  await_last_line "$session" "exit status 0"
  expect_screen "$session" "HW Starter: Max Priority Queue using a Linked List
Enter any positive number to push it, or enter a negative value to pop the max value (then hit return)
Enter an integer value: ${token}That's not an integer - please try again:
exit status 0"
done
