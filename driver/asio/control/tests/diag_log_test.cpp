#include "driver/asio/control/diag_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/tests/machine_root_fixture.h"

namespace {

constexpr DWORD kProcessId = 0x1F4;
constexpr char kLogFile[] = "c/temp/MarlAsioLog/MarlAsioLogDLL_0001f4.log";

class DiagnosticLogTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override { root_.MakeFolder("c/temp"); }
    void CreateFlag() const { root_.Write("c/temp/MarlEnableDebugLog.flag", ""); }
    void CreateFolder() const { root_.MakeFolder("c/temp/MarlAsioLog"); }
    std::string LogText() const { return root_.Read(kLogFile); }
    bool LogExists() const { return root_.Exists(kLogFile); }

    ADiagnosticLog log_{kProcessId};
};

TEST(DiagnosticLogPathTest, CarriesTheProcessIdInAtLeastSixHexDigits) {
    EXPECT_EQ(uDebugLogPathFor(0x1F4), "c:\\temp\\MarlAsioLog\\MarlAsioLogDLL_0001f4.log");
    EXPECT_EQ(uDebugLogPathFor(0), "c:\\temp\\MarlAsioLog\\MarlAsioLogDLL_000000.log");
    EXPECT_EQ(uDebugLogPathFor(0xABCDEF12u), "c:\\temp\\MarlAsioLog\\MarlAsioLogDLL_abcdef12.log");
}

TEST_F(DiagnosticLogTest, WritesPrefixedLinesAndBareFragmentsAtOnce) {
    CreateFlag();
    CreateFolder();
    root_.Write(kLogFile, "left over from an earlier process\n");
    root_.Age(kLogFile, std::chrono::hours(1));

    log_.Line(1, "Initializing settings to buf msecs %d, sample rate %d, block samples %d", 8,
              48000, 384);
    EXPECT_EQ(LogText(),
              "Brindlebox: Initializing settings to buf msecs 8, sample rate 48000, block "
              "samples 384\n");  // on disk at once, earlier content gone
    log_.Bare(2, "(h)");
    log_.Bare(2, "%02x,", 0x41);
    log_.Bare(2, "%02x", 0x7);
    log_.Line(3, "detail");  // above the threshold
    log_.Line(2, "End ASIO event notification thread");
    EXPECT_EQ(LogText(),
              "Brindlebox: Initializing settings to buf msecs 8, sample rate 48000, block "
              "samples 384\n"
              "(h)41,07"
              "Brindlebox: End ASIO event notification thread\n");
    EXPECT_STREQ(log_.CurrentPath(), "c:\\temp\\MarlAsioLog\\MarlAsioLogDLL_0001f4.log");
}

// Only a file an earlier process of the same identifier left is started afresh; one this
// process wrote (through a library since freed, whose ready event went with it) is joined.
TEST_F(DiagnosticLogTest, StartsAfreshOnlyAFileAnEarlierProcessLeft) {
    CreateFlag();
    CreateFolder();
    struct Case {
        const char* name;
        bool earlierProcess;
        const char* expected;
    };
    const Case cases[] = {
        {"left by an earlier process", true, "Brindlebox: Creating critical section\n"},
        {"written by this process", false,
         "Brindlebox: Deleting critical section\nBrindlebox: Creating critical section\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root_.Write(kLogFile, "Brindlebox: Deleting critical section\n");
        if (c.earlierProcess) root_.Age(kLogFile, std::chrono::hours(1));
        ADiagnosticLog reloaded(kProcessId);
        reloaded.Line(1, "Creating critical section");
        EXPECT_EQ(LogText(), c.expected);
    }
}

// Lines from several threads arrive whole and each thread's in its order, long ones too; the
// statistics report's bare fragments fall between lines, never inside one.
TEST_F(DiagnosticLogTest, LinesFromSeveralThreadsArriveWholeAndInOrder) {
    CreateFlag();
    CreateFolder();
    constexpr int kWriters = 4;
    constexpr int kLines = 300;
    const std::string tail(1500, 'x');  // longer than a line usually is
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLines; ++n)
                log_.Line(1, "writer %d line %d%s", t, n, n % 50 == 0 ? tail.c_str() : "");
        });
    threads.emplace_back([&] {
        for (int n = 0; n < kWriters * kLines; ++n) log_.Bare(1, "%d,", 0);
    });
    for (std::thread& thread : threads) thread.join();

    const std::string text = LogText();
    const std::string prefix = "Brindlebox: ";
    int next[kWriters] = {};
    std::size_t fragments = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 2, "0,") == 0) {
            ++fragments;
            at += 2;
            continue;
        }
        ASSERT_EQ(text.compare(at, prefix.size(), prefix), 0) << "at " << at;
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at + prefix.size(), end - at - prefix.size());
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &t, &n), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kWriters) << line;
        EXPECT_EQ(n, next[t]) << line;
        EXPECT_EQ(line, "writer " + std::to_string(t) + " line " + std::to_string(n) +
                            (n % 50 == 0 ? tail : ""));
        next[t] = n + 1;
        at = end + 1;
    }
    for (int t = 0; t < kWriters; ++t) EXPECT_EQ(next[t], kLines) << t;
    EXPECT_EQ(fragments, std::size_t{kWriters * kLines});
}

