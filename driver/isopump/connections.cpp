// Client connections: one per open handle, numbered at open. The control codes that map
// memory, look up handles or inspect the calling thread run in the caller's thread; the others
// come through the default queue. DispatchIoControl is the single place that completes them.
#include <cstring>

#include "driver/isopump/isopump.h"

namespace isopump {
namespace {

bool RunsInCallerContext(ULONG code) {
    return code == kIoCtlNegotiateThreadPriority || code == kIoCtlInitBuffers ||
           code == kIoCtlSaveElevatedPriority || code == kIoCtlGetAsioInfo ||
           code == kIoCtlDisposeOfBuffers || code == kIoCtlSetupMidiEvent;
}

// Looks up an event handle of the calling process as a user-mode caller's handle.
NTSTATUS ReferenceClientEvent(std::uint64_t handle, PKEVENT* event) {
    PVOID object = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)),
                                  SYNCHRONIZE, *ExEventObjectType, UserMode, &object, nullptr);
    *event = static_cast<PKEVENT>(object);
    return status;
}

// Removes a MIDI event from the device's table (found by identity); mainLock held.
void RemoveMidiEvent(DeviceContext* ctx, PKEVENT event) {
    for (ULONG i = 0; i < ctx->midiEventCount; ++i) {
        if (ctx->midiEvents[i] != event) continue;
        for (ULONG j = i + 1; j < ctx->midiEventCount; ++j) ctx->midiEvents[j - 1] = ctx->midiEvents[j];
        ctx->midiEvents[--ctx->midiEventCount] = nullptr;
        return;
    }
}

// Makes sure the handle holds a view of an area in the calling process and returns that view
// (null when the area cannot be mapped); *mapped tells whether this call made it. mainLock
// guards the handle's views but is not held while mapping: when two calls of one handle map
// at once, the view recorded first is kept and the other one unmapped again.
PVOID HoldView(DeviceContext* ctx, PVOID* slot, PMDL mdl, bool* mapped) {
    *mapped = false;
    WdfSpinLockAcquire(ctx->mainLock);
    PVOID view = *slot;
    WdfSpinLockRelease(ctx->mainLock);
    if (view) return view;
    PVOID fresh = MapIntoCaller(mdl);
    if (!fresh) return nullptr;
    WdfSpinLockAcquire(ctx->mainLock);
    view = *slot;
    if (!view) {
        *slot = view = fresh;
        *mapped = true;
    }
    WdfSpinLockRelease(ctx->mainLock);
    if (!*mapped) MmUnmapLockedPages(fresh, mdl);
    return view;
}

BufferClientRecord* FindBufferClient(DeviceContext* ctx, ULONG clientId) {
    for (ULONG i = 0; i < ctx->bufferClientCount; ++i)
        if (ctx->bufferClients[i].clientId == clientId) return &ctx->bufferClients[i];
    return nullptr;
}

// The device instance is going away. Decided by the driver's own flags: the status block's
// isStale is there for the clients, and any client can write it.
bool GoingAway(DeviceContext* ctx) {
    WdfSpinLockAcquire(ctx->mainLock);
    bool away = ctx->isRemoving || ctx->isStale;
    WdfSpinLockRelease(ctx->mainLock);
    return away;
}

struct Completion {
    NTSTATUS status;
    ULONG_PTR bytes;
};

Completion GetClientId(WDFREQUEST request, FileContext* file) {
    PVOID out;
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(GetClientIdOutput), &out, nullptr);
    if (!NT_SUCCESS(status)) return {status, 0};
    GetClientIdOutput reply{file->clientId};
    std::memcpy(out, &reply, sizeof reply);
    return {STATUS_SUCCESS, sizeof reply};
}

Completion GetAsioInfo(DeviceContext* ctx, WDFREQUEST request, FileContext* file) {
    PVOID out;
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(GetAsioInfoOutput), &out, nullptr);
    if (!NT_SUCCESS(status)) return {status, 0};
    bool mapped;
    PVOID view = HoldView(ctx, &file->asioInfoView, ctx->asioInfoMdl, &mapped);
    if (!view) return {STATUS_INSUFFICIENT_RESOURCES, 0};
    GetAsioInfoOutput reply{reinterpret_cast<std::uint64_t>(view)};
    std::memcpy(out, &reply, sizeof reply);
    return {STATUS_SUCCESS, sizeof reply};
}

