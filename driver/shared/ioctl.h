// The I/O controls of isopump: the device interface class, the eight control codes, the sizes
// the driver insists on and the records that travel in the request buffers.
//
// The driver is 64-bit and its clients are 32-bit, so every record has fixed widths and no
// padding; handles and addresses always travel as u64 (a 32-bit client uses the low half and
// leaves the high half zero). All multi-byte fields are little-endian.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the kernel-client records are little-endian and used in place");

namespace isopump {

// A 128-bit interface class identifier in the platform's GUID layout. The contract keeps its
// own record so that it depends on no platform header; each side converts it to its GUID type.
#pragma pack(push, 1)
struct ContractGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];

    friend constexpr bool operator==(const ContractGuid&, const ContractGuid&) = default;
};
#pragma pack(pop)
static_assert(sizeof(ContractGuid) == 16);

// The driver registers this interface for every mixer; clients enumerate it to find the path
// they open. {ABA6BECF-A420-4A2E-8959-40B1C5B1FE4A}
inline constexpr ContractGuid kDeviceInterfaceGuid = {
    0xABA6BECFu, 0xA420u, 0x4A2Eu, {0x89, 0x59, 0x40, 0xB1, 0xC5, 0xB1, 0xFE, 0x4A}};

// Control-code layout: device type in bits 16-31, required access in bits 14-15, function in
// bits 2-13, transfer method in bits 0-1.
inline constexpr std::uint32_t kFileDeviceUnknown = 0x22;
inline constexpr std::uint32_t kMethodBuffered = 0;
inline constexpr std::uint32_t kFileAnyAccess = 0;

