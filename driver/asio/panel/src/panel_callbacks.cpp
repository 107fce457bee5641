#include "driver/asio/panel/panel_callbacks.h"

#include <atomic>

#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/panel/panel_shared.h"

namespace {

std::atomic<HWND> gWindow{nullptr};
std::atomic<PanelInvalidateFunction> gInvalidate{nullptr};
std::atomic<void*> gInvalidateContext{nullptr};

}  // namespace

void uSetPanelWindow(HWND window, PanelInvalidateFunction invalidate, void* context) {
    gInvalidate.store(invalidate, std::memory_order_relaxed);
    gInvalidateContext.store(context, std::memory_order_relaxed);
    gWindow.store(window, std::memory_order_release);
}

void uClearPanelWindow() {
    gWindow.store(nullptr, std::memory_order_release);
    gInvalidate.store(nullptr, std::memory_order_relaxed);
    gInvalidateContext.store(nullptr, std::memory_order_relaxed);
}

bool uHasPanelWindow() {
    return gWindow.load(std::memory_order_acquire) != nullptr;
}

void uInvalidatePanelWindow() {
    HWND window = gWindow.load(std::memory_order_acquire);
    if (!window) return;
    PanelInvalidateFunction invalidate = gInvalidate.load(std::memory_order_relaxed);
    if (invalidate) invalidate(gInvalidateContext.load(std::memory_order_relaxed), window);
}

void MX4_CALLBACK uPanelPortStatusCallback(const MX4_usb_port_status_t* status) {
    if (!status || !uHasPanelWindow()) return;
    PanelSharedState& shared = uPanelSharedState();
    shared.portStatus.Store(*status);
    if (uControlPanelHidiState().currentControlPoint.load(std::memory_order_relaxed) !=
        kControlPointUnknown)
        shared.statusBlockRefreshWanted.store(true, std::memory_order_release);
    uInvalidatePanelWindow();
}

void MX4_CALLBACK uPanelProgressCallback(const std::uint8_t* percent) {
    if (!percent || !uHasPanelWindow()) return;
    std::atomic<std::int32_t>& progress = uPanelSharedState().updateProgress;
    if (progress.load(std::memory_order_relaxed) == *percent) return;
    progress.store(*percent, std::memory_order_relaxed);
    uInvalidatePanelWindow();
}
