#!/usr/bin/env bash
# Sets everything up, builds, and runs every test:
#   1. the normal build (warnings are errors), all tests;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build (clang), all tests and
#      a short run of every fuzz target;
#   3. ThreadSanitizer build, the threaded suites;
#   4. the Windows builds (MinGW-w64, 32 and 64 bits): the DLLs' export and import tables, and
#      their smoke and panel tests under Wine, each run in a fresh Wine prefix (the panel's
#      pictures compared with those the normal build's tests wrote).
# Any failing test or sanitizer report fails the run. At the end, and at the first stage that
# fails, a summary gives each stage's tests run, tests failed and time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
start=$SECONDS

summary=()
print_summary() {
    echo
    echo "stage                 tests  failed    time"
    local line
    for line in "${summary[@]}"; do echo "$line"; done
}

# stage NAME BUILD-DIR SETUP-ARGS... -- CTEST-ARGS...: builds the tree with scripts/setup.sh and
# runs its tests; on a failure prints the summary so far and ends the run.
stage() {
    local name="$1" dir="$2"
    shift 2
    local setup=() t0=$SECONDS log status=0
    while [ "$1" != "--" ]; do setup+=("$1"); shift; done
    shift
    log="$(mktemp)"
    if ! scripts/setup.sh "${setup[@]}"; then
        summary+=("$(printf '%-20s %6s %7s %6d s   build failed' "$name" - - $((SECONDS - t0)))")
        print_summary
        exit 1
    fi
    ctest --test-dir "$dir" --no-tests=error --output-on-failure "$@" 2>&1 | tee "$log" || status=$?
    # ctest's own tally: "97% tests passed, 2 tests failed out of 64".
    local tally run=- failed=-
    tally="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)"
    if [ -n "$tally" ]; then
        failed="$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$tally")"
        run="$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$tally")"
    fi
    rm -f "$log"
    local verdict=ok
    [ "$status" -eq 0 ] || verdict=FAILED
    summary+=("$(printf '%-20s %6s %7s %6d s   %s' "$name" "$run" "$failed" $((SECONDS - t0)) "$verdict")")
    if [ "$status" -ne 0 ]; then
        print_summary
        exit "$status"
    fi
}

stage normal build build -DMARL_WERROR=ON -- -j "$jobs" -LE fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
CC=clang CXX=clang++ stage "asan+ubsan, fuzz" build-asan \
    build-asan -DMARL_WERROR=ON -DMARL_SANITIZE=address -DMARL_FUZZ=ON -- -j "$jobs"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
stage "tsan (threaded)" build-tsan \
    build-tsan -DMARL_WERROR=ON -DMARL_SANITIZE=thread -- -j "$jobs" -L threaded

for arch in i686 x86_64; do
    dir=build-win32
    [ "$arch" = i686 ] || dir=build-win64
    # The panel's Windows pictures are held against the normal build's of the same views.
    stage "windows $arch" "$dir" --windows "$dir" -DMARL_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-$arch.cmake \
        -DMARL_LINUX_PANEL_VIEWS="$PWD/build/driver/asio/panel/panel-views" --
done

print_summary
echo "all test runs passed in $((SECONDS - start)) s"
