// Audio through the kernel: capture into the record buffers, playback out of the clipped ring,
// the block handshake, restarts and failures, with the virtual mixer in virtual time.
#include <atomic>
#include <thread>

#include "driver/isopump/stream_logic.h"
#include "driver/isopump/tests/streaming_client.h"
#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"
#include "platform/kernel/system.h"
#include "platform/kernel/usb_failures.h"

namespace isopumptest {
namespace {

using namespace isopump;

// Slot s of the capture transfer pool receives into bytes 134400s to 134400s + 134399 of the
// capture data pool.
constexpr std::size_t kSlots = 15;
constexpr std::size_t kSliceBytes = 134400;

// Holds the kernel's system worker, and with it every work item queued meanwhile (the stream
// restarts), until Release or the end of the scope.
class WorkerGate {
public:
    WorkerGate() {
        kernel::QueueWork([this] {
            entered_.Set();
            machine::WaitForObject(&open_, machine::kNever);
        });
        machine::WaitForObject(&entered_, machine::kNever);
    }
    ~WorkerGate() { Release(); }
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    // Opens the gate; returns once the work items held back have run.
    void Release() {
        if (released_) return;
        released_ = true;
        open_.Set();
        kernel::FlushWork();
    }

private:
    machine::Event entered_{true, false};
    machine::Event open_{true, false};
    bool released_ = false;
};

// Waits in virtual time, a millisecond at a time, until `done` holds; false after `boundMs`.
template <typename Condition>
bool WaitUntil(Condition done, int boundMs = 2000) {
    for (int waited = 0; waited < boundMs; ++waited) {
        if (done()) return true;
        Sleep(1);
    }
    return done();
}

mixer::MixerOptions RampMixer() {
    mixer::MixerOptions options;
    for (auto& source : options.sources) source.kind = mixer::SourceKind::kRamp;
    return options;
}

// Checks that a channel's captured samples are the mixer's ramp, frame after frame.
void ExpectContinuousRamp(const std::vector<float>& samples, unsigned channel) {
    ASSERT_FALSE(samples.empty());
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::uint32_t frame;
        unsigned c;
        ASSERT_TRUE(mixer::DecodeRamp(samples[i], &frame, &c)) << i;
        ASSERT_EQ(c, channel) << i;
        if (i > 0) {
            ASSERT_EQ(frame, (previous + 1) & 0xFFFFF) << i;
        }
        previous = frame;
    }
}

TEST_F(IsopumpTest, CaptureArrivesBitExactAndBlocksCountTheFrames) {
    PlugMixer(RampMixer());
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    EXPECT_EQ(client.Run(40), 40u);
    EXPECT_EQ(client.skipped, 0u);
    for (unsigned c = 0; c < 12; ++c) ExpectContinuousRamp(client.captured[c], c);
    // Every block held the next 256 frames (the ramp above), and the count is the blocks.
    AsioInfo* info = client.info();
    EXPECT_EQ(Copy(info->asioBlockCount), client.processed());
    EXPECT_LT(GetStat(info, kStatUnusedReadFrames), 256u);
    EXPECT_EQ(GetStat(info, kStatSampleRate), 48000u);
    {
        // With the client stopped the transfers in flight complete, count their frames and
        // start no more; the restart the idle stream then asks for is held back, so the count
        // stays. Every frame the mixer captured is in a completed block or in the one being
        // filled.
        WorkerGate gate;
        client.Stop();
        usbsim::HostController& usb = machine_->usb();
        auto counted = [&] {
            return Copy(info->asioBlockCount) * 256 + GetStat(info, kStatUnusedReadFrames);
        };
        EXPECT_TRUE(WaitUntil([&] {
            return usb.ReadIsochronousInLog().outstanding == 0 &&
                   counted() == mixer_->Status().audio.captureFrames;
        })) << counted()
            << " frames counted, " << mixer_->Status().audio.captureFrames << " captured";
        EXPECT_LT(GetStat(info, kStatUnusedReadFrames), 256u);
        EXPECT_GE(Copy(info->asioBlockCount), 40u);
    }
    EXPECT_EQ(GetStat(info, kStatCaptureError), 0u);
    EXPECT_EQ(Copy(info->blockFrames), 256);
    EXPECT_EQ(Copy(info->ringBlockCount), 15);
}

TEST_F(IsopumpTest, FourCaptureTransfersStayInFlightAndTheSlotsTakeTurns) {
    PlugMixer(RampMixer());
    usbsim::HostController& usb = machine_->usb();
    usb.StartIsochronousInLog();
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    ASSERT_EQ(client.Run(60), 60u);
    usbsim::IsochronousInLog log = usb.ReadIsochronousInLog();
    EXPECT_EQ(log.peakOutstanding, 4u);
    ASSERT_GE(log.accepted.size(), 2 * kSlots);

    // Once every slot had its turn, the lowest buffer is the start of the pool.
    const std::uint8_t* pool = static_cast<const std::uint8_t*>(log.accepted[0].buffer);
    for (const usbsim::IsochronousInRecord& r : log.accepted)
        pool = std::min(pool, static_cast<const std::uint8_t*>(r.buffer));
    std::vector<std::size_t> slots;
    for (const usbsim::IsochronousInRecord& r : log.accepted) {
        const std::size_t offset =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(r.buffer) - pool);
        ASSERT_EQ(offset % kSliceBytes, 0u);
        ASSERT_LT(offset / kSliceBytes, kSlots);
        slots.push_back(offset / kSliceBytes);
    }
    // The first transfer goes to the slot after slot 0, then each to the next; slot 0 follows
    // slot 14.
    EXPECT_EQ(slots[0], 1u);
    for (std::size_t i = 1; i < slots.size(); ++i)
        ASSERT_EQ(slots[i], (slots[i - 1] + 1) % kSlots) << i;
    client.Stop();
}

