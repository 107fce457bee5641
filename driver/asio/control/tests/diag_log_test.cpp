#include "driver/asio/control/diag_log.h"

#include <gtest/gtest.h>

#include <string>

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