// Registers the handle's buffers; the handle is claimed (registeringBuffers) meanwhile.
Completion RegisterBuffers(DeviceContext* ctx, WDFREQUEST request, FileContext* file) {
    WdfSpinLockAcquire(ctx->mainLock);
    ApplyBlockSize(ctx);
    bool wasEnabled = ctx->streamingEnabled != 0;
    bool full = ctx->bufferClientCount >= kMaxBufferClients;
    WdfSpinLockRelease(ctx->mainLock);
    if (full) return {STATUS_INVALID_DEVICE_REQUEST, 0};

    PVOID in;
    NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(InitBuffersInput), &in, nullptr);
    if (!NT_SUCCESS(status)) return {status, 0};
    InitBuffersInput input;  // read before the output overwrites the shared buffer
    std::memcpy(&input, in, sizeof input);

    struct {
        PVOID* view;
        PMDL mdl;
        PVOID mapped;  // the view this call made, or null
    } views[] = {{&file->unclippedView, ctx->unclippedRing.mdl, nullptr},
                 {&file->clippedView, ctx->clippedRing.mdl, nullptr},
                 {&file->recordView, ctx->recordArea.mdl, nullptr},
                 {&file->asioInfoView, ctx->asioInfoMdl, nullptr}};
    // Views mapped before a failure from here to the event lookup stay with the handle until
    // it is disposed or closed.
    for (auto& v : views) {
        bool mapped;
        PVOID view = HoldView(ctx, v.view, v.mdl, &mapped);
        if (!view) return {STATUS_INSUFFICIENT_RESOURCES, 0};
        if (mapped) v.mapped = view;
    }

    PVOID out;
    status = WdfRequestRetrieveOutputBuffer(request, sizeof(InitBuffersOutput), &out, nullptr);
    if (!NT_SUCCESS(status)) return {status, 0};

    PKEVENT event = nullptr;
    status = ReferenceClientEvent(input.bufferReadyEvent, &event);
    if (!NT_SUCCESS(status)) return {status, 0};

    // The table is checked again now that it is held: other handles may have taken the last
    // places since the check above. A registration that finds no place, or finds its views
    // gone or a record of this handle already there, takes back what it did.
    InitBuffersOutput reply{};
    PVOID undo[4] = {};
    WdfSpinLockAcquire(ctx->mainLock);
    bool refused = ctx->bufferClientCount >= kMaxBufferClients ||
                   FindBufferClient(ctx, file->clientId) != nullptr || file->bufferReadyEvent ||
                   !file->unclippedView || !file->clippedView || !file->recordView ||
                   !file->asioInfoView;
    if (refused) {
        for (int i = 0; i < 4; ++i) {
            if (!views[i].mapped || *views[i].view != views[i].mapped) continue;
            undo[i] = views[i].mapped;
            *views[i].view = nullptr;
        }
    } else {
        ULONG slot = 0;
        for (; slot < kMaxBufferClients; ++slot) {
            bool taken = false;
            for (ULONG i = 0; i < ctx->bufferClientCount; ++i)
                if (ctx->bufferClients[i].clientSlotIndex == slot) taken = true;
            if (!taken) break;
        }
        file->bufferReadyEvent = event;
        ctx->bufferClients[ctx->bufferClientCount++] =
            BufferClientRecord{file->clientId, slot, nullptr, event, 0};
        reply.clientSlotIndex = slot;
        reply.recordBuffers = reinterpret_cast<std::uint64_t>(file->recordView);
        reply.clippedJoinedPlayback = reinterpret_cast<std::uint64_t>(file->clippedView);
        reply.unclippedJoinedPlayback = reinterpret_cast<std::uint64_t>(file->unclippedView);
        reply.asioInfo = reinterpret_cast<std::uint64_t>(file->asioInfoView);
    }
    WdfSpinLockRelease(ctx->mainLock);
    if (refused) {
        ObDereferenceObject(event);
        for (int i = 0; i < 4; ++i)
            if (undo[i]) MmUnmapLockedPages(undo[i], views[i].mdl);
        return {STATUS_INVALID_DEVICE_REQUEST, 0};
    }
    std::memcpy(out, &reply, sizeof reply);

    WdfSpinLockAcquire(ctx->mainLock);
    if (!wasEnabled || ctx->bufferClientCount == 1) SetStreamingEnabled(ctx, true);
    WdfSpinLockRelease(ctx->mainLock);
    StartStreamTimer(ctx, kStreamTimerShort);
    return {STATUS_SUCCESS, sizeof reply};
}

