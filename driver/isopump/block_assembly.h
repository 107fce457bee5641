// Block assembly: what happens to every completed capture transfer while streaming is on. One
// pass over the transfer's packets spreads the capture frames over the record buffers, lays out
// the playback transfer that answers it (reading the clipped ring in place), counts frames into
// blocks and completes the blocks that fill up. Pure computation on the shared areas and the
// stream fields; the kernel side supplies the clients to wake at each block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/shared/asio_info.h"
#include "platform/kernel/usb_types.h"

namespace isopump {

// The stream fields block assembly reads and writes.
struct BlockStream {
    std::uint32_t blockFrames;           // B
    std::uint32_t blockBytesPerChannel;  // C = 4B
    std::uint32_t ringBlockCount;        // n
    std::uint32_t framesInBlock;         // t
    std::uint32_t latencyBytes;
    std::uint32_t latencyFrames;
    std::uint32_t extraDelayFrames;
    std::uint32_t smallBlockMode;
    std::uint32_t framesInFlight;
    std::uint8_t resetPending;
    std::uint32_t unproductiveCompletions;
    std::uint64_t totalCaptureFrames;
    std::uint32_t totalCaptureMs;
};

struct BlockAreas {
    std::uint8_t* recordArea;   // the record buffers
    std::uint8_t* clippedRing;  // the clipped joined playback ring and its extra region
    AsioInfo* asioInfo;
    std::uint8_t* unclippedRing;  // the clients' mix accumulator
};

// Called at every completed block, after asioBlockCount has advanced: raise and wake the
// buffer clients and store the interrupt time in kernelTime.
class BlockClients {
public:
    virtual ~BlockClients() = default;
    virtual void BlockCompleted(AsioInfo* asioInfo) = 0;
};

// The pass for one successfully completed capture transfer. capture and its data are the
// transfer and its receive buffer; playback is the slot's playback request block, laid out by
// this pass, or null when the slot's previous playback transfer is still pending (playback
// busy). countBlocks is (streaming on and no reset pending). Returns whether a block completed.
//
// Every completed block also retires ring block (k + 5) mod n, k being the count before the
// block: the block the clients write next but one. Its clipped and unclipped blocks are zeroed
// and its mix count set to 0 (for block 0 the extra region too), so whatever the clients leave
// unwritten or unpublished in the next round plays as silence, and no mix starts from what an
// earlier round left behind. Once the count is k + 1 the clients write up to block k + 4, and
// the device played block k + 5 for the last time at count k + 4 - n, seven blocks ago at the
// least.
//
// Block sizes below 7 frames, where one packet can fill the double buffer more than once, are
// handled frame by frame: the record position wraps as often as it must and nothing is ever
// written outside the record buffers; blocks that complete inside one packet are all counted
// (their samples in the record buffers are then overwritten within the same packet, so such
// sizes suit no client that reads audio; the drivers above use 48 frames and more).
//
// With kernelLoopback set, the playback transfer plays capture channels 1 to 10 of the same
// frames, compacted in place in the capture buffer after the packet's frames have gone to the
// record buffers (compacting first would overwrite the last two channels before they are read).
bool TransferBlockSamples(BlockStream& stream, const BlockAreas& areas, URB_ISOCH_TRANSFER* capture,
                          std::uint8_t* captureData, URB_ISOCH_TRANSFER* playback, bool countBlocks,
                          BlockClients& clients);

}  // namespace isopump
