// The device object and its USB device: device add, hardware preparation and the choice of
// configuration, power up and down, hardware release and cleanup.
#include <cstring>

#include "driver/isopump/isopump.h"

namespace isopump {
namespace {

constexpr GUID kInterfaceGuid = {kDeviceInterfaceGuid.data1, kDeviceInterfaceGuid.data2,
                                 kDeviceInterfaceGuid.data3,
                                 {kDeviceInterfaceGuid.data4[0], kDeviceInterfaceGuid.data4[1],
                                  kDeviceInterfaceGuid.data4[2], kDeviceInterfaceGuid.data4[3],
                                  kDeviceInterfaceGuid.data4[4], kDeviceInterfaceGuid.data4[5],
                                  kDeviceInterfaceGuid.data4[6], kDeviceInterfaceGuid.data4[7]}};

NTSTATUS ConfigureDevice(DeviceContext* ctx) {
    USHORT size = 0;
    NTSTATUS status = WdfUsbTargetDeviceRetrieveConfigDescriptor(ctx->usbDevice, nullptr, &size);
    if (status != STATUS_BUFFER_TOO_SMALL) return status;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = ctx->usbDevice;
    WDFMEMORY memory;
    PVOID buffer = nullptr;
    status = WdfMemoryCreate(&attributes, NonPagedPool, kPoolTag, size, &memory, &buffer);
    if (!NT_SUCCESS(status)) return status;
    status = WdfUsbTargetDeviceRetrieveConfigDescriptor(ctx->usbDevice, buffer, &size);
    if (!NT_SUCCESS(status)) return status;
    ctx->configDescriptor = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(buffer);

    UCHAR interfaces = WdfUsbTargetDeviceGetNumInterfaces(ctx->usbDevice);
    if (interfaces == 1) {
        // The mixer's firmware-loading state: select it and touch nothing else.
        ctx->singleInterfaceMode = 1;
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
        status = WdfUsbTargetDeviceSelectConfig(ctx->usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
        WDF_USB_INTERFACE_SELECT_SETTING_PARAMS setting;
        WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&setting, 1);
        WdfUsbInterfaceSelectSetting(WdfUsbTargetDeviceGetInterface(ctx->usbDevice, 0),
                                     WDF_NO_OBJECT_ATTRIBUTES, &setting);
        return status;
    }

    if (interfaces > 0) {
        ctx->interfaceSettings = static_cast<WDF_USB_INTERFACE_SETTING_PAIR*>(ExAllocatePoolWithTag(
            NonPagedPool, sizeof(WDF_USB_INTERFACE_SETTING_PAIR) * interfaces, kPoolTag));
        if (!ctx->interfaceSettings) return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (UCHAR i = 0; i < interfaces; ++i) {
        WDFUSBINTERFACE iface = WdfUsbTargetDeviceGetInterface(ctx->usbDevice, i);
        USB_INTERFACE_DESCRIPTOR descriptor{};
        WdfUsbInterfaceGetDescriptor(iface, 0, &descriptor);
        WDF_USB_INTERFACE_SETTING_PAIR& pair = ctx->interfaceSettings[i];
        pair.UsbInterface = iface;
        pair.SettingIndex = 0;
        switch (descriptor.bInterfaceNumber) {
            case 2:
                pair.SettingIndex = 1;
                ctx->captureInterface = iface;
                break;
            case 1:
                pair.SettingIndex = 1;
                ctx->playbackInterface = iface;
                break;
            case 3:
                ctx->hidiInterface = iface;
                break;
            default:
                break;
        }
    }
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(
        &params, interfaces, interfaces > 0 ? ctx->interfaceSettings : nullptr);
    WdfUsbTargetDeviceSelectConfig(ctx->usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);

    auto pipe = [](WDFUSBINTERFACE iface, UCHAR index, WDF_USB_PIPE_INFORMATION* info) -> WDFUSBPIPE {
        if (!iface) return nullptr;
        WDF_USB_PIPE_INFORMATION_INIT(info);
        return WdfUsbInterfaceGetConfiguredPipe(iface, index, info);
    };
    ctx->capturePipe = pipe(ctx->captureInterface, 0, &ctx->capturePipeInfo);
    ctx->playbackPipe = pipe(ctx->playbackInterface, 0, &ctx->playbackPipeInfo);
    ctx->hidiInPipe = pipe(ctx->hidiInterface, 0, &ctx->hidiInPipeInfo);
    ctx->hidiOutPipe = pipe(ctx->hidiInterface, 1, &ctx->hidiOutPipeInfo);
    if (!ctx->captureInterface || !ctx->playbackInterface || !ctx->capturePipe ||
        !ctx->playbackPipe || !ctx->hidiInPipe || !ctx->hidiOutPipe)
        return STATUS_DEVICE_CONFIGURATION_ERROR;

    WDF_USB_CONTINUOUS_READER_CONFIG reader;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&reader, HidiReadComplete, ctx, kHidiPacketBytes);
    reader.NumPendingReads = 15;
    status = WdfUsbTargetPipeConfigContinuousReader(ctx->hidiInPipe, &reader);
    ctx->defaultTarget = WdfDeviceGetIoTarget(ctx->device);
    return status;
}

}  // namespace

NTSTATUS EvtDriverDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDevicePrepareHardware = EvtDevicePrepareHardware;
    pnp.EvtDeviceReleaseHardware = EvtDeviceReleaseHardware;
    pnp.EvtDeviceD0Entry = EvtDeviceD0Entry;
    pnp.EvtDeviceD0Exit = EvtDeviceD0Exit;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
    WdfDeviceInitSetIoInCallerContextCallback(init, EvtIoInCallerContext);

