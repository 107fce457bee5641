// The MIDI side of a command: the ports as the multimedia client functions list them, into a
// report, and the MIDI client pieces the commands share with the MIDI client program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/brindlebox/report.h"
#include "tools/midi-client/midi_bytes.h"
#include "tools/midi-client/midi_input.h"

namespace brindlebox {

using Bytes = std::vector<std::uint8_t>;
using midiclient::MidiEvent;
using midiclient::MidiInput;
using midiclient::SendLongData;

// "90 3C 7F".
inline std::string HexBytes(const Bytes& bytes) {
    return midiclient::FormatBytes(bytes.data(), bytes.size());
}

// The ports with their names and the MIDI driver's own version, which the ports' capabilities
// carry ("midi_inputs", "midi_outputs").
void ReportPorts(Report& report);

}  // namespace brindlebox
