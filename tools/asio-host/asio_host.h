// The test ASIO host: loads a driver from the registry's ASIO list as hosts do, opens buffers
// for a chosen set of channels, streams, and reports what it saw.
//
// In its buffer switch it writes a signal to every open output (tagged samples, or a
// constant), checks the inputs that are expected to carry an output back (loopback_check.h),
// and counts blocks, late blocks (block_schedule.h), time-outs and position errors. It answers
// kAsioSupportsTimeInfo as configured and obeys kAsioResetRequest as a good host does: never
// from inside the callback. The request only flags the reset; the host's control thread then
// stops the driver, disposes of the buffers, and for a reset request releases the driver object
// and makes and initialises a new one (for a buffer-size change it keeps the object); then it
// reads the buffer size again, re-creates the buffers and starts. When that fails it releases
// the driver object and makes a new one, a bounded number of times. A reset that still fails
// (the mixer away) is tried again every kResetRetryMs, and at once when the library reports a
// mixer that was away back.
//
// Threads: the driver calls the callbacks on its streaming thread; the control thread and the
// caller's thread call the driver. The host's state is guarded by one critical section (a
// machine lock, so a waiter lets virtual time run), never held across a call into the driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/asio/include/iasio.h"
#include "platform/win32/windows.h"
#include "tools/asio-host/block_schedule.h"
#include "tools/asio-host/driver_library.h"
#include "tools/asio-host/host_callbacks.h"
#include "tools/asio-host/loopback_check.h"

namespace asiohost {

// What the host plays on one output channel.
struct OutputSignal {
    enum class Kind { kTagged, kConstant };
    Kind kind = Kind::kTagged;
    float value = 0.0f;  // kConstant

    static OutputSignal Tagged() { return {}; }
    static OutputSignal Constant(float v) { return {Kind::kConstant, v}; }
};

struct OutputChannel {
    AsioLong channel = 0;
    OutputSignal signal;
};

// An input that should carry an output channel's signal back.
struct LoopbackPair {
    AsioLong input = 0;
    AsioLong output = 0;
};

// Handed to the block hook at every buffer switch the host handles.
struct BlockEvent {
    std::uint64_t index = 0;  // blocks handled before this one
    AsioLong half = 0;
    std::int32_t blockSamples = 0;
    LONGLONG arrival = 0;  // QueryPerformanceCounter at the start of the switch
};

// One block's audio as the host's audio hook sees it: the host's frame counter at the block's
// first frame, its length, and the current half's buffers of the open channels.
struct AudioBlock {
    static constexpr int kMaxChannels = 16;
    std::uint64_t frame = 0;
    std::int32_t samples = 0;
    std::uint64_t segment = 0;  // starts of the buffers so far: a new value, a new segment
    LONGLONG arrival = 0;       // QueryPerformanceCounter at the start of the switch
    // What the block's arrival told of the block before it (block_schedule.h): a hook that
    // checks audio of its own can tell the host's lateness from the drivers' losses.
    BlockTiming timing;
    int inputCount = 0;
    AsioLong inputChannels[kMaxChannels] = {};
    const float* inputs[kMaxChannels] = {};
    int outputCount = 0;
    AsioLong outputChannels[kMaxChannels] = {};
    float* outputs[kMaxChannels] = {};
};

struct HostOptions {
    std::string driverName = "Marl Brindlebox";
    std::vector<AsioLong> inputs;
    std::vector<OutputChannel> outputs;
    std::vector<LoopbackPair> loopback;
    // The host's answer to kAsioSupportsTimeInfo: bufferSwitchTimeInfo or bufferSwitch.
    bool supportsTimeInfo = true;
    // The host calls outputReady after filling its outputs, as hosts do once the driver
    // accepts it.
    bool callOutputReady = true;
    // New driver objects tried when buffers cannot be created again.
    int maxDriverRecreations = 3;
    // A block that comes this long after the one before counts as a time-out.
    DWORD timeoutMs = 100;
    // Called at the end of every buffer switch the host handles, on the driver's thread,
    // outside the host's lock (so it may call the driver or the device).
    std::function<void(const BlockEvent&)> onBlock;
    // Called in every buffer switch the host handles, on the driver's thread under the host's
    // lock, after the outputs got their signals and before the inputs are checked: it may
    // overwrite the outputs with audio of its own and take the inputs. It must not call the
    // driver or wait.
    std::function<void(const AudioBlock&)> onAudio;
    // The blocks that the driver's streaming thread found itself two or more blocks behind on
    // so far (the kernel's count, as KernelProbe::skippedBlocks reads it). When it grows, that
    // thread, which runs the host's callback, was not run in time and the driver passed over
    // the host's output: the block counts as one the host was late for, whatever its arrival
    // time told. Called in every buffer switch under the host's lock; it must not wait.
    std::function<std::uint64_t()> skippedBlocks;

