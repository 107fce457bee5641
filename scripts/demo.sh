#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: a session with the virtual mixer.
#
# The brindlebox command that will bring every part together is not built yet. Until it is,
# the session is what the tools built so far do: the test ASIO host streams through the ASIO
# driver and the kernel driver into the virtual mixer's loopback and checks that its audio comes
# back bit for bit after the predicted round trip; then the MIDI client lists the MIDI ports,
# sends a note and a system-exclusive message to the mixer, moves a control and prints what the
# input clients receive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
echo "== ASIO: 5 s of loopback streaming at the stored buffer size (virtual time)"
build/bin/asio-host --seconds 5
echo
echo "== MIDI: ports, output to the mixer, input from a moved control"
build/bin/midi-client --list
build/bin/midi-client --send "90 3C 7F" --sysex "F0 7E 7F 06 01 F7" --move 22=64 --inputs 2 --listen 500
