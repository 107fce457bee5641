#include "driver/asio/control/monitor.h"

#include <cstddef>
#include <cstdio>

#include "driver/asio/control/buffer_size.h"
#include "driver/asio/control/developer_switches.h"
#include "driver/asio/control/device_control.h"
#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/hidi_output_queue.h"
#include "driver/asio/control/library_state.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/control/wrapper_list.h"
#include "driver/shared/shared_areas.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"

// The HIDI callbacks receive the kernel's ring records as the interface's record type.
static_assert(sizeof(HidiInputRecord) == sizeof(isopump::HidiInputRecord));
static_assert(offsetof(HidiInputRecord, arrivalTime) ==
              offsetof(isopump::HidiInputRecord, arrivalTime));

std::atomic<bool> MonitorReady{false};
std::atomic<bool> FirmwareUpdateInProgress{false};
std::atomic<bool> MonitorCloseRequest{false};
std::atomic<bool> MonitorDeviceMissing{true};
std::atomic<std::uint32_t> HeartbeatRestartCount{0};

namespace {

constexpr DWORD kNoDevicePauseMs = 1000;
constexpr DWORD kFirmwareUpdatePauseMs = 1000;
constexpr DWORD kHeartbeatPauseMs = 1000;
constexpr DWORD kMissingBlockPauseMs = 100;

std::atomic<int> gRunningMonitors{0};
std::atomic<std::uint32_t> gMonitorPasses{0};
// The developer switches are read once in the life of the process.
std::atomic<bool> gDeveloperSwitchesRead{false};

// What one monitor thread keeps between passes.
struct MonitorState {
    DeviceWrapper* wrapper = nullptr;
    HANDLE midiEvent = nullptr;
    // Raised whenever `wrapper` is created or released. Together with the wrapper's own count
    // of (re-)opened connections it names the connection the monitor talks to, so that a new
    // connection is noticed even when a wrapper is allocated where the previous one was, or a
    // handle is re-opened inside a request.
    std::uint32_t wrapperGeneration = 0;
    std::uint64_t countedConnection = 0;    // the counts below were taken on this connection
    std::uint64_t notifiedConnection = 0;   // the port-status callbacks last heard of this one
    std::uint64_t midiEventConnection = 0;  // the MIDI data-ready event is registered here

    DWORD lastPassTime = 0;
    std::uint32_t lastHidiCount = 0;
    std::uint32_t lastChangeCount = 0;
    std::uint8_t lastPortFlags[isopump::kUsbPorts] = {};
    bool lastBeatClockSend = false;
    bool lastBeatClockReceive = false;
    std::int32_t lastMillisecs = 0;
    std::int32_t lastSampleRate = 0;
    std::int32_t lastSamples = 0;
    bool bootMode = false;
};

std::uint64_t Connection(const MonitorState& s) {
    const std::uint64_t generation = std::uint64_t{s.wrapperGeneration} << 32;
    return s.wrapper ? generation | s.wrapper->openCount.load(std::memory_order_acquire)
                     : generation;
}

void ReleaseWrapper(MonitorState& s) {
    if (!s.wrapper) return;
    DeleteDeviceWrapper(s.wrapper);
    s.wrapper = nullptr;
    ++s.wrapperGeneration;
}

// ---- Callbacks, called under wrapperListLock for every registered wrapper ----

void CallHidi(DeviceWrapper* wrapper, void* record) {
    if (MX4_hidimsg_callback_t callback = wrapper->hidiMessageCallback)
        callback(static_cast<const HidiInputRecord*>(record));
}

void CallPortStatus(DeviceWrapper* wrapper, void* status) {
    if (MX4_usb_port_status_callback_t callback = wrapper->portStatusCallback)
        callback(static_cast<const MX4_usb_port_status_t*>(status));
}

void CallBeatClock(DeviceWrapper* wrapper, void* clock) {
    if (MX4_midi_beat_clock_callback_t callback = wrapper->beatClockCallback)
        callback(static_cast<const MX4_midi_beat_clock_t*>(clock));
}

// Registers the MIDI data-ready event on the monitor's current connection.
void RegisterMidiEvent(MonitorState& s) {
    s.midiEventConnection = Connection(s);
    if (!s.midiEvent) return;  // its creation failed and was logged
    uDebugLog(2, "Invoking kIoCtlSetupMidiEvent");
    isopump::SetupMidiEventInput input{};
    input.midiDataReadyEvent =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s.midiEvent));
    if (!WrappedDeviceIoControl(s.wrapper, isopump::kIoCtlSetupMidiEvent, &input, sizeof input,
                                nullptr, 0))
        uDebugLog(1, "Error setting up MIDI event");
    // A registration that re-opened the handle on its way lands on the newest connection.
    s.midiEventConnection = Connection(s);
}

