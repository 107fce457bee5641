// The USB target objects: device, interfaces and settings, configured pipes, the continuous
// reader, synchronous pipe operations and URB requests.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/kernel/src/irql.h"
#include "platform/kernel/src/wdf_internal.h"
#include "platform/kernel/usb_failures.h"

namespace kernel::wdf {
namespace {

// Splits a configuration descriptor set into its interfaces and their settings.
std::vector<std::pair<UCHAR, UsbSetting>> ParseConfiguration(const std::vector<unsigned char>& bytes) {
    // One entry per interface descriptor, in descriptor order, so an interface with alternate
    // settings appears several times under the same number. An endpoint belongs to the interface
    // descriptor before it, and endpoints that come before any interface are dropped.
    std::vector<std::pair<UCHAR, UsbSetting>> settings;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        UCHAR length = bytes[at];
        UCHAR type = bytes[at + 1];
        // A length below 2 could not cover its own header, and 0 would keep the loop in place
        // forever. A descriptor that runs past the end stops the walk too, and what was read so
        // far is kept.
        if (length < 2 || at + length > bytes.size()) break;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            UsbSetting setting;
            // Copied out instead of cast, as a descriptor can start at any byte offset.
            std::memcpy(&setting.descriptor, &bytes[at], sizeof setting.descriptor);
            settings.emplace_back(setting.descriptor.bInterfaceNumber, setting);
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE &&
                   length >= sizeof(USB_ENDPOINT_DESCRIPTOR) && !settings.empty()) {
            USB_ENDPOINT_DESCRIPTOR endpoint;
            std::memcpy(&endpoint, &bytes[at], sizeof endpoint);
            settings.back().second.endpoints.push_back(endpoint);
        }
        // Steps by the stated length, which also skips types not handled here. A 9-byte
        // configuration, a 9-byte interface and a 7-byte endpoint descriptor start at 0, 9 and 18,
        // and the next one at 25.
        at += length;
    }
    return settings;
}

WDF_USB_PIPE_TYPE PipeTypeOf(const USB_ENDPOINT_DESCRIPTOR& endpoint) {
    // The transfer type is in the low two bits; the higher bits describe isochronous endpoints
    // further and must be masked off. For 0x05 the masked value is 1, isochronous.
    switch (endpoint.bmAttributes & USB_ENDPOINT_TYPE_MASK) {
        case USB_ENDPOINT_TYPE_ISOCHRONOUS: return WdfUsbPipeTypeIsochronous;
        case USB_ENDPOINT_TYPE_BULK: return WdfUsbPipeTypeBulk;
        case USB_ENDPOINT_TYPE_INTERRUPT: return WdfUsbPipeTypeInterrupt;
        default: return WdfUsbPipeTypeControl;
    }
}

void DeletePipes(UsbInterface* iface) {
    std::vector<UsbPipe*> pipes;
    // The list is emptied before the first delete, so a cleanup callback that asks the interface
    // for its pipes does not get one that is being deleted.
    pipes.swap(iface->pipes);
    for (UsbPipe* pipe : pipes) DeleteObject(pipe);
}

// Makes the pipes of the interface's selected setting.
void CreatePipes(UsbInterface* iface, const WDF_OBJECT_ATTRIBUTES* attributes) {
    // Pipe handles and pointers from the previous setting are dead after this, even when the same
    // setting is selected again. The caller must have stored a valid selectedSetting first, as it
    // is used as an index without a check.
    DeletePipes(iface);
    const UsbSetting& setting = iface->settings[iface->selectedSetting];
    for (const USB_ENDPOINT_DESCRIPTOR& endpoint : setting.endpoints) {
        auto* pipe = new UsbPipe(iface, attributes);
        ApplyContext(pipe, attributes);
        WDF_USB_PIPE_INFORMATION_INIT(&pipe->info);
        // Bits 0 to 10 hold the packet size; the bits above give the extra transactions of a
        // high-speed endpoint. 0x1400 & 0x7FF is 0x400, so 1024 bytes.
        pipe->info.MaximumPacketSize = endpoint.wMaxPacketSize & 0x7FF;
        pipe->info.EndpointAddress = endpoint.bEndpointAddress;
        pipe->info.Interval = endpoint.bInterval;
        pipe->info.SettingIndex = iface->selectedSetting;
        pipe->info.PipeType = PipeTypeOf(endpoint);
        pipe->info.MaximumTransferSize = 4 * 1024 * 1024;
        pipe->target = new IoTarget(pipe, TargetKind::UsbPipe, iface->owner->device);
        pipe->target->pipe = pipe;
        iface->pipes.push_back(pipe);
    }
    iface->configured = true;
}

