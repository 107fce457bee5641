#include "sim/machine/tests/mini_driver.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/kernel/wdfusb.h"

namespace minidriver {
namespace {

std::mutex gJournalLock;
std::vector<std::string> gJournal;

void Note(const std::string& what) {
    std::lock_guard guard(gJournalLock);
    gJournal.push_back(what);
}

struct DeviceContext {
    WDFUSBDEVICE usbDevice;
    WDFUSBPIPE hidiIn, hidiOut, isoIn, isoOut;
    WDFTIMER timer;
    WDFSPINLOCK lock;
    KEVENT packetEvent;
    ULONG packetCount;
    UCHAR lastPacket[64];
    PMDL areaMdl;
    PUCHAR area;
    PVOID timerEvent;  // referenced event the timer's work item sets
    bool timerWaits;   // the timer's callback waits first, for timerWaitMs (-1: no time-out)
    std::int32_t timerWaitMs;
    bool timerSendsIso;  // the timer's callback sends timerIso first
    WDFREQUEST timerIso;
    UCHAR timerIsoUrb[512];
    UCHAR timerIsoBuffer[8 * 336];
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DeviceContext, GetDeviceContext)

struct FileContext {
    PVOID views[2];
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FileContext, GetFileContext)

struct IsoBatch {
    KEVENT done;
    // Transfers not yet finished. Whoever brings it to zero, IsoComplete or a failed send in
    // RunIso, signals done.
    LONG remaining;
    LONG order;
    WDFDEVICE device;
};
// Context attached to each isochronous request, which lets IsoComplete find its batch, its result
// entry and its URB from the request handle alone.
struct IsoSlot {
    IsoBatch* batch;
    IsoResult* result;
    URB_ISOCH_TRANSFER* urb;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(IsoSlot, GetIsoSlot)

EVT_WDF_DRIVER_DEVICE_ADD DeviceAdd;
EVT_WDF_DEVICE_PREPARE_HARDWARE PrepareHardware;
EVT_WDF_DEVICE_RELEASE_HARDWARE ReleaseHardware;
EVT_WDF_DEVICE_D0_ENTRY D0Entry;
EVT_WDF_DEVICE_D0_EXIT D0Exit;
EVT_WDF_DEVICE_CONTEXT_CLEANUP DeviceCleanup;
EVT_WDF_DEVICE_FILE_CREATE FileCreate;
EVT_WDF_FILE_CLEANUP FileCleanup;
EVT_WDF_IO_IN_CALLER_CONTEXT InCallerContext;
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL DeviceControl;
EVT_WDF_USB_READER_COMPLETION_ROUTINE ReadComplete;
EVT_WDF_TIMER TimerFired;
EVT_WDF_WORKITEM WorkItemRuns;
EVT_WDF_REQUEST_COMPLETION_ROUTINE IsoComplete;
EVT_WDF_REQUEST_COMPLETION_ROUTINE TimerIsoComplete;

std::string StatusText(NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

// One isochronous IN transfer of one frame, formatted when the timer is armed (the pipes may be
// gone when it fires), sent through the local target when it fires.
NTSTATUS PrepareTimerIso(DeviceContext* ctx);
void SendTimerIso(WDFDEVICE device, DeviceContext* ctx);

// Frame starts at 0, and the status of the call is not passed on, so callers get a plain number
// and no error.
ULONG CurrentFrame(DeviceContext* ctx) {
    ULONG frame = 0;
    WdfUsbTargetDeviceRetrieveCurrentFrameNumber(ctx->usbDevice, &frame);
    return frame;
}

NTSTATUS DeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    Note("add");
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDevicePrepareHardware = PrepareHardware;
    pnp.EvtDeviceReleaseHardware = ReleaseHardware;
    pnp.EvtDeviceD0Entry = D0Entry;
    pnp.EvtDeviceD0Exit = D0Exit;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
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
    KeInitializeEvent(&ctx->packetEvent, NotificationEvent, FALSE);

    WDF_IO_QUEUE_CONFIG queueConfig;
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queueConfig, WdfIoQueueDispatchParallel);
    queueConfig.EvtIoDeviceControl = DeviceControl;
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES, nullptr);
    if (!NT_SUCCESS(status)) return status;
    status = WdfDeviceCreateDeviceInterface(device, &kInterface, nullptr);
    if (!NT_SUCCESS(status)) return status;

