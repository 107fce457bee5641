// Plug and Play: the kernel's side of the USB bus. Drivers are bound to vendor and product
// identifiers; a device that arrives is added, prepared and powered up by its driver, and
// removal, sleep and resume run the driver's callbacks in the framework's order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/kernel/usb_bus.h"
#include "platform/kernel/wdf.h"

namespace kernel {

using DriverEntryFunction = NTSTATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);

// Binds a driver entry point to a USB vendor and product identifier.
void RegisterUsbDriver(std::uint16_t vendorId, std::uint16_t productId, DriverEntryFunction entry);
// Loads a driver library exporting DriverEntry and binds it; false (with the reason) when the
// library or its entry point cannot be loaded.
bool RegisterUsbDriverLibrary(std::uint16_t vendorId, std::uint16_t productId,
                              const std::string& path, std::string* error);

// The kernel's bus listener.
usb::BusListener& PnpBusListener();

// Sleep and resume of the whole machine: every started device leaves D0 and comes back.
void SystemSleep();
void SystemResume();

// Unloads every driver whose devices are all gone (their driver objects are deleted) and
// forgets every binding. The machine calls it at shutdown.
void UnloadDrivers();

// Device objects that exist (including removed ones whose handles are still open).
std::size_t DeviceObjectCount();

}  // namespace kernel