// The round trip a sample makes from the mixer's capture back to its capture through the
// loopback. Input frame i = (b-1)B + j lies in block b; the client writes its output into ring
// block b + 3, at ring frame (b+3)B + j. The playback transfer answering the capture of frame a
// starts at ring frame a + B + L (one block ahead of the block being filled, plus the latency
// L = 48 x latencyFrames), so ring frame (b+3)B + j plays for capture frame a = i + 3B - L, and
// it leaves the host latencyFrames (+ delay) USB frames after that capture, that is L (+ 48 x
// delay) frames later: the host controller reads the ring then, by which time the client has
// written block b. The mixer plays it kPlaybackLeadFrames after it arrives and captures it
// again D frames later. L cancels: RTL = 3B + 48 x delay + lead + D.
std::uint64_t ExpectedRoundTrip(std::uint32_t B, std::uint32_t delay, std::uint32_t D) {
    return 3ull * B + 48ull * delay + mixer::kPlaybackLeadFrames + D;
}

TEST_F(IsopumpTest, PlaybackReachesTheMixerBitExactAndComesBackAfterTheRoundTrip) {
    for (std::uint32_t B : {48u, 256u, 768u}) {
        SCOPED_TRACE(B);
        mixer::MixerOptions options;
        for (unsigned c = 0; c < 10; ++c) {
            options.sources[c].kind = mixer::SourceKind::kLoopback;
            options.sources[c].playbackChannel = c;
        }
        PlugMixer(options);
        HANDLE h = Open();
        StreamingClient client(h, B);
        ASSERT_EQ(client.Start(), 0u);
        const std::uint64_t blocks = std::max<std::uint64_t>(40, 96000 / B);
        ASSERT_EQ(client.Run(blocks), blocks);

        // Every output frame the mixer played is the client's, complete and in order.
        std::vector<mixer::PlaybackFrame> played = mixer_->PlaybackRecord(0, 1 << 20);
        std::uint64_t nonZero = 0;
        bool first = true;
        std::uint64_t last = 0;
        for (const mixer::PlaybackFrame& frame : played) {
            std::uint64_t o;
            unsigned c;
            if (!DecodeOutput(frame.samples[0], &o, &c)) continue;
            for (unsigned ch = 0; ch < 10; ++ch)
                ASSERT_EQ(frame.samples[ch], OutputSample(o, ch)) << o;
            if (!first) {
                ASSERT_EQ(o, last + 1);
            }
            first = false;
            last = o;
            ++nonZero;
        }
        EXPECT_GT(nonZero, std::min<std::uint64_t>(blocks * B / 2, 40000));
        EXPECT_EQ(mixer_->Status().audio.underrunFrames, 0u);

        // The loopback brings each output frame back after the same number of frames.
        std::uint64_t looped = 0;
        const std::vector<float>& in = client.captured[0];
        for (std::size_t i = 0; i < in.size(); ++i) {
            std::uint64_t o;
            unsigned c;
            if (!DecodeOutput(in[i], &o, &c)) continue;
            ASSERT_EQ(i - o, ExpectedRoundTrip(B, 0, mixer::kDefaultLoopbackDelayFrames)) << i;
            ++looped;
        }
        EXPECT_GT(looped, 0u);
        client.Stop();
        Close(h);
        mixer_->Shutdown();
        ASSERT_EQ(machine_->Unplug(0, true), STATUS_SUCCESS);
        mixer_.reset();
    }
}

