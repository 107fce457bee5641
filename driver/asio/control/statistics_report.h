// The streaming statistics report: while ASIO streaming runs and the diagnostic log is open, a
// thread of the driver object reads the kernel's streaming statistics once a second, zeroes
// them in the shared block and appends this second's values and the running totals to the log.
//
// The totals and the count of reports belong to the process: every statistics thread adds to
// the same ones. The totals restart at the first report after every start of streaming, and
// once in the life of the process at the fifth report, which drops the start-up transient.
//
// The read-and-clear is a copy followed by zeroing, with no coordination with the kernel:
// counts the kernel adds between the two steps are lost. The report's pieces are bare log
// writes, so lines of other threads may fall between them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "driver/shared/asio_info.h"
#include "driver/shared/statistics_block.h"
#include "platform/win32/sync.h"
#include "platform/win32/types.h"

// What the statistics thread watches of its driver object: two flags the object owns and keeps
// alive until the thread has ended.
struct StatisticsThreadSource {
    const std::atomic<bool>* isAlive;    // the thread runs while set
    const std::atomic<bool>* isStarted;  // reports only while set
};

inline constexpr DWORD kStatisticsReportPeriodMs = 1000;
inline constexpr DWORD kStatisticsIdlePollMs = 100;
// The report at which the totals restart once in the life of the process.
inline constexpr std::uint32_t kStatisticsSettledIteration = 5;
inline constexpr char kStatisticsClearingBanner[] =
    "\n\n\n****CLEARING STATS AFTER FIRST 5 SECONDS****\n\n\n";

// The statistics thread: source is a StatisticsThreadSource*. Returns 0.
DWORD WINAPI uAsioDebugLogThread(LPVOID source);

using StatisticsWords = std::array<std::uint32_t, isopump::kStatisticsWords>;

// Copies the statistics words of the shared block and zeroes them there.
StatisticsWords uTakeStatistics(isopump::AsioInfo* info);

// Adds one second's words into the totals: the counters (words 0 to 8) are summed, the value
// words (9 to 64) take this second's value unless it is 0, and the flag word 65 is OR-ed.
void uAddStatisticsRun(StatisticsWords* totals, const StatisticsWords& run);

// What happens to the totals before report `iteration` (the count including this report) is
// added: the first report after a start of streaming restarts them; otherwise the settled
// iteration restarts them with the clearing banner.
enum class StatisticsClearing { kKeep, kRestart, kRestartWithBanner };
StatisticsClearing uStatisticsClearingFor(std::uint32_t iteration, bool firstAfterStart);

// One report's numbers.
struct StatisticsReportStep {
    std::uint32_t iteration = 0;
    bool banner = false;  // the clearing banner goes before the report
    StatisticsWords totals{};
};

// The totals and the report count of a process. The library uses one per process
// (uProcessStatisticsState); tests make their own.
class AStatisticsState {
public:
    AStatisticsState();
    ~AStatisticsState();
    AStatisticsState(const AStatisticsState&) = delete;
    AStatisticsState& operator=(const AStatisticsState&) = delete;

    // Counts one report with this second's words, restarts the totals where due and adds the
    // words in. Safe to call from several statistics threads.
    StatisticsReportStep Advance(const StatisticsWords& run, bool firstAfterStart);

private:
    CRITICAL_SECTION lock_{};
    StatisticsWords totals_{};
    std::uint32_t iteration_ = 0;
};

// The process's statistics state.
AStatisticsState& uProcessStatisticsState();
// Frees the library's own state (at the library's shut-down).
void uFreeProcessStatisticsState();
// Makes state the process's statistics state until it is replaced again (tests start from
// fresh counts this way); null returns to the process's own.
void uSetProcessStatisticsState(AStatisticsState* state);

// Writes the report to the log as bare writes at level 2: the clearing banner when the step
// has it, the iteration, the totals and this second's words, then this second's histories.
void uWriteStatisticsReport(const StatisticsReportStep& step, const StatisticsWords& run);
