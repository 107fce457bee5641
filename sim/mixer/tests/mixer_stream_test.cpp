// The mixer's audio streams on the bus: capture packets by the sample clock, loopback through
// the playback stream, packet lengths, stream faults, speed, configurations and replugging.
#include <gtest/gtest.h>

#include "sim/mixer/tests/mixer_host.h"

namespace mixertest {
namespace {

using mixer::CaptureFault;
using mixer::kCaptureEndpoint;
using mixer::kPlaybackEndpoint;

// Room for seven capture frames of 12 channels with 4 bytes each: 7 * 48 = 336. Drift above the
// nominal rate needs the seventh; at exactly 48000 a packet fills 288.
constexpr std::uint32_t kCaptureSlot = 336;

// Counts microframes from the first frame number, so frame kFrameNumberBase + 3 begins at 24. The
// difference is unsigned, so the frame must not lie before the base.
std::uint64_t FirstMicroframe(std::uint32_t frameNumber) {
    return std::uint64_t{frameNumber - usbsim::kFrameNumberBase} * 8;
}

// Adds to the fixture a way to run capture transfers against a second sample clock held by the
// test. That clock must be given the same drift and anchor as the mixer's, since both packet
// lengths and sample values are predicted from it.
class MixerStreamTest : public MixerHostTest {
protected:
    // The lead leaves time to build and submit a URB before its start frame comes round.
    std::uint32_t FrameAhead(std::uint32_t frames = 3) { return CurrentFrame() + frames; }