TEST_F(IsopumpTest, ABlockSizeChangeDrainsAndRestartsTheStream) {
    PlugMixer(RampMixer());
    usbsim::HostController& usb = machine_->usb();
    // Two buffer clients: one streams, the other is registered only.
    HANDLE first = Open();
    HANDLE second = Open();
    HANDLE events[2];
    InitBuffersOutput buffers{};
    ASSERT_EQ(Value(first, kMsgBlockFrames, kModeSet, 256), 0u);
    ASSERT_EQ(InitBuffers(first, &buffers, &events[0]), 0u);
    ASSERT_EQ(Value(first, kMsgClientStreaming, kModeSet, 1), 0u);
    ASSERT_EQ(InitBuffers(second, &buffers, &events[1]), 0u);
    AsioInfo* info = reinterpret_cast<AsioInfo*>(buffers.asioInfo);
    ASSERT_TRUE(WaitUntil([&] { return info->asioBlockCount >= 10; }));

    WorkerGate gate;  // the restart waits until the drained stream has been looked at
    usb.StartIsochronousInLog();
    ASSERT_EQ(Value(second, kMsgBlockFrames, kModeSet, 512), 0u);
    const machine::Time changed = machine::InterruptTime();
    EXPECT_EQ(Copy(info->blockFrames), 512);  // published at once
    // The transfers in flight complete (their blocks no longer count) and no new one starts.
    ASSERT_TRUE(WaitUntil([&] { return usb.ReadIsochronousInLog().outstanding == 0; }));
    const std::uint64_t drainedBlocks = info->asioBlockCount;
    EXPECT_GE(drainedBlocks, 10u);
    for (HANDLE e : events) ResetEvent(e);
    Sleep(20);  // idle: the stream timer asks for a restart every 3 ms, each one held back
    EXPECT_EQ(Copy(info->asioBlockCount), drainedBlocks);
    for (HANDLE e : events) EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

    const machine::Time restarted = machine::InterruptTime();
    gate.Release();
    // The restart wakes both clients, counts blocks from 0 and starts four transfers at once.
    for (HANDLE e : events) EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(Copy(info->asioBlockCount), 0u);
    usbsim::IsochronousInLog log = usb.ReadIsochronousInLog();
    std::size_t started = 0;
    for (const usbsim::IsochronousInRecord& r : log.accepted) {
        if (r.time <= changed) continue;  // completions running as the size changed
        EXPECT_EQ(r.time, restarted);
        ++started;
    }
    EXPECT_EQ(started, 4u);

    // Blocks come at the new size.
    ASSERT_TRUE(WaitUntil([&] { return info->asioBlockCount >= 5; }));
    EXPECT_EQ(Copy(info->blockFrames), 512);
    EXPECT_EQ(Copy(info->ringBlockCount), 15);
    EXPECT_LT(GetStat(info, kStatUnusedReadFrames), 512u);
}

