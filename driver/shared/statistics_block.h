// The streaming statistics kept at the end of the status block: 66 words of 32 bits that the
// driver counts and a client copies and zeroes (once a second in this system).
//
// The driver adds to the counters and overwrites the value words. The four histories are
// rings of 10 words, each with an index word naming its next entry; a client may have left an
// index at any value, so the driver reduces it modulo kStatHistoryLength before use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace isopump {

inline constexpr std::size_t kStatisticsWords = 66;
inline constexpr std::size_t kStatHistoryLength = 10;

// Word indices. The comment gives the label under which the report shows the word.
inline constexpr std::size_t kStatCaptureOk = 0;                // reads (1st)
inline constexpr std::size_t kStatCaptureError = 1;             // reads (2nd)
inline constexpr std::size_t kStatCaptureEmptyPackets = 2;      // reads (3rd)
inline constexpr std::size_t kStatPlaybackOk = 3;               // writes (1st)
inline constexpr std::size_t kStatPlaybackError = 4;            // writes (2nd)
inline constexpr std::size_t kStatPlaybackBadPackets = 5;       // writes (3rd)
inline constexpr std::size_t kStatUserSlips = 6;                // user slips
inline constexpr std::size_t kStatKernelUnderruns = 7;          // kern under
inline constexpr std::size_t kStatKernelOverruns = 8;           // kern over
inline constexpr std::size_t kStatReadRequestError = 9;         // rd req error
inline constexpr std::size_t kStatReadUrbError = 10;            // rd urb error
inline constexpr std::size_t kStatReadUframeError = 11;         // rd uframe error
inline constexpr std::size_t kStatReadUframeErrorIndexes = 12;  // rd uframe error idxs
inline constexpr std::size_t kStatWriteRequestError = 13;       // wr req error
inline constexpr std::size_t kStatWriteUrbError = 14;           // wr urb error
inline constexpr std::size_t kStatWriteUframeError = 15;        // wr uframe error
inline constexpr std::size_t kStatUnusedReadFrames = 16;        // unused usb rd buf
inline constexpr std::size_t kStatPendingReadFrames = 17;       // pending rd frames
inline constexpr std::size_t kStatSampleRate = 18;              // est. sample rate
inline constexpr std::size_t kStatHidiPackets = 19;             // hidi packets
inline constexpr std::size_t kStatPatternMismatches = 20;       // pattern mismatches, always 0
inline constexpr std::size_t kStatGenericFlags = 21;            // generic flags
// Histories: the index word, then kStatHistoryLength entries.
inline constexpr std::size_t kStatUframeSamplesIndex = 22;
inline constexpr std::size_t kStatUframeSamples = 23;  // uframe samples: frames per capture packet
inline constexpr std::size_t kStatReadFramesIndex = 33;
inline constexpr std::size_t kStatReadFrames = 34;  // usb rd frames: USB frames per transfer
inline constexpr std::size_t kStatLeftoverFramesIndex = 44;
inline constexpr std::size_t kStatLeftoverFrames = 45;  // usb leftover rd buf
inline constexpr std::size_t kStatReadRequestSamplesIndex = 55;
inline constexpr std::size_t kStatReadRequestSamples = 56;  // read req samples

static_assert(kStatUframeSamples == kStatUframeSamplesIndex + 1);
static_assert(kStatReadFramesIndex == kStatUframeSamples + kStatHistoryLength);
static_assert(kStatReadFrames == kStatReadFramesIndex + 1);
static_assert(kStatLeftoverFramesIndex == kStatReadFrames + kStatHistoryLength);
static_assert(kStatLeftoverFrames == kStatLeftoverFramesIndex + 1);
static_assert(kStatReadRequestSamplesIndex == kStatLeftoverFrames + kStatHistoryLength);
static_assert(kStatReadRequestSamples == kStatReadRequestSamplesIndex + 1);
static_assert(kStatReadRequestSamples + kStatHistoryLength == kStatisticsWords);

// Condition bits of word kStatGenericFlags, set by the driver, cleared only by the client's
// zeroing of the block.
inline constexpr std::uint32_t kGenericFlagSeveralBlocksInTransfer = 0x4;
inline constexpr std::uint32_t kGenericFlagExtraRequestOverwritten = 0x8;
inline constexpr std::uint32_t kGenericFlagCapturePacketPartialFrame = 0x10;
inline constexpr std::uint32_t kGenericFlagRingOverLimit = 0x20;
inline constexpr std::uint32_t kGenericFlagLatencyHalfRing = 0x40;
inline constexpr std::uint32_t kGenericFlagCapturePacketTooLong = 0x80;
inline constexpr std::uint32_t kGenericFlagCaptureOutOfOrder = 0x100;
inline constexpr std::uint32_t kGenericFlagCapturePacketEmpty = 0x200;

#pragma pack(push, 1)
struct StatisticsBlock {
    std::uint32_t words[kStatisticsWords];
};
#pragma pack(pop)

static_assert(offsetof(StatisticsBlock, words) == 0);
static_assert(sizeof(StatisticsBlock) == 264);

}  // namespace isopump
