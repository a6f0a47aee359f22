#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS seconds (default 60),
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

for target in queue; do
  echo "fuzzing $target for $seconds s"
  mkdir "$scratch/$target"
  "build/fuzz/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ "$scratch/$target" "tests/fuzz/corpus/$target"
done
