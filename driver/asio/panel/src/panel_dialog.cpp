// The control panel's window: construction, initialisation, input and closing.
#include "driver/asio/panel/panel_dialog.h"

#include <cstdio>
#include <variant>

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/include/mx4.h"
#include "driver/asio/panel/panel_clicks.h"
#include "driver/asio/panel/panel_dialog_fonts.h"
#include "driver/asio/panel/panel_drag.h"
#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_shared.h"
#include "driver/asio/panel/panel_texts.h"
#include "driver/asio/panel/panel_thread.h"

namespace {

// The panel thread's invalidation: the whole window, without erasing. It waits for nothing.
void InvalidateWholeWindow(void*, HWND window) {
    ::InvalidateRect(window, nullptr, FALSE);
}

constexpr int kDropdownCount = static_cast<int>(DeckColumnTable.size());

}  // namespace

BEGIN_MESSAGE_MAP(AAsioSetupDialog, CDialog)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_LBUTTONDOWN()
    ON_WM_MOUSEMOVE()
    ON_WM_TIMER()
    ON_CONTROL(CBN_SELENDOK, 300, &AAsioSetupDialog::OnSelEndOk300)
    ON_CONTROL(CBN_SELENDOK, 301, &AAsioSetupDialog::OnSelEndOk301)
    ON_CONTROL(CBN_SELENDOK, 302, &AAsioSetupDialog::OnSelEndOk302)
    ON_CONTROL(CBN_SELENDOK, 303, &AAsioSetupDialog::OnSelEndOk303)
    ON_CBN_CLOSEUP(300, &AAsioSetupDialog::OnCloseUp300)
    ON_CBN_CLOSEUP(301, &AAsioSetupDialog::OnCloseUp301)
    ON_CBN_CLOSEUP(302, &AAsioSetupDialog::OnCloseUp302)
    ON_CBN_CLOSEUP(303, &AAsioSetupDialog::OnCloseUp303)
    ON_CBN_CLOSEUP(400, &AAsioSetupDialog::OnCloseUpNone)
    ON_CBN_CLOSEUP(401, &AAsioSetupDialog::OnCloseUpNone)
END_MESSAGE_MAP()

AAsioSetupDialog::AAsioSetupDialog(HMODULE module, std::atomic<LONG>* liveObjects)
    : CDialog(kPanelDialogTemplate), module_(module), liveObjects_(liveObjects) {
    // A missing image stays empty and is drawn as nothing.
    for (std::size_t i = 0; i < PanelImageTable.size(); ++i)
        images_[i].Load(static_cast<UINT>(PanelImageTable[i].image), "PNG", module_);
    device_ = uPanelDeviceHandle();
    // The four dropdown hosts are members; their windows are made in OnInitDialog.
}

AAsioSetupDialog::~AAsioSetupDialog() = default;

BOOL AAsioSetupDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(kPanelWindowTitle);
    if (HICON icon = ::LoadIconA(module_, MAKEINTRESOURCEA(kPanelIconGroup)))
        SetIcon(icon, FALSE);
    else
        uDebugLog(1, "Control panel icon %d not found", kPanelIconGroup);

    if (!dropdownFont_.CreatePointFont(80, kPanelFontFamily))
        uDebugLog(1, "Control panel dropdown font not created");
    fonts_ = std::make_unique<Fonts>();

    // The client area the size of the backgrounds, the window where it is.
    CRect windowRect;
    CRect client;
    GetWindowRect(windowRect);
    GetClientRect(client);
    SetWindowPos(nullptr, 0, 0, windowRect.Width() - client.Width() + kPanelClientWidth,
                 windowRect.Height() - client.Height() + kPanelClientHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    PanelThreadStart start;
    start.window = m_hWnd;
    start.invalidate = &InvalidateWholeWindow;
    start.liveObjects = liveObjects_;
    threadStarted_ = uStartPanelThread(start) != FALSE;

    CreateDropdownHosts();
    window_ = OpenPanelWindow(uGetBufferSizeMillisecs());
    return TRUE;
}

void AAsioSetupDialog::CreateDropdownHosts() {
    for (int k = 0; k < kDropdownCount; ++k) {
        AComboBoxColorOverride& host = hosts_[k];
        const PanelRect field = DropdownRect(DeckColumnTable[k]);
        host.SetFont(&dropdownFont_);
        const CRect rect(field.left, field.top, field.right, field.bottom);
        if (!host.Create(CBS_DROPDOWNLIST | WS_VSCROLL, rect, this,
                         static_cast<UINT>(DeckColumnTable[k].dropdownHost))) {
            uDebugLog(1, "Dropdown host %d not created", DeckColumnTable[k].dropdownHost);
            continue;
        }
        host.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(dropdownFont_.GetSafeHandle()),
                         FALSE);
        host.LimitList();
        // The closed field ends at the box's bottom; the list may be as tall as it needs.
        CRect made;
        host.GetWindowRect(made);
        host.MoveWindow(field.left, field.bottom - made.Height(), field.right - field.left,
                        made.Height() + kDropdownListHeight, FALSE);
        for (std::int32_t i = 0; i < 16; ++i) host.AddString(PhonoSensitivityText(i).c_str());
        CDC* dc = host.GetDC();
        if (!dc) {
            uDebugLog(1, "Failed to retrieve combo box dc");
            continue;
        }
        dc->SelectObject(&dropdownFont_);
        const CSize mg = dc->GetTextExtent("Mg", 2);
        host.ReleaseDC(dc);
        host.SetItemHeight(0, static_cast<UINT>(mg.cy));
    }
}