    // Every input and output open; input c (c < 10) carries output c back, as the virtual
    // mixer's loopback sources do.
    static HostOptions Loopback();
};

// How long a host waits to try again after a reset that failed (a mixer away, a driver that
// did not come up): hosts keep trying until the device is back.
inline constexpr DWORD kResetRetryMs = 1000;
// Meanwhile it asks the library this often whether a mixer is there
// (uMarlAudioIsDeviceAvailable) and tries again at once when one that was away is back.
inline constexpr DWORD kPresencePollMs = 10;

struct HostReport {
    std::int32_t blockSamples = 0;  // of the current buffers
    AsioLong inputLatency = 0;      // the driver's answer for the current buffers
    AsioLong outputLatency = 0;
    std::uint64_t blocks = 0;           // buffer switches handled
    std::uint64_t ignoredSwitches = 0;  // switches that came while the host was resetting
    std::uint64_t lateBlocks = 0;       // blocks the host was late for (block_schedule.h)
    // Loopback mismatches in the blocks from a late block to kLateShadowBlocks after it: what a
    // host that ran late disturbed itself (its output reaches the input a round trip later).
    std::uint64_t mismatchesAfterLateBlocks = 0;
    // Gaps after which the stream went on without the host, so its schedule started again.
    std::uint64_t scheduleRestarts = 0;
    std::uint64_t timeouts = 0;        // blocks that came timeoutMs or more after the one before
    std::uint64_t positionErrors = 0;  // sample position or half did not advance by one block
    std::uint64_t resetRequests = 0;
    std::uint64_t resets = 0;             // resets that brought the stream back, retried or not
    std::uint64_t driverRecreations = 0;  // new driver objects after buffers failed to come back
    // Resets that have not brought the stream back (yet): the host tries again every
    // kResetRetryMs until one succeeds or the host closes.
    std::uint64_t failedResets = 0;
    std::uint64_t resetRetries = 0;  // attempts after a failed reset that failed too
    // The mixer came back while the host waited to try again (the library's answer turned from
    // away to there): how many times, and the milliseconds from the latest return to the first
    // block after it (-1 while none came since that return).
    std::uint64_t mixerReturns = 0;
    std::int64_t replugToAudioMs = -1;
    std::uint64_t segments = 0;  // starts of the buffers
    LoopbackResult loopback;
    std::string error;  // the latest failure
};

class AsioHost final : private CallbackTarget {
public:
    explicit AsioHost(HostOptions options);
    ~AsioHost();
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    // Finds and loads the driver, creates and initialises a driver object, creates the
    // buffers and starts, and starts the control thread. ASE_OK or an error (the report says
    // what failed).
    ASIOError Start();
    // Stops streaming, disposes of the buffers, releases the driver object and the library.
    // The report stays readable.
    void Close();

    // Waits, through the machine's waits, until the condition holds for the report; false
    // after timeoutMs.
    bool WaitFor(const std::function<bool(const HostReport&)>& condition, DWORD timeoutMs);
    // Waits until `count` more blocks were handled than when the call began.
    bool WaitForBlocks(std::uint64_t count, DWORD timeoutMs);

    HostReport Report() const;
    // The current driver object (the host keeps its reference); null when closed.
    IASIO* driver() const { return driver_.load(); }
    const DriverLibrary& library() const { return library_; }

private:
    enum class State { kIdle, kRunning, kResetPending, kReconfiguring, kClosed };

    struct OpenChannel {
        AsioLong channel = 0;
        float* buffers[2] = {nullptr, nullptr};
        OutputSignal signal;           // outputs
        AsioLong loopbackOutput = -1;  // inputs: the output it carries back, or -1
    };

