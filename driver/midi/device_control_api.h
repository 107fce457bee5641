// The five functions of the device-control interface through which the MIDI driver reaches the
// mixer. The library binds them to its imports from the device-control library; tests give the
// driver functions of their own.
#pragma once

#include <cstdint>

#include "driver/asio/include/mx4.h"

namespace marlmidi {

struct DeviceControlApi {
    MX4_handle_t (*open)();
    std::int32_t (*close)(MX4_handle_t handle);
    std::int32_t (*setHidiMsgCallback)(MX4_handle_t handle, MX4_hidimsg_callback_t callback);
    std::int32_t (*sendHidiMsg)(MX4_handle_t handle, const MX4_hidimsg_data_t* message);
    std::int32_t (*getMidiBeatClock)(MX4_handle_t handle, MX4_midi_beat_clock_t* clock);
};

}  // namespace marlmidi
