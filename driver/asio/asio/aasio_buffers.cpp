// The driver object's buffers and the per-block work: createBuffers and the wait for the
// kernel's mapping, the shared addresses the streaming thread hands over, buffer switches,
// sample positions, the output transfer and host resets.
#include <cstring>

#include "driver/asio/asio/aasio.h"
#include "driver/asio/control/buffer_size.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/settings.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/win32/windows.h"
#endif

namespace marlasio {
namespace {

constexpr double kTwoTo32 = 4294967296.0;

}  // namespace

void SplitSamplePosition(double value, AsioULong* high, AsioULong* low) {
    if (value >= kTwoTo32) {
        *high = static_cast<AsioULong>(value * (1.0 / kTwoTo32));
        *low = static_cast<AsioULong>(value - static_cast<double>(*high) * kTwoTo32);
    } else {
        *high = 0;
        *low = static_cast<AsioULong>(value);
    }
}

void AAsio::setIsBufferSizeInited(bool flag) {
    uDebugLog(2, "AAsio::setIsBufferSizeInited: %d", flag ? 1 : 0);
    isBufferSizeInited_.store(flag);
}

bool AAsio::mappingIsCurrent() const {
    return areBuffersMapped_.load() && device_ &&
           device_->openCount.load() == mappedOpenCount_.load();
}

void AAsio::waitForMapping() {
    if (!streamingThread_) return;
    for (DWORD waited = 0;;) {
        if (!isAlive_.load() || mappingIsCurrent() || streamingEnded_.load()) return;
        Sleep(kMappingPollMs);
        if (!isBufferSizeInited_.load() || waited > kMappingWaitMs) return;
        uDebugLogBare(2, ".");
        waited += kMappingPollMs;
    }
}

ASIOError AAsio::createBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels,
                               AsioLong bufferSize, ASIOCallbacks* callbacks) {
    takeStoredBufferSize();
    const std::int32_t block = blockSamples_.load();
    if (bufferSize != block) {
        uDebugLog(1, "Tried to create buffers with wrong/old buffer size (%d, %d)", block,
                  static_cast<int>(bufferSize));
        return ASE_InvalidMode;
    }
    if (streamingEnded_.load()) {
        // The streaming thread has ended and its mapping with it: there is nothing to hand out.
        uDebugLog(1, "Refusing buffers: this driver object's streaming thread has ended");
        return ASE_InvalidMode;
    }
    isBufferSizeInited_.store(true);
    uDebugLog(1, "Setting up buffer of %d samples", block);
    waitForMapping();
    // The addresses are taken under the mapping lock: the streaming thread may have been giving
    // the old mapping back just now, and then the new one is waited for.
    lockMapping();
    if (!mappingIsCurrent()) {
        unlockMapping();
        waitForMapping();
        lockMapping();
        if (!mappingIsCurrent()) {
            unlockMapping();
            return ASE_InvalidMode;
        }
    }
    struct Unlock {
        AAsio* self;
        ~Unlock() { self->unlockMapping(); }
    } unlock{this};
    if (numChannels < 0 || (numChannels > 0 && !bufferInfos)) return ASE_InvalidParameter;

    for (bool& flag : inputActive_) flag = false;
    for (bool& flag : outputActive_) flag = false;
    int inputs = 0;
    int outputs = 0;
    float* record = recordBuffers_.load();
    for (AsioLong i = 0; i < numChannels; ++i) {
        ASIOBufferInfo& info = bufferInfos[i];
        const AsioLong c = info.channelNum;
        const bool input = info.isInput != ASIOFalse;
        if (input ? (c < 0 || c >= kInputChannels || ++inputs > kInputChannels)
                  : (c < 0 || c >= kOutputChannels || ++outputs > kOutputChannels))
            return ASE_InvalidParameter;
        (input ? inputActive_ : outputActive_)[c] = true;
        float* base = input ? record : playbackBuffers_;
        info.buffers[0] = base + static_cast<std::size_t>(2 * c) * static_cast<std::size_t>(block);
        info.buffers[1] =
            base + static_cast<std::size_t>(2 * c + 1) * static_cast<std::size_t>(block);
    }

    callbacks_.store(callbacks);
    if (callbacks && callbacks->asioMessage &&
        callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0) {
        useTimeInfo_ = true;
        std::memset(&asioTime_, 0, sizeof asioTime_);
        asioTime_.timeInfo.speed = 1.0;
        asioTime_.timeInfo.sampleRate = kSampleRate;
        asioTime_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        asioTime_.timeCode.speed = 1.0;
        asioTime_.timeCode.flags = kTcValid | kTcRunning;
    } else {
        useTimeInfo_ = false;
    }
    return ASE_OK;
}

