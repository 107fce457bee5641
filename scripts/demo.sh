#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job.
#
# The brindlebox command (a session with the virtual mixer) is not built yet. Until it is,
# this runs what exists: the simulated machine's platform layer, whose checks show the
# virtual clock, the dispatcher and the registry at work.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
echo "The brindlebox command does not exist yet; running the simulated machine's platform checks."
for t in build/bin/marl_win32_tests build/bin/isopump_contract_tests build/bin/marl_control_tests; do
    [ -x "$t" ] && "$t" --gtest_brief=1
done
