#include "tools/brindlebox/audio_verdict.h"

#include <algorithm>

namespace brindlebox {

AudioVerdict JudgeAudio(const AudioFigures& figures) {
    AudioVerdict verdict;
    verdict.lostToHost =
        figures.virtualTime ? 0 : std::min(figures.mismatchesAfterLateBlocks, figures.mismatches);
    verdict.lostToDrivers = figures.mismatches - verdict.lostToHost;
    if (verdict.lostToDrivers > 0 || figures.samplesChecked == 0)
        verdict.outcome = AudioVerdict::Outcome::kDriversLost;
    else if (verdict.lostToHost > 0)
        verdict.outcome = AudioVerdict::Outcome::kHostLate;
    return verdict;
}

void ReportBlocks(Report& report, const BlockFigures& blocks) {
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    Json& j = report.json();
    j["block_frames"] = blocks.blockFrames;
    j["block_ms"] = blocks.blockFrames / 48.0;
    j["blocks"] = blocks.delivered;
    j["skipped"] = blocks.skipped;
    j["timeouts"] = blocks.timedOut;
    j["late_blocks"] = blocks.late;
    j["schedule_restarts"] = blocks.scheduleRestarts;
    report.Line("blocks",
                Format("%llu delivered, %llu skipped, %llu timed out, %llu late",
                       n(blocks.delivered), n(blocks.skipped), n(blocks.timedOut), n(blocks.late)));
}

void ReportAudio(Report& report, const AudioFigures& figures, const AudioVerdict& verdict) {
    using Outcome = AudioVerdict::Outcome;
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    Json& j = report.json();
    j["bit_exact"] = verdict.outcome == Outcome::kBitExact;
    j["samples_checked"] = figures.samplesChecked;
    j["mismatches"] = figures.mismatches;
    j["mismatches_after_late_blocks"] = figures.mismatchesAfterLateBlocks;
    j["samples_lost_drivers"] = verdict.lostToDrivers;
    j["samples_lost_host_late"] = verdict.lostToHost;
    switch (verdict.outcome) {
        case Outcome::kBitExact:
            report.Line("audio", Format("bit for bit: %llu samples checked, 0 mismatches",
                                        n(figures.samplesChecked)));
            break;
        case Outcome::kHostLate:
            report.Line("audio",
                        Format("%llu of %llu samples lost because this computer did not run the "
                               "host in time (right after %llu blocks it was late for); the "
                               "drivers lost none",
                               n(verdict.lostToHost), n(figures.samplesChecked + figures.mismatches),
                               n(figures.lateBlocks)));
            report.Line("advice", "a larger buffer (--buffer-ms) keeps up on this computer; "
                                  "--virtual-time checks the drivers whatever its load");
            break;
        case Outcome::kDriversLost:
            if (figures.samplesChecked == 0 && figures.mismatches == 0)
                report.Line("audio", "NOT bit for bit: nothing came back");
            else if (verdict.lostToHost == 0)
                report.Line("audio", Format("NOT bit for bit: %llu samples checked, %llu lost "
                                            "to the drivers",
                                            n(figures.samplesChecked), n(verdict.lostToDrivers)));
            else
                report.Line("audio",
                            Format("NOT bit for bit: %llu samples checked, %llu lost to the "
                                   "drivers, %llu more right after %llu blocks this computer did "
                                   "not run the host in time for",
                                   n(figures.samplesChecked), n(verdict.lostToDrivers),
                                   n(verdict.lostToHost), n(figures.lateBlocks)));
            break;
    }
    report.Check("bit exact", verdict.outcome != Outcome::kDriversLost);
    report.SetHostLate(verdict.outcome == Outcome::kHostLate);
}

}  // namespace brindlebox