Completion InitBuffers(DeviceContext* ctx, WDFREQUEST request, FileContext* file) {
    if (!NT_SUCCESS(CreateStreamAreas(ctx))) return {STATUS_INVALID_DEVICE_REQUEST, 0};
    if (ctx->singleInterfaceMode) return {STATUS_INVALID_DEVICE_REQUEST, 0};
    // One registration per handle: a handle with buffers is refused, and so is a second call
    // that comes while the first is still under way.
    WdfSpinLockAcquire(ctx->mainLock);
    bool refused = file->clippedView || file->registeringBuffers;
    if (!refused) file->registeringBuffers = 1;
    WdfSpinLockRelease(ctx->mainLock);
    if (refused) return {STATUS_INVALID_DEVICE_REQUEST, 0};
    Completion result = RegisterBuffers(ctx, request, file);
    WdfSpinLockAcquire(ctx->mainLock);
    file->registeringBuffers = 0;
    WdfSpinLockRelease(ctx->mainLock);
    return result;
}

Completion SetupMidiEvent(DeviceContext* ctx, WDFREQUEST request, FileContext* file) {
    PVOID in;
    NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(SetupMidiEventInput), &in, nullptr);
    if (!NT_SUCCESS(status)) return {status, 0};
    SetupMidiEventInput input;
    std::memcpy(&input, in, sizeof input);
    PKEVENT event = nullptr;
    status = ReferenceClientEvent(input.midiDataReadyEvent, &event);
    if (!NT_SUCCESS(status)) return {status, 0};

    PKEVENT previous = nullptr;
    bool full = false;
    WdfSpinLockAcquire(ctx->mainLock);
    if (file->midiEvent) {
        previous = file->midiEvent;
        RemoveMidiEvent(ctx, previous);
        file->midiEvent = nullptr;
    }
    if (ctx->midiEventCount >= kMaxMidiEvents) {
        full = true;
    } else {
        ctx->midiEvents[ctx->midiEventCount++] = event;
        file->midiEvent = event;
    }
    WdfSpinLockRelease(ctx->mainLock);
    if (previous) ObDereferenceObject(previous);
    if (full) {
        ObDereferenceObject(event);
        return {STATUS_INVALID_DEVICE_REQUEST, 0};
    }
    return {STATUS_SUCCESS, 0};
}

Completion NegotiateThreadPriority(DeviceContext* ctx, WDFREQUEST request, FileContext* file) {
    if (ctx->singleInterfaceMode) return {STATUS_INVALID_DEVICE_REQUEST, 0};
    PVOID in;
    PVOID out;
    NTSTATUS status =
        WdfRequestRetrieveInputBuffer(request, sizeof(NegotiateThreadPriorityInput), &in, nullptr);
    if (NT_SUCCESS(status))
        status = WdfRequestRetrieveOutputBuffer(request, sizeof(NegotiateThreadPriorityOutput), &out,
                                                nullptr);
    if (!NT_SUCCESS(status)) return {status, 0};
    NegotiateThreadPriorityInput input;
    std::memcpy(&input, in, sizeof input);
    NegotiateThreadPriorityOutput reply{0, 0};

    // The scan reads only the caller's own thread record: nothing the client sends chooses
    // the offset.
    PKTHREAD thread = KeGetCurrentThread();
    const volatile UCHAR* record = reinterpret_cast<const volatile UCHAR*>(thread);
    bool found = false;
    for (;;) {
        UCHAR candidate = record[file->priorityCandidate];
        KPRIORITY priority = KeQueryPriorityThread(thread);
        if (candidate == static_cast<UCHAR>(priority)) {
            found = true;
            break;
        }
        if (file->priorityCandidate > 768) break;
        ++file->priorityCandidate;
        reply.needsRestart = 1;
    }
    reply.priorityOffset = file->priorityCandidate;
    if (!found) return {STATUS_UNSUCCESSFUL, 0};
    if (input.isFinalStep) {
        WdfSpinLockAcquire(ctx->mainLock);
        ctx->priorityOffset = file->priorityCandidate;
        ctx->priorityOffsetCommitted = 1;
        ctx->asioInfo->priorityOffsetKnown = 1;
        WdfSpinLockRelease(ctx->mainLock);
    }
    std::memcpy(out, &reply, sizeof reply);
    return {STATUS_SUCCESS, sizeof reply};
}

