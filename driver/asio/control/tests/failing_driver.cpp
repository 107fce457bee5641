#include "driver/asio/control/tests/failing_driver.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "driver/shared/ioctl.h"
#include "platform/kernel/ntddk.h"

namespace failingdriver {
namespace {

constexpr GUID kInterface = {
    isopump::kDeviceInterfaceGuid.data1,
    isopump::kDeviceInterfaceGuid.data2,
    isopump::kDeviceInterfaceGuid.data3,
    {isopump::kDeviceInterfaceGuid.data4[0], isopump::kDeviceInterfaceGuid.data4[1],
     isopump::kDeviceInterfaceGuid.data4[2], isopump::kDeviceInterfaceGuid.data4[3],
     isopump::kDeviceInterfaceGuid.data4[4], isopump::kDeviceInterfaceGuid.data4[5],
     isopump::kDeviceInterfaceGuid.data4[6], isopump::kDeviceInterfaceGuid.data4[7]}};

std::mutex gLock;
std::deque<NTSTATUS> gScript;
std::vector<Call> gCalls;
std::uint32_t gOpens = 0;
NTSTATUS gOpenStatus = STATUS_SUCCESS;

// A block of the status block's size, mapped into each connection on kIoCtlGetAsioInfo.
constexpr std::size_t kBlockBytes = 128 * 1024;

struct DeviceContext {
    PMDL blockMdl;
    PVOID block;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DeviceContext, GetDeviceContext)

struct FileContext {
    std::uint32_t connection;
    PVOID view;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FileContext, GetFileContext)

EVT_WDF_DRIVER_DEVICE_ADD DeviceAdd;
EVT_WDF_DEVICE_CONTEXT_CLEANUP DeviceCleanup;
EVT_WDF_DEVICE_FILE_CREATE FileCreate;
EVT_WDF_FILE_CLEANUP FileCleanup;
EVT_WDF_IO_IN_CALLER_CONTEXT InCallerContext;
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL DeviceControl;

// The scripted status of the next control, which is journalled.
NTSTATUS NextStatus(WDFREQUEST request, ULONG code) {
    WDF_REQUEST_PARAMETERS params;
    WDF_REQUEST_PARAMETERS_INIT(&params);
    WdfRequestGetParameters(request, &params);
    const size_t inputLength = params.Parameters.DeviceIoControl.InputBufferLength;
    std::vector<std::uint8_t> input;
    PVOID in = nullptr;
    if (inputLength != 0 &&
        NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, inputLength, &in, nullptr))) {
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        input.assign(bytes, bytes + inputLength);
    }
    std::lock_guard guard(gLock);
    gCalls.push_back(
        {GetFileContext(WdfRequestGetFileObject(request))->connection, code, std::move(input)});
    if (gScript.empty()) return STATUS_SUCCESS;
    NTSTATUS status = gScript.front();
    gScript.pop_front();
    return status;
}

NTSTATUS DeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    WdfDeviceInitSetIoInCallerContextCallback(init, InCallerContext);
    WDF_FILEOBJECT_CONFIG fileConfig;
    WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, FileCreate, nullptr, FileCleanup);
    WDF_OBJECT_ATTRIBUTES fileAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, FileContext);
    WdfDeviceInitSetFileObjectConfig(init, &fileConfig, &fileAttributes);
    WdfDeviceInitSetIoType(init, WdfDeviceIoBuffered);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, DeviceContext);
    attributes.EvtCleanupCallback = DeviceCleanup;
    WDFDEVICE device;
    NTSTATUS status = WdfDeviceCreate(&init, &attributes, &device);
    if (!NT_SUCCESS(status)) return status;
    DeviceContext* ctx = GetDeviceContext(device);
    PHYSICAL_ADDRESS low{}, high{}, skip{};
    high.QuadPart = 0xFFFFFFFF;
    ctx->blockMdl = MmAllocatePagesForMdl(low, high, skip, kBlockBytes);
    if (!ctx->blockMdl) return STATUS_INSUFFICIENT_RESOURCES;
    ctx->block = MmMapLockedPagesSpecifyCache(ctx->blockMdl, KernelMode, MmCached, nullptr, FALSE,
                                              NormalPagePriority);
    if (!ctx->block) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(ctx->block, kBlockBytes);
    WDF_IO_QUEUE_CONFIG queueConfig;
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queueConfig, WdfIoQueueDispatchParallel);
    queueConfig.EvtIoDeviceControl = DeviceControl;
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES, nullptr);
    if (!NT_SUCCESS(status)) return status;
    return WdfDeviceCreateDeviceInterface(device, &kInterface, nullptr);
}

void DeviceCleanup(WDFOBJECT device) {
    DeviceContext* ctx = GetDeviceContext(device);
    if (ctx->block) MmUnmapLockedPages(ctx->block, ctx->blockMdl);
    if (ctx->blockMdl) {
        MmFreePagesFromMdl(ctx->blockMdl);
        IoFreeMdl(ctx->blockMdl);
    }
}

