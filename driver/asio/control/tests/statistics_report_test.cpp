// The streaming statistics report: the totals rules, when the totals restart, the report's text,
// and the thread on the simulated machine reading the kernel's block once a second.
#include "driver/asio/control/statistics_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/control/library_state.h"
#include "driver/asio/control/tests/log_capture.h"
#include "driver/asio/control/tests/mixer_machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace controltest {
namespace {

using namespace isopump;

constexpr char kReportEnd[] = "\n\n-----------------------\n";

TEST(StatisticsTotalsTest, CountersAddValuesStickAndFlagsAccumulate) {
    struct Case {
        std::size_t word;
        std::uint32_t total;
        std::uint32_t run;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {kStatCaptureOk, 7, 5, 12},
        {kStatCaptureOk, 0xFFFFFFFFu, 2, 1},  // counters wrap as the kernel's do
        {kStatKernelOverruns, 3, 4, 7},       // the last counter
        {kStatReadRequestError, 0xC0000001u, 0xC0000002u, 0xC0000002u},  // the first value word
        {kStatReadRequestError, 0xC0000001u, 0, 0xC0000001u},  // a quiet second keeps the last
        {kStatSampleRate, 48000, 0, 48000},
        {kStatGenericFlags, 0x4, 0x20, 0x20},  // a value word too, only the last flag word ORs
        {kStatUframeSamplesIndex, 3, 0, 3},
        {kStatReadRequestSamples + 8, 2, 0, 2},  // word 64, the last value word
        {kStatReadRequestSamples + 8, 2, 9, 9},
        {kStatisticsWords - 1, 0x12, 0x21, 0x33},  // word 65
        {kStatisticsWords - 1, 0x12, 0, 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "word " << c.word << ", total " << c.total << ", run " << c.run);
        StatisticsWords totals{};
        StatisticsWords run{};
        totals[c.word] = c.total;
        run[c.word] = c.run;
        uAddStatisticsRun(&totals, run);
        for (std::size_t w = 0; w < kStatisticsWords; ++w)
            EXPECT_EQ(totals[w], w == c.word ? c.expected : 0u) << "word " << w;
    }
}

TEST(StatisticsClearingTest, TotalsRestartAfterEveryStartAndOnceAtTheFifthReport) {
    struct Case {
        std::uint32_t iteration;
        bool firstAfterStart;
        StatisticsClearing expected;
    };
    const Case cases[] = {
        {1, true, StatisticsClearing::kRestart},
        {2, false, StatisticsClearing::kKeep},
        {4, false, StatisticsClearing::kKeep},
        {5, false, StatisticsClearing::kRestartWithBanner},
        {5, true, StatisticsClearing::kRestart},  // a start at the fifth report: no banner
        {6, false, StatisticsClearing::kKeep},
        {9, true, StatisticsClearing::kRestart},  // a later start of streaming
        {0xFFFFFFFFu, false, StatisticsClearing::kKeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "iteration " << c.iteration << ", first " << c.firstAfterStart);
        EXPECT_EQ(uStatisticsClearingFor(c.iteration, c.firstAfterStart), c.expected);
    }
}

TEST(StatisticsStateTest, CountsReportsAcrossStartsAndRestartsTheTotals) {
    AStatisticsState state;
    StatisticsWords run{};
    run[kStatCaptureOk] = 10;
    run[kStatReadUrbError] = 0xE;

    struct Expected {
        bool first;
        std::uint32_t iteration;
        bool banner;
        std::uint32_t reads;
    };
    const Expected sequence[] =
        {
            {true, 1, false, 10},  {false, 2, false, 20}, {false, 3, false, 30},
            {false, 4, false, 40}, {false, 5, true, 10},  {false, 6, false, 20},
            {true, 7, false, 10},  // streaming started again: the count goes on, the totals restart
            {false, 8, false, 20},
        };
    for (const Expected& e : sequence) {
        SCOPED_TRACE(testing::Message() << "report " << e.iteration);
        const StatisticsReportStep step = state.Advance(run, e.first);
        EXPECT_EQ(step.iteration, e.iteration);
        EXPECT_EQ(step.banner, e.banner);
        EXPECT_EQ(step.totals[kStatCaptureOk], e.reads);
        EXPECT_EQ(step.totals[kStatReadUrbError], 0xEu);
    }
}

TEST(StatisticsTakeTest, CopiesAndZeroesTheWholeBlockAndNothingElse) {
    auto info = std::make_unique<AsioInfo>();
    for (std::size_t w = 0; w < kStatisticsWords; ++w)
        info->StatisticsBlock.words[w] = 0x01000000u + static_cast<std::uint32_t>(w);
    info->reserved[sizeof info->reserved - 1] = 0x5A;  // the byte before word 0

    const StatisticsWords run = uTakeStatistics(info.get());
    for (std::size_t w = 0; w < kStatisticsWords; ++w) {
        EXPECT_EQ(run[w], 0x01000000u + w) << w;
        const std::uint32_t left = info->StatisticsBlock.words[w];  // packed: read by value
        EXPECT_EQ(left, 0u) << w;
    }
    EXPECT_EQ(info->reserved[sizeof info->reserved - 1], 0x5A);
}

class StatisticsReportTextTest : public win32sim::fixtures::MachineRootTest {
protected:
    LogCapture log_{root_};
};

TEST_F(StatisticsReportTextTest, WritesTotalsThisRunAndTheHistoriesOfThisRun) {
    StatisticsReportStep step;
    step.iteration = 3;
    StatisticsWords run{};
    for (std::size_t w = 0; w < kStatisticsWords; ++w) {
        step.totals[w] = 1000 + static_cast<std::uint32_t>(w);
        run[w] = 100 + static_cast<std::uint32_t>(w);
    }
    step.totals[kStatReadRequestError] = 0xC0000001u;
    step.totals[kStatUframeSamples] = 77777;  // the totals' histories are not shown

    uWriteStatisticsReport(step, run);
    EXPECT_EQ(log_.Text(),
              "iteration:           3\n\n"
              "(TOTALS)\n\n"
              "reads:               1000/1001/1002\n"
              "writes:              1003/1004/1005\n"
              "user slips:          1006\n"
              "kern under/over:     1007/1008\n"
              "rd req error:        c0000001\n"
              "rd urb error:        3f2\n"
              "rd uframe error:     3f3\n"
              "rd uframe error idxs:3f4\n"
              "wr req error:        3f5\n"
              "wr urb error:        3f6\n"
              "wr uframe error:     3f7\n"
              "unused usb rd buf:   1016\n"
              "pending rd frames:   1017\n"
              "pattern mismatches:  1020\n"
              "hidi packets:        1019\n"
              "est. sample rate:    1018\n"
              "generic flags:       3fd\n"
              "\n\n"
              "(THIS RUN)\n\n"
              "reads:               100/101/102\n"
              "writes:              103/104/105\n"
              "user slips:          106\n"
              "kern under/over:     107/108\n"
              "rd req error:        6d\n"
              "rd urb error:        6e\n"
              "rd uframe error:     6f\n"
              "rd uframe error idxs:70\n"
              "wr req error:        71\n"
              "wr urb error:        72\n"
              "wr uframe error:     73\n"
              "unused usb rd buf:   116\n"
              "pending rd frames:   117\n"
              "pattern mismatches:  120\n"
              "hidi packets:        119\n"
              "est. sample rate:    118\n"
              "generic flags:       79\n"
              "\n\n"
              "\nuframe samples: 123,124,125,126,127,128,129,130,131,132,"
              "\nusb rd frames: 134,135,136,137,138,139,140,141,142,143,"
              "\nusb leftover rd buf: 145,146,147,148,149,150,151,152,153,154,"
              "\nread req samples: 156,157,158,159,160,161,162,163,164,165,"
              "\n\n-----------------------\n");
}

TEST_F(StatisticsReportTextTest, TheBannerGoesFirstAndNothingIsWrittenBelowTracing) {
    StatisticsReportStep step;
    step.iteration = 5;
    step.banner = true;
    uSetLogThreshold(1);
    uWriteStatisticsReport(step, StatisticsWords{});
    EXPECT_EQ(log_.Text(), "");

    uSetLogThreshold(2);
    uWriteStatisticsReport(step, StatisticsWords{});
    EXPECT_EQ(log_.Text().rfind("\n\n\n****CLEARING STATS AFTER FIRST 5 SECONDS****\n\n\n"
                                "iteration:           5\n\n(TOTALS)\n",
                                0),
              0u);
}

// The thread on the simulated machine, with the two flags of a driver object owned here and
// statistics of the test's own written into the kernel's block between seconds.
class StatisticsThreadTest : public MixerMachineTest {
protected:
    void SetUp() override {
        MixerMachineTest::SetUp();
        uSetProcessStatisticsState(&state_);
    }
    void TearDown() override {
        if (thread_) {
            EXPECT_TRUE(Stop());
        }
        uSetProcessStatisticsState(nullptr);
        MixerMachineTest::TearDown();
    }

