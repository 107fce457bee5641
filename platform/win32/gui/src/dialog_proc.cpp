// The default dialog handling and the dialog manager's keyboard handling.
#include "platform/win32/gui/src/dialog_state.h"
#include "platform/win32/gui/src/window_system.h"
#include "platform/win32/gui/wingdi.h"

using namespace gui::win;

namespace {

// Messages whose answer is the dialog procedure's own result rather than DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
    switch (message) {
        case WM_INITDIALOG:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return true;
        default:
            return false;
    }
}

LRESULT EraseDialog(HWND dialog, HDC dc) {
    auto brush = reinterpret_cast<HBRUSH>(SendMessageA(
        dialog, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(dialog)));
    if (!brush) brush = GetSysColorBrush(COLOR_3DFACE);
    RECT client;
    GetClientRect(dialog, &client);
    FillRect(dc, &client, brush);
    return 1;
}

LRESULT DefaultDialogHandling(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: {
            HWND cancel = GetDlgItem(dialog, IDCANCEL);
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
            return 0;
        }
        case WM_ERASEBKGND:
            return EraseDialog(dialog, reinterpret_cast<HDC>(wParam));
        case WM_SETFONT:
        case WM_GETFONT:
        case DM_GETDEFID:
        case DM_SETDEFID: {
            const auto state = FindDialog(dialog);
            if (!state) return DefWindowProcA(dialog, message, wParam, lParam);
            std::lock_guard guard(DialogLock());
            switch (message) {
                case WM_SETFONT:
                    state->font = reinterpret_cast<HFONT>(wParam);
                    return 0;
                case WM_GETFONT:
                    return reinterpret_cast<LRESULT>(state->font);
                case DM_GETDEFID:
                    return MAKELRESULT(state->defaultId, DC_HASDEFID);
                default:
                    state->defaultId = static_cast<WORD>(wParam);
                    return TRUE;
            }
        }
        default:
            return DefWindowProcA(dialog, message, wParam, lParam);
    }
}

void Command(HWND dialog, WORD id) {
    HWND control = GetDlgItem(dialog, id);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

}  // namespace

extern "C" {

LRESULT WINAPI DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc ? proc(dialog, message, wParam, lParam) : FALSE;
    if (!IsWindow(dialog)) return handled;
    if (AnswersDirectly(message) && (handled || message == WM_INITDIALOG)) return handled;
    if (handled) return GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
    return DefaultDialogHandling(dialog, message, wParam, lParam);
}

// Takes the dialog's and its controls' messages: Enter gives WM_COMMAND with the default
// identifier, Escape WM_COMMAND IDCANCEL (unless the window with the key wants every key, as
// WM_GETDLGCODE tells); everything else is translated and dispatched. FALSE for a message of
// another window.
BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg) return FALSE;
    {
        Locked guard;
        const Window* d = Find(dialog);
        if (!d || !msg->hwnd || !IsSelfOrDescendant(d, msg->hwnd)) return FALSE;
    }
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        const LRESULT code =
            SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        if (!(code & DLGC_WANTALLKEYS)) {
            if (msg->wParam == VK_ESCAPE) {
                Command(dialog, IDCANCEL);
            } else {
                const LRESULT id = SendMessageA(dialog, DM_GETDEFID, 0, 0);
                Command(dialog, HIWORD(id) == DC_HASDEFID ? LOWORD(id) : IDOK);
            }
            return TRUE;
        }
    }
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect) {
    const auto state = FindDialog(dialog);
    if (!state || !rect) {
        SetLastError(state ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    SIZE units;
    {
        std::lock_guard guard(DialogLock());
        units = state->baseUnits;
    }
    rect->left = ScaleUnits(rect->left, units.cx, 4);
    rect->right = ScaleUnits(rect->right, units.cx, 4);
    rect->top = ScaleUnits(rect->top, units.cy, 8);
    rect->bottom = ScaleUnits(rect->bottom, units.cy, 8);
    return TRUE;
}

}  // extern "C"
