// The port messages of midMessage and modMessage: opening and closing port instances with the
// device-control binding, input headers, start, stop and reset, and output.
#include <new>

#include "driver/midi/capabilities.h"
#include "driver/midi/midi_driver.h"
#include "driver/midi/midi_log.h"
#include "driver/midi/midi_output.h"
#include "driver/midi/src/driver_state.h"

namespace marlmidi {
namespace {

PortInstance* InstanceOf(DWORD_PTR user) {
    return reinterpret_cast<PortInstance*>(user);
}
MIDIHDR* HeaderOf(DWORD_PTR param) {
    return reinterpret_cast<MIDIHDR*>(param);
}

// Binds the driver to the device-control interface: a handle, and HandleHidiMsg registered on
// it. Under the binding lock, with no binding (so no HandleHidiMsg call can be running).
void Bind() {
    DriverState& state = State();
    state.carry = MidiCarryOver{};  // whatever a former binding left unfinished is stale now
    MX4_handle_t handle = state.api->open();
    state.handle.store(handle, std::memory_order_release);
    state.api->setHidiMsgCallback(handle, HandleHidiMsg);
}

DWORD Open(bool input, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) {
    auto* slot = reinterpret_cast<DWORD_PTR*>(user);
    const auto* description = reinterpret_cast<const MIDIOPENDESC*>(param1);
    if (!slot || !description) {
        MIDI_LOG(1, "MarlMidi: open without an instance slot or open description");
        return MMSYSERR_INVALPARAM;
    }
    PortInstance* instance = nullptr;
    {
        BindingLockGuard binding;
        bool bind = false;
        {
            DriverLockGuard lock;
            DriverState& state = State();
            if (state.table.Full()) {
                MIDI_LOG(1, "MarlMidi: open refused, %u ports are open",
                         static_cast<unsigned>(kMaxPortInstances));
                return MMSYSERR_ERROR;
            }
            instance = new (std::nothrow) PortInstance();
            if (!instance) {
                MIDI_LOG(1, "MarlMidi: open failed, out of memory");
                return MMSYSERR_NOMEM;
            }
            instance->isInput = input;
            instance->callback = description->dwCallback;
            instance->instance = description->dwInstance;
            instance->handle = description->hMidi;
            instance->openFlags = static_cast<DWORD>(param2);
            // Input timestamps count from the open until the first start.
            instance->startTime = GetTickCount();
            *slot = reinterpret_cast<DWORD_PTR>(instance);
            state.table.Append(instance);
            bind = state.handle.load(std::memory_order_acquire) == nullptr;
        }
        if (bind) Bind();
    }
    DoDriverCallback(*instance, input ? MIM_OPEN : MOM_OPEN, 0, 0);
    return MMSYSERR_NOERROR;
}

DWORD Close(DWORD_PTR user) {
    PortInstance* instance = InstanceOf(user);
    {
        BindingLockGuard binding;
        MX4_handle_t released = nullptr;
        {
            DriverLockGuard lock;
            DriverState& state = State();
            // Its queued headers go with it: nothing is written into them from here on.
            if (!state.table.Remove(instance)) return MMSYSERR_NOERROR;
            if (state.table.Count() == 0)
                released = state.handle.exchange(nullptr, std::memory_order_acq_rel);
        }
        // Outside the driver lock: the monitor may be waiting for it inside HandleHidiMsg
        // while it holds the lock MX4_close needs. No HandleHidiMsg call comes after this.
        if (released) State().api->close(released);
    }
    // Once the instance is out of the table, so that nothing reaches the client after it.
    DoDriverCallback(*instance, instance->isInput ? MIM_CLOSE : MOM_CLOSE, 0, 0);
    delete instance;
    return MMSYSERR_NOERROR;
}

// True when a header is queued on any input instance (under the driver lock).
bool QueuedAnywhere(const MIDIHDR* header) {
    const PortTable& table = State().table;
    for (std::size_t i = 0; i < table.Count(); ++i)
        if (QueueContains(*table.At(i), header)) return true;
    return false;
}

DWORD AddBuffer(DWORD_PTR user, MIDIHDR* header) {
    DriverLockGuard lock;
    PortInstance* instance = InstanceOf(user);
    if (!State().table.Contains(instance) || !instance->isInput) {
        MIDI_LOG(1, "MarlMidi midMessage: MIDM_ADDBUFFER on no input port");
        return MMSYSERR_INVALHANDLE;
    }
    if (!header) {
        MIDI_LOG(1, "MarlMidi midMessage: MIDM_ADDBUFFER without a header");
        return MMSYSERR_INVALPARAM;
    }
    // A header in a queue already (this one's, or another port's, which would tie the two
    // queues together).
    if (QueuedAnywhere(header)) {
        MIDI_LOG(1, "MarlMidi midMessage: MIDM_ADDBUFFER of a header already queued");
        return MMSYSERR_ERROR;
    }
    QueueAppend(*instance, header);
    return MMSYSERR_NOERROR;
}

DWORD PrepareInput(MIDIHDR* header) {
    if (!header) return MMSYSERR_INVALPARAM;
    DriverLockGuard lock;
    // Clearing the link of a queued header would cut its queue.
    if (QueuedAnywhere(header)) {
        MIDI_LOG(1, "MarlMidi midMessage: MIDM_PREPARE of a header still queued");
        return MIDIERR_STILLPLAYING;
    }
    header->lpNext = nullptr;
    header->dwFlags = MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// The client takes the header back: it leaves the queue if it is still in it.
DWORD UnprepareInput(DWORD_PTR user, const MIDIHDR* header) {
    if (!header) return MMSYSERR_INVALPARAM;
    DriverLockGuard lock;
    PortInstance* instance = InstanceOf(user);
    if (State().table.Contains(instance) && instance->isInput) QueueRemove(*instance, header);
    return MMSYSERR_NOERROR;
}

DWORD Start(DWORD_PTR user) {
    MIDI_LOG(3, "MarlMidi midMessage: MIDM_START");
    DriverLockGuard lock;
    PortInstance* instance = InstanceOf(user);
    if (!State().table.Contains(instance)) return MMSYSERR_INVALHANDLE;
    instance->startTime = GetTickCount();
    return MMSYSERR_NOERROR;
}

// Hands every queued header back, empty and marked done, in queue order.
DWORD Reset(DWORD_PTR user) {
    PortInstance client;
    MIDIHDR* headers = nullptr;
    {
        DriverLockGuard lock;
        PortInstance* instance = InstanceOf(user);
        if (!State().table.Contains(instance)) return MMSYSERR_INVALHANDLE;
        headers = instance->queue;
        instance->queue = nullptr;
        client = *instance;
    }
    const DWORD timestamp = SinceStart(client, GetTickCount());
    while (headers) {
        MIDIHDR* header = headers;
        headers = header->lpNext;
        header->lpNext = nullptr;
        header->dwBytesRecorded = 0;
        header->dwFlags |= MHDR_DONE;
        DoDriverCallback(client, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), timestamp);
    }
    return MMSYSERR_NOERROR;
}

DWORD GetCaps(bool input, DWORD_PTR buffer, DWORD_PTR size) {
    MIDI_LOG(
        3, input ? "MarlMidi midMessage: MIDM_GETDEVCAPS" : "MarlMidi modMessage: MODM_GETDEVCAPS");
    if (!buffer) return MMSYSERR_INVALPARAM;
    if (input) {
        const MIDIINCAPSW caps = InputCapabilities();
        CopyCapabilities(&caps, sizeof caps, reinterpret_cast<void*>(buffer),
                         static_cast<DWORD>(size));
    } else {
        const MIDIOUTCAPSW caps = OutputCapabilities();
        CopyCapabilities(&caps, sizeof caps, reinterpret_cast<void*>(buffer),
                         static_cast<DWORD>(size));
    }
    return MMSYSERR_NOERROR;
}

// Output goes straight to the device-control interface, without the driver lock.
class DeviceOutput final : public MidiOutputTarget {
public:
    bool QuerySwitches(MX4_midi_beat_clock_t* clock) override {
        return State().api->getMidiBeatClock(Handle(), clock) == MX4_SUCCESS;
    }
    void Send(const MX4_hidimsg_data_t& message) override {
        // Without a handle nothing reaches the mixer until a later open obtains one.
        if (MX4_handle_t handle = Handle()) State().api->sendHidiMsg(handle, &message);
    }

private:
    static MX4_handle_t Handle() { return State().handle.load(std::memory_order_acquire); }
};

DWORD LongData(DWORD_PTR user, MIDIHDR* header) {
    if (!header) return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED)) {
        MIDI_LOG(1, "MarlMidi modMessage: MODM_LONGDATA with an unprepared header");
        return MIDIERR_UNPREPARED;
    }
    DeviceOutput output;
    SendBuffer(reinterpret_cast<const std::uint8_t*>(header->lpData),
               header->lpData ? header->dwBufferLength : 0, output);
    header->dwFlags |= MHDR_DONE;
    DoDriverCallback(*InstanceOf(user), MOM_DONE, reinterpret_cast<DWORD_PTR>(header), 0);
    return MMSYSERR_NOERROR;
}

}  // namespace

