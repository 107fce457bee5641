#include "driver/asio/asio/streaming_thread.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "driver/asio/asio/aasio.h"
#include "driver/asio/asio/priority_negotiation.h"
#include "driver/asio/control/buffer_size.h"
#include "driver/asio/control/device_control.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/library_thread.h"
#include "driver/asio/control/monitor.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/control/statistics_report.h"
#include "driver/shared/device_messages.h"
#include "driver/shared/ioctl.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/win32/windows.h"
#endif

namespace marlasio {
namespace {

std::atomic<std::int32_t> gNextLoggingId{0};

// The skippedBlockCount field sits at an odd offset of the packed block.
LONG volatile* SkippedBlockCount(isopump::AsioInfo* info) {
    return reinterpret_cast<LONG volatile*>(reinterpret_cast<char*>(info) +
                                            offsetof(isopump::AsioInfo, skippedBlockCount));
}

// clientDeadline[slot], also at an odd offset; written as one 64-bit store.
void WriteDeadline(isopump::AsioInfo* info, std::uint32_t slot, std::uint64_t deadline) {
    SharedView(info)->clientDeadline[slot % isopump::kMaxBufferClients] = deadline;
}

bool RealTimeMode() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version) && version.dwMajorVersion >= 6 && uIsRealTimeEnabled();
}

class StreamingThread {
public:
    explicit StreamingThread(AAsio* driver) : driver_(driver) {}
    DWORD Run();

private:
    bool SendStreamingState(std::uint32_t state) {
        return SendValueMessage(wrapper_, isopump::kMsgClientStreaming, isopump::kModeSet, state,
                                nullptr);
    }
    // Registers with the kernel; false when the thread must end.
    bool Register();
    void BlockLoop();
    // One pass of the block loop.
    void Pass();
    void Bail() {
        stillNeedsReset_ = !driver_->requestReset();
        isStreamingStopped_ = true;
    }
    void HostDisposed();
    // Whether the playback delay that goes with the stored buffer size differs from the one
    // the host was last told about (through the latencies or a reset request).
    bool PlaybackDelayChanged();
    void End();
    // The block loop runs while the host has not disposed its buffers since it began.
    bool HostKeepsBuffers() const {
        return driver_->isAlive() && driver_->isBufferSizeInited() &&
               driver_->disposeCount() == disposals_ && driver_->mappingIsCurrent();
    }

    AAsio* const driver_;
    std::int32_t loggingId_ = 0;
    DeviceWrapper* wrapper_ = nullptr;
    bool realTime_ = false;
    bool priorityNegotiated_ = false;
    HANDLE bufferReadyEvent_ = nullptr;
    bool buffersInitialised_ = false;
    std::uint32_t clientSlotIndex_ = 0;
    std::uint64_t clientProcessedBlockCount_ = 0;
    std::uint32_t timeOffsetAddend_ = 0;
    std::uint32_t resetGeneration_ = 0;
    std::uint32_t toldPlaybackDelay_ = 0;
    bool isStreamingStopped_ = false;
    bool stillNeedsReset_ = false;
    bool resetRequested_ = false;
    DWORD stallStart_ = 0;
    bool notified_ = false;
    std::uint32_t disposals_ = 0;
    HANDLE statisticsThread_ = nullptr;
};

