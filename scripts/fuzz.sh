#!/usr/bin/env bash
# Builds the fuzz targets (the queue with its listing, the console's input
# handling, and the self-test's reader of the queue server's replies) and runs each for SECONDS seconds (default 60), on every
# core, starting from the seed corpus in tests/fuzz/corpus. New inputs the
# fuzzer finds go to a scratch folder, not into the repository; a finding
# stops the run with a non-zero status and leaves the input that caused it in
# build/fuzz/. Prints how many inputs each target ran.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc)

cmake --preset fuzz > /dev/null
cmake --build --preset fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Both targets check a whole listing after every operation, so the inputs are
# kept short enough for that cost not to swamp the search; the fuzz build
# gives the listing a small first room, which short inputs still outgrow.
# Without a record of the stack of every allocation, and with the simpler of
# libFuzzer's schedules, each input costs a third of what it would.
export ASAN_OPTIONS=malloc_context_size=0
for run in "queue -max_len=256" "console -max_len=2048" "reply -max_len=4096"; do
  read -r target options <<< "$run"
  echo "fuzzing $target for $seconds s on $jobs cores"
  mkdir "$scratch/$target"
  # shellcheck disable=SC2086 # options is a list of flags
  "build/fuzz/tests/fuzz/${target}_fuzzer" -fork="$jobs" -max_total_time="$seconds" -entropic=0 \
    -artifact_prefix=build/fuzz/ $options "$scratch/$target" "tests/fuzz/corpus/$target" \
    2> "$scratch/$target.log" || {
    tail -40 "$scratch/$target.log" >&2
    exit 1
  }
  # The last progress line counts every input the jobs ran: "#1234567: cov: ...".
  executions=$(grep -o '^#[0-9]*' "$scratch/$target.log" | tail -1 | tr -d '#')
  echo "$target: ${executions:-0} inputs run in $seconds s"
done
