/*
 * Asks the multimedia functions for the input ports and then the output ports, putting each into
 * the report as a text line and a JSON entry.
 */
#include "tools/brindlebox/midi_ports.h"

#include "platform/win32/mmsystem.h"

namespace brindlebox {

void ReportPorts(Report& report) {
    const UINT inputs = midiInGetNumDevs();
    const UINT outputs = midiOutGetNumDevs();
    Json in = Json::array();
    Json out = Json::array();
    for (UINT i = 0; i < inputs; ++i) {
        MIDIINCAPSA caps{};
        // A port whose capabilities cannot be read is left out, so an entry's place in the array
        // can differ from its port number; that is why the number is stored with the name.
        if (midiInGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        // The high byte is the major version and the low byte the minor: 0x0102 prints as 1.2.
        report.Line(Format("MIDI in %u", i),
                    Format("\"%s\" (driver %u.%u)", caps.szPname, caps.vDriverVersion >> 8,
                           caps.vDriverVersion & 0xFF));
        in.push_back({{"port", i}, {"name", caps.szPname}});
    }
    for (UINT i = 0; i < outputs; ++i) {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        report.Line(Format("MIDI out %u", i),
                    Format("\"%s\" (driver %u.%u)", caps.szPname, caps.vDriverVersion >> 8,
                           caps.vDriverVersion & 0xFF));
        out.push_back({{"port", i}, {"name", caps.szPname}});
    }
    if (inputs == 0 && outputs == 0) report.Line("MIDI", "no ports");
    report.json()["midi_inputs"] = in;
    report.json()["midi_outputs"] = out;
}

}  // namespace brindlebox
