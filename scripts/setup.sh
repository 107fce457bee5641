#!/usr/bin/env bash
# Installs the Debian packages the build needs (quietly, only what is missing),
# then configures and builds one build tree.
#   scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev libsndfile1-dev zlib1g-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/root}/.cache/ccache}"
# Paths relative to the clone, so that another clone of the tree (CI's) hits the same cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

if [ $# -ge 1 ]; then
    dir="$1"; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
fi