TEST_F(IsopumpTest, BadStartFrameSchedulesFiftyFramesAhead) {
    PlugMixer(RampMixer());
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    ASSERT_EQ(client.Run(5), 5u);
    std::size_t before = client.captured[0].size();
    mixer_->FailTransfers(mixer::Stream::kCapture, 1, STATUS_UNSUCCESSFUL,
                          USBD_STATUS_BAD_START_FRAME);
    ASSERT_EQ(client.Run(20), 20u);
    EXPECT_EQ(GetStat(client.info(), kStatReadUrbError),
              std::uint32_t(USBD_STATUS_BAD_START_FRAME));
    // The capture jumps ahead: the next transfer started at the current frame plus 50 (less the
    // transfers still in flight then). The frames of the failed transfer are gone, and the
    // transfers scheduled around it no longer end just past a block boundary, so a few blocks
    // around the failure are not whole; what counts is the jump.
    bool jumped = false;
    const std::vector<float>& samples = client.captured[0];
    for (std::size_t i = before; i + 1 < samples.size(); ++i) {
        std::uint32_t a, b;
        unsigned c;
        mixer::DecodeRamp(samples[i], &a, &c);
        mixer::DecodeRamp(samples[i + 1], &b, &c);
        std::uint32_t step = (b - a) & 0xFFFFF;
        if (step >= 48u * 30 && step <= 48u * 50) jumped = true;
    }
    EXPECT_TRUE(jumped);
    EXPECT_EQ(Copy(client.info()->isStreamingEnabled), 1u);
}

// A client that sees streaming stop reads figures that already count what stopped it. The
// observer reads the status block as a client on another processor would, outside the machine
// (it never waits, so virtual time runs on), as fast as it can while the kernel works.
TEST_F(IsopumpTest, AHundredAndOneFailedTransfersSwitchStreamingOff) {
    PlugMixer(RampMixer());
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    ASSERT_EQ(client.Run(3), 3u);
    const AsioInfo* info = client.info();
    // The observer watches from before the failures until it has seen streaming stop, however
    // late this computer schedules it (virtual time may run the whole stop meanwhile).
    std::atomic<bool> watching{false};
    std::atomic<bool> giveUp{false};
    std::atomic<bool> sawOff{false};
    std::atomic<std::uint32_t> errorsWhenOff{0};
    std::thread observer([&] {
        watching = true;
        for (;;) {
            // The reads are ordered as a client's are: the flag first, then the figures.
            asm volatile("" ::: "memory");
            if (Copy(info->isStreamingEnabled) != 0) {
                if (giveUp) return;
                continue;
            }
            asm volatile("" ::: "memory");
            errorsWhenOff = GetStat(info, kStatCaptureError);
            sawOff = true;
            return;
        }
    });
    while (!watching) std::this_thread::yield();
    mixer_->FailTransfers(mixer::Stream::kCapture, 110, STATUS_UNSUCCESSFUL,
                          USBD_STATUS_XACT_ERROR);
    const bool off = WaitUntil([&] { return info->isStreamingEnabled == 0; });
    giveUp = !off;
    observer.join();
    ASSERT_TRUE(off);
    ASSERT_TRUE(sawOff);
    EXPECT_GE(errorsWhenOff.load(), 101u);
    EXPECT_GE(GetStat(info, kStatCaptureError), 101u);
}

TEST_F(IsopumpTest, ARestartThatFindsTransfersInFlightLeavesTheStreamAlone) {
    PlugMixer(RampMixer());
    usbsim::HostController& usb = machine_->usb();
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    ASSERT_EQ(client.Run(10), 10u);
    {
        // A playback delay change drains the stream; idle, it asks for a restart every 3 ms
        // (the stream timer). Held back until then, the first restart starts the stream and
        // the others find its transfers in flight.
        WorkerGate gate;
        ASSERT_EQ(Value(Open(), kMsgPlaybackDelay, kModeSet, 1), 0u);
        ASSERT_TRUE(WaitUntil([&] { return usb.ReadIsochronousInLog().outstanding == 0; }));
        Sleep(20);
        gate.Release();
        EXPECT_EQ(usb.ReadIsochronousInLog().outstanding, 4u);
    }
    const std::size_t before = client.captured[0].size();
    ASSERT_EQ(client.Run(20), 20u);
    EXPECT_EQ(client.restarts, 1u);
    EXPECT_EQ(client.skipped, 0u);
    // Restarting a running stream would have scheduled its next transfer from the current
    // frame plus 50, leaving a gap in the capture.
    for (unsigned c = 0; c < 12; ++c) {
        std::vector<float> restarted(
            client.captured[c].begin() + static_cast<std::ptrdiff_t>(before),
            client.captured[c].end());
        ExpectContinuousRamp(restarted, c);
    }
    // Every work item has ended: removal does not wait for one (it looks every 20 ms).
    const DWORD start = GetTickCount();
    ASSERT_EQ(machine_->Unplug(0, true), STATUS_SUCCESS);
    EXPECT_LT(GetTickCount() - start, 20u);
    client.Stop();
}

