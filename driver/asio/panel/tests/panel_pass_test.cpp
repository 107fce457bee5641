// The background thread's decisions: the once-a-second pass through connection and boot mode,
// the write-back of the status block's times, the versions and the repaint pacing.
#include "driver/asio/panel/panel_pass.h"

#include <gtest/gtest.h>

namespace {

TEST(PanelPassTest, PassesComeOnceASecondAcrossTheWrap) {
    PanelPassState pass;
    EXPECT_TRUE(StartPanelPass(pass, 0));  // the first at once
    EXPECT_FALSE(StartPanelPass(pass, 1000));
    EXPECT_TRUE(StartPanelPass(pass, 1001));
    pass.lastTick = 0xFFFFFF00u;
    EXPECT_FALSE(StartPanelPass(pass, 0x000002E8u));  // 1000 ms later, across the wrap
    EXPECT_TRUE(StartPanelPass(pass, 0x000002E9u));
    EXPECT_EQ(pass.lastTick, 0x000002E9u);
}

TEST(PanelPassTest, TheSearchingLampStepsThroughFourteen) {
    EXPECT_EQ(NextSearchStep(0), 1);
    EXPECT_EQ(NextSearchStep(13), 0);
}

TEST(PanelPassTest, RecentActivityUsesUnsignedTickDifferences) {
    struct Case {
        std::uint32_t other;
        std::uint32_t firmware;
        std::uint32_t now;
        bool otherRecent;
        bool firmwareRecent;
    };
    const Case cases[] = {
        {0, 0, 500000, false, false},                // no other host; no update
        {380001, 490001, 500000, true, true},        // 119999 and 9999 ms ago
        {380000, 490000, 500000, false, false},      // 120000 and 10000 ms ago
        {0xFFFFFF00u, 0xFFFFFF00u, 50, true, true},  // 306 ms ago, across the wrap
        {0xFFFE0000u, 0xFFFF0000u, 0x00010000u, false, false},
        {0, 0, 9999, false, true},  // within 10 s of the start
    };
    for (const Case& c : cases) {
        const PanelActivity a = RecentActivity(true, c.other, c.firmware, c.now);
        EXPECT_TRUE(a.blockSeen);
        EXPECT_EQ(a.otherPortRecent, c.otherRecent) << c.other << " at " << c.now;
        EXPECT_EQ(a.firmwareRecent, c.firmwareRecent) << c.firmware << " at " << c.now;
    }
    // No block: nothing may start an update.
    const PanelActivity none = RecentActivity(false, 0, 0, 500000);
    EXPECT_FALSE(none.otherPortRecent);
    EXPECT_TRUE(none.firmwareRecent);
}

PanelPassFacts Connected(bool boot, std::uint32_t now = 1000000) {
    PanelPassFacts f;
    f.monitorHasDevice = true;
    f.bootQuerySucceeded = true;
    f.isBootDevice = boot;
    f.blockSeen = true;
    f.now = now;
    return f;
}

TEST(PanelPassTest, NoDeviceOrAFailedBootQueryIsNotConnected) {
    PanelPassState pass;
    PanelPassFacts f = Connected(false);
    f.monitorHasDevice = false;
    EXPECT_FALSE(PlanPanelPass(pass, f).isConnected);
    f = Connected(false);
    f.bootQuerySucceeded = false;
    const PanelPassPlan plan = PlanPanelPass(pass, f);
    EXPECT_FALSE(plan.isConnected);
    EXPECT_FALSE(plan.readPortStatus);
    EXPECT_FALSE(plan.readVersions);
}

TEST(PanelPassTest, AConnectedMixerGetsItsPortStatusAndVersionsRead) {
    PanelPassState pass;
    const PanelPassPlan plan = PlanPanelPass(pass, Connected(false));
    EXPECT_TRUE(plan.isConnected);
    EXPECT_FALSE(plan.bootMode);
    EXPECT_EQ(plan.closeAndSleepMs, 0u);
    EXPECT_TRUE(plan.readPortStatus);
    EXPECT_TRUE(plan.readVersions);
    EXPECT_FALSE(plan.startAutomaticUpdate);
}

TEST(PanelPassTest, BootModeUpdatesByItselfOncePerEpisode) {
    PanelPassState pass;
    PanelPassFacts boot = Connected(true);
    boot.lastOtherPortControlStatus = 1234;
    boot.lastFirmwareUpdate = 5678;

    // First seen: the times are remembered, the handle closed, then a 5 s pause; nothing else.
    PanelPassPlan plan = PlanPanelPass(pass, boot);
    EXPECT_TRUE(plan.isConnected);
    EXPECT_TRUE(plan.bootModeFirstSeen);
    EXPECT_EQ(plan.closeAndSleepMs, 5000u);
    EXPECT_FALSE(plan.readVersions);
    EXPECT_FALSE(plan.readPortStatus);
    EXPECT_FALSE(plan.startAutomaticUpdate);
    EXPECT_EQ(pass.rememberedOtherPortTime, 1234u);
    EXPECT_EQ(pass.rememberedFirmwareTime, 5678u);

    // Waiting, nothing recent: the update starts; its failure leaves the retry to the button.
    boot.now += 6000;
    plan = PlanPanelPass(pass, boot);
    EXPECT_FALSE(plan.bootModeFirstSeen);
    EXPECT_EQ(plan.closeAndSleepMs, 0u);
    EXPECT_TRUE(plan.startAutomaticUpdate);
    EXPECT_TRUE(plan.readVersions);
    EXPECT_FALSE(plan.readPortStatus);
    boot.now += 3000;
    EXPECT_FALSE(PlanPanelPass(pass, boot).startAutomaticUpdate);

    // Out of boot mode: close, wait 3 s, read the port status; the episode is over.
    plan = PlanPanelPass(pass, Connected(false, boot.now + 1000));
    EXPECT_EQ(plan.closeAndSleepMs, 3000u);
    EXPECT_TRUE(plan.readPortStatus);
    EXPECT_EQ(PlanPanelPass(pass, Connected(false)).closeAndSleepMs, 0u);

    // The next episode starts with its first-seen pause and may update by itself again.
    EXPECT_TRUE(PlanPanelPass(pass, boot).bootModeFirstSeen);
    EXPECT_TRUE(PlanPanelPass(pass, boot).startAutomaticUpdate);
}

TEST(PanelPassTest, BootModeWaitsForTheOtherHostAndForOtherUpdates) {
    struct Case {
        bool blockSeen;
        std::uint32_t otherAgo;     // 0: no other-port time
        std::uint32_t firmwareAgo;  // how long ago lastFirmwareUpdate lies
        bool starts;
    };
    const std::uint32_t now = 1000000;
    for (Case c : {Case{true, 0, 20000, true}, Case{true, 60000, 20000, false},
                   Case{true, 130000, 20000, true}, Case{true, 0, 5000, false},
                   Case{false, 0, 20000, false}}) {
        PanelPassState pass;
        PanelPassFacts f = Connected(true, now);
        f.blockSeen = c.blockSeen;
        f.lastOtherPortControlStatus = c.otherAgo ? now - c.otherAgo : 0;
        f.lastFirmwareUpdate = now - c.firmwareAgo;
        PlanPanelPass(pass, f);  // first seen
        const PanelPassPlan plan = PlanPanelPass(pass, f);
        EXPECT_EQ(plan.startAutomaticUpdate, c.starts)
            << "block " << c.blockSeen << " other " << c.otherAgo << " firmware " << c.firmwareAgo;
        EXPECT_EQ(plan.readVersions, c.blockSeen);
    }
}

TEST(PanelPassTest, TheWriteBackNeverReplacesANewerTime) {
    struct Case {
        bool blockSeen;
        std::uint32_t remOther, remFirmware;  // remembered when boot mode was first seen
        std::uint32_t other, firmware;        // in the block after the pause
        bool writeOther;
        bool writeFirmware;
    };
    const Case cases[] = {
        {true, 1000, 2000, 0, 0, true, true},              // a fresh block gets both
        {true, 1000, 2000, 0, 2500, true, false},          // a newer firmware time stays
        {true, 1000, 2000, 0, 1500, true, true},           // an older one is replaced
        {true, 1000, 0xFFFFFF00u, 0, 0x100, true, false},  // newer across the wrap
        {true, 0, 0, 0, 0, false, false},                  // nothing was remembered
        {true, 1000, 2000, 900, 0, false, false},          // the block kept its times
        {false, 1000, 2000, 0, 0, false, false},           // no block
    };
    for (const Case& c : cases) {
        PanelPassState pass;
        pass.rememberedOtherPortTime = c.remOther;
        pass.rememberedFirmwareTime = c.remFirmware;
        const PanelTimesWriteBack w = PlanTimesWriteBack(pass, c.blockSeen, c.other, c.firmware);
        EXPECT_EQ(w.writeOtherPortTime, c.writeOther) << c.other << "/" << c.firmware;
        EXPECT_EQ(w.writeFirmwareTime, c.writeFirmware) << c.other << "/" << c.firmware;
        if (w.writeOtherPortTime) {
            EXPECT_EQ(w.lastOtherPortControlStatus, c.remOther);
        }
        if (w.writeFirmwareTime) {
            EXPECT_EQ(w.lastFirmwareUpdate, c.remFirmware);
        }
    }
}

TEST(PanelPassTest, VersionsDecideWhetherAnUpdateIsAvailable) {
    const MX4_version_t v102{1, 2, 0, 0};
    const MX4_version_t v103{1, 3, 0, 0};
    const MX4_version_t v200{2, 0, 0, 0};
    struct Case {
        bool bootMode;
        bool otherRecent;
        MX4_version_t device;
        bool available;
    };
    for (Case c : {Case{false, false, v102, true}, Case{false, false, v103, false},
                   Case{false, false, v200, false}, Case{true, false, v200, true},
                   Case{true, true, v200, false}, Case{true, true, v102, true}}) {
        PanelPassPlan plan;
        plan.bootMode = c.bootMode;
        plan.activity.otherPortRecent = c.otherRecent;
        const PanelVersions v = DecideVersions({}, plan, {true, c.device, true, v103});
        EXPECT_EQ(v.isUpdateAvailable, c.available)
            << c.device.major << "." << c.device.minor << " boot " << c.bootMode;
        // The records are packed: their fields are read by value.
        EXPECT_EQ(std::uint32_t{v.deviceFirmwareVersion.minor}, std::uint32_t{c.device.minor});
        EXPECT_EQ(std::uint32_t{v.embeddedFirmwareVersion.minor}, 3u);
    }
}

TEST(PanelPassTest, AFailedVersionReadChangesNothingItWouldDecide) {
    PanelVersions shown{{1, 2, 0, 0}, {1, 3, 0, 0}, true};
    PanelPassPlan plan;
    const PanelVersions v = DecideVersions(shown, plan, {false, {0, 0, 0, 0}, true, {1, 3, 0, 0}});
    EXPECT_EQ(std::uint32_t{v.deviceFirmwareVersion.minor}, 2u);
    EXPECT_TRUE(v.isUpdateAvailable);
}

TEST(PanelPassTest, RepaintsComeNoSoonerThan200MsAfterTheFirstChange) {
    struct Case {
        PanelRepaintFacts facts;
        PanelRepaintDecision decision;
    };
    const PanelRepaintDecision kPaced{true, true, false};
    const PanelRepaintDecision kPaint{true, false, false};
    const PanelRepaintDecision kSleep{false, false, true};
    const Case cases[] = {
        {{10200, true, 10000, false, false, true, false}, kSleep},  // exactly 200 ms
        {{10201, true, 10000, false, false, true, false}, kPaced},
        {{9799, true, 10000, false, false, true, false}, kPaced},  // the change stamped later
        {{0x00000064u, true, 0xFFFFFFF0u, false, false, true, false}, kSleep},  // 116 ms, wrap
        {{0x000000F0u, true, 0xFFFFFFF0u, false, false, true, false}, kPaced},  // 256 ms
        {{10100, true, 10000, true, false, true, false}, kPaint},               // the pass was made
        {{10100, false, 0, false, true, true, false}, kPaint},    // all controls requested
        {{10100, false, 0, false, false, false, false}, kPaint},  // no mixer: searching
        {{10100, false, 0, false, false, true, true}, kPaint},    // updating
        {{10100, false, 0, false, false, true, false}, kSleep},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideRepaint(c.facts), c.decision)
            << c.facts.now << " first change " << c.facts.firstChangeTime;
}

}  // namespace
