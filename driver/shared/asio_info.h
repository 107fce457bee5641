// The status block AsioInfo: one per device instance, shared by the driver and every connection
// of every client process, mapped by kIoCtlGetAsioInfo or kIoCtlInitBuffers.
//
// No lock spans the user/kernel boundary. Each field has fixed writers (noted per field); the
// driver writes its fields at dispatch level while clients run, and treats every value it reads
// back as untrusted (indices are reduced modulo their array length, sizes checked).
//
// Alignment: the block starts on a page, but it is packed, so almost every multi-byte field sits
// at an odd offset (kernelTime at 1, asioBlockCount at 821, mixDoneCount at 829). Plain member
// reads and writes by name are fine; never bind a pointer or reference to such a member, and do
// not use std::atomic_ref on it, which requires natural alignment. The fields that change under
// several writers (mixDoneCount, skippedBlockCount) need the platform's interlocked operations,
// which on x86 accept any alignment. A client reads the u64 asioBlockCount and kernelTime as two
// 32-bit halves and tolerates a torn value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/shared/hidi_packet.h"
#include "driver/shared/shared_areas.h"
#include "driver/shared/statistics_block.h"

namespace isopump {

#pragma pack(push, 1)

// One HIDI input packet (kind kHidiKindInput) as the driver stores it.
struct HidiInputRecord {
    std::uint8_t data[kHidiDataBytes];  // the packet's data bytes
    std::uint32_t arrivalTime;  // interrupt time at arrival / 10000: milliseconds, truncated
};

struct AsioInfo {
    // Driver: 1 once a thread-priority offset has been committed on this device instance.
    std::uint8_t priorityOffsetKnown;
    // Driver: interrupt time (100 ns) at which the last completed block was signalled.
    std::uint64_t kernelTime;
    // Clients, per clientSlotIndex: interrupt time until which the streaming thread is raised
    // to priority 31 at each block.
    std::uint64_t clientDeadline[kMaxBufferClients];
    // Clients add, driver folds into kStatUserSlips and clears.
    std::uint32_t skippedBlockCount;
    // Driver: buffer clients whose streaming flag is set.
    std::uint32_t streamingClientCount;
    // Driver: 1 while streaming is enabled.
    std::uint32_t isStreamingEnabled;
    // Driver: blocks completed since streaming was last (re)started.
    std::uint64_t asioBlockCount;
    // Clients (atomic add and store), driver clears: per ring block, how many connections have
    // mixed that block into the unclipped ring.
    std::uint32_t mixDoneCount[kMaxRingBlockCount];
    // Driver sets, client clears: bytes the latest playback transfer reads past the ring's end.
    std::int32_t extraRequestBytes;
    // Clients: progress of filling the extra region.
    std::uint32_t extraPending;
    std::uint32_t extraOffsetBytes;
    std::uint32_t extraRemainingBytes;
    // Driver: HIDI input records ever written; record i sits at index (i mod 1000).
    std::uint32_t hidiInputCount;
    HidiInputRecord hidiInputRing[kHidiInputRingEntries];
    // Driver: data of packets of kind kHidiKindCPacket; packet i at index (i mod 1000).
    std::uint32_t cPacketCount;
    std::uint8_t cPacketRing[kCPacketRingEntries][kHidiDataBytes];
    // Driver: raised at every port-status packet from the mixer.
    std::uint32_t portStatusChangeCount;
    // Driver and clients: per USB port of the mixer, 1 while a host uses it.
    std::uint8_t portInUse[kUsbPorts];
    // Clients: MIDI channel settings shared by all client processes.
    std::int32_t midiInChannel;
    std::int32_t midiOutChannel;
    // Driver: 1 once the device instance is going away or the mixer was found gone.
    std::uint8_t isStale;
    // Driver: the mixer's last answer to the boot-device query, and whether it is valid.
    std::uint8_t bootDeviceFlag;
    std::uint8_t bootDeviceFlagValid;
    // Clients: 1 once a client has applied its buffer settings to the device instance.
    std::uint8_t settingsApplied;
    // Clients, diagnostic: the driver plays the first 10 capture channels back.
    std::uint8_t kernelLoopback;
    // Clients, diagnostic: kept for clients, read by nobody.
    std::uint8_t asioNotifyTiming;
    // Clients, diagnostic: the driver zeroes ring block (asioBlockCount + 5) mod ringBlockCount
    // at every completed block.
    std::uint8_t eraseBuffers;
    // Non-zero: the driver raises no thread priorities.
    std::uint8_t disablePriorityBoost;
    // Driver and clients: stream rate in Hz (the driver writes 48000 when it applies a block
    // size) and block size in frames.
    std::int32_t sampleRate;
    std::int32_t blockFrames;
    // Driver: blocks in the joined playback rings, 10 to 15.
    std::int32_t ringBlockCount;
    // Clients, diagnostic, 0 = computed value: [0] capture transfers in flight, [1] playback
    // latency in USB frames, [2] playback latency in sample frames.
    std::int32_t schedulingOverride[kSchedulingOverrides];
    // Driver: millisecond tick of the last other-port control status packet.
    std::uint32_t lastOtherPortControlStatus;
    // Clients: millisecond tick of the latest firmware-update activity, 0 if none.
    std::uint32_t lastFirmwareUpdate;
    std::uint8_t reserved[24];
    // Driver accumulates, client copies and clears. Named like its type, so the type is
    // spelled qualified here.
    isopump::StatisticsBlock StatisticsBlock;
};

#pragma pack(pop)

static_assert(offsetof(HidiInputRecord, data) == 0);
static_assert(offsetof(HidiInputRecord, arrivalTime) == 59);
static_assert(sizeof(HidiInputRecord) == 63);

static_assert(offsetof(AsioInfo, priorityOffsetKnown) == 0);
static_assert(offsetof(AsioInfo, kernelTime) == 1);
static_assert(offsetof(AsioInfo, clientDeadline) == 9);
static_assert(offsetof(AsioInfo, skippedBlockCount) == 809);
static_assert(offsetof(AsioInfo, streamingClientCount) == 813);
static_assert(offsetof(AsioInfo, isStreamingEnabled) == 817);
static_assert(offsetof(AsioInfo, asioBlockCount) == 821);
static_assert(offsetof(AsioInfo, mixDoneCount) == 829);
static_assert(offsetof(AsioInfo, extraRequestBytes) == 889);
static_assert(offsetof(AsioInfo, extraPending) == 893);
static_assert(offsetof(AsioInfo, extraOffsetBytes) == 897);
static_assert(offsetof(AsioInfo, extraRemainingBytes) == 901);
static_assert(offsetof(AsioInfo, hidiInputCount) == 905);
static_assert(offsetof(AsioInfo, hidiInputRing) == 909);
static_assert(offsetof(AsioInfo, cPacketCount) == 63909);
static_assert(offsetof(AsioInfo, cPacketRing) == 63913);
static_assert(offsetof(AsioInfo, portStatusChangeCount) == 122913);
static_assert(offsetof(AsioInfo, portInUse) == 122917);
static_assert(offsetof(AsioInfo, midiInChannel) == 122919);
static_assert(offsetof(AsioInfo, midiOutChannel) == 122923);
static_assert(offsetof(AsioInfo, isStale) == 122927);
static_assert(offsetof(AsioInfo, bootDeviceFlag) == 122928);
static_assert(offsetof(AsioInfo, bootDeviceFlagValid) == 122929);
static_assert(offsetof(AsioInfo, settingsApplied) == 122930);
static_assert(offsetof(AsioInfo, kernelLoopback) == 122931);
static_assert(offsetof(AsioInfo, asioNotifyTiming) == 122932);
static_assert(offsetof(AsioInfo, eraseBuffers) == 122933);
static_assert(offsetof(AsioInfo, disablePriorityBoost) == 122934);
static_assert(offsetof(AsioInfo, sampleRate) == 122935);
static_assert(offsetof(AsioInfo, blockFrames) == 122939);
static_assert(offsetof(AsioInfo, ringBlockCount) == 122943);
static_assert(offsetof(AsioInfo, schedulingOverride) == 122947);
static_assert(offsetof(AsioInfo, lastOtherPortControlStatus) == 122959);
static_assert(offsetof(AsioInfo, lastFirmwareUpdate) == 122963);
static_assert(offsetof(AsioInfo, reserved) == 122967);
static_assert(offsetof(AsioInfo, StatisticsBlock) == 122991);
static_assert(sizeof(AsioInfo) == kAsioInfoBytes);

}  // namespace isopump
