/*
 * Checks the sample clock, the ramp signal and the audio engine by passing explicit microframe
 * numbers instead of waiting for real time, so every expected frame can be worked out by hand.
 * Without drift, microframe m starts at frame 6m. In the fixture, Play feeds the engine a playback
 * packet and CaptureFloats takes a capture packet from the same engine, so loopback tests must
 * play before they capture. Each fixture test starts with a new engine, and its counters are
 * running totals within that test.
 */
#include "sim/mixer/audio_engine.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace mixer {
namespace {

constexpr std::uint64_t kMicroframesPerSecond = 8000;

TEST(SampleClock, CarriesExactly48000FramesASecondInSixFramePackets) {
    SampleClock clock;
    for (std::uint64_t m = 0; m < kMicroframesPerSecond; ++m) ASSERT_EQ(clock.FramesIn(m), 6u);
    EXPECT_EQ(clock.FramesBefore(kMicroframesPerSecond), 48000u);
}

// At 48000 frames a second, 1000 ppm is 48 frames and 250 ppm is 12. They must come as single
// frames spread over separate packets: at +1000 ppm, 48 packets of 7 and 7952 of 6.
TEST(SampleClock, DriftSpreadsExtraOrMissingFramesOverSomePackets) {
    struct Case {
        std::int32_t ppm;
        std::uint32_t odd;  // the packet size besides 6
        std::uint64_t perSecond;
    };
    for (const Case& c : {Case{1000, 7, 48048}, Case{-1000, 5, 47952}, Case{250, 7, 48012}}) {
        SampleClock clock;
        clock.SetDrift(c.ppm, 0);
        std::uint64_t odd = 0;
        for (std::uint64_t m = 0; m < kMicroframesPerSecond; ++m) {
            const std::uint32_t n = clock.FramesIn(m);
            ASSERT_TRUE(n == 6 || n == c.odd) << c.ppm << " at " << m;
            odd += n == c.odd;
        }
        EXPECT_EQ(clock.FramesBefore(kMicroframesPerSecond), c.perSecond) << c.ppm;
        // An odd packet differs from 6 by exactly one frame, so their number equals the gain or
        // loss over the second.
        EXPECT_EQ(odd, c.ppm > 0 ? c.perSecond - 48000 : 48000 - c.perSecond) << c.ppm;
    }
}

TEST(SampleClock, ADriftChangeKeepsTheFramesBeforeIt) {
    SampleClock clock;
    const std::uint64_t before = clock.FramesBefore(800);
    // The new rate applies from microframe 800 on. Asking for 799 afterwards must still use the
    // old rate and give 4794, six less than the 4800 before the change.
    clock.SetDrift(5000, 800);
    EXPECT_EQ(clock.FramesBefore(800), before);
    EXPECT_EQ(clock.FramesBefore(799), before - 6);
    EXPECT_EQ(clock.FramesBefore(800 + 8000), before + 48240);
    // The second change builds on the first: 800 microframes at +5000 ppm carry 4824 frames, and
    // the next 800 at -5000 ppm carry 4776.
    clock.SetDrift(-5000, 1600);
    EXPECT_EQ(clock.FramesBefore(800), before);
    EXPECT_EQ(clock.FramesBefore(1600), before + 4824);
    EXPECT_EQ(clock.FramesBefore(2400), before + 4824 + 4776);
}

// A ramp sample holds only the low 20 bits of the frame number, so frame 2^20 + 5 reads back as 5
// and 2^40 as 0. The cases sit on both sides of that wrap.
TEST(RampSample, IsExactAndTellsFrameAndChannelBack) {
    for (std::uint64_t frame :
         {0ull, 1ull, 48000ull, (1ull << 20) - 1, (1ull << 20) + 5, 1ull << 40}) {
        for (unsigned channel : {0u, 7u, 11u}) {
            const float v = RampSample(frame, channel);
            float copy;
            std::memcpy(&copy, &v, 4);
            std::uint32_t low = 0;
            // Starts at a channel that is not among the cases, so a decoder that leaves it unset
            // is noticed.
            unsigned c = 99;
            ASSERT_TRUE(DecodeRamp(copy, &low, &c));
            EXPECT_EQ(low, frame & 0xFFFFF);
            EXPECT_EQ(c, channel);
            EXPECT_LT(v, 1.0f);
        }
    }
    std::uint32_t low;
    unsigned c;
    // Ordinary audio must not pass for a ramp: one value falls between the steps a ramp can take,
    // the other is negative.
    EXPECT_FALSE(DecodeRamp(1.0f / 3.0f, &low, &c));
    EXPECT_FALSE(DecodeRamp(-0.25f, &low, &c));
}

class AudioEngineTest : public ::testing::Test {
protected:
    std::vector<float> CaptureFloats(std::uint64_t m) {
        // Room for seven frames of twelve 4-byte channels, one frame more than a packet without
        // drift. The result is cut to the length the engine reports.
        std::vector<std::uint8_t> buffer(336);
        const usbsim::IsoInResult r = engine.Capture(m, buffer, CaptureFault::kNone, false);
        std::vector<float> out(r.length / 4);
        std::memcpy(out.data(), buffer.data(), out.size() * 4);
        return out;
    }
    // A playback packet of `frames` frames whose channel 0 counts on from `first`.
    void Play(std::uint64_t m, std::uint32_t frames, float first = 0.0f) {
        // Channels other than 0 stay silent. With no frames the packet is empty, which the
        // underrun test uses.
        std::vector<std::uint8_t> data(frames * kPlaybackFrameBytes, 0);
        for (std::uint32_t f = 0; f < frames; ++f) {
            const float v = first + static_cast<float>(f);
            std::memcpy(&data[f * kPlaybackFrameBytes], &v, 4);
        }
        // The running microframe is split into a frame number and a position from 0 to 7: 1001
        // becomes frame 125, microframe 1.
        engine.Playback(m, static_cast<std::uint32_t>(m / 8), m % 8, data, true);
    }