void FinishRead(UsbPipe* pipe, UsbPipe::Read* read, NTSTATUS status, USBD_STATUS usbStatus,
                std::uint32_t transferred);

// Hands one read to the bus. On false no completion will follow, so the caller must give the read
// back through ReadDone. The completion captures raw pointers, so the pipe and the read must stay
// in place until the read has finished.
bool SubmitRead(UsbPipe* pipe, UsbPipe::Read* read) {
    std::shared_ptr<usb::BusDevice> bus = BusOf(pipe->target);
    if (!bus) return false;
    NTSTATUS status = bus->SubmitInterrupt(
        pipe->info.EndpointAddress, read->buffer.data(),
        static_cast<std::uint32_t>(read->buffer.size()),
        [pipe, read](NTSTATUS s, USBD_STATUS u, std::uint32_t n) { FinishRead(pipe, read, s, u, n); });
    return NT_SUCCESS(status);
}

// Takes one read out of the pending count; the last one signals readsIdle, on which
// StopContinuousReader waits. A read counted by StartContinuousReader must come through here
// exactly once, or that wait ends too early or not at all.
void ReadDone(UsbPipe* pipe) {
    std::lock_guard guard(pipe->readerLock);
    if (--pipe->readsPending == 0) pipe->readsIdle->Set();
}

void FinishRead(UsbPipe* pipe, UsbPipe::Read* read, NTSTATUS status, USBD_STATUS usbStatus,
                std::uint32_t transferred) {
    bool started;
    {
        std::lock_guard guard(pipe->target->lock);
        started = pipe->target->started;
    }
    if (NT_SUCCESS(status)) {
        size_t header = pipe->reader.HeaderLength;
        size_t bytes = transferred > header ? transferred - header : 0;
        DispatchLevelScope dispatch;
        pipe->reader.EvtUsbTargetPipeReadComplete(
            reinterpret_cast<WDFUSBPIPE>(pipe->handle()),
            reinterpret_cast<WDFMEMORY>(read->memory->handle()), bytes,
            pipe->reader.EvtUsbTargetPipeReadCompleteContext);
    }
    bool resubmit = started && (NT_SUCCESS(status) || (status != STATUS_CANCELLED &&
                                                       status != STATUS_NO_SUCH_DEVICE &&
                                                       status != STATUS_DEVICE_NOT_CONNECTED));
    if (resubmit && !NT_SUCCESS(status)) {
        // A failed read: the driver's callback decides, else the framework resets the pipe.
        bool restart = true;
        if (pipe->reader.EvtUsbTargetPipeReadersFailed)
            restart = pipe->reader.EvtUsbTargetPipeReadersFailed(
                          reinterpret_cast<WDFUSBPIPE>(pipe->handle()), status, usbStatus) != FALSE;
        resubmit = restart;
    }
    if (resubmit) {
        // Sent again under the reader's lock, so a stop either sees it pending and aborts it,
        // or comes first and the read ends here.
        std::lock_guard guard(pipe->readerLock);
        if (!pipe->readerStopping && SubmitRead(pipe, read)) return;
    }
    ReadDone(pipe);
}

// URB formats still to fail, by direction (index 1: in).
std::atomic<int> gUrbFormatFailures[2];

// Uses up one planned failure for the direction, if there is one. A failed exchange reloads n, so
// threads that compete for the last failure cannot both take it or push the counter below zero.
// After a successful exchange n still holds the old value: with 1 left the counter drops to 0 and
// the result is true, and the next call returns false.
bool TakeUrbFormatFailure(bool in) {
    std::atomic<int>& left = gUrbFormatFailures[in ? 1 : 0];
    int n = left.load();
    while (n > 0 && !left.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}

}  // namespace

// Submits all of the pipe's reads. It does nothing if no reader is configured or if reads are
// still pending, so starting a running target again does not submit a buffer twice.
void StartContinuousReader(UsbPipe* pipe) {
    std::vector<UsbPipe::Read*> toStart;
    {
        std::lock_guard guard(pipe->readerLock);
        if (!pipe->readerConfigured || pipe->readsPending > 0) return;
        for (auto& read : pipe->reads) toStart.push_back(read.get());
        // The full count is set before the first submit, because a read may finish while others
        // are still being submitted. Counting them one at a time could reach zero early and signal
        // readsIdle with reads still to come.
        pipe->readsPending = static_cast<int>(toStart.size());
        if (!toStart.empty()) pipe->readsIdle->Reset();
    }
    // Submitted without the reader lock, which ReadDone takes. If one of two reads is refused, the
    // count drops from 2 to 1 and the reader runs with the other.
    for (UsbPipe::Read* read : toStart)
        if (!SubmitRead(pipe, read)) ReadDone(pipe);
}

