// The combo box's window procedure: its messages, the closed field, and opening and closing its
// list.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/gui/src/classes.h"
#include "platform/win32/gui/src/combo_state.h"
#include "platform/win32/gui/src/window_system.h"
#include "platform/win32/gui/wingdi.h"

namespace gui::win {
namespace {

int CellHeight(HFONT font) {
    SIZE extent{0, 0};
    if (HDC dc = GetDC(nullptr)) {
        const HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
        GetTextExtentPoint32A(dc, "Mg", 2, &extent);
        if (previous) SelectObject(dc, previous);
        ReleaseDC(nullptr, dc);
    }
    return std::max<LONG>(extent.cy, 1);
}

// Item heights follow the font until they are set.
void MeasureItems(ComboState& c) {
    const int cell = CellHeight(c.font);
    if (!c.itemHeightSet) c.itemHeight = cell;
    if (!c.fieldItemHeightSet) c.fieldItemHeight = cell + kFieldTextMargin;
}

// Gives the window the field's height again (the rest stays the list's).
void RefitField(const ComboState& c) {
    RECT r;
    GetWindowRect(c.self, &r);
    SetWindowPos(c.self, nullptr, 0, 0, r.right - r.left, FieldHeight(c) + c.droppedHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Notify(HWND combo, WORD code) {
    if (!IsWindow(combo) || !(GetWindowLongPtrA(combo, GWL_STYLE) & WS_CHILD)) return;
    HWND parent = GetParent(combo);
    const WORD id = static_cast<WORD>(GetDlgCtrlID(combo));
    if (parent)
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(combo));
}

int Insert(ComboState& c, int index, const char* text, bool sorted) {
    const std::string item = text ? text : "";
    const int count = static_cast<int>(c.items.size());
    if (sorted) {
        index = count;
        for (int i = 0; i < count; ++i) {
            if (strcasecmp(item.c_str(), c.items[static_cast<std::size_t>(i)].c_str()) < 0) {
                index = i;
                break;
            }
        }
    } else if (index < 0) {
        index = count;
    } else if (index > count) {
        return CB_ERR;
    }
    c.items.insert(c.items.begin() + index, item);
    if (c.selection >= index) ++c.selection;
    if (c.dropped) SetListRows(c, c.first);
    return index;
}

LRESULT Delete(ComboState& c, int index) {
    if (index < 0 || index >= static_cast<int>(c.items.size())) return CB_ERR;
    c.items.erase(c.items.begin() + index);
    if (c.selection == index)
        c.selection = -1;
    else if (c.selection > index)
        --c.selection;
    if (c.dropped) SetListRows(c, c.first);
    return static_cast<LRESULT>(c.items.size());
}

LRESULT CopyItem(const ComboState& c, int index, char* out) {
    if (index < 0 || index >= static_cast<int>(c.items.size())) return CB_ERR;
    const std::string& item = c.items[static_cast<std::size_t>(index)];
    if (out) {
        std::memcpy(out, item.data(), item.size());
        out[item.size()] = '\0';
    }
    return static_cast<LRESULT>(item.size());
}

// The closed field: the selected text on the window colour, a frame and the arrow button.
void PaintField(HWND window, const ComboState& c) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (!dc) return;
    RECT client;
    GetClientRect(window, &client);
    const LONG w = client.right;
    const LONG h = client.bottom;
    HBRUSH frame = GetSysColorBrush(COLOR_GRAYTEXT);
    FillRect(dc, &client, frame);
    RECT inner{1, 1, w - 1, h - 1};
    FillRect(dc, &inner, GetSysColorBrush(COLOR_WINDOW));
    RECT button{std::max<LONG>(1, w - h), 1, w - 1, h - 1};
    FillRect(dc, &button, GetSysColorBrush(COLOR_3DFACE));
    // The arrow: rows of shrinking width, centred on the button.
    const LONG cx = (button.left + button.right) / 2;
    const LONG top = h / 2 - 2;
    for (LONG row = 0; row < 4; ++row) {
        RECT line{cx - 4 + row, top + row, cx + 4 - row, top + row + 1};
        FillRect(dc, &line, GetSysColorBrush(COLOR_BTNTEXT));
    }
    if (c.selection >= 0 && c.selection < static_cast<int>(c.items.size())) {
        const HGDIOBJ previous = c.font ? SelectObject(dc, c.font) : nullptr;
        const std::string& text = c.items[static_cast<std::size_t>(c.selection)];
        SIZE extent{0, 0};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        TextOutA(dc, 3, (h - extent.cy) / 2, text.c_str(), static_cast<int>(text.size()));
        if (previous) SelectObject(dc, previous);
    }
    EndPaint(window, &paint);
}

LRESULT Created(HWND window, const CREATESTRUCTA* create) {
    const auto c = ComboOf(window);
    if (!c) return -1;
    MeasureItems(*c);
    c->list =
        CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kComboListClass, "", WS_POPUP | WS_BORDER,
                        0, 0, 0, 0, window, nullptr, create->hInstance, window);
    if (!c->list) return -1;
    SetWindowPos(window, nullptr, 0, 0, create->cx, create->cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

LRESULT Message(HWND window, ComboState& c, UINT message, WPARAM wParam, LPARAM lParam) {
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    const int count = static_cast<int>(c.items.size());
    switch (message) {
        case CB_ADDSTRING:
            return Insert(c, -1, reinterpret_cast<const char*>(lParam),
                          (GetWindowLongPtrA(window, GWL_STYLE) & CBS_SORT) != 0);
        case CB_INSERTSTRING:
            return Insert(c, index, reinterpret_cast<const char*>(lParam), false);
        case CB_DELETESTRING:
            return Delete(c, index);
        case CB_RESETCONTENT:
            c.items.clear();
            c.selection = -1;
            if (c.dropped) SetListRows(c, 0);
            InvalidateRect(window, nullptr, TRUE);
            return CB_OKAY;
        case CB_GETCOUNT:
            return count;
        case CB_GETCURSEL:
            return c.selection >= 0 ? c.selection : CB_ERR;
        case CB_SETCURSEL:
            InvalidateRect(window, nullptr, TRUE);
            if (index < 0 || index >= count) {
                c.selection = -1;
                return CB_ERR;
            }
            c.selection = index;
            if (c.dropped) {
                c.highlight = index;
                SetListRows(c, c.first);
            }
            return index;
        case CB_GETLBTEXT:
            return CopyItem(c, index, reinterpret_cast<char*>(lParam));
        case CB_GETLBTEXTLEN:
            return CopyItem(c, index, nullptr);
        case CB_SETMINVISIBLE:
            if (index < 1) return FALSE;
            c.minVisible = index;
            return TRUE;
        case CB_GETMINVISIBLE:
            return c.minVisible;
        case CB_SETITEMHEIGHT: {
            const LPARAM height = lParam;
            if ((index != -1 && index != 0) || height < 1 || height > 255) return CB_ERR;
            if (index == -1) {
                c.fieldItemHeight = static_cast<int>(height);
                c.fieldItemHeightSet = true;
                RefitField(c);
            } else {
                c.itemHeight = static_cast<int>(height);
                c.itemHeightSet = true;
                if (c.dropped) SetListRows(c, c.first);
            }
            return CB_OKAY;
        }
        case CB_GETITEMHEIGHT:
            if (index == -1) return c.fieldItemHeight;
            if (index == 0) return c.itemHeight;
            return CB_ERR;
        case CB_SHOWDROPDOWN:
            if (wParam)
                OpenList(window);
            else
                CloseList(window, false, -1);
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return c.dropped ? TRUE : FALSE;
        case CB_GETDROPPEDCONTROLRECT: {
            auto* rect = reinterpret_cast<RECT*>(lParam);
            if (!rect) return CB_ERR;
            GetWindowRect(window, rect);
            rect->bottom += c.droppedHeight;
            return TRUE;
        }
        case WM_SETFONT:
            c.font = reinterpret_cast<HFONT>(wParam);
            MeasureItems(c);
            RefitField(c);
            if (lParam) InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(c.font);
        case WM_WINDOWPOSCHANGING: {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (pos && !(pos->flags & SWP_NOSIZE)) {
                c.droppedHeight = std::max(0, pos->cy - FieldHeight(c));
                pos->cy = FieldHeight(c);
            }
            return 0;
        }
        case WM_CTLCOLORLISTBOX: {
            // The list asks its owner, the combo box, which asks its parent first.
            HWND parent = GetParent(window);
            const LRESULT brush = parent ? SendMessageA(parent, message, wParam, lParam) : 0;
            return brush ? brush : DefWindowProcA(window, message, wParam, lParam);
        }
        case WM_PAINT:
            PaintField(window, c);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
            SetFocus(window);
            if (c.dropped)
                CloseList(window, false, -1);
            else
                OpenList(window);
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_F4) {
                if (c.dropped)
                    CloseList(window, false, -1);
                else
                    OpenList(window);
            }
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS | (c.dropped ? DLGC_WANTALLKEYS : 0);
        case WM_DESTROY:
            if (c.dropped) {
                c.dropped = false;
                if (GetCapture() == c.list) ReleaseCapture();
                ShowWindow(c.list, SW_HIDE);
            }
            return 0;
        case WM_NCDESTROY:
            if (c.list && IsWindow(c.list)) DestroyWindow(c.list);
            c.list = nullptr;
            return DefWindowProcA(window, message, wParam, lParam);
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

std::shared_ptr<ComboState> ComboOf(HWND combo) {
    Locked guard;
    const Window* w = Find(combo);
    if (!w || w->builtin != Builtin::ComboBox || !w->data) return nullptr;
    return std::static_pointer_cast<ComboState>(w->data);
}

void OpenList(HWND combo) {
    const auto c = ComboOf(combo);
    if (!c || c->dropped || !c->list) return;
    Notify(combo, CBN_DROPDOWN);
    if (!IsWindow(combo) || c->dropped) return;
    const int count = static_cast<int>(c->items.size());
    c->rows = std::max(1, std::min(count, c->minVisible));
    c->highlight = c->selection;
    // The list keeps its scroll position where it shows the selection.
    int first = c->first;
    if (c->selection >= 0) first = std::clamp(first, c->selection - c->rows + 1, c->selection);
    SetListRows(*c, first);

    RECT field;
    GetWindowRect(combo, &field);
    const LONG width = field.right - field.left;
    const LONG height = c->rows * c->itemHeight + 2 * kListBorder;
    LONG y = field.bottom;
    if (y + height > GetSystemMetrics(SM_CYSCREEN) && field.top - height >= 0)
        y = field.top - height;
    c->dropped = true;
    SetWindowPos(c->list, HWND_TOPMOST, field.left, y, width, height,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
    InvalidateRect(c->list, nullptr, TRUE);
    SetCapture(c->list);
}

void CloseList(HWND combo, bool choose, int index) {
    const auto c = ComboOf(combo);
    if (!c || !c->dropped) return;
    c->dropped = false;
    if (GetCapture() == c->list) ReleaseCapture();
    ShowWindow(c->list, SW_HIDE);
    const int old = c->selection;
    if (choose) c->selection = index;
    InvalidateRect(combo, nullptr, TRUE);
    if (choose) {
        Notify(combo, CBN_SELENDOK);
        Notify(combo, CBN_CLOSEUP);
        if (index != old) Notify(combo, CBN_SELCHANGE);
    } else {
        Notify(combo, CBN_SELENDCANCEL);
        Notify(combo, CBN_CLOSEUP);
    }
}

void SelectWithKeys(HWND combo, int index) {
    const auto c = ComboOf(combo);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size()) || index == c->selection)
        return;
    c->selection = index;
    InvalidateRect(combo, nullptr, TRUE);
    Notify(combo, CBN_SELCHANGE);
}

void SetListRows(ComboState& c, int first) {
    const int count = static_cast<int>(c.items.size());
    c.first = std::clamp(first, 0, std::max(0, count - c.rows));
    if (c.highlight >= count) c.highlight = -1;
    {
        Locked guard;
        if (Window* list = Find(c.list))
            list->listLayout = Window::ListLayout{c.first, c.rows, count, c.itemHeight};
    }
    if (c.dropped) InvalidateRect(c.list, nullptr, TRUE);
}

LRESULT CALLBACK ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto state = std::make_shared<ComboState>();
        state->self = window;
        {
            Locked guard;
            if (Window* w = Find(window)) w->data = state;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (message == WM_CREATE) return Created(window, reinterpret_cast<CREATESTRUCTA*>(lParam));
    const auto c = ComboOf(window);
    if (!c) return DefWindowProcA(window, message, wParam, lParam);
    return Message(window, *c, message, wParam, lParam);
}

}  // namespace gui::win