    WDF_FILEOBJECT_CONFIG fileConfig;
    WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, EvtDeviceFileCreate, nullptr, EvtFileCleanup);
    fileConfig.AutoForwardCleanupClose = WdfUseDefault;
    fileConfig.FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
    WDF_OBJECT_ATTRIBUTES fileAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, FileContext);
    WdfDeviceInitSetFileObjectConfig(init, &fileConfig, &fileAttributes);
    WdfDeviceInitSetIoType(init, WdfDeviceIoDirect);

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, DeviceContext);
    attributes.EvtCleanupCallback = EvtDeviceCleanup;
    attributes.ExecutionLevel = WdfExecutionLevelDispatch;
    attributes.SynchronizationScope = WdfSynchronizationScopeNone;
    WDFDEVICE device;
    NTSTATUS status = WdfDeviceCreate(&init, &attributes, &device);
    if (!NT_SUCCESS(status)) return status;
    DeviceContext* ctx = GetDeviceContext(device);
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->device = device;
    KeInitializeEvent(&ctx->rawPacketEvent, NotificationEvent, FALSE);
    KeInitializeTimer(&ctx->releaseWaitTimer);

    WDF_IO_QUEUE_CONFIG queueConfig;
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queueConfig, WdfIoQueueDispatchParallel);
    queueConfig.PowerManaged = WdfUseDefault;
    queueConfig.EvtIoDeviceControl = EvtIoDeviceControl;
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES, &ctx->defaultQueue);
    if (!NT_SUCCESS(status)) return status;

    status = WdfDeviceCreateDeviceInterface(device, &kInterfaceGuid, nullptr);
    if (!NT_SUCCESS(status)) return status;

    WDF_TIMER_CONFIG timerConfig;
    WDF_TIMER_CONFIG_INIT(&timerConfig, StreamTimer);
    timerConfig.Period = 0;
    timerConfig.AutomaticSerialization = FALSE;
    WDF_OBJECT_ATTRIBUTES timerAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&timerAttributes);
    timerAttributes.ParentObject = device;
    status = WdfTimerCreate(&timerConfig, &timerAttributes, &ctx->streamTimer);
    if (!NT_SUCCESS(status)) return status;

    WDF_OBJECT_ATTRIBUTES lockAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&lockAttributes);
    lockAttributes.ParentObject = device;
    status = WdfSpinLockCreate(&lockAttributes, &ctx->mainLock);
    if (!NT_SUCCESS(status)) return status;
    status = WdfSpinLockCreate(&lockAttributes, &ctx->rawRingLock);
    if (!NT_SUCCESS(status)) return status;

    status = CreateAsioInfo(ctx);
    if (!NT_SUCCESS(status)) return status;

    WDF_DEVICE_PNP_CAPABILITIES capabilities;
    WDF_DEVICE_PNP_CAPABILITIES_INIT(&capabilities);
    capabilities.SurpriseRemovalOK = WdfTrue;
    WdfDeviceSetPnpCapabilities(device, &capabilities);
    return STATUS_SUCCESS;
}