Completion SaveElevatedPriority(DeviceContext* ctx, FileContext* file) {
    PKTHREAD previous = nullptr;
    WdfSpinLockAcquire(ctx->mainLock);
    if (!ctx->priorityOffsetCommitted) {
        WdfSpinLockRelease(ctx->mainLock);
        return {STATUS_INVALID_PARAMETER, 0};
    }
    if (BufferClientRecord* record = FindBufferClient(ctx, file->clientId)) {
        PKTHREAD thread = KeGetCurrentThread();
        ObReferenceObject(thread);
        previous = record->boostThread;
        record->boostThread = thread;
    }
    WdfSpinLockRelease(ctx->mainLock);
    if (previous) ObDereferenceObject(previous);
    return {STATUS_SUCCESS, 0};
}

Completion SendDeviceMessage(DeviceContext* ctx, WDFREQUEST request, FileContext* file) {
    PVOID in;
    PVOID out;
    NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(SendDeviceMessageInput), &in, nullptr);
    if (NT_SUCCESS(status))
        status = WdfRequestRetrieveOutputBuffer(request, sizeof(SendDeviceMessageOutput), &out, nullptr);
    if (!NT_SUCCESS(status)) return {status, 0};
    SendDeviceMessageInput message;  // the request leaves the shared buffer before the reply goes in
    std::memcpy(&message, in, sizeof message);
    UCHAR reply[kDeviceMessageReplyBytes] = {};
    bool ok = HandleDeviceMessage(ctx, file, message, reply);
    std::memcpy(out, reply, sizeof reply);
    return {ok ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR, sizeof reply};
}

}  // namespace

void EvtDeviceFileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT fileObject) {
    DeviceContext* ctx = GetDeviceContext(device);
    FileContext* file = GetFileContext(fileObject);
    std::memset(static_cast<void*>(file), 0, sizeof *file);
    WdfSpinLockAcquire(ctx->mainLock);
    file->clientId = ctx->nextClientId++;
    WdfSpinLockRelease(ctx->mainLock);
    WdfRequestComplete(request, STATUS_SUCCESS);
}

void EvtFileCleanup(WDFFILEOBJECT fileObject) {
    DeviceContext* ctx = GetDeviceContext(WdfFileObjectGetDevice(fileObject));
    ReleaseClientConnection(ctx, GetFileContext(fileObject));
}