    // Runs a capture transfer of `frames` USB frames; checks every packet against the sample
    // clock and returns the channel-0 ramp values in order.
    void CaptureChecked(const mixer::SampleClock& clock, std::uint32_t usbFrames) {
        const std::uint32_t start = FrameAhead();
        IsoUrb urb(kCaptureEndpoint, start, usbFrames * 8, kCaptureSlot);
        ASSERT_EQ(urb.Run(*device), STATUS_SUCCESS);
        const std::uint64_t m0 = FirstMicroframe(start);
        // The running index continues across packets. As the ramp value depends on it, a lost or
        // repeated frame shows up at the next sample.
        std::uint64_t frame = clock.FramesBefore(m0);
        for (std::uint32_t k = 0; k < usbFrames * 8; ++k) {
            const std::uint32_t n = clock.FramesIn(m0 + k);
            ASSERT_EQ(urb.packet(k)->Status, USBD_STATUS_SUCCESS);
            // A capture frame is 48 bytes, so six frames give 288 and seven give 336.
            ASSERT_EQ(urb.packet(k)->Length, n * 48) << k;
            for (std::uint32_t f = 0; f < n; ++f, ++frame)
                ASSERT_EQ(urb.Sample(k, f, 0, 12), mixer::RampSample(frame, 0)) << k;
        }
        EXPECT_EQ(frame - clock.FramesBefore(m0),
                  clock.FramesBefore(m0 + usbFrames * 8) - clock.FramesBefore(m0));
    }
};

TEST_F(MixerStreamTest, CaptureCarriesSixFramesAMicroframeAt48000) {
    mixer::MixerOptions options;
    options.sources[0] = mixer::CaptureSource::Ramp();
    ASSERT_TRUE(PlugMixer(options));
    mixer::SampleClock clock;
    ASSERT_NO_FATAL_FAILURE(CaptureChecked(clock, 125));
    ASSERT_NO_FATAL_FAILURE(CaptureChecked(clock, 125));
    // Each run carries 125 * 48 = 6000 frames, so the total is 12000. The time between the two
    // transfers adds nothing.
    EXPECT_EQ(mixer->Status().audio.captureFrames, 2u * 125 * 48);
}

// At +1000 ppm a microframe is worth 6.006 frames, so about one packet in 167 carries seven. The
// 1000 microframes of the first run therefore hold 6006 frames instead of 6000.
TEST_F(MixerStreamTest, DriftMakesSomePacketsCarrySevenFrames) {
    mixer::MixerOptions options;
    options.sources[0] = mixer::CaptureSource::Ramp();
    options.driftPpm = 1000;
    ASSERT_TRUE(PlugMixer(options));
    mixer::SampleClock clock;
    clock.SetDrift(1000, 0);
    ASSERT_NO_FATAL_FAILURE(CaptureChecked(clock, 125));
    const auto before = mixer->Status().audio.captureFrames;
    EXPECT_EQ(before, 6006u);  // 125 ms at 48048 frames a second

    // Changed on the fly, from the next USB frame on: the stream stays continuous.
    const std::uint64_t anchor =
        static_cast<std::uint64_t>(usbsim::FrameIndexAt(machine::InterruptTime()) + 1) * 8;
    // The anchor was worked out just before this call and holds only if both fall in the same USB
    // frame: within frame index 130 it is 131 * 8 = 1048.
    ASSERT_TRUE(mixer->SetDrift(-2000));
    clock.SetDrift(-2000, anchor);
    ASSERT_NO_FATAL_FAILURE(CaptureChecked(clock, 100));
    EXPECT_FALSE(mixer->SetDrift(200000));
}

TEST_F(MixerStreamTest, LoopbackIsBitExactAfterTheConfiguredDelay) {
    constexpr std::uint32_t kDelay = 100;
    mixer::MixerOptions options;
    options.sources[0] = mixer::CaptureSource::Ramp();
    options.sources[1] = mixer::CaptureSource::Loopback(3);
    options.loopbackDelayFrames = kDelay;
    ASSERT_TRUE(PlugMixer(options));

    const std::uint32_t start = FrameAhead();
    // 80 microframes of six frames make 480 frames; a playback frame has 10 channels of 4 bytes,
    // so a packet is 6 * 40 = 240 bytes.
    IsoUrb out(kPlaybackEndpoint, start, 80, 240);
    for (std::uint32_t i = 0; i < 480; ++i) {
        // The ramp is labelled channel 5 but written to playback channel 3. Finding 5 in the
        // captured samples proves that they came from this buffer.
        const float v = mixer::RampSample(i, 5);
        std::memcpy(&out.buffer()[i * 40 + 3 * 4], &v, 4);
    }
    // Capture starts in the same frame but lasts twice as long, 960 frames, to leave room for the
    // playback lead and the loopback delay. Both transfers are submitted before either is waited
    // for, so they overlap.
    IsoUrb in(kCaptureEndpoint, start, 160, kCaptureSlot);
    ASSERT_EQ(out.Submit(*device), STATUS_PENDING);
    ASSERT_EQ(in.Submit(*device), STATUS_PENDING);
    ASSERT_EQ(out.Wait(), STATUS_SUCCESS);
    ASSERT_EQ(in.Wait(), STATUS_SUCCESS);

    const auto played = mixer->PlaybackRecord(0, 1000);
    ASSERT_EQ(played.size(), 480u);
    // The play position is the start microframe at six frames each, plus the mixer's fixed lead.
    const std::uint64_t first = FirstMicroframe(start) * 6 + mixer::kPlaybackLeadFrames;
    for (std::uint32_t i = 0; i < 480; ++i) {
        ASSERT_EQ(played[i].playIndex, first + i);
        // For i = 100 this expects USB frame start + 2 and, on the next check, microframe 16 % 8 =
        // 0.
        ASSERT_EQ(played[i].usbFrame, start + i / 48);
        ASSERT_EQ(played[i].microframe, (i / 6) % 8);
    }
    std::uint32_t seen = 0;
    for (std::uint32_t k = 0; k < 160; ++k) {
        for (std::uint32_t f = 0; f < 6; ++f) {
            std::uint32_t at = 0, i = 0;
            unsigned channel = 0;
            // Channel 0 carries the capture position itself, so each loopback sample is dated by
            // the sample beside it.
            ASSERT_TRUE(mixer::DecodeRamp(in.Sample(k, f, 0, 12), &at, &channel));
            const float loop = in.Sample(k, f, 1, 12);
            // Silence is right only outside the 480 frames that begin at first + kDelay. Positions
            // are compared modulo 2^20 because the ramp's index wraps there.
            if (loop == 0.0f) {
                EXPECT_TRUE(at < ((first + kDelay) & 0xFFFFF) ||
                            at >= ((first + kDelay + 480) & 0xFFFFF));
                continue;
            }
            ASSERT_TRUE(mixer::DecodeRamp(loop, &i, &channel));
            EXPECT_EQ(channel, 5u);
            EXPECT_EQ(at, (played[i].playIndex + kDelay) & 0xFFFFF);
            ++seen;
        }
    }
    // Without this count, a loopback that stayed silent for part of the window could go unnoticed.
    EXPECT_EQ(seen, 480u);
}

TEST_F(MixerStreamTest, PlaybackLengthsAreCheckedAgainstTheCapturePacketsTheyAnswer) {
    mixer::MixerOptions options;
    // At +2 % a microframe is worth 6.12 frames, so about one packet in eight carries seven.
    // Without such a pattern all lengths would be equal and a wrong offset could not be told from
    // the right one.
    options.driftPpm = 20000;
    ASSERT_TRUE(PlugMixer(options));
    const std::uint32_t start = FrameAhead();
    IsoUrb in(kCaptureEndpoint, start, 80, kCaptureSlot);
    ASSERT_EQ(in.Run(*device), STATUS_SUCCESS);
    // Answered 3 USB frames later, packet for packet, as the driver does.
    IsoUrb out(kPlaybackEndpoint, start + 3 + (CurrentFrame() - start), 80, 280);
    // The distance in microframes from each capture packet to the playback packet that answers it.
    const std::uint32_t offset = (out.urb()->StartFrame - start) * 8;
    // Turns capture bytes into frames and then into playback bytes: 336 / 48 * 40 = 280, and 288
    // gives 240.
    for (std::uint32_t k = 0; k < 80; ++k) out.packet(k)->Length = in.packet(k)->Length / 48 * 40;
    ASSERT_EQ(out.Run(*device), STATUS_SUCCESS);
    const mixer::LengthCheck right = mixer->CheckPlaybackLengths(offset);
    EXPECT_EQ(right.checked, 80u);
    EXPECT_EQ(right.mismatches, 0u);
    // One microframe off, six-frame packets meet seven-frame ones, which shows that the check can
    // fail.
    EXPECT_GT(mixer->CheckPlaybackLengths(offset + 1).mismatches, 0u);
    EXPECT_EQ(mixer->Status().audio.underrunFrames, 0u);
}

TEST_F(MixerStreamTest, CaptureFaultsReachTheHost) {
    ASSERT_TRUE(PlugMixer());
    struct Case {
        CaptureFault fault;
        std::uint32_t length;
        USBD_STATUS status;
    };
    // The over-long packet is 350 bytes against a slot of 336, hence the overrun. The odd one,
    // 260, is five whole frames and 20 bytes more.
    for (const Case& c : {Case{CaptureFault::kEmpty, 0, USBD_STATUS_SUCCESS},
                          Case{CaptureFault::kOverLong, 350, USBD_STATUS_DATA_OVERRUN},
                          Case{CaptureFault::kOddLength, 260, USBD_STATUS_SUCCESS},
                          Case{CaptureFault::kPacketError, 0, USBD_STATUS_XACT_ERROR}}) {
        mixer->SetCaptureFault(c.fault, 2);
        IsoUrb urb(kCaptureEndpoint, FrameAhead(), 8, kCaptureSlot);
        // The transfer as a whole succeeds even with faulty packets; the faults show only in the
        // packet descriptors.
        ASSERT_EQ(urb.Run(*device), STATUS_SUCCESS);
        for (std::uint32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(urb.packet(k)->Length, c.length) << int(c.fault);
            EXPECT_EQ(urb.packet(k)->Status, c.status) << int(c.fault);
        }
        // The fault was set for two packets, so the third is back to six frames of 48 bytes.
        EXPECT_EQ(urb.packet(2)->Length, 288u);
    }
    mixer->SetCaptureFault(CaptureFault::kEmpty, mixer::kForever);
    IsoUrb urb(kCaptureEndpoint, FrameAhead(), 16, kCaptureSlot);
    ASSERT_EQ(urb.Run(*device), STATUS_SUCCESS);
    EXPECT_EQ(urb.packet(15)->Length, 0u);
    mixer->SetCaptureFault(CaptureFault::kNone, 0);
}

TEST_F(MixerStreamTest, TransferErrorsAndStallsReachTheHost) {
    ASSERT_TRUE(PlugMixer());
    mixer->FailTransfers(mixer::Stream::kCapture, 1, STATUS_UNSUCCESSFUL, USBD_STATUS_XACT_ERROR);
    IsoUrb failed(kCaptureEndpoint, FrameAhead(), 8, kCaptureSlot);
    EXPECT_EQ(failed.Run(*device), STATUS_UNSUCCESSFUL);
    // Run returns the request's status, while the USB error is left in the URB header.
    EXPECT_EQ(failed.urb()->Hdr.Status, USBD_STATUS_XACT_ERROR);
    IsoUrb next(kCaptureEndpoint, FrameAhead(), 8, kCaptureSlot);
    EXPECT_EQ(next.Run(*device), STATUS_SUCCESS);

    mixer->SetStalled(mixer::Stream::kCapture, true);
    IsoUrb stalled(kCaptureEndpoint, FrameAhead(), 8, kCaptureSlot);
    EXPECT_FALSE(NT_SUCCESS(stalled.Run(*device)));
    EXPECT_EQ(stalled.packet(0)->Status, USBD_STATUS_STALL_PID);
    // The stall is not lifted through SetStalled; the reset alone has to clear it, as the
    // successful transfer below shows.
    ASSERT_EQ(device->ResetPipe(kCaptureEndpoint), STATUS_SUCCESS);
    EXPECT_EQ(mixer->Status().pipeResets, 1u);
    IsoUrb after(kCaptureEndpoint, FrameAhead(), 8, kCaptureSlot);
    EXPECT_EQ(after.Run(*device), STATUS_SUCCESS);
    EXPECT_EQ(after.packet(0)->Length, 288u);
}

TEST_F(MixerStreamTest, FullSpeedReconnectsWithoutAudio) {
    ASSERT_TRUE(PlugMixer());
    // Taken before the speed change, since the mixer leaves and comes back by itself.
    const std::size_t arrivals = listener.arrivals();
    mixer->SetSpeed(usbsim::Speed::Full);
    ASSERT_TRUE(AwaitReturn(arrivals));
    EXPECT_FALSE(device->IsHighSpeed());
    // At full speed there is one packet per 1 ms frame, so four packets span four USB frames.
    IsoUrb urb(kCaptureEndpoint, FrameAhead(), 4, kCaptureSlot);
    ASSERT_EQ(urb.Run(*device), STATUS_SUCCESS);
    EXPECT_EQ(urb.packet(0)->Length, 0u);
    EXPECT_TRUE(Ask(0x01)) << "the HIDI pipes work at full speed";
}

TEST_F(MixerStreamTest, SingleInterfaceConfigurationHasNoPipes) {
    mixer::MixerOptions options;
    options.configuration = mixer::ConfigurationKind::kSingleInterface;
    std::string error;
    // Built by hand because PlugMixer would select the streaming interfaces, which this
    // configuration does not have. Using the fixture's member lets TearDown still shut the mixer
    // down.
    mixer = mixer::VirtualMixer::Create(options, &error);
    ASSERT_TRUE(mixer) << error;
    ASSERT_EQ(controller->Attach(mixer, 0), STATUS_SUCCESS);
    device = listener.last();
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(device->GetConfigurationDescriptor(&bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes[4], 1);  // bNumInterfaces
    ASSERT_EQ(device->SelectConfiguration(1), STATUS_SUCCESS);
    ASSERT_EQ(device->SelectInterface(0, 1), STATUS_SUCCESS);
    EXPECT_EQ(device->SelectInterface(mixer::kHidiInterface, 0), STATUS_INVALID_PARAMETER);
    Packet buffer{};
    // The request is refused at submission, so a buffer on the stack and an empty callback are
    // enough.
    EXPECT_EQ(device->SubmitInterrupt(mixer::kHidiOutEndpoint, buffer.data(), 64,
                                      [](NTSTATUS, USBD_STATUS, std::uint32_t) {}),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(mixer->Status().settings[0], 1);
}

TEST_F(MixerStreamTest, ReplugKeepsTheMixersStateAndAnswersAgain) {
    ASSERT_TRUE(PlugMixer());
    ASSERT_TRUE(mixer->MoveControl(22, 99));
    ASSERT_EQ(controller->Detach(0, true), STATUS_SUCCESS);
    EXPECT_FALSE(mixer->Status().attached);
    // The control still moves while unplugged, but its packet is not taken by the bus and counts
    // as unqueued.
    ASSERT_TRUE(mixer->MoveControl(25, 11));  // nobody hears it
    EXPECT_EQ(mixer->Status().unqueuedPackets, 1u);
    // A different host port from the first time, so the mixer's state cannot depend on the port.
    ASSERT_EQ(controller->Attach(mixer, 1), STATUS_SUCCESS);
    ASSERT_TRUE(Configure(listener.last()));
    EXPECT_EQ(mixer->ControlValue(22), 99);
    EXPECT_EQ(mixer->ControlValue(25), 11);
    // Configure started a new reader, so the answer has to come through the second attachment.
    EXPECT_TRUE(Ask(0x01));
    EXPECT_EQ(mixer->Status().enumerations, 2u);
}

}  // namespace
}  // namespace mixertest
