#include "tools/brindlebox/fault_costs.h"

#include <string>

namespace brindlebox {
namespace {

// A capture packet lasts an eighth of a USB frame.
constexpr double kPacketMs = 0.125;
// A transfer ends just past the next block boundary: a block and at most 5 USB frames more.
constexpr double kTransferSlackMs = 5;
// The host tries a failed reset again after a second; the mixer's restart after a power cycle
// keeps it off the bus for two.
constexpr std::uint32_t kReplugRecoveryMs = 1500;
constexpr std::uint32_t kPowerCycleRecoveryMs = 3500;
constexpr std::uint32_t kResumeRecoveryMs = 1500;
constexpr std::uint32_t kRestartRecoveryMs = 500;

constexpr const char* kLossNames[kLossKinds] = {
    "silence", "old samples again", "frames skipped or repeated", "damaged samples",
    "an interruption",
};

constexpr double kSettleRoundTrips = 2;
constexpr double kSettleBlocks = 5;

}  // namespace

double SettleMs(double roundTripMs, double blockMs) {
    return kSettleRoundTrips * roundTripMs + kSettleBlocks * blockMs;
}

const char* LossName(LossKind kind) {
    for (int i = 0; i < kLossKinds; ++i)
        if (kind == (1u << i)) return kLossNames[i];
    return "?";
}

std::string LossNames(unsigned mask) {
    std::string names;
    for (int i = 0; i < kLossKinds; ++i)
        if (mask & (1u << i)) names += (names.empty() ? "" : ", ") + std::string(kLossNames[i]);
    return names.empty() ? "nothing" : names;
}

FaultCost CostOf(const ScenarioAction& a) {
    FaultCost cost;
    const bool capture = a.stream == BBSIM_STREAM_CAPTURE;
    switch (a.kind) {
        case ActionKind::kUnplug:
        case ActionKind::kSleep:
            // The stream stops until the mixer is back and the host has reset it.
            cost.losses = kLossInterruption;
            cost.hits = "the stream";
            cost.untilEnded = true;
            break;
        case ActionKind::kReplug:
            cost.recoveryMs = kReplugRecoveryMs;
            break;
        case ActionKind::kResume:
            cost.recoveryMs = kResumeRecoveryMs;
            break;
        case ActionKind::kPowerCycle:
            // Off the bus while the mixer starts again, then a reset.
            cost.losses = kLossInterruption;
            cost.hits = "the stream";
            cost.recoveryMs = kPowerCycleRecoveryMs;
            break;
        case ActionKind::kBufferMs:
            // A new block size: the host resets to it.
            cost.losses = kLossInterruption;
            cost.hits = "the stream";
            cost.recoveryMs = kRestartRecoveryMs;
            break;
        case ActionKind::kFailTransfers:
            // A failed playback transfer is not played: silence comes back. A failed capture
            // transfer's frames never reach the host and no playback transfer answers it: the
            // mixer plays nothing for them, and for a moment the capture runs ahead of what was
            // played (frames skipped) or behind it (older samples), until both streams, which
            // lost the same frames, meet again.
            cost.losses = kLossSilence | (capture ? kLossDroppedFrames | kLossOldSamples : 0u);
            cost.hits = capture ? "capture" : "playback";
            cost.perCountBlocks = 1;
            cost.perCountMs = kTransferSlackMs;
            break;
        case ActionKind::kStall:
            if (!a.flag) {
                cost.recoveryMs = kRestartRecoveryMs;
                break;
            }
            // A halted capture endpoint fails every capture transfer (as fail_transfers does) and
            // so stops the stream, whose clock it is; a halted playback endpoint plays nothing.
            cost.losses = kLossSilence | (capture ? kLossInterruption | kLossDroppedFrames |
                                                        kLossOldSamples
                                                  : 0u);
            cost.hits = capture ? "capture" : "playback";
            cost.untilEnded = true;
            break;
        case ActionKind::kCaptureFault:
            cost.hits = "capture";
            cost.perCountMs = kPacketMs;
            switch (a.fault) {
                case BBSIM_CAPTURE_EMPTY:
                case BBSIM_CAPTURE_PACKET_ERROR:
                    // An empty or failed packet counts as 6 frames of whatever the record buffer
                    // holds there: older capture, or silence where none was.
                    cost.losses = kLossOldSamples | kLossSilence;
                    break;
                case BBSIM_CAPTURE_OVERLONG:
                    // Taken as 6 frames whatever it claims: frames beyond them are gone, and
                    // where it held fewer the rest is whatever the transfer's buffer held
                    // (silence or older capture). The capture follows the new round trip.
                    cost.losses = kLossDroppedFrames | kLossSilence | kLossOldSamples;
                    cost.movesRoundTrip = true;
                    break;
                case BBSIM_CAPTURE_ODD_LENGTH:
                    // Cut down to whole frames: the frame cut short is gone, and the capture
                    // follows one frame earlier from then on.
                    cost.losses = kLossDroppedFrames;
                    cost.movesRoundTrip = true;
                    break;
                default:
                    break;
            }
            break;
        case ActionKind::kBootLoader:
            // The loader streams silence and plays nothing until the mixer starts again.
            cost.losses = kLossSilence;
            cost.hits = "capture";
            cost.untilEnded = true;
            break;
        case ActionKind::kMove:
        case ActionKind::kPress:
        case ActionKind::kRelease:
        case ActionKind::kBeatClock:
        case ActionKind::kBeatClockStop:
        case ActionKind::kSecondHost:
        case ActionKind::kDrift:
            break;
    }
    return cost;
}

bool Ends(const ScenarioAction& a, const ScenarioAction& b) {
    switch (a.kind) {
        case ActionKind::kUnplug:
            return b.kind == ActionKind::kReplug;
        case ActionKind::kSleep:
            return b.kind == ActionKind::kResume;
        case ActionKind::kStall:
            return a.flag && b.kind == ActionKind::kStall && b.stream == a.stream && !b.flag;
        case ActionKind::kBootLoader:
            return b.kind == ActionKind::kPowerCycle;
        default:
            return false;
    }
}

}  // namespace brindlebox