DWORD StreamingThread::Run() {
    loggingId_ = gNextLoggingId.fetch_add(1);
    uDebugLog(2, "Begin ASIO kernel streaming thread; logging ID: %d", loggingId_);
    wrapper_ = driver_->device();
    if (wrapper_) wrapper_->noReopen.store(true);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    realTime_ = RealTimeMode();

    while (driver_->isAlive()) {
        Sleep(kIdlePollMs);
        if (buffersInitialised_ && !driver_->isBufferSizeInited()) HostDisposed();
        if (!driver_->isBufferSizeInited()) {
            uDebugLog(2, "; (%d)", loggingId_);
            continue;
        }
        if (!wrapper_) {
            uDebugLog(1, "Bad handle from uCreateMarlAudioDeviceInterfaceWrapper; logging ID: %d",
                      loggingId_);
            End();
            return 0;
        }
        if (!buffersInitialised_ && !Register()) break;
        {
            // Held only for the count: each pass of the block loop takes the block again.
            AsioInfoView info = GetAsioInfo(wrapper_);
            if (!buffersInitialised_ || !info) {
                uDebugLog(2, "Failure in kIoCtlInitBuffers, so bailing; logging ID: %d",
                          loggingId_);
                driver_->setIsBufferSizeInited(false);
                driver_->requestReset();
                continue;
            }
            clientProcessedBlockCount_ = SharedView(info)->asioBlockCount;
        }
        stillNeedsReset_ = false;
        timeOffsetAddend_ = TimeOffsetAddend(driver_->blockSamples(), kAsioSampleRate);
        uDebugLog(2, "Time offset addend = %lld", static_cast<long long>(timeOffsetAddend_));
        resetGeneration_ = HeartbeatRestartCount.load();
        toldPlaybackDelay_ = driver_->playbackDelayFrames();
        isStreamingStopped_ = false;
        resetRequested_ = false;
        stallStart_ = 0;
        notified_ = false;
        disposals_ = driver_->disposeCount();
        BlockLoop();
        SendStreamingState(0);
        // A mapping that belongs to a connection the wrapper has since replaced is gone: the
        // client registers again on the next pass.
        if (buffersInitialised_ && !driver_->mappingIsCurrent()) {
            buffersInitialised_ = false;
            driver_->releaseSharedBuffers();
        }
    }
    if (wrapper_) SendStreamingState(0);
    End();
    return 0;
}

void StreamingThread::HostDisposed() {
    // Decided under the mapping lock: a host that wants buffers again by now keeps the
    // mapping; otherwise its addresses are forgotten before the kernel releases them.
    driver_->lockMapping();
    if (driver_->isBufferSizeInited()) {
        driver_->unlockMapping();
        return;
    }
    driver_->releaseSharedBuffers();
    driver_->unlockMapping();
    if (wrapper_) {
        SendStreamingState(0);
        // The kernel's buffers go back with the host's, so that buffers created again later
        // are mapped afresh on this connection. The status block is unmapped with them: the
        // wrapper forgets its address before anyone can ask for it again.
        EnterCriticalSection(&wrapper_->lock);
        if (!WrappedDeviceIoControl(wrapper_, isopump::kIoCtlDisposeOfBuffers, nullptr, 0, nullptr,
                                    0))
            uDebugLog(2, "Disposing of the kernel buffers failed; logging ID: %d", loggingId_);
        wrapper_->cachedAsioInfo.store(nullptr);
        LeaveCriticalSection(&wrapper_->lock);
    }
    buffersInitialised_ = false;
}

bool StreamingThread::PlaybackDelayChanged() {
    // A new playback delay restarts the kernel's stream at the same block size, so it is looked
    // for only when no new block came: the stream then runs on at the new latency, and the
    // output latency the host read is off by the difference until the host asks again.
    const std::uint32_t delay = PlaybackDelayForBufferMillisecs(
        static_cast<std::int32_t>(uGetBufferSizeMillisecs()));
    if (delay == toldPlaybackDelay_) return false;
    uDebugLog(2, "Playback delay changed from %u to %u USB frames, so the latencies changed; "
              "logging ID: %d",
              static_cast<unsigned>(toldPlaybackDelay_), static_cast<unsigned>(delay), loggingId_);
    toldPlaybackDelay_ = delay;
    return true;
}

bool StreamingThread::Register() {
    isopump::GetClientIdOutput id{};
    if (!WrappedDeviceIoControl(wrapper_, isopump::kIoCtlGetClientId, nullptr, 0, &id, sizeof id)) {
        uDebugLog(1, "Bad result from get client id IOCTL; logging ID: %d", loggingId_);
        return false;
    }
    if (!bufferReadyEvent_) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%u", isopump::kBufferReadyEventPrefix, id.clientId);
        bufferReadyEvent_ = CreateEventA(nullptr, TRUE, FALSE, name);
        if (!bufferReadyEvent_)
            uDebugLog(1, "Failed to create the buffer-ready event; logging ID: %d", loggingId_);
    }
    uDebugLog(2, "Invoking kIoCtlInitBuffers for block size %d, sample rate %d, logging id %d",
              driver_->blockSamples(), kAsioSampleRate, loggingId_);
    isopump::InitBuffersInput in{
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(bufferReadyEvent_))};
    isopump::InitBuffersOutput out{};
    buffersInitialised_ = WrappedDeviceIoControl(wrapper_, isopump::kIoCtlInitBuffers, &in,
                                                 sizeof in, &out, sizeof out);
    if (buffersInitialised_) {
        uDebugLog(2, "Retrieving asio info: %llx for; logging ID: %d",
                  static_cast<unsigned long long>(out.asioInfo), loggingId_);
        driver_->setSharedBuffers(
            reinterpret_cast<float*>(static_cast<std::uintptr_t>(out.recordBuffers)),
            reinterpret_cast<float*>(static_cast<std::uintptr_t>(out.clippedJoinedPlayback)),
            reinterpret_cast<float*>(static_cast<std::uintptr_t>(out.unclippedJoinedPlayback)),
            reinterpret_cast<isopump::AsioInfo*>(static_cast<std::uintptr_t>(out.asioInfo)));
        clientSlotIndex_ = out.clientSlotIndex;
    }
    return true;
}

