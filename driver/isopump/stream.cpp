// The isochronous streams: the transfer pool, switching streaming on and off, block sizes and
// restarts, scheduling capture transfers on USB frames, their completions (which assemble blocks
// and send the answering playback transfers) and the stream timer that restarts an idle stream.
#include "driver/isopump/isopump.h"

namespace isopump {
namespace {

// Wakes and raises the buffer clients at every completed block.
class DeviceBlockClients final : public BlockClients {
public:
    // Holds only the pointer; CaptureTransferComplete builds one on its stack for each transfer
    // and hands it to TransferBlockSamples.
    explicit DeviceBlockClients(DeviceContext* ctx) : ctx_(ctx) {}
    // Runs with mainLock held, because CaptureTransferComplete keeps the lock across block
    // assembly. It must therefore not wait or take mainLock itself.
    void BlockCompleted(AsioInfo* info) override {
        // With no client registered kernelTime keeps its previous value.
        if (ctx_->bufferClientCount == 0) return;
        const ULONGLONG now = KeQueryInterruptTime();
        // The time is published before any client wakes: a client sets its next deadline from
        // it, and an older value would let that deadline pass before the next block.
        info->kernelTime = now;
        for (ULONG i = 0; i < ctx_->bufferClientCount; ++i) {
            // The modulo keeps the deadline lookup inside the array of kMaxBufferClients entries
            // whatever index the record holds.
            BufferClientRecord& record = ctx_->bufferClients[i];
            // A client that stopped refreshing its deadline is no longer raised.
            ULONGLONG deadline = info->clientDeadline[record.clientSlotIndex % kMaxBufferClients];
            // The priority goes up before the event is set, so the thread already has it when it
            // wakes. Deadline and now are both compared as interrupt time; a record without a
            // thread is still signalled below.
            if (info->disablePriorityBoost == 0 && record.boostThread && now < deadline)
                KeSetPriorityThread(record.boostThread, HIGH_PRIORITY);
            KeSetEvent(record.bufferReadyEvent, kEventIncrement, FALSE);
        }
    }

private:
    DeviceContext* ctx_;
};

// Lays out and formats the slot's request of one direction for `frames` USB frames (a capture
// transfer starting in USB frame startFrame). When it cannot be formatted the request is not
// sent and the slot is released: a playback slot here, a capture slot by the caller.
NTSTATUS BuildIsoTransfer(DeviceContext* ctx, ULONG slot, bool capture, ULONG frames,
                          ULONG startFrame) {
    // Each slot owns one request per direction and uses it again and again, so the caller must
    // hold the slot (readInFlight or writePending) before coming here.
    WDFREQUEST request = capture ? ctx->readRequests[slot] : ctx->writeRequests[slot];
    WDF_REQUEST_REUSE_PARAMS reuse;
    WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    // A request the driver created has to be reinitialised before it can be formatted and sent
    // again.
    WdfRequestReuse(request, &reuse);

    // For playback the buffer, packet size and start frame stay zero here; block assembly fills
    // them into the request block afterwards.
    IsoTransferLayout layout{};
    layout.pipe = WdfUsbTargetPipeWdmGetPipeHandle(capture ? ctx->capturePipe : ctx->playbackPipe);
    layout.capture = capture;
    layout.frames = frames;
    if (capture) {
        // Every slot receives into its own fixed slice of the pool, so transfers in flight never
        // share receive memory.
        layout.buffer = ctx->captureDataPool + kCaptureSliceBytes * slot;
        layout.packetBytes = kCapturePacketBytes;
        layout.startFrame = startFrame;
    }
    // This status stands when LayOutIsoTransfer returns 0, which happens for a frame count outside
    // 1 to 128 or a block larger than kIsoUrbBytes.
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (LayOutIsoTransfer(layout, capture ? ReadUrb(ctx, slot) : WriteUrb(ctx, slot),
                          kIsoUrbBytes) != 0) {
        WDFMEMORY memory = capture ? ctx->readTransferMemory[slot] : ctx->writeTransferMemory[slot];
        status = WdfUsbTargetPipeFormatRequestForUrb(capture ? ctx->capturePipe : ctx->playbackPipe,
                                                     request, memory, nullptr);
    }
    if (!NT_SUCCESS(status)) {
        if (!capture) ctx->writePending[slot] = 0;
        return status;
    }
    // No context is passed because each completion routine reads its slot number from the
    // request's own context.
    WdfRequestSetCompletionRoutine(
        request, capture ? CaptureTransferComplete : PlaybackTransferComplete, WDF_NO_CONTEXT);
    return STATUS_SUCCESS;
}

// The negative timeout is relative to the moment of sending. A transfer that hangs is cancelled
// after it and still reaches its completion routine, which gives the slot back.
void SendOptions(WDF_REQUEST_SEND_OPTIONS* options) {
    WDF_REQUEST_SEND_OPTIONS_INIT(options, 0);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(options, kTransferTimeout);
}

// Submits the slot's capture transfer (the slot's readInFlight is set); mainLock not held.
NTSTATUS SubmitCaptureTransfer(DeviceContext* ctx, ULONG slot) {
    WdfSpinLockAcquire(ctx->mainLock);
    BlockStream& s = ctx->stream;
    ULONG start = ctx->nextReadStartFrame;
    // A start of 0 means the next frame is not known, as after a restart or a bad start frame.
    // After more than 20 unproductive completions the remembered frame is no longer relied on
    // either, and the bus is asked again.
    if (start == 0 || s.unproductiveCompletions > 20) {
        WdfSpinLockRelease(ctx->mainLock);
        ULONG current = 0;
        NTSTATUS frameStatus =
            WdfUsbTargetDeviceRetrieveCurrentFrameNumber(ctx->usbDevice, &current);
        WdfSpinLockAcquire(ctx->mainLock);
        // The lead places the start a little ahead of the current frame, leaving time to submit.
        // If the query fails, start keeps the value it had.
        if (NT_SUCCESS(frameStatus)) start = current + kStartFrameLead;
    }
    // Computed after the lock is held again, so that it sees what other completions did to the
    // stream during the query.
    const ULONG frames =
        CaptureTransferFrames(s.smallBlockMode, s.blockFrames, s.framesInBlock, s.framesInFlight);
    NTSTATUS status = BuildIsoTransfer(ctx, slot, true, frames, start);
    if (!NT_SUCCESS(status)) {
        // Not sent: the slot is free again (it was not counted in flight yet).
        ctx->readInFlight[slot] = 0;
        WdfSpinLockRelease(ctx->mainLock);
        return status;
    }
    // The transfer is counted before it is sent. Its completion may run before WdfRequestSend
    // returns, and it subtracts these same amounts.
    s.framesInFlight += frames;
    // Transfers follow one another without a gap: one of 6 frames starting in frame 1000 makes the
    // next start in frame 1006. A start of 0 is not advanced, so the next submission asks for the
    // frame number again.
    if (start != 0) ctx->nextReadStartFrame = start + frames;
    ++ctx->readsInFlight;
    ctx->lastSubmittedSlot = slot;
    WdfSpinLockRelease(ctx->mainLock);

    RecordHistory(ctx->asioInfo, kStatReadFramesIndex, frames);

    WDF_REQUEST_SEND_OPTIONS options;
    SendOptions(&options);
    // When the send is refused the completion routine does not run, so the in-flight accounting
    // made above is taken back here.
    if (!WdfRequestSend(ctx->readRequests[slot], ctx->defaultTarget, &options)) {
        status = WdfRequestGetStatus(ctx->readRequests[slot]);
        WdfSpinLockAcquire(ctx->mainLock);
        --ctx->readsInFlight;
        ctx->readInFlight[slot] = 0;
        // The frames this transfer would have covered are not in flight either.
        ctx->stream.framesInFlight -= frames;
        WdfSpinLockRelease(ctx->mainLock);
        return status;
    }
    return STATUS_SUCCESS;
}

}  // namespace

// Creates a capture and a playback request for each slot, with memory objects that wrap the
// request blocks kept in the device context. A failure returns at once and leaves
// transferPoolCreated unset, with the objects of earlier slots still in place.
NTSTATUS CreateTransferPool(DeviceContext* ctx) {
    WDFIOTARGET target = WdfUsbTargetDeviceGetIoTarget(ctx->usbDevice);
    for (ULONG slot = 0; slot < kTransferSlots; ++slot) {
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, ReadRequestContext);
        NTSTATUS status = WdfRequestCreate(&attributes, target, &ctx->readRequests[slot]);
        if (!NT_SUCCESS(status)) return status;
        // The slot number travels in the request's context; it is how a completion finds its
        // request block, data slice and flags.
        GetReadRequestContext(ctx->readRequests[slot])->slot = slot;
        WDF_OBJECT_ATTRIBUTES memoryAttributes;
        WDF_OBJECT_ATTRIBUTES_INIT(&memoryAttributes);
        // As a child of the request, the memory object is deleted along with it. The bytes it
        // describes belong to the device context and are not freed by that.
        memoryAttributes.ParentObject = ctx->readRequests[slot];
        status = WdfMemoryCreatePreallocated(&memoryAttributes, ctx->readTransfers[slot],
                                             kIsoUrbBytes, &ctx->readTransferMemory[slot]);
        if (!NT_SUCCESS(status)) return status;

        WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, WriteRequestContext);
        status = WdfRequestCreate(&attributes, target, &ctx->writeRequests[slot]);
        if (!NT_SUCCESS(status)) return status;
        GetWriteRequestContext(ctx->writeRequests[slot])->slot = slot;
        memoryAttributes.ParentObject = ctx->writeRequests[slot];
        status = WdfMemoryCreatePreallocated(&memoryAttributes, ctx->writeTransfers[slot],
                                             kIsoUrbBytes, &ctx->writeTransferMemory[slot]);
        if (!NT_SUCCESS(status)) return status;
    }
    // Set only once every slot has both of its requests and both memory objects.
    ctx->transferPoolCreated = 1;
    return STATUS_SUCCESS;
}

