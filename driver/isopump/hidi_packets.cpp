// HIDI packets: the continuous reader's completions, sorting packets into the status block,
// sending packets to the mixer and finding its replies in the raw ring.
#include <cstring>

#include "driver/isopump/hidi_reply.h"
#include "driver/isopump/isopump.h"

namespace isopump {
// The count is a running total, not a ring position: packet n, counted from 0, is stored in slot n
// % 500. A total of 502 means that the newest packet, number 501, is in slot 1.
ULONG CurrentRawPacketCount(DeviceContext* ctx) {
    WdfSpinLockAcquire(ctx->rawRingLock);
    ULONG count = ctx->rawPacketCount;
    WdfSpinLockRelease(ctx->rawRingLock);
    return count;
}

// Stores each full packet in the raw ring, sorted kinds included, then sorts it, and sets the
// event last, so a woken waiter finds the packet already counted.
void HidiReadComplete(WDFUSBPIPE, WDFMEMORY buffer, size_t bytes, WDFCONTEXT context) {
    auto* ctx = static_cast<DeviceContext*>(context);
    // Interrupt time runs in units of 100 ns, so 25,000,000 becomes 2,500 ms. The 32-bit result
    // wraps after about 49.7 days.
    const ULONG arrival = static_cast<ULONG>(KeQueryInterruptTime() / 10000);
    // A completion of another size is dropped before it can use up a ring slot or wake a waiter.
    if (bytes != kHidiPacketBytes) return;
    WdfSpinLockAcquire(ctx->rawRingLock);
    UCHAR* slot = ctx->rawRing[ctx->rawPacketCount % kRawRingPackets];
    WdfMemoryCopyToBuffer(buffer, 0, slot, kHidiPacketBytes);
    ++ctx->rawPacketCount;
    WdfSpinLockRelease(ctx->rawRingLock);
    DispatchHidiPacket(ctx, slot, arrival);
    KeSetEvent(&ctx->rawPacketEvent, kEventIncrement, FALSE);
}

// Returns whether the kind was sorted here. It takes mainLock itself, so the caller must not hold
// it.
bool DispatchHidiPacket(DeviceContext* ctx, const UCHAR* packet, ULONG arrivalTime) {
    AsioInfo* info = ctx->asioInfo;
    const UCHAR kind = packet[kHidiKindOffset];
    const UCHAR* data = packet + kHidiDataOffset;
    if (kind == kHidiKindOtherPortStatus) {
        LARGE_INTEGER ticks;
        KeQueryTickCount(&ticks);
        // Ticks times the 100 ns units per tick, divided by 10,000, gives milliseconds since boot:
        // 6,400 ticks of 156,250 units make 100,000 ms. The product is formed in 64 bits and cut
        // to 32 only at the end.
        info->lastOtherPortControlStatus =
            static_cast<std::uint32_t>(static_cast<ULONGLONG>(ticks.QuadPart) * KeQueryTimeIncrement() / 10000);
        return true;
    }
    bool known = true;
    WdfSpinLockAcquire(ctx->mainLock);
    switch (kind) {
        case kHidiKindCPacket: {
            // Indices come from the shared block and are reduced before use.
            std::uint32_t count = info->cPacketCount;
            // The entry is filled before the count moves on to include it.
            std::memcpy(info->cPacketRing[count % kCPacketRingEntries], data, kHidiDataBytes);
            info->cPacketCount = count + 1;
            break;
        }
        case kHidiKindInput: {
            std::uint32_t count = info->hidiInputCount;
            HidiInputRecord& record = info->hidiInputRing[count % kHidiInputRingEntries];
            std::memcpy(record.data, data, kHidiDataBytes);
            record.arrivalTime = arrivalTime;
            info->hidiInputCount = count + 1;
            AddStat(info, kStatHidiPackets, 1);
            // The events are set after the record and its count are in place, so a woken client
            // has something to read.
            for (ULONG i = 0; i < ctx->midiEventCount; ++i)
                KeSetEvent(ctx->midiEvents[i], kEventIncrement, FALSE);
            break;
        }
        case kHidiKindPortInUse:
            // The mask reduces a byte sent by the mixer before it is used as an index.
            info->portInUse[packet[kHidiPortByteOffset] & kHidiPortMask] = 1;
            // Counts each port message, even one that repeats the present state.
            info->portStatusChangeCount = info->portStatusChangeCount + 1;
            break;
        case kHidiKindPortFree:
            info->portInUse[packet[kHidiPortByteOffset] & kHidiPortMask] = 0;
            info->portStatusChangeCount = info->portStatusChangeCount + 1;
            break;
        default:
            known = false;  // a reply, or a kind the driver does not sort: the raw ring keeps it
            break;
    }
    WdfSpinLockRelease(ctx->mainLock);
    return known;
}

// Builds one packet and writes it synchronously, so the caller must be able to block and must not
// hold mainLock, which the failure path takes. `data` must supply kHidiDataBytes readable bytes,
// as all are copied.
bool SendHidiPacket(DeviceContext* ctx, UCHAR kind, const UCHAR data[kHidiDataBytes]) {
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    WDFMEMORY memory;
    PVOID buffer = nullptr;
    if (!NT_SUCCESS(WdfMemoryCreate(&attributes, NonPagedPool, kPoolTag, kHidiPacketBytes, &memory,
                                    &buffer)))
        return false;
    auto* packet = static_cast<UCHAR*>(buffer);
    packet[kHidiKindOffset] = kind;
    // MatchHidiReply requires this same marker at the same offset in an answer.
    std::memcpy(packet + kHidiMarkerOffset, &kHidiMarker, sizeof kHidiMarker);
    std::memcpy(packet + kHidiDataOffset, data, kHidiDataBytes);

    WDF_MEMORY_DESCRIPTOR descriptor;
    WDF_MEMORY_DESCRIPTOR_INIT_HANDLE(&descriptor, memory, nullptr);
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    // Bounds the write; without it a mixer that accepts no data would hold the caller here.
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, kHidiWriteTimeout);
    ULONG written = 0;
    NTSTATUS status = WdfUsbTargetPipeWriteSynchronously(ctx->hidiOutPipe, WDF_NO_HANDLE, &options,
                                                         &descriptor, &written);
    // A write that succeeds but moves fewer bytes than a packet counts as failed.
    bool sent = NT_SUCCESS(status) && written == kHidiPacketBytes;
    if (!sent) {
        if (status == STATUS_NO_SUCH_DEVICE) {
            WdfSpinLockAcquire(ctx->mainLock);  // the mixer is gone
            MarkStale(ctx);
            WdfSpinLockRelease(ctx->mainLock);
        } else if (status == STATUS_INVALID_PARAMETER) {
            // The mixer's USB side is in a state the driver cannot talk to: start it afresh.
            WdfIoTargetStop(ctx->defaultTarget, WdfIoTargetCancelSentIo);
            // Cycling the port makes the system treat the device as unplugged and plugged in
            // again.
            WdfUsbTargetDeviceCyclePortSynchronously(ctx->usbDevice);
        }
    }
    WdfObjectDelete(memory);
    return sent;
}

