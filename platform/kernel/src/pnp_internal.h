// The device objects Plug and Play has made, shared with the route from user mode.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/src/wdf_internal.h"

namespace kernel::pnp {

struct DeviceRecord {
    wdf::Device* device = nullptr;
    usb::BusDevice* bus = nullptr;
    std::vector<std::pair<GUID, std::string>> interfaces;  // class and path, once started
    bool present = false;                                   // started and not removed
};

std::mutex& DevicesLock();
std::vector<DeviceRecord>& Devices();

// A file object of the device was closed: a removed device whose last file closed goes.
void FileClosed(wdf::Device* device);
// A file object is about to be opened on the device: false when the device is removed.
bool FileOpening(wdf::Device* device);

}  // namespace kernel::pnp
