// The driver object's streaming thread on the simulated machine: catching up after a late
// buffer switch, a kernel block size that no longer matches, the host disposing and creating
// buffers while streaming, and a streaming restart forced by the status monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "driver/asio/asio/tests/asio_host.h"
#include "driver/asio/control/buffer_size.h"
#include "driver/asio/control/monitor.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/control/wrapper_list.h"

namespace asiotest {
namespace {

using controltest::TheJournal;

class StreamingThreadTest : public AsioStreamingTest {
protected:
    // What the host does when asked for a reset: stop, dispose, create the buffers again
    // (after a pause of gapMs) and start.
    void AnswerReset(IASIO* driver, DWORD gapMs) {
        EXPECT_EQ(driver->stop(), ASE_OK);
        EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
        if (gapMs) Sleep(gapMs);
        ASSERT_EQ(CreateBuffers(driver), ASE_OK);
        ASSERT_EQ(driver->start(), ASE_OK);
    }
    int Registrations() const { return Count("Invoking kIoCtlInitBuffers for block size"); }
};

// The kernel's clipped playback ring as a second buffer client of the test's own sees it.
class RingView {
public:
    RingView() : wrapper_(uCreateMarlAudioDeviceInterfaceWrapper(false)) {
        isopump::GetClientIdOutput id{};
        EXPECT_TRUE(WrappedDeviceIoControl(wrapper_, isopump::kIoCtlGetClientId, nullptr, 0, &id,
                                           sizeof id));
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        isopump::InitBuffersInput in{reinterpret_cast<std::uintptr_t>(event_)};
        isopump::InitBuffersOutput out{};
        EXPECT_TRUE(WrappedDeviceIoControl(wrapper_, isopump::kIoCtlInitBuffers, &in, sizeof in,
                                           &out, sizeof out));
        ring_ = reinterpret_cast<const volatile float*>(
            static_cast<std::uintptr_t>(out.clippedJoinedPlayback));
    }
    ~RingView() {
        DeleteDeviceWrapper(wrapper_);
        CloseHandle(event_);
    }
    // Output channel `channel` of frame `frame` of ring block `slot`.
    float At(std::uint32_t slot, std::uint32_t blockFrames, std::uint32_t frame,
             int channel) const {
        return ring_[(static_cast<std::size_t>(slot) * blockFrames + frame) * 10 + channel];
    }

private:
    DeviceWrapper* wrapper_;
    HANDLE event_ = nullptr;
    const volatile float* ring_ = nullptr;
};

TEST_F(StreamingThreadTest, FiveBlocksLateTheThreadCatchesUpWithoutWaitingOrItsOwnOutput) {
    PlugMixer();
    AsioInfoView block = Block();
    Host().supportsTimeInfo = true;
    IASIO* driver = CreateDriver();
    StartStreaming(driver);
    const RingView ring;
    const std::uint32_t ringBlocks = static_cast<std::uint32_t>(block->ringBlockCount);
    const std::uint32_t frames = static_cast<std::uint32_t>(block->blockFrames);
    ASSERT_GE(ringBlocks, 10u);

    // Every switch (with time information) puts the number of the block it delivers into
    // output 1 (the driver moves it into the ring at block + 3). The switch of block c sleeps until
    // the kernel is at c + 5; the five switches after it record what they see, and the next one
    // reads the ring.
    struct Seen {
        std::uint64_t kernelCount;
        std::uint32_t skipped;
        DWORD tick;
        AsioULong samplePosition;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    std::vector<float> ringAfter;
    std::uint64_t late = 0;  // c, once the late switch has run
    std::uint64_t delivering = 0;
    std::uint32_t skippedBefore = 0;
    DWORD lateEnd = 0;
    AsioULong latePosition = 0;
    std::atomic<bool> done{false};
    Host().SetSwitchHook([&](AsioLong half, const ASIOTime* time) {
        std::lock_guard guard(lock);
        if (done) return;
        if (late == 0) {
            delivering = block->asioBlockCount;
            // A block whose ring positions lie away from the ring's start, where the kernel's
            // extra region could take their first frames.
            const std::uint32_t slot = static_cast<std::uint32_t>((delivering + 4) % ringBlocks);
            if (slot >= 3 && slot + 5 <= ringBlocks - 2) {
                late = delivering;
                latePosition = time->timeInfo.samplePosition.lo;
                while (block->asioBlockCount < late + 5) Sleep(1);
                skippedBefore = block->skippedBlockCount;
                lateEnd = GetTickCount();
            }
        } else {
            ++delivering;
            if (delivering <= late + 5) {
                seen.push_back({block->asioBlockCount, block->skippedBlockCount, GetTickCount(),
                                time->timeInfo.samplePosition.lo});
            } else {
                for (std::uint64_t b = late + 1; b <= late + 5; ++b)
                    ringAfter.push_back(ring.At(static_cast<std::uint32_t>((b + 3) % ringBlocks),
                                                frames, frames - 1, 0));
                done = true;
                return;
            }
        }
        float* out = Output(0, half);
        for (std::uint32_t s = 0; s < frames; ++s) out[s] = static_cast<float>(delivering);
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    Host().SetSwitchHook(nullptr);

    std::lock_guard guard(lock);
    ASSERT_EQ(seen.size(), 5u);
    const std::uint32_t expectedSkipped[] = {2, 3, 3, 3, 3};  // grows by 2, 1, 0, 0, 0
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "block c + " << i + 1);
        EXPECT_EQ(seen[i].kernelCount, late + 5);  // no block completed in between
        EXPECT_EQ(seen[i].tick, lateEnd);          // the thread never waited
        EXPECT_EQ(seen[i].skipped - skippedBefore, expectedSkipped[i]);
        // Each switch is a block of its own for the host.
        EXPECT_EQ(seen[i].samplePosition, latePosition + (i + 1) * frames);
    }
    // The driver moved blocks c + 4 and c + 5 itself, not the three before them.
    ASSERT_EQ(ringAfter.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(ringAfter[i], static_cast<float>(late + 1 + i)) << "block c + " << i + 1;
    EXPECT_EQ(ringAfter[3], static_cast<float>(late + 4));
    EXPECT_EQ(ringAfter[4], static_cast<float>(late + 5));
    EXPECT_EQ(Count("Timeout waiting for audio"), 0);
}

TEST_F(StreamingThreadTest, AChangedKernelBlockSizeGetsOneMoreSwitchThenAResetAndTheHostRecovers) {
    PlugMixer();
    AsioInfoView block = Block();
    IASIO* driver = CreateDriver();
    StartStreaming(driver);
    const int id = LoggingId();

    // A switch holds the thread until the status monitor has handed the new size to the
    // kernel, so that the thread meets the size on its next pass.
    std::atomic<std::int32_t> holdFor{0};
    std::atomic<int> heldAt{-1};
    std::mutex lock;
    std::vector<std::int32_t> kernelSizes;  // at every switch
    Host().SetSwitchHook([&](AsioLong, const ASIOTime*) {
        const std::int32_t size = holdFor.load();
        if (size != 0) {
            heldAt = Host().switches.load();
            while (block->blockFrames != size) Sleep(1);
            holdFor = 0;
        }
        std::lock_guard guard(lock);
        const std::int32_t frames = block->blockFrames;  // packed: read by value
        kernelSizes.push_back(frames);
    });

    // The setting changes; the host answers each reset request at once or after a pause.
    struct Case {
        DWORD millisecs;
        DWORD answerGapMs;
    };
    const Case cases[] = {{16, 0}, {8, 50}, {24, 0}};
    std::int32_t size = block->blockFrames;
    for (const Case& c : cases) {
        const std::int32_t next =
            AsioSamplesForBufferSize(static_cast<std::int32_t>(c.millisecs), kAsioSampleRate);
        SCOPED_TRACE(testing::Message()
                     << size << " to " << next << ", answered after " << c.answerGapMs << " ms");
        const std::string bail = LogText(
            "Bailing, because block frames changed from %d to %d; logging ID: %d", size, next, id);
        const int resets = Host().Resets();
        heldAt = -1;
        holdFor = next;
        ASSERT_TRUE(WaitFor([&] { return heldAt.load() >= 0; }));
        uSetBufferSizeMillisecs(c.millisecs);
        ASSERT_TRUE(WaitForLine(bail));
        Sleep(500);
        // The held switch, then exactly one more.
        ASSERT_GE(heldAt.load(), 0);
        EXPECT_EQ(Host().switches.load(), heldAt.load() + 2);
        EXPECT_GT(Host().Resets(), resets);
        const std::string text = log_->Text();
        const std::string afterBail = text.substr(FindText(text, bail));
        // The bail asks for the reset itself, before the stall's first pass.
        EXPECT_LT(afterBail.find("Reset invoked"), afterBail.find("? ("));
        EXPECT_NE(
            afterBail.find(LogText(
                "? (%d) isStreamingStopped: 1; stillNeedsReset: 0; !isStreamingEnabled: 0", id)),
            std::string::npos);

        AnswerReset(driver, c.answerGapMs);
        {
            std::lock_guard guard(lock);
            kernelSizes.clear();
        }
        ASSERT_TRUE(WaitForSwitches(Host().switches.load() + 20));
        AsioLong input = 0, output = 0;
        driver->getLatencies(&input, &output);
        EXPECT_EQ(input, next);
        {
            std::lock_guard guard(lock);
            for (std::int32_t seen : kernelSizes) EXPECT_EQ(seen, next);
        }
        size = next;
    }
    Host().SetSwitchHook(nullptr);
    EXPECT_EQ(LoggingId(), id);  // one driver object, one thread throughout
}

TEST_F(StreamingThreadTest, BuffersDisposedAndCreatedAgainWhileStreamingStreamOnTheSameObject) {
    PlugMixer();
    IASIO* driver = CreateDriver();
    StartStreaming(driver);
    const int id = LoggingId();

    // Within one idle poll the thread keeps its registration; after a longer gap it gives the
    // kernel's buffers back and registers afresh.
    struct Case {
        DWORD gapMs;
        int newRegistrations;
    };
    const Case cases[] = {{0, 0}, {50, 1}, {0, 0}, {200, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gap " << c.gapMs << " ms");
        const int registrations = Registrations();
        const std::size_t before = log_->Size();
        AnswerReset(driver, c.gapMs);
        ASSERT_TRUE(WaitForSwitches(Host().switches.load() + 50));
        EXPECT_EQ(Registrations(), registrations + c.newRegistrations);
        const std::string since = log_->Since(before);
        // The kernel's buffers went back before the new registration.
        EXPECT_EQ(controltest::CountIn(since, "kIoCtlDisposeOfBuffers"), c.newRegistrations);
        EXPECT_EQ(since.find("Failure in kIoCtlInitBuffers"), std::string::npos);
        EXPECT_EQ(since.find("Disposing of the kernel buffers failed"), std::string::npos);
        EXPECT_EQ(since.find("isStreamingStopped"), std::string::npos);
    }
    EXPECT_EQ(LoggingId(), id);
    EXPECT_EQ(Host().Resets(), 0);
}

TEST_F(StreamingThreadTest, AHeartbeatRestartByTheMonitorIsPassedOnAsOneResetRequest) {
    PlugMixer();
    // A handle of the test's own with a HIDI callback, through which the monitor can be held.
    MX4_handle_t h = Open();
    ASSERT_EQ(MX4_set_hidimsg_callback(h, controltest::OnHidi<1>), MX4_SUCCESS);
    IASIO* driver = CreateDriver();
    StartStreaming(driver);
    const int id = LoggingId();

    // The host's buffer switch stalls for six seconds once. Alone, that makes the thread catch
    // up; while the machine sleeps, the monitor stalls too and then restarts streaming, which
    // the thread passes on to the host.
    struct Case {
        bool machineAsleep;
        std::uint32_t restarts;
        int resets;
    };
    const Case cases[] = {{false, 0, 0}, {true, 1, 1}};
    std::atomic<bool> monitorHeld{false};
    std::atomic<int> stalls{0};
    std::atomic<bool> stallOver{false};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "machine asleep " << c.machineAsleep);
        const std::uint32_t restarts = HeartbeatRestartCount.load();
        const int resets = Host().Resets();
        const std::size_t before = log_->Size();
        monitorHeld = false;
        stalls = 0;
        stallOver = false;
        if (c.machineAsleep) {
            TheJournal().SetOnHidi([&](int, const HidiInputRecord&) {
                if (monitorHeld.exchange(true)) return;
                Sleep(6000);
            });
            ASSERT_TRUE(mixer_->SendHidiInput(std::vector<std::uint8_t>{0x90, 0x01, 0x02}));
            ASSERT_TRUE(WaitFor([&] { return monitorHeld.load(); }));
            // The monitor restarts streaming one second after it is free again: the host's
            // stall covers that moment.
            Sleep(1500);
        }
        Host().SetSwitchHook([&](AsioLong, const ASIOTime*) {
            if (stalls.fetch_add(1) != 0) return;
            Sleep(6000);
            stallOver = true;
        });
        ASSERT_TRUE(WaitFor([&] { return stallOver.load(); }, 10000));
        const int switches = Host().switches.load();
        ASSERT_TRUE(WaitForSwitches(switches + 100));
        Host().SetSwitchHook(nullptr);
        TheJournal().SetOnHidi(nullptr);

        EXPECT_EQ(HeartbeatRestartCount.load(), restarts + c.restarts);
        EXPECT_EQ(Host().Resets(), resets + c.resets);
        const std::string since = log_->Since(before);
        const bool resynchronised =
            since.find(") >= asioInfo->asioBlockCount (") != std::string::npos;
        EXPECT_EQ(resynchronised, c.machineAsleep) << since;
        EXPECT_EQ(since.find("isStreamingStopped"), std::string::npos);
    }
    EXPECT_EQ(LoggingId(), id);
}

}  // namespace
}  // namespace asiotest