    AudioEngine engine{1024};
};

TEST_F(AudioEngineTest, CapturePacketsCarryEachChannelsSource) {
    engine.SetSource(0, CaptureSource::Ramp());
    engine.SetSource(3, CaptureSource::Sine(1000.0, 0.5));
    // Microframe 100 starts at frame 600. Samples are interleaved, so channel c of frame f is at f
    // * 12 + c; channel 1 was given no source and must be silent.
    const std::vector<float> samples = CaptureFloats(100);
    ASSERT_EQ(samples.size(), 6u * 12);
    for (unsigned f = 0; f < 6; ++f) {
        EXPECT_EQ(samples[f * 12], RampSample(600 + f, 0));
        EXPECT_EQ(samples[f * 12 + 1], 0.0f);
        EXPECT_NEAR(samples[f * 12 + 3], 0.5 * std::sin(2 * M_PI * 1000.0 * (600 + f) / 48000),
                    1e-6);
    }
}

TEST_F(AudioEngineTest, FileSourcesLoopTheChannelAskedFor) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("mixer-file-" + std::to_string(::getpid()) + ".wav");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    // The first channel is constant and the second changes with each frame, so reading the wrong
    // channel or starting at the wrong frame shows up.
    const float frames[5][2] = {
        {0.5f, -0.1f}, {0.5f, -0.2f}, {0.5f, -0.3f}, {0.5f, -0.4f}, {0.5f, -0.5f}};
    ASSERT_EQ(sf_writef_float(out, &frames[0][0], 5), 5);
    // Closing completes the file on disk, so it has to come before the load.
    sf_close(out);

    std::shared_ptr<const AudioFile> file;
    std::string error;
    ASSERT_TRUE(LoadAudioFile(path.string(), &file, &error)) << error;
    // Removed before the capture, so the source must work without the path still existing.
    std::filesystem::remove(path);
    EXPECT_EQ(file->frames, 5u);
    engine.SetSource(4, CaptureSource::File(file, 1));
    const std::vector<float> samples = CaptureFloats(1);  // frames 6 to 11: file frames 1 to 4, 0
    for (unsigned f = 0; f < 6; ++f) EXPECT_EQ(samples[f * 12 + 4], frames[(6 + f) % 5][1]) << f;
    EXPECT_FALSE(LoadAudioFile("/nonexistent.wav", &file, &error));
}

