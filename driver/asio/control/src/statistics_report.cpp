#include "driver/asio/control/statistics_report.h"

#include <cstddef>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/library_object.h"
#include "driver/asio/control/wrapper_list.h"

namespace {

using isopump::kStatHistoryLength;

constexpr int kReportLevel = 2;
// The counters summed into the totals, and the flag word OR-ed into them; the words between
// are values that the totals keep until a second brings a new one.
constexpr std::size_t kLastSummedWord = isopump::kStatKernelOverruns;
constexpr std::size_t kOredWord = isopump::kStatisticsWords - 1;

std::atomic<AStatisticsState*> gReplacedState{nullptr};
ALibraryObject<AStatisticsState> gProcessState;

class AStateGuard {
public:
    explicit AStateGuard(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~AStateGuard() { LeaveCriticalSection(lock_); }
    AStateGuard(const AStateGuard&) = delete;
    AStateGuard& operator=(const AStateGuard&) = delete;

private:
    CRITICAL_SECTION* lock_;
};

// The report's %d conversions show the words as signed numbers (%x takes them as they are).
int AsDecimal(std::uint32_t word) {
    return static_cast<int>(word);
}

void WriteWordBlock(const char* heading, const StatisticsWords& w) {
    using namespace isopump;
    uDebugLogBare(kReportLevel,
                  "%s\n"
                  "reads:               %d/%d/%d\n"
                  "writes:              %d/%d/%d\n"
                  "user slips:          %d\n"
                  "kern under/over:     %d/%d\n"
                  "rd req error:        %x\n"
                  "rd urb error:        %x\n"
                  "rd uframe error:     %x\n"
                  "rd uframe error idxs:%x\n"
                  "wr req error:        %x\n"
                  "wr urb error:        %x\n"
                  "wr uframe error:     %x\n"
                  "unused usb rd buf:   %d\n"
                  "pending rd frames:   %d\n"
                  "pattern mismatches:  %d\n"
                  "hidi packets:        %d\n"
                  "est. sample rate:    %d\n"
                  "generic flags:       %x\n",
                  heading, AsDecimal(w[kStatCaptureOk]), AsDecimal(w[kStatCaptureError]),
                  AsDecimal(w[kStatCaptureEmptyPackets]), AsDecimal(w[kStatPlaybackOk]),
                  AsDecimal(w[kStatPlaybackError]), AsDecimal(w[kStatPlaybackBadPackets]),
                  AsDecimal(w[kStatUserSlips]), AsDecimal(w[kStatKernelUnderruns]),
                  AsDecimal(w[kStatKernelOverruns]), w[kStatReadRequestError], w[kStatReadUrbError],
                  w[kStatReadUframeError], w[kStatReadUframeErrorIndexes],
                  w[kStatWriteRequestError], w[kStatWriteUrbError], w[kStatWriteUframeError],
                  AsDecimal(w[kStatUnusedReadFrames]), AsDecimal(w[kStatPendingReadFrames]),
                  AsDecimal(w[kStatPatternMismatches]), AsDecimal(w[kStatHidiPackets]),
                  AsDecimal(w[kStatSampleRate]), w[kStatGenericFlags]);
    uDebugLogBare(kReportLevel, "\n\n");
}

void WriteHistory(const char* heading, const StatisticsWords& run, std::size_t firstEntry) {
    uDebugLogBare(kReportLevel, "%s", heading);
    for (std::size_t i = 0; i < kStatHistoryLength; ++i)
        uDebugLogBare(kReportLevel, "%d,", AsDecimal(run[firstEntry + i]));
}

}  // namespace

StatisticsWords uTakeStatistics(isopump::AsioInfo* info) {
    StatisticsWords run{};
    volatile isopump::AsioInfo* shared = SharedView(info);
    for (std::size_t w = 0; w < isopump::kStatisticsWords; ++w)
        run[w] = shared->StatisticsBlock.words[w];
    for (std::size_t w = 0; w < isopump::kStatisticsWords; ++w)
        shared->StatisticsBlock.words[w] = 0;
    return run;
}

void uAddStatisticsRun(StatisticsWords* totals, const StatisticsWords& run) {
    for (std::size_t w = 0; w < isopump::kStatisticsWords; ++w) {
        if (w <= kLastSummedWord) {
            (*totals)[w] += run[w];
        } else if (w == kOredWord) {
            (*totals)[w] |= run[w];
        } else if (run[w] != 0) {
            (*totals)[w] = run[w];
        }
    }
}

StatisticsClearing uStatisticsClearingFor(std::uint32_t iteration, bool firstAfterStart) {
    if (firstAfterStart) return StatisticsClearing::kRestart;
    if (iteration == kStatisticsSettledIteration) return StatisticsClearing::kRestartWithBanner;
    return StatisticsClearing::kKeep;
}

AStatisticsState::AStatisticsState() {
    InitializeCriticalSection(&lock_);
}

AStatisticsState::~AStatisticsState() {
    DeleteCriticalSection(&lock_);
}

StatisticsReportStep AStatisticsState::Advance(const StatisticsWords& run, bool firstAfterStart) {
    AStateGuard guard(&lock_);
    StatisticsReportStep step;
    step.iteration = ++iteration_;
    const StatisticsClearing clearing = uStatisticsClearingFor(step.iteration, firstAfterStart);
    if (clearing != StatisticsClearing::kKeep) totals_.fill(0);
    step.banner = clearing == StatisticsClearing::kRestartWithBanner;
    uAddStatisticsRun(&totals_, run);
    step.totals = totals_;
    return step;
}

AStatisticsState& uProcessStatisticsState() {
    if (AStatisticsState* replaced = gReplacedState.load(std::memory_order_acquire))
        return *replaced;
    return gProcessState.Get();
}

void uFreeProcessStatisticsState() {
    gProcessState.Free();
}

void uSetProcessStatisticsState(AStatisticsState* state) {
    gReplacedState.store(state, std::memory_order_release);
}

void uWriteStatisticsReport(const StatisticsReportStep& step, const StatisticsWords& run) {
    if (step.banner) uDebugLogBare(kReportLevel, "%s", kStatisticsClearingBanner);
    uDebugLogBare(kReportLevel, "iteration:           %d\n\n", AsDecimal(step.iteration));
    WriteWordBlock("(TOTALS)\n", step.totals);
    WriteWordBlock("(THIS RUN)\n", run);
    WriteHistory("\nuframe samples: ", run, isopump::kStatUframeSamples);
    WriteHistory("\nusb rd frames: ", run, isopump::kStatReadFrames);
    WriteHistory("\nusb leftover rd buf: ", run, isopump::kStatLeftoverFrames);
    WriteHistory("\nread req samples: ", run, isopump::kStatReadRequestSamples);
    uDebugLogBare(kReportLevel, "\n\n-----------------------\n");
}

DWORD WINAPI uAsioDebugLogThread(LPVOID parameter) {
    const auto* source = static_cast<const StatisticsThreadSource*>(parameter);
    uDebugLog(2, "Starting debug log thread, creating device handle");
    if (!source || !source->isAlive || !source->isStarted) {
        uDebugLog(1, "uAsioDebugLogThread: no driver object to watch");
        return 0;
    }
    DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
    if (!wrapper) {
        uDebugLog(1, "uAsioDebugLogThread: Bad handle from OpenUsbDevice");
        return 0;
    }

    bool firstAfterStart = true;
    while (source->isAlive->load(std::memory_order_acquire)) {
        if (!source->isStarted->load(std::memory_order_acquire)) {
            firstAfterStart = true;
            Sleep(kStatisticsIdlePollMs);
            continue;
        }
        if (AsioInfoView info = GetAsioInfo(wrapper)) {
            const StatisticsWords run = uTakeStatistics(info.get());
            const StatisticsReportStep step =
                uProcessStatisticsState().Advance(run, firstAfterStart);
            firstAfterStart = false;
            uWriteStatisticsReport(step, run);
        }
        Sleep(kStatisticsReportPeriodMs);
    }

    DeleteDeviceWrapper(wrapper);
    return 0;
}
