// The dialog manager: dialogs made from templates, and the modal loop.
#include <unordered_map>

#include "platform/win32/gui/resources.h"
#include "platform/win32/gui/src/dialog_state.h"
#include "platform/win32/gui/src/dialog_template.h"
#include "platform/win32/gui/src/window_system.h"
#include "platform/win32/gui/wingdi.h"

namespace gui::win {
namespace {

// An in-memory template has no length of its own; the parser reads no more than it needs.
constexpr std::size_t kInMemoryTemplateBound = 1u << 20;
constexpr int kPixelsPerInch = 96;
constexpr std::uint16_t kMessageBoxFontSize = 0x7FFF;

struct Dialogs {
    std::mutex lock;
    std::unordered_map<HWND, std::shared_ptr<DialogState>> table;
};

Dialogs& Table() {
    static auto* dialogs = new Dialogs;  // lives until the process ends
    return *dialogs;
}

SIZE MeasureBaseUnits(HFONT font) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE extent{0, 0};
    if (HDC dc = GetDC(nullptr)) {
        const HGDIOBJ previous = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
        GetTextExtentPoint32A(dc, kAlphabet, 52, &extent);
        if (previous) SelectObject(dc, previous);
        ReleaseDC(nullptr, dc);
    }
    return SIZE{(extent.cx / 26 + 1) / 2, extent.cy};
}

HFONT TemplateFont(const DialogTemplate& t) {
    if (!t.hasFont) return nullptr;
    if (t.pointSize == kMessageBoxFontSize) return nullptr;
    const LONG height = -ScaleUnits(t.pointSize, kPixelsPerInch, 72);
    return CreateFontA(height, 0, 0, 0, t.weight ? t.weight : FW_NORMAL, t.italic, FALSE, FALSE,
                       t.charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, t.typeface.c_str());
}

// The class a template names: none, a number (an atom, or a predefined control) or a text.
LPCSTR ClassName(const TemplateName& name, LPCSTR fallback, std::string* storage) {
    if (!name.present) return fallback;
    if (!name.isNumber) {
        *storage = name.text;
        return storage->c_str();
    }
    if (name.number == 0x85) return "COMBOBOX";
    return MAKEINTATOM(name.number);
}

RECT PixelRect(SIZE units, LONG x, LONG y, LONG cx, LONG cy) {
    const LONG left = ScaleUnits(x, units.cx, 4);
    const LONG top = ScaleUnits(y, units.cy, 8);
    return RECT{left, top, left + ScaleUnits(cx, units.cx, 4), top + ScaleUnits(cy, units.cy, 8)};
}

// Where the dialog's window goes: its client area's corner at the template's position from the
// owner's client area (the screen's with DS_ABSALIGN or no owner), or centred with DS_CENTER.
RECT PlaceDialog(const DialogTemplate& t, SIZE units, HWND owner, DWORD style, DWORD exStyle) {
    RECT r = PixelRect(units, t.x, t.y, t.cx, t.cy);
    POINT base{0, 0};
    if (owner && !(t.style & DS_ABSALIGN)) ClientToScreen(owner, &base);
    OffsetRect(&r, base.x, base.y);
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    if (t.style & DS_CENTER) {
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (owner) GetWindowRect(owner, &area);
        const LONG w = r.right - r.left;
        const LONG h = r.bottom - r.top;
        r.left = area.left + (area.right - area.left - w) / 2;
        r.top = area.top + (area.bottom - area.top - h) / 2;
        r.right = r.left + w;
        r.bottom = r.top + h;
    }
    return r;
}

void Forget(HWND dialog) {
    std::shared_ptr<DialogState> state = FindDialog(dialog);
    RemoveDialog(dialog);
    if (state && state->ownFont) DeleteObject(state->ownFont);
}

// Makes the dialog and its controls, hidden, and sends WM_SETFONT and WM_INITDIALOG. Null when
// a control cannot be made (unless DS_NOFAILCREATE) or the dialog went away meanwhile.
HWND CreateDialogWindow(HINSTANCE instance, const DialogTemplate& t, HWND owner, DLGPROC proc,
                        LPARAM param) {
    auto state = std::make_shared<DialogState>();
    state->ownFont = TemplateFont(t);
    const HFONT font = state->ownFont;
    state->baseUnits = MeasureBaseUnits(font);
    state->font = font;
    const SIZE units = state->baseUnits;

    const DWORD style = t.style & ~static_cast<DWORD>(WS_VISIBLE);
    const DWORD exStyle = t.exStyle | ((t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
    const RECT r = PlaceDialog(t, units, owner, style, exStyle);
    std::string className;
    HWND dialog = CreateWindowExA(exStyle, ClassName(t.windowClass, WC_DIALOG, &className),
                                  t.caption.c_str(), style, r.left, r.top, r.right - r.left,
                                  r.bottom - r.top, owner, nullptr, instance, nullptr);
    if (!dialog) {
        if (font) DeleteObject(font);
        return nullptr;
    }
    AddDialog(dialog, state);
    SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    if (font) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    HWND focus = nullptr;
    for (const DialogItemTemplate& item : t.items) {
        const RECT ir = PixelRect(units, item.x, item.y, item.cx, item.cy);
        std::string itemClass;
        const std::string title = item.title.present && !item.title.isNumber ? item.title.text : "";
        HWND control = CreateWindowExA(
            item.exStyle, ClassName(item.windowClass, nullptr, &itemClass), title.c_str(),
            item.style | WS_CHILD, ir.left, ir.top, ir.right - ir.left, ir.bottom - ir.top, dialog,
            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance, nullptr);
        if (!control) {
            if (t.style & DS_NOFAILCREATE) continue;
            DestroyWindow(dialog);
            Forget(dialog);
            return nullptr;
        }
        if (font) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (!focus && (item.style & WS_TABSTOP) && (item.style & WS_VISIBLE) &&
            !(item.style & WS_DISABLED))
            focus = control;
    }
    const LRESULT setFocus =
        SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param);
    if (!IsWindow(dialog)) {
        Forget(dialog);
        return nullptr;
    }
    if (setFocus) SetFocus(focus ? focus : dialog);
    return dialog;
}

bool Ended(const std::shared_ptr<DialogState>& state) {
    std::lock_guard guard(DialogLock());
    return state->ended;
}

INT_PTR RunModal(HINSTANCE instance, const DialogTemplate& t, HWND parent, DLGPROC proc,
                 LPARAM param) {
    HWND owner = nullptr;
    if (parent) {
        if (!IsWindow(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        owner = parent;
        while (GetWindowLongPtrA(owner, GWL_STYLE) & WS_CHILD) owner = GetParent(owner);
    }
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    HWND dialog = CreateDialogWindow(instance, t, owner, proc, param);
    if (!dialog) return -1;
    const std::shared_ptr<DialogState> state = FindDialog(dialog);
    {
        std::lock_guard guard(DialogLock());
        state->owner = owner;
        state->ownerWasEnabled = ownerWasEnabled;
    }
    if (ownerWasEnabled) EnableWindow(owner, FALSE);

    if (!Ended(state)) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        UpdateWindow(dialog);
    }
    while (!Ended(state) && IsWindow(dialog)) {
        MSG msg;
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1) break;
        if (got == 0) {  // the thread's loop gets its WM_QUIT again
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    INT_PTR result = 0;
    {
        std::lock_guard guard(DialogLock());
        result = state->result;
    }
    if (ownerWasEnabled && IsWindow(owner) && !IsWindowEnabled(owner)) EnableWindow(owner, TRUE);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    Forget(dialog);
    return result;
}

}  // namespace

std::mutex& DialogLock() {
    return Table().lock;
}

std::shared_ptr<DialogState> FindDialog(HWND dialog) {
    Dialogs& dialogs = Table();
    std::lock_guard guard(dialogs.lock);
    auto it = dialogs.table.find(dialog);
    return it == dialogs.table.end() ? nullptr : it->second;
}

void AddDialog(HWND dialog, std::shared_ptr<DialogState> state) {
    Dialogs& dialogs = Table();
    std::lock_guard guard(dialogs.lock);
    dialogs.table[dialog] = std::move(state);
}

void RemoveDialog(HWND dialog) {
    Dialogs& dialogs = Table();
    std::lock_guard guard(dialogs.lock);
    dialogs.table.erase(dialog);
}

}  // namespace gui::win

using namespace gui::win;

extern "C" {

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent,
                               DLGPROC procedure, LPARAM param) {
    HRSRC resource = FindResourceA(instance, templateName, RT_DIALOG);
    if (!resource) return -1;
    const void* data = LockResource(LoadResource(instance, resource));
    const DWORD size = SizeofResource(instance, resource);
    gui::DialogTemplate t;
    if (!data || !gui::ParseDialogTemplate(data, size, &t)) {
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    return RunModal(instance, t, parent, procedure, param);
}

INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate,
                                       HWND parent, DLGPROC procedure, LPARAM param) {
    gui::DialogTemplate t;
    if (!dialogTemplate || !gui::ParseDialogTemplate(dialogTemplate, kInMemoryTemplateBound, &t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return RunModal(instance, t, parent, procedure, param);
}

// The owner is enabled again at once; the modal loop ends after the message being handled (a
// call from another thread wakes it).
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
    const std::shared_ptr<DialogState> state = FindDialog(dialog);
    if (!state) {
        if (!IsWindow(dialog)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        return TRUE;
    }
    HWND owner = nullptr;
    bool enableOwner = false;
    {
        std::lock_guard guard(DialogLock());
        state->ended = true;
        state->result = result;
        owner = state->owner;
        enableOwner = state->ownerWasEnabled;
        state->ownerWasEnabled = false;
    }
    if (enableOwner && IsWindow(owner)) EnableWindow(owner, TRUE);
    DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
    if (thread == gui::win::CurrentThreadId())
        ShowWindow(dialog, SW_HIDE);
    else
        PostMessageA(dialog, WM_NULL, 0, 0);
    return TRUE;
}

}  // extern "C"