TEST_F(AudioEngineTest, CaptureFaultsShapeThePacket) {
    struct Case {
        CaptureFault fault;
        std::uint32_t length;
        USBD_STATUS status;
    };
    // A normal packet is 6 * 12 * 4 = 288 bytes. The over-long one reports more than the 336-byte
    // buffer holds, and 260 is not a whole number of 48-byte frames. Only the packet error changes
    // the status.
    for (const Case& c : {Case{CaptureFault::kNone, 288, USBD_STATUS_SUCCESS},
                          Case{CaptureFault::kEmpty, 0, USBD_STATUS_SUCCESS},
                          Case{CaptureFault::kOverLong, 350, USBD_STATUS_SUCCESS},
                          Case{CaptureFault::kOddLength, 260, USBD_STATUS_SUCCESS},
                          Case{CaptureFault::kPacketError, 0, USBD_STATUS_XACT_ERROR}}) {
        std::vector<std::uint8_t> buffer(336);
        const usbsim::IsoInResult r = engine.Capture(10, buffer, c.fault, false);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(AudioEngineTest, PlaybackIsRecordedAndPlayedAfterTheLead) {
    Play(1000, 6, 10.0f);
    Play(1001, 6, 16.0f);
    const std::vector<PlaybackFrame> frames = engine.PlaybackRecord(0, 100);
    ASSERT_EQ(frames.size(), 12u);
    for (std::uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(frames[i].seq, i);
        EXPECT_EQ(frames[i].playIndex, 6000 + kPlaybackLeadFrames + i);
        EXPECT_EQ(frames[i].samples[0], 10.0f + static_cast<float>(i));
        EXPECT_EQ(frames[i].microframe, i < 6 ? 0 : 1);
    }
    EXPECT_EQ(engine.counters().underrunFrames, 0u);
    EXPECT_EQ(engine.counters().playbackStarts, 1u);
}

TEST_F(AudioEngineTest, MissingPacketsCountAsUnderrunsAndLongSilenceAsAStop) {
    Play(0, 6);
    Play(1, 6);
    Play(5, 6);  // microframes 2 to 4 missing: 18 frames; the lead of 12 covers 12 of them
    EXPECT_EQ(engine.counters().underrunFrames, 6u);
    Play(6, 0);  // empty packets play nothing: the FIFO runs dry during the third
    Play(7, 0);
    Play(8, 0);
    Play(9, 6);
    EXPECT_EQ(engine.counters().underrunFrames, 6u + 6u);
    Play(9 + 1000, 6);  // far beyond the idle limit: a new stream, no underrun
    EXPECT_EQ(engine.counters().underrunFrames, 12u);
    EXPECT_EQ(engine.counters().playbackStarts, 2u);
    // Microframe 1010 follows directly on the last packet, so only the explicit stop can make it
    // count as a new start.
    engine.StopPlayback();
    Play(1010, 6);
    EXPECT_EQ(engine.counters().playbackStarts, 3u);
}

TEST_F(AudioEngineTest, FramesBeyondTheFifoAreDropped) {
    for (int i = 0; i < 10; ++i) Play(0, 7 * 8);  // far more than one microframe plays
    // All ten packets of 56 frames arrive in microframe 0, so nothing drains between them. The
    // lead already takes up part of the FIFO, and what does not fit in the rest of it is overrun.
    EXPECT_EQ(engine.counters().overrunFrames, 560u - (kPlaybackFifoFrames - kPlaybackLeadFrames));
    const auto frames = engine.PlaybackRecord(0, 1000);
    // Dropped frames are still recorded, marked as not played.
    EXPECT_EQ(frames.back().playIndex, kNotPlayed);
}

TEST_F(AudioEngineTest, LoopbackReturnsPlayedFramesAfterTheDelay) {
    engine.SetLoopbackDelay(30);
    engine.SetSource(2, CaptureSource::Loopback(0));
    // Playback frame i carries the value i + 1, so no played frame can be mistaken for silence.
    for (std::uint64_t m = 0; m < 20; ++m) Play(m, 6, static_cast<float>(m * 6 + 1));
    // Playback frame i plays at 12 + i and comes back at 42 + i: microframe 7 holds 42..47.
    const std::vector<float> samples = CaptureFloats(7);
    for (unsigned f = 0; f < 6; ++f) EXPECT_EQ(samples[f * 12 + 2], static_cast<float>(f + 1));
    const std::vector<float> early = CaptureFloats(6);  // frames 36..41: played 6..11, nothing
    for (unsigned f = 0; f < 6; ++f) EXPECT_EQ(early[f * 12 + 2], 0.0f);
}

TEST_F(AudioEngineTest, PlaybackLengthsAreComparedWithTheCapturePacketsTheyAnswer) {
    // The drift makes packet lengths vary; if all were 6, comparing with the wrong capture packet
    // would go unnoticed.
    engine.clock().SetDrift(20000, 0);  // 6 or 7 frames per packet
    std::vector<std::uint8_t> buffer(336);
    for (std::uint64_t m = 0; m < 64; ++m) engine.Capture(m, buffer, CaptureFault::kNone, false);
    engine.Capture(64, buffer, CaptureFault::kEmpty, false);
    // Each playback packet has the length of the capture packet 16 microframes earlier. That makes
    // 65 packets, the last of which answers the emptied capture at 64.
    for (std::uint64_t m = 16; m < 81; ++m) Play(m, engine.clock().FramesIn(m - 16));
    const LengthCheck right = engine.CheckPlaybackLengths(16);
    EXPECT_EQ(right.checked, 64u);  // the answer to the faulted packet is left out
    EXPECT_EQ(right.mismatches, 0u);
    // One microframe off, packets are compared with their neighbours, and wherever a 6 meets a 7
    // there is a mismatch.
    const LengthCheck wrong = engine.CheckPlaybackLengths(15);
    EXPECT_GT(wrong.mismatches, 0u);
}

}  // namespace
}  // namespace mixer
