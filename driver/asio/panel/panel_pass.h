// The decisions of the control panel's background thread: its once-a-second pass (is the
// mixer connected, is it waiting in boot mode, should an update start by itself, which
// versions and port status to read), the write-back of the times a boot-mode restart wipes,
// and the pacing of the window's repaints.
//
// The thread gathers the facts (device queries, the shared status block, the tick count) and
// carries out the plan; these functions only decide. Tick counts are 32-bit milliseconds that
// wrap after about 49.7 days; "how long ago" is always the unsigned difference now - then.
#pragma once

#include <cstdint>

#include "driver/asio/include/mx4.h"

inline constexpr std::uint32_t kPanelPassPeriodMs = 1000;
inline constexpr std::uint32_t kPanelTurnSleepMs = 400;
inline constexpr std::uint32_t kOtherPortRecentMs = 120000;
inline constexpr std::uint32_t kFirmwareRecentMs = 10000;
inline constexpr std::uint32_t kBootModeFirstSeenSleepMs = 5000;
inline constexpr std::uint32_t kBootModeLeftSleepMs = 3000;
inline constexpr std::uint32_t kFailedUpdateSleepMs = 1000;
inline constexpr std::uint32_t kRepaintDelayMs = 200;
inline constexpr std::int32_t kSearchStepCount = 14;

// The thread's own state between passes.
struct PanelPassState {
    bool passMade = false;
    std::uint32_t lastTick = 0;
    // The mixer was found in boot mode and its device handle has been closed once for that.
    bool bootModeSeen = false;
    // The update that boot mode starts by itself has been started in this boot-mode episode
    // (until the mixer is seen out of boot mode); a failed one is retried from the firmware
    // button, not again and again by itself.
    bool automaticUpdateTried = false;
    // The status block's times when boot mode was first seen (0 without a block).
    std::uint32_t rememberedOtherPortTime = 0;
    std::uint32_t rememberedFirmwareTime = 0;
};

// Whether a pass is due at now: the first at once (the window shows "not connected" until
// then), later ones when more than 1000 ms have passed since the last. A due pass records now.
bool StartPanelPass(PanelPassState& pass, std::uint32_t now);

// The lamp the searching animation lights next: one step a pass, 0 to 13.
std::int32_t NextSearchStep(std::int32_t searchStep);

// What the shared status block says about other users of the mixer.
struct PanelActivity {
    bool blockSeen = false;
    // lastOtherPortControlStatus is not 0 and less than 120000 ms ago: a host is active on the
    // other USB port.
    bool otherPortRecent = false;
    // lastFirmwareUpdate is less than 10000 ms ago: a firmware update is (or was just) running
    // somewhere. As in the updater's own guard, 0 counts as a time too (so within 10 s of the
    // system's start the firmware counts as recent and no update can start).
    bool firmwareRecent = false;
};
// Without a block the firmware counts as recent (no update starts) and the other port as not.
PanelActivity RecentActivity(bool blockSeen, std::uint32_t lastOtherPortControlStatus,
                             std::uint32_t lastFirmwareUpdate, std::uint32_t now);

// The facts of one pass, gathered in this order; the later ones are not looked at when an
// earlier one ends the pass (no device: no boot-mode query; failed query: no block).
struct PanelPassFacts {
    bool monitorHasDevice = false;  // MonitorDeviceMissing is clear
    bool bootQuerySucceeded = false;
    bool isBootDevice = false;
    // The status block (refreshed first when the mixer is not in boot mode) and its times.
    bool blockSeen = false;
    std::uint32_t lastOtherPortControlStatus = 0;
    std::uint32_t lastFirmwareUpdate = 0;
    // The tick count read after the block's times, so a time written just before it is never
    // "in the future".
    std::uint32_t now = 0;
};

// What the thread does with one pass.
struct PanelPassPlan {
    // The new isConnected; when false the all-controls protocol forgets its request.
    bool isConnected = false;
    bool bootMode = false;
    // For the log line of the block's times (when the block was seen) and the versions.
    PanelActivity activity{};
    // Close the handle's device handle and then sleep this long (0: neither).
    std::uint32_t closeAndSleepMs = 0;
    // Boot mode seen for the first time: after the sleep, write the remembered times back
    // (PlanTimesWriteBack) and start the next turn at once, skipping the rest of this one.
    bool bootModeFirstSeen = false;
    // Read portStatus with MX4_get_usb_port_status (after the sleep, if any).
    bool readPortStatus = false;
    // Set updateProgress to 0 and isUpdating: the update starts in this turn.
    bool startAutomaticUpdate = false;
    // Read both firmware versions and decide isUpdateAvailable (DecideVersions).
    bool readVersions = false;
};
PanelPassPlan PlanPanelPass(PanelPassState& pass, const PanelPassFacts& facts);

// What to write back into the status block after the boot-mode pause, given what it holds
// now. Only a block that shows no other-port time (the mixer's restart made it afresh) gets
// the remembered times, and a time is never replaced by an older one (another process may have
// written a newer firmware time meanwhile).
struct PanelTimesWriteBack {
    bool writeOtherPortTime = false;
    std::uint32_t lastOtherPortControlStatus = 0;
    bool writeFirmwareTime = false;
    std::uint32_t lastFirmwareUpdate = 0;
};
PanelTimesWriteBack PlanTimesWriteBack(const PanelPassState& pass, bool blockSeen,
                                       std::uint32_t lastOtherPortControlStatus,
                                       std::uint32_t lastFirmwareUpdate);

// The versions read in a pass and what the window shows. A read that failed changes neither
// its version nor isUpdateAvailable. Otherwise an update is available when the mixer waits in
// boot mode with no host active on the other port, or when its version (major * 100 + minor)
// is below the built-in image's.
struct PanelVersionReads {
    bool deviceRead = false;
    MX4_version_t device{};
    bool embeddedRead = false;
    MX4_version_t embedded{};
};
struct PanelVersions {
    MX4_version_t deviceFirmwareVersion{};
    MX4_version_t embeddedFirmwareVersion{};
    bool isUpdateAvailable = false;
};
PanelVersions DecideVersions(const PanelVersions& shown, const PanelPassPlan& plan,
                             const PanelVersionReads& reads);

// The repaint pacing at the end of a turn. A change reported by the mixer repaints the window
// once more than 200 ms have passed since the first change (then the pending mark is cleared
// and now becomes the first-change time); otherwise the window is repainted when the turn made
// the pass or an all-controls request, without a mixer (the searching lamp) and during an
// update. When none of these holds the thread sleeps 400 ms and starts the next turn.
struct PanelRepaintFacts {
    std::uint32_t now = 0;
    bool repaintPending = false;
    std::uint32_t firstChangeTime = 0;
    bool passMade = false;
    bool controlsRequested = false;
    bool isConnected = false;
    bool isUpdating = false;
};
struct PanelRepaintDecision {
    bool invalidate = false;
    bool clearPending = false;
    bool sleepAndNextTurn = false;
    friend bool operator==(const PanelRepaintDecision&, const PanelRepaintDecision&) = default;
};
PanelRepaintDecision DecideRepaint(const PanelRepaintFacts& facts);
