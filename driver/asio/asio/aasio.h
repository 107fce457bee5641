// The ASIO driver object: what a host creates through COM to record from and play to the
// mixer (12 inputs, 10 outputs, 32-bit float, 48 kHz, one internal clock).
//
// Inputs are handed to the host in place: its input buffer addresses point into the kernel's
// record buffers. Outputs go through the object's own output block, which outputReady moves
// into the kernel's playback ring after every buffer switch. The streaming thread (started by
// the first init) registers with the kernel when the host wants buffers, waits for each block
// and calls the host.
//
// Host threads call the interface; the streaming thread reads the flags and writes the
// shared addresses without a lock (single words; atomics here).
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/asio/asio/com_base.h"
#include "driver/asio/asio/output_transfer.h"
#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/control/statistics_report.h"
#include "driver/asio/include/iasio.h"

namespace marlasio {

// The private future selector that makes the next controlPanel show the settings dialog in
// the host's process.
inline constexpr AsioLong kShowInProcessPanelSelector = static_cast<AsioLong>(0xD7286892u);
inline constexpr int kErrorMessageChars = 130;
inline constexpr DWORD kMappingWaitMs = 2000;
inline constexpr DWORD kMappingPollMs = 10;
inline constexpr DWORD kStreamingThreadEndWaitMs = 20000;
inline constexpr double kSampleRate = 48000.0;

class AAsio : public IASIO, public CUnknown {
public:
    AAsio(IUnknown* outer, HRESULT* result);
    ~AAsio() override;

    // IUnknown, through the owner.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        return GetOwner()->QueryInterface(id, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID id, void** object) override;