// Step 8: a fresh monitor wrapper, its MIDI data-ready event and the event's registration.
void OpenMonitorWrapper(MonitorState& s) {
    DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
    if (wrapper && !uWrapperHoldsDevice(wrapper)) {
        // No device to talk to: keep nothing, so that the pass takes no retries.
        DeleteDeviceWrapper(wrapper);
        wrapper = nullptr;
    }
    if (!wrapper) {
        uDebugLog(2, "Failed to create device handle for driver status monitor");
        return;
    }
    s.wrapper = wrapper;
    ++s.wrapperGeneration;
    uDebugLog(2, "Created device handle for driver status monitor");
    if (s.midiEvent) CloseHandle(s.midiEvent);
    char name[64];
    std::snprintf(name, sizeof name, "%s%u", isopump::kMidiDataReadyEventPrefix,
                  static_cast<unsigned>(GetCurrentProcessId()));
    s.midiEvent = CreateEventA(nullptr, TRUE, FALSE, name);
    if (!s.midiEvent) uDebugLog(1, "Failed to create kernel-initiated MIDI event");
    RegisterMidiEvent(s);
}

// Takes the shared counters as seen when the monitor's connection is new, so that nothing
// that arrived before it is handed out; a connection re-opened inside a request also gets the
// MIDI data-ready event registered again.
void SyncWithConnection(MonitorState& s, const isopump::AsioInfo* info) {
    const std::uint64_t connection = Connection(s);
    if (connection == s.countedConnection) return;
    s.countedConnection = connection;
    s.lastHidiCount = SharedView(info)->hidiInputCount;
    s.lastChangeCount = SharedView(info)->portStatusChangeCount;
    for (std::size_t port = 0; port < isopump::kUsbPorts; ++port)
        s.lastPortFlags[port] = SharedView(info)->portInUse[port];
    if (s.midiEventConnection != connection) RegisterMidiEvent(s);
}

void HandOutHidiInput(MonitorState& s, isopump::AsioInfo* info) {
    const std::uint32_t count = SharedView(info)->hidiInputCount;
    if (count == s.lastHidiCount) return;
    uDebugLogBare(2, "(h)");
    const HidiInputSpan span = uHidiInputToHandOut(s.lastHidiCount, count);
    if (span.lost != 0) uDebugLog(1, "Lost %d HIDI messages!", static_cast<int>(span.lost));
    for (std::uint32_t i = span.first; i != span.end; ++i) {
        isopump::HidiInputRecord* record = &info->hidiInputRing[i % kHidiRingRecords];
        ForEachRegisteredWrapper(CallHidi, record);
    }
    s.lastHidiCount = count;
}

enum class PassEnd { kNext, kStop };

