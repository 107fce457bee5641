/*
 * Receives MIDI through a driver callback and sends single long buffers. Open gives the driver
 * this object's address and its queued headers; the driver then calls Notified, which forwards to
 * Take, where the event is recorded and handed to onEvent_. The mutex guards the event list and
 * the closing flag between the callback and the client's own calls. The object must stay in place
 * until Close has finished, because the driver uses its buffers.
 */
#include "tools/midi-client/midi_input.h"

#include "platform/win32/sync.h"

namespace midiclient {

MMRESULT MidiInput::Open(UINT device) {
    MMRESULT result = midiInOpen(&handle_, device, reinterpret_cast<DWORD_PTR>(&Notified),
                                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        // A null handle makes a later Close do nothing.
        handle_ = nullptr;
        return result;
    }
    for (std::size_t i = 0; i < kHeaders; ++i) {
        headers_[i].lpData = data_[i];
        headers_[i].dwBufferLength = kHeaderBytes;
        // On failure here the handle stays set, so Close can still take back what was queued.
        if ((result = midiInPrepareHeader(handle_, &headers_[i], sizeof headers_[i])) != 0 ||
            (result = midiInAddBuffer(handle_, &headers_[i], sizeof headers_[i])) != 0)
            return result;
    }
    return midiInStart(handle_);
}

void MidiInput::Close() {
    if (!handle_) return;
    {
        std::lock_guard guard(lock_);
        closing_ = true;  // headers that come back now stay back
    }
    // Called with the lock released, because the headers it returns come through Take, which needs
    // the same lock.
    midiInReset(handle_);
    for (MIDIHDR& header : headers_) midiInUnprepareHeader(handle_, &header, sizeof header);
    midiInClose(handle_);
    handle_ = nullptr;
}

std::vector<MidiEvent> MidiInput::Events() const {
    std::lock_guard guard(lock_);
    return events_;
}

void CALLBACK MidiInput::Notified(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR param2) {
    reinterpret_cast<MidiInput*>(instance)->Take(message, param1, param2);
}

void MidiInput::Take(UINT message, DWORD_PTR param1, DWORD_PTR param2) {
    // Held while onEvent_ runs, so that callback must not call Events or Close on this object.
    std::lock_guard guard(lock_);
    MidiEvent event;
    event.timestamp = static_cast<DWORD>(param2);
    event.arrivalTicks = GetTickCount();
    if (message == MIM_DATA) {
        // The status is the lowest byte: 0x7F3C90 gives 90, then 3C and 7F by shifting.
        const auto status = static_cast<std::uint8_t>(param1);
        event.bytes.push_back(status);
        if (status < 0xF8) {  // real-time bytes come alone; channel messages have two data bytes
            event.bytes.push_back(static_cast<std::uint8_t>(param1 >> 8));
            event.bytes.push_back(static_cast<std::uint8_t>(param1 >> 16));
        }
        if (onEvent_) onEvent_(event);
        events_.push_back(std::move(event));
    } else if (message == MIM_LONGDATA) {
        auto* header = reinterpret_cast<MIDIHDR*>(param1);
        if (closing_ || header->dwBytesRecorded == 0) return;
        const auto* data = reinterpret_cast<const std::uint8_t*>(header->lpData);
        event.bytes.assign(data, data + header->dwBytesRecorded);
        event.longData = true;
        if (onEvent_) onEvent_(event);
        events_.push_back(std::move(event));
        // Requeued only after its bytes were copied, since the driver may overwrite the buffer
        // from then on.
        midiInAddBuffer(handle_, header, sizeof *header);
    }
}

MMRESULT SendLongData(HMIDIOUT out, std::vector<std::uint8_t> bytes) {
    MIDIHDR header{};
    // Points into the by-value copy, which lives until this function returns.
    header.lpData = reinterpret_cast<char*>(bytes.data());
    header.dwBufferLength = static_cast<DWORD>(bytes.size());
    MMRESULT result = midiOutPrepareHeader(out, &header, sizeof header);
    if (result == MMSYSERR_NOERROR) result = midiOutLongMsg(out, &header, sizeof header);
    midiOutUnprepareHeader(out, &header, sizeof header);
    return result;
}

}  // namespace midiclient