// Wakes clients without a completed block, when streaming goes off or the stream restarts, so that
// none stays blocked on a buffer that is not coming. Unlike BlockCompleted it publishes no time
// and raises no priority.
void SignalBufferClients(DeviceContext* ctx) {
    for (ULONG i = 0; i < ctx->bufferClientCount; ++i)
        KeSetEvent(ctx->bufferClients[i].bufferReadyEvent, IO_NO_INCREMENT, FALSE);
}

// Keeps the driver's own flag and its copy in the status block in step. It neither cancels nor
// starts transfers: those in flight complete, and CaptureTransferComplete then submits no more
// because it finds streaming off.
void SetStreamingEnabled(DeviceContext* ctx, bool on) {
    ctx->streamingEnabled = on ? 1 : 0;
    if (ctx->asioInfo) ctx->asioInfo->isStreamingEnabled = on ? 1 : 0;
    if (!on) SignalBufferClients(ctx);
}

void ComputeStreamGeometry(DeviceContext* ctx) {
    BlockStream& s = ctx->stream;
    // ComputeGeometry divides by the block size, so nothing is computed before a size has been
    // set.
    if (s.blockFrames == 0 || s.blockBytesPerChannel == 0) return;
    std::int32_t overrides[kSchedulingOverrides];
    // The overrides lie in the shared block, so they are copied first and the whole computation
    // works from that one copy.
    for (std::size_t i = 0; i < kSchedulingOverrides; ++i)
        overrides[i] = ctx->asioInfo->schedulingOverride[i];
    StreamGeometry g = ComputeGeometry(s.blockFrames, overrides);
    s.smallBlockMode = g.smallBlockMode;
    s.ringBlockCount = g.ringBlockCount;
    s.latencyFrames = g.latencyFrames;
    s.latencyBytes = g.latencyBytes;
    ctx->latencySamples = g.latencySamples;
    ctx->maxReadsInFlight = g.maxReadsInFlight;
    ctx->asioInfo->ringBlockCount = static_cast<std::int32_t>(g.ringBlockCount);
    // RaiseFlag only adds bits, so a flag raised for one block size is not cleared here when a
    // later size fits.
    if (g.ringOverLimit) RaiseFlag(ctx->asioInfo, kGenericFlagRingOverLimit);
    if (g.latencyHalfRing) RaiseFlag(ctx->asioInfo, kGenericFlagLatencyHalfRing);
}