PassEnd RunPass(MonitorState& s) {
    gMonitorPasses.fetch_add(1, std::memory_order_acq_rel);
    // 1. The library is going away, or nobody is registered any more.
    if (uIsLibraryShuttingDown() || uRegisteredWrapperCount() == 0) return PassEnd::kStop;

    // 2. A firmware update owns the device.
    if (FirmwareUpdateInProgress.load(std::memory_order_acquire)) {
        Sleep(kFirmwareUpdatePauseMs);
        uDebugLog(2, "(blocked by fw u-d)");
        return PassEnd::kNext;
    }

    // 3. Heartbeat: a long gap (typically a resume from sleep) forces a streaming restart.
    if (GetTickCount() - s.lastPassTime > kHeartbeatTimeoutMs) {
        Sleep(kHeartbeatPauseMs);
        const auto millisecs = static_cast<std::int32_t>(uGetBufferSizeMillisecs());
        uSetKernelBufferMillisecs(s.wrapper, millisecs == 50 ? 47 : millisecs + 3);
        uSetKernelBufferMillisecs(s.wrapper, millisecs);
        HeartbeatRestartCount.fetch_add(1, std::memory_order_acq_rel);
        uDebugLog(2,
                  "Restarting streaming, because heartbeat not seen for too long (usually "
                  "restore from sleep).");
    }
    s.lastPassTime = GetTickCount();

    // 4. Boot mode.
    std::int32_t isBootDevice = 0;
    s.bootMode = uIsBootDevice(s.wrapper, &isBootDevice) == MX4_SUCCESS && isBootDevice != 0;

    // 5. The output queue's event.
    HidiOutputQueue& queue = uHidiOutputQueue();
    queue.EnsureEvent("uMonitorDriverStatusThreadProc: Creating event");

    // 6. Wait for input, output or 1 ms; without a device, pause. The block is held for the
    // rest of the pass (the HIDI records handed out lie in it), but not while the wrapper goes.
    AsioInfoView info = GetAsioInfo(s.wrapper);
    HANDLE queueEvent = queue.event();
    if (info && s.wrapper && queueEvent && s.midiEvent) {
        if (SharedView(info)->hidiInputCount == s.lastHidiCount && queue.IsRingEmpty()) {
            const HANDLE events[2] = {queueEvent, s.midiEvent};
            WaitForMultipleObjects(2, events, FALSE, kMonitorWaitMs);
            ResetEvent(queueEvent);
            ResetEvent(s.midiEvent);
        }
    } else {
        info.reset();
        Sleep(kNoDevicePauseMs);
    }

    // 7. The control panel asks for a fresh handle (after a firmware update).
    if (MonitorCloseRequest.load(std::memory_order_acquire)) {
        info.reset();
        ReleaseWrapper(s);
        MonitorCloseRequest.store(false, std::memory_order_release);
    }

    // 8. Open the device when the monitor holds none.
    MonitorDeviceMissing.store(s.wrapper == nullptr, std::memory_order_release);
    if (!s.wrapper) OpenMonitorWrapper(s);

    // 9. The shared block of the current connection.
    info = GetAsioInfo(s.wrapper);
    bool connected = false;
    if (info) {
        connected = SharedView(info)->isStale == 0;
        if (connected) SyncWithConnection(s, info.get());
    } else {
        uDebugLog(1, "asioInfo is null!");
    }

    // 10. Disconnect.
    if (!connected) {
        MonitorDeviceMissing.store(true, std::memory_order_release);
        uDebugLog(1, "Detected driver disconnect, closing monitor thread device handle");
        info.reset();
        ReleaseWrapper(s);
    }

    // 11. Tell the port-status callbacks about an open or a close.
    if (Connection(s) != s.notifiedConnection) {
        uDebugLog(2, "[D]");
        MX4_usb_port_status_t status{0, 0};
        if (s.wrapper) {
            uDebugLog(2, "Notifying of port status change ([re-]opened device)");
            uGetUsbPortStatus(s.wrapper, &status);
            info = GetAsioInfo(s.wrapper);
            if (info) SyncWithConnection(s, info.get());
        }
        ForEachRegisteredWrapper(CallPortStatus, &status);
        s.notifiedConnection = Connection(s);
    }

    // 12. Nothing more to do without a device.
    if (!info) {
        MonitorReady.store(true, std::memory_order_release);
        return PassEnd::kNext;
    }

    // 13. Settings (not in boot mode).
    if (!s.bootMode) {
        const auto millisecs = static_cast<std::int32_t>(uGetBufferSizeMillisecs());
        const std::int32_t rate = kAsioSampleRate;
        const std::int32_t samples = AsioSamplesForBufferSize(millisecs, rate);
        info = GetAsioInfo(s.wrapper);
        if (!info) {
            Sleep(kNoDevicePauseMs);
            return PassEnd::kNext;
        }
        if (SharedView(info)->settingsApplied == 0 && s.wrapper) {
            const std::int32_t result = uSetKernelBufferMillisecs(s.wrapper, millisecs);
            info = GetAsioInfo(s.wrapper);
            if (!info) {
                Sleep(kNoDevicePauseMs);
                return PassEnd::kNext;
            }
            SharedView(info)->settingsApplied = result == MX4_SUCCESS ? 1 : 0;
            uDebugLog(1, "Initializing settings to buf msecs %d, sample rate %d, block samples %d",
                      static_cast<int>(millisecs), static_cast<int>(rate),
                      static_cast<int>(samples));
        }
        const bool send = uGetBeatClockPassThroughSend();
        const bool receive = uGetBeatClockPassThroughReceive();
        if (send != s.lastBeatClockSend || receive != s.lastBeatClockReceive) {
            s.lastBeatClockSend = send;
            s.lastBeatClockReceive = receive;
            MX4_midi_beat_clock_t clock{send ? 1 : 0, receive ? 1 : 0};
            ForEachRegisteredWrapper(CallBeatClock, &clock);
        }
        if (samples != s.lastSamples || rate != s.lastSampleRate || millisecs != s.lastMillisecs) {
            SharedView(info)->blockFrames = samples;
            SharedView(info)->sampleRate = rate;
            SharedView(info)->settingsApplied = 0;
            s.lastSamples = samples;
            s.lastSampleRate = rate;
            s.lastMillisecs = millisecs;
            uDebugLog(2, "Settings changed, re-looping");
            return PassEnd::kNext;
        }
    }

    // 14. HIDI input, by pointer into the shared ring. The steps above may have re-opened the
    // handle: counts belong to the connection they were taken on.
    SyncWithConnection(s, info.get());
    HandOutHidiInput(s, info.get());

    // 15. Port status.
    const std::uint32_t changeCount = SharedView(info)->portStatusChangeCount;
    if (changeCount != s.lastChangeCount) {
        uDebugLogBare(2, "(c)");
        bool changed = false;
        for (std::size_t port = 0; port < isopump::kUsbPorts; ++port) {
            const std::uint8_t flag = SharedView(info)->portInUse[port];
            changed = changed || flag != s.lastPortFlags[port];
            s.lastPortFlags[port] = flag;
        }
        if (changed) {
            MX4_usb_port_status_t status{0, 0};
            if (uGetUsbPortStatus(s.wrapper, &status) == MX4_SUCCESS)
                ForEachRegisteredWrapper(CallPortStatus, &status);
        }
        info = GetAsioInfo(s.wrapper);
        if (!info) {
            Sleep(kMissingBlockPauseMs);
            return PassEnd::kNext;
        }
        s.lastChangeCount = changeCount;
    }

    // 16. MIDI channels (not in boot mode).
    if (!s.bootMode) {
        SharedView(info)->midiInChannel = static_cast<std::int32_t>(uGetMidiInChannel());
        SharedView(info)->midiOutChannel = static_cast<std::int32_t>(uGetMidiOutChannel());
    }

    // 17. Output.
    queue.FlushIfPending(s.wrapper);

    // 18.
    info = GetAsioInfo(s.wrapper);
    if (!info) {
        Sleep(kMissingBlockPauseMs);
        return PassEnd::kNext;
    }

    // 19. Developer switches, once in the life of the process.
    if (!gDeveloperSwitchesRead.exchange(true, std::memory_order_acq_rel))
        uApplyDeveloperSwitches(s.wrapper);

    // 20.
    MonitorReady.store(true, std::memory_order_release);
    return PassEnd::kNext;
}

}  // namespace

