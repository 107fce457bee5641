// The USB core as the kernel's USB target objects see it: one BusDevice per attached device,
// reached through URBs, and a listener that hears devices arrive and leave.
//
// The simulated host controller implements these; nothing above the kernel layer sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/usb_types.h"

namespace kernel::usb {

// The pipe handle that a URB carries names the endpoint: the kernel's pipe objects hand out
// PipeHandleForEndpoint(address), and the bus reads the address back from it.
constexpr std::uintptr_t kPipeHandleTag = 0x5000;

inline USBD_PIPE_HANDLE PipeHandleForEndpoint(std::uint8_t endpointAddress) {
    return reinterpret_cast<USBD_PIPE_HANDLE>(kPipeHandleTag | endpointAddress);
}

// False when the handle is not one that PipeHandleForEndpoint made.
inline bool EndpointOfPipeHandle(USBD_PIPE_HANDLE handle, std::uint8_t* endpointAddress) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    if ((value & ~std::uintptr_t{0xFF}) != kPipeHandleTag) return false;
    *endpointAddress = static_cast<std::uint8_t>(value & 0xFF);
    return true;
}

// Completion of an asynchronous transfer, called on the host controller's thread once the
// transfer is done (or cancelled). The URB's status fields are filled in by then.
using TransferCompletion = std::function<void(NTSTATUS status)>;

// Completion of an interrupt or bulk read or write: status, USB status, bytes transferred.
using PipeCompletion = std::function<void(NTSTATUS status, USBD_STATUS usbStatus,
                                          std::uint32_t transferred)>;

class BusDevice {
public:
    virtual ~BusDevice() = default;

    // Standard requests, answered by the device.
    virtual NTSTATUS GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR* descriptor) = 0;
    // The whole descriptor set of the device's first configuration.
    virtual NTSTATUS GetConfigurationDescriptor(std::vector<std::uint8_t>* bytes) = 0;
    virtual bool IsHighSpeed() const = 0;
    // configurationValue 0 deconfigures.
    virtual NTSTATUS SelectConfiguration(std::uint8_t configurationValue) = 0;
    virtual NTSTATUS SelectInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) = 0;

    virtual NTSTATUS ResetPipe(std::uint8_t endpointAddress) = 0;
    // Cancels every transfer pending on the endpoint; each completes with STATUS_CANCELLED
    // and USBD_STATUS_CANCELED before this returns.
    virtual NTSTATUS AbortPipe(std::uint8_t endpointAddress) = 0;

    // The bus's current 1-ms frame number.
    virtual NTSTATUS GetCurrentFrameNumber(std::uint32_t* frame) = 0;

    // Schedules an isochronous transfer on urb->StartFrame, on the endpoint that
    // urb->PipeHandle names (PipeHandleForEndpoint); the URB and its buffer stay the
    // caller's until completion. A PipeHandle naming no endpoint of the device is refused. A refused transfer returns a failure and never completes.
    virtual NTSTATUS SubmitIsochronous(URB_ISOCH_TRANSFER* urb, TransferCompletion done) = 0;
    // Queues an interrupt transfer on the endpoint: an IN endpoint fills the buffer with the
    // next packet the device sends, an OUT endpoint hands the buffer to the device.
    virtual NTSTATUS SubmitInterrupt(std::uint8_t endpointAddress, void* buffer,
                                     std::uint32_t length, PipeCompletion done) = 0;

    // Cycles the port: the device leaves the bus and is enumerated again.
    virtual NTSTATUS CyclePort() = 0;
    virtual bool IsConnected() const = 0;
};

// The kernel's plug-and-play side of the bus.
class BusListener {
public:
    virtual ~BusListener() = default;
    // Called on a thread of the machine, at passive level, for every device that appears.
    virtual void DeviceArrived(std::shared_ptr<BusDevice> device) = 0;
    // Called when a device leaves the bus: surprise = true when it was pulled out (or the port
    // cycled), false for an orderly removal the user asked for.
    virtual void DeviceRemoved(BusDevice* device, bool surprise) = 0;
};

}  // namespace kernel::usb
