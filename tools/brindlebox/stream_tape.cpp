#include "tools/brindlebox/stream_tape.h"

#include <algorithm>
#include <optional>

#include "tools/asio-host/block_schedule.h"
#include "tools/brindlebox/report.h"

namespace brindlebox {
namespace {

// The first frame at which any channel is not silent, or nothing.
std::optional<std::size_t> FirstSound(const std::vector<float>& samples, int channels,
                                      std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            if (samples[f * channels + c] != 0.0f) return f;
    return std::nullopt;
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
    const auto playedFrom = FirstSound(tape.played, tape.channels, tape.playFrames);
    const auto recordedFrom = FirstSound(tape.recorded, tape.channels, tape.recordedFrames);
    if (!playedFrom || !recordedFrom || *recordedFrom < *playedFrom) return result;
    const std::size_t lag = *recordedFrom - *playedFrom;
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
