// A look at the kernel's side of streaming through a connection of the probe's own: the
// shared status block (block count, the time of the last block, block size, the blocks that
// clients counted as skipped), and optionally the kernel's block event, so that a measurement
// can compare the driver's wake-up with a plain waiter's.
//
// This is a diagnostic view below the ASIO interface, for tests and measurements; a host never
// needs it.
#pragma once

#include <cstdint>
#include <string>

#include "driver/shared/asio_info.h"
#include "platform/win32/windows.h"

namespace asiohost {

// The path of the mixer's first present device interface (the kernel driver's), or an empty text.
std::string FirstMixerInterfacePath();

class KernelProbe {
public:
    KernelProbe() = default;
    ~KernelProbe() { Close(); }
    KernelProbe(const KernelProbe&) = delete;
    KernelProbe& operator=(const KernelProbe&) = delete;

    // Opens a connection to the mixer's device interface and maps the status block.
    bool Open();
    void Close();

    // Registers an event of the probe's own that the kernel signals at every block, as it
    // signals its streaming clients'. The probe never says it streams, so the kernel's mix
    // does not wait for it. Null on failure.
    HANDLE RegisterBlockEvent();

    const volatile isopump::AsioInfo* info() const { return info_; }
    std::uint64_t blockCount() const;
    std::uint64_t kernelTime() const;  // interrupt time of the last block, 100-ns units
    std::int32_t blockFrames() const;
    // Blocks the streaming clients found themselves two or more behind on, since the stream
    // started (what the kernel has already folded into its statistics plus what it has not).
    std::uint64_t skippedBlocks() const;

private:
    HANDLE device_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    const volatile isopump::AsioInfo* info_ = nullptr;
};

}  // namespace asiohost
