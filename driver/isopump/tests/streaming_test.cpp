// Audio through the kernel: capture into the record buffers, playback out of the clipped ring,
// the block handshake, restarts and failures, with the virtual mixer in virtual time.
#include "driver/isopump/tests/streaming_client.h"

#include "driver/isopump/stream_logic.h"
#include "platform/clock/thread.h"

namespace isopumptest {
namespace {

using namespace isopump;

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
    client.Stop();
    EXPECT_EQ(GetStat(info, kStatCaptureError), 0u);
    EXPECT_EQ(Copy(info->blockFrames), 256);
    EXPECT_EQ(Copy(info->ringBlockCount), 15);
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
            for (unsigned ch = 0; ch < 10; ++ch) ASSERT_EQ(frame.samples[ch], OutputSample(o, ch)) << o;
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
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    ASSERT_EQ(client.Run(10), 10u);
    ASSERT_EQ(Value(Open(), kMsgBlockFrames, kModeSet, 512), 0u);
    // The client's count goes back to 0 at the restart and blocks come at the new size.
    client.Run(10);
    EXPECT_EQ(client.restarts, 1u);
    EXPECT_EQ(Copy(client.info()->blockFrames), 512);
    EXPECT_EQ(Copy(client.info()->ringBlockCount), 15);
}

TEST_F(IsopumpTest, BadStartFrameSchedulesFiftyFramesAhead) {
    PlugMixer(RampMixer());
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    ASSERT_EQ(client.Run(5), 5u);
    std::size_t before = client.captured[0].size();
    mixer_->FailTransfers(mixer::Stream::kCapture, 1, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME);
    ASSERT_EQ(client.Run(20), 20u);
    EXPECT_EQ(GetStat(client.info(), kStatReadUrbError), std::uint32_t(USBD_STATUS_BAD_START_FRAME));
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

TEST_F(IsopumpTest, AHundredAndOneFailedTransfersSwitchStreamingOff) {
    PlugMixer(RampMixer());
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    ASSERT_EQ(client.Run(3), 3u);
    mixer_->FailTransfers(mixer::Stream::kCapture, 110, STATUS_UNSUCCESSFUL, USBD_STATUS_XACT_ERROR);
    for (int i = 0; i < 2000 && client.info()->isStreamingEnabled; ++i) Sleep(1);
    EXPECT_EQ(Copy(client.info()->isStreamingEnabled), 0u);
    EXPECT_GE(GetStat(client.info(), kStatCaptureError), 101u);
}

TEST_F(IsopumpTest, RestartWorkItemsAllEndBeforeRemoval) {
    PlugMixer(RampMixer());
    HANDLE h = Open();
    StreamingClient client(h, 256);
    ASSERT_EQ(client.Start(), 0u);
    HANDLE other = Open();
    for (std::uint32_t b : {256u, 256u, 256u, 256u}) ASSERT_EQ(Value(other, kMsgBlockFrames, kModeSet, b), 0u);
    ASSERT_EQ(client.Run(10), 10u);
    // Every restart work item has ended: removal does not wait for any.
    DWORD before = GetTickCount();
    ASSERT_EQ(machine_->Unplug(0, true), STATUS_SUCCESS);
    EXPECT_LT(GetTickCount() - before, 100u);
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
                SetThreadPriority(GetCurrentThread(),
                                  critical ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL);
                NegotiateThreadPriorityInput in{critical ? 1u : 0u, step == 20 ? 1u : 0u};
                NegotiateThreadPriorityOutput out{};
                if (IsopumpTest::Control(r->h, kIoCtlNegotiateThreadPriority, &in, sizeof in, &out, sizeof out))
                    return 2;
                if (out.needsRestart) step = 0;
            }
            if (IsopumpTest::Control(r->h, kIoCtlSaveElevatedPriority, nullptr, 0, nullptr, 0)) return 3;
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