void StopContinuousReader(UsbPipe* pipe) {
    {
        std::lock_guard guard(pipe->readerLock);
        if (!pipe->readerConfigured || pipe->readsPending == 0) return;
        pipe->readerStopping = true;
    }
    if (std::shared_ptr<usb::BusDevice> bus = BusOf(pipe->target))
        bus->AbortPipe(pipe->info.EndpointAddress);
    machine::WaitForObject(pipe->readsIdle.get(), machine::kNever);
    std::lock_guard guard(pipe->readerLock);
    pipe->readerStopping = false;
}

void UsbPipe::PrepareForDelete() { StopContinuousReader(this); }

}  // namespace kernel::wdf

namespace kernel {

// Sets how many of the next URB formats in this direction fail with STATUS_INSUFFICIENT_RESOURCES.
// The count replaces the earlier one instead of adding to it: 3 followed by 1 leaves 1. Zero or a
// negative count turns the failures off.
void FailNextUrbFormats(bool in, int count) {
    wdf::gUrbFormatFailures[in ? 1 : 0].store(count > 0 ? count : 0);
}

}  // namespace kernel

using namespace kernel;
using namespace kernel::wdf;

extern "C" {

// Builds the USB device object from the descriptors the device returns: one interface object per
// interface number, with its settings in descriptor order. No pipes exist yet; they come with
// WdfUsbTargetDeviceSelectConfig.
NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE deviceHandle, PWDF_OBJECT_ATTRIBUTES attributes,
                                  WDFUSBDEVICE* handle) {
    if (!CheckIrql(PASSIVE_LEVEL, "WdfUsbTargetDeviceCreate")) return STATUS_INVALID_DEVICE_STATE;
    Device* device = As<Device>(deviceHandle, "WdfUsbTargetDeviceCreate");
    if (!device) return STATUS_INVALID_PARAMETER;
    std::shared_ptr<usb::BusDevice> bus = device->init.bus;
    if (!bus) return STATUS_INVALID_DEVICE_REQUEST;  // not a USB device
    if (!bus->IsConnected()) return STATUS_NO_SUCH_DEVICE;
    std::vector<unsigned char> configuration;
    USB_DEVICE_DESCRIPTOR descriptor{};
    // Both descriptors are read before an object is made, so a device that fails here leaves
    // nothing to take down.
    NTSTATUS status = bus->GetDeviceDescriptor(&descriptor);
    if (NT_SUCCESS(status)) status = bus->GetConfigurationDescriptor(&configuration);
    if (!NT_SUCCESS(status)) return status;
    auto* usbDevice = new UsbDevice(attributes, device);
    status = ApplyContext(usbDevice, attributes);
    if (!NT_SUCCESS(status)) {
        DeleteObject(usbDevice);
        return status;
    }
    usbDevice->bus = bus;
    usbDevice->descriptor = descriptor;
    usbDevice->configuration = configuration;
    usbDevice->target = new IoTarget(usbDevice, TargetKind::UsbDevice, device);
    for (auto& [number, setting] : ParseConfiguration(configuration)) {
        // Settings with the same interface number are gathered in one object: entries numbered 0,
        // 0, 1 give interface 0 with two settings and interface 1 with one. The number is copied
        // into the lambda under a new name because C++17 does not let a lambda capture a
        // structured binding directly.
        auto it = std::find_if(usbDevice->interfaces.begin(), usbDevice->interfaces.end(),
                               [n = number](UsbInterface* i) { return i->number == n; });
        UsbInterface* iface;
        if (it == usbDevice->interfaces.end()) {
            iface = new UsbInterface(usbDevice, usbDevice);
            iface->number = number;
            usbDevice->interfaces.push_back(iface);
        } else {
            iface = *it;
        }
        // A setting index elsewhere in this file is a position in this list, not the descriptor's
        // bAlternateSetting.
        iface->settings.push_back(setting);
    }
    // Published last, so the device does not point to a USB object whose setup failed.
    device->usbDevice = usbDevice;
    *handle = reinterpret_cast<WDFUSBDEVICE>(usbDevice->handle());
    return STATUS_SUCCESS;
}

void WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE handle, USB_DEVICE_DESCRIPTOR* descriptor) {
    UsbDevice* usbDevice = As<UsbDevice>(handle, "WdfUsbTargetDeviceGetDeviceDescriptor");
    if (!usbDevice) return;
    // The framework answers from the descriptor it read when the object was created.
    *descriptor = usbDevice->descriptor;
}

NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE handle, PVOID buffer,
                                                    USHORT* length) {
    UsbDevice* usbDevice = As<UsbDevice>(handle, "WdfUsbTargetDeviceRetrieveConfigDescriptor");
    if (!usbDevice || !length) return STATUS_INVALID_PARAMETER;
    auto size = static_cast<USHORT>(usbDevice->configuration.size());
    // Supports the usual two calls: the first, with a null buffer, returns the size, and the
    // second copies. For a 34-byte configuration and a length of 9, nothing is copied and the
    // length becomes 34.
    if (!buffer || *length < size) {
        *length = size;
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, usbDevice->configuration.data(), size);
    *length = size;
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE handle,
                                               PWDF_USB_DEVICE_INFORMATION information) {
    UsbDevice* usbDevice = As<UsbDevice>(handle, "WdfUsbTargetDeviceRetrieveInformation");
    if (!usbDevice || !information) return STATUS_INVALID_PARAMETER;
    WDF_USB_DEVICE_INFORMATION_INIT(information);
    information->UsbdVersionInformation.USBDI_Version = 0x600;
    information->UsbdVersionInformation.Supported_USB_Version = 0x200;
    // The flag is added after the INIT call above, which would otherwise overwrite it.
    if (usbDevice->bus->IsHighSpeed()) information->Traits |= WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED;
    return STATUS_SUCCESS;
}

UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE handle) {
    UsbDevice* usbDevice = As<UsbDevice>(handle, "WdfUsbTargetDeviceGetNumInterfaces");
    return usbDevice ? static_cast<UCHAR>(usbDevice->interfaces.size()) : 0;
}

WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE handle, UCHAR index) {
    UsbDevice* usbDevice = As<UsbDevice>(handle, "WdfUsbTargetDeviceGetInterface");
    // The index is a position in the list, not an interface number: with interfaces numbered 0 and
    // 2, index 1 returns interface 2.
    if (!usbDevice || index >= usbDevice->interfaces.size()) return nullptr;
    return reinterpret_cast<WDFUSBINTERFACE>(usbDevice->interfaces[index]->handle());
}