HidiInputSpan uHidiInputToHandOut(std::uint32_t last, std::uint32_t current) {
    const std::uint32_t pending = current - last;
    if (pending > 0x80000000u) return {current, current, 0, true};  // counted backwards
    if (pending > kHidiRingRecords)
        return {current - kHidiRingRecords, current, pending - kHidiRingRecords, false};
    return {last, current, 0, false};
}

std::uint32_t uMonitorPassCount() {
    return gMonitorPasses.load(std::memory_order_acquire);
}

int uRunningMonitorThreads() {
    return gRunningMonitors.load(std::memory_order_acquire);
}

DWORD WINAPI uMonitorDriverStatusThreadProc(LPVOID) {
    gRunningMonitors.fetch_add(1, std::memory_order_acq_rel);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    uDebugLog(2, "Begin ASIO event notification thread");

    MonitorState s;
    s.lastBeatClockSend = uGetBeatClockPassThroughSend();
    s.lastBeatClockReceive = uGetBeatClockPassThroughReceive();
    s.lastMillisecs = static_cast<std::int32_t>(uGetBufferSizeMillisecs());
    s.lastSampleRate = kAsioSampleRate;
    s.lastSamples = AsioSamplesForBufferSize(s.lastMillisecs, s.lastSampleRate);
    uHidiOutputQueue().CreateLock();
    s.lastPassTime = GetTickCount();

    // The creator records the identifier under the list lock; reading it under the lock makes
    // sure a fast start does not miss it.
    const DWORD self = GetCurrentThreadId();
    if (uRecordedMonitorThreadIdLocked() == self) {
        while (uRecordedMonitorThreadId() == self && RunPass(s) == PassEnd::kNext) {
        }
    }

    ReleaseWrapper(s);
    if (s.midiEvent) CloseHandle(s.midiEvent);
    if (uRecordedMonitorThreadId() == 0) MonitorReady.store(false, std::memory_order_release);
    uDebugLog(2, "End ASIO event notification thread");
    gRunningMonitors.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
}
