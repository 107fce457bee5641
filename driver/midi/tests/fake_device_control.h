// A device-control interface of the tests' own: it records what the driver asks of it and
// answers the pass-through query as the test sets it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "driver/midi/device_control_api.h"

namespace miditest {

struct FakeDeviceControl {
    std::mutex lock;
    int opens = 0;
    int closes = 0;
    int switchQueries = 0;
    std::vector<MX4_handle_t> closedHandles;
    MX4_handle_t openResult = reinterpret_cast<MX4_handle_t>(0x4D58);  // what open returns
    MX4_handle_t callbackHandle = nullptr;
    MX4_hidimsg_callback_t callback = nullptr;
    // The HIDI messages sent: the count, then the 58 data bytes.
    std::vector<MX4_hidimsg_data_t> sent;
    std::int32_t queryResult = MX4_SUCCESS;
    MX4_midi_beat_clock_t switches{0, 1};  // the store's defaults

    void Reset();
    // The meaningful bytes of every message sent.
    std::vector<std::vector<std::uint8_t>> SentBytes();
};

FakeDeviceControl& Fake();
const marlmidi::DeviceControlApi* FakeApi();

}  // namespace miditest
