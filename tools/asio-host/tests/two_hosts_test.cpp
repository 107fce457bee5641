// Two hosts, each with a driver object of its own, streaming at once: the kernel mixes their
// outputs, and the mixer plays the clipped sum.
#include "tools/asio-host/loopback_check.h"
#include "tools/asio-host/tests/host_fixture.h"

namespace asiohosttest {
namespace {

using asiohost::DecodeTag;
using asiohost::OutputSignal;
using asiohost::TagSample;

// Host A plays tags on outputs 0 to 3; host B plays constants on 0 to 2 and tags on 4. So the
// mixer should play: 0 = clip(tag + 1.0) = 1.0, 1 = clip(tag - 1.5) = -1.0, 2 = tag + 0.5 (exact,
// in range), 3 = A's tag alone, 4 = B's tag alone, 5 to 9 silence. Each host also checks its own
// channel (3 or 4) coming back through the loopback: its output went through the mix, in time.
HostOptions HostA() {
    HostOptions options;
    options.inputs = {3};
    for (AsioLong c = 0; c < 4; ++c) options.outputs.push_back({c, OutputSignal::Tagged()});
    options.loopback = {{3, 3}};
    return options;
}

HostOptions HostB() {
    HostOptions options;
    options.inputs = {4};
    options.outputs = {{0, OutputSignal::Constant(1.0f)},
                       {1, OutputSignal::Constant(-1.5f)},
                       {2, OutputSignal::Constant(0.5f)},
                       {4, OutputSignal::Tagged()}};
    options.loopback = {{4, 4}};
    return options;
}

// The output frame a tag on `channel` belongs to (modulo the tag period); false when the sample
// is no tag of that channel.
bool FrameOf(float sample, unsigned channel, std::uint64_t* frame) {
    unsigned c = 0;
    return DecodeTag(sample, frame, &c) && c == channel;
}

// The last `frames` frames the mixer played are the clipped sum of the two hosts' outputs, with
// both hosts' frames running on without a gap.
void ExpectClippedSum(const std::vector<bbsim_playback_frame>& played, std::size_t frames) {
    ASSERT_GT(played.size(), frames);
    std::uint64_t previousA = 0;
    std::uint64_t previousB = 0;
    for (std::size_t i = played.size() - frames; i < played.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& s = played[i].samples;
        std::uint64_t frameA = 0;
        std::uint64_t frameB = 0;
        ASSERT_TRUE(FrameOf(s[3], 3, &frameA)) << s[3];
        ASSERT_TRUE(FrameOf(s[4], 4, &frameB)) << s[4];
        if (i > played.size() - frames) {
            ASSERT_EQ(frameA, (previousA + 1) % asiohost::kTagPeriod);
            ASSERT_EQ(frameB, (previousB + 1) % asiohost::kTagPeriod);
        }
        previousA = frameA;
        previousB = frameB;
        ASSERT_EQ(s[0], 1.0f);
        ASSERT_EQ(s[1], -1.0f);
        ASSERT_EQ(s[2], TagSample(frameA, 2) + 0.5f);
        for (unsigned c = 5; c < 10; ++c) ASSERT_EQ(s[c], 0.0f) << c;
    }
}

// Every frame the mixer's playback record still holds, oldest first.
std::vector<bbsim_playback_frame> PlayedFrames(bbsim_mixer* mixer) {
    std::vector<bbsim_playback_frame> played(asiohost::DefaultMixerConfig().playback_record_frames);
    std::size_t count = 0;
    EXPECT_EQ(bbsim_mixer_read_playback(mixer, 0, played.data(), played.size(), &count), BBSIM_OK)
        << bbsim_last_error();
    played.resize(count);
    return played;
}

// How long a join of the mix disturbs the hosts: the joining client's streaming thread starts
// up to one idle poll (64 ms) after its start, catches up, and a client that joins a running mix
// can cost either client blocks for up to two rounds of the ring: ring blocks the other client
// still copied alone, or mixed while the joining one was not yet mixing, are published late or
// not at all. After that every block is mixed by both.
std::uint64_t JoinFrames(std::int32_t block, std::int64_t roundTrip) {
    return 4800 + 2 * 15 * static_cast<std::uint64_t>(block) +
           static_cast<std::uint64_t>(roundTrip);
}

TEST_F(HostMachineTest, TwoDriverObjectsStreamAtOnceAndTheMixerPlaysTheirClippedSum) {
    for (std::int32_t millisecs : {3, 12}) {
        SCOPED_TRACE(millisecs);
        StopMachine();
        StartMachine();
        ASSERT_EQ(machine_->SetBufferMillisecs(millisecs), MX4_SUCCESS);
        const std::int32_t block = BlockSamplesFor(millisecs);
        const std::int64_t roundTrip =
            ExpectedRoundTrip(block, PlaybackDelayFrames(millisecs), DefaultLoopbackDelay());
        const std::uint64_t settled = JoinFrames(block, roundTrip);
        AsioHost* a = StartHost(HostA());
        ASSERT_TRUE(a->WaitForBlocks(9600 / block, 5000));
        const std::uint64_t joinA = a->Report().blocks * static_cast<std::uint64_t>(block);
        AsioHost* b = StartHost(HostB());
        ASSERT_TRUE(b->WaitForBlocks((settled + 9600) / block, 5000)) << Describe(b->Report());

        ExpectClippedSum(PlayedFrames(machine_->mixer()), 9600);
        // Taken while both stream (a client that leaves a running mix can cost the other one a
        // block too).
        const HostReport reportA = a->Report();
        const HostReport reportB = b->Report();
        // B's output reaches the mix in the same block as A's: both see the same round trip, and
        // after the join both get their output back bit for bit.
        for (const HostReport* report : {&reportA, &reportB}) {
            EXPECT_EQ(report->loopback.roundTripFrames, roundTrip) << Describe(*report);
            EXPECT_EQ(report->resetRequests, 0u);
            EXPECT_EQ(report->positionErrors, 0u);
        }
        EXPECT_LT(reportA.loopback.lastMismatchFrame, static_cast<std::int64_t>(joinA + settled))
            << Describe(reportA);
        EXPECT_LT(reportB.loopback.lastMismatchFrame, static_cast<std::int64_t>(settled))
            << Describe(reportB);
        EXPECT_GE(reportB.loopback.framesChecked, 9600u - static_cast<std::uint64_t>(block));
    }
}

// Opening buffers maps the kernel's shared rings into the new client; another client's output
// already queued in them for the next blocks must survive that.
TEST_F(HostMachineTest, ASecondDriverObjectOpeningBuffersLeavesTheStreamingHostAlone) {
    for (std::int32_t millisecs : {3, 12}) {
        SCOPED_TRACE(millisecs);
        StopMachine();
        StartMachine();
        ASSERT_EQ(machine_->SetBufferMillisecs(millisecs), MX4_SUCCESS);
        const std::int32_t block = BlockSamplesFor(millisecs);
        AsioHost* a = StartHost();
        ASSERT_TRUE(a->WaitForBlocks(9600 / block, 5000));
        // A second driver object creates its buffers but is never started: it never mixes.
        asiohost::DriverLibrary library;
        std::string error;
        ASSERT_TRUE(library.Load("Marl Brindlebox", &error)) << error;
        IASIO* second = library.CreateDriver(&error);
        ASSERT_NE(second, nullptr) << error;
        ASSERT_EQ(second->init(nullptr), ASIOTrue);
        ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {nullptr, nullptr}},
                                   {ASIOFalse, 0, {nullptr, nullptr}}};
        ASIOCallbacks callbacks{};
        EXPECT_EQ(second->createBuffers(infos, 2, block, &callbacks), ASE_OK);
        ASSERT_TRUE(a->WaitForBlocks(9600 / block, 5000));
        second->disposeBuffers();
        second->Release();
        ASSERT_TRUE(a->WaitForBlocks(9600 / block, 5000));
        const HostReport report = CloseHost(a);
        EXPECT_TRUE(report.loopback.bitExact()) << Describe(report);
    }
}

}  // namespace
}  // namespace asiohosttest
