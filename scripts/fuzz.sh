#!/usr/bin/env bash
# Builds the fuzz targets (the queue with its listing, and the console's
# input handling) and runs each for SECONDS seconds (default 60),
# starting from the seed corpus in tests/fuzz/corpus. New inputs the fuzzer
# finds go to a scratch folder, not into the repository; a finding stops the
# run with a non-zero status and leaves the input that caused it in
# build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz > /dev/null
cmake --build --preset fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Both targets check a whole listing after every operation, so the inputs are
# kept short enough for that cost not to swamp the search; a thousand bytes
# still fill the listing's first room.
for run in "queue -max_len=1024" "console -max_len=2048"; do
  read -r target options <<< "$run"
  echo "fuzzing $target for $seconds s"
  mkdir "$scratch/$target"
  # shellcheck disable=SC2086 # options is a list of flags
  "build/fuzz/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ $options "$scratch/$target" "tests/fuzz/corpus/$target"
done