DWORD InputMessage(UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) {
    switch (message) {
        case MIDM_GETNUMDEVS:
            return 1;
        case MIDM_GETDEVCAPS:
            return GetCaps(true, param1, param2);
        case MIDM_OPEN:
            return Open(true, user, param1, param2);
        case MIDM_CLOSE:
            return Close(user);
        case MIDM_PREPARE:
            return PrepareInput(HeaderOf(param1));
        case MIDM_UNPREPARE:
            return UnprepareInput(user, HeaderOf(param1));
        case MIDM_ADDBUFFER:
            return AddBuffer(user, HeaderOf(param1));
        case MIDM_START:
            return Start(user);
        case MIDM_STOP:
            MIDI_LOG(3, "MarlMidi midMessage: MIDM_STOP");
            return MMSYSERR_NOERROR;  // input goes on
        case MIDM_RESET:
            return Reset(user);
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
}

DWORD OutputMessage(UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) {
    switch (message) {
        case MODM_GETNUMDEVS:
            return 1;
        case MODM_GETDEVCAPS:
            return GetCaps(false, param1, param2);
        case MODM_OPEN:
            return Open(false, user, param1, param2);
        case MODM_CLOSE:
            return Close(user);
        case MODM_PREPARE:
            if (!param1) return MMSYSERR_INVALPARAM;
            HeaderOf(param1)->dwFlags = MHDR_PREPARED;
            return MMSYSERR_NOERROR;
        case MODM_UNPREPARE:
            return MMSYSERR_NOTSUPPORTED;  // the multimedia service unprepares it itself
        case MODM_DATA: {
            DeviceOutput output;
            SendShortMessage(static_cast<std::uint32_t>(param1), output);
            return MMSYSERR_NOERROR;
        }
        case MODM_LONGDATA:
            return LongData(user, HeaderOf(param1));
        case MODM_RESET:
            return MMSYSERR_NOERROR;
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
}

}  // namespace marlmidi