void ReleaseClientConnection(DeviceContext* ctx, FileContext* file) {
    PKEVENT releaseEvents[2] = {};
    PKTHREAD releaseThread = nullptr;
    WdfSpinLockAcquire(ctx->mainLock);
    PVOID views[4] = {file->recordView, file->clippedView, file->unclippedView, file->asioInfoView};
    PMDL mdls[4] = {ctx->recordArea.mdl, ctx->clippedRing.mdl, ctx->unclippedRing.mdl,
                    ctx->asioInfoMdl};
    file->recordView = file->clippedView = file->unclippedView = file->asioInfoView = nullptr;
    if (file->bufferReadyEvent) {
        for (ULONG i = 0; i < ctx->bufferClientCount; ++i) {
            BufferClientRecord& record = ctx->bufferClients[i];
            if (record.clientId != file->clientId) continue;
            releaseThread = record.boostThread;
            for (ULONG j = i + 1; j < ctx->bufferClientCount; ++j)
                ctx->bufferClients[j - 1] = ctx->bufferClients[j];
            ctx->bufferClients[--ctx->bufferClientCount] = BufferClientRecord{};
            if (ctx->bufferClientCount == 0) SetStreamingEnabled(ctx, false);
            // Woken after the switch: the departing client sees the stream as it leaves it.
            KeSetEvent(file->bufferReadyEvent, IO_NO_INCREMENT, FALSE);
            break;
        }
        // The reference goes whether or not a record was made for it.
        releaseEvents[0] = file->bufferReadyEvent;
        file->bufferReadyEvent = nullptr;
    }
    if (file->midiEvent) {
        KeSetEvent(file->midiEvent, IO_NO_INCREMENT, FALSE);
        RemoveMidiEvent(ctx, file->midiEvent);
        releaseEvents[1] = file->midiEvent;
        file->midiEvent = nullptr;
    }
    WdfSpinLockRelease(ctx->mainLock);
    for (PKEVENT event : releaseEvents)
        if (event) ObDereferenceObject(event);
    if (releaseThread) ObDereferenceObject(releaseThread);
    for (int i = 0; i < 4; ++i)
        if (views[i]) MmUnmapLockedPages(views[i], mdls[i]);
}

void MarkStale(DeviceContext* ctx) {
    ctx->isStale = 1;
    ctx->asioInfo->isStale = 1;
}

void EvtIoInCallerContext(WDFDEVICE device, WDFREQUEST request) {
    DeviceContext* ctx = GetDeviceContext(device);
    WDF_REQUEST_PARAMETERS params;
    WDF_REQUEST_PARAMETERS_INIT(&params);
    WdfRequestGetParameters(request, &params);
    ULONG code = params.Parameters.DeviceIoControl.IoControlCode;
    if (params.Type == WdfRequestTypeDeviceControl && RunsInCallerContext(code)) {
        DispatchIoControl(request, params.Parameters.DeviceIoControl.OutputBufferLength,
                          params.Parameters.DeviceIoControl.InputBufferLength, code);
        return;
    }
    // A device that is going away completes its requests here, as DispatchIoControl would:
    // its queue may no longer take them.
    if (GoingAway(ctx)) {
        WdfRequestComplete(request, STATUS_INVALID_HANDLE);
        return;
    }
    NTSTATUS status = WdfRequestForwardToIoQueue(request, ctx->defaultQueue);
    if (!NT_SUCCESS(status))
        WdfRequestComplete(request, GoingAway(ctx) ? STATUS_INVALID_HANDLE : status);
}

void EvtIoDeviceControl(WDFQUEUE, WDFREQUEST request, size_t outputLength, size_t inputLength,
                        ULONG code) {
    DispatchIoControl(request, outputLength, inputLength, code);
}

void DispatchIoControl(WDFREQUEST request, size_t, size_t, ULONG code) {
    WDFFILEOBJECT fileObject = WdfRequestGetFileObject(request);
    DeviceContext* ctx = GetDeviceContext(WdfFileObjectGetDevice(fileObject));
    FileContext* file = GetFileContext(fileObject);
    Completion result{STATUS_INVALID_DEVICE_REQUEST, 0};
    if (GoingAway(ctx)) {
        result = {STATUS_INVALID_HANDLE, 0};
    } else {
        switch (code) {
            case kIoCtlGetClientId: result = GetClientId(request, file); break;
            case kIoCtlGetAsioInfo: result = GetAsioInfo(ctx, request, file); break;
            case kIoCtlInitBuffers: result = InitBuffers(ctx, request, file); break;
            case kIoCtlDisposeOfBuffers:
                ReleaseClientConnection(ctx, file);
                result = {STATUS_SUCCESS, 0};
                break;
            case kIoCtlSetupMidiEvent: result = SetupMidiEvent(ctx, request, file); break;
            case kIoCtlNegotiateThreadPriority: result = NegotiateThreadPriority(ctx, request, file); break;
            case kIoCtlSaveElevatedPriority: result = SaveElevatedPriority(ctx, file); break;
            case kIoCtlSendDeviceMessage: result = SendDeviceMessage(ctx, request, file); break;
            default: break;
        }
    }
    WdfRequestCompleteWithInformation(request, result.status, result.bytes);
}

}  // namespace isopump
