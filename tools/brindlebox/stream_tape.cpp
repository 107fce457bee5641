#include "tools/brindlebox/stream_tape.h"

#include <algorithm>
#include <optional>

#include "tools/asio-host/block_schedule.h"
#include "tools/brindlebox/report.h"

namespace brindlebox {
namespace {

// The first frame from `from` on at which any channel is not silent, or nothing.
std::optional<std::size_t> FirstSound(const std::vector<float>& samples, int channels,
                                      std::size_t frames, std::size_t from = 0) {
    for (std::size_t f = from; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            if (samples[f * channels + c] != 0.0f) return f;
    return std::nullopt;
}

// Whether recorded frame `at` holds played frame `frame`, in every channel.
bool SameFrame(const Tape& tape, std::size_t at, std::size_t frame) {
    const auto channels = static_cast<std::size_t>(tape.channels);
    for (std::size_t c = 0; c < channels; ++c)
        if (tape.recorded[at * channels + c] != tape.played[frame * channels + c]) return false;
    return true;
}

// How many recorded samples, of some frames spread over the recording from `lag` on, hold what
// was played one `lag` earlier (the file, then silence).
std::uint64_t Agreement(const Tape& tape, std::size_t lag) {
    constexpr std::size_t kFramesTried = 100000;
    const std::size_t span = tape.recordedFrames - lag;
    const std::size_t step = std::max<std::size_t>(1, span / kFramesTried);
    const auto channels = static_cast<std::size_t>(tape.channels);
    std::uint64_t agreed = 0;
    for (std::size_t frame = 0; frame < span; frame += step)
        for (std::size_t c = 0; c < channels; ++c)
            agreed += tape.recorded[(frame + lag) * channels + c] ==
                      (frame < tape.playFrames ? tape.played[frame * channels + c] : 0.0f);
    return agreed;
}

// The round trip: of where the file's first sound first reappears and where frames spread over
// the file first reappear (within a second), the one that the most samples agree with. On the
// wall clock the host may have been late for the block that played the first sound, which then
// never came back; one lost sound must not shift the whole comparison.
std::optional<std::size_t> FindLag(const Tape& tape) {
    constexpr std::size_t kAnchors = 16;
    constexpr std::size_t kLongestSearch = kStreamRate;
    std::vector<std::size_t> candidates;
    const auto playedFrom = FirstSound(tape.played, tape.channels, tape.playFrames);
    const auto recordedFrom = FirstSound(tape.recorded, tape.channels, tape.recordedFrames);
    if (playedFrom && recordedFrom && *recordedFrom >= *playedFrom)
        candidates.push_back(*recordedFrom - *playedFrom);
    for (std::size_t k = 1; k < kAnchors; ++k) {
        // The first sound from a point on: silence would be found anywhere.
        const std::size_t from = tape.playFrames * k / kAnchors;
        const auto sound = FirstSound(tape.played, tape.channels, tape.playFrames, from);
        if (!sound) continue;
        const std::size_t anchor = *sound;
        const std::size_t last = std::min(tape.recordedFrames, anchor + kLongestSearch);
        for (std::size_t at = anchor; at < last; ++at) {
            if (!SameFrame(tape, at, anchor)) continue;
            if (std::find(candidates.begin(), candidates.end(), at - anchor) == candidates.end())
                candidates.push_back(at - anchor);
            break;
        }
    }
    if (candidates.empty()) return std::nullopt;
    std::size_t best = candidates.front();
    std::uint64_t bestAgreement = Agreement(tape, best);
    for (std::size_t lag : candidates) {
        const std::uint64_t agreement = Agreement(tape, lag);
        if (agreement > bestAgreement || (agreement == bestAgreement && lag < best)) {
            best = lag;
            bestAgreement = agreement;
        }
    }
    return best;
}

}  // namespace

void Tape::Prepare(std::size_t frames) {
    recordFrames = frames;
    recordedFrames = 0;
    recorded.assign(frames * static_cast<std::size_t>(channels), 0.0f);
    blockMarks.assign(kLeadIn + frames, 0);
}

void Tape::Block(const asiohost::AudioBlock& block) {
    if (block.frame < blockMarks.size())
        blockMarks[block.frame] = kBlockBegins | (block.timing.previousLate ? kPreviousLate : 0) |
                                  (block.timing.restarted ? kRestarted : 0);
    for (int o = 0; o < block.outputCount; ++o) {
        const auto c = static_cast<int>(block.outputChannels[o]);
        for (std::int32_t s = 0; s < block.samples; ++s) {
            const std::size_t host = block.frame + static_cast<std::size_t>(s);
            const std::size_t frame = host - kLeadIn;  // wraps below the lead-in's end
            block.outputs[o][s] = c < channels && host >= kLeadIn && frame < playFrames
                                      ? played[frame * channels + c]
                                      : 0.0f;
        }
    }
    for (int i = 0; i < block.inputCount; ++i) {
        const auto c = static_cast<int>(block.inputChannels[i]);
        if (c >= channels) continue;
        for (std::int32_t s = 0; s < block.samples; ++s) {
            const std::size_t host = block.frame + static_cast<std::size_t>(s);
            const std::size_t frame = host - kLeadIn;
            if (host >= kLeadIn && frame < recordFrames)
                recorded[frame * channels + c] = block.inputs[i][s];
        }
    }
    const std::size_t end = block.frame + static_cast<std::size_t>(block.samples);
    if (end > kLeadIn) recordedFrames = std::min(recordFrames, end - kLeadIn);
}

TapeComparison CompareTape(const Tape& tape) {
    TapeComparison result;
    const auto found = FindLag(tape);
    if (!found) return result;
    const std::size_t lag = *found;
    result.lag = static_cast<std::int64_t>(lag);
    result.wholeFile = tape.recordedFrames >= lag + tape.playFrames;

    // Block by block in the order the host had them, as the host's own check attributes its
    // mismatches.
    asiohost::LateShadow shadow;
    asiohost::BlockTiming timing;
    std::uint64_t blockMismatches = 0;
    bool inBlock = false;
    const auto endBlock = [&] {
        if (inBlock) result.mismatchesAfterLateBlocks += shadow.Attribute(timing, blockMismatches);
        blockMismatches = 0;
    };
    const std::size_t end = std::min(Tape::kLeadIn + tape.recordedFrames, tape.blockMarks.size());
    const auto channels = static_cast<std::size_t>(tape.channels);
    for (std::size_t host = 0; host < end; ++host) {
        const std::uint8_t mark = tape.blockMarks[host];
        if (mark & Tape::kBlockBegins) {
            endBlock();
            inBlock = true;
            timing.previousLate = (mark & Tape::kPreviousLate) != 0;
            timing.restarted = (mark & Tape::kRestarted) != 0;
        }
        if (host < Tape::kLeadIn + lag) continue;
        const std::size_t at = host - Tape::kLeadIn;
        const std::size_t frame = at - lag;
        ++result.framesChecked;
        for (std::size_t c = 0; c < channels; ++c) {
            const float got = tape.recorded[at * channels + c];
            const float want = frame < tape.playFrames ? tape.played[frame * channels + c] : 0.0f;
            if (got == want) {
                ++result.samplesRight;
                continue;
            }
            ++result.mismatches;
            ++blockMismatches;
            if (result.firstMismatch.empty())
                result.firstMismatch =
                    frame < tape.playFrames
                        ? Format("file frame %zu (%.3f s), channel %zu: recorded %.9g, played %.9g",
                                 frame, static_cast<double>(frame) / kStreamRate, c + 1,
                                 static_cast<double>(got), static_cast<double>(want))
                        : Format(
                              "%zu frames after the file's end, channel %zu: recorded %.9g "
                              "where silence was played",
                              frame - tape.playFrames, c + 1, static_cast<double>(got));
        }
    }
    endBlock();
    return result;
}

}  // namespace brindlebox