// Publishes the requested size and moves the stream towards it. Callers must treat state read
// before the call as stale, since the lock may have been released in between.
void ApplyBlockSize(DeviceContext* ctx) {
    const ULONG requested = ctx->requestedBlockFrames;
    const BlockSizeAction action =
        DecideBlockSize(requested, ctx->stream.blockFrames, ctx->readsInFlight);
    if (action == BlockSizeAction::kNone) return;
    ctx->asioInfo->blockFrames = static_cast<std::int32_t>(requested);
    ctx->asioInfo->sampleRate = static_cast<std::int32_t>(kStreamSampleRate);
    // While resetPending is set StartCaptureTransfers submits nothing, so the transfers in flight
    // run out. With none left, the next call from a completion or the timer gets kRestart and
    // queues the restart.
    if (action == BlockSizeAction::kDrain) ctx->stream.resetPending = 1;
    if (action != BlockSizeAction::kRestart) return;
    // QueueStreamRestart takes mainLock itself, and a spin lock cannot be acquired twice by its
    // holder.
    WdfSpinLockRelease(ctx->mainLock);
    QueueStreamRestart(ctx);
    WdfSpinLockAcquire(ctx->mainLock);
}

// Creates a work item for a single restart; the item deletes itself when it has run. No new item
// is made once the device is being removed.
NTSTATUS QueueStreamRestart(DeviceContext* ctx) {
    WdfSpinLockAcquire(ctx->mainLock);
    bool removing = ctx->isRemoving != 0;
    WdfSpinLockRelease(ctx->mainLock);
    if (removing) return STATUS_DEVICE_REMOVED;
    WDF_WORKITEM_CONFIG config;
    WDF_WORKITEM_CONFIG_INIT(&config, StreamRestartWorkItem);
    config.AutomaticSerialization = TRUE;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, WorkItemContext);
    attributes.ParentObject = ctx->device;
    WDFWORKITEM item;
    NTSTATUS status = WdfWorkItemCreate(&config, &attributes, &item);
    if (!NT_SUCCESS(status)) return status;
    GetWorkItemContext(item)->deviceContext = ctx;
    WdfSpinLockAcquire(ctx->mainLock);
    // Counted before the enqueue, because the item can run and count itself down before this
    // function returns.
    ++ctx->outstandingWorkItems;
    WdfSpinLockRelease(ctx->mainLock);
    WdfWorkItemEnqueue(item);
    return STATUS_SUCCESS;
}

