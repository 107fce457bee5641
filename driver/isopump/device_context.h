// The driver's per-mixer and per-handle state.
#pragma once

#include "driver/isopump/block_assembly.h"
#include "driver/isopump/stream_logic.h"
#include "driver/shared/asio_info.h"
#include "driver/shared/hidi_packet.h"
#include "driver/shared/shared_areas.h"
#include "platform/kernel/wdfusb.h"

namespace isopump {

inline constexpr ULONG kPoolTag = 0x706D7049;  // "Ipmp" in memory dumps
inline constexpr std::size_t kRawRingPackets = 500;
inline constexpr std::size_t kTransferSlots = 15;
inline constexpr std::size_t kMaxPacketsPerTransfer = 400;
inline constexpr std::size_t kIsoUrbBytes = 4952;  // header and 400 packet descriptors
inline constexpr std::size_t kCapturePacketBytes = 336;
inline constexpr std::size_t kCaptureSliceBytes = 134400;  // 400 packets of 336 bytes
inline constexpr std::size_t kCaptureDataPoolBytes = 2016004;
inline constexpr std::uint32_t kDefaultMaxReadsInFlight = 4;
inline constexpr std::uint32_t kStartFrameLead = 50;

static_assert(kIsoUrbBytes == GetIsoUrbSize(kMaxPacketsPerTransfer));
static_assert(kTransferSlots * kCaptureSliceBytes <= kCaptureDataPoolBytes);

// A connection with buffers registered.
struct BufferClientRecord {
    ULONG clientId;
    ULONG clientSlotIndex;
    PKTHREAD boostThread;     // referenced, or null
    PKEVENT bufferReadyEvent; // referenced
    UCHAR isStreaming;
};

// One shared area: its pages, their description and the system's view of them.
struct SharedArea {
    PMDL mdl;
    PUCHAR system;
};

struct DeviceContext {
    WDFDEVICE device;
    WDFUSBDEVICE usbDevice;
    USB_DEVICE_DESCRIPTOR deviceDescriptor;
    USB_CONFIGURATION_DESCRIPTOR* configDescriptor;
    UCHAR isHighSpeed;
    WDF_USB_INTERFACE_SETTING_PAIR* interfaceSettings;
    UCHAR singleInterfaceMode;
    WDFUSBINTERFACE captureInterface;
    WDFIOTARGET defaultTarget;
    WDFUSBPIPE capturePipe;
    WDF_USB_PIPE_INFORMATION capturePipeInfo;
    WDFTIMER streamTimer;
    WDFUSBINTERFACE playbackInterface;
    WDFUSBPIPE playbackPipe;
    WDF_USB_PIPE_INFORMATION playbackPipeInfo;
    WDFUSBINTERFACE hidiInterface;
    WDFUSBPIPE hidiInPipe;
    WDF_USB_PIPE_INFORMATION hidiInPipeInfo;
    WDFUSBPIPE hidiOutPipe;
    WDF_USB_PIPE_INFORMATION hidiOutPipeInfo;
    UCHAR hidiReaderStarted;
    KEVENT rawPacketEvent;
    ULONG rawPacketCount;
    UCHAR rawRing[kRawRingPackets][kHidiPacketBytes];
    WDFSPINLOCK mainLock;
    WDFSPINLOCK rawRingLock;

    // Streaming.
    ULONG nextReadStartFrame;
    WDFREQUEST readRequests[kTransferSlots];
    WDFREQUEST writeRequests[kTransferSlots];
    UCHAR readInFlight[kTransferSlots];
    UCHAR writePending[kTransferSlots];
    alignas(8) UCHAR readTransfers[kTransferSlots][kIsoUrbBytes];
    alignas(8) UCHAR writeTransfers[kTransferSlots][kIsoUrbBytes];
    WDFMEMORY readTransferMemory[kTransferSlots];
    WDFMEMORY writeTransferMemory[kTransferSlots];
    UCHAR transferPoolCreated;
    UCHAR streamingEnabled;
    UCHAR startingReads;
    ULONG lastSubmittedSlot;
    ULONG maxReadsInFlight;
    ULONG readsInFlight;
    ULONG latencySamples;
    ULONG lastCompletedSlot;
    // Block size, geometry, block position, the reset flag, the unproductive count, the
    // frames in flight, the playback delay and the rate totals: what block assembly works on.
    BlockStream stream;

    // Connections.
    ULONG nextClientId;
    BufferClientRecord bufferClients[kMaxBufferClients];
    ULONG bufferClientCount;
    PKEVENT midiEvents[kMaxMidiEvents];
    ULONG midiEventCount;
    ULONG priorityOffset;
    UCHAR priorityOffsetCommitted;  // a negotiation was committed (its offset may be 0)
    UCHAR bootDeviceCache;
    UCHAR bootDeviceCacheValid;
    ULONG requestedBlockFrames;

    // Shared areas.
    AsioInfo* asioInfo;
    PMDL asioInfoMdl;
    SharedArea recordArea;
    SharedArea clippedRing;
    SharedArea unclippedRing;
    PUCHAR captureDataPool;

    UCHAR isRemoving;
    // The device instance is going away (its hardware is released, or the mixer is gone). The
    // status block's isStale tells the clients; this copy is the driver's own, since every
    // client can write the shared one.
    UCHAR isStale;
    ULONG outstandingWorkItems;
    KTIMER releaseWaitTimer;
    WDFQUEUE defaultQueue;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DeviceContext, GetDeviceContext)

struct FileContext {
    PVOID recordView;
    PVOID unclippedView;
    PVOID clippedView;
    PVOID asioInfoView;
    ULONG clientId;
    ULONG priorityCandidate;
    PKEVENT bufferReadyEvent;  // referenced
    PKEVENT midiEvent;         // referenced
    UCHAR registeringBuffers;  // a kIoCtlInitBuffers of this handle is under way
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FileContext, GetFileContext)

struct ReadRequestContext {
    ULONG slot;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(ReadRequestContext, GetReadRequestContext)

struct WriteRequestContext {
    ULONG slot;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(WriteRequestContext, GetWriteRequestContext)

struct WorkItemContext {
    DeviceContext* deviceContext;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(WorkItemContext, GetWorkItemContext)

inline URB_ISOCH_TRANSFER* ReadUrb(DeviceContext* ctx, ULONG slot) {
    return reinterpret_cast<URB_ISOCH_TRANSFER*>(ctx->readTransfers[slot]);
}
inline URB_ISOCH_TRANSFER* WriteUrb(DeviceContext* ctx, ULONG slot) {
    return reinterpret_cast<URB_ISOCH_TRANSFER*>(ctx->writeTransfers[slot]);
}


}  // namespace isopump
