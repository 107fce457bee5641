// A miniature kernel driver for the machine's own tests: it binds to the fake device and
// exercises the framework the way a real driver does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock/dispatcher.h"
#include "platform/kernel/wdf.h"

namespace minidriver {

constexpr GUID kInterface = {
    0x5d2c7a10, 0x3b41, 0x4c8e, {0x9a, 0x11, 0x27, 0x6e, 0x0f, 0x83, 0xc4, 0x55}};

constexpr ULONG Code(ULONG function) {
    return 0x220000 | (function << 2);
}
constexpr ULONG kEcho = Code(0x801);          // queue: output = input
constexpr ULONG kWhoRunsHere = Code(0x802);   // caller's context: ThreadReport
constexpr ULONG kWhoRunsQueue = Code(0x803);  // queue: ThreadReport
constexpr ULONG kIso = Code(0x804);           // queue: IsoRequest in, IsoResult[count] out
constexpr ULONG kHidi = Code(0x805);          // queue: 64 bytes out, the device's answer back
constexpr ULONG kTimer = Code(0x806);         // caller's context: u64 event handle
constexpr ULONG kMapTwice = Code(0x807);      // caller's context: u64 view[2]
constexpr ULONG kUnmap = Code(0x808);         // caller's context
constexpr ULONG kFrame = Code(0x809);         // queue: u32 frame number
constexpr ULONG kTimerWait = Code(0x80A);     // caller's context: TimerWait
// kTimer whose callback sends one isochronous IN transfer through the device's local target
// first, noting "timer iso refused 0x<status>" or "timer iso sent" and, at its completion,
// "timer iso completed 0x<status>".
constexpr ULONG kTimerIso = Code(0x80B);

// The access kTimer asks for on the client's event: it sets the event, and waiting on it is
// what the client does.
constexpr ACCESS_MASK kTimerEventAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;

#pragma pack(push, 1)
struct ThreadReport {
    std::uint64_t kernelThread;
    std::uint32_t irql;
    std::uint32_t priority;
};
struct IsoRequest {
    std::uint32_t out;         // 0: IN transfers, 1: OUT transfers
    std::uint32_t frames;      // USB frames per transfer (8 packets each)
    std::int32_t startOffset;  // first start frame relative to the current frame
    std::uint32_t count;       // transfers back to back
};
struct IsoResult {
    std::int32_t status;
    std::int32_t urbStatus;
    std::uint32_t startFrame;
    std::uint32_t completionOrder;
    std::uint32_t packet0Length;
    std::uint32_t stampFrame;   // for IN: the frame the device stamped into packet 0
    std::uint32_t completedAt;  // frame number when the completion ran
    std::uint32_t irql;         // of the completion routine
};
// kTimer with a wait in the timer's callback (at dispatch level) before the work item is
// queued. The callback notes "timer wait returned 0x<status>".
struct TimerWait {
    std::uint64_t event;
    std::int32_t waitMs;  // -1: no time-out, 0: a poll, else a relative time-out
};
#pragma pack(pop)

constexpr std::size_t kAreaBytes = 65536;
// Time-outs of the driver's sends: each isochronous transfer of kIso (WdfRequestSend), and the
// synchronous interrupt write of kHidi.
constexpr std::uint32_t kIsoTimeoutMs = 500;
constexpr std::uint32_t kHidiWriteTimeoutMs = 100;

// The next packet the continuous reader hands the driver is held in its completion routine: the
// routine sets `entered`, then sleeps `hold` (100-ns units) of the machine's clock.
void HoldNextPacket(machine::Event* entered, machine::Time hold);

// The driver's entry point, and what its callbacks have done, in order.
NTSTATUS MiniDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
std::vector<std::string> Journal();
void ClearJournal();

}  // namespace minidriver