    // IASIO.
    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    AsioLong getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels) override;
    ASIOError getLatencies(AsioLong* inputLatency, AsioLong* outputLatency) override;
    ASIOError getBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize,
                            AsioLong* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, AsioLong* numSources) override;
    ASIOError setClockSource(AsioLong reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(AsioLong selector, void* opt) override;
    ASIOError outputReady() override;

    // What the streaming thread uses.
    bool isAlive() const { return isAlive_.load(); }
    bool isStarted() const { return isStarted_.load(); }
    bool isBufferSizeInited() const { return isBufferSizeInited_.load(); }
    std::int32_t blockSamples() const { return blockSamples_.load(); }
    // The playback delay, in USB frames, that the latencies the host reads were computed with.
    std::uint32_t playbackDelayFrames() const { return playbackDelayFrames_.load(); }
    DeviceWrapper* device() const { return device_; }
    void setIsBufferSizeInited(bool flag);
    void setSharedBuffers(float* record, float* clipped, float* unclipped, isopump::AsioInfo* info);
    bool requestReset();
    void clearBuffers();
    void logBufferState();
    void setProcessedBlockCount(std::uint64_t count) { processedBlockCount_.store(count); }
    void clearOutputReadyDone() { isOutputReadyDone_.store(false); }
    // The block just handed over gets no output transfer: outputReady does nothing for it,
    // also when the host calls it.
    void markOutputReadyDone() { isOutputReadyDone_.store(true); }
    void switchBuffers(AsioLong half);
    // Raised by every disposeBuffers. A host that disposes and creates its buffers again
    // between two looks of the streaming thread still ends the thread's block loop.
    std::uint32_t disposeCount() const { return disposeCount_.load(); }
    // Called when the streaming thread ends: the mapping it registered is gone with it, so no
    // later createBuffers may hand its addresses out.
    void streamingThreadEnded();
    // The kernel no longer maps this client's buffers (the thread disposed them, or the handle
    // they were mapped for is gone): the addresses are forgotten.
    void releaseSharedBuffers();
    // The mapping is there and belongs to the wrapper's current connection.
    bool mappingIsCurrent() const;
    // Held while the streaming thread decides to give the mapping back and while createBuffers
    // hands its addresses out, so that a host never receives addresses being released.
    void lockMapping() { EnterCriticalSection(&mappingLock_); }
    void unlockMapping() { LeaveCriticalSection(&mappingLock_); }
    // A statistics thread still running when the streaming thread ended: destruction waits
    // for it once isAlive is clear.
    void adoptStatisticsThread(HANDLE thread) { statisticsThread_ = thread; }
    // What the statistics thread watches.
    StatisticsThreadSource* statisticsSource() { return &statisticsSource_; }

    // Read by tests.
    bool areBuffersMapped() const { return areBuffersMapped_.load(); }
    const bool* outputActive() const { return outputActive_; }
    const bool* inputActive() const { return inputActive_; }
    float* playbackBuffers() const { return playbackBuffers_; }

private:
    void timerOn();
    void SetErrorMessage(const char* text);
    void waitForMapping();
    // Reads the stored buffer-size setting into blockSamples_ and playbackDelayFrames_.
    void takeStoredBufferSize();

    double samplePosition_ = 0;
    std::atomic<ASIOCallbacks*> callbacks_{nullptr};
    ASIOTime asioTime_{};
    std::atomic<AsioULong> systemTimeHigh_{0};
    std::atomic<AsioULong> systemTimeLow_{0};
    bool useTimeInfo_ = false;
    bool timeCodeRead_ = false;
    // Why the latest init failed, for the host to show its user; empty after a good one.
    char errorMessage_[kErrorMessageChars] = {};
    AsioLong doubleBufferIndex_ = 0;
    std::atomic<std::uint64_t> processedBlockCount_{0};
    std::atomic<float*> recordBuffers_{nullptr};
    float* playbackBuffers_ = nullptr;
    std::atomic<float*> fSharedJoinedPlaybackBuffersUnclipped_{nullptr};
    std::atomic<float*> fSharedJoinedPlaybackBuffersClipped_{nullptr};
    std::atomic<isopump::AsioInfo*> asioInfo_{nullptr};
    std::atomic<bool> isAlive_{false};
    std::atomic<bool> isStarted_{false};
    HANDLE streamingThread_ = nullptr;
    bool inputActive_[kInputChannels] = {};
    bool outputActive_[kOutputChannels] = {};
    std::atomic<bool> isBufferSizeInited_{false};
    std::atomic<bool> areBuffersMapped_{false};
    std::atomic<bool> isOutputReadyDone_{false};
    std::atomic<std::uint32_t> disposeCount_{0};
    bool showPanelInProcess_ = false;
    std::atomic<std::int32_t> blockSamples_{0};
    // The USB frames by which the kernel delays playback for the buffer-size setting that
    // gave blockSamples_ (read with it).
    std::atomic<std::uint32_t> playbackDelayFrames_{0};
    DeviceWrapper* device_ = nullptr;
    // Set once the streaming thread has ended: the object never streams again.
    std::atomic<bool> streamingEnded_{false};
    // The wrapper's connection count when the buffers were mapped: a re-opened handle has
    // lost the mapping.
    std::atomic<std::uint32_t> mappedOpenCount_{0};
    HANDLE statisticsThread_ = nullptr;
    CRITICAL_SECTION mappingLock_{};
    StatisticsThreadSource statisticsSource_{&isAlive_, &isStarted_};
};

// The output latency a host is told: the double buffer (two blocks) plus the extra playback
// delay that the kernel schedules for the buffer-size setting, one USB frame (48 samples at
// 48 kHz) per frame of delay. The mixer's own converter delay is its to report, not ours.
std::int32_t OutputLatencySamples(std::int32_t blockSamples, std::uint32_t playbackDelayFrames);

// A sample count or time as the interface's two 32-bit halves: from 2^32 on the high half is
// the count of 2^32 units, and the low half the rest.
void SplitSamplePosition(double value, AsioULong* high, AsioULong* low);

// The creation function of the class factory: a new driver object's CUnknown part, or null
// when memory is exhausted.
CUnknown* CreateAAsioInstance(IUnknown* outer, HRESULT* result);

}  // namespace marlasio
