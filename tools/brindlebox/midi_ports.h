// The MIDI side of a command, through the multimedia client functions as applications use
// them: the port list, an input client that keeps what arrives, and sending to an output port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/mmsystem.h"
#include "tools/brindlebox/report.h"

namespace brindlebox {

using Bytes = std::vector<std::uint8_t>;

// "90 3C 7F": hex bytes, spaces between them optional.
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);
inline std::string HexBytes(const Bytes& bytes) {
    return HexBytes(bytes.data(), bytes.size());
}
bool ParseHexBytes(const std::string& text, Bytes* bytes);

// The ports and their capabilities, into the report ("inputs", "outputs").
void ReportPorts(Report& report);

// A received MIDI event: a short message (1 or 3 bytes) or system-exclusive data.
struct MidiEvent {
    Bytes bytes;
    bool longData = false;
    DWORD timestamp = 0;     // the port's, in ms since its start
    DWORD arrivalTicks = 0;  // GetTickCount when the callback ran
};

class MidiInput {
public:
    static constexpr std::size_t kHeaders = 4;
    static constexpr DWORD kHeaderBytes = 256;

    MidiInput() = default;
    ~MidiInput() { Close(); }
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // Opens input port `device` with a function callback, queues the headers and starts; the
    // result of the first call that failed.
    MMRESULT Open(UINT device);
    // Resets (the headers come back), unprepares and closes.
    void Close();
    std::vector<MidiEvent> Events() const;

private:
    static void CALLBACK Notified(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR param2);
    void Take(UINT message, DWORD_PTR param1, DWORD_PTR param2);

    HMIDIIN handle_ = nullptr;
    bool closing_ = false;
    mutable std::mutex lock_;
    std::vector<MidiEvent> events_;
    char data_[kHeaders][kHeaderBytes] = {};
    MIDIHDR headers_[kHeaders] = {};
};

// Sends one buffer as long data (prepare, send, unprepare).
MMRESULT SendLongData(HMIDIOUT out, Bytes bytes);

}  // namespace brindlebox