// Selects the device's configuration and creates the pipes of the chosen settings, or removes them
// all for a deconfigure. The choice of interfaces and settings is built and checked in full before
// the bus is touched, so a bad parameter leaves the current configuration as it was.
NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE handle, PWDF_OBJECT_ATTRIBUTES pipeAttributes,
                                        PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params) {
    if (!CheckIrql(PASSIVE_LEVEL, "WdfUsbTargetDeviceSelectConfig")) return STATUS_INVALID_DEVICE_STATE;
    UsbDevice* usbDevice = As<UsbDevice>(handle, "WdfUsbTargetDeviceSelectConfig");
    if (!usbDevice || !params) return STATUS_INVALID_PARAMETER;
    usb::BusDevice& bus = *usbDevice->bus;
    if (params->Type == WdfUsbTargetDeviceSelectConfigTypeDeconfig) {
        for (UsbInterface* iface : usbDevice->interfaces) {
            // Transfers are aborted before the pipes go, since deleting a pipe waits for its
            // pending reads.
            for (UsbPipe* pipe : iface->pipes) bus.AbortPipe(pipe->info.EndpointAddress);
            DeletePipes(iface);
            iface->configured = false;
        }
        // In USB, configuration value 0 means unconfigured.
        return bus.SelectConfiguration(0);
    }
    if (usbDevice->configuration.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    USB_CONFIGURATION_DESCRIPTOR config;
    std::memcpy(&config, usbDevice->configuration.data(), sizeof config);

    std::vector<std::pair<UsbInterface*, UCHAR>> choice;
    switch (params->Type) {
        case WdfUsbTargetDeviceSelectConfigTypeSingleInterface:
            // This type can report just one interface back, so a device with several must use one
            // of the other two types.
            if (usbDevice->interfaces.size() != 1) return STATUS_INVALID_DEVICE_REQUEST;
            choice.emplace_back(usbDevice->interfaces[0], 0);
            break;
        case WdfUsbTargetDeviceSelectConfigTypeMultiInterface:
            for (UsbInterface* iface : usbDevice->interfaces) choice.emplace_back(iface, 0);
            break;
        case WdfUsbTargetDeviceSelectConfigTypeInterfacesPairsDescriptor: {
            auto& multi = params->Types.MultiInterface;
            if (!multi.Pairs || multi.NumberInterfaces == 0) return STATUS_INVALID_PARAMETER;
            for (UCHAR i = 0; i < multi.NumberInterfaces; ++i) {
                auto* iface = As<UsbInterface>(multi.Pairs[i].UsbInterface,
                                               "WdfUsbTargetDeviceSelectConfig pair");
                // The handle may be live and still belong to another USB device, whose settings
                // and pipes must not be changed through this one.
                if (!iface || iface->owner != usbDevice) return STATUS_INVALID_PARAMETER;
                if (multi.Pairs[i].SettingIndex >= iface->settings.size())
                    return STATUS_INVALID_PARAMETER;
                choice.emplace_back(iface, multi.Pairs[i].SettingIndex);
            }
            break;
        }
        default:
            return STATUS_NOT_SUPPORTED;
    }
    NTSTATUS status = bus.SelectConfiguration(config.bConfigurationValue);
    if (!NT_SUCCESS(status)) return status;
    for (auto& [iface, index] : choice) {
        // The bus wants the alternate setting number from the descriptor, while index is the
        // position in the settings list; the two can differ.
        status = bus.SelectInterface(iface->number,
                                     iface->settings[index].descriptor.bAlternateSetting);
        if (!NT_SUCCESS(status)) return status;
        // Stored before CreatePipes, which reads it to find the endpoints.
        iface->selectedSetting = index;
        CreatePipes(iface, pipeAttributes);
    }
    // The results go into the member of Types that matches the request type. Both multi-interface
    // types report through MultiInterface.
    if (params->Type == WdfUsbTargetDeviceSelectConfigTypeSingleInterface) {
        params->Types.SingleInterface.ConfiguredUsbInterface =
            reinterpret_cast<WDFUSBINTERFACE>(choice[0].first->handle());
        params->Types.SingleInterface.NumberConfiguredPipes =
            static_cast<UCHAR>(choice[0].first->pipes.size());
    } else {
        params->Types.MultiInterface.NumberOfConfiguredInterfaces = static_cast<UCHAR>(choice.size());
    }
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceRetrieveCurrentFrameNumber(WDFUSBDEVICE handle, PULONG frame) {
    UsbDevice* usbDevice = As<UsbDevice>(handle, "WdfUsbTargetDeviceRetrieveCurrentFrameNumber");
    if (!usbDevice || !frame) return STATUS_INVALID_PARAMETER;
    std::uint32_t value = 0;
    NTSTATUS status = usbDevice->bus->GetCurrentFrameNumber(&value);
    // The caller's variable is left alone when the bus reports a failure.
    if (NT_SUCCESS(status)) *frame = value;
    return status;
}

NTSTATUS WdfUsbTargetDeviceCyclePortSynchronously(WDFUSBDEVICE handle) {
    if (!CheckIrql(PASSIVE_LEVEL, "WdfUsbTargetDeviceCyclePortSynchronously"))
        return STATUS_INVALID_DEVICE_STATE;
    UsbDevice* usbDevice = As<UsbDevice>(handle, "WdfUsbTargetDeviceCyclePortSynchronously");
    return usbDevice ? usbDevice->bus->CyclePort() : STATUS_INVALID_PARAMETER;
}

WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE handle) {
    UsbDevice* usbDevice = As<UsbDevice>(handle, "WdfUsbTargetDeviceGetIoTarget");
    return usbDevice ? reinterpret_cast<WDFIOTARGET>(usbDevice->target->handle()) : nullptr;
}

UCHAR WdfUsbInterfaceGetInterfaceNumber(WDFUSBINTERFACE handle) {
    UsbInterface* iface = As<UsbInterface>(handle, "WdfUsbInterfaceGetInterfaceNumber");
    return iface ? iface->number : 0;
}

UCHAR WdfUsbInterfaceGetNumSettings(WDFUSBINTERFACE handle) {
    UsbInterface* iface = As<UsbInterface>(handle, "WdfUsbInterfaceGetNumSettings");
    return iface ? static_cast<UCHAR>(iface->settings.size()) : 0;
}

void WdfUsbInterfaceGetDescriptor(WDFUSBINTERFACE handle, UCHAR settingIndex,
                                  USB_INTERFACE_DESCRIPTOR* descriptor) {
    UsbInterface* iface = As<UsbInterface>(handle, "WdfUsbInterfaceGetDescriptor");
    if (!iface || !descriptor) return;
    // An index out of range gives an all-zero descriptor, since the function has no status to
    // return.
    if (settingIndex >= iface->settings.size()) {
        *descriptor = USB_INTERFACE_DESCRIPTOR{};
        return;
    }
    *descriptor = iface->settings[settingIndex].descriptor;
}

UCHAR WdfUsbInterfaceGetConfiguredSettingIndex(WDFUSBINTERFACE handle) {
    UsbInterface* iface = As<UsbInterface>(handle, "WdfUsbInterfaceGetConfiguredSettingIndex");
    return iface ? iface->selectedSetting : 0;
}

// Switches one interface to another setting and rebuilds its pipes. On success the old pipe
// objects are deleted, so the driver must fetch its pipes again and configure any continuous
// reader anew.
NTSTATUS WdfUsbInterfaceSelectSetting(WDFUSBINTERFACE handle, PWDF_OBJECT_ATTRIBUTES pipeAttributes,
                                      PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS params) {
    if (!CheckIrql(PASSIVE_LEVEL, "WdfUsbInterfaceSelectSetting")) return STATUS_INVALID_DEVICE_STATE;
    UsbInterface* iface = As<UsbInterface>(handle, "WdfUsbInterfaceSelectSetting");
    if (!iface || !params || params->Type != WdfUsbInterfaceSelectSettingTypeSetting)
        return STATUS_INVALID_PARAMETER;
    UCHAR index = params->Types.Interface.SettingIndex;
    // Checked before the aborts, so a wrong index does not disturb running transfers.
    if (index >= iface->settings.size()) return STATUS_INVALID_PARAMETER;
    usb::BusDevice& bus = *iface->owner->bus;
    for (UsbPipe* pipe : iface->pipes) bus.AbortPipe(pipe->info.EndpointAddress);
    NTSTATUS status =
        bus.SelectInterface(iface->number, iface->settings[index].descriptor.bAlternateSetting);
    // If the device refuses the setting, the old pipes and selectedSetting stay, although the
    // transfers on those pipes have already been aborted.
    if (!NT_SUCCESS(status)) return status;
    iface->selectedSetting = index;
    CreatePipes(iface, pipeAttributes);
    return STATUS_SUCCESS;
}

UCHAR WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE handle) {
    UsbInterface* iface = As<UsbInterface>(handle, "WdfUsbInterfaceGetNumConfiguredPipes");
    return iface ? static_cast<UCHAR>(iface->pipes.size()) : 0;
}

WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE handle, UCHAR index,
                                            PWDF_USB_PIPE_INFORMATION info) {
    UsbInterface* iface = As<UsbInterface>(handle, "WdfUsbInterfaceGetConfiguredPipe");
    // Before a configuration is selected the list is empty, so any index returns null.
    if (!iface || index >= iface->pipes.size()) return nullptr;
    UsbPipe* pipe = iface->pipes[index];
    if (info) *info = pipe->info;
    return reinterpret_cast<WDFUSBPIPE>(pipe->handle());
}

void WdfUsbTargetPipeGetInformation(WDFUSBPIPE handle, PWDF_USB_PIPE_INFORMATION info) {
    UsbPipe* pipe = As<UsbPipe>(handle, "WdfUsbTargetPipeGetInformation");
    if (pipe && info) *info = pipe->info;
}

WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE handle) {
    UsbPipe* pipe = As<UsbPipe>(handle, "WdfUsbTargetPipeGetIoTarget");
    return pipe ? reinterpret_cast<WDFIOTARGET>(pipe->target->handle()) : nullptr;
}

USBD_PIPE_HANDLE WdfUsbTargetPipeWdmGetPipeHandle(WDFUSBPIPE handle) {
    UsbPipe* pipe = As<UsbPipe>(handle, "WdfUsbTargetPipeWdmGetPipeHandle");
    // The value is derived from the endpoint address, not from the pipe object, so pipes with the
    // same address in different settings get the same handle.
    return pipe ? usb::PipeHandleForEndpoint(pipe->info.EndpointAddress) : nullptr;
}