    void Start() {
        thread_ = CreateThread(nullptr, 0, uAsioDebugLogThread, &source_, 0, nullptr);
        ASSERT_NE(thread_, nullptr);
    }
    // Clears isAlive and waits for the thread to end with 0.
    bool Stop() {
        isAlive_.store(false);
        return Join();
    }
    bool Join() {
        const bool ended = WaitForSingleObject(thread_, 5000) == WAIT_OBJECT_0;
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeThread(thread_, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(thread_);
        thread_ = nullptr;
        return ended;
    }

    int Reports() const { return log_->Count(kReportEnd); }
    bool WaitForReports(int count) {
        return WaitFor([&] { return Reports() >= count; });
    }
    void Put(std::size_t word, std::uint32_t value) {
        SharedView(Block())->StatisticsBlock.words[word] = value;
    }
    std::uint32_t Shared(std::size_t word) {
        return SharedView(Block())->StatisticsBlock.words[word];
    }

    // The reports in the log, each from its iteration line to its end.
    std::vector<std::string> ReportTexts() const {
        std::vector<std::string> reports;
        const std::string text = log_->Text();
        for (std::size_t at = text.find("iteration:"); at != std::string::npos;
             at = text.find("iteration:", at + 1)) {
            const std::size_t end = text.find(kReportEnd, at);
            if (end == std::string::npos) break;
            reports.push_back(text.substr(at, end + sizeof kReportEnd - 1 - at));
        }
        return reports;
    }
    // The totals' or this run's block of a report.
    static std::string Totals(const std::string& report) {
        const std::size_t at = report.find("(TOTALS)\n");
        return report.substr(at, report.find("(THIS RUN)\n") - at);
    }
    static std::string ThisRun(const std::string& report) {
        const std::size_t at = report.find("(THIS RUN)\n");
        return report.substr(at, report.find("\nuframe samples: ") - at);
    }

    AStatisticsState state_;
    std::atomic<bool> isAlive_{true};
    std::atomic<bool> isStarted_{true};
    StatisticsThreadSource source_{&isAlive_, &isStarted_};
    HANDLE thread_ = nullptr;
};

TEST_F(StatisticsThreadTest, SevenSecondsOfStreamingThenARestart) {
    PlugMixer();
    // Second k: reads (1st) = k, a read request error only in seconds 2 and 7, a history entry.
    const std::uint32_t readErrors[] = {0, 0, 0xBAD2, 0, 0, 0, 0, 0x77};
    auto putSecond = [&](std::uint32_t k) {
        Put(kStatCaptureOk, k);
        Put(kStatReadRequestError, readErrors[k]);
        Put(kStatUframeSamples, 10 * k);
    };
    putSecond(1);
    Start();

    struct Expected {
        std::uint32_t readsTotal;
        const char* readErrorTotal;
    };
    // The fifth report restarts the totals.
    const Expected expected[] = {{1, "0"}, {3, "bad2"}, {6, "bad2"}, {10, "bad2"},
                                 {5, "0"}, {11, "0"},   {18, "77"}};
    for (std::uint32_t k = 1; k <= 7; ++k) {
        SCOPED_TRACE(testing::Message() << "second " << k);
        ASSERT_TRUE(WaitForReports(k));
        EXPECT_EQ(Shared(kStatCaptureOk), 0u);  // taken out of the kernel's block
        EXPECT_EQ(Shared(kStatUframeSamples), 0u);
        const std::string report = ReportTexts().back();
        EXPECT_EQ(report.rfind("iteration:           " + std::to_string(k) + "\n\n(TOTALS)\n", 0),
                  0u);
        const Expected& e = expected[k - 1];
        EXPECT_NE(Totals(report).find("\nreads:               " + std::to_string(e.readsTotal) +
                                      "/0/0\n"),
                  std::string::npos)
            << report;
        EXPECT_NE(
            Totals(report).find("\nrd req error:        " + std::string(e.readErrorTotal) + "\n"),
            std::string::npos)
            << report;
        EXPECT_NE(ThisRun(report).find("\nreads:               " + std::to_string(k) + "/0/0\n"),
                  std::string::npos);
        EXPECT_NE(report.find("\nuframe samples: " + std::to_string(10 * k) + ",0,"),
                  std::string::npos);
        if (k < 7) putSecond(k + 1);
    }
    ASSERT_EQ(ReportTexts().size(), 7u);
    const std::string banner = "\n\n\n****CLEARING STATS AFTER FIRST 5 SECONDS****\n\n\n";
    EXPECT_EQ(log_->Count(banner), 1);
    EXPECT_NE(log_->Text().find(std::string(kReportEnd) + banner + "iteration:           5\n\n"),
              std::string::npos);
    EXPECT_EQ(log_->Count("Brindlebox: Starting debug log thread, creating device handle\n"), 1);

    // Streaming stops for two seconds: the thread's passes in between find it stopped and leave
    // the block alone.
    isStarted_.store(false);
    Put(kStatCaptureOk, 50);
    const std::size_t stoppedAt = log_->Size();
    Sleep(2000);
    EXPECT_EQ(log_->Size(), stoppedAt);
    EXPECT_EQ(Shared(kStatCaptureOk), 50u);

    // Started again: the count goes on and the totals start from this second alone, the sticky
    // read request error included.
    isStarted_.store(true);
    ASSERT_TRUE(WaitForReports(8));
    const std::string report = ReportTexts().back();
    EXPECT_EQ(report.rfind("iteration:           8\n\n", 0), 0u);
    EXPECT_NE(Totals(report).find("\nreads:               50/0/0\n"), std::string::npos) << report;
    EXPECT_NE(Totals(report).find("\nrd req error:        0\n"), std::string::npos) << report;
    EXPECT_EQ(log_->Count(banner), 1);

    const int deleted = log_->Count("Brindlebox: Deleting device wrapper\n");
    EXPECT_TRUE(Stop());
    EXPECT_EQ(log_->Count("Brindlebox: Deleting device wrapper\n"), deleted + 1);
}

TEST_F(StatisticsThreadTest, WithoutAMixerNothingIsReportedUntilOneArrives) {
    Start();
    ASSERT_TRUE(WaitFor(
        [&] { return log_->Count("Brindlebox: Bad result from get asio info IOCTL\n") >= 2; }));
    EXPECT_EQ(log_->Count("iteration:"), 0);

    // The thread's wrapper opens the device at its next pass.
    // (A pass may come before the words are in; the report that takes them shows them.)
    PlugMixer();
    Put(kStatHidiPackets, 4);
    ASSERT_TRUE(WaitFor([&] { return log_->Count("\nhidi packets:        4\n") == 2; }));
    EXPECT_EQ(ReportTexts().front().rfind("iteration:           1\n\n", 0), 0u);
    EXPECT_NE(ThisRun(ReportTexts().back()).find("\nhidi packets:        4\n"), std::string::npos);
    EXPECT_TRUE(Stop());
}

TEST_F(StatisticsThreadTest, WithoutADeviceWrapperTheThreadEndsAtOnce) {
    // Outside the library's lifetime no wrapper can be created.
    struct LibraryRestart {
        ~LibraryRestart() { uLibraryStartup(); }
    } restart;
    uLibraryShutdown();
    Start();
    EXPECT_TRUE(Join());  // isAlive is still set
    EXPECT_EQ(log_->Count("Brindlebox: uAsioDebugLogThread: Bad handle from OpenUsbDevice\n"), 1);
    EXPECT_EQ(log_->Count("iteration:"), 0);
}

TEST_F(StatisticsThreadTest, WithoutFlagsToWatchTheThreadEndsAtOnce) {
    StatisticsThreadSource halfSource{&isAlive_, nullptr};
    for (LPVOID source : {static_cast<LPVOID>(nullptr), static_cast<LPVOID>(&halfSource)})
        EXPECT_EQ(uAsioDebugLogThread(source), 0u);
    EXPECT_EQ(log_->Count("Brindlebox: uAsioDebugLogThread: no driver object to watch\n"), 2);
    EXPECT_EQ(log_->Count("Brindlebox: Creating device wrapper\n"), 0);
}

}  // namespace
}  // namespace controltest