    WDF_TIMER_CONFIG timerConfig;
    WDF_TIMER_CONFIG_INIT(&timerConfig, TimerFired);
    WDF_OBJECT_ATTRIBUTES timerAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&timerAttributes);
    timerAttributes.ParentObject = device;
    status = WdfTimerCreate(&timerConfig, &timerAttributes, &ctx->timer);
    if (!NT_SUCCESS(status)) return status;
    WDF_OBJECT_ATTRIBUTES lockAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&lockAttributes);
    lockAttributes.ParentObject = device;
    status = WdfSpinLockCreate(&lockAttributes, &ctx->lock);
    if (!NT_SUCCESS(status)) return status;
    WDF_OBJECT_ATTRIBUTES requestAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&requestAttributes);
    requestAttributes.ParentObject = device;
    status = WdfRequestCreate(&requestAttributes, WdfDeviceGetIoTarget(device), &ctx->timerIso);
    if (!NT_SUCCESS(status)) return status;

    PHYSICAL_ADDRESS low{}, high{}, skip{};
    high.QuadPart = 0xFFFFFFFF;
    ctx->areaMdl = MmAllocatePagesForMdl(low, high, skip, kAreaBytes);
    if (!ctx->areaMdl) return STATUS_INSUFFICIENT_RESOURCES;
    ctx->area = static_cast<PUCHAR>(MmMapLockedPagesSpecifyCache(
        ctx->areaMdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority));
    if (!ctx->area) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(ctx->area, kAreaBytes);
    return STATUS_SUCCESS;
}

// Creates the USB target, requires high speed, selects the interface settings and looks up the
// four pipes. The high-speed check matters to RunIso, which counts eight packets per frame.
NTSTATUS PrepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST) {
    Note("prepare");
    DeviceContext* ctx = GetDeviceContext(device);
    NTSTATUS status = WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &ctx->usbDevice);
    if (!NT_SUCCESS(status)) return status;
    WDF_USB_DEVICE_INFORMATION info;
    WDF_USB_DEVICE_INFORMATION_INIT(&info);
    WdfUsbTargetDeviceRetrieveInformation(ctx->usbDevice, &info);
    if (!(info.Traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED)) return STATUS_INVALID_DEVICE_STATE;

    UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(ctx->usbDevice);
    WDF_USB_INTERFACE_SETTING_PAIR pairs[3];
    for (UCHAR i = 0; i < count && i < 3; ++i) {
        pairs[i].UsbInterface = WdfUsbTargetDeviceGetInterface(ctx->usbDevice, i);
        // Interface 0 uses setting 0 and the others use setting 1. The pipes fetched below belong
        // to the setting chosen here, so the two must stay in step.
        pairs[i].SettingIndex =
            WdfUsbInterfaceGetInterfaceNumber(pairs[i].UsbInterface) == 0 ? 0 : 1;
    }
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, count, pairs);
    status = WdfUsbTargetDeviceSelectConfig(ctx->usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
    if (!NT_SUCCESS(status)) return status;
    for (UCHAR i = 0; i < count; ++i) {
        WDFUSBINTERFACE iface = pairs[i].UsbInterface;
        // Switches on the interface number from the descriptor rather than on the array index, so
        // the order in which interfaces are listed does not matter.
        switch (WdfUsbInterfaceGetInterfaceNumber(iface)) {
            case 0:
                ctx->hidiIn = WdfUsbInterfaceGetConfiguredPipe(iface, 0, nullptr);
                ctx->hidiOut = WdfUsbInterfaceGetConfiguredPipe(iface, 1, nullptr);
                break;
            case 1:
                ctx->isoIn = WdfUsbInterfaceGetConfiguredPipe(iface, 0, nullptr);
                break;
            case 2:
                ctx->isoOut = WdfUsbInterfaceGetConfiguredPipe(iface, 0, nullptr);
                break;
        }
    }
    // A pipe index that the selected setting lacks yields a null handle, which is turned into a
    // start failure here, before any later code uses the pipe.
    if (!ctx->hidiIn || !ctx->hidiOut || !ctx->isoIn || !ctx->isoOut)
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    // Only configures the reader. Reads begin when D0Entry starts the pipe's I/O target and end
    // when D0Exit stops it. Four reads are kept pending, so a packet can arrive while an earlier
    // one is being handled.
    WDF_USB_CONTINUOUS_READER_CONFIG reader;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&reader, ReadComplete, ctx, 64);
    reader.NumPendingReads = 4;
    return WdfUsbTargetPipeConfigContinuousReader(ctx->hidiIn, &reader);
}