// Prepares the buffers for a pipe's continuous reads without submitting any. It works once per
// pipe object: a second call is refused, and a new reader needs the new pipe that selecting a
// setting creates. The endpoint must be an IN endpoint.
NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE handle,
                                                PWDF_USB_CONTINUOUS_READER_CONFIG config) {
    UsbPipe* pipe = As<UsbPipe>(handle, "WdfUsbTargetPipeConfigContinuousReader");
    if (!pipe || !config || !config->EvtUsbTargetPipeReadComplete || config->TransferLength == 0)
        return STATUS_INVALID_PARAMETER;
    if (!USB_ENDPOINT_DIRECTION_IN(pipe->info.EndpointAddress)) return STATUS_INVALID_DEVICE_REQUEST;
    std::lock_guard guard(pipe->readerLock);
    if (pipe->readerConfigured) return STATUS_INVALID_DEVICE_STATE;
    pipe->reader = *config;
    // A NumPendingReads of 0 means the default of two reads.
    int pending = config->NumPendingReads ? config->NumPendingReads : 2;
    // Header, data and trailer share one buffer: 8 + 64 + 4 gives 76 bytes, and the driver's
    // memory object covers the 64 that start at byte 8.
    size_t length = config->HeaderLength + config->TransferLength + config->TrailerLength;
    for (int i = 0; i < pending; ++i) {
        auto read = std::make_unique<UsbPipe::Read>();
        read->buffer.resize(length);
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
        attributes.ParentObject = pipe->handle();
        // The memory object points into the buffer, so the vector must keep its size from here on.
        // The pipe is its parent, so it is deleted along with the pipe.
        read->memory = new Memory(&attributes, nullptr, read->buffer.data() + config->HeaderLength,
                                  config->TransferLength, false);
        pipe->reads.push_back(std::move(read));
    }
    pipe->readerConfigured = true;
    // The pipe's target runs from now on: its reads start with the next WdfIoTargetStart.
    std::lock_guard targetGuard(pipe->target->lock);
    // FinishRead checks this flag before it resubmits, and WdfIoTargetStart is what sets it again
    // and submits the first reads.
    pipe->target->started = false;
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE handle, WDFREQUEST, PWDF_REQUEST_SEND_OPTIONS) {
    if (!CheckIrql(PASSIVE_LEVEL, "WdfUsbTargetPipeResetSynchronously")) return STATUS_INVALID_DEVICE_STATE;
    UsbPipe* pipe = As<UsbPipe>(handle, "WdfUsbTargetPipeResetSynchronously");
    if (!pipe) return STATUS_INVALID_PARAMETER;
    // No null test for the bus: pipes come from a USB device object, and WdfUsbTargetDeviceCreate
    // refuses a device without a bus.
    return BusOf(pipe->target)->ResetPipe(pipe->info.EndpointAddress);
}

