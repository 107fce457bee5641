// A test kernel driver that registers the mixer's device interface and fails I/O controls on
// request, with the small USB device it binds to. Every control, whatever its code, takes the
// next scripted status, or succeeds once the script is used up: with zeroed output, except
// kIoCtlGetAsioInfo, which maps one zeroed block of the status block's size into the calling
// process (a view per connection, removed when the connection closes).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/wdf.h"
#include "sim/usb/device_model.h"

namespace failingdriver {

constexpr std::uint16_t kVendorId = 0xFA11;
constexpr std::uint16_t kProductId = 0x0D0D;

struct Call {
    std::uint32_t connection;  // numbered per open, from 1
    std::uint32_t code;
    std::vector<std::uint8_t> input;
};

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// Statuses for the next I/O controls, in order; clears what happened so far.
void Script(std::vector<NTSTATUS> statuses);
std::vector<Call> Calls();
std::uint32_t Opens();
// The status every open of the device completes with from now on (STATUS_SUCCESS, as at the
// start: opens succeed). A refused open gets no connection number.
void CompleteOpensWith(NTSTATUS status);

// The device the driver binds to: one interface without endpoints.
std::shared_ptr<usbsim::DeviceModel> MakeDevice();

}  // namespace failingdriver