void AAsioSetupDialog::OnLButtonDown(UINT, CPoint point) {
    PanelState state;
    ReadPanelSharedState(state);
    Carry(PanelClick(window_, state, {point.x, point.y}));
}

void AAsioSetupDialog::OnMouseMove(UINT flags, CPoint point) {
    PanelState state;
    ReadPanelSharedState(state);
    Carry(PanelMouseMove(window_, state, {point.x, point.y}, (flags & MK_LBUTTON) != 0));
}

void AAsioSetupDialog::OnTimer(UINT_PTR id) {
    if (id != kFaderTimerId) return;
    PanelState state;
    ReadPanelSharedState(state);
    Carry(PanelApplyFaders(window_, state, uGetBufferSizeMillisecs()));
}

void AAsioSetupDialog::OnDropdownClosed(int column) {
    const bool chosen = listChosen_[static_cast<std::size_t>(column)];
    listChosen_[static_cast<std::size_t>(column)] = false;
    if (!chosen) {
        // Cancelled: the next paint shows the mixer's value in the box again.
        Invalidate(FALSE);
        return;
    }
    Carry(PanelDropdownClosed(DeckColumnTable[column].dropdownHost, hosts_[column].GetCurSel()));
}

BOOL AAsioSetupDialog::OnEraseBkgnd(CDC*) {
    return TRUE;
}

void AAsioSetupDialog::OnCancel() {
    Close(IDCANCEL);
}

void AAsioSetupDialog::OnOK() {
    Close(IDOK);
}

void AAsioSetupDialog::Close(int result) {
    if (closing_) return;
    closing_ = true;
    Carry(PanelClose(window_));
    if (threadStarted_) {
        uRequestPanelThreadStop();
        // Waits on beyond the time-out while a firmware update runs, so the thread never
        // outlives the window's state; FALSE has been logged.
        uWaitForPanelThreadEnd(kPanelThreadStopWaitMs);
        threadStarted_ = false;
    }
    EndDialog(result);
}

void AAsioSetupDialog::Carry(const PanelActions& actions) {
    ControlPanelHidiState& decoder = uControlPanelHidiState();
    PanelSharedState& shared = uPanelSharedState();
    // get_if rather than visit: nothing here may throw across the window's procedure.
    for (const PanelAction& action : actions) {
        if (const auto* a = std::get_if<PanelSendControlChange>(&action)) {
            MX4_send_control_change(device_, a->controller, a->value);
        } else if (const auto* a = std::get_if<PanelSetControlValue>(&action)) {
            decoder.controlValues[a->controller].store(a->value, std::memory_order_relaxed);
        } else if (const auto* a = std::get_if<PanelSetLevelValue>(&action)) {
            decoder.separateValues[static_cast<std::size_t>(a->level)].store(
                a->value, std::memory_order_relaxed);
        } else if (const auto* a = std::get_if<PanelSetPage>(&action)) {
            shared.currentPage.store(a->page, std::memory_order_relaxed);
        } else if (const auto* a = std::get_if<PanelOpenDropdown>(&action)) {
            hosts_[static_cast<std::size_t>(a->column)].ShowDropDown(TRUE);
        } else if (const auto* a = std::get_if<PanelStoreBeatClockReceive>(&action)) {
            uSetBeatClockPassThroughReceive(a->on);
        } else if (const auto* a = std::get_if<PanelStoreBeatClockSend>(&action)) {
            uSetBeatClockPassThroughSend(a->on);
        } else if (std::holds_alternative<PanelStartFirmwareUpdate>(action)) {
            shared.updateProgress.store(0, std::memory_order_relaxed);
            shared.isUpdating.store(true, std::memory_order_release);
        } else if (std::holds_alternative<PanelApplyFadersNow>(action)) {
            PanelState state;
            ReadPanelSharedState(state);
            Carry(PanelApplyFaders(window_, state, uGetBufferSizeMillisecs()));
        } else if (const auto* a = std::get_if<PanelStartFaderTimer>(&action)) {
            SetTimer(kFaderTimerId, a->periodMs, nullptr);
        } else if (std::holds_alternative<PanelStopFaderTimer>(action)) {
            KillTimer(kFaderTimerId);
        } else if (const auto* a = std::get_if<PanelSetBufferMillisecs>(&action)) {
            MX4_set_buffer_millisecs(device_, a->milliseconds);
        } else if (const auto* a = std::get_if<PanelStoreBufferSize>(&action)) {
            uSetBufferSizeMillisecs(a->milliseconds);
        } else if (const auto* a = std::get_if<PanelInvalidateRect>(&action)) {
            const CRect r(a->rect.left, a->rect.top, a->rect.right, a->rect.bottom);
            InvalidateRect(r, FALSE);
        } else if (std::holds_alternative<PanelInvalidateWindow>(action)) {
            Invalidate(FALSE);
        } else if (const auto* a = std::get_if<PanelLog>(&action)) {
            uDebugLog(a->level, "%s", a->text.c_str());
        }
    }
}