TEST_F(DiagnosticLogTest, WithoutTheFlagThereIsNoLog) {
    CreateFolder();
    log_.Line(1, "Failed to write to registry key");
    log_.Bare(1, "(c)");
    EXPECT_FALSE(LogExists());
    EXPECT_STREQ(log_.CurrentPath(), "");
}

TEST_F(DiagnosticLogTest, WithTheFlagButNoFolderThereIsNoLogAndNoFolder) {
    CreateFlag();
    log_.Line(1, "asioInfo is null!");
    log_.Line(1, "asioInfo is null!");
    EXPECT_FALSE(root_.Exists("c/temp/MarlAsioLog"));
    EXPECT_STREQ(log_.CurrentPath(), "");
}

TEST_F(DiagnosticLogTest, TheDecisionIsMadeOnceForTheProcess) {
    log_.Line(2, "AAsio constructing");  // no flag yet: this process has no log
    CreateFlag();
    CreateFolder();
    log_.Line(1, "Failing ASIO init, because no device handle.");
    EXPECT_FALSE(LogExists());
}

TEST_F(DiagnosticLogTest, ThresholdZeroWritesAndFormatsNothingAndDecidesNothing) {
    CreateFlag();
    CreateFolder();
    log_.SetThreshold(0);
    // Formatting would read the bad pointer; a line that is not due must not touch it.
    log_.Line(1, "%s", reinterpret_cast<const char*>(static_cast<ULONG_PTR>(1)));
    log_.Bare(1, "%s", reinterpret_cast<const char*>(static_cast<ULONG_PTR>(1)));
    EXPECT_FALSE(LogExists());

    log_.SetThreshold(2);  // nothing was decided yet, so the log opens now
    log_.Line(2, "Created device handle for driver status monitor");
    EXPECT_EQ(LogText(), "Brindlebox: Created device handle for driver status monitor\n");
}

TEST_F(DiagnosticLogTest, TheProcessWideRoutinesUseTheProcessLog) {
    CreateFlag();
    CreateFolder();
    uSetProcessDiagnosticLog(&log_);
    EXPECT_EQ(uGetLogThreshold(), kInitialLogThreshold);
    EXPECT_STREQ(uCurrentLogPath(), "");  // nothing written yet
    uDebugLog(2, "Lost %d HIDI messages!", 3);
    uDebugLogBare(2, "(h)");
    uSetLogThreshold(1);
    uDebugLog(2, "Settings changed, re-looping");
    EXPECT_EQ(log_.Threshold(), 1);
    EXPECT_STREQ(uCurrentLogPath(), "c:\\temp\\MarlAsioLog\\MarlAsioLogDLL_0001f4.log");
    uSetProcessDiagnosticLog(nullptr);
    EXPECT_EQ(LogText(), "Brindlebox: Lost 3 HIDI messages!\n(h)");
}

}  // namespace