// Writes to an OUT pipe and waits for the result. The data comes from a plain buffer or from a
// memory object with an optional offset and length, and the target must be started.
NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE handle, WDFREQUEST,
                                            PWDF_REQUEST_SEND_OPTIONS options,
                                            PWDF_MEMORY_DESCRIPTOR descriptor, PULONG bytesWritten) {
    // Cleared before the first check, so the early failures report zero bytes.
    if (bytesWritten) *bytesWritten = 0;
    if (!CheckIrql(PASSIVE_LEVEL, "WdfUsbTargetPipeWriteSynchronously")) return STATUS_INVALID_DEVICE_STATE;
    UsbPipe* pipe = As<UsbPipe>(handle, "WdfUsbTargetPipeWriteSynchronously");
    if (!pipe || !descriptor) return STATUS_INVALID_PARAMETER;
    if (USB_ENDPOINT_DIRECTION_IN(pipe->info.EndpointAddress)) return STATUS_INVALID_DEVICE_REQUEST;
    void* buffer = nullptr;
    size_t length = 0;
    if (descriptor->Type == WdfMemoryDescriptorTypeBuffer) {
        buffer = descriptor->u.BufferType.Buffer;
        length = descriptor->u.BufferType.Length;
    } else if (descriptor->Type == WdfMemoryDescriptorTypeHandle) {
        Memory* memory = As<Memory>(descriptor->u.HandleType.Memory, "WdfUsbTargetPipeWriteSynchronously");
        if (!memory) return STATUS_INVALID_PARAMETER;
        size_t offset = 0;
        length = memory->size;
        if (descriptor->u.HandleType.Offsets) {
            offset = descriptor->u.HandleType.Offsets->BufferOffset;
            if (descriptor->u.HandleType.Offsets->BufferLength)
                length = descriptor->u.HandleType.Offsets->BufferLength;
        }
        // The offset is tested first so that the subtraction cannot wrap. In a memory of 100 bytes
        // with offset 40, a length of 60 passes and 61 is refused.
        if (offset > memory->size || length > memory->size - offset) return STATUS_INVALID_PARAMETER;
        buffer = static_cast<unsigned char*>(memory->buffer) + offset;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard guard(pipe->target->lock);
        if (!pipe->target->started) return STATUS_INVALID_DEVICE_STATE;
    }
    struct Outcome {
        machine::Event done{true, false};
        NTSTATUS status = STATUS_PENDING;
        std::uint32_t transferred = 0;
    };
    // Shared with the completion callback: the waiter can wake and return while the callback is
    // still inside Set, so the event must not live on this stack.
    auto outcome = std::make_shared<Outcome>();
    std::shared_ptr<usb::BusDevice> bus = BusOf(pipe->target);
    NTSTATUS submitted = bus->SubmitInterrupt(
        pipe->info.EndpointAddress, buffer, static_cast<std::uint32_t>(length),
        [outcome](NTSTATUS status, USBD_STATUS, std::uint32_t transferred) {
            outcome->status = status;
            outcome->transferred = transferred;
            // Signalled last, because the waiting thread reads the status and the byte count as
            // soon as it wakes.
            outcome->done.Set();
        });
    if (!NT_SUCCESS(submitted)) return submitted;
    machine::Time timeout = machine::kNever;
    if (options && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) && options->Timeout < 0)
        timeout = machine::Time(-options->Timeout);
    bool timedOut = false;
    if (machine::WaitForObject(&outcome->done, timeout).kind == machine::WaitResult::kTimeout) {
        // The write is cancelled the way the framework cancels a request that timed out.
        timedOut = true;
        bus->AbortPipe(pipe->info.EndpointAddress);
        // Waits again after the abort, as the buffer belongs to the caller and must stay untouched
        // until the bus has finished with it.
        machine::WaitForObject(&outcome->done, machine::kNever);
    }
    if (bytesWritten) *bytesWritten = outcome->transferred;
    // The write may have succeeded just before the abort reached it; then its own status is
    // returned and not a timeout.
    if (timedOut && !NT_SUCCESS(outcome->status)) return STATUS_IO_TIMEOUT;
    return outcome->status;
}

// Attaches an isochronous URB inside a memory object to a request, ready for WdfRequestSend. The
// URB is not copied: the request keeps a pointer into the memory, so the memory and the pipe must
// outlive the send.
NTSTATUS WdfUsbTargetPipeFormatRequestForUrb(WDFUSBPIPE handle, WDFREQUEST requestHandle,
                                             WDFMEMORY urbMemory, PWDFMEMORY_OFFSET offset) {
    UsbPipe* pipe = As<UsbPipe>(handle, "WdfUsbTargetPipeFormatRequestForUrb");
    Request* request = As<Request>(requestHandle, "WdfUsbTargetPipeFormatRequestForUrb");
    Memory* memory = As<Memory>(urbMemory, "WdfUsbTargetPipeFormatRequestForUrb");
    if (!pipe || !request || !memory) return STATUS_INVALID_PARAMETER;
    if (TakeUrbFormatFailure(USB_ENDPOINT_DIRECTION_IN(pipe->info.EndpointAddress)))
        return STATUS_INSUFFICIENT_RESOURCES;
    size_t at = offset ? offset->BufferOffset : 0;
    // The offset is compared first so that the subtraction cannot wrap, and the fixed part of the
    // URB must fit before its function code and packet count are read.
    if (at > memory->size || memory->size - at < sizeof(URB_ISOCH_TRANSFER))
        return STATUS_BUFFER_TOO_SMALL;
    auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(static_cast<unsigned char*>(memory->buffer) + at);
    if (urb->Hdr.Function != URB_FUNCTION_ISOCH_TRANSFER) return STATUS_NOT_SUPPORTED;
    // URB_ISOCH_TRANSFER already contains one packet descriptor, so a memory that is one
    // descriptor smaller than the computed size is still accepted.
    if (GetIsoUrbSize(urb->NumberOfPackets) > memory->size - at + sizeof(USBD_ISO_PACKET_DESCRIPTOR))
        return STATUS_BUFFER_TOO_SMALL;
    std::lock_guard guard(request->lock);
    // Tested under the request's lock, so the URB and pipe of a request in flight are not replaced
    // before FinishSentRequest has read them.
    if (request->sentTo) return STATUS_INVALID_DEVICE_STATE;
    request->urb = urb;
    request->urbPipe = pipe;
    return STATUS_SUCCESS;
}

}  // extern "C"
