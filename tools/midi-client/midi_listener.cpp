/*
 * Prints incoming MIDI as the driver delivers it and counts what was printed, without keeping the
 * events. Open registers Notified with this object's address and queues the headers; Notified
 * forwards to Print, which formats, counts and returns long-data headers to the queue. The mutex
 * covers the counter, the closing flag and the printing. The owner must call Close itself before
 * the object goes away, as no destructor does it.
 */
#include "tools/midi-client/midi_listener.h"

#include <cstdio>

#include "tools/midi-client/midi_bytes.h"

namespace midiclient {

MMRESULT MidiListener::Open(UINT device) {
    MMRESULT result = midiInOpen(&handle_, device, reinterpret_cast<DWORD_PTR>(&Notified),
                                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) return result;
    // The driver keeps pointers to these headers and buffers, which is why they are members and
    // not locals.
    for (std::size_t i = 0; i < kHeaders; ++i) {
        headers_[i].lpData = data_[i];
        headers_[i].dwBufferLength = kHeaderBytes;
        if ((result = midiInPrepareHeader(handle_, &headers_[i], sizeof headers_[i])) != 0 ||
            (result = midiInAddBuffer(handle_, &headers_[i], sizeof headers_[i])) != 0)
            return result;
    }
    return midiInStart(handle_);
}

void MidiListener::Close() {
    if (!handle_) return;
    {
        std::lock_guard guard(lock_);
        closing_ = true;  // headers that come back now stay back
    }
    // Runs outside the lock, since returned headers pass through Print, which takes it. Unprepare
    // comes after, because a header still queued cannot be unprepared.
    midiInReset(handle_);
    for (MIDIHDR& header : headers_) midiInUnprepareHeader(handle_, &header, sizeof header);
    midiInClose(handle_);
    handle_ = nullptr;
}

std::size_t MidiListener::Received() const {
    std::lock_guard guard(lock_);
    return received_;
}

void CALLBACK MidiListener::Notified(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                     DWORD_PTR param2) {
    reinterpret_cast<MidiListener*>(instance)->Print(message, param1, param2);
}

void MidiListener::Print(UINT message, DWORD_PTR param1, DWORD_PTR param2) {
    std::lock_guard guard(lock_);
    switch (message) {
        case MIM_DATA: {
            // A value of 0x7F3C90 splits into 90 3C 7F. For a real-time byte such as F8 only the
            // first entry is printed.
            const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(param1),
                                           static_cast<std::uint8_t>(param1 >> 8),
                                           static_cast<std::uint8_t>(param1 >> 16)};
            // Real-time bytes come alone; channel messages have two data bytes.
            const std::size_t count = bytes[0] >= 0xF8 ? 1 : 3;
            std::printf("in %d  %8lu ms  %s\n", index_, static_cast<unsigned long>(param2),
                        FormatBytes(bytes, count).c_str());
            ++received_;
            break;
        }
        case MIM_LONGDATA: {
            auto* header = reinterpret_cast<MIDIHDR*>(param1);
            // A header without data, or one that comes back during Close, is neither printed,
            // counted nor queued again.
            if (closing_ || header->dwBytesRecorded == 0) break;
            std::printf("in %d  %8lu ms  %s (%lu bytes of system-exclusive data)\n", index_,
                        static_cast<unsigned long>(param2),
                        FormatBytes(reinterpret_cast<const std::uint8_t*>(header->lpData),
                                    header->dwBytesRecorded)
                            .c_str(),
                        static_cast<unsigned long>(header->dwBytesRecorded));
            ++received_;
            // Comes after the printing, because the driver may refill the buffer once it has it
            // back.
            midiInAddBuffer(handle_, header, sizeof *header);
            break;
        }
        default:
            break;
    }
    std::fflush(stdout);
}

}  // namespace midiclient
