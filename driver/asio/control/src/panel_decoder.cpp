#include "driver/asio/control/panel_decoder.h"

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/hidi_vocabulary.h"
#include "driver/asio/control/library_object.h"
#include "platform/win32/sync.h"

namespace {

std::atomic<bool> gPanelWindowOpen{false};
ALibraryObject<ControlPanelHidiState> gPanelHidiState;

}  // namespace

ControlPanelHidiState& uControlPanelHidiState() {
    return gPanelHidiState.Get();
}

void uFreeControlPanelHidiState() {
    gPanelHidiState.Free();
}

void uSetControlPanelWindowOpen(bool open) {
    gPanelWindowOpen.store(open, std::memory_order_release);
}

bool uIsControlPanelWindowOpen() {
    return gPanelWindowOpen.load(std::memory_order_acquire);
}

std::uint8_t QuantiseControlValue(std::uint8_t controller, std::uint8_t value) {
    switch (controller) {
        case 39:
            return value >= 64 ? 64 : 0;
        case 40:
        case 41:
            return value >= 96 ? 96 : value >= 64 ? 64 : value >= 32 ? 32 : 0;
        case 47:
        case 49:
            return value >= 64 ? 127 : 0;
        case 42:
        case 43:
            return value > 127 ? 127 : value;
        default:
            return value;
    }
}

void DecodeControlPanelRecord(const HidiInputRecord& record, HidiMessageReader& reader,
                              ControlPanelHidiState& state, DWORD now) {
    reader.Start(&record.message);
    bool changed = false;
    for (std::uint32_t status = reader.CurrentStatus(); status != HidiMessageReader::kNoStatus;
         status = reader.CurrentStatus()) {
        std::uint8_t first = 0;
        std::uint8_t second = 0;
        if (status == kHidiControlChange) {
            if (reader.ControlChange(&first, &second) != 0) {
                uDebugLog(1, "Unexpected error parsing control change");
                break;
            }
            const std::uint8_t value = QuantiseControlValue(first, second);
            if (int index = SeparateValueIndex(first); index >= 0)
                state.separateValues[index].store(value, std::memory_order_relaxed);
            state.controlValues[first].store(value, std::memory_order_relaxed);
            state.allControlsRequestTime.store(0, std::memory_order_relaxed);
            changed = true;
        } else if (status == kHidiNoteOn) {
            if (reader.NoteOn(&first, &second) != 0) {
                uDebugLog(1, "Unexpected error parsing note on");
                break;
            }
            state.noteStates[first].store(1, std::memory_order_relaxed);
            changed = true;
        } else if (status == kHidiNoteOff) {
            if (reader.NoteOff(&first, &second) != 0) {
                uDebugLog(1, "Unexpected error parsing note off");
                break;
            }
            state.noteStates[first].store(0, std::memory_order_relaxed);
            changed = true;
        } else if (status == kHidiSysExStart) {
            if (reader.SystemExclusive(&first, &second) != 0) {
                uDebugLog(1, "Unexpected error parsing sysex");
                break;
            }
            if (first == kHidiSysExControlPoint) {
                const std::uint8_t point = second & 1;
                state.currentControlPoint.store(point, std::memory_order_relaxed);
                uDebugLog(2, "Current control point: %d", static_cast<int>(point));
                changed = true;
            } else {
                uDebugLog(2, "Unknown sysex cmd: %02x, %02x", first, second);
            }
        } else {
            reader.Skip();
        }
    }
    if (changed) {
        if (!state.repaintPending.load(std::memory_order_acquire))
            state.firstChangeTime.store(now, std::memory_order_relaxed);
        state.repaintPending.store(true, std::memory_order_release);
    }
}

void MX4_CALLBACK uControlPanelHidiCallback(const HidiInputRecord* record) {
    if (!record || !uIsControlPanelWindowOpen()) return;
    // One reader for the life of the process, reused for every record (only the monitor
    // thread calls this).
    static HidiMessageReader reader;
    DecodeControlPanelRecord(*record, reader, uControlPanelHidiState(), GetTickCount());
}