NTSTATUS EvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST) {
    DeviceContext* ctx = GetDeviceContext(device);
    NTSTATUS status;
    if (!ctx->usbDevice) {
        status = WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &ctx->usbDevice);
        if (!NT_SUCCESS(status)) return status;
    }
    WdfUsbTargetDeviceGetDeviceDescriptor(ctx->usbDevice, &ctx->deviceDescriptor);
    status = ConfigureDevice(ctx);
    if (!NT_SUCCESS(status)) return status;
    WDF_USB_DEVICE_INFORMATION info;
    WDF_USB_DEVICE_INFORMATION_INIT(&info);
    status = WdfUsbTargetDeviceRetrieveInformation(ctx->usbDevice, &info);
    ctx->isHighSpeed = NT_SUCCESS(status) && (info.Traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED) ? 1 : 0;
    // The driver does not run the mixer at full speed.
    if (!ctx->isHighSpeed) return STATUS_INVALID_DEVICE_STATE;
    return status;
}

NTSTATUS EvtDeviceD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
    DeviceContext* ctx = GetDeviceContext(device);
    if (ctx->singleInterfaceMode) return STATUS_SUCCESS;
    WdfUsbTargetPipeResetSynchronously(ctx->capturePipe, WDF_NO_HANDLE, WDF_NO_SEND_OPTIONS);
    WdfUsbTargetPipeResetSynchronously(ctx->playbackPipe, WDF_NO_HANDLE, WDF_NO_SEND_OPTIONS);
    if (!ctx->transferPoolCreated) {
        NTSTATUS status = CreateTransferPool(ctx);
        if (!NT_SUCCESS(status)) return status;
    }
    ExSetTimerResolution(10000, TRUE);
    if (NT_SUCCESS(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(ctx->hidiInPipe))))
        ctx->hidiReaderStarted = 1;
    AnnounceHost(ctx);
    return STATUS_SUCCESS;
}

NTSTATUS EvtDeviceD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
    DeviceContext* ctx = GetDeviceContext(device);
    if (ctx->hidiReaderStarted) {
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(ctx->hidiInPipe), WdfIoTargetCancelSentIo);
        ctx->hidiReaderStarted = 0;
    }
    if (!ctx->singleInterfaceMode) {
        WdfSpinLockAcquire(ctx->mainLock);
        SetStreamingEnabled(ctx, false);
        WdfSpinLockRelease(ctx->mainLock);
        ExSetTimerResolution(0, FALSE);
    }
    return STATUS_SUCCESS;
}

NTSTATUS EvtDeviceReleaseHardware(WDFDEVICE device, WDFCMRESLIST) {
    DeviceContext* ctx = GetDeviceContext(device);
    if (!ctx->usbDevice) return STATUS_SUCCESS;
    WdfSpinLockAcquire(ctx->mainLock);
    SetStreamingEnabled(ctx, false);
    WdfSpinLockRelease(ctx->mainLock);
    if (!ctx->singleInterfaceMode) {
        WdfSpinLockAcquire(ctx->mainLock);
        MarkStale(ctx);
        ctx->isRemoving = 1;
        WdfSpinLockRelease(ctx->mainLock);
        // Restart work items still queued find isRemoving and end; wait for them, up to 1 s.
        for (int waited = 0; waited < 1000; waited += 20) {
            WdfSpinLockAcquire(ctx->mainLock);
            ULONG outstanding = ctx->outstandingWorkItems;
            WdfSpinLockRelease(ctx->mainLock);
            if (outstanding == 0) break;
            LARGE_INTEGER due;
            due.QuadPart = -200000;  // 20 ms
            KeSetTimer(&ctx->releaseWaitTimer, due, nullptr);
            KeWaitForSingleObject(&ctx->releaseWaitTimer, Executive, KernelMode, FALSE, nullptr);
        }
    }
    WdfIoTargetStop(WdfUsbTargetDeviceGetIoTarget(ctx->usbDevice), WdfIoTargetCancelSentIo);
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_DECONFIG(&params);
    return WdfUsbTargetDeviceSelectConfig(ctx->usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
}

void EvtDeviceCleanup(WDFOBJECT device) {
    // The device's children (timer, locks, work items, requests) were cleaned up before it:
    // nothing runs any more and nothing else needs the lock.
    DeviceContext* ctx = GetDeviceContext(device);
    SetStreamingEnabled(ctx, false);
    ReleaseSharedAreas(ctx);
    if (ctx->interfaceSettings) {
        ExFreePoolWithTag(ctx->interfaceSettings, kPoolTag);
        ctx->interfaceSettings = nullptr;
    }
}

}  // namespace isopump
