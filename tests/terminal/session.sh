#!/usr/bin/env bash
# Drives PROGRAM on a real terminal (a detached tmux pane): each prompt and
# the retry message must be on screen while the program waits for a reply,
# and end of input (Ctrl-D) must end it with status 0 on a fresh line.
set -euo pipefail
program=$1
server=maxpq-terminal-$$
tmux_() { tmux -L "$server" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true' EXIT

screen() { tmux_ capture-pane -p -t main | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

# Waits until the screen's last line is exactly $1.
await_last_line() {
  for _ in $(seq 200); do
    if [ "$(screen | tail -n 1)" = "$1" ]; then
      return 0
    fi
    sleep 0.05
  done
  echo "timed out waiting for the line: $1" >&2
  screen >&2
  exit 1
}

TERM=xterm tmux_ new-session -d -s main -x 160 -y 20 \
  "'$program'; echo \"exit status \$?\"; sleep 60"

# tmux drops trailing blanks from the lines it captures.
await_last_line "Enter an integer value:"
tmux_ send-keys -t main "abc" Enter
await_last_line "That's not an integer - please try again:"
tmux_ send-keys -t main "5" Enter
await_last_line "Enter an integer value:"
tmux_ send-keys -t main -- "-1" Enter
await_last_line "Enter an integer value:"
tmux_ send-keys -t main C-d
await_last_line "exit status 0"

expected="HW Starter: Max Priority Queue using a Linked List
Enter any positive number to push it, or enter a negative value to pop the max value (then hit return)
Enter an integer value: abc
That's not an integer - please try again: 5
print(Current Size: 1): 5,
Enter an integer value: -1
Popped 5
printQueue(): Max Prirority Queue is empty
Enter an integer value:
exit status 0"
if [ "$(screen)" != "$expected" ]; then
  echo "the screen differs from what was expected:" >&2
  diff <(echo "$expected") <(screen) >&2
  exit 1
fi