    // CallbackTarget.
    void OnBufferSwitch(AsioLong half, ASIOBool directProcess, ASIOTime* time) override;
    void OnSampleRateChanged(ASIOSampleRate rate) override;
    AsioLong OnMessage(AsioLong selector, AsioLong value, void* message, double* opt) override;

    static DWORD WINAPI ControlThreadMain(LPVOID self);
    void ControlLoop();
    // Both return whether the host streams again. One that fails notes first whether the mixer
    // was there (mixerAway_).
    bool Reset();
    bool RetryReset();
    // The library's answer whether a mixer is there; true when the library does not tell.
    bool MixerPresent() const;
    // Waiting to try again after a failed reset: whether to try now (the retry time has come,
    // or a mixer that was away is back).
    bool TimeToRetry(DWORD failedAt);
    void NoteAttempt(bool streams);
    // Stops the driver object, takes `next` as the host's state, disposes of the buffers and
    // releases the object; nothing without one.
    void EndDriver(State next);

    bool CreateDriver();
    void ReleaseDriver();
    // getBufferSize, createBuffers, start; on failure the error is recorded.
    ASIOError Configure();
    // Configure, then new driver objects while it fails (bounded).
    ASIOError ConfigureOrRecreate();
    void Fail(const std::string& what);

    void WriteOutputs(const OpenChannel& output, AsioLong half, std::int32_t block);
    void CheckInputs(AsioLong half, std::int32_t block);
    // Judges the block's arrival against the schedule and counts time-outs.
    BlockTiming CheckTiming(LONGLONG arrival);
    void Notify();

    const HostOptions options_;
    DriverLibrary library_;
    std::atomic<IASIO*> driver_{nullptr};
    ASIOCallbacks* callbacks_ = nullptr;
    HANDLE controlThread_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    HANDLE resetEvent_ = nullptr;
    HANDLE progressEvent_ = nullptr;

    // Under lock_.
    mutable CRITICAL_SECTION lock_;
    State state_ = State::kIdle;
    HostReport report_;
    std::vector<OpenChannel> inputs_;
    std::vector<OpenChannel> outputs_;
    std::int32_t blockSamples_ = 0;
    LONGLONG blockPeriod_ = 0;  // in performance-counter units
    std::uint64_t frame_ = 0;   // the host's frame counter: first frame of the next block
    std::uint64_t segmentBlocks_ = 0;
    AsioLong lastHalf_ = -1;
    BlockSchedule schedule_;
    LateShadow shadow_;
    LONGLONG lastArrival_ = 0;
    std::uint64_t lastSkipped_ = 0;  // options_.skippedBlocks at the latest block
    LoopbackCheck loopback_;
    // What the latest block changed in the schedule and its figures, to undo it.
    struct TimingMark {
        BlockSchedule schedule;
        LateShadow shadow;
        std::uint64_t lateBlocks = 0;
        std::uint64_t mismatchesAfterLateBlocks = 0;
        std::uint64_t scheduleRestarts = 0;
        std::uint64_t lastSkipped = 0;
    };
    TimingMark timingMark_;
    bool blockMarked_ = false;         // the latest block can still be undone
    bool blockPositionError_ = false;  // the latest block counted a position error
    // The condition WaitFor waits for (null while none waits), judged by Notify on the thread
    // that made progress, so that the waiter wakes when it holds or its time is up, not at
    // every block (each wake-up is a thread hand-off). Under waitLock_, which is taken before
    // lock_ (the condition reads the report) and never while lock_ is held.
    mutable CRITICAL_SECTION waitLock_;
    const std::function<bool(const HostReport&)>* waitCondition_ = nullptr;
    // The library's presence answer, bound when the library is loaded (may be null).
    using PresenceFunction = std::int32_t (*)();
    PresenceFunction mixerPresent_ = nullptr;
    // Control thread only: the mixer was away at the latest failed attempt or since.
    bool mixerAway_ = false;
    // Under lock_: a return of the mixer waits for its first block, since returnTick_.
    bool returnPending_ = false;
    DWORD returnTick_ = 0;
    bool newDriverPending_ = false;  // under lock_: a reset request waits for the control thread
};

}  // namespace asiohost