void FileCreate(WDFDEVICE, WDFREQUEST request, WDFFILEOBJECT file) {
    std::lock_guard guard(gLock);
    if (NT_SUCCESS(gOpenStatus)) GetFileContext(file)->connection = ++gOpens;
    WdfRequestComplete(request, gOpenStatus);
}

void FileCleanup(WDFFILEOBJECT file) {
    FileContext* fc = GetFileContext(file);
    if (fc->view)
        MmUnmapLockedPages(fc->view, GetDeviceContext(WdfFileObjectGetDevice(file))->blockMdl);
    fc->view = nullptr;
}

// kIoCtlGetAsioInfo maps the block into the calling process, once per connection.
void InCallerContext(WDFDEVICE device, WDFREQUEST request) {
    WDF_REQUEST_PARAMETERS params;
    WDF_REQUEST_PARAMETERS_INIT(&params);
    WdfRequestGetParameters(request, &params);
    if (params.Parameters.DeviceIoControl.IoControlCode != isopump::kIoCtlGetAsioInfo) {
        NTSTATUS status = WdfRequestForwardToIoQueue(request, WdfDeviceGetDefaultQueue(device));
        if (!NT_SUCCESS(status)) WdfRequestComplete(request, status);
        return;
    }
    NTSTATUS status = NextStatus(request, isopump::kIoCtlGetAsioInfo);
    PVOID out = nullptr;
    if (NT_SUCCESS(status))
        status = WdfRequestRetrieveOutputBuffer(request, sizeof(std::uint64_t), &out, nullptr);
    FileContext* fc = GetFileContext(WdfRequestGetFileObject(request));
    if (NT_SUCCESS(status) && !fc->view) {
        fc->view = MmMapLockedPagesSpecifyCache(GetDeviceContext(device)->blockMdl, UserMode,
                                                MmCached, nullptr, FALSE, NormalPagePriority);
        if (!fc->view) status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!NT_SUCCESS(status)) {
        WdfRequestComplete(request, status);
        return;
    }
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(fc->view));
    std::memcpy(out, &address, sizeof address);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, sizeof address);
}

void DeviceControl(WDFQUEUE, WDFREQUEST request, size_t outputLength, size_t, ULONG code) {
    const NTSTATUS status = NextStatus(request, code);
    if (!NT_SUCCESS(status)) {
        WdfRequestComplete(request, status);
        return;
    }
    PVOID output = nullptr;
    if (outputLength != 0 &&
        NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, outputLength, &output, nullptr)))
        RtlZeroMemory(output, outputLength);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, outputLength);
}

class Device final : public usbsim::DeviceModel {
public:
    void Attached(std::shared_ptr<usbsim::DeviceLink>) override {}
    void Detached() override {}
    usbsim::Speed speed() const override { return usbsim::Speed::High; }
    USB_DEVICE_DESCRIPTOR DeviceDescriptor() override {
        USB_DEVICE_DESCRIPTOR d{};
        d.bLength = sizeof d;
        d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
        d.bcdUSB = 0x0200;
        d.bMaxPacketSize0 = 64;
        d.idVendor = kVendorId;
        d.idProduct = kProductId;
        d.bNumConfigurations = 1;
        return d;
    }
    std::vector<std::uint8_t> ConfigurationDescriptor() override {
        return {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 18, 0, 1, 1,    0, 0x80, 50,
                9, USB_INTERFACE_DESCRIPTOR_TYPE,     0,  0, 0, 0xFF, 0, 0,    0};
    }
    NTSTATUS SetConfiguration(std::uint8_t) override { return STATUS_SUCCESS; }
    NTSTATUS SetInterface(std::uint8_t, std::uint8_t) override { return STATUS_SUCCESS; }
    void ResetPipe(std::uint8_t) override {}
    usbsim::IsoInResult IsochronousIn(std::uint8_t, std::uint32_t, unsigned,
                                      std::span<std::uint8_t>) override {
        return {0, USBD_STATUS_SUCCESS};
    }
    USBD_STATUS IsochronousOut(std::uint8_t, std::uint32_t, unsigned,
                               std::span<const std::uint8_t>) override {
        return USBD_STATUS_SUCCESS;
    }
    usbsim::InterruptOutcome InterruptOut(std::uint8_t, std::span<const std::uint8_t>) override {
        return usbsim::InterruptOutcome::Ack();
    }
};

}  // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, DeviceAdd);
    return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

void Script(std::vector<NTSTATUS> statuses) {
    std::lock_guard guard(gLock);
    gScript.assign(statuses.begin(), statuses.end());
    gCalls.clear();
}

std::vector<Call> Calls() {
    std::lock_guard guard(gLock);
    return gCalls;
}

std::uint32_t Opens() {
    std::lock_guard guard(gLock);
    return gOpens;
}

std::shared_ptr<usbsim::DeviceModel> MakeDevice() {
    return std::make_shared<Device>();
}

void CompleteOpensWith(NTSTATUS status) {
    std::lock_guard guard(gLock);
    gOpenStatus = status;
}

}  // namespace failingdriver
