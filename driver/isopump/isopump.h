// The driver's operations, by concern: device setup, shared areas, connections and dispatch,
// device messages, HIDI packets and streaming.
#pragma once

#include "driver/isopump/device_context.h"
#include "driver/shared/device_messages.h"
#include "driver/shared/ioctl.h"

namespace isopump {

// Device setup.
EVT_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
EVT_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
EVT_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware;
EVT_WDF_DEVICE_D0_ENTRY EvtDeviceD0Entry;
EVT_WDF_DEVICE_D0_EXIT EvtDeviceD0Exit;
EVT_WDF_DEVICE_CONTEXT_CLEANUP EvtDeviceCleanup;

// Shared areas.
NTSTATUS CreateAsioInfo(DeviceContext* ctx);
NTSTATUS CreateStreamAreas(DeviceContext* ctx);
void ReleaseSharedAreas(DeviceContext* ctx);
// Maps an area into the calling process; null when it cannot be mapped.
PVOID MapIntoCaller(PMDL mdl);

// Connections and dispatch.
EVT_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate;
EVT_WDF_FILE_CLEANUP EvtFileCleanup;
EVT_WDF_IO_IN_CALLER_CONTEXT EvtIoInCallerContext;
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
void DispatchIoControl(WDFREQUEST request, size_t outputLength, size_t inputLength, ULONG code);
void ReleaseClientConnection(DeviceContext* ctx, FileContext* file);
// Marks the device instance as going away, for the driver and in the status block; from then on
// every I/O control completes with STATUS_INVALID_HANDLE. mainLock held.
void MarkStale(DeviceContext* ctx);

// Device messages: false when the message fails.
bool HandleDeviceMessage(DeviceContext* ctx, FileContext* file, const SendDeviceMessageInput& message,
                         UCHAR reply[kDeviceMessageReplyBytes]);

// HIDI packets.
EVT_WDF_USB_READER_COMPLETION_ROUTINE HidiReadComplete;
bool DispatchHidiPacket(DeviceContext* ctx, const UCHAR* packet, ULONG arrivalTime);
bool SendHidiPacket(DeviceContext* ctx, UCHAR kind, const UCHAR data[kHidiDataBytes]);
bool SendHidiCommand(DeviceContext* ctx, UCHAR kind);
bool AwaitHidiReply(DeviceContext* ctx, UCHAR kind, ULONG firstPacket, ULONG length, UCHAR* destination);
void AnnounceHost(DeviceContext* ctx);
ULONG CurrentRawPacketCount(DeviceContext* ctx);

// Streaming. Functions marked "locked" run with mainLock held.
NTSTATUS CreateTransferPool(DeviceContext* ctx);
void SetStreamingEnabled(DeviceContext* ctx, bool on);  // locked
void ComputeStreamGeometry(DeviceContext* ctx);         // locked
void ApplyBlockSize(DeviceContext* ctx);                // locked; may drop the lock meanwhile
NTSTATUS QueueStreamRestart(DeviceContext* ctx);        // not locked
ULONG StartCaptureTransfers(DeviceContext* ctx);        // locked; drops it around submissions
void SignalBufferClients(DeviceContext* ctx);           // locked: every client, no increment
void StartStreamTimer(DeviceContext* ctx, LONGLONG dueTime);
EVT_WDF_TIMER StreamTimer;
EVT_WDF_WORKITEM StreamRestartWorkItem;
EVT_WDF_REQUEST_COMPLETION_ROUTINE CaptureTransferComplete;
EVT_WDF_REQUEST_COMPLETION_ROUTINE PlaybackTransferComplete;

inline constexpr LONGLONG kStreamTimerShort = -30000;     // 3 ms
inline constexpr LONGLONG kStreamTimerLong = -1000000;    // 100 ms
inline constexpr LONGLONG kTransferTimeout = -5000000;    // 500 ms
inline constexpr LONGLONG kHidiWriteTimeout = -1000000;   // 100 ms
inline constexpr LONGLONG kHidiReplyWait = -500000;       // 50 ms per packet
inline constexpr KPRIORITY kEventIncrement = 8;

}  // namespace isopump