void StreamRestartWorkItem(WDFWORKITEM item) {
    DeviceContext* ctx = GetWorkItemContext(item)->deviceContext;
    WdfSpinLockAcquire(ctx->mainLock);
    if (ctx->readsInFlight == 0 && !ctx->isRemoving) {
        // A new stream: geometry from the requested size, block counter and position from 0.
        BlockStream& s = ctx->stream;
        s.resetPending = 0;
        s.blockFrames = ctx->requestedBlockFrames;
        s.blockBytesPerChannel = 4 * s.blockFrames;
        ComputeStreamGeometry(ctx);
        ctx->asioInfo->asioBlockCount = 0;
        ctx->asioInfo->skippedBlockCount = 0;
        // A request for the region behind the ring belongs to the stream that ended: served by
        // the new stream's first block it would play that block at the wrong time.
        ctx->asioInfo->extraRequestBytes = 0;
        ctx->asioInfo->extraPending = 0;
        ctx->asioInfo->extraOffsetBytes = 0;
        ctx->asioInfo->extraRemainingBytes = 0;
        // Clients wake to the new stream's figures, never to the old stream's count.
        SignalBufferClients(ctx);
        ctx->nextReadStartFrame = 0;
        s.framesInBlock = 0;
        StartCaptureTransfers(ctx);
        WdfSpinLockRelease(ctx->mainLock);
        StartStreamTimer(ctx, kStreamTimerShort);
    } else {
        WdfSpinLockRelease(ctx->mainLock);
    }
    WdfObjectDelete(item);
    WdfSpinLockAcquire(ctx->mainLock);
    --ctx->outstandingWorkItems;
    WdfSpinLockRelease(ctx->mainLock);
}

// Fills the free slots up to maxReadsInFlight. The lock is dropped for each submission, and
// startingReads keeps a completion or timer that comes in meanwhile from running a second loop
// over the same slots.
ULONG StartCaptureTransfers(DeviceContext* ctx) {
    if (ctx->startingReads || ctx->stream.resetPending) return 0;
    ULONG streaming = 0;
    for (ULONG i = 0; i < ctx->bufferClientCount; ++i)
        if (ctx->bufferClients[i].isStreaming) ++streaming;
    // Published even when nothing is started below.
    ctx->asioInfo->streamingClientCount = streaming;
    if (!ctx->streamingEnabled) {
        SignalBufferClients(ctx);
        return 0;
    }
    // With no client streaming, no transfer replaces those that complete and the stream runs idle.
    if (streaming == 0) return 0;
    ctx->startingReads = 1;
    ULONG submitted = 0;
    ULONG claimed = ctx->lastSubmittedSlot;
    // The bound on visits ends the loop even if every submission fails. Normally NextCaptureSlot
    // ends it: with a maximum of 4 and nothing in flight, four slots are submitted and the fifth
    // visit gets -1.
    for (ULONG visited = 0; visited < kTransferSlots; ++visited) {
        // Each slot is claimed (readInFlight) before the lock is dropped to submit it; the
        // submission makes it lastSubmittedSlot, unless it failed, and the visit goes on after it.
        int next =
            NextCaptureSlot(claimed, ctx->readInFlight, ctx->readsInFlight, ctx->maxReadsInFlight);
        if (next < 0) break;
        ULONG slot = static_cast<ULONG>(next);
        claimed = slot;
        ctx->readInFlight[slot] = 1;
        WdfSpinLockRelease(ctx->mainLock);
        SubmitCaptureTransfer(ctx, slot);
        WdfSpinLockAcquire(ctx->mainLock);
        ++submitted;
    }
    ctx->startingReads = 0;
    return submitted;
}