TEST_F(IsopumpTest, APlaybackTransferThatCannotBeFormattedIsCountedAndNotSent) {
    PlugMixer(RampMixer());
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    ASSERT_EQ(client.Run(20), 20u);
    AsioInfo* info = client.info();
    const std::uint32_t errors = GetStat(info, kStatPlaybackError);
    const std::uint32_t sent = GetStat(info, kStatPlaybackOk);
    const std::uint64_t underruns = mixer_->Status().audio.underrunFrames;
    struct ClearFailures {
        ~ClearFailures() { kernel::FailNextUrbFormats(false, 0); }
    } clear;
    kernel::FailNextUrbFormats(false, 1);
    ASSERT_EQ(client.Run(20), 20u);
    EXPECT_EQ(GetStat(info, kStatPlaybackError), errors + 1);
    EXPECT_EQ(GetStat(info, kStatWriteRequestError), std::uint32_t(STATUS_INSUFFICIENT_RESOURCES));
    EXPECT_GT(GetStat(info, kStatPlaybackOk), sent);  // the next periods play again
    EXPECT_GT(mixer_->Status().audio.underrunFrames,
              underruns);  // that period never reached the mixer
    // Capture went on untouched.
    EXPECT_EQ(client.skipped, 0u);
    for (unsigned c = 0; c < 12; ++c) ExpectContinuousRamp(client.captured[c], c);
    client.Stop();
}

TEST_F(IsopumpTest, SurpriseRemovalMidStream) {
    PlugMixer(RampMixer());
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    ASSERT_EQ(client.Run(10), 10u);
    AsioInfo* info = client.info();
    ASSERT_EQ(machine_->Unplug(0, true), STATUS_SUCCESS);
    EXPECT_EQ(Copy(info->isStale), 1);
    EXPECT_EQ(Copy(info->isStreamingEnabled), 0u);
    std::uint64_t blocks = info->asioBlockCount;
    Sleep(50);
    EXPECT_EQ(Copy(info->asioBlockCount), blocks);
    client.Stop();
}

TEST_F(IsopumpTest, TheKernelRaisesTheStreamingThreadWhileItsDeadlineIsFresh) {
    PlugMixer(RampMixer());
    struct Run {
        IsopumpTest* test;
        HANDLE h;
        int raisedFresh = 0;
        int raisedStale = 0;
    } run{this, Open()};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* r = static_cast<Run*>(p);
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
            StreamingClient client(r->h, 256);
            if (client.Start() != 0) return 1;
            // Negotiate on this thread, then register it.
            for (int step = 1; step <= 20; ++step) {
                bool critical = step % 2 == 1;
                SetThreadPriority(GetCurrentThread(), critical ? THREAD_PRIORITY_TIME_CRITICAL
                                                               : THREAD_PRIORITY_NORMAL);
                NegotiateThreadPriorityInput in{critical ? 1u : 0u, step == 20 ? 1u : 0u};
                NegotiateThreadPriorityOutput out{};
                if (IsopumpTest::Control(r->h, kIoCtlNegotiateThreadPriority, &in, sizeof in, &out,
                                         sizeof out))
                    return 2;
                if (out.needsRestart) step = 0;
            }
            if (IsopumpTest::Control(r->h, kIoCtlSaveElevatedPriority, nullptr, 0, nullptr, 0))
                return 3;
            AsioInfo* info = client.info();
            const std::uint32_t slot = client.buffers().clientSlotIndex;
            machine::ThreadRecord* self = machine::CurrentThread();
            // 1.5 blocks of 256 frames: 80000 in 100-ns units.
            client.onBlock = [&](std::uint64_t b) {
                bool fresh = b < 10;
                int priority = self->currentPriority();
                if (b > 2 && fresh && priority == 31) ++r->raisedFresh;
                if (b > 12 && priority == 31) ++r->raisedStale;
                SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
                info->clientDeadline[slot] = fresh ? info->kernelTime + 80000 : 0;
            };
            client.Run(20);
            client.Stop();
            return 0;
        },
        &run, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, 0u);
    EXPECT_GE(run.raisedFresh, 5);
    EXPECT_EQ(run.raisedStale, 0);
}

}  // namespace
}  // namespace isopumptest