void AAsio::setSharedBuffers(float* record, float* clipped, float* unclipped,
                             isopump::AsioInfo* info) {
    recordBuffers_.store(record);
    fSharedJoinedPlaybackBuffersClipped_.store(clipped);
    fSharedJoinedPlaybackBuffersUnclipped_.store(unclipped);
    asioInfo_.store(info);
    const std::size_t ringBytes = static_cast<std::size_t>(blockSamples_.load()) * 640;
    // The joined rings are shared by every streaming client: while another client streams they
    // hold its next blocks (and the mix in progress), and clearing them would drop them.
    const bool othersStream = info && SharedView(info)->streamingClientCount != 0;
    if (!record) {
        uDebugLog(1, "Record buffers are null");
        stop();
    }
    if (clipped) {
        if (!othersStream) std::memset(clipped, 0, ringBytes);
    } else {
        uDebugLog(1, "fSharedJoinedPlaybackBuffersClipped is null");
        stop();
    }
    if (unclipped) {
        if (!othersStream) std::memset(unclipped, 0, ringBytes);
    } else {
        uDebugLog(1, "fSharedJoinedPlaybackBuffersUnclipped is null");
        stop();
    }
    if (playbackBuffers_) {
        std::memset(playbackBuffers_, 0, kPlaybackBufferUsedBytes);
    } else {
        uDebugLog(1, "Playback buffers are null");
        stop();
    }
    mappedOpenCount_.store(device_ ? device_->openCount.load() : 0);
    areBuffersMapped_.store(record && playbackBuffers_ && clipped && unclipped);
}

void AAsio::releaseSharedBuffers() {
    areBuffersMapped_.store(false);
    asioInfo_.store(nullptr);
    recordBuffers_.store(nullptr);
    fSharedJoinedPlaybackBuffersClipped_.store(nullptr);
    fSharedJoinedPlaybackBuffersUnclipped_.store(nullptr);
}

void AAsio::streamingThreadEnded() {
    streamingEnded_.store(true);
    releaseSharedBuffers();
}

bool AAsio::requestReset() {
    ASIOCallbacks* callbacks = callbacks_.load();
    if (callbacks && callbacks->asioMessage) {
        uDebugLog(2, "Reset invoked");
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        return true;
    }
    uDebugLog(1, "Reset attempted, but no callback");
    return false;
}

void AAsio::clearBuffers() {
    uDebugLog(2, "AAsio::clearBuffers");
    isBufferSizeInited_.store(false);
    requestReset();
}

void AAsio::logBufferState() {
    if (!isBufferSizeInited_.load()) {
        uDebugLogBare(2, "!");
        return;
    }
    if (!device_ || !GetAsioInfo(device_)) return;
    uDebugLogBare(2, "%s", fSharedJoinedPlaybackBuffersClipped_.load() ? "E" : "1");
    uDebugLogBare(2, "%s", fSharedJoinedPlaybackBuffersUnclipped_.load() ? "e" : "2");
}

ASIOError AAsio::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (tStamp) {
        tStamp->hi = systemTimeHigh_.load();
        tStamp->lo = systemTimeLow_.load();
    }
    if (sPos) SplitSamplePosition(samplePosition_, &sPos->hi, &sPos->lo);
    return ASE_OK;
}

void AAsio::switchBuffers(AsioLong half) {
    // The callbacks are read once: a dispose on another thread cannot pull them from under
    // the call.
    ASIOCallbacks* callbacks = callbacks_.load();
    if (!isStarted_.load() || !callbacks) return;
    doubleBufferIndex_ = half;
    const double t = static_cast<double>(timeGetTime()) * 1000000.0;
    AsioULong high = 0;
    AsioULong low = 0;
    SplitSamplePosition(t, &high, &low);
    systemTimeHigh_.store(high);
    systemTimeLow_.store(low);
    samplePosition_ += blockSamples_.load();
    if (!useTimeInfo_) {
        if (callbacks->bufferSwitch) callbacks->bufferSwitch(half, ASIOFalse);
        return;
    }
    getSamplePosition(&asioTime_.timeInfo.samplePosition, &asioTime_.timeInfo.systemTime);
    if (timeCodeRead_) {
        asioTime_.timeCode.timeCodeSamples.hi = 0;
        asioTime_.timeCode.timeCodeSamples.lo = static_cast<AsioULong>(
            asioTime_.timeInfo.sampleRate * 600 + asioTime_.timeInfo.samplePosition.lo);
    }
    if (callbacks->bufferSwitchTimeInfo)
        callbacks->bufferSwitchTimeInfo(&asioTime_, half, ASIOFalse);
    asioTime_.timeInfo.flags &= ~static_cast<AsioULong>(kSampleRateChanged | kClockSourceChanged);
}

ASIOError AAsio::outputReady() {
    isopump::AsioInfo* info = asioInfo_.load();
    // A mapping of a connection that is gone must not be written.
    if (!info || !mappingIsCurrent()) return ASE_InvalidMode;
    if (isOutputReadyDone_.exchange(true)) return ASE_OK;
    TransferOutput(OutputTransfer{info, fSharedJoinedPlaybackBuffersClipped_.load(),
                                  fSharedJoinedPlaybackBuffersUnclipped_.load(), playbackBuffers_,
                                  outputActive_, blockSamples_.load(),
                                  processedBlockCount_.load()});
    return ASE_OK;
}

}  // namespace marlasio
