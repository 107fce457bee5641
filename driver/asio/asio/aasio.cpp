// The driver object's construction, destruction and the interface's fixed answers.
#include "driver/asio/asio/aasio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/asio/asio/asio_class.h"
#include "driver/asio/asio/control_panel_program.h"
#include "driver/asio/asio/streaming_thread.h"
#include "driver/asio/control/buffer_size.h"
#include "driver/asio/control/device_control.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/library_thread.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/control/wrapper_list.h"
#include "driver/asio/panel/panel_show.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/win32/windows.h"
#endif

namespace marlasio {
namespace {

constexpr AsioLong kDriverVersion = 1;
constexpr int kInitHandleLooks = 4;
constexpr DWORD kInitReopenWaitMs = 500;
constexpr int kChannelNameChars = 32;

// Converts the stored buffer size from milliseconds to samples. The setting is read on every call,
// so getBufferSize follows a change at once, while blockSamples_ keeps the value loaded at
// construction until it is stored again.
std::int32_t StoredBlockSamples() {
    return AsioSamplesForBufferSize(static_cast<std::int32_t>(uGetBufferSizeMillisecs()),
                                    kAsioSampleRate);
}

// Samples per USB frame at the driver's one rate.
constexpr std::int32_t kSamplesPerUsbFrame = kAsioSampleRate / 1000;

}  // namespace

std::int32_t OutputLatencySamples(std::int32_t blockSamples, std::uint32_t playbackDelayFrames) {
    return 2 * blockSamples + kSamplesPerUsbFrame * static_cast<std::int32_t>(playbackDelayFrames);
}

void AAsio::takeStoredBufferSize() {
    // One read of the setting for both figures, so that they always belong together.
    const auto millisecs = static_cast<std::int32_t>(uGetBufferSizeMillisecs());
    blockSamples_.store(AsioSamplesForBufferSize(millisecs, kAsioSampleRate));
    playbackDelayFrames_.store(PlaybackDelayForBufferMillisecs(millisecs));
}

AAsio::AAsio(IUnknown* outer, HRESULT* result) : CUnknown(kObjectDebugName, outer, result) {
    uDebugLog(2, "AAsio constructing");
    InitializeCriticalSection(&mappingLock_);
    samplePosition_ = 0;
    device_ = uMarlAudioOpen();
    takeStoredBufferSize();
    playbackBuffers_ = static_cast<float*>(std::calloc(1, kPlaybackBufferBytes));
}

// Both threads work on this object's members, so they are ended first and the buffers, the device
// wrapper and the lock go only afterwards.
AAsio::~AAsio() {
    uDebugLog(2, "Starting disposing of AAsio instance");
    isAlive_.store(false);
    stop();
    if (streamingThread_) {
        // The first wait is limited to 20 s so that a thread that hangs on leaves a line in the
        // log before the unlimited wait.
        if (WaitForSingleObject(streamingThread_, kStreamingThreadEndWaitMs) != WAIT_OBJECT_0) {
            uDebugLog(1, "Error, kernel IO thread is still running");
            // The thread still uses this object: it must not be freed under it. Wait for it
            // for as long as it takes; it ends at its next pass now that isAlive is clear.
            WaitForSingleObject(streamingThread_, INFINITE);
        }
        CloseHandle(streamingThread_);
        streamingThread_ = nullptr;
    }
    // Looked at only after the streaming thread has ended, because that thread may hand over its
    // statistics thread on the way out.
    if (statisticsThread_) {
        WaitForSingleObject(statisticsThread_, INFINITE);
        CloseHandle(statisticsThread_);
        statisticsThread_ = nullptr;
    }
    disposeBuffers();
    std::free(playbackBuffers_);
    playbackBuffers_ = nullptr;
    if (device_) DeleteDeviceWrapper(device_);
    device_ = nullptr;
    DeleteCriticalSection(&mappingLock_);
    uDebugLog(2, "Finished disposing of AAsio instance");
}

HRESULT AAsio::NonDelegatingQueryInterface(REFIID id, void** object) {
    // The class id doubles as the interface id, as is usual for ASIO drivers. The cast picks the
    // IASIO base: the object has two bases, and the host must get the pointer with the IASIO
    // method table.
    if (id == kMarlAsioClassId) {
        if (!object) return E_POINTER;
        return GetInterface(static_cast<IASIO*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(id, object);
}

// What a host shows its user when init fails: why, and what to do.
constexpr char kNoConnectionMessage[] =
    "The Marl Brindlebox driver could not set up its connection to the mixer.";
constexpr char kNoMixerMessage[] =
    "No Marl Brindlebox is connected. Connect the mixer to this computer and try again.";
constexpr char kKernelSilentMessage[] =
    "The Marl Brindlebox's kernel driver did not answer. Unplug the mixer, plug it in again "
    "and try again.";
static_assert(sizeof kKernelSilentMessage <= kErrorMessageChars);

void AAsio::SetErrorMessage(const char* text) {
    std::snprintf(errorMessage_, sizeof errorMessage_, "%s", text);
}

ASIOBool AAsio::init(void*) {
    uDebugLog(3, "AAsio init");
    SetErrorMessage("");
    if (!device_) device_ = uMarlAudioOpen();
    if (!device_) {
        uDebugLog(1, "Failing ASIO init, because no device handle.");
        SetErrorMessage(kNoConnectionMessage);
        return ASIOFalse;
    }
    for (int look = 1; !uWrapperHoldsDevice(device_); ++look) {
        if (look == kInitHandleLooks) {
            uDebugLog(1, "Failing ASIO init, because no internal device handle.");
            // A present device interface that would not open is the kernel driver's silence.
            SetErrorMessage(uMarlAudioIsDeviceAvailable() ? kKernelSilentMessage : kNoMixerMessage);
            return ASIOFalse;
        }
        Sleep(kInitReopenWaitMs);
        if (!device_->noReopen.load()) ReopenDeviceHandle(device_);
    }
    isAlive_.store(true);
    timerOn();
    return ASIOTrue;
}

void AAsio::timerOn() {
    uDebugLog(2, "AAsio::timerOn");
    if (streamingThread_) return;
    streamingThread_ = uCreateLibraryThread(AsioKernelStreamingThread, this, nullptr);
    if (!streamingThread_) uDebugLog(1, "Failed to start the kernel streaming thread");
}

void AAsio::getDriverName(char* name) {
    std::strcpy(name, kDriverName);
}

AsioLong AAsio::getDriverVersion() {
    return kDriverVersion;
}

void AAsio::getErrorMessage(char* string) {
    std::strcpy(string, errorMessage_);
}

// Needs the callbacks in place; after disposeBuffers it answers ASE_NotPresent.
ASIOError AAsio::start() {
    uDebugLog(2, "AAsio::start");
    if (!callbacks_.load()) return ASE_NotPresent;
    samplePosition_ = 0;
    systemTimeHigh_.store(0);
    systemTimeLow_.store(0);
    doubleBufferIndex_ = 0;
    // Set last, so the streaming thread cannot see a started stream before the position, time and
    // buffer half are reset.
    isStarted_.store(true);
    return ASE_OK;
}

// Only clears the flag and does not wait for the streaming thread, so a callback already under way
// may still finish after the return. The callbacks stay, so start can follow directly.
ASIOError AAsio::stop() {
    uDebugLog(2, "AAsio::stop");
    isStarted_.store(false);
    return ASE_OK;
}

ASIOError AAsio::getChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels) {
    if (numInputChannels) *numInputChannels = kInputChannels;
    if (numOutputChannels) *numOutputChannels = kOutputChannels;
    return ASE_OK;
}

ASIOError AAsio::getLatencies(AsioLong* inputLatency, AsioLong* outputLatency) {
    const std::int32_t block = blockSamples_.load();
    if (inputLatency) *inputLatency = block;
    if (outputLatency) *outputLatency = OutputLatencySamples(block, playbackDelayFrames_.load());
    return ASE_OK;
}

ASIOError AAsio::getBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize,
                               AsioLong* granularity) {
    // Minimum, maximum and preferred size are the same, so the host has one size to choose, the
    // one in the settings.
    const std::int32_t block = StoredBlockSamples();
    if (minSize) *minSize = block;
    if (maxSize) *maxSize = block;
    if (preferredSize) *preferredSize = block;
    if (granularity) *granularity = 1;
    return ASE_OK;
}

ASIOError AAsio::canSampleRate(ASIOSampleRate sampleRate) {
    // An exact comparison: 48000.0 passes, while 44100 gets ASE_NoClock, here and in
    // setSampleRate.
    const bool ok = sampleRate == kSampleRate;
    uDebugLog(2, "canSampleRate: %.0f %s (non-master)", sampleRate, ok ? "OK" : "unavailable");
    return ok ? ASE_OK : ASE_NoClock;
}

ASIOError AAsio::getSampleRate(ASIOSampleRate* sampleRate) {
    if (sampleRate) *sampleRate = kSampleRate;
    return ASE_OK;
}

ASIOError AAsio::setSampleRate(ASIOSampleRate sampleRate) {
    if (sampleRate == kSampleRate) {
        uDebugLog(2, "setSampleRate: no change, already %.0f", sampleRate);
        return ASE_OK;
    }
    uDebugLog(2, "Can't set sample rate to invalid value: %.0f", sampleRate);
    return ASE_NoClock;
}

ASIOError AAsio::getClockSources(ASIOClockSource* clocks, AsioLong* numSources) {
    // The array must have room for one entry. Its index 0 is the one reference setClockSource
    // accepts, and -1 ties the clock to no channel or group.
    if (clocks) {
        clocks[0].index = 0;
        clocks[0].associatedChannel = -1;
        clocks[0].associatedGroup = -1;
        clocks[0].isCurrentSource = ASIOTrue;
        std::snprintf(clocks[0].name, sizeof clocks[0].name, "%s", "Internal");
    }
    if (numSources) *numSources = 1;
    return ASE_OK;
}

ASIOError AAsio::setClockSource(AsioLong reference) {
    if (reference != 0) return ASE_NotPresent;
    asioTime_.timeInfo.flags |= kClockSourceChanged;
    return ASE_OK;
}

// The host fills in channel and isInput beforehand, and the limit depends on the direction:
// channel 10 is valid as an input but not as an output.
ASIOError AAsio::getChannelInfo(ASIOChannelInfo* info) {
    if (!info) return ASE_InvalidParameter;
    const AsioLong c = info->channel;
    const int count = info->isInput ? kInputChannels : kOutputChannels;
    if (c < 0 || c >= count) return ASE_InvalidParameter;
    info->isActive = (info->isInput ? inputActive_[c] : outputActive_[c]) ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    info->type = ASIOSTFloat32LSB;
    // Channels count from 0 in the interface and from 1 in the name, so channel 0 is shown as
    // number 1.
    std::snprintf(info->name, kChannelNameChars, "Brindlebox %s %d",
                  info->isInput ? "Input" : "Output", static_cast<int>(c) + 1);
    return ASE_OK;
}

// Takes the host's buffers out of use but releases no memory: the output block lives until
// destruction, and the shared addresses are left to releaseSharedBuffers.
ASIOError AAsio::disposeBuffers() {
    uDebugLog(2, "AAsio::disposeBuffers");
    isBufferSizeInited_.store(false);
    disposeCount_.fetch_add(1);
    // Started is cleared before the callbacks go, so the streaming thread never calls through a
    // dropped reference.
    isStarted_.store(false);
    callbacks_.store(nullptr);
    return ASE_OK;
}

ASIOError AAsio::controlPanel() {
    if (showPanelInProcess_) {
        // Modal on this thread; a second request while a panel is open returns at once. The
        // host may release this object while the window is open, so nothing of it is touched
        // once the window has closed.
        if (uShowPanelInProcess(&CBaseObject::LiveObjectCount()))
            uDebugLog(2, "Control panel closed");
        return ASE_OK;
    }
    uStartControlPanelProgram();
    return ASE_OK;
}

// Answers with ASE_SUCCESS rather than ASE_OK, since ASIO hosts expect that value from this call;
// unknown selectors get ASE_NotPresent.
ASIOError AAsio::future(AsioLong selector, void*) {
    switch (selector) {
        case kAsioEnableTimeCodeRead:
            timeCodeRead_ = true;
            return ASE_SUCCESS;
        case kAsioDisableTimeCodeRead:
            timeCodeRead_ = false;
            return ASE_SUCCESS;
        case kAsioSetInputMonitor:
        case kAsioCanInputMonitor:
        case kAsioCanTimeInfo:
        case kAsioCanTimeCode:
            return ASE_SUCCESS;
        case kShowInProcessPanelSelector:
            showPanelInProcess_ = true;
            return ASE_SUCCESS;
        default:
            return ASE_NotPresent;
    }
}

CUnknown* CreateAAsioInstance(IUnknown* outer, HRESULT* result) {
    // With std::nothrow, failing to allocate the object gives null instead of an exception passing
    // out through COM.
    return new (std::nothrow) AAsio(outer, result);
}

}  // namespace marlasio
