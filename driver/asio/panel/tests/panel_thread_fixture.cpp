#include "driver/asio/panel/tests/panel_thread_fixture.h"

#include "driver/asio/asio/com_base.h"
#include "driver/asio/control/panel_decoder.h"
#include "driver/shared/device_messages.h"
#include "platform/win32/sync.h"

namespace paneltest {
namespace {

void ResetSharedState() {
    PanelSharedState& s = uPanelSharedState();
    s.isConnected = false;
    s.currentPage = kPagePreferences;
    s.isUpdating = false;
    s.updateProgress = 0;
    s.isUpdateAvailable = false;
    s.deviceFirmwareVersion.Store({});
    s.embeddedFirmwareVersion.Store({});
    s.portStatus.Store({});
    s.searchStep = 0;
    s.stopPanelThread = false;
    s.statusBlockRefreshWanted = false;
}

void ResetDecoderState() {
    ControlPanelHidiState& d = uControlPanelHidiState();
    for (auto& v : d.controlValues) v = 0;
    for (auto& v : d.separateValues) v = 0;
    for (auto& v : d.noteStates) v = 0;
    d.currentControlPoint = kControlPointUnknown;
    d.allControlsRequestTime = 0;
    d.repaintPending = false;
    d.firstChangeTime = 0;
}

}  // namespace

void InvalidationJournal::Record(void* context, HWND window) {
    auto* journal = static_cast<InvalidationJournal*>(context);
    Invalidation entry;
    entry.tick = GetTickCount();
    entry.window = window;
    ReadPanelSharedState(entry.state);
    std::lock_guard guard(journal->lock_);
    journal->entries_.push_back(entry);
    journal->count_.store(journal->entries_.size(), std::memory_order_release);
}

std::vector<Invalidation> InvalidationJournal::Copy() const {
    std::lock_guard guard(lock_);
    return entries_;
}

void PanelThreadTest::SetUp() {
    controltest::MixerMachineTest::SetUp();
    ResetSharedState();
    ResetDecoderState();
    MonitorCloseRequest = false;
    ASSERT_EQ(marlasio::CBaseObject::LiveObjectCount().load(), 0);
}

void PanelThreadTest::TearDown() {
    if (started_) StopThread();
    EXPECT_FALSE(uIsPanelThreadLive());
    EXPECT_TRUE(uReleasePanelDeviceHandle());
    EXPECT_EQ(marlasio::CBaseObject::LiveObjectCount().load(), 0);
    ResetSharedState();
    controltest::MixerMachineTest::TearDown();
}

void PanelThreadTest::StartThread() {
    PanelThreadStart start;
    start.window = Window();
    start.invalidate = &InvalidationJournal::Record;
    start.invalidateContext = &invalidations_;
    start.liveObjects = &marlasio::CBaseObject::LiveObjectCount();
    ASSERT_TRUE(uStartPanelThread(start));
    started_ = true;
}

void PanelThreadTest::StopThread() {
    uRequestPanelThreadStop();
    EXPECT_TRUE(uWaitForPanelThreadEnd(kPanelThreadStopWaitMs));
    started_ = false;
}

bool PanelThreadTest::WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs,
                                DWORD pollMs) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(pollMs);
    }
    return true;
}

bool PanelThreadTest::PanelHandleHoldsDevice() {
    return uWrapperHoldsDevice(uPanelDeviceHandleIfOpen());
}

void PanelThreadTest::AskMixerIntoBootMode() {
    ASSERT_TRUE(Block());
    ASSERT_TRUE(SendValueMessage(probe_, isopump::kMsgBootDevice, isopump::kModeSet, 1, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return mixer_->Status().bootDevice; }, 1000));
}

void PanelThreadTest::RunPastStartUp() {
    const DWORD now = GetTickCount();
    if (now <= 10000) Sleep(10001 - now);
}

int PanelThreadTest::AllControlsRequests() {
    const std::vector<std::uint8_t> request = {0xF0, 0x17, 0x04, 0xF7};
    int count = 0;
    for (const auto& message : HidiOut())
        if (message == request) ++count;
    return count;
}

}  // namespace paneltest
