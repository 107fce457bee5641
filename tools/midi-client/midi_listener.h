// An input client that prints what arrives: short messages and system-exclusive data, each with
// the port's timestamp (milliseconds since its start). Its headers go back to the driver as soon
// as they have been printed.
#pragma once

#include <cstddef>
#include <mutex>

#include "platform/win32/mmsystem.h"

namespace midiclient {

class MidiListener {
public:
    static constexpr std::size_t kHeaders = 4;
    static constexpr DWORD kHeaderBytes = 256;

    explicit MidiListener(int index) : index_(index) {}
    MidiListener(const MidiListener&) = delete;
    MidiListener& operator=(const MidiListener&) = delete;

    // Opens input device `device`, queues the headers and starts; the result of the first call
    // that failed.
    MMRESULT Open(UINT device);
    // Resets (the headers come back), unprepares and closes.
    void Close();
    std::size_t Received() const;

private:
    static void CALLBACK Notified(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR param2);
    void Print(UINT message, DWORD_PTR param1, DWORD_PTR param2);

    const int index_;
    HMIDIIN handle_ = nullptr;
    bool closing_ = false;
    mutable std::mutex lock_;
    std::size_t received_ = 0;
    char data_[kHeaders][kHeaderBytes] = {};
    MIDIHDR headers_[kHeaders] = {};
};

}  // namespace midiclient