// Negative due times are relative. Starting a timer that is already waiting replaces its due time,
// so a short start overrides a long wait.
void StartStreamTimer(DeviceContext* ctx, LONGLONG dueTime) {
    WdfTimerStart(ctx->streamTimer, dueTime);
}

void CaptureTransferComplete(WDFREQUEST request, WDFIOTARGET target,
                             PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT) {
    DeviceContext* ctx = GetDeviceContext(WdfIoTargetGetDevice(target));
    AsioInfo* info = ctx->asioInfo;
    const ULONG slot = GetReadRequestContext(request)->slot % kTransferSlots;
    URB_ISOCH_TRANSFER* urb = ReadUrb(ctx, slot);
    const NTSTATUS requestStatus = params->IoStatus.Status;
    const bool ok = NT_SUCCESS(requestStatus) && USBD_SUCCESS(urb->Hdr.Status);
    BlockStream& s = ctx->stream;

    WdfSpinLockAcquire(ctx->mainLock);
    bool reset = s.resetPending != 0;
    if (ctx->lastCompletedSlot == (slot + 1) % kTransferSlots)
        RaiseFlag(info, kGenericFlagCaptureOutOfOrder);
    --ctx->readsInFlight;
    // Counted first: a client that sees the block or the switch below reads figures that
    // already include this completion.
    AddStat(info, ok ? kStatCaptureOk : kStatCaptureError, 1);
    bool enabled = ctx->streamingEnabled != 0;
    ctx->lastCompletedSlot = slot;
    s.framesInFlight -= urb->NumberOfPackets / 8;
    bool busy = false;
    bool playback = false;  // the slot's playback transfer is built and goes out
    if (ok) {
        bool firstEmpty = true;
        for (ULONG k = 0; k < urb->NumberOfPackets; ++k) {
            USBD_ISO_PACKET_DESCRIPTOR* packet = IsoPacketAt(urb, k);
            if (packet->Length != 0) continue;
            if (firstEmpty) SetStat(info, kStatReadUframeErrorIndexes, 0);
            firstEmpty = false;
            SetStat(info, kStatReadUframeErrorIndexes,
                    GetStat(info, kStatReadUframeErrorIndexes) | (1u << (k % 32)));
            AddStat(info, kStatCaptureEmptyPackets, 1);
            SetStat(info, kStatReadUframeError, static_cast<std::uint32_t>(packet->Status));
        }
        if (enabled) {
            busy = ctx->writePending[slot] != 0;
            if (!busy) {
                NTSTATUS built = BuildIsoTransfer(ctx, slot, false, urb->NumberOfPackets / 8, 0);
                playback = NT_SUCCESS(built);
                if (!playback) {
                    // This period's playback is lost, as when its transfer fails.
                    AddStat(info, kStatPlaybackError, 1);
                    SetStat(info, kStatWriteRequestError, static_cast<std::uint32_t>(built));
                }
            }
            BlockAreas areas{ctx->recordArea.system, ctx->clippedRing.system, info,
                              ctx->unclippedRing.system};
            DeviceBlockClients clients(ctx);
            TransferBlockSamples(s, areas, urb, ctx->captureDataPool + kCaptureSliceBytes * slot,
                                 playback ? WriteUrb(ctx, slot) : nullptr,
                                 ctx->streamingEnabled && !s.resetPending, clients);
        }
    } else {
        if (urb->Hdr.Status == USBD_STATUS_BAD_START_FRAME) ctx->nextReadStartFrame = 0;
        if (enabled) {
            SetStat(info, kStatReadRequestError, static_cast<std::uint32_t>(requestStatus));
            SetStat(info, kStatReadUrbError, static_cast<std::uint32_t>(urb->Hdr.Status));
            SetStat(info, kStatReadUframeError,
                    static_cast<std::uint32_t>(IsoPacketAt(urb, 0)->Status));
        }
    }
    if (!ok || !enabled) {
        if (++s.unproductiveCompletions > 100) {
            SetStreamingEnabled(ctx, false);
            enabled = false;
        }
    }
    ctx->readInFlight[slot] = 0;
    if (!busy) ctx->writePending[slot] = playback ? 1 : 0;
    bool starting = ctx->startingReads != 0;
    WdfSpinLockRelease(ctx->mainLock);

    if (!enabled) return;
    if (playback) {
        WDF_REQUEST_SEND_OPTIONS options;
        SendOptions(&options);
        if (!WdfRequestSend(ctx->writeRequests[slot], ctx->defaultTarget, &options)) {
            WdfSpinLockAcquire(ctx->mainLock);
            ctx->writePending[slot] = 0;
            WdfSpinLockRelease(ctx->mainLock);
        }
    }
    ULONG submitted = 0;
    if (!starting) {
        WdfSpinLockAcquire(ctx->mainLock);
        reset = s.resetPending != 0;
        ApplyBlockSize(ctx);
        if (!ctx->startingReads && !reset) submitted = StartCaptureTransfers(ctx);
        WdfSpinLockRelease(ctx->mainLock);
    }
    if (reset || (!ok && submitted == 0)) StartStreamTimer(ctx, kStreamTimerShort);
}

