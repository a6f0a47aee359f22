# What the tests' shell scripts share, sourced by each after its `set -euo
# pipefail`: source, the project's root; work, a scratch folder removed when
# the script ends; and fail, which says why on standard error and ends it.
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "$@" >&2
  exit 1
}