NTSTATUS ReleaseHardware(WDFDEVICE device, WDFCMRESLIST) {
    Note("release");
    DeviceContext* ctx = GetDeviceContext(device);
    // usbDevice is null if PrepareHardware failed before creating the target, and then there is
    // nothing to undo.
    if (!ctx->usbDevice) return STATUS_SUCCESS;
    // Outstanding transfers are cancelled before the configuration is dropped, since deselecting
    // it removes the pipes they use.
    WdfIoTargetStop(WdfUsbTargetDeviceGetIoTarget(ctx->usbDevice), WdfIoTargetCancelSentIo);
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_DECONFIG(&params);
    return WdfUsbTargetDeviceSelectConfig(ctx->usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
}

NTSTATUS D0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
    Note("d0entry");
    DeviceContext* ctx = GetDeviceContext(device);
    return WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(ctx->hidiIn));
}

NTSTATUS D0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
    Note("d0exit");
    DeviceContext* ctx = GetDeviceContext(device);
    WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(ctx->hidiIn), WdfIoTargetCancelSentIo);
    return STATUS_SUCCESS;
}

// Undoes the area set up in DeviceAdd in reverse order: the mapping goes before the pages it
// points to. MmFreePagesFromMdl releases the pages but not the MDL, which IoFreeMdl then frees.
void DeviceCleanup(WDFOBJECT device) {
    Note("cleanup");
    DeviceContext* ctx = GetDeviceContext(device);
    if (ctx->area) MmUnmapLockedPages(ctx->area, ctx->areaMdl);
    if (ctx->areaMdl) {
        MmFreePagesFromMdl(ctx->areaMdl);
        IoFreeMdl(ctx->areaMdl);
    }
}

void FileCreate(WDFDEVICE, WDFREQUEST request, WDFFILEOBJECT) {
    Note("create");
    WdfRequestComplete(request, STATUS_SUCCESS);
}

// Removes this handle's user-mode views. It has to run in the process that mapped them, because
// the addresses mean nothing elsewhere. Each slot is cleared, so an explicit kUnmap followed by
// FileCleanup does not unmap twice, and a later kMapTwice maps afresh.
void UnmapViews(WDFFILEOBJECT file) {
    DeviceContext* ctx = GetDeviceContext(WdfFileObjectGetDevice(file));
    FileContext* fc = GetFileContext(file);
    for (PVOID& view : fc->views) {
        if (view) MmUnmapLockedPages(view, ctx->areaMdl);
        view = nullptr;
    }
}

void FileCleanup(WDFFILEOBJECT file) {
    Note("filecleanup");
    UnmapViews(file);
}

std::atomic<machine::Event*> gHoldEntered{nullptr};
std::atomic<machine::Time> gHold{0};

void ReadComplete(WDFUSBPIPE, WDFMEMORY buffer, size_t bytes, WDFCONTEXT context) {
    auto* ctx = static_cast<DeviceContext*>(context);
    if (bytes != 64) return;
    if (machine::Event* entered = gHoldEntered.exchange(nullptr)) {
        entered->Set();
        machine::Delay(gHold.load());
    }
    WdfSpinLockAcquire(ctx->lock);
    WdfMemoryCopyToBuffer(buffer, 0, ctx->lastPacket, 64);
    ++ctx->packetCount;
    WdfSpinLockRelease(ctx->lock);
    KeSetEvent(&ctx->packetEvent, 8, FALSE);
}

