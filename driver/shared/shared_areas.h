// The memory areas the driver shares with its clients, their geometry and the fixed limits of
// the tables behind them, and the names clients give the events they hand to the driver.
//
// Per device instance the driver creates four areas from zero-filled non-paged pages and maps
// them into a client on request; clients never free them. Audio samples everywhere are 32-bit
// little-endian IEEE-754 floats with full scale at +-1.0; the driver moves them as opaque words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace isopump {

// ---- Area sizes ----
inline constexpr std::size_t kAsioInfoBytes = 123255;
inline constexpr std::size_t kRecordBuffersBytes = 288004;
inline constexpr std::size_t kClippedPlaybackRingBytes = 1432004;
inline constexpr std::size_t kUnclippedPlaybackRingBytes = 1432004;

// ---- Streams ----
inline constexpr std::uint32_t kStreamSampleRate = 48000;
inline constexpr std::size_t kSampleBytes = 4;
inline constexpr std::size_t kCaptureChannels = 12;
inline constexpr std::size_t kPlaybackChannels = 10;
inline constexpr std::size_t kCaptureFrameBytes = kCaptureChannels * kSampleBytes;    // 48
inline constexpr std::size_t kPlaybackFrameBytes = kPlaybackChannels * kSampleBytes;  // 40

// Block sizes in sample frames that the driver accepts; larger blocks do not fit the record
// buffers.
inline constexpr std::uint32_t kMinBlockFrames = 1;
inline constexpr std::uint32_t kMaxBlockFrames = 3000;

// ---- Record buffers ----
// Every capture channel owns two halves of B samples (B = blockFrames in effect). The block
// whose completion raises asioBlockCount to n lies in half (n mod 2).
inline constexpr std::size_t kRecordHalves = 2;

// Byte offset of channel `channel`, half `half` in the record buffers.
constexpr std::size_t RecordHalfOffset(std::size_t channel, std::size_t half,
                                       std::size_t blockFrames) {
    return (kRecordHalves * channel + half) * kSampleBytes * blockFrames;
}

static_assert(RecordHalfOffset(kCaptureChannels, 0, kMaxBlockFrames) <= kRecordBuffersBytes,
              "the largest block must fit both halves of every capture channel");

// ---- Joined playback rings ----
// The clipped ring holds ringBlockCount blocks of B frames, each frame 10 samples in channel
// order; block k starts at byte 40Bk. The extra region follows the last block directly: clients
// mirror the start of block 0 there for a playback transfer that runs past the ring's end. The
// unclipped ring has the same geometry and is the float accumulator of two or more clients.
inline constexpr std::uint32_t kMinRingBlockCount = 10;
inline constexpr std::uint32_t kMaxRingBlockCount = 15;
// The driver flags a ring for the current block size that is longer than this.
inline constexpr std::size_t kPlaybackRingLimitBytes = 1432000;
// Room left behind the ring at every accepted block size: the longest playback transfer.
inline constexpr std::size_t kExtraRegionBytes = 112000;

// Byte offset of ring block `block`; with block = ringBlockCount, where the extra region begins.
constexpr std::size_t PlaybackRingBlockOffset(std::size_t block, std::size_t blockFrames) {
    return block * blockFrames * kPlaybackFrameBytes;
}

// ---- Client tables ----
inline constexpr std::size_t kMaxBufferClients = 100;  // connections with buffers registered
inline constexpr std::size_t kMaxMidiEvents = 100;     // MIDI-data-ready events registered
inline constexpr std::size_t kHidiInputRingEntries = 1000;
inline constexpr std::size_t kCPacketRingEntries = 1000;
inline constexpr std::size_t kUsbPorts = 2;
inline constexpr std::size_t kSchedulingOverrides = 3;

// ---- Events ----
// Clients create manual-reset events and hand them to the driver by handle. Their names are
// these prefixes followed by a decimal number: the buffer-ready event of a streaming connection
// carries its clientId, the MIDI-data-ready event of a monitor its process identifier. The
// driver relies on neither name.
inline constexpr char kBufferReadyEventPrefix[] = "MarlBrindleboxAsioBufferReady";
inline constexpr char kMidiDataReadyEventPrefix[] = "MarlBrindleboxMidiDataReady";

}  // namespace isopump
