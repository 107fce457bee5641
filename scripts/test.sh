#!/usr/bin/env bash
# Sets everything up, builds, and runs every test:
#   1. the normal build (warnings are errors), all tests;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build (clang), all tests and
#      a short run of every fuzz target;
#   3. ThreadSanitizer build, the threaded suites;
#   4. the Windows builds (MinGW-w64, 32 and 64 bits): the DLLs' export and import tables, and
#      their smoke tests under Wine, each run in a fresh Wine prefix.
# Any failing test or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
start=$SECONDS

scripts/setup.sh build -DMARL_WERROR=ON
ctest --test-dir build -j "$jobs" --output-on-failure -LE fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
CC=clang CXX=clang++ scripts/setup.sh build-asan -DMARL_WERROR=ON -DMARL_SANITIZE=address -DMARL_FUZZ=ON
ctest --test-dir build-asan -j "$jobs" --output-on-failure

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
scripts/setup.sh build-tsan -DMARL_WERROR=ON -DMARL_SANITIZE=thread
ctest --test-dir build-tsan -j "$jobs" --output-on-failure -L threaded

for arch in i686 x86_64; do
    dir=build-win32
    [ "$arch" = i686 ] || dir=build-win64
    scripts/setup.sh --windows "$dir" -DMARL_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-$arch.cmake
    ctest --test-dir "$dir" --output-on-failure
done

echo "all test runs passed in $((SECONDS - start)) s"
