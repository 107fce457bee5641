// The scenario's audio check and its judgement against the faults' windows, on made-up blocks:
// a loopback of two channels with a fixed round trip, into which a test puts the losses it
// wants where it wants them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tools/asio-host/loopback_check.h"
#include "tools/brindlebox/audio_verdict.h"
#include "tools/brindlebox/scenario_audio.h"
#include "tools/brindlebox/scenario_judge.h"

namespace brindlebox {
namespace {

constexpr std::int32_t kBlock = 96;  // 2 ms
constexpr std::int64_t kRoundTrip = 460;
constexpr int kPairs = 2;

// Plays blocks into a check: input c carries output c back kRoundTrip frames later (plus
// `shift` from frame `shiftFrom` on); `damage` changes what some frames carry.
class Loopback {
public:
    std::function<float(std::uint64_t frame, unsigned channel, float right)> damage;
    std::uint64_t shiftFrom = UINT64_MAX;
    std::int64_t shift = 0;
    std::vector<bool> late;  // per block: the host was late for it

    void Play(ScenarioAudioCheck& check, int blocks, std::uint64_t segment = 1) {
        for (int b = 0; b < blocks; ++b, ++index_) {
            CheckedBlock block;
            block.atMs = index_ * 2.0;
            block.segment = segment;
            block.frame = frame_;
            block.frames = kBlock;
            block.pairs = kPairs;
            block.timing.previousLate = index_ > 0 && index_ - 1 < late.size() && late[index_ - 1];
            float* half = halves_[index_ % 2];
            for (unsigned c = 0; c < kPairs; ++c) {
                block.input[c] = c;
                block.output[c] = c;
                block.samples[c] = half + c * kBlock;
                for (std::int32_t s = 0; s < kBlock; ++s) {
                    const std::uint64_t f = frame_ + static_cast<std::uint64_t>(s);
                    const std::int64_t trip = kRoundTrip + (f >= shiftFrom ? shift : 0);
                    float v = static_cast<std::int64_t>(f) >= trip
                                  ? asiohost::TagSample(f - static_cast<std::uint64_t>(trip), c)
                                  : 0.0f;
                    if (damage) v = damage(f, c, v);
                    half[c * kBlock + s] = v;
                }
            }
            check.Add(block);
            frame_ += kBlock;
        }
    }

private:
    std::uint64_t frame_ = 0;
    std::size_t index_ = 0;
    float halves_[2][kPairs * kBlock] = {};
};

ScenarioAction Fault(ActionKind kind, std::uint32_t count, int stream = BBSIM_STREAM_PLAYBACK) {
    ScenarioAction a;
    a.kind = kind;
    a.count = count;
    a.stream = stream;
    a.fault = BBSIM_CAPTURE_ODD_LENGTH;
    return a;
}

TEST(ScenarioAudioTest, LossesInsideAWindowOfTheirKindAreTheFaultsAndOthersTheDrivers) {
    struct Case {
        const char* name;
        double silenceFromMs;  // silence on every channel from then on for 20 ms
        ScenarioAction fault;  // at 200 ms
        bool takenByFault;
        bool undeclared;  // in the window, of a kind the fault does not declare
    };
    const auto damaged = [](double fromMs, float value) {
        return [fromMs, value](std::uint64_t frame, unsigned, float right) {
            const double ms = static_cast<double>(frame) / 48.0;
            return ms >= fromMs && ms < fromMs + 20 ? value : right;
        };
    };
    const Case cases[] = {
        {"silence after failed playback transfers",
         210, Fault(ActionKind::kFailTransfers, 5), true, false},
        {"silence long after them", 600, Fault(ActionKind::kFailTransfers, 5), false, false},
        {"silence before them", 100, Fault(ActionKind::kFailTransfers, 5), false, false},
        {"silence where a moved control costs nothing", 210, Fault(ActionKind::kMove, 0), false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioAudioCheck check;
        Loopback loop;
        loop.damage = damaged(c.silenceFromMs + kRoundTrip / 48.0, 0.0f);
        loop.Play(check, 500);
        check.Finish();
        const ScenarioJudgement j = JudgeScenario({{c.fault, 200}}, check, {}, 1000);
        const std::uint64_t lost = check.samplesWrong();
        ASSERT_GT(lost, 0u);
        EXPECT_EQ(j.actions[0].total(), c.takenByFault ? lost : 0u);
        EXPECT_EQ(j.totalLost(), c.takenByFault ? 0u : lost);
        EXPECT_EQ(j.lostUndeclared > 0, c.undeclared);
    }
    // A kind the fault does not declare, inside its window: samples of another channel.
    ScenarioAudioCheck check;
    Loopback loop;
    loop.damage = [](std::uint64_t frame, unsigned c, float right) {
        return frame / 48 == 215 ? asiohost::TagSample(frame, c ^ 1u) : right;
    };
    loop.Play(check, 500);
    const ScenarioJudgement j =
        JudgeScenario({{Fault(ActionKind::kFailTransfers, 5), 200}}, check, {}, 1000);
    EXPECT_EQ(j.actions[0].total(), 0u);
    EXPECT_GT(j.lostUndeclared, 0u);
    EXPECT_EQ(j.lostUndeclared, j.totalLost());
}

// A packet one frame short moves the round trip for good: inside the fault's window the check
// follows it and goes on strictly; without a window every later sample is lost, but never
// more samples than were compared.
TEST(ScenarioAudioTest, ACaptureThatLosesAFrameIsFollowedOnlyWithinItsWindow) {
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "in the window" : "without one");
        ScenarioAudioCheck check;
        if (allowed) check.AllowShifts(200, 1);
        Loopback loop;
        loop.shiftFrom = 48 * 205;
        loop.shift = -1;
        loop.Play(check, 500);
        check.Finish();
        ScenarioAction odd = Fault(ActionKind::kCaptureFault, 1, BBSIM_STREAM_CAPTURE);
        const ScenarioJudgement j =
            JudgeScenario({{allowed ? odd : Fault(ActionKind::kMove, 0), 200}}, check, {}, 1000);
        EXPECT_LE(check.samplesWrong(), check.samplesRight() + check.samplesWrong());
        if (allowed) {
            EXPECT_EQ(check.samplesWrong(), 0u);
            ASSERT_EQ(check.shifts().size(), 1u);
            EXPECT_EQ(j.actions[0].shifts, 1u);
            EXPECT_EQ(j.actions[0].shiftFrames, -1);
            EXPECT_EQ(j.shiftsOutside, 0u);
        } else {
            EXPECT_TRUE(check.shifts().empty());
            // Every sample from the shift on, on both channels, and no more.
            EXPECT_EQ(check.samplesWrong(), (500u * kBlock - 48u * 205u) * kPairs);
            EXPECT_EQ(j.totalLost(), check.samplesWrong());
        }
    }
}

// On the wall clock the samples lost right after a block the host was late for are the
// host's: the verdict says so (exit 3) unless the drivers lost some too.
TEST(ScenarioAudioTest, LossesRightAfterALateBlockAreTheHostsOnTheWallClock) {
    struct Case {
        const char* name;
        double silenceMs;  // where 1 ms of silence comes back
        bool virtualTime;
        AudioVerdict::Outcome outcome;
    };
    const Case cases[] = {
        {"right after the late block", 410, false, AudioVerdict::Outcome::kHostLate},
        {"far from it", 900, false, AudioVerdict::Outcome::kDriversLost},
        {"in virtual time", 410, true, AudioVerdict::Outcome::kDriversLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioAudioCheck check;
        Loopback loop;
        loop.late.assign(500, false);
        loop.late[200] = true;  // the block at 400 ms
        const double from = c.silenceMs;
        loop.damage = [from](std::uint64_t frame, unsigned, float right) {
            const double ms = static_cast<double>(frame) / 48.0;
            return ms >= from && ms < from + 1 ? 0.0f : right;
        };
        loop.Play(check, 500);
        check.Finish();
        const ScenarioJudgement j = JudgeScenario({}, check, {}, 1000);
        AudioFigures figures;
        figures.virtualTime = c.virtualTime;
        figures.samplesChecked = check.samplesRight();
        figures.mismatches = j.totalLost();
        figures.mismatchesAfterLateBlocks = j.lostHostLate;
        figures.lateBlocks = check.lateBlocks();
        EXPECT_EQ(check.lateBlocks(), 1u);
        EXPECT_EQ(j.totalLost(), 48u * kPairs);
        EXPECT_EQ(JudgeAudio(figures).outcome, c.outcome);
    }
}

}  // namespace
}  // namespace brindlebox
