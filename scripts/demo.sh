#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: `brindlebox demo`, a session with the
# virtual mixer on the wall clock. It streams through the ASIO driver into the mixer's loopback,
# moves controls on the mixer and reads them back, sends MIDI to the mixer, and prints a report;
# the exit status is 0 only when every check passed. Extra arguments go to the demo
# (for example --seconds 10 or --buffer-ms 4).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
build/bin/brindlebox demo "$@"