bool SendHidiCommand(DeviceContext* ctx, UCHAR kind) {
    const UCHAR zeros[kHidiDataBytes] = {};
    return SendHidiPacket(ctx, kind, zeros);
}

// Examines at most four packets, numbers `first` to `first + 3`. With `first` at 700, an input
// packet at 700 is skipped and a matching one at 701 is found in slot 201. Each candidate may need
// its own wait, so the limit kHidiReplyWait applies per packet, not to the whole call.
bool AwaitHidiReply(DeviceContext* ctx, UCHAR kind, ULONG first, ULONG length, UCHAR* destination) {
    for (ULONG c = first; c != first + 4; ++c) {
        if (CurrentRawPacketCount(ctx) <= c) {
            // The count is read again after the clear because a packet may arrive between the
            // first check and the clear. Its signal would be lost, and the wait would run on for a
            // packet already stored.
            KeClearEvent(&ctx->rawPacketEvent);
            if (CurrentRawPacketCount(ctx) <= c) {
                LARGE_INTEGER timeout;
                timeout.QuadPart = kHidiReplyWait;
                KeWaitForSingleObject(&ctx->rawPacketEvent, Executive, KernelMode, FALSE, &timeout);
                KeClearEvent(&ctx->rawPacketEvent);
            }
            // The count decides, not the wait's status, so a packet stored just as the time ran
            // out is still used.
            if (CurrentRawPacketCount(ctx) <= c) return false;
        }
        UCHAR packet[kHidiPacketBytes];
        WdfSpinLockAcquire(ctx->rawRingLock);
        // Copied under the lock, so the match works on bytes that the reader cannot change
        // meanwhile.
        std::memcpy(packet, ctx->rawRing[c % kRawRingPackets], kHidiPacketBytes);
        WdfSpinLockRelease(ctx->rawRingLock);
        switch (MatchHidiReply(packet, kind, length, destination)) {
            case ReplyMatch::kFound: return true;
            case ReplyMatch::kTooLong: return false;
            case ReplyMatch::kNotIt: break;  // skipped: it uses up one of the four candidates
        }
    }
    return false;
}

// Sends a first data byte of 1 with the rest zero, and awaits no answer.
void AnnounceHost(DeviceContext* ctx) {
    UCHAR data[kHidiDataBytes] = {};
    data[0] = 1;
    SendHidiPacket(ctx, kHidiKindHostAnnouncement, data);
}

}  // namespace isopump
