// A MIDI input client through the multimedia client functions, as applications are: it opens
// an input port with a function callback, keeps a few headers queued for system-exclusive data
// (each goes back to the driver as soon as it has been taken), and keeps every event that
// arrives, handing each to an optional callback too as it comes. And sending a buffer as long
// data to an output port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/win32/mmsystem.h"

namespace midiclient {

// A received MIDI event: a short message (1 or 3 bytes) or system-exclusive data.
struct MidiEvent {
    std::vector<std::uint8_t> bytes;
    bool longData = false;
    DWORD timestamp = 0;     // the port's, in ms since its start
    DWORD arrivalTicks = 0;  // GetTickCount when the callback ran
};

class MidiInput {
public:
    static constexpr std::size_t kHeaders = 4;
    static constexpr DWORD kHeaderBytes = 256;

    // onEvent (may be empty) runs on the driver's callback, under the client's lock.
    explicit MidiInput(std::function<void(const MidiEvent&)> onEvent = {})
        : onEvent_(std::move(onEvent)) {}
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

    const std::function<void(const MidiEvent&)> onEvent_;
    HMIDIIN handle_ = nullptr;
    bool closing_ = false;
    mutable std::mutex lock_;
    std::vector<MidiEvent> events_;
    char data_[kHeaders][kHeaderBytes] = {};
    MIDIHDR headers_[kHeaders] = {};
};

// Sends one buffer as long data (prepare, send, unprepare).
MMRESULT SendLongData(HMIDIOUT out, std::vector<std::uint8_t> bytes);

}  // namespace midiclient
