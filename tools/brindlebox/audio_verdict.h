// What a loopback stream's figures say of its audio, told the same way by every command that
// streams through the mixer's loopback.
//
// Every input sample after the first round trip must be the output sample one round trip
// earlier. One that is not was lost either by the drivers (a failure) or because this computer
// did not run the host in time: on the wall clock the host's thread can be held up, and a host
// that was late for a block disturbs its own audio (block_schedule.h says which mismatches that
// explains). In virtual time nothing runs late, so every mismatch is the drivers'.
#pragma once

#include <cstdint>

#include "tools/brindlebox/report.h"

namespace brindlebox {

struct AudioFigures {
    bool virtualTime = false;
    std::uint64_t samplesChecked = 0;             // samples that came back right
    std::uint64_t mismatches = 0;                 // samples that did not
    std::uint64_t mismatchesAfterLateBlocks = 0;  // of those, right after blocks the host was late for
    std::uint64_t lateBlocks = 0;                 // blocks the host was late for
};

struct AudioVerdict {
    enum class Outcome {
        kBitExact,
        kHostLate,      // samples lost, all because this computer did not run the host in time
        kDriversLost,   // the drivers lost samples (or nothing came back at all)
    };
    Outcome outcome = Outcome::kBitExact;
    std::uint64_t lostToDrivers = 0;
    std::uint64_t lostToHost = 0;
};

AudioVerdict JudgeAudio(const AudioFigures& figures);

// A stream's blocks as the host counted them.
struct BlockFigures {
    std::int32_t blockFrames = 0;
    std::uint64_t delivered = 0;
    std::uint64_t skipped = 0;  // that the driver passed over (the kernel's count)
    std::uint64_t timedOut = 0;
    std::uint64_t late = 0;  // that the host was late for (block_schedule.h)
    std::uint64_t scheduleRestarts = 0;
};

// The report's "blocks" line and its JSON figures.
void ReportBlocks(Report& report, const BlockFigures& blocks);

// The report's "audio" line (and "advice" when the host ran late), its JSON figures, the
// "bit exact" check (failed when the drivers lost samples) and the host-late outcome.
void ReportAudio(Report& report, const AudioFigures& figures, const AudioVerdict& verdict);

}  // namespace brindlebox