void TimerFired(WDFTIMER timer) {
    WDFDEVICE device = static_cast<WDFDEVICE>(WdfTimerGetParentObject(timer));
    Note("timer at irql " + std::to_string(KeGetCurrentIrql()));
    DeviceContext* ctx = GetDeviceContext(device);
    if (ctx->timerWaits) {
        // Waiting at dispatch level: only a poll is allowed there.
        ctx->timerWaits = false;
        LARGE_INTEGER timeout;
        timeout.QuadPart = WDF_REL_TIMEOUT_IN_MS(ctx->timerWaitMs);
        NTSTATUS status = KeWaitForSingleObject(&ctx->packetEvent, Executive, KernelMode, FALSE,
                                                ctx->timerWaitMs < 0 ? nullptr : &timeout);
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
        Note(std::string("timer wait returned ") + text);
    }
    if (ctx->timerSendsIso) {
        ctx->timerSendsIso = false;
        SendTimerIso(device, ctx);
    }
    WDF_WORKITEM_CONFIG config;
    WDF_WORKITEM_CONFIG_INIT(&config, WorkItemRuns);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = device;
    WDFWORKITEM item;
    if (NT_SUCCESS(WdfWorkItemCreate(&config, &attributes, &item))) WdfWorkItemEnqueue(item);
}

NTSTATUS PrepareTimerIso(DeviceContext* ctx) {
    constexpr ULONG packets = 8;
    constexpr ULONG packetBytes = 336;
    std::memset(ctx->timerIsoUrb, 0, sizeof ctx->timerIsoUrb);
    auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(ctx->timerIsoUrb);
    urb->Hdr.Length = static_cast<USHORT>(GetIsoUrbSize(packets));
    urb->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    urb->PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(ctx->isoIn);
    urb->TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    urb->TransferBuffer = ctx->timerIsoBuffer;
    urb->TransferBufferLength = packets * packetBytes;
    urb->NumberOfPackets = packets;
    urb->StartFrame = CurrentFrame(ctx) + 50;
    for (ULONG k = 0; k < packets; ++k) {
        IsoPacketAt(urb, k)->Offset = k * packetBytes;
        IsoPacketAt(urb, k)->Length = packetBytes;
    }
    WDFMEMORY memory;
    WDF_OBJECT_ATTRIBUTES memoryAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&memoryAttributes);
    memoryAttributes.ParentObject = ctx->timerIso;
    NTSTATUS status = WdfMemoryCreatePreallocated(&memoryAttributes, ctx->timerIsoUrb,
                                                  sizeof ctx->timerIsoUrb, &memory);
    if (NT_SUCCESS(status))
        status = WdfUsbTargetPipeFormatRequestForUrb(ctx->isoIn, ctx->timerIso, memory, nullptr);
    if (NT_SUCCESS(status)) WdfRequestSetCompletionRoutine(ctx->timerIso, TimerIsoComplete, nullptr);
    return status;
}

void SendTimerIso(WDFDEVICE device, DeviceContext* ctx) {
    if (!WdfRequestSend(ctx->timerIso, WdfDeviceGetIoTarget(device), WDF_NO_SEND_OPTIONS))
        Note("timer iso refused " + StatusText(WdfRequestGetStatus(ctx->timerIso)));
    else
        Note("timer iso sent");
}

void TimerIsoComplete(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT) {
    Note("timer iso completed " + StatusText(params->IoStatus.Status));
}

void WorkItemRuns(WDFWORKITEM item) {
    WDFDEVICE device = static_cast<WDFDEVICE>(WdfWorkItemGetParentObject(item));
    DeviceContext* ctx = GetDeviceContext(device);
    Note("work item at irql " + std::to_string(KeGetCurrentIrql()));
    // Takes the event out of the context first, so the reference is used and released once. The
    // device was fetched from the item before the item is deleted.
    PVOID event = ctx->timerEvent;
    ctx->timerEvent = nullptr;
    WdfObjectDelete(item);
    if (event) {
        KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
        // Releases the reference taken by ObReferenceObjectByHandle in InCallerContext. It must
        // follow KeSetEvent, as it may be the last one keeping the event alive.
        ObDereferenceObject(event);
    }
}

