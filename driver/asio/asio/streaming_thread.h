// The driver object's real-time loop. While the host wants buffers it registers with the
// kernel driver (client identifier, the block event, the mapped buffers), and while the host
// is started it waits for each block, counts blocks against the kernel's, calls the host's
// buffer switch and the output transfer, keeps its priority deadline fresh and asks the host
// for a reset whenever streaming stalls, the kernel's block size no longer matches or the
// kernel's stream restarted with a playback delay other than the one in the host's latencies.
//
// When the host disposes its buffers the thread tells the kernel the client stopped and gives
// the kernel's buffers back, so that buffers created again on the same driver object are
// mapped afresh and stream.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/win32/types.h"
#endif

namespace marlasio {

inline constexpr DWORD kIdlePollMs = 10;
inline constexpr DWORD kArmedPollMs = 64;
inline constexpr DWORD kStallPollMs = 20;
inline constexpr DWORD kResetRepeatMs = 1000;
inline constexpr DWORD kBlockWaitMs = 100;
inline constexpr DWORD kStatisticsThreadEndWaitMs = 2000;

// The thread's argument is its AAsio. Returns 0.
DWORD WINAPI AsioKernelStreamingThread(LPVOID driverObject);

// 1.5 blocks in 100-ns units, as the kernel compares deadlines: for 48-sample blocks 10000.
std::uint32_t TimeOffsetAddend(std::int32_t blockSamples, std::int32_t sampleRate);

// The blocks a client counts as skipped when it delivers block `processed` while the kernel
// is at `kernelCount` (two or more behind): low words, minus the two blocks the client still
// delivers in time.
std::uint32_t SkippedBlocks(std::uint64_t kernelCount, std::uint64_t processed);

}  // namespace marlasio