void StreamingThread::BlockLoop() {
    while (HostKeepsBuffers()) Pass();
}

void StreamingThread::Pass() {
    // Held for the pass, buffer switch and output included (a handle another thread replaces
    // meanwhile is closed as the pass lets go), but not across the idle pauses.
    AsioInfoView info = GetAsioInfo(wrapper_);
    if (!driver_->isStarted()) {
        info.reset();
        Sleep(kArmedPollMs);
        uDebugLogBare(2, "z");
        driver_->logBufferState();
        return;
    }
    if (!notified_) {
        if (!SendStreamingState(1)) {
            uDebugLog(1, "Failed to notify driver of starting streaming");
            return;
        }
        notified_ = true;
    }
    if (isStreamingStopped_ || stillNeedsReset_ || !info ||
        SharedView(info)->isStreamingEnabled == 0) {
        const DWORD now = GetTickCount();
        if (stallStart_ == 0) stallStart_ = now;
        if (!resetRequested_ || now - stallStart_ > kResetRepeatMs) {
            stillNeedsReset_ = !driver_->requestReset();
            resetRequested_ = true;
            stallStart_ = now;
        }
        uDebugLog(1, "? (%d) isStreamingStopped: %d; stillNeedsReset: %d; !isStreamingEnabled: %d",
                  loggingId_, isStreamingStopped_ ? 1 : 0, stillNeedsReset_ ? 1 : 0,
                  info && SharedView(info)->isStreamingEnabled == 0 ? 1 : 0);
        info.reset();
        Sleep(kStallPollMs);
        return;
    }
    stallStart_ = 0;
    resetRequested_ = false;
    if (!statisticsThread_ && uCurrentLogPath()[0] != '\0')
        statisticsThread_ =
            uCreateLibraryThread(uAsioDebugLogThread, driver_->statisticsSource(), nullptr);
    if (realTime_) {
        if (!priorityNegotiated_) {
            NegotiateElevatedPriority(wrapper_);
            priorityNegotiated_ = true;
        }
        WriteDeadline(info.get(), clientSlotIndex_, SharedView(info)->kernelTime + timeOffsetAddend_);
    }

    DWORD waitResult = 0;
    if (clientProcessedBlockCount_ == SharedView(info)->asioBlockCount) {
        ResetEvent(bufferReadyEvent_);
        if (clientProcessedBlockCount_ == SharedView(info)->asioBlockCount) {
            waitResult = WaitForSingleObject(bufferReadyEvent_, kBlockWaitMs);
            ResetEvent(bufferReadyEvent_);
        }
    }
    if (clientProcessedBlockCount_ < SharedView(info)->asioBlockCount) waitResult = 0;

    const std::int32_t kernelBlock = SharedView(info)->blockFrames;
    if (kernelBlock != 0 && kernelBlock != driver_->blockSamples()) {
        // The last switch hands the host no new block: its output must not reach the ring,
        // which the kernel lays out for the new size, also when the host calls outputReady.
        driver_->markOutputReadyDone();
        driver_->switchBuffers(static_cast<AsioLong>(clientProcessedBlockCount_ & 1));
        uDebugLog(2, "Bailing, because block frames changed from %d to %d; logging ID: %d",
                  driver_->blockSamples(), kernelBlock, loggingId_);
        Bail();
        return;
    }
    if (SharedView(info)->isStreamingEnabled == 0) {
        uDebugLog(2, "Streaming isn't enabled, so bailing; logging ID: %d", loggingId_);
        Bail();
        return;
    }
    const std::uint64_t kernelCount = SharedView(info)->asioBlockCount;
    if (clientProcessedBlockCount_ >= kernelCount) {
        uDebugLog(1,
                  "clientProcessedBlockCount (%d) >= asioInfo->asioBlockCount (%d); logging ID: %d",
                  static_cast<int>(static_cast<std::uint32_t>(clientProcessedBlockCount_)),
                  static_cast<int>(static_cast<std::uint32_t>(kernelCount)), loggingId_);
        clientProcessedBlockCount_ = kernelCount;
        bool reset = false;
        const std::uint32_t generation = HeartbeatRestartCount.load();
        if (generation > resetGeneration_) {
            resetGeneration_ = generation;
            reset = true;
        }
        if (PlaybackDelayChanged()) reset = true;
        if (reset) driver_->requestReset();
        if (!SendStreamingState(1)) uDebugLog(1, "Failed to notify driver of starting streaming");
        return;
    }

    clientProcessedBlockCount_ += 1;
    bool skipOwnOutput = false;
    if (kernelCount - clientProcessedBlockCount_ >= 2) {
        InterlockedExchangeAdd(
            SkippedBlockCount(info.get()),
            static_cast<LONG>(SkippedBlocks(kernelCount, clientProcessedBlockCount_)));
        skipOwnOutput = SharedView(info)->asioBlockCount >= clientProcessedBlockCount_ + 2;
    }
    driver_->setProcessedBlockCount(clientProcessedBlockCount_);
    if (waitResult == WAIT_TIMEOUT) {
        uDebugLog(1, "Timeout waiting for audio");
    } else if (waitResult != 0) {
        const DWORD error = GetLastError();
        char text[256] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
        uDebugLog(2, "Wait for kernel event failed, so bailing: %x, %x, %s; logging ID: %d",
                  static_cast<unsigned>(waitResult), static_cast<unsigned>(error), text,
                  loggingId_);
        Bail();
        return;
    }
    // A block handed over while catching up is too late for its ring block: its output is not
    // transferred, also when the host calls outputReady itself (it would land in a ring block
    // the device has already played, or in the mix of a block the other clients have already
    // published).
    if (skipOwnOutput)
        driver_->markOutputReadyDone();
    else
        driver_->clearOutputReadyDone();
    driver_->switchBuffers(static_cast<AsioLong>(clientProcessedBlockCount_ & 1));
    if (!skipOwnOutput) driver_->outputReady();
}

