#include "driver/midi/tests/fake_device_control.h"

namespace miditest {
namespace {

MX4_handle_t Open() {
    FakeDeviceControl& fake = Fake();
    std::lock_guard guard(fake.lock);
    ++fake.opens;
    return fake.openResult;
}

std::int32_t Close(MX4_handle_t handle) {
    FakeDeviceControl& fake = Fake();
    std::lock_guard guard(fake.lock);
    ++fake.closes;
    fake.closedHandles.push_back(handle);
    fake.callback = nullptr;
    return MX4_SUCCESS;
}

std::int32_t SetCallback(MX4_handle_t handle, MX4_hidimsg_callback_t callback) {
    FakeDeviceControl& fake = Fake();
    std::lock_guard guard(fake.lock);
    if (!handle) return MX4_FAILURE;
    fake.callbackHandle = handle;
    fake.callback = callback;
    return MX4_SUCCESS;
}

std::int32_t Send(MX4_handle_t, const MX4_hidimsg_data_t* message) {
    FakeDeviceControl& fake = Fake();
    std::lock_guard guard(fake.lock);
    fake.sent.push_back(*message);
    return MX4_SUCCESS;
}

std::int32_t Query(MX4_handle_t, MX4_midi_beat_clock_t* clock) {
    FakeDeviceControl& fake = Fake();
    std::lock_guard guard(fake.lock);
    ++fake.switchQueries;
    if (fake.queryResult == MX4_SUCCESS) *clock = fake.switches;
    return fake.queryResult;
}

const marlmidi::DeviceControlApi kApi{Open, Close, SetCallback, Send, Query};

}  // namespace

void FakeDeviceControl::Reset() {
    std::lock_guard guard(lock);
    opens = closes = switchQueries = 0;
    closedHandles.clear();
    openResult = reinterpret_cast<MX4_handle_t>(0x4D58);
    callbackHandle = nullptr;
    callback = nullptr;
    sent.clear();
    queryResult = MX4_SUCCESS;
    switches = {0, 1};
}

std::vector<std::vector<std::uint8_t>> FakeDeviceControl::SentBytes() {
    std::lock_guard guard(lock);
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const MX4_hidimsg_data_t& message : sent)
        bytes.emplace_back(message.data, message.data + message.count);
    return bytes;
}

FakeDeviceControl& Fake() {
    static FakeDeviceControl* fake = new FakeDeviceControl();
    return *fake;
}

const marlmidi::DeviceControlApi* FakeApi() {
    return &kApi;
}

}  // namespace miditest
