// The combo box's drop-down list: a top-level popup of the combo box's thread that draws the
// items in the colours its owner gives and turns clicks and keys into a choice.
#include <algorithm>

#include "platform/win32/gui/src/combo_state.h"
#include "platform/win32/gui/src/window_system.h"
#include "platform/win32/gui/wingdi.h"

namespace gui::win {
namespace {

struct ListState {
    HWND combo = nullptr;
};

HWND ComboOfList(HWND list) {
    Locked guard;
    const Window* w = Find(list);
    if (!w || w->builtin != Builtin::ComboList || !w->data) return nullptr;
    return std::static_pointer_cast<ListState>(w->data)->combo;
}

POINT PointOf(LPARAM lParam) {
    return POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
}

// The item under a client point, or -1.
int ItemAt(HWND list, const ComboState& c, POINT p) {
    RECT client;
    GetClientRect(list, &client);
    if (!PtInRect(&client, p) || c.itemHeight <= 0) return -1;
    const int item = c.first + p.y / c.itemHeight;
    return item < static_cast<int>(c.items.size()) && p.y / c.itemHeight < c.rows ? item : -1;
}

void Highlight(HWND list, ComboState& c, int item) {
    if (item == c.highlight) return;
    c.highlight = item;
    if (item >= 0 && item < c.first) SetListRows(c, item);
    if (item >= c.first + c.rows) SetListRows(c, item - c.rows + 1);
    InvalidateRect(list, nullptr, FALSE);
}

void DrawItem(HDC dc, const ComboState& c, int item) {
    const std::string& text = c.items[static_cast<std::size_t>(item)];
    const int length = static_cast<int>(text.size());
    SIZE extent{0, 0};
    GetTextExtentPoint32A(dc, "Mg", 2, &extent);
    const LONG top = (item - c.first) * c.itemHeight;
    TextOutA(dc, 2, top + (c.itemHeight - extent.cy) / 2, text.c_str(), length);
}

// The rows on the brush, in the font and colours that WM_CTLCOLORLISTBOX to the combo box
// sets; the highlighted row on the highlight colours.
void Paint(HWND list, const ComboState& c) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(list, &paint);
    if (!dc) return;
    if (c.font) SelectObject(dc, c.font);
    auto brush = reinterpret_cast<HBRUSH>(SendMessageA(
        c.self, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(list)));
    if (!brush) brush = GetSysColorBrush(COLOR_WINDOW);
    RECT client;
    GetClientRect(list, &client);
    FillRect(dc, &client, brush);
    const int count = static_cast<int>(c.items.size());
    const int last = std::min(count, c.first + c.rows);
    for (int item = c.first; item < last; ++item)
        if (item != c.highlight) DrawItem(dc, c, item);
    if (c.highlight >= c.first && c.highlight < last) {
        const LONG top = (c.highlight - c.first) * c.itemHeight;
        const RECT row{0, top, client.right, top + c.itemHeight};
        FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
        DrawItem(dc, c, c.highlight);
    }
    EndPaint(list, &paint);
}

LRESULT Message(HWND list, HWND combo, ComboState& c, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            Paint(list, c);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEMOVE: {
            const int item = ItemAt(list, c, PointOf(lParam));
            if (c.dropped && item >= 0) Highlight(list, c, item);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            if (!c.dropped) return 0;
            const int item = ItemAt(list, c, PointOf(lParam));
            if (item < 0) {
                RECT client;
                GetClientRect(list, &client);
                if (!PtInRect(&client, PointOf(lParam))) CloseList(combo, false, -1);
                return 0;
            }
            Highlight(list, c, item);
            return 0;
        }
        case WM_LBUTTONUP: {
            const int item = ItemAt(list, c, PointOf(lParam));
            if (c.dropped && item >= 0) CloseList(combo, true, item);
            return 0;
        }
        case WM_KEYDOWN: {
            if (!c.dropped) return 0;
            const int count = static_cast<int>(c.items.size());
            switch (wParam) {
                case VK_ESCAPE:
                    CloseList(combo, false, -1);
                    break;
                case VK_RETURN:
                    if (c.highlight >= 0)
                        CloseList(combo, true, c.highlight);
                    else
                        CloseList(combo, false, -1);
                    break;
                case VK_UP:
                case VK_DOWN: {
                    if (count == 0) break;
                    const int item = wParam == VK_UP ? std::max(0, c.highlight - 1)
                                                     : std::min(count - 1, c.highlight + 1);
                    Highlight(list, c, item);
                    SelectWithKeys(combo, item);
                    break;
                }
                default:
                    break;
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window took the mouse: the list gives up.
            if (c.dropped && reinterpret_cast<HWND>(lParam) != list) CloseList(combo, false, -1);
            return 0;
        default:
            return DefWindowProcA(list, message, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK ComboListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        auto state = std::make_shared<ListState>();
        state->combo = create ? static_cast<HWND>(create->lpCreateParams) : nullptr;
        {
            Locked guard;
            if (Window* w = Find(list)) w->data = state;
        }
        return DefWindowProcA(list, message, wParam, lParam);
    }
    const HWND combo = ComboOfList(list);
    const auto c = combo ? ComboOf(combo) : nullptr;
    if (!c) return DefWindowProcA(list, message, wParam, lParam);
    return Message(list, combo, *c, message, wParam, lParam);
}

}  // namespace gui::win