constexpr std::uint32_t ControlCode(std::uint32_t deviceType, std::uint32_t function,
                                    std::uint32_t method, std::uint32_t access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// Every isopump code is buffered, any access, on the unknown device type.
constexpr std::uint32_t IsopumpControlCode(std::uint32_t function) {
    return ControlCode(kFileDeviceUnknown, function, kMethodBuffered, kFileAnyAccess);
}

inline constexpr std::uint32_t kIoCtlNegotiateThreadPriority = IsopumpControlCode(0);
inline constexpr std::uint32_t kIoCtlGetClientId = IsopumpControlCode(1);
inline constexpr std::uint32_t kIoCtlInitBuffers = IsopumpControlCode(2);
inline constexpr std::uint32_t kIoCtlSaveElevatedPriority = IsopumpControlCode(3);
inline constexpr std::uint32_t kIoCtlSendDeviceMessage = IsopumpControlCode(4);
inline constexpr std::uint32_t kIoCtlGetAsioInfo = IsopumpControlCode(5);
// Function 6 is not assigned; its code is refused like any unknown code.
inline constexpr std::uint32_t kUnassignedIoCtlFunction = 6;
inline constexpr std::uint32_t kIoCtlDisposeOfBuffers = IsopumpControlCode(7);
inline constexpr std::uint32_t kIoCtlSetupMidiEvent = IsopumpControlCode(8);

// ---- Request records ----
//
// The records are packed, so most u64 fields sit at offsets the compiler would not choose.
// Reading or writing a member by name is fine (the compiler emits unaligned accesses); taking
// a pointer or reference to a member is not. Request buffers come from the framework or the
// caller and need not be aligned either: copy them in and out with std::memcpy.
#pragma pack(push, 1)

struct NegotiateThreadPriorityInput {
    std::uint32_t isTimeCriticalStep;  // 1 after raising the thread, 0 after lowering it
    std::uint32_t isFinalStep;         // non-zero: commit the offset found
};

struct NegotiateThreadPriorityOutput {
    std::uint32_t needsRestart;    // 1: the driver moved to a further candidate, start again
    std::uint32_t priorityOffset;  // where the thread's current priority sits in its record
};

struct GetClientIdOutput {
    std::uint32_t clientId;
};

struct InitBuffersInput {
    std::uint64_t bufferReadyEvent;  // event handle in the calling process, zero-extended
};

struct InitBuffersOutput {
    std::uint64_t recordBuffers;  // addresses in the calling process
    std::uint64_t clippedJoinedPlayback;
    std::uint64_t unclippedJoinedPlayback;
    std::uint64_t asioInfo;
    std::uint32_t clientSlotIndex;  // 0 to 99, index into AsioInfo::clientDeadline
};

inline constexpr std::size_t kDeviceMessagePayloadBytes = 64;
inline constexpr std::size_t kDeviceMessageReplyBytes = 64;

struct SendDeviceMessageInput {
    std::uint32_t messageId;  // one of the kMsg identifiers
    std::uint32_t mode;       // kModeGet or kModeSet
    std::uint8_t payload[kDeviceMessagePayloadBytes];
};

struct SendDeviceMessageOutput {
    std::uint8_t reply[kDeviceMessageReplyBytes];
};

struct GetAsioInfoOutput {
    std::uint64_t asioInfo;  // address of the status block in the calling process
};

struct SetupMidiEventInput {
    std::uint64_t midiDataReadyEvent;  // event handle in the calling process, zero-extended
};

#pragma pack(pop)

static_assert(offsetof(NegotiateThreadPriorityInput, isTimeCriticalStep) == 0);
static_assert(offsetof(NegotiateThreadPriorityInput, isFinalStep) == 4);
static_assert(sizeof(NegotiateThreadPriorityInput) == 8);
static_assert(offsetof(NegotiateThreadPriorityOutput, needsRestart) == 0);
static_assert(offsetof(NegotiateThreadPriorityOutput, priorityOffset) == 4);
static_assert(sizeof(NegotiateThreadPriorityOutput) == 8);
static_assert(offsetof(GetClientIdOutput, clientId) == 0);
static_assert(sizeof(GetClientIdOutput) == 4);
static_assert(offsetof(InitBuffersInput, bufferReadyEvent) == 0);
static_assert(sizeof(InitBuffersInput) == 8);
static_assert(offsetof(InitBuffersOutput, recordBuffers) == 0);
static_assert(offsetof(InitBuffersOutput, clippedJoinedPlayback) == 8);
static_assert(offsetof(InitBuffersOutput, unclippedJoinedPlayback) == 16);
static_assert(offsetof(InitBuffersOutput, asioInfo) == 24);
static_assert(offsetof(InitBuffersOutput, clientSlotIndex) == 32);
static_assert(sizeof(InitBuffersOutput) == 36);
static_assert(offsetof(SendDeviceMessageInput, messageId) == 0);
static_assert(offsetof(SendDeviceMessageInput, mode) == 4);
static_assert(offsetof(SendDeviceMessageInput, payload) == 8);
static_assert(sizeof(SendDeviceMessageInput) == 72);
static_assert(offsetof(SendDeviceMessageOutput, reply) == 0);
static_assert(sizeof(SendDeviceMessageOutput) == 64);
static_assert(offsetof(GetAsioInfoOutput, asioInfo) == 0);
static_assert(sizeof(GetAsioInfoOutput) == 8);
static_assert(offsetof(SetupMidiEventInput, midiDataReadyEvent) == 0);
static_assert(sizeof(SetupMidiEventInput) == 8);

// ---- What the driver requires of each code ----
//
// Input and output sizes are minimums: a shorter buffer fails with the framework's
// buffer-too-small status, a longer one is accepted. On success the driver returns exactly
// outputBytes (kIoCtlSendDeviceMessage returns its 64 bytes also when the message fails).
// inCallerContext marks the codes the driver handles in the calling thread, because they map
// memory into the calling process, look up its handles or inspect the calling thread.
struct IoCtlRequirements {
    std::uint32_t code;
    std::uint32_t inputBytes;
    std::uint32_t outputBytes;
    bool inCallerContext;
};

inline constexpr std::array<IoCtlRequirements, 8> kIoCtlRequirements = {{
    {kIoCtlNegotiateThreadPriority, sizeof(NegotiateThreadPriorityInput),
     sizeof(NegotiateThreadPriorityOutput), true},
    {kIoCtlGetClientId, 0, sizeof(GetClientIdOutput), false},
    {kIoCtlInitBuffers, sizeof(InitBuffersInput), sizeof(InitBuffersOutput), true},
    {kIoCtlSaveElevatedPriority, 0, 0, true},
    {kIoCtlSendDeviceMessage, sizeof(SendDeviceMessageInput), sizeof(SendDeviceMessageOutput),
     false},
    {kIoCtlGetAsioInfo, 0, sizeof(GetAsioInfoOutput), true},
    {kIoCtlDisposeOfBuffers, 0, 0, true},
    {kIoCtlSetupMidiEvent, sizeof(SetupMidiEventInput), 0, true},
}};

// The requirements of an isopump code, or nullptr for a code the driver does not serve.
constexpr const IoCtlRequirements* FindIoCtlRequirements(std::uint32_t code) {
    for (const IoCtlRequirements& entry : kIoCtlRequirements) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace isopump
