#include "tools/brindlebox/midi_ports.h"

#include "platform/win32/mmsystem.h"

namespace brindlebox {
namespace {

// The MIDI driver's own version from the port's capabilities ("1.0"): the version of the MIDI
// driver library, not the kernel driver's version that the device-control interface reports.
std::string MidiDriverVersion(MMVERSION version) {
    return Format("%u.%u", static_cast<unsigned>(version >> 8),
                  static_cast<unsigned>(version & 0xFF));
}

}  // namespace

void ReportPorts(Report& report) {
    const UINT inputs = midiInGetNumDevs();
    const UINT outputs = midiOutGetNumDevs();
    Json in = Json::array();
    Json out = Json::array();
    for (UINT i = 0; i < inputs; ++i) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        const std::string version = MidiDriverVersion(caps.vDriverVersion);
        report.Line(Format("MIDI in %u", i),
                    Format("\"%s\" (MIDI driver %s)", caps.szPname, version.c_str()));
        in.push_back({{"port", i}, {"name", caps.szPname}, {"midi_driver_version", version}});
    }
    for (UINT i = 0; i < outputs; ++i) {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        const std::string version = MidiDriverVersion(caps.vDriverVersion);
        report.Line(Format("MIDI out %u", i),
                    Format("\"%s\" (MIDI driver %s)", caps.szPname, version.c_str()));
        out.push_back({{"port", i}, {"name", caps.szPname}, {"midi_driver_version", version}});
    }
    if (inputs == 0 && outputs == 0) report.Line("MIDI", "no ports");
    report.json()["midi_inputs"] = in;
    report.json()["midi_outputs"] = out;
}

}  // namespace brindlebox
