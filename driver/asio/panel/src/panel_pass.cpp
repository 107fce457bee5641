#include "driver/asio/panel/panel_pass.h"

#include <algorithm>

namespace {

// How far apart two tick counts are, either way round and across the wrap.
std::uint32_t TickDistance(std::uint32_t a, std::uint32_t b) {
    return std::min<std::uint32_t>(a - b, b - a);
}

// a is a later time than b (across the wrap: less than half the counter's range later).
bool IsLater(std::uint32_t a, std::uint32_t b) {
    return a != b && a - b < 0x80000000u;
}

std::int64_t VersionNumber(const MX4_version_t& v) {
    return std::int64_t{v.major} * 100 + v.minor;
}

}  // namespace

bool StartPanelPass(PanelPassState& pass, std::uint32_t now) {
    if (pass.passMade && now - pass.lastTick <= kPanelPassPeriodMs) return false;
    pass.passMade = true;
    pass.lastTick = now;
    return true;
}

std::int32_t NextSearchStep(std::int32_t searchStep) {
    const std::int32_t next = (searchStep + 1) % kSearchStepCount;
    return next < 0 ? 0 : next;
}

PanelActivity RecentActivity(bool blockSeen, std::uint32_t lastOtherPortControlStatus,
                             std::uint32_t lastFirmwareUpdate, std::uint32_t now) {
    if (!blockSeen) return {false, false, true};
    return {
        true,
        lastOtherPortControlStatus != 0 && now - lastOtherPortControlStatus < kOtherPortRecentMs,
        now - lastFirmwareUpdate < kFirmwareRecentMs};
}

PanelPassPlan PlanPanelPass(PanelPassState& pass, const PanelPassFacts& f) {
    PanelPassPlan plan;
    if (!f.monitorHasDevice || !f.bootQuerySucceeded) return plan;
    plan.isConnected = true;
    plan.bootMode = f.isBootDevice;
    plan.activity =
        RecentActivity(f.blockSeen, f.lastOtherPortControlStatus, f.lastFirmwareUpdate, f.now);
    if (f.isBootDevice) {
        if (!pass.bootModeSeen) {
            pass.bootModeSeen = true;
            pass.rememberedOtherPortTime = f.blockSeen ? f.lastOtherPortControlStatus : 0;
            pass.rememberedFirmwareTime = f.blockSeen ? f.lastFirmwareUpdate : 0;
            plan.closeAndSleepMs = kBootModeFirstSeenSleepMs;
            plan.bootModeFirstSeen = true;
            return plan;
        }
        if (f.blockSeen && !plan.activity.otherPortRecent && !plan.activity.firmwareRecent &&
            !pass.automaticUpdateTried) {
            plan.startAutomaticUpdate = true;
            pass.automaticUpdateTried = true;
        }
    } else {
        if (pass.bootModeSeen) plan.closeAndSleepMs = kBootModeLeftSleepMs;
        pass.bootModeSeen = false;
        pass.automaticUpdateTried = false;
        plan.readPortStatus = true;
    }
    plan.readVersions = f.blockSeen;
    return plan;
}

PanelTimesWriteBack PlanTimesWriteBack(const PanelPassState& pass, bool blockSeen,
                                       std::uint32_t lastOtherPortControlStatus,
                                       std::uint32_t lastFirmwareUpdate) {
    PanelTimesWriteBack w;
    if (!blockSeen || lastOtherPortControlStatus != 0) return w;
    if (pass.rememberedOtherPortTime != 0) {
        w.writeOtherPortTime = true;
        w.lastOtherPortControlStatus = pass.rememberedOtherPortTime;
    }
    if (pass.rememberedFirmwareTime != 0 &&
        (lastFirmwareUpdate == 0 || IsLater(pass.rememberedFirmwareTime, lastFirmwareUpdate))) {
        w.writeFirmwareTime = true;
        w.lastFirmwareUpdate = pass.rememberedFirmwareTime;
    }
    return w;
}

PanelVersions DecideVersions(const PanelVersions& shown, const PanelPassPlan& plan,
                             const PanelVersionReads& reads) {
    PanelVersions v = shown;
    if (reads.deviceRead) v.deviceFirmwareVersion = reads.device;
    if (reads.embeddedRead) v.embeddedFirmwareVersion = reads.embedded;
    if (reads.deviceRead && reads.embeddedRead)
        v.isUpdateAvailable = (plan.bootMode && !plan.activity.otherPortRecent) ||
                              VersionNumber(reads.device) < VersionNumber(reads.embedded);
    return v;
}

PanelRepaintDecision DecideRepaint(const PanelRepaintFacts& f) {
    if (f.repaintPending && TickDistance(f.now, f.firstChangeTime) > kRepaintDelayMs)
        return {true, true, false};
    if (f.passMade || f.controlsRequested || !f.isConnected || f.isUpdating)
        return {true, false, false};
    return {false, false, true};
}
