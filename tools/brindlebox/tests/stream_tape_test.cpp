// What a stream's recording says of the played file, on a made-up loopback: the round trip,
// every sample from it on, and which mismatches the host's own lateness explains, down to the
// verdict the report gives on the wall clock and in virtual time.
#include "tools/brindlebox/stream_tape.h"

#include <gtest/gtest.h>

#include <set>

#include "tools/brindlebox/audio_verdict.h"

namespace brindlebox {
namespace {

constexpr int kChannels = 2;
constexpr std::int32_t kBlock = 48;
constexpr std::size_t kLag = 200;  // frames; a few blocks, as the mixer's loopback
constexpr std::size_t kFileFrames = 4800;
constexpr std::size_t kTail = 1008;  // recorded after the file (a whole number of blocks)

// Streams the tape through a loopback that brings every output frame back kLag frames later,
// block by block as the host hands them to the tape.
struct Loopback {
    // Blocks the host was late for: their output is not played (silence comes back), and the
    // block after says so.
    std::set<std::uint64_t> lateBlocks;
    // Host frames whose input the drivers altered.
    std::set<std::uint64_t> alteredFrames;
    bool silent = false;  // nothing comes back

    void Run(Tape& tape) const {
        const std::size_t total = Tape::kLeadIn + tape.recordFrames;
        std::vector<float> sent(total * kChannels, 0.0f);
        std::vector<float> outputs[kChannels], inputs[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            outputs[c].resize(kBlock);
            inputs[c].resize(kBlock);
        }
        for (std::uint64_t b = 0; (b + 1) * kBlock <= total; ++b) {
            asiohost::AudioBlock block;
            block.frame = b * kBlock;
            block.samples = kBlock;
            block.timing.previousLate = b > 0 && lateBlocks.count(b - 1) > 0;
            for (int c = 0; c < kChannels; ++c) {
                for (std::int32_t s = 0; s < kBlock; ++s) {
                    const std::uint64_t f = block.frame + static_cast<std::uint64_t>(s);
                    float v = !silent && f >= kLag ? sent[(f - kLag) * kChannels + c] : 0.0f;
                    if (alteredFrames.count(f)) v += 0.5f;
                    inputs[c][static_cast<std::size_t>(s)] = v;
                }
                block.inputChannels[c] = c;
                block.inputs[c] = inputs[c].data();
                block.outputChannels[c] = c;
                block.outputs[c] = outputs[c].data();
            }
            block.inputCount = block.outputCount = kChannels;
            tape.Block(block);
            if (lateBlocks.count(b)) continue;
            for (int c = 0; c < kChannels; ++c)
                for (std::int32_t s = 0; s < kBlock; ++s)
                    sent[(block.frame + static_cast<std::uint64_t>(s)) * kChannels + c] =
                        outputs[c][static_cast<std::size_t>(s)];
        }
    }
};

Tape FileTape() {
    Tape tape;
    tape.channels = kChannels;
    tape.playFrames = kFileFrames;
    tape.played.resize(kFileFrames * kChannels);
    for (std::size_t i = 0; i < tape.played.size(); ++i)
        tape.played[i] = static_cast<float>(i % 1000 + 1) / 2048.0f;  // never silent
    tape.Prepare(kFileFrames + kTail);
    return tape;
}

// The host's block that holds the file's frame f, and the one whose input brings it back.
constexpr std::uint64_t BlockPlaying(std::size_t f) {
    return (Tape::kLeadIn + f) / kBlock;
}
constexpr std::uint64_t HostFrameRecording(std::size_t f) {
    return Tape::kLeadIn + f + kLag;
}

TEST(StreamTapeTest, LossesRightAfterALateBlockAreTheHostsAndNoOthers) {
    using Outcome = AudioVerdict::Outcome;
    const std::uint64_t late = BlockPlaying(1000);
    struct Case {
        const char* name;
        Loopback loopback;
        std::uint64_t mismatches;
        std::uint64_t afterLate;
        Outcome wallClock;  // the verdict on the wall clock (in virtual time any loss fails)
    };
    const Case cases[] = {
        {"bit for bit", {}, 0, 0, Outcome::kBitExact},
        // The late block's output never played: one block of silence a round trip later.
        {"a late block", {{late}, {}}, kBlock * kChannels, kBlock * kChannels, Outcome::kHostLate},
        // The sound that came back first is not the file's first: the round trip is still
        // where the rest of the file came back.
        {"a late block that played the file's first sound",
         {{BlockPlaying(0)}, {}},
         kBlock * kChannels,
         kBlock * kChannels,
         Outcome::kHostLate},
        // Its input overwritten: the late block's own samples, known late at the next block.
        {"a late block's own input",
         {{late}, {late * kBlock + 3}},
         (kBlock + 1) * kChannels,
         (kBlock + 1) * kChannels,
         Outcome::kHostLate},
        // Far from any late block: the drivers'.
        {"an altered sample",
         {{}, {HostFrameRecording(3000)}},
         kChannels,
         0,
         Outcome::kDriversLost},
        {"both",
         {{late}, {HostFrameRecording(3000)}},
         (kBlock + 1) * kChannels,
         kBlock * kChannels,
         Outcome::kDriversLost},
        // The shadow of a late block ends kLateShadowBlocks after it.
        {"just past a late block's shadow",
         {{late}, {(late + asiohost::kLateShadowBlocks + 1) * kBlock}},
         (kBlock + 1) * kChannels,
         kBlock * kChannels,
         Outcome::kDriversLost},
        {"just inside it",
         {{late}, {(late + asiohost::kLateShadowBlocks + 1) * kBlock - 1}},
         (kBlock + 1) * kChannels,
         (kBlock + 1) * kChannels,
         Outcome::kHostLate},
        // The silence after the file is checked too.
        {"noise after the file",
         {{}, {HostFrameRecording(kFileFrames + 10)}},
         kChannels,
         0,
         Outcome::kDriversLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tape tape = FileTape();
        c.loopback.Run(tape);
        const TapeComparison compared = CompareTape(tape);
        EXPECT_EQ(compared.lag, static_cast<std::int64_t>(kLag));
        EXPECT_TRUE(compared.wholeFile);
        EXPECT_EQ(compared.framesChecked, kFileFrames + kTail - kLag);
        EXPECT_EQ(compared.mismatches, c.mismatches);
        EXPECT_EQ(compared.samplesRight + compared.mismatches, compared.framesChecked * kChannels);
        EXPECT_EQ(compared.mismatchesAfterLateBlocks, c.afterLate);
        EXPECT_EQ(compared.firstMismatch.empty(), c.mismatches == 0) << compared.firstMismatch;
        for (const bool virtualTime : {false, true}) {
            AudioFigures figures;
            figures.virtualTime = virtualTime;
            figures.samplesChecked = compared.samplesRight;
            figures.mismatches = compared.mismatches;
            figures.mismatchesAfterLateBlocks = compared.mismatchesAfterLateBlocks;
            figures.lateBlocks = c.loopback.lateBlocks.size();
            EXPECT_EQ(JudgeAudio(figures).outcome,
                      virtualTime && c.mismatches > 0 ? Outcome::kDriversLost : c.wallClock);
        }
    }
}

TEST(StreamTapeTest, SaysWhereTheFirstMismatchWasAndWhenNothingCameBack) {
    struct Case {
        const char* name;
        Loopback loopback;
        std::int64_t lag;
        const char* firstMismatch;
    };
    const Case cases[] = {
        {"in the file",
         {{}, {HostFrameRecording(2400)}},
         kLag,
         "file frame 2400 (0.050 s), channel 1: recorded 0.891113281, played 0.391113281"},
        {"after it",
         {{}, {HostFrameRecording(kFileFrames + 7)}},
         kLag,
         "7 frames after the file's end, channel 1: recorded 0.5 where silence was played"},
        {"nothing came back", {{}, {}, true}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tape tape = FileTape();
        c.loopback.Run(tape);
        const TapeComparison compared = CompareTape(tape);
        EXPECT_EQ(compared.lag, c.lag);
        EXPECT_EQ(compared.firstMismatch, c.firstMismatch);
        if (c.lag < 0) {
            EXPECT_EQ(compared.framesChecked, 0u);
            EXPECT_FALSE(compared.wholeFile);
        }
    }
}

}  // namespace
}  // namespace brindlebox