// Describes the thread it is called on and completes the request. It serves kWhoRunsHere from
// InCallerContext and kWhoRunsQueue from DeviceControl, so the two answers can be compared.
void Report(WDFREQUEST request) {
    ThreadReport* report;
    if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, sizeof *report,
                                                   reinterpret_cast<PVOID*>(&report), nullptr))) {
        WdfRequestComplete(request, STATUS_BUFFER_TOO_SMALL);
        return;
    }
    PKTHREAD thread = KeGetCurrentThread();
    report->kernelThread = reinterpret_cast<std::uint64_t>(thread);
    report->irql = KeGetCurrentIrql();
    report->priority = static_cast<std::uint32_t>(KeQueryPriorityThread(thread));
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, sizeof *report);
}

void InCallerContext(WDFDEVICE device, WDFREQUEST request) {
    WDF_REQUEST_PARAMETERS params;
    WDF_REQUEST_PARAMETERS_INIT(&params);
    WdfRequestGetParameters(request, &params);
    DeviceContext* ctx = GetDeviceContext(device);
    FileContext* fc = GetFileContext(WdfRequestGetFileObject(request));
    switch (params.Parameters.DeviceIoControl.IoControlCode) {
        case kWhoRunsHere:
            Report(request);
            return;
        case kTimer:
        case kTimerIso:
        case kTimerWait: {
            const ULONG code = params.Parameters.DeviceIoControl.IoControlCode;
            const bool waits = code == kTimerWait;
            TimerWait* in;
            NTSTATUS status = WdfRequestRetrieveInputBuffer(request, waits ? sizeof(TimerWait) : 8,
                                                            reinterpret_cast<PVOID*>(&in), nullptr);
            PVOID event = nullptr;
            if (NT_SUCCESS(status))
                status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(in->event),
                                                   kTimerEventAccess, *ExEventObjectType, UserMode,
                                                   &event, nullptr);
            if (NT_SUCCESS(status)) {
                ctx->timerEvent = event;
                ctx->timerWaits = waits;
                ctx->timerWaitMs = waits ? in->waitMs : 0;
                ctx->timerSendsIso = code == kTimerIso;
                if (ctx->timerSendsIso) status = PrepareTimerIso(ctx);
                WdfTimerStart(ctx->timer, WDF_REL_TIMEOUT_IN_MS(5));
            }
            WdfRequestComplete(request, status);
            return;
        }
        case kMapTwice: {
            std::uint64_t* out;
            NTSTATUS status = WdfRequestRetrieveOutputBuffer(
                request, 16, reinterpret_cast<PVOID*>(&out), nullptr);
            for (int i = 0; NT_SUCCESS(status) && i < 2; ++i) {
                if (!fc->views[i])
                    fc->views[i] = MmMapLockedPagesSpecifyCache(ctx->areaMdl, UserMode, MmCached,
                                                                nullptr, FALSE, NormalPagePriority);
                if (!fc->views[i])
                    status = STATUS_INSUFFICIENT_RESOURCES;
                else
                    out[i] = reinterpret_cast<std::uint64_t>(fc->views[i]);
            }
            ctx->area[0] = 0x5A;
            WdfRequestCompleteWithInformation(request, status, NT_SUCCESS(status) ? 16 : 0);
            return;
        }
        case kUnmap:
            UnmapViews(WdfRequestGetFileObject(request));
            WdfRequestComplete(request, STATUS_SUCCESS);
            return;
    }
    NTSTATUS status = WdfRequestForwardToIoQueue(request, WdfDeviceGetDefaultQueue(device));
    if (!NT_SUCCESS(status)) WdfRequestComplete(request, status);
}

