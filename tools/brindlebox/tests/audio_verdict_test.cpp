// The audio verdict of a loopback stream: whose the lost samples are, and what the report,
// its JSON and the exit status then say.
#include "tools/brindlebox/audio_verdict.h"

#include <gtest/gtest.h>

namespace brindlebox {
namespace {

using Outcome = AudioVerdict::Outcome;

TEST(AudioVerdictTest, LostSamplesAreTheHostsOnlyRightAfterItsLateBlocks) {
    struct Case {
        const char* name;
        AudioFigures figures;  // virtual time, checked, mismatches, after late blocks, late
        Outcome outcome;
        std::uint64_t lostToDrivers;
        std::uint64_t lostToHost;
        int exitStatus;
        bool ok;  // JSON
    };
    const Case cases[] = {
        {"bit for bit", {false, 1000, 0, 0, 0}, Outcome::kBitExact, 0, 0, 0, true},
        {"bit for bit though late", {false, 1000, 0, 0, 5}, Outcome::kBitExact, 0, 0, 0, true},
        {"all after late blocks", {false, 1000, 40, 40, 2}, Outcome::kHostLate, 0, 40, 3, false},
        // Some mismatches that no late block explains: the drivers lost them.
        {"some elsewhere", {false, 1000, 40, 30, 2}, Outcome::kDriversLost, 10, 30, 1, false},
        {"no late block", {false, 1000, 40, 0, 0}, Outcome::kDriversLost, 40, 0, 1, false},
        // In virtual time nothing runs late: every mismatch is the drivers'.
        {"virtual time", {true, 1000, 40, 40, 2}, Outcome::kDriversLost, 40, 0, 1, false},
        {"nothing came back", {false, 0, 0, 0, 0}, Outcome::kDriversLost, 0, 0, 1, false},
        {"nothing came back right", {false, 0, 9, 9, 1}, Outcome::kDriversLost, 0, 9, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioVerdict verdict = JudgeAudio(c.figures);
        EXPECT_EQ(verdict.outcome, c.outcome);
        EXPECT_EQ(verdict.lostToDrivers, c.lostToDrivers);
        EXPECT_EQ(verdict.lostToHost, c.lostToHost);
        Report report(true);
        ReportAudio(report, c.figures, verdict);
        EXPECT_EQ(report.exitStatus(), c.exitStatus);
        EXPECT_EQ(report.json()["samples_lost_drivers"], c.lostToDrivers);
        EXPECT_EQ(report.json()["samples_lost_host_late"], c.lostToHost);
        EXPECT_EQ(report.json()["checks"]["bit_exact"], c.outcome != Outcome::kDriversLost);
        testing::internal::CaptureStdout();
        report.Print();
        const Json printed = Json::parse(testing::internal::GetCapturedStdout());
        EXPECT_EQ(printed["ok"], c.ok);
        EXPECT_EQ(printed["drivers_at_fault"], c.outcome == Outcome::kDriversLost);
    }
}

TEST(AudioVerdictTest, TheTextSaysWhatHappenedAndWhatToDo) {
    struct Case {
        AudioFigures figures;
        const char* audio;   // the audio line's text
        bool advice;         // an advice line follows
        const char* result;  // the result line
    };
    const Case cases[] = {
        {{false, 1000, 0, 0, 0}, "bit for bit: 1000 samples checked, 0 mismatches", false, "ok"},
        {{false, 960, 40, 40, 2},
         "40 of 1000 samples lost because this computer did not run the host in time (right "
         "after 2 blocks it was late for); the drivers lost none",
         true, "samples lost: this computer did not run the host in time (the drivers lost none)"},
        {{false, 960, 40, 30, 2},
         "NOT bit for bit: 960 samples checked, 10 lost to the drivers, 30 more right after 2 "
         "blocks this computer did not run the host in time for",
         false, "FAILED"},
        {{true, 960, 40, 0, 0}, "NOT bit for bit: 960 samples checked, 40 lost to the drivers",
         false, "FAILED"},
        {{false, 0, 0, 0, 0}, "NOT bit for bit: nothing came back", false, "FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio);
        Report report(false);
        ReportAudio(report, c.figures, JudgeAudio(c.figures));
        testing::internal::CaptureStdout();
        report.Print();
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_NE(text.find(Format("%-20s %s\n", "audio", c.audio)), std::string::npos) << text;
        EXPECT_EQ(text.find("advice  ") != std::string::npos, c.advice) << text;
        EXPECT_NE(text.find(Format("%-20s %s\n", "result", c.result)), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace brindlebox