// Records the outcome of a playback transfer and frees its slot. It submits nothing; the next
// playback is built by a capture completion.
void PlaybackTransferComplete(WDFREQUEST request, WDFIOTARGET target,
                              PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT) {
    DeviceContext* ctx = GetDeviceContext(WdfIoTargetGetDevice(target));
    AsioInfo* info = ctx->asioInfo;
    const ULONG slot = GetWriteRequestContext(request)->slot % kTransferSlots;
    URB_ISOCH_TRANSFER* urb = WriteUrb(ctx, slot);
    const NTSTATUS requestStatus = params->IoStatus.Status;
    const bool ok = NT_SUCCESS(requestStatus) && USBD_SUCCESS(urb->Hdr.Status);
    if (ok) {
        for (ULONG k = 0; k < urb->NumberOfPackets; ++k) {
            USBD_ISO_PACKET_DESCRIPTOR* packet = IsoPacketAt(urb, k);
            // USB error codes are negative when read as signed, so a packet is good only with a
            // non-negative status and a length above zero.
            if (packet->Status >= 0 && packet->Length != 0) continue;
            AddStat(info, kStatPlaybackBadPackets, 1);
            SetStat(info, kStatWriteUframeError, static_cast<std::uint32_t>(packet->Status));
        }
    } else {
        SetStat(info, kStatWriteRequestError, static_cast<std::uint32_t>(requestStatus));
        SetStat(info, kStatWriteUrbError, static_cast<std::uint32_t>(urb->Hdr.Status));
        SetStat(info, kStatWriteUframeError,
                static_cast<std::uint32_t>(IsoPacketAt(urb, 0)->Status));
    }
    WdfSpinLockAcquire(ctx->mainLock);
    // Cleared after the last look at the request block, because from here on a capture completion
    // may lay it out again.
    ctx->writePending[slot] = 0;
    WdfSpinLockRelease(ctx->mainLock);
    AddStat(info, ok ? kStatPlaybackOk : kStatPlaybackError, 1);
}

// Restarts a stream that has no transfers in flight, applying a waiting block size first. It arms
// itself again as long as streaming is on and the device stays.
void StreamTimer(WDFTIMER timer) {
    DeviceContext* ctx = GetDeviceContext(WdfTimerGetParentObject(timer));
    WdfSpinLockAcquire(ctx->mainLock);
    if (ctx->streamingEnabled && ctx->readsInFlight == 0) {
        ApplyBlockSize(ctx);
        if (!ctx->stream.resetPending) StartCaptureTransfers(ctx);
    }
    bool again = ctx->streamingEnabled && !ctx->isRemoving;
    // Read after the start attempt: a stream still idle is tried again in 3 ms, a running one is
    // only looked at every 100 ms.
    bool idle = ctx->readsInFlight == 0;
    WdfSpinLockRelease(ctx->mainLock);
    if (again) StartStreamTimer(ctx, idle ? kStreamTimerShort : kStreamTimerLong);
}

}  // namespace isopump
