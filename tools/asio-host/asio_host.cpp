#include "tools/asio-host/asio_host.h"

#include <cstdio>

namespace asiohost {
namespace {

constexpr AsioLong kHostEngineVersion = 2;
// Inputs 10 and 11 have no output to pair with, so the loopback setup opens them without a pair.
constexpr DWORD kLibraryInputs = 12;
constexpr DWORD kLibraryOutputs = 10;

std::string Code(ASIOError error) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(error));
    return text;
}

// Performance-counter ticks, the same unit as blockPeriod_; divide by Frequency() to get seconds.
LONGLONG Now() {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

LONGLONG Frequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

// Holds the host's lock for a scope.
class Locked {
public:
    // A critical section may be entered again by the thread that holds it, so code called under
    // the lock, such as onAudio, can still call Report.
    explicit Locked(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~Locked() { LeaveCriticalSection(lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION* lock_;
};

}  // namespace

HostOptions HostOptions::Loopback() {
    HostOptions options;
    for (AsioLong c = 0; c < static_cast<AsioLong>(kLibraryInputs); ++c)
        options.inputs.push_back(c);
    for (AsioLong c = 0; c < static_cast<AsioLong>(kLibraryOutputs); ++c) {
        options.outputs.push_back({c, OutputSignal::Tagged()});
        options.loopback.push_back({c, c});
    }
    return options;
}

AsioHost::AsioHost(HostOptions options) : options_(std::move(options)) {
    InitializeCriticalSection(&lock_);
    InitializeCriticalSection(&waitLock_);
    callbacks_ = ClaimCallbacks(this);
}

AsioHost::~AsioHost() {
    Close();
    ReleaseCallbacks(callbacks_);
    for (HANDLE event : {stopEvent_, resetEvent_, progressEvent_})
        if (event) CloseHandle(event);
    DeleteCriticalSection(&waitLock_);
    DeleteCriticalSection(&lock_);
}

// Keeps only the latest message; a later failure replaces an earlier one.
void AsioHost::Fail(const std::string& what) {
    Locked locked(&lock_);
    report_.error = what;
}

ASIOError AsioHost::Start() {
    if (!callbacks_) {
        Fail("no free set of callbacks (too many hosts in this process)");
        return ASE_NotPresent;
    }
    if (driver_.load() || state_ == State::kClosed) {
        Fail("the host was started before");
        return ASE_InvalidMode;
    }
    stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    resetEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    progressEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent_ || !resetEvent_ || !progressEvent_) {
        Fail("cannot create the host's events");
        return ASE_NoMemory;
    }
    std::string error;
    if (!library_.Load(options_.driverName, &error)) {
        Fail(error);
        return ASE_NotPresent;
    }
    mixerPresent_ = ExportOf<PresenceFunction>(library_.module(), "uMarlAudioIsDeviceAvailable");
    if (!CreateDriver()) return ASE_NotPresent;
    const ASIOError result = ConfigureOrRecreate();
    if (result != ASE_OK) return result;
    controlThread_ = CreateThread(nullptr, 0, ControlThreadMain, this, 0, nullptr);
    if (!controlThread_) {
        Fail("cannot start the control thread");
        return ASE_NoMemory;
    }
    return ASE_OK;
}

void AsioHost::Close() {
    if (controlThread_) {
        SetEvent(stopEvent_);
        WaitForSingleObject(controlThread_, INFINITE);
        CloseHandle(controlThread_);
        controlThread_ = nullptr;
    }
    EndDriver(State::kClosed);
    {
        Locked locked(&lock_);
        state_ = State::kClosed;
    }
    mixerPresent_ = nullptr;
    library_.Unload();
}

void AsioHost::EndDriver(State next) {
    IASIO* driver = driver_.load();
    if (!driver) return;
    driver->stop();
    {
        Locked locked(&lock_);
        state_ = next;  // switches that still come are ignored
    }
    driver->disposeBuffers();
    ReleaseDriver();
}

// Stores the driver in driver_ only after init succeeded, so other methods never see an
// uninitialised one. init answers with ASIOTrue, not with ASE_OK as the other calls do.
bool AsioHost::CreateDriver() {
    std::string error;
    IASIO* driver = library_.CreateDriver(&error);
    if (!driver) {
        Fail(error);
        return false;
    }
    if (driver->init(nullptr) != ASIOTrue) {
        char message[130] = {};
        driver->getErrorMessage(message);
        Fail(std::string("init failed: ") + message);
        driver->Release();
        return false;
    }
    driver_.store(driver);
    return true;
}

// The pointer is cleared before the release, so a second call does nothing. Call it without
// holding lock_: the release waits for the streaming thread, whose callback may itself be waiting
// for that lock.
void AsioHost::ReleaseDriver() {
    // The object's destructor waits for its streaming thread, so no callback of it runs after.
    if (IASIO* driver = driver_.exchange(nullptr)) driver->Release();
}

ASIOError AsioHost::Configure() {
    IASIO* driver = driver_.load();
    AsioLong inputCount = 0;
    AsioLong outputCount = 0;
    ASIOError result = driver->getChannels(&inputCount, &outputCount);
    if (result != ASE_OK) {
        Fail("getChannels failed: " + Code(result));
        return result;
    }
    std::vector<ASIOBufferInfo> infos;
    for (AsioLong c : options_.inputs) infos.push_back({ASIOTrue, c, {nullptr, nullptr}});
    for (const OutputChannel& output : options_.outputs)
        infos.push_back({ASIOFalse, output.channel, {nullptr, nullptr}});
    for (const ASIOBufferInfo& info : infos) {
        if (info.channelNum < 0 || info.channelNum >= (info.isInput ? inputCount : outputCount)) {
            Fail("the driver has no " + std::string(info.isInput ? "input " : "output ") +
                 std::to_string(info.channelNum));
            return ASE_InvalidParameter;
        }
    }
    AsioLong minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    result = driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    if (result != ASE_OK || preferred <= 0) {
        Fail("getBufferSize failed: " + Code(result));
        return result != ASE_OK ? result : ASE_InvalidMode;
    }
    ASIOSampleRate rate = 0;
    if (driver->getSampleRate(&rate) != ASE_OK || rate <= 0) rate = 48000.0;
    result = driver->createBuffers(infos.data(), static_cast<AsioLong>(infos.size()), preferred,
                                   callbacks_);
    if (result != ASE_OK) {
        Fail("createBuffers(" + std::to_string(preferred) + ") failed: " + Code(result));
        return result;
    }
    AsioLong inputLatency = 0;
    AsioLong outputLatency = 0;
    driver->getLatencies(&inputLatency, &outputLatency);
    {
        Locked locked(&lock_);
        inputs_.clear();
        outputs_.clear();
        std::size_t i = 0;
        for (AsioLong c : options_.inputs) {
            OpenChannel channel;
            channel.channel = c;
            channel.buffers[0] = static_cast<float*>(infos[i].buffers[0]);
            channel.buffers[1] = static_cast<float*>(infos[i].buffers[1]);
            for (const LoopbackPair& pair : options_.loopback)
                if (pair.input == c) channel.loopbackOutput = pair.output;
            inputs_.push_back(channel);
            ++i;
        }
        for (const OutputChannel& output : options_.outputs) {
            OpenChannel channel;
            channel.channel = output.channel;
            channel.buffers[0] = static_cast<float*>(infos[i].buffers[0]);
            channel.buffers[1] = static_cast<float*>(infos[i].buffers[1]);
            channel.signal = output.signal;
            outputs_.push_back(channel);
            ++i;
        }
        blockSamples_ = preferred;
        blockPeriod_ = static_cast<LONGLONG>(static_cast<double>(preferred) *
                                             static_cast<double>(Frequency()) / rate);
        report_.blockSamples = preferred;
        report_.inputLatency = inputLatency;
        report_.outputLatency = outputLatency;
        ++report_.segments;
        segmentBlocks_ = 0;
        schedule_.Begin(blockPeriod_);
        lastSkipped_ = options_.skippedBlocks ? options_.skippedBlocks() : 0;
        lastHalf_ = -1;
        loopback_.BeginSegment(frame_);
        blockMarked_ = false;
        state_ = State::kRunning;
    }
    result = driver->start();
    if (result != ASE_OK) {
        {
            Locked locked(&lock_);
            state_ = State::kReconfiguring;
        }
        Fail("start failed: " + Code(result));
        driver->disposeBuffers();
    }
    return result;
}

// With maxDriverRecreations at 2, Configure runs at most three times. A driver that cannot be
// created uses up an attempt too, but only successful creations are counted in the report.
ASIOError AsioHost::ConfigureOrRecreate() {
    ASIOError result = Configure();
    for (int attempt = 0; result != ASE_OK && attempt < options_.maxDriverRecreations; ++attempt) {
        ReleaseDriver();
        if (!CreateDriver()) {
            result = ASE_NotPresent;
            continue;
        }
        {
            Locked locked(&lock_);
            ++report_.driverRecreations;
        }
        result = Configure();
    }
    return result;
}

DWORD WINAPI AsioHost::ControlThreadMain(LPVOID self) {
    static_cast<AsioHost*>(self)->ControlLoop();
    return 0;
}

void AsioHost::ControlLoop() {
    const HANDLE events[2] = {stopEvent_, resetEvent_};
    bool failed = false;  // the latest reset did not bring the stream back
    DWORD failedAt = 0;
    for (;;) {
        // After a failed reset the host looks for the mixer between its retries.
        const DWORD timeout = !failed ? INFINITE : mixerPresent_ ? kPresencePollMs : kResetRetryMs;
        const DWORD wait = WaitForMultipleObjects(2, events, FALSE, timeout);
        if (wait == WAIT_OBJECT_0 + 1)
            failed = failed ? !RetryReset() : !Reset();
        else if (wait != WAIT_TIMEOUT)
            return;
        else if (TimeToRetry(failedAt))
            failed = !RetryReset();
        else
            continue;  // still waiting
        if (failed) failedAt = GetTickCount();
    }
}

bool AsioHost::MixerPresent() const {
    return !mixerPresent_ || mixerPresent_() != 0;
}

bool AsioHost::TimeToRetry(DWORD failedAt) {
    if (GetTickCount() - failedAt >= kResetRetryMs) return true;
    if (!MixerPresent()) {
        mixerAway_ = true;
        return false;
    }
    if (!mixerAway_) return false;  // there all along: the retry time decides
    mixerAway_ = false;
    Locked locked(&lock_);
    ++report_.mixerReturns;
    report_.replugToAudioMs = -1;
    returnPending_ = true;
    returnTick_ = GetTickCount();
    return true;
}

void AsioHost::NoteAttempt(bool streams) {
    // Judged before the attempt's outcome is told (Notify): a mixer that comes back right
    // after is a return.
    if (!streams) mixerAway_ = !MixerPresent();
    Notify();
}

bool AsioHost::Reset() {
    IASIO* driver = driver_.load();
    if (!driver) return true;
    driver->stop();
    bool newDriver = false;
    {
        Locked locked(&lock_);
        state_ = State::kReconfiguring;
        newDriver = newDriverPending_;
        newDriverPending_ = false;
    }
    driver->disposeBuffers();
    // A reset request: the driver object goes and a new one is made and initialised, as the
    // request asks of a host (a driver that lost its device, after an unplug or a sleep, finds
    // it again only in a new object). A buffer-size change keeps the object.
    ASIOError result = ASE_OK;
    if (newDriver) {
        ReleaseDriver();
        result = CreateDriver() ? ASE_OK : ASE_NotPresent;
    }
    if (result == ASE_OK) result = ConfigureOrRecreate();
    {
        Locked locked(&lock_);
        if (result == ASE_OK)
            ++report_.resets;
        else
            ++report_.failedResets;
    }
    NoteAttempt(result == ASE_OK);
    return result == ASE_OK;
}

bool AsioHost::RetryReset() {
    // A new driver object from the start, as after a reset request: whatever the failed
    // attempt left is released first.
    EndDriver(State::kReconfiguring);
    const ASIOError result = CreateDriver() ? ConfigureOrRecreate() : ASE_NotPresent;
    {
        Locked locked(&lock_);
        if (result == ASE_OK) {
            --report_.failedResets;
            ++report_.resets;
        } else {
            ++report_.resetRetries;
        }
    }
    NoteAttempt(result == ASE_OK);
    return result == ASE_OK;
}

void AsioHost::WriteOutputs(const OpenChannel& output, AsioLong half, std::int32_t block) {
    float* samples = output.buffers[half & 1];
    if (output.signal.kind == OutputSignal::Kind::kConstant) {
        for (std::int32_t s = 0; s < block; ++s) samples[s] = output.signal.value;
        return;
    }
    TagFrames(frame_, static_cast<unsigned>(output.channel), samples,
              static_cast<std::size_t>(block));
}

void AsioHost::CheckInputs(AsioLong half, std::int32_t block) {
    // Usually every checked input carries its output exactly: the whole block at once.
    constexpr std::size_t kMaxAtOnce = 64;
    LoopbackCheck::BlockInput checked[kMaxAtOnce];
    std::size_t count = 0;
    bool all = true;
    for (const OpenChannel& input : inputs_) {
        if (input.loopbackOutput < 0) continue;
        if (count == kMaxAtOnce) {
            all = false;
            break;
        }
        checked[count++] = {input.buffers[half & 1], static_cast<unsigned>(input.loopbackOutput)};
    }
    if (all && block > 0 &&
        loopback_.CheckExactBlock(frame_, static_cast<std::size_t>(block), checked, count))
        return;
    for (std::int32_t s = 0; s < block; ++s) {
        const std::uint64_t frame = frame_ + static_cast<std::uint64_t>(s);
        for (const OpenChannel& input : inputs_) {
            if (input.loopbackOutput < 0) continue;
            loopback_.Check(frame, static_cast<unsigned>(input.channel),
                            static_cast<unsigned>(input.loopbackOutput),
                            input.buffers[half & 1][s]);
        }
    }
}

BlockTiming AsioHost::CheckTiming(LONGLONG arrival) {
    BlockTiming timing = schedule_.Next(arrival);
    if (options_.skippedBlocks) {
        const std::uint64_t skipped = options_.skippedBlocks();
        if (skipped > lastSkipped_) timing.previousLate = true;
        lastSkipped_ = skipped;
    }
    if (timing.previousLate) ++report_.lateBlocks;
    if (timing.restarted) ++report_.scheduleRestarts;
    const LONGLONG timeout = static_cast<LONGLONG>(options_.timeoutMs) * Frequency() / 1000;
    if (segmentBlocks_ > 0 && arrival - lastArrival_ >= timeout) ++report_.timeouts;
    lastArrival_ = arrival;
    return timing;
}

void AsioHost::OnBufferSwitch(AsioLong half, ASIOBool, ASIOTime* time) {
    const LONGLONG arrival = Now();
    IASIO* driver = driver_.load();
    // The sample position after this switch: from the time information, or asked for.
    ASIOSamples position{};
    bool havePosition = false;
    if (time) {
        position = time->timeInfo.samplePosition;
        havePosition = (time->timeInfo.flags & kSamplePositionValid) != 0;
    } else if (driver) {
        ASIOTimeStamp stamp{};
        havePosition = driver->getSamplePosition(&position, &stamp) == ASE_OK;
    }
    BlockEvent event;
    {
        Locked locked(&lock_);
        if (state_ != State::kRunning) {
            ++report_.ignoredSwitches;
            return;
        }
        const std::int32_t block = blockSamples_;
        timingMark_ = {schedule_,
                       shadow_,
                       report_.lateBlocks,
                       report_.mismatchesAfterLateBlocks,
                       report_.scheduleRestarts,
                       lastSkipped_};
        const BlockTiming timing = CheckTiming(arrival);
        const std::uint64_t expected = (segmentBlocks_ + 1) * static_cast<std::uint64_t>(block);
        loopback_.Mark();
        blockMarked_ = true;
        blockPositionError_ = (lastHalf_ >= 0 && half == lastHalf_) ||
                              (havePosition && AsioToUint64(position.hi, position.lo) != expected);
        if (blockPositionError_) ++report_.positionErrors;
        for (const OpenChannel& output : outputs_) WriteOutputs(output, half, block);
        if (options_.onAudio) {
            AudioBlock audio;
            audio.frame = frame_;
            audio.samples = block;
            audio.segment = report_.segments;
            audio.arrival = arrival;
            audio.timing = timing;
            for (const OpenChannel& input : inputs_) {
                if (audio.inputCount == AudioBlock::kMaxChannels) break;
                audio.inputChannels[audio.inputCount] = input.channel;
                audio.inputs[audio.inputCount++] = input.buffers[half & 1];
            }
            for (const OpenChannel& output : outputs_) {
                if (audio.outputCount == AudioBlock::kMaxChannels) break;
                audio.outputChannels[audio.outputCount] = output.channel;
                audio.outputs[audio.outputCount++] = output.buffers[half & 1];
            }
            options_.onAudio(audio);
        }
        const std::uint64_t mismatchesBefore = loopback_.result().mismatches;
        CheckInputs(half, block);
        report_.mismatchesAfterLateBlocks +=
            shadow_.Attribute(timing, loopback_.result().mismatches - mismatchesBefore);
        event = BlockEvent{report_.blocks, half, block, arrival};
        frame_ += static_cast<std::uint64_t>(block);
        ++segmentBlocks_;
        ++report_.blocks;
        lastHalf_ = half;
        if (returnPending_) {
            returnPending_ = false;
            report_.replugToAudioMs = static_cast<std::int64_t>(GetTickCount() - returnTick_);
        }
    }
    if (options_.callOutputReady && driver) driver->outputReady();
    if (options_.onBlock) options_.onBlock(event);
    Notify();
}

void AsioHost::OnSampleRateChanged(ASIOSampleRate) {
    // The host plays at whatever rate the driver runs; a change comes with a reset request.
}

AsioLong AsioHost::OnMessage(AsioLong selector, AsioLong value, void*, double*) {
    switch (selector) {
        case kAsioSelectorSupported:
            return value == kAsioResetRequest || value == kAsioEngineVersion ||
                           value == kAsioResyncRequest || value == kAsioLatenciesChanged ||
                           value == kAsioBufferSizeChange ||
                           (value == kAsioSupportsTimeInfo && options_.supportsTimeInfo)
                       ? 1
                       : 0;
        case kAsioEngineVersion:
            return kHostEngineVersion;
        case kAsioResetRequest:
        case kAsioBufferSizeChange: {
            // Only flagged here: the control thread does the work, outside the driver's call.
            Locked locked(&lock_);
            ++report_.resetRequests;
            // The block just handled is not judged: a driver that bails hands the host one more
            // buffer switch that carries no new block (the same half again, no new audio), then
            // asks for the reset.
            if (blockMarked_) {
                loopback_.UndoToMark();
                schedule_ = timingMark_.schedule;
                shadow_ = timingMark_.shadow;
                report_.lateBlocks = timingMark_.lateBlocks;
                report_.mismatchesAfterLateBlocks = timingMark_.mismatchesAfterLateBlocks;
                report_.scheduleRestarts = timingMark_.scheduleRestarts;
                lastSkipped_ = timingMark_.lastSkipped;
                if (blockPositionError_) --report_.positionErrors;
            }
            blockMarked_ = false;
            // A reset request asks for the driver anew; a buffer-size change only for new
            // buffers. Either way the larger request of those still pending wins.
            if (selector == kAsioResetRequest) newDriverPending_ = true;
            if (state_ == State::kRunning) {
                state_ = State::kResetPending;
                SetEvent(resetEvent_);
            }
            return 1;
        }
        case kAsioResyncRequest:
        case kAsioLatenciesChanged:
            return 1;
        case kAsioSupportsTimeInfo:
            return options_.supportsTimeInfo ? 1 : 0;
        default:
            return 0;
    }
}

void AsioHost::Notify() {
    Locked waiting(&waitLock_);
    if (!waitCondition_) return;
    bool held = false;
    {
        // Judged on the report in place rather than on a copy: this runs in the buffer switch,
        // where the host allocates nothing. Assigning the loopback figures reuses their text's
        // storage once it has grown to the first mismatch's description.
        Locked locked(&lock_);
        report_.loopback = loopback_.result();
        held = (*waitCondition_)(report_);
    }
    if (held) SetEvent(progressEvent_);
}

HostReport AsioHost::Report() const {
    Locked locked(&lock_);
    HostReport report = report_;
    report.loopback = loopback_.result();
    return report;
}

bool AsioHost::WaitFor(const std::function<bool(const HostReport&)>& condition, DWORD timeoutMs) {
    if (!progressEvent_) return condition(Report());
    const DWORD start = GetTickCount();
    {
        Locked waiting(&waitLock_);
        ResetEvent(progressEvent_);
        waitCondition_ = &condition;
    }
    bool held = condition(Report());
    for (DWORD elapsed = 0; !held && elapsed < timeoutMs; elapsed = GetTickCount() - start) {
        WaitForSingleObject(progressEvent_, timeoutMs - elapsed);
        {
            Locked waiting(&waitLock_);
            ResetEvent(progressEvent_);
        }
        held = condition(Report());
    }
    Locked waiting(&waitLock_);
    waitCondition_ = nullptr;
    return held;
}

// Counts from the moment of the call: at 100 blocks, a count of 50 waits for 150. Ignored switches
// do not add to it.
bool AsioHost::WaitForBlocks(std::uint64_t count, DWORD timeoutMs) {
    const std::uint64_t target = Report().blocks + count;
    return WaitFor([&](const HostReport& report) { return report.blocks >= target; }, timeoutMs);
}

}  // namespace asiohost
