#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job.
#
# The brindlebox command (a session with the virtual mixer through the ASIO and MIDI drivers)
# is not built yet. Until it is, this runs what exists: the kernel driver on the simulated
# machine with the virtual mixer, and the platform underneath.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
echo "The brindlebox command does not exist yet. Running the kernel driver with the virtual mixer,"
echo "then the simulated machine underneath it."
status=0
for t in isopump_tests marl_mixer_tests marl_simmachine_tests marl_kernel_tests marl_win32_tests; do
    if [ -x "build/bin/$t" ]; then
        echo "== $t"
        "build/bin/$t" --gtest_brief=1 || status=1
    fi
done
exit $status
