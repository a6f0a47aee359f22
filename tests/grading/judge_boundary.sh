#!/usr/bin/env bash
# The judge never sees the graded folder: a folder that holds, beside a queue,
# files named after standard headers that only the self-test's own sources
# include, each of which stops any compile that takes it, still builds, and
# grades as the queue alone does. The self-test is built alone, as a user
# may: it is never built without the server it runs.
set -euo pipefail
cmake=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/scratch.sh
. "$here/../support/scratch.sh"

folder="$work/queue"
mkdir "$folder"
cp "$here"/popsSmallest/* "$folder"/
for header in cmath sstream ctime climits csignal; do
  printf '#error "the graded folder is on this compile'"'"'s include path"\n' > "$folder/$header"
done

cd "$source"
"$cmake" --preset grade -B "$work/build" -D MAXPQ_QUEUE_DIR="$folder" > "$work/configure.log" ||
  fail "configure failed: $(cat "$work/configure.log")"
"$cmake" --build "$work/build" --target maxpq-selftest > "$work/build.log" ||
  fail "build failed: $(grep -m3 'error' "$work/build.log")"
report=$("$work/build/maxpq-selftest")
grep -qxF "testMe()  DONE! Your preliminary score is: 45 out of 80 points" <<< "$report" ||
  fail "the queue beside the headers did not score 45: $report"
