#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# benchmark need and the machine lacks. Installs nothing when all is there.
set -euo pipefail

packages=(
  cmake ninja-build g++          # the build
  clang libc++-dev libc++abi-dev # the second toolchain and the fuzz targets
  libgtest-dev libgmock-dev      # the tests
  valgrind tmux                  # memcheck and terminal tests
  clang-format                   # the format check
  python3 time                   # the benchmark, and the build's check of a queue's names
  bubblewrap zip unzip           # the class grader's sandbox, and its tests
  python3-jinja2                 # the class grader's pages
  procps                         # pkill, for what a sandbox leaves behind
  chromium                       # the class grader's page, in a real browser
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