void StreamingThread::End() {
    driver_->streamingThreadEnded();
    driver_->clearBuffers();
    if (bufferReadyEvent_ && !CloseHandle(bufferReadyEvent_)) {
        uDebugLog(1, "Failed to close kernel->client event handle, so bailing; logging ID: %d",
                  loggingId_);
        driver_->requestReset();
    }
    bufferReadyEvent_ = nullptr;
    if (statisticsThread_) {
        if (WaitForSingleObject(statisticsThread_, kStatisticsThreadEndWaitMs) == WAIT_OBJECT_0) {
            CloseHandle(statisticsThread_);
        } else {
            // It reports until the object dies; the object waits for it then.
            driver_->adoptStatisticsThread(statisticsThread_);
        }
        statisticsThread_ = nullptr;
    }
    uDebugLog(2, "End ASIO kernel streaming thread; logging ID: %d", loggingId_);
}

}  // namespace

std::uint32_t TimeOffsetAddend(std::int32_t blockSamples, std::int32_t sampleRate) {
    const std::uint32_t d = sampleRate < 2000 ? 1u : static_cast<std::uint32_t>(sampleRate) / 1000u;
    return static_cast<std::uint32_t>(blockSamples) * 3u / 2u / d * 10000u;
}

std::uint32_t SkippedBlocks(std::uint64_t kernelCount, std::uint64_t processed) {
    return static_cast<std::uint32_t>(kernelCount) - static_cast<std::uint32_t>(processed) - 2u;
}

DWORD WINAPI AsioKernelStreamingThread(LPVOID driverObject) {
    StreamingThread thread(static_cast<AAsio*>(driverObject));
    return thread.Run();
}

}  // namespace marlasio