// Records how one transfer ended. Order starts at 0, so the first to complete gets 0, the next 1,
// whatever their index in the batch.
void IsoComplete(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                 WDFCONTEXT) {
    IsoSlot* slot = GetIsoSlot(request);
    IsoBatch* batch = slot->batch;
    IsoResult* result = slot->result;
    DeviceContext* ctx = GetDeviceContext(batch->device);
    result->status = params->IoStatus.Status;
    result->urbStatus = params->Parameters.Usb.Completion->UsbdStatus;
    result->startFrame = slot->urb->StartFrame;
    result->packet0Length = IsoPacketAt(slot->urb, 0)->Length;
    result->completionOrder = static_cast<std::uint32_t>(batch->order++);
    result->completedAt = CurrentFrame(ctx);
    result->irql = KeGetCurrentIrql();
    if (slot->urb->TransferFlags & USBD_TRANSFER_DIRECTION_IN)
        std::memcpy(&result->stampFrame, static_cast<PUCHAR>(slot->urb->TransferBuffer), 4);
    // Must stay the last step: once done is set, RunIso can wake, delete the requests and let the
    // batch and buffers go out of scope.
    if (--batch->remaining == 0) KeSetEvent(&batch->done, 0, FALSE);
}

// Sends up to 8 back-to-back isochronous transfers and blocks until all have ended. The return
// value covers set-up only; the outcome of each transfer is in results, which must have room for
// count entries.
NTSTATUS RunIso(WDFDEVICE device, const IsoRequest& in, IsoResult* results) {
    DeviceContext* ctx = GetDeviceContext(device);
    if (in.count == 0 || in.count > 8 || in.frames == 0 || in.frames > 50)
        return STATUS_INVALID_PARAMETER;
    WDFUSBPIPE pipe = in.out ? ctx->isoOut : ctx->isoIn;
    IsoBatch batch{};
    KeInitializeEvent(&batch.done, NotificationEvent, FALSE);
    batch.remaining = static_cast<LONG>(in.count);
    batch.device = device;
    // High speed has 8 microframes in each 1 ms frame, with one packet for each. For example,
    // frames = 10 on the inbound pipe gives 80 packets of 336 bytes, so 26880 bytes per transfer.
    ULONG packets = 8 * in.frames;
    ULONG packetBytes = in.out ? 240 : 336;
    // These vectors own the URB and data memory that the requests point to, so they have to
    // outlive every request sent below.
    std::vector<std::vector<UCHAR>> urbs(in.count), buffers(in.count);
    std::vector<WDFREQUEST> requests(in.count);
    // Read before the URBs are built, so startOffset also has to cover the time spent in the loop
    // below. The addition is unsigned and wraps, which lets a negative offset give an earlier
    // frame.
    ULONG start = CurrentFrame(ctx) + static_cast<ULONG>(in.startOffset);
    for (ULONG t = 0; t < in.count; ++t) {
        urbs[t].assign(GetIsoUrbSize(packets), 0);
        // The fill differs per transfer: 0xA0 for the first, 0xA1 for the second, and so on.
        buffers[t].assign(packets * packetBytes, static_cast<UCHAR>(0xA0 + t));
        auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbs[t].data());
        urb->Hdr.Length = static_cast<USHORT>(GetIsoUrbSize(packets));
        urb->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        urb->PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(pipe);
        urb->TransferFlags = in.out ? USBD_TRANSFER_DIRECTION_OUT : USBD_TRANSFER_DIRECTION_IN;
        urb->TransferBuffer = buffers[t].data();
        urb->TransferBufferLength = packets * packetBytes;
        urb->NumberOfPackets = packets;
        // Each transfer starts where the previous one ends. With start = 1000 and frames = 10, the
        // transfers begin at 1000, 1010 and 1020.
        urb->StartFrame = start + t * in.frames;
        for (ULONG k = 0; k < packets; ++k) {
            IsoPacketAt(urb, k)->Offset = k * packetBytes;
            IsoPacketAt(urb, k)->Length = packetBytes;
            // The second byte of each outbound packet carries its index modulo 256, so packet 300
            // is marked 44. The first byte keeps the fill value.
            if (in.out) buffers[t][k * packetBytes + 1] = static_cast<UCHAR>(k);
        }
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, IsoSlot);
        NTSTATUS status = WdfRequestCreate(&attributes, WdfDeviceGetIoTarget(device), &requests[t]);
        if (!NT_SUCCESS(status)) return status;
        WDFMEMORY memory;
        WDF_OBJECT_ATTRIBUTES memoryAttributes;
        WDF_OBJECT_ATTRIBUTES_INIT(&memoryAttributes);
        memoryAttributes.ParentObject = requests[t];
        // Wraps the URB without copying it. The memory object is parented to the request and is
        // deleted with it, while the bytes stay with urbs.
        WdfMemoryCreatePreallocated(&memoryAttributes, urbs[t].data(), urbs[t].size(), &memory);
        *GetIsoSlot(requests[t]) = IsoSlot{&batch, &results[t], urb};
        status = WdfUsbTargetPipeFormatRequestForUrb(pipe, requests[t], memory, nullptr);
        if (!NT_SUCCESS(status)) return status;
        WdfRequestSetCompletionRoutine(requests[t], IsoComplete, nullptr);
    }
    // Sending is a separate pass, so all requests are formatted before the first goes out and
    // little time passes between sends.
    for (ULONG t = 0; t < in.count; ++t) {
        WDF_REQUEST_SEND_OPTIONS options;
        WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
        WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(kIsoTimeoutMs));
        if (!WdfRequestSend(requests[t], WdfDeviceGetIoTarget(device), &options)) {
            // When the send fails, the completion routine does not run, so its status and its
            // share of the countdown are handled here. Otherwise the wait below would never end.
            results[t].status = WdfRequestGetStatus(requests[t]);
            if (--batch.remaining == 0) KeSetEvent(&batch.done, 0, FALSE);
        }
    }
    // Has no time limit of its own. The send timeout cancels a stuck request, and a cancelled
    // request still completes and counts down.
    KeWaitForSingleObject(&batch.done, Executive, KernelMode, FALSE, nullptr);
    for (WDFREQUEST request : requests) WdfObjectDelete(request);
    return STATUS_SUCCESS;
}

