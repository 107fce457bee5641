// Byte layout of everything that crosses the kernel boundary, as one readable table, plus the
// control codes and what the driver requires of each.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "driver/shared/asio_info.h"
#include "driver/shared/device_messages.h"
#include "driver/shared/hidi_packet.h"
#include "driver/shared/ioctl.h"
#include "driver/shared/shared_areas.h"
#include "driver/shared/statistics_block.h"

namespace isopump {
namespace {

struct LayoutCase {
    const char* name;
    std::size_t actual;
    std::size_t expected;
};

#define FIELD(Type, field, offset) \
    { #Type "." #field, offsetof(Type, field), offset }
#define SIZE(Type, bytes) \
    { "sizeof " #Type, sizeof(Type), bytes }

TEST(ContractLayout, EveryFieldAndRecordSitsWhereBothSidesExpectIt) {
    const LayoutCase cases[] = {
        SIZE(ContractGuid, 16),

        FIELD(NegotiateThreadPriorityInput, isTimeCriticalStep, 0),
        FIELD(NegotiateThreadPriorityInput, isFinalStep, 4),
        SIZE(NegotiateThreadPriorityInput, 8),
        FIELD(NegotiateThreadPriorityOutput, needsRestart, 0),
        FIELD(NegotiateThreadPriorityOutput, priorityOffset, 4),
        SIZE(NegotiateThreadPriorityOutput, 8),
        FIELD(GetClientIdOutput, clientId, 0),
        SIZE(GetClientIdOutput, 4),
        FIELD(InitBuffersInput, bufferReadyEvent, 0),
        SIZE(InitBuffersInput, 8),
        FIELD(InitBuffersOutput, recordBuffers, 0),
        FIELD(InitBuffersOutput, clippedJoinedPlayback, 8),
        FIELD(InitBuffersOutput, unclippedJoinedPlayback, 16),
        FIELD(InitBuffersOutput, asioInfo, 24),
        FIELD(InitBuffersOutput, clientSlotIndex, 32),
        SIZE(InitBuffersOutput, 36),
        FIELD(SendDeviceMessageInput, messageId, 0),
        FIELD(SendDeviceMessageInput, mode, 4),
        FIELD(SendDeviceMessageInput, payload, 8),
        SIZE(SendDeviceMessageInput, 72),
        FIELD(SendDeviceMessageOutput, reply, 0),
        SIZE(SendDeviceMessageOutput, 64),
        FIELD(GetAsioInfoOutput, asioInfo, 0),
        SIZE(GetAsioInfoOutput, 8),
        FIELD(SetupMidiEventInput, midiDataReadyEvent, 0),
        SIZE(SetupMidiEventInput, 8),

        FIELD(HidiPacket, kind, 0),
        FIELD(HidiPacket, marker, 1),
        FIELD(HidiPacket, data, 5),
        SIZE(HidiPacket, 64),

        FIELD(HidiInputRecord, data, 0),
        FIELD(HidiInputRecord, arrivalTime, 59),
        SIZE(HidiInputRecord, 63),
        SIZE(StatisticsBlock, 264),

        FIELD(AsioInfo, priorityOffsetKnown, 0),
        FIELD(AsioInfo, kernelTime, 1),
        FIELD(AsioInfo, clientDeadline, 9),
        FIELD(AsioInfo, skippedBlockCount, 809),
        FIELD(AsioInfo, streamingClientCount, 813),
        FIELD(AsioInfo, isStreamingEnabled, 817),
        FIELD(AsioInfo, asioBlockCount, 821),
        FIELD(AsioInfo, mixDoneCount, 829),
        FIELD(AsioInfo, extraRequestBytes, 889),
        FIELD(AsioInfo, extraPending, 893),
        FIELD(AsioInfo, extraOffsetBytes, 897),
        FIELD(AsioInfo, extraRemainingBytes, 901),
        FIELD(AsioInfo, hidiInputCount, 905),
        FIELD(AsioInfo, hidiInputRing, 909),
        FIELD(AsioInfo, cPacketCount, 63909),
        FIELD(AsioInfo, cPacketRing, 63913),
        FIELD(AsioInfo, portStatusChangeCount, 122913),
        FIELD(AsioInfo, portInUse, 122917),
        FIELD(AsioInfo, midiInChannel, 122919),
        FIELD(AsioInfo, midiOutChannel, 122923),
        FIELD(AsioInfo, isStale, 122927),
        FIELD(AsioInfo, bootDeviceFlag, 122928),
        FIELD(AsioInfo, bootDeviceFlagValid, 122929),
        FIELD(AsioInfo, settingsApplied, 122930),
        FIELD(AsioInfo, kernelLoopback, 122931),
        FIELD(AsioInfo, asioNotifyTiming, 122932),
        FIELD(AsioInfo, eraseBuffers, 122933),
        FIELD(AsioInfo, disablePriorityBoost, 122934),
        FIELD(AsioInfo, sampleRate, 122935),
        FIELD(AsioInfo, blockFrames, 122939),
        FIELD(AsioInfo, ringBlockCount, 122943),
        FIELD(AsioInfo, schedulingOverride, 122947),
        FIELD(AsioInfo, lastOtherPortControlStatus, 122959),
        FIELD(AsioInfo, lastFirmwareUpdate, 122963),
        FIELD(AsioInfo, reserved, 122967),
        FIELD(AsioInfo, StatisticsBlock, 122991),
        SIZE(AsioInfo, 123255),
        // Entry strides of the rings and tables inside the block.
        SIZE(AsioInfo::clientDeadline, 100 * 8),
        SIZE(AsioInfo::mixDoneCount, 15 * 4),
        SIZE(AsioInfo::hidiInputRing, 1000 * 63),
        SIZE(AsioInfo::cPacketRing, 1000 * 59),
        SIZE(AsioInfo::schedulingOverride, 3 * 4),
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

#undef FIELD
#undef SIZE

TEST(ContractLayout, StatisticsWordsSitAtFourTimesTheirIndex) {
    const struct {
        std::size_t word;
        std::size_t asioInfoOffset;
    } cases[] = {
        {kStatCaptureOk, 122991},          {kStatUserSlips, 123015},
        {kStatHidiPackets, 123067},        {kStatGenericFlags, 123075},
        {kStatUframeSamplesIndex, 123079}, {kStatReadRequestSamples + 9, 123251},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offsetof(AsioInfo, StatisticsBlock) + offsetof(StatisticsBlock, words) +
                      c.word * sizeof(std::uint32_t),
                  c.asioInfoOffset)
            << "word " << c.word;
    }
}

TEST(ContractLayout, PacketMarkerTravelsAsItsWireBytes) {
    HidiPacket packet{};
    packet.kind = kHidiKindOutput;
    packet.marker = kHidiMarker;
    std::uint8_t wire[kHidiPacketBytes];
    std::memcpy(wire, &packet, sizeof wire);
    const std::uint8_t expected[] = {0x41, 0x1C, 0xC5, 0x00, 0x17};
    EXPECT_EQ(std::memcmp(wire, expected, sizeof expected), 0);
    // The port of a port-status packet is bit 0 of the marker's last byte.
    EXPECT_EQ(wire[kHidiPortByteOffset] & kHidiPortMask, 1);
}

TEST(ContractLayout, RecordHalvesFollowChannelThenHalf) {
    const struct {
        std::size_t channel, half, blockFrames, offset;
    } cases[] = {
        {0, 0, 256, 0},
        {0, 1, 256, 1024},
        {1, 0, 256, 2048},
        {11, 1, kMaxBlockFrames, 23 * 4 * 3000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordHalfOffset(c.channel, c.half, c.blockFrames), c.offset)
            << "channel " << c.channel << " half " << c.half << " B " << c.blockFrames;
    }
    // The last sample of the largest block ends inside the area.
    EXPECT_LE(RecordHalfOffset(11, 1, kMaxBlockFrames) + kMaxBlockFrames * kSampleBytes,
              kRecordBuffersBytes);
}

TEST(ControlCodes, AreBufferedAnyAccessOnTheUnknownDeviceType) {
    const struct {
        std::uint32_t code;
        std::uint32_t expected;
    } cases[] = {
        {kIoCtlNegotiateThreadPriority, 0x220000},
        {kIoCtlGetClientId, 0x220004},
        {kIoCtlInitBuffers, 0x220008},
        {kIoCtlSaveElevatedPriority, 0x22000C},
        {kIoCtlSendDeviceMessage, 0x220010},
        {kIoCtlGetAsioInfo, 0x220014},
        {kIoCtlDisposeOfBuffers, 0x22001C},
        {kIoCtlSetupMidiEvent, 0x220020},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, c.expected) << std::hex << c.expected;
    }
}

TEST(ControlCodes, OnlyTheEightAssignedCodesAreServed) {
    std::set<std::uint32_t> served;
    for (const IoCtlRequirements& entry : kIoCtlRequirements) {
        served.insert(entry.code);
    }
    EXPECT_EQ(served.size(), kIoCtlRequirements.size()) << "codes must be distinct";

    EXPECT_EQ(IsopumpControlCode(kUnassignedIoCtlFunction), 0x220018u);
    const std::uint32_t refused[] = {
        0x220018,  // function 6
        0x220024,  // function 9
        0x220001,  // function 0 with another transfer method
        0x22C000,  // function 0 with read and write access
        0x120000,  // function 0 on another device type
        0,
    };
    for (std::uint32_t code : refused) {
        EXPECT_EQ(FindIoCtlRequirements(code), nullptr) << std::hex << code;
    }
}

TEST(ControlCodes, MinimumSizesAndCallerContext) {
    const IoCtlRequirements expected[] = {
        {0x220000, 8, 8, true}, {0x220004, 0, 4, false},   {0x220008, 8, 36, true},
        {0x22000C, 0, 0, true}, {0x220010, 72, 64, false}, {0x220014, 0, 8, true},
        {0x22001C, 0, 0, true}, {0x220020, 8, 0, true},
    };
    for (const IoCtlRequirements& e : expected) {
        const IoCtlRequirements* found = FindIoCtlRequirements(e.code);
        ASSERT_NE(found, nullptr) << std::hex << e.code;
        EXPECT_EQ(found->inputBytes, e.inputBytes) << std::hex << e.code;
        EXPECT_EQ(found->outputBytes, e.outputBytes) << std::hex << e.code;
        EXPECT_EQ(found->inCallerContext, e.inCallerContext) << std::hex << e.code;
    }
}

TEST(DeviceMessages, OnlyGetAndSetOfKnownMessagesExist) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> kinds;
    for (const DeviceMessageKind& k : kDeviceMessageKinds) {
        EXPECT_TRUE(k.mode == kModeGet || k.mode == kModeSet) << k.messageId;
        EXPECT_LE(k.replyBytes, kDeviceMessageReplyBytes) << k.messageId;
        kinds.insert({k.messageId, k.mode});
    }
    EXPECT_EQ(kinds.size(), kDeviceMessageKinds.size()) << "combinations must be distinct";

    for (std::uint32_t id = 0; id < 256; ++id) {
        EXPECT_EQ(FindDeviceMessageKind(id, 2), nullptr) << id;
    }
    EXPECT_EQ(FindDeviceMessageKind(kMsgHidiOut, kModeGet), nullptr);
    EXPECT_EQ(FindDeviceMessageKind(kMsgDriverVersion, kModeSet), nullptr);
    EXPECT_EQ(FindDeviceMessageKind(kMsgPlaybackDelay, kModeGet), nullptr);
    EXPECT_EQ(FindDeviceMessageKind(70, kModeGet), nullptr);
}

}  // namespace
}  // namespace isopump