// Handles the codes forwarded by InCallerContext. Each case completes its request exactly once: it
// either does so and returns, or breaks to the common completion at the end.
void DeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength, size_t inputLength,
                   ULONG code) {
    WDFDEVICE device = WdfIoQueueGetDevice(queue);
    DeviceContext* ctx = GetDeviceContext(device);
    PVOID in = nullptr;
    PVOID out = nullptr;
    switch (code) {
        case kEcho: {
            // At least one input byte is required, and the output must hold all of the input: a
            // 5-byte input needs 5 bytes of output space and returns 5.
            NTSTATUS status = WdfRequestRetrieveInputBuffer(request, 1, &in, nullptr);
            if (NT_SUCCESS(status))
                status = WdfRequestRetrieveOutputBuffer(request, inputLength, &out, nullptr);
            // Input and output share the system buffer: the echo is already in place.
            WdfRequestCompleteWithInformation(request, status,
                                              NT_SUCCESS(status) ? inputLength : 0);
            return;
        }
        case kWhoRunsQueue:
            Report(request);
            return;
        case kIso: {
            NTSTATUS status =
                WdfRequestRetrieveInputBuffer(request, sizeof(IsoRequest), &in, nullptr);
            if (!NT_SUCCESS(status)) break;
            // Copied out because input and output share one buffer, which is later overwritten
            // with results.
            IsoRequest copy;
            std::memcpy(&copy, in, sizeof copy);
            // The caller's output buffer has to hold one IsoResult per transfer. This is checked
            // before the results vector is sized from the same count.
            status = WdfRequestRetrieveOutputBuffer(request, copy.count * sizeof(IsoResult), &out,
                                                    nullptr);
            if (!NT_SUCCESS(status)) {
                WdfRequestComplete(request, status);
                return;
            }
            std::vector<IsoResult> results(copy.count);
            status = RunIso(device, copy, results.data());
            // Results are returned whatever RunIso reports. Entries it never reached keep their
            // initial values.
            std::memcpy(out, results.data(), results.size() * sizeof(IsoResult));
            WdfRequestCompleteWithInformation(request, status, results.size() * sizeof(IsoResult));
            return;
        }
        case kHidi: {
            NTSTATUS status = WdfRequestRetrieveInputBuffer(request, 64, &in, nullptr);
            if (NT_SUCCESS(status))
                status = WdfRequestRetrieveOutputBuffer(request, 64, &out, nullptr);
            if (!NT_SUCCESS(status)) break;
            UCHAR packet[64];
            std::memcpy(packet, in, 64);
            // The count is taken before the write, so a reply that arrives during the write is
            // still seen as new. Clearing the event afterwards loses nothing, because the loop
            // checks the count before it first waits.
            WdfSpinLockAcquire(ctx->lock);
            ULONG before = ctx->packetCount;
            WdfSpinLockRelease(ctx->lock);
            KeClearEvent(&ctx->packetEvent);
            WDF_MEMORY_DESCRIPTOR descriptor;
            WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&descriptor, packet, 64);
            WDF_REQUEST_SEND_OPTIONS options;
            WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
            WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options,
                                                 WDF_REL_TIMEOUT_IN_MS(kHidiWriteTimeoutMs));
            ULONG written = 0;
            status = WdfUsbTargetPipeWriteSynchronously(ctx->hidiOut, nullptr, &options,
                                                        &descriptor, &written);
            if (NT_SUCCESS(status)) {
                LARGE_INTEGER timeout;
                timeout.QuadPart = WDF_REL_TIMEOUT_IN_MS(50);
                // The count decides, and the event only wakes the loop. If before is 7 and the
                // reader has moved it to 8, the packet is copied at once without waiting. What is
                // returned is the latest packet, not necessarily the first one since the write.
                for (;;) {
                    WdfSpinLockAcquire(ctx->lock);
                    bool arrived = ctx->packetCount != before;
                    if (arrived) std::memcpy(out, ctx->lastPacket, 64);
                    WdfSpinLockRelease(ctx->lock);
                    if (arrived) break;
                    // The 50 ms are relative and start again with each wait.
                    if (KeWaitForSingleObject(&ctx->packetEvent, Executive, KernelMode, FALSE,
                                              &timeout) == STATUS_TIMEOUT) {
                        status = STATUS_IO_TIMEOUT;
                        break;
                    }
                    // Cleared before the count is checked again. A packet landing between the
                    // wake-up and this line is therefore found by the next check, even though its
                    // signal is wiped.
                    KeClearEvent(&ctx->packetEvent);
                }
            }
            WdfRequestCompleteWithInformation(request, status, NT_SUCCESS(status) ? 64 : 0);
            return;
        }
        case kFrame: {
            NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, 4, &out, nullptr);
            if (NT_SUCCESS(status)) {
                ULONG frame = CurrentFrame(ctx);
                std::memcpy(out, &frame, 4);
            }
            WdfRequestCompleteWithInformation(request, status, NT_SUCCESS(status) ? 4 : 0);
            return;
        }
        default:
            WdfRequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
            return;
    }
    (void)outputLength;
    // Reached by the break in kIso and kHidi when a buffer could not be retrieved. Whatever the
    // retrieval status was, the caller sees this one.
    WdfRequestComplete(request, STATUS_BUFFER_TOO_SMALL);
}

}  // namespace

NTSTATUS MiniDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    Note("entry");
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, DeviceAdd);
    return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

void HoldNextPacket(machine::Event* entered, machine::Time hold) {
    gHold.store(hold);
    gHoldEntered.store(entered);
}

// Returns a copy made under the lock, so the caller can walk it while callbacks go on adding
// entries.
std::vector<std::string> Journal() {
    std::lock_guard guard(gJournalLock);
    return gJournal;
}

void ClearJournal() {
    std::lock_guard guard(gJournalLock);
    gJournal.clear();
}

}  // namespace minidriver
